#pragma once
// The JSON member tables of the books' enumerations and the VAT code. Each table is the one
// description that reads a value from a request body and writes it into results, so the two
// directions cannot drift apart. The tables live in the values' namespace so that
// argument-dependent lookup finds them from json::to_json and json::decode_body. The books'
// records have theirs in modules/ledger/public/records.hpp.

#include "formats/book_enumerations.hpp"
#include "json/decode.hpp"
#include "json/encode.hpp"
#include "json/record.hpp"
#include "shared/records.hpp"

namespace formats {

// "Balance", "ProfitLoss" — exact, case-sensitive names.
constexpr auto describe(json::Tag<AccountType>) {
    return json::enumeration<AccountType>("AccountType",
                                          {{"Balance", AccountType::Balance}, {"ProfitLoss", AccountType::ProfitLoss}});
}

// "Debit", "Credit" — the ledger's side declares Debit first.
constexpr auto describe(json::Tag<DebitCredit>) {
    return json::enumeration<DebitCredit>("DebitCredit",
                                          {{"Debit", DebitCredit::Debit}, {"Credit", DebitCredit::Credit}});
}

// "Opening", "Purchase", "Sales", "Bank", "Cash", "Memorial", in declaration order.
constexpr auto describe(json::Tag<JournalType>) {
    return json::enumeration<JournalType>("JournalType", {{"Opening", JournalType::Opening},
                                                          {"Purchase", JournalType::Purchase},
                                                          {"Sales", JournalType::Sales},
                                                          {"Bank", JournalType::Bank},
                                                          {"Cash", JournalType::Cash},
                                                          {"Memorial", JournalType::Memorial}});
}

// "Open", "Closed".
constexpr auto describe(json::Tag<PeriodStatus>) {
    return json::enumeration<PeriodStatus>("PeriodStatus",
                                           {{"Open", PeriodStatus::Open}, {"Closed", PeriodStatus::Closed}});
}

}  // namespace formats

namespace storage_sqlite {

// Six keys, always; both account ids null when absent; all six elements in the array form.
constexpr auto describe(json::Tag<VatCode>) {
    using R = VatCode;
    return json::record<R>("VatCode", json::required("company_id", &R::company_id), json::required("id", &R::id),
                           json::required("description", &R::description), json::required("rate", &R::rate),
                           json::optional("to_pay_account_id", &R::to_pay_account_id),
                           json::optional("to_claim_account_id", &R::to_claim_account_id));
}

}  // namespace storage_sqlite
