#pragma once
// The one read face of the books: booked lines and their balances, and the few special reads
// other subsystems make of transactions, journals, accounts and periods. Only the ledger has SQL
// on those tables.
//
// Every line counts in the base currency by one rule (counted_amount): its base amount where
// that is stored and reads as a decimal, else its own amount. An amount that does not read, or a
// total beyond the decimal range, fails the read as Storage: never a zero. A filter may have the
// sums leave out lines above the largest bookable amount (Oversized). Each call takes one
// pooled connection for its own duration (no transaction around several calls); all are safe to
// call from many threads at once.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "formats/book_enumerations.hpp"
#include "modules/ledger/public/line_filter.hpp"
#include "sql/pool.hpp"

namespace ledger::reads {

using formats::JournalType;

// Returns the filtered lines' totals per group, ordered by the group key (byte order; the
// relation group without relation first); groups without lines are absent. The sums are made
// inside the statement, so no line is carried out row by row.
[[nodiscard]] core::DomainResult<std::vector<Balance>> balances(sqlite::Pool& pool, const LineFilter& filter,
                                                                Grouping grouping);

// Returns the filtered lines' totals as one balance (zeros when no line matches).
[[nodiscard]] core::DomainResult<Balance> total(sqlite::Pool& pool, const LineFilter& filter);

// One booked line with what its booking says of it.
struct Line {
    std::int64_t transaction_id = 0;
    std::int64_t line_nr = 0;
    std::string account_id;
    std::optional<std::string> doc_ref;
    std::string effective_date;
    std::string description;
    core::Decimal amount;                      // as booked, in the booking's currency
    std::optional<core::Decimal> base_amount;  // as stored, nullopt where absent or unreadable
    core::Decimal value;                       // counted_amount(base_amount, amount)
    DebitCredit side = DebitCredit::Debit;
    std::optional<std::string> relation_id;
    std::optional<std::string> invoice_ref;
    std::string journal_id;
    std::string date;  // the booking's date
    std::int32_t fiscal_year = 0;
    std::int32_t period_number = 0;
    bool posted = true;
};

// The order of plain lines.
enum class LineOrder {
    booking,        // transaction id, line number
    relation_date,  // relation id, booking date (then transaction id, line number)
};

// Returns the filtered lines; Storage when an amount does not read.
[[nodiscard]] core::DomainResult<std::vector<Line>> lines(sqlite::Pool& pool, const LineFilter& filter,
                                                          LineOrder order = LineOrder::booking);

// ---- The books' master data ----------------------------------------------------------------

// A chart account as lists and exports show it.
struct Account {
    std::string id;
    std::string description;
    AccountType account_type = AccountType::Balance;
    std::optional<std::string> category;
};

// Returns the company's accounts (of one type when given) by id (byte order), at most `limit`
// (a negative limit: all); Storage for an unknown stored type.
[[nodiscard]] core::DomainResult<std::vector<Account>> accounts(sqlite::Pool& pool, std::string_view company_id,
                                                                std::optional<AccountType> type = std::nullopt,
                                                                std::int64_t limit = -1);

struct JournalHead {
    std::string id;
    std::string description;
    JournalType journal_type = JournalType::Memorial;
};

// Returns the company's journals by id.
[[nodiscard]] core::DomainResult<std::vector<JournalHead>> journals(sqlite::Pool& pool, std::string_view company_id);

struct PeriodHead {
    std::uint8_t period_number = 0;
    std::string description;
    core::Date start_date;
    core::Date end_date;
};

// Returns the periods of one fiscal year by number.
[[nodiscard]] core::DomainResult<std::vector<PeriodHead>> periods(sqlite::Pool& pool, std::string_view company_id,
                                                                  std::int32_t fiscal_year);

// Returns every period of the company as raw rows (fiscal_year, period_number, description,
// start_date, end_date, status), latest year first, for table-shaped exports.
[[nodiscard]] core::DomainResult<std::vector<sqlite::Row>> period_rows(sqlite::Pool& pool, std::string_view company_id);

// Returns the number of closed periods and of all periods of the year.
struct PeriodCounts {
    std::int64_t closed = 0;
    std::int64_t all = 0;
};
[[nodiscard]] core::DomainResult<PeriodCounts> period_counts(sqlite::Pool& pool, std::string_view company_id,
                                                             std::int32_t fiscal_year);

// ---- Bookings ------------------------------------------------------------------------------

// Returns the distinct fiscal years the company has bookings in (drafts too), ascending.
[[nodiscard]] core::DomainResult<std::vector<std::int32_t>> booked_years(sqlite::Pool& pool,
                                                                         std::string_view company_id);

// Returns the number of bookings (drafts too) of the year.
[[nodiscard]] core::DomainResult<std::int64_t> transaction_count(sqlite::Pool& pool, std::string_view company_id,
                                                                 std::int32_t fiscal_year);

// Returns the number of bookings (drafts too) dated within the inclusive bounds, opening
// journals left out.
[[nodiscard]] core::DomainResult<std::int64_t> activity_count(sqlite::Pool& pool, std::string_view company_id,
                                                              core::Date from, core::Date to);

// A posted booking of the year without its lines.
struct TransactionHead {
    std::int64_t id = 0;
    std::string journal_id;
    std::string description;
    std::uint8_t period_number = 0;
    core::Date date;
    std::string currency;
};

// Returns the year's posted bookings by journal, then id descending.
[[nodiscard]] core::DomainResult<std::vector<TransactionHead>> posted_transactions(sqlite::Pool& pool,
                                                                                   std::string_view company_id,
                                                                                   std::int32_t fiscal_year);

// A booking's head (drafts too) as the collaboration pages show it: texts as stored.
struct BookingHead {
    std::int64_t id = 0;
    std::string date;
    std::string journal_id;
    std::string description;
    bool is_private = false;
};

// Returns the heads of the company's bookings among `ids`, by id; ids without a booking are left
// out. One statement per 500 ids.
[[nodiscard]] core::DomainResult<std::vector<BookingHead>> booking_heads(sqlite::Pool& pool,
                                                                         std::string_view company_id,
                                                                         std::span<const std::int64_t> ids);

// Returns the number of bookings (drafts too) created after `after` ("%Y-%m-%d %H:%M:%S" UTC,
// strictly later) in a journal that is not a bank journal; bookings of a missing journal are not
// counted.
[[nodiscard]] core::DomainResult<std::int64_t> bookings_created_after_outside_bank(sqlite::Pool& pool,
                                                                                   std::string_view company_id,
                                                                                   std::string_view after);

// A line as the anomaly list reviews it, with its booking's head and its account's type and
// description (absent when the account row is). The amount is the line's counted amount.
struct ReviewLine {
    std::int64_t transaction_id = 0;
    std::string account_id;
    std::optional<std::string> relation_id;
    std::optional<std::string> invoice_ref;
    core::Decimal amount;
    DebitCredit side = DebitCredit::Debit;
    std::string date;
    std::string description;
    std::string journal_id;
    std::int64_t fiscal_year = 0;
    std::int64_t period_number = 0;
    std::optional<std::string> account_type;
    std::optional<std::string> account_description;
};

// Returns every line (drafts too) of the company's bookings of fiscal year `from_year` and later,
// reversals and the bookings they reverse left out, in no set order. Storage on failure and when
// a line's own amount does not read.
[[nodiscard]] core::DomainResult<std::vector<ReviewLine>> review_lines(sqlite::Pool& pool, std::string_view company_id,
                                                                       std::int64_t from_year);

// Returns the number of the company's lines, drafts and every year included: at least as many as
// review_lines gives, for a caller that keeps them to reserve room for. Storage on failure.
[[nodiscard]] core::DomainResult<std::int64_t> line_count(sqlite::Pool& pool, std::string_view company_id);

// Hands the same lines as review_lines to `take` one by one as they are read (booking by booking in
// the order of their key, each one's lines by line number), holding none of them; `take` may move
// from the line. Storage on failure, after which no more lines come.
[[nodiscard]] core::DomainResult<void> for_each_review_line(sqlite::Pool& pool, std::string_view company_id,
                                                            std::int64_t from_year,
                                                            const std::function<void(ReviewLine& line)>& take);

// A posted line as the audit-file export writes it: the date must read, the amount as booked.
struct ExportLine {
    std::int64_t transaction_id = 0;
    std::int64_t line_nr = 0;
    std::string account_id;
    std::optional<std::string> doc_ref;
    core::Date effective_date;
    std::string description;
    core::Decimal amount;
    DebitCredit debit_credit = DebitCredit::Debit;
    std::optional<std::string> relation_id;
    std::optional<std::string> invoice_ref;
    std::optional<core::Decimal> base_amount;
    // What a line of a base-currency booking settles in a foreign currency, both or neither.
    std::optional<std::string> foreign_currency;
    std::optional<core::Decimal> foreign_amount;
};

// Returns the posted lines of the year's bookings with ids first_id..last_id, by booking and
// line number; Storage for an unreadable amount or date.
[[nodiscard]] core::DomainResult<std::vector<ExportLine>> export_lines(sqlite::Pool& pool, std::string_view company_id,
                                                                       std::int32_t fiscal_year, std::int64_t first_id,
                                                                       std::int64_t last_id);

// The audit-file export's stream. Its reads run on the caller's connection rather than a pooled
// one each, so that they all see one state of the books when the caller holds a read
// transaction.

// The year's posted bookings of one journal, highest id first.
struct JournalBookings {
    std::string journal_id;
    std::vector<std::int64_t> ids;
};

// Returns each journal of the company (by id, byte order) that holds posted bookings of the
// year, with their ids; bookings whose journal the company lacks are left out.
[[nodiscard]] core::DomainResult<std::vector<JournalBookings>> posted_bookings_by_journal(
    sqlite::Connection& connection, std::string_view company_id, std::int32_t fiscal_year);

// A posted booking as the audit-file export writes it.
struct ExportBooking {
    std::int64_t id = 0;
    std::string description;
    std::uint8_t period_number = 0;
    core::Date date;
    std::string currency;
};

// Calls `each` for the journal's posted bookings of the year with ids first_id..last_id, highest
// id first, and their lines by line number: once per line with its booking, and once with a null
// line for a booking without lines. `each` may move from the line. Returns the first error of
// `each` (no further call after it); Storage for an unreadable value, as export_lines.
[[nodiscard]] core::DomainResult<void> each_export_line(
    sqlite::Connection& connection, std::string_view company_id, std::int32_t fiscal_year, std::string_view journal_id,
    std::int64_t first_id, std::int64_t last_id,
    const std::function<core::DomainResult<void>(const ExportBooking&, ExportLine*)>& each);

// Returns the ids of the year's posted bookings, ascending.
[[nodiscard]] core::DomainResult<std::vector<std::int64_t>> posted_transaction_ids(sqlite::Pool& pool,
                                                                                   std::string_view company_id,
                                                                                   std::int32_t fiscal_year);

// Returns whether a posted line of the year books on the account.
[[nodiscard]] core::DomainResult<bool> account_has_lines(sqlite::Pool& pool, std::string_view company_id,
                                                         std::string_view account_id, std::int32_t fiscal_year);

// A line's side and own amount exactly as stored, each nullopt when not stored as text.
struct StoredSide {
    std::optional<std::string> debit_credit;
    std::optional<std::string> amount;
};

// Returns every line of the company (drafts too, whatever its booking), unread: for the
// integrity check, which judges the stored texts itself.
[[nodiscard]] core::DomainResult<std::vector<StoredSide>> stored_sides(sqlite::Pool& pool, std::string_view company_id);

// A stored booking whose journal the company does not have.
struct StrayBooking {
    std::int64_t id = 0;
    std::string journal_id;
    std::string date;  // as stored
    std::string description;
};

// Returns the company's bookings (drafts too) in a journal it does not have, by id: for the
// integrity check, as the journal list and the audit file pass them by.
[[nodiscard]] core::DomainResult<std::vector<StrayBooking>> stray_bookings(sqlite::Pool& pool,
                                                                           std::string_view company_id);

// ---- Number control and search -------------------------------------------------------------

// The lowest and highest booking id and the number of bookings; no ids without bookings.
struct IdRange {
    std::optional<std::int64_t> min;
    std::optional<std::int64_t> max;
    std::int64_t count = 0;
};
[[nodiscard]] core::DomainResult<IdRange> transaction_id_range(sqlite::Pool& pool, std::string_view company_id);

// Returns how many bookings (drafts too) of every company the live books hold that the SQLite
// file at `other` holds no booking of (same company and id): what a restore of that file sets
// aside. Storage when the file cannot be read as books (or a statement fails).
[[nodiscard]] core::DomainResult<std::int64_t> bookings_missing_from(sqlite::Pool& pool,
                                                                     const std::filesystem::path& other);

// A run of missing booking ids, inclusive.
struct IdGap {
    std::int64_t start = 0;
    std::int64_t end = 0;
};
// Returns the runs of missing ids below the highest id, lowest first, at most `limit`.
[[nodiscard]] core::DomainResult<std::vector<IdGap>> transaction_id_gaps(sqlite::Pool& pool,
                                                                         std::string_view company_id,
                                                                         std::int64_t limit);

// The number of distinct bookings in one sales or purchase journal carrying one invoice reference.
struct InvoiceRefCount {
    std::string journal_id;
    JournalType journal_type = JournalType::Sales;
    std::string invoice_ref;
    std::int64_t transaction_count = 0;
};
// Returns the year's counts (drafts too) per journal and reference, by journal then reference;
// blank references are left out.
[[nodiscard]] core::DomainResult<std::vector<InvoiceRefCount>> invoice_ref_counts(sqlite::Pool& pool,
                                                                                  std::string_view company_id,
                                                                                  std::int32_t fiscal_year);

// A booking found by a search, or one with a line on a relation.
struct BookingHit {
    std::int64_t id = 0;
    std::string description;
    std::string date;
    std::string journal_id;
    std::optional<std::string> invoice_ref;
};

// A chart account found by a search.
struct AccountHit {
    std::string id;
    std::string label;
};

// Returns at most `limit` accounts whose id or description is LIKE `pattern`.
[[nodiscard]] core::DomainResult<std::vector<AccountHit>> search_accounts(sqlite::Pool& pool,
                                                                          std::string_view company_id,
                                                                          std::string_view pattern, std::int64_t limit);

// Returns at most `limit` bookings whose description is LIKE `pattern`.
[[nodiscard]] core::DomainResult<std::vector<BookingHit>> search_transactions(sqlite::Pool& pool,
                                                                              std::string_view company_id,
                                                                              std::string_view pattern,
                                                                              std::int64_t limit);

// Returns at most `limit` distinct (booking, line description) pairs whose line description or
// document reference is LIKE `pattern`; `description` is the line's.
[[nodiscard]] core::DomainResult<std::vector<BookingHit>> search_lines(sqlite::Pool& pool, std::string_view company_id,
                                                                       std::string_view pattern, std::int64_t limit);

// Returns the distinct (booking, invoice reference) pairs of the relation's lines (drafts too),
// by date then id, at most `limit`.
[[nodiscard]] core::DomainResult<std::vector<BookingHit>> relation_bookings(sqlite::Pool& pool,
                                                                            std::string_view company_id,
                                                                            std::string_view relation_id,
                                                                            std::int64_t limit);

// The number of posted bookings of one journal in one period; period nullopt for a journal
// without any.
struct JournalPeriodCount {
    std::string journal_id;
    std::optional<std::string> description;
    JournalType journal_type = JournalType::Memorial;
    std::optional<std::int64_t> period_number;
    std::int64_t count = 0;
};
// Returns per bank, purchase, sales and cash journal its posted booking count per period 1..12
// of the year, by journal then period.
[[nodiscard]] core::DomainResult<std::vector<JournalPeriodCount>> journal_period_counts(sqlite::Pool& pool,
                                                                                        std::string_view company_id,
                                                                                        std::int32_t fiscal_year);

// ---- Open items in a foreign currency --------------------------------------------------------

// One open item of a receivable (account "13…") or payable ("16…") account in a foreign
// currency: the sums of its posted lines up to a period, apart per side, in the booking's
// currency and in base currency (counted_amount), and the base sums of its invoice over every
// currency the books hold it in (its payments in base currency and its revaluations among them),
// which tell an invoice settled in base currency. Key: account, relation, invoice reference,
// currency, compared exactly.
struct ForeignItem {
    std::string account_id;
    std::optional<std::string> relation_id;
    std::optional<std::string> invoice_ref;
    std::string currency;
    core::Decimal foreign_debit;
    core::Decimal foreign_credit;
    core::Decimal base_debit;
    core::Decimal base_credit;
    core::Decimal invoice_base_debit;
    core::Decimal invoice_base_credit;
};

// Returns the company's foreign items: posted lines on chart accounts beginning with "13" or
// "16" with a non-empty invoice reference, of bookings whose currency is neither empty nor
// `base_currency`, in years before `fiscal_year` or in it up to `last_period`; ordered by the
// key. The items and their invoices' base sums come from one walk of the invoices' lines, summed
// exactly as ledger_counted_sum sums; Storage for an amount that does not read or a sum beyond the
// decimal range.
[[nodiscard]] core::DomainResult<std::vector<ForeignItem>> foreign_items(sqlite::Pool& pool,
                                                                         std::string_view company_id,
                                                                         std::string_view base_currency,
                                                                         std::int32_t fiscal_year,
                                                                         std::int32_t last_period);
// As foreign_items on the caller's connection (inside its transaction, if it has one open).
[[nodiscard]] core::DomainResult<std::vector<ForeignItem>> foreign_items(sqlite::Connection& connection,
                                                                         std::string_view company_id,
                                                                         std::string_view base_currency,
                                                                         std::int32_t fiscal_year,
                                                                         std::int32_t last_period);

// The key of one invoice of a receivable or payable account, compared exactly (an absent
// relation is none, not any). Views into the caller's texts.
struct InvoiceKey {
    std::string_view account_id;
    std::optional<std::string_view> relation_id;
    std::string_view invoice_ref;
};

// As foreign_items on the caller's connection, for the one invoice `invoice` names (an item per
// currency it is booked in): a search of its lines instead of a walk of every invoice.
[[nodiscard]] core::DomainResult<std::vector<ForeignItem>> foreign_items(
    sqlite::Connection& connection, std::string_view company_id, std::string_view base_currency,
    std::int32_t fiscal_year, std::int32_t last_period, const InvoiceKey& invoice);

}  // namespace ledger::reads
