#pragma once
// The approval outcome of a stored booking, which every route that books answers beside it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "modules/ledger/public/records.hpp"
#include "sql/pool.hpp"

namespace journal {

// The outcome of the approval rules for a stored booking.
struct CreateResult {
    std::int64_t count = 0;
    bool hard_locked = false;
};

constexpr auto describe(json::Tag<CreateResult>) {
    using R = CreateResult;
    return json::record<R>("CreateResult", json::required("count", &R::count),
                           json::required("hard_locked", &R::hard_locked));
}

// Applies the company's approval rules to a stored booking. Approval rules are not kept yet, so
// no rule matches: nothing is written and the outcome is {0, false}. Never fails today.
[[nodiscard]] std::expected<CreateResult, std::string> apply_approval_rules(sqlite::Pool& pool,
                                                                            std::string_view company_id,
                                                                            std::int64_t transaction_id,
                                                                            const storage_sqlite::Transaction& booking);

// Re-evaluates the approval rules of a changed booking. No rules are kept yet, so none matches:
// nothing is written and the outcome is {0, false}. Never fails today.
[[nodiscard]] std::expected<CreateResult, std::string> reevaluate_approval_rules(
    sqlite::Pool& pool, std::string_view company_id, const storage_sqlite::Transaction& booking);

}  // namespace journal
