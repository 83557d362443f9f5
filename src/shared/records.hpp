#pragma once
// The VAT code and the small answers many routes share: plain values; whoever holds one owns its
// texts. The books' records live in modules/ledger/public/records.hpp, their enumerations in
// formats/book_enumerations.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "json/record.hpp"

namespace storage_sqlite {

// One VAT code of a company (vat_codes; key company_id + id).
struct VatCode {
    std::string company_id;
    std::string id;
    std::string description;
    core::Decimal rate;
    std::optional<std::string> to_pay_account_id;
    std::optional<std::string> to_claim_account_id;
};

// {"status"}: the answer of a change that reports nothing more ("updated", "deleted").
struct StatusAnswer {
    std::string status;
};
constexpr auto describe(json::Tag<StatusAnswer>) {
    return json::record<StatusAnswer>("StatusAnswer", json::required("status", &StatusAnswer::status));
}

// {"items": [...]}: a listing.
template <class T>
struct ItemsAnswer {
    std::vector<T> items;
};
template <class T>
constexpr auto describe(json::Tag<ItemsAnswer<T>>) {
    return json::record<ItemsAnswer<T>>("ItemsAnswer", json::required("items", &ItemsAnswer<T>::items));
}

// {"id"}: the number of a row just stored.
struct IdAnswer {
    std::int64_t id = 0;
};
constexpr auto describe(json::Tag<IdAnswer>) {
    return json::record<IdAnswer>("IdAnswer", json::required("id", &IdAnswer::id));
}

// {"status", "id"}: a change of the record with this text id ("created", "updated").
struct StatusIdAnswer {
    std::string status;
    std::string id;
};
constexpr auto describe(json::Tag<StatusIdAnswer>) {
    using R = StatusIdAnswer;
    return json::record<R>("StatusIdAnswer", json::required("status", &R::status), json::required("id", &R::id));
}

// {"status", "message"}: a change and the sentence that tells the user about it.
struct StatusMessageAnswer {
    std::string status;
    std::string message;
};
constexpr auto describe(json::Tag<StatusMessageAnswer>) {
    using R = StatusMessageAnswer;
    return json::record<R>("StatusMessageAnswer", json::required("status", &R::status),
                           json::required("message", &R::message));
}

// {"status": "pending_approval", "pending_change_id"}: a change the approval rules hold back.
struct PendingApprovalAnswer {
    std::string status = "pending_approval";
    std::string pending_change_id;
};
constexpr auto describe(json::Tag<PendingApprovalAnswer>) {
    using R = PendingApprovalAnswer;
    return json::record<R>("PendingApprovalAnswer", json::required("status", &R::status),
                           json::required("pending_change_id", &R::pending_change_id));
}

}  // namespace storage_sqlite
