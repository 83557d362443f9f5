#pragma once
// Which lines a read of the books takes, how their sums are grouped, and the amount each line
// counts with: what the read face (reads.hpp) and the kept totals beside the lines both speak,
// in a header of its own so that neither includes the other for it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "formats/book_enumerations.hpp"

namespace ledger::reads {

using formats::AccountType;
using formats::DebitCredit;

// Which bookings count: posted ones only, or drafts (is_posted = 0) as well.
enum class Posting { posted, with_drafts };

// Whether reversing bookings count: both a reversal and the booking it reverses, or neither.
enum class Reversals { included, excluded };

// Whether the sums count lines above the largest bookable amount (largest_line_amount), which
// were stored before the writer refused them: counted, so that a sum beyond the decimal range
// fails, or left out, as the reports leave them out so that such a line cannot fail them.
enum class Oversized { counted, left_out };

// Which lines a read takes. Every field narrows; an absent or empty field leaves that point open.
// Transaction fields (year, period, date, journal, posting) are of the line's booking.
struct LineFilter {
    std::string company_id;
    std::optional<std::int32_t> fiscal_year;         // exactly this fiscal year
    std::optional<std::int32_t> before_fiscal_year;  // fiscal years strictly before this one
    std::optional<std::int32_t> first_period;        // period number at least this
    std::optional<std::int32_t> last_period;         // period number at most this
    std::optional<core::Date> from;                  // booking date on or after
    std::optional<core::Date> to;                    // booking date on or before
    std::optional<std::int64_t> first_transaction;   // transaction id at least this
    std::optional<std::int64_t> last_transaction;    // transaction id at most this
    // The account is one of `accounts` or begins with one of `account_prefixes` (either list
    // matches when both are given).
    std::vector<std::string> accounts;
    std::vector<std::string> account_prefixes;  // LIKE prefix || '%' (ASCII case-blind)
    std::optional<std::string> account_like;    // the account id is LIKE this pattern as well
    std::optional<AccountType> account_type;    // implies in_chart_only
    bool in_chart_only = false;                 // only lines whose account is in the chart
    std::optional<std::string> relation_id;
    bool relation_required = false;     // only lines naming a relation
    bool invoice_ref_required = false;  // only lines with a non-empty invoice reference
    std::optional<std::string> journal_id;
    bool opening_excluded = false;  // leaves out bookings of opening journals (journal-less ones stay)
    // Keeps, past `first_period` and `opening_excluded`, the lines of a year's opening booking
    // (period 0 of an opening journal) that carry an invoice reference: the open items the books
    // were opened with (a year-end close carries balances, never invoices, so its lines stay out).
    // An opening line of an invoice the books hold a line of in an earlier fiscal year (same
    // relation and reference) stays out: that invoice's own bookings are its open item.
    bool opening_items_kept = false;
    std::optional<DebitCredit> side;
    Posting posting = Posting::posted;
    Reversals reversals = Reversals::included;
    Oversized oversized = Oversized::counted;  // the sums only; line reads show every line
};

// What the balances are summed per; the two sides are always summed apart.
enum class Grouping { total, account, period, relation, transaction };

// The debit and credit totals of one group of lines, in base currency. Only the key field of the
// grouping is set (relation_id is nullopt for the group of lines without a relation).
struct Balance {
    std::string account_id;
    std::int32_t period_number = 0;
    std::optional<std::string> relation_id;
    std::int64_t transaction_id = 0;
    core::Decimal debit;
    core::Decimal credit;
    std::int64_t line_count = 0;

    // debit - credit; Storage when it leaves the decimal range.
    [[nodiscard]] core::DomainResult<core::Decimal> net() const;
};

// The amount a line counts with in base currency: its base amount when one reads, else its amount.
[[nodiscard]] const core::Decimal& counted_amount(const std::optional<core::Decimal>& base_amount,
                                                  const core::Decimal& amount);

}  // namespace ledger::reads
