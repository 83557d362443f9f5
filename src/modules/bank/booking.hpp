#pragma once
// Booking the bank lines of one request: each line its own booking through the ledger's writer,
// with the mark of the staged line it books, and all of them in one write transaction committed
// once, so a statement of two thousand lines costs one sync, not two thousand.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "modules/bank/records.hpp"
#include "modules/ledger/public/periods.hpp"
#include "modules/ledger/public/writer.hpp"
#include "sql/pool.hpp"

namespace routes::bank {

// What booking the lines of a request came to.
struct BookedEntries {
    std::vector<std::int64_t> transaction_ids;  // the lines booked, in entry order
    std::vector<std::int64_t> caught;           // those the approval rules caught, to be told once committed
    std::optional<core::DomainError> refusal;   // the line that stopped the request; those before it stand
};

// Books the entries of `request` in `company_id` in order, each into the request's fiscal year
// (`year`, its days) in the period holding its date, through the ledger's writer with the approval
// rules, and marks the staged line it books (bank_store::book_line: whichever road staged it, and
// refused when it is booked already). The lines share one write transaction (on the thread's
// write lane when it has one), committed once after the last; each writes in a savepoint, so a
// refused line (an unknown counter account, a line booked already, the books' refusals) leaves
// nothing of its own and stops the request, and the lines before it are committed. `request_rows`
// commit with the first line booked. Storage when the transaction cannot begin or commit, or is
// lost: then nothing is booked.
[[nodiscard]] core::DomainResult<BookedEntries> book_entries(sqlite::Pool& pool, std::string_view company_id,
                                                             const BookRequest& request,
                                                             const ::ledger::periods::YearDays& year,
                                                             const std::vector<::ledger::AuditRow>& request_rows,
                                                             const std::optional<std::string>& requested_by);

}  // namespace routes::bank
