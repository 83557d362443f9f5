#pragma once
// The debit and credit totals per account over a window of a fiscal year's posted lines, which
// the reports are made of. Only reads, on pooled connections for the call's duration; safe to
// call from many threads at once. Amounts count in the base currency by the ledger's rule; a
// stored amount that does not read fails the call as Storage, never as zero.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace reports {

// The debit and credit totals of one account (or relation) over the selected lines.
struct Sums {
    core::Decimal debit;
    core::Decimal credit;
};

}  // namespace reports

namespace reports::store {

// Posted lines of one fiscal year, optionally only those whose transaction is dated within the
// inclusive bounds given.
struct LineWindow {
    std::int32_t fiscal_year = 0;
    std::optional<core::Date> from;
    std::optional<core::Date> to;
};

// Returns the debit and credit totals per account id of the window's posted lines; accounts
// without lines are absent.
[[nodiscard]] core::DomainResult<std::map<std::string, Sums, std::less<>>> account_sums(sqlite::Pool& pool,
                                                                                        std::string_view company_id,
                                                                                        const LineWindow& window);

}  // namespace reports::store
