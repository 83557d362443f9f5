#pragma once
// The request bodies of the booking routes that are not shared records: batch, reversal, quick
// booking, review and bulk actions. Plain values with their member tables.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "modules/journal/rules.hpp"

namespace journal {

struct BatchBody {
    std::vector<rules::BatchRow> items;
};

struct ReverseBody {
    std::int64_t id = 0;
    std::optional<std::string> reason;
};

// A quick booking; a gross amount that is no decimal is refused with the booking's own key. The
// booking's company is the request's: `company_id` here is only what the body claims, and the
// route refuses a claim of another company.
struct QuickBookBody {
    std::optional<std::string> company_id;
    std::string kind;
    core::Decimal amount_inc_vat;
    std::uint8_t vat_rate = 0;
    std::string date;
    std::optional<std::string> description;
    std::string category_account_id;
    std::string payment_account_id;
    std::optional<std::string> relation_id;
};

struct ReviewBody {
    std::int64_t id = 0;
    std::string status;
    std::optional<std::string> note;
};

struct BulkBody {
    std::vector<std::int64_t> ids;
    std::string action;
    std::optional<std::string> note;
};

constexpr auto describe(json::Tag<BatchBody>) {
    using R = BatchBody;
    return json::record<R>("BatchBody", json::required("items", &R::items));
}
constexpr auto describe(json::Tag<ReverseBody>) {
    using R = ReverseBody;
    return json::record<R>("ReverseBody", json::required("id", &R::id), json::optional("reason", &R::reason));
}
inline core::DomainError refuse_quick_book_amount(std::string_view) {
    return core::DomainError::validation("error.quickbook.invalid_amount");
}
constexpr auto describe(json::Tag<QuickBookBody>) {
    using R = QuickBookBody;
    return json::record<R>(
        "QuickBookBody", json::optional("company_id", &R::company_id), json::required("kind", &R::kind),
        json::required("amount_inc_vat", &R::amount_inc_vat).refused_as(&refuse_quick_book_amount),
        json::required("vat_rate", &R::vat_rate), json::required("date", &R::date),
        json::optional("description", &R::description), json::required("category_account_id", &R::category_account_id),
        json::required("payment_account_id", &R::payment_account_id), json::optional("relation_id", &R::relation_id));
}
constexpr auto describe(json::Tag<ReviewBody>) {
    using R = ReviewBody;
    return json::record<R>("ReviewBody", json::required("id", &R::id), json::required("status", &R::status),
                           json::optional("note", &R::note));
}
constexpr auto describe(json::Tag<BulkBody>) {
    using R = BulkBody;
    return json::record<R>("BulkBody", json::required("ids", &R::ids), json::required("action", &R::action),
                           json::optional("note", &R::note));
}

}  // namespace journal
