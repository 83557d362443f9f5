#pragma once
// Edits of stored bookings in bulk: which lines a filter selects, and moving them to another
// account. Moving lines rewrites the books, so it is the ledger's own named operation; the
// callers (the bulk edit) judge the rules and hold the write transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "sql/sqlite.hpp"

namespace ledger {

// Which lines a bulk edit reaches; an absent field does not narrow the selection.
struct LineSelection {
    std::optional<std::string> journal_id = {};
    std::optional<std::string> date_from = {};  // booking date, compared as ISO text, inclusive
    std::optional<std::string> date_to = {};    // booking date, compared as ISO text, inclusive
    std::optional<std::int32_t> fiscal_year = {};
    std::optional<std::string> relation_id = {};  // bookings with any line naming the relation (all their lines)
    std::optional<std::string> account_id = {};   // only the lines on this account
};

// One selected line with its booking, as a preview shows it.
struct SelectedLine {
    std::int64_t transaction_id = 0;
    std::string date;
    std::string journal_id;
    std::string description;
    std::string account_id;
    core::Decimal amount;
    std::string debit_credit;
    std::int32_t fiscal_year = 0;
    std::int32_t period_number = 0;
    bool period_closed = false;  // its period row is Closed (an absent row is open)
};

// The figures of a selection and its newest lines.
struct SelectedLines {
    std::int64_t transaction_count = 0;
    std::int64_t line_count = 0;
    std::int64_t closed_period_count = 0;  // selected lines whose period is closed
    std::vector<SelectedLine> sample;      // newest first (date, then id, descending), then line order
};

// Counts the selected lines and returns at most `sample_limit` of them (none below 1). With
// `accounts` the lines are those on any of the listed accounts (none when the list is empty)
// instead of the selection's account_id. Storage on failure.
[[nodiscard]] core::DomainResult<SelectedLines> select_lines(sqlite::Connection& connection,
                                                             std::string_view company_id,
                                                             const LineSelection& selection, std::int64_t sample_limit,
                                                             const std::vector<std::string>* accounts = nullptr);

// Returns the ids of the bookings holding a selected line, each once. Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<std::int64_t>> selected_bookings(sqlite::Connection& connection,
                                                                              std::string_view company_id,
                                                                              const LineSelection& selection);

// Moves every selected line to `to_account_id` on the caller's write transaction and returns how
// many lines it changed. Checks nothing: the caller has judged the account and the periods.
// Storage on failure.
[[nodiscard]] core::DomainResult<std::size_t> reassign_lines(sqlite::Connection& connection,
                                                             std::string_view company_id,
                                                             const LineSelection& selection,
                                                             std::string_view to_account_id);

}  // namespace ledger
