#pragma once
// What the review aids read of a company's VAT: the accounts its VAT codes book on, and the
// quarters whose return is recorded as filed. One pooled connection per call; thread-safe.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/date.hpp"
#include "core/domain_error.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace vat::filing {

// Returns every account named as account-to-pay or account-to-claim by a VAT code of the company;
// values stored as something other than text are skipped. Storage on failure.
[[nodiscard]] core::DomainResult<std::set<std::string>> vat_accounts(sqlite::Pool& pool, std::string_view company_id);

// Returns the (fiscal year, quarter) pairs of the company's quarterly returns on record as filed;
// monthly and yearly returns are not read. Storage on failure.
[[nodiscard]] core::DomainResult<std::set<std::pair<std::int64_t, std::int64_t>>> filed_quarters(
    sqlite::Pool& pool, std::string_view company_id);

// Returns the number of the company's returns on record whose period shares a day with
// `first`..`last` (a fiscal year's days), of `period_type` ("quarter", "month", ...) or of every
// type when nullopt. A return's year and number name a calendar period (quarter 1 is January to
// March), so a fiscal year from April counts the quarters from April to the next March. On the
// caller's connection (inside its transaction, if it has one open). Storage on failure.
[[nodiscard]] core::DomainResult<std::int64_t> returns_on_record(
    sqlite::Connection& connection, std::string_view company_id, core::Date first, core::Date last,
    std::optional<std::string_view> period_type = std::nullopt);
// As above, on a pooled connection.
[[nodiscard]] core::DomainResult<std::int64_t> returns_on_record(
    sqlite::Pool& pool, std::string_view company_id, core::Date first, core::Date last,
    std::optional<std::string_view> period_type = std::nullopt);

}  // namespace vat::filing
