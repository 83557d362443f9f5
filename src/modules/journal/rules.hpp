#pragma once
// The rules of booking: the base-currency amounts of a foreign-currency booking, the transaction
// of a batch row, the VAT split and transaction of a quick booking, the storno of a transaction,
// the checking of imported entries, and the earlier bookings a new one looks like. The pure ones
// come first; the last ones read the rates, the settings and the books through their owners'
// faces and write nothing. Every function is safe to call from many threads at once.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "json/record.hpp"
#include "modules/ledger/public/records.hpp"
#include "sql/pool.hpp"

namespace journal::rules {

// The rate used when only the opposite direction is stored: 1 / reverse rounded to 8 places,
// ties to even. nullopt for a zero or negative reverse rate or when the inverse leaves the range.
[[nodiscard]] std::optional<core::Decimal> inverse_rate(const core::Decimal& reverse);

// Sets the booking's rate and gives every line without a base amount `amount x rate` rounded to
// 2 places, ties to even; lines with a base amount keep it. Validation when the rate is zero or
// negative or a product leaves the decimal range (the booking may then be partly changed).
[[nodiscard]] core::DomainResult<void> apply_rate(ledger::Transaction& booking, const core::Decimal& rate);

// Makes the base amounts of the booking balance as its amounts do. Each line's base amount is
// rounded on its own, so the sides may come apart by half a cent a line at most: that difference
// is added to the largest base amount of the short side (the first of equal ones). A larger one
// is Validation "error.currency.base_not_balanced|debit=..&credit=.." (the base totals), nothing
// changed. A line without a base amount counts with its amount. Pure.
[[nodiscard]] core::DomainResult<void> balance_base_amounts(ledger::Transaction& booking);

// Drops the currency, the rate and every base amount: the booking is in the base currency.
void clear_currency(ledger::Transaction& booking);

// The text of the refusal when no usable rate exists for the currency on the date.
[[nodiscard]] std::string rate_not_found_text(std::string_view currency, const core::Date& date);

// One row of a batch booking as the client sends it.
struct BatchRow {
    std::string date;
    std::string journal_id;
    std::string description;
    std::string expense_account_id;
    std::string counter_account_id;
    std::string amount;
    std::optional<std::uint8_t> vat_rate;
    std::optional<std::string> vat_account_id;
    std::optional<std::string> kind;
    std::optional<std::string> relation_id;
    std::optional<std::string> invoice_ref;
};

constexpr auto describe(json::Tag<BatchRow>) {
    using R = BatchRow;
    return json::record<R>(
        "BatchRow", json::required("date", &R::date), json::required("journal_id", &R::journal_id),
        json::required("description", &R::description), json::required("expense_account_id", &R::expense_account_id),
        json::required("counter_account_id", &R::counter_account_id),
        json::required("amount", &R::amount)
            .noted("the gross amount, VAT included, above 0: the VAT at `vat_rate` is split off it onto "
                   "`vat_account_id`, the rest goes on `expense_account_id`, the whole on `counter_account_id`"),
        json::optional("vat_rate", &R::vat_rate).noted("a whole percentage; left out or 0: no VAT line"),
        json::optional("vat_account_id", &R::vat_account_id).noted("needed when `vat_rate` is above 0"),
        json::optional("kind", &R::kind)
            .noted("\"sales\" or \"verkoop\" (any capitals): a sale, the revenue on `expense_account_id`; anything "
                   "else, or left out: a purchase"),
        json::optional("relation_id", &R::relation_id), json::optional("invoice_ref", &R::invoice_ref));
}

// The balanced transaction of one row (expense/revenue line, VAT line when the rate is above 0,
// counter line), dated, with the calendar's year and month as fiscal year and period until the
// caller places it in the company's periods; or the text saying what is wrong.
[[nodiscard]] std::expected<ledger::Transaction, std::string> build_batch_transaction(std::string_view company_id,
                                                                                      const BatchRow& row);

// VAT and net amount of a gross amount at a whole-number rate.
struct VatSplit {
    core::Decimal vat;
    core::Decimal net;
};

// Rate 0: VAT zero and net the gross unchanged. Otherwise VAT = gross x rate / (100 + rate) and
// net = gross - VAT, both rounded to 2 places, ties to even. nullopt when the arithmetic leaves
// the decimal range.
[[nodiscard]] std::optional<VatSplit> split_vat(const core::Decimal& gross, std::uint32_t rate);

// What a quick booking books, as its route has judged it.
struct QuickBooking {
    std::string company_id;
    bool income = false;  // else an expense
    std::string description;
    core::Date date;
    std::string payment_account_id;
    std::string category_account_id;
    std::optional<std::string> vat_account_id;  // none: no VAT line
    core::Decimal gross;
    VatSplit split;
    std::optional<std::string> relation_id;
};

// The transaction of a quick booking, in VERKOOP for income (the payment account debited with
// the gross, the category and VAT accounts credited with net and VAT) and in INKOOP for an
// expense (category and VAT debited, payment credited), every line with the booking's
// description, date and relation. Numbered lines; fiscal year and period are left for the caller
// to place. Pure.
[[nodiscard]] ledger::Transaction quick_transaction(const QuickBooking& booking);

// The storno of `source`: same journal, currency and rate, dated `today` (calendar year and month
// as fiscal year and period until the caller places it in the company's periods), each
// line on the other side with "Storno — " before its description, pointing back through
// reverses_id. The description is `reason` when it holds more than white space, else
// "Storno van boeking #<number>".
[[nodiscard]] ledger::Transaction reversal_of(const ledger::Transaction& source, std::string_view company_id,
                                              const core::Date& today, const std::optional<std::string>& reason);

// One line of an imported entry; amounts are decimal texts, absent counts as "0".
struct ImportLine {
    std::string account_id;
    std::optional<std::string> debit;
    std::optional<std::string> credit;
    std::optional<std::string> description;
    std::optional<std::string> relation_id;
    std::optional<std::string> invoice_ref;
};

// One imported entry; an absent or blank journal books into "MEMO".
struct ImportEntry {
    std::optional<std::string> journal_id;
    std::string date;
    std::string description;
    std::vector<ImportLine> lines;
};

struct ImportEntriesBody {
    std::vector<ImportEntry> entries;
};

// One fault of an import: the entry, the line when it concerns one, and the English text.
struct ImportError {
    std::uint64_t entry_index = 0;
    std::optional<std::uint64_t> line_index;
    std::string message;
};

constexpr auto describe(json::Tag<ImportLine>) {
    using R = ImportLine;
    return json::record<R>(
        "ImportLine", json::required("account_id", &R::account_id), json::optional("debit", &R::debit),
        json::optional("credit", &R::credit), json::optional("description", &R::description),
        json::optional("relation_id", &R::relation_id), json::optional("invoice_ref", &R::invoice_ref));
}
constexpr auto describe(json::Tag<ImportEntry>) {
    using R = ImportEntry;
    return json::record<R>("ImportEntry", json::optional("journal_id", &R::journal_id),
                           json::required("date", &R::date), json::required("description", &R::description),
                           json::required("lines", &R::lines));
}
constexpr auto describe(json::Tag<ImportEntriesBody>) {
    using R = ImportEntriesBody;
    return json::record<R>("ImportEntriesBody", json::required("entries", &R::entries));
}
constexpr auto describe(json::Tag<ImportError>) {
    using R = ImportError;
    return json::record<R>("ImportError", json::required("entry_index", &R::entry_index),
                           json::optional("line_index", &R::line_index).left_out_of_results_when_absent(),
                           json::required("message", &R::message));
}

// An entry that passed the checks: its position in the request and its transaction.
struct CheckedEntry {
    std::uint64_t entry_index = 0;
    ledger::Transaction transaction;
};

struct CheckedImport {
    std::vector<CheckedEntry> kept;
    std::vector<ImportError> errors;
};

// Checks every entry (date, lines, one positive side per line, balance) and builds the
// transactions of the well-formed ones; faults in request order. The accounts are not looked up.
[[nodiscard]] CheckedImport check_entries(std::string_view company_id, const std::vector<ImportEntry>& entries);

// Returns the accounts the lines of the kept entries name, sorted, each once. Pure.
[[nodiscard]] std::vector<std::string> accounts_named(const CheckedImport& checked);

// Adds to the faults of `checked`, after those it holds, one per line of a kept entry whose
// account is not in `known` ("account '<id>' does not exist"), in entry and line order. Pure.
void flag_unknown_accounts(CheckedImport& checked, std::vector<std::string> known);

// Brings the booking into the base currency (setting base_currency of "default", else EUR): in
// the base currency (or none) it loses currency, rate and base amounts; otherwise it takes its
// own rate, else the latest stored rate on or before its date, else the inverse of the reverse
// one, every line without one gets its base amount (2 places, ties to even), and the base
// amounts are balanced (balance_base_amounts, whose refusal it returns). A missing,
// zero or unreadable rate is Validation "error.currency.rate_not_found|currency=..&date=..";
// Storage on a failed look-up. Changes the booking in place; writes nothing.
[[nodiscard]] core::DomainResult<void> convert_currency(sqlite::Pool& pool, ledger::Transaction& booking);

// Gives each booking the company's fiscal year and period holding its date
// (ledger::periods::period_holding): a year that starts after January names neither the date's
// calendar year nor its month for every date. Reads on one pooled connection; Storage on failure.
[[nodiscard]] core::DomainResult<void> place_by_date(sqlite::Pool& pool, std::string_view company_id,
                                                     std::span<ledger::Transaction> bookings);

// An earlier booking that looks like the new one; `amount` is the new booking's debit total.
struct DuplicateCandidate {
    std::int64_t id = 0;
    std::string date;
    std::string description;
    std::string journal_id;
    core::Decimal amount;
};

constexpr auto describe(json::Tag<DuplicateCandidate>) {
    using R = DuplicateCandidate;
    return json::record<R>("DuplicateCandidate", json::required("id", &R::id), json::required("date", &R::date),
                           json::required("description", &R::description), json::required("journal_id", &R::journal_id),
                           json::required("amount", &R::amount));
}

// Returns the company's bookings within three days of this one whose largest debit line has the
// same account and amount and whose debit total equals this one's: at most three, latest first.
// None for a booking without a debit total. Validation when the total or the dates leave their
// range; Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<DuplicateCandidate>> find_duplicates(sqlite::Pool& pool,
                                                                                  const ledger::Transaction& booking);

}  // namespace journal::rules
