/*
 * Turns batch rows, imported entries and quick bookings into ledger transactions, builds
 * reversals, brings foreign-currency bookings into the base currency and looks for earlier
 * bookings that resemble a new one. The builders work on their arguments alone; place_by_date is
 * the step that reads the company's own fiscal year and period for a date. Conversion has a fixed
 * order: find a rate, fill the missing base amounts with apply_rate, then let balance_base_amounts
 * move the rounding difference onto one line. Imports go through check_entries, accounts_named and
 * flag_unknown_accounts, with CheckedImport carrying both entries and faults along. No state is
 * kept between calls, and refusals come back as return values.
 */
#include "modules/journal/rules.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "core/text.hpp"
#include "modules/currency/public/rates.hpp"
#include "modules/ledger/public/history.hpp"
#include "modules/ledger/public/periods.hpp"
#include "shared/settings.hpp"
#include "sql/repository_support.hpp"

namespace journal::rules {

namespace {

using formats::DebitCredit;
using ledger::Transaction;
using ledger::TransactionLine;

// Relies on a default-constructed Decimal being zero, as do the running totals below that start
// without a value.
const core::Decimal zero;

// Unicode white space as far as descriptions carry it: ASCII blanks, no-break and the wide spaces.
bool only_white_space(std::string_view text) {
    // Byte position in UTF-8 text. Each match advances by the whole length of its character, so
    // the next round starts on a character boundary again. Empty text never enters the loop and
    // counts as white space, which makes an empty reason in reversal_of fall back to the standard
    // description.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == ' ' || (byte >= 0x09 && byte <= 0x0D)) {
            ++i;
            continue;
        }
        const auto rest = text.substr(i);
        bool matched = false;
        for (std::string_view space : {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                       "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"}) {
            if (rest.starts_with(space)) {
                i += space.size();
                matched = true;
                break;
            }
        }
        // A run of eleven neighbouring characters differs only in its third byte, so it is tested
        // as a range instead of being listed above. The size check has to come first, because the
        // text may end in the middle of a character. The third byte is compared as unsigned: where
        // char is signed, 0x80 and up would be negative and the range test would fail.
        if (!matched && rest.size() >= 3 && rest[0] == '\xE2' && rest[1] == '\x80' &&
            static_cast<unsigned char>(rest[2]) >= 0x80 && static_cast<unsigned char>(rest[2]) <= 0x8A) {
            i += 3;
            matched = true;
        }
        // The first character that is no white space settles the answer; the rest of the text is
        // not looked at.
        if (!matched) return false;
    }
    return true;
}

// Fills the fields that batch and import lines have in common. Relation, invoice reference and
// document reference stay unset here and are added by the callers, and base_amount stays empty
// until a conversion fills it.
TransactionLine line_of(std::int64_t number, std::string account, core::Decimal amount, DebitCredit side,
                        const core::Date& date, std::string description) {
    TransactionLine line;
    line.line_nr = number;
    line.account_id = std::move(account);
    line.amount = amount;
    line.debit_credit = side;
    line.effective_date = date;
    line.description = std::move(description);
    return line;
}

}  // namespace

// Dividing 1 by the reverse rate turns 1.25 into 0.8. The sign is tested before the division, so
// zero never becomes a divisor.
std::optional<core::Decimal> inverse_rate(const core::Decimal& reverse) {
    if (reverse.is_zero() || reverse.is_negative()) return std::nullopt;
    auto inverse = core::Decimal::from_integer(1).checked_div(reverse);
    if (!inverse) return std::nullopt;
    auto rounded = inverse->round_dp(8);
    // A very large reverse rate can vanish in the rounding: 1 / 300000000 is about 0.0000000033,
    // which is 0 at 8 places. Returning that would give a zero rate, so it counts as no rate.
    if (rounded.is_zero()) return std::nullopt;
    return rounded;
}

core::DomainResult<void> apply_rate(Transaction& booking, const core::Decimal& rate) {
    // A zero rate would book every line at nothing in the base currency: refused like a missing one.
    if (rate.is_zero() || rate.is_negative()) {
        return std::unexpected(
            core::DomainError::validation(rate_not_found_text(booking.currency.value_or(""), booking.date)));
    }
    booking.exchange_rate = rate;
    for (auto& line : booking.lines) {
        // A base amount that came with the line wins over the computed one. This also makes a
        // second call harmless to lines already filled: they keep their first value even if the
        // rate differs.
        if (line.base_amount) continue;
        auto product = line.amount.checked_mul(rate);
        if (!product) return std::unexpected(core::DomainError::validation("Amount in base currency is out of range"));
        // Rounding happens per line, for example 10.05 x 1.1 = 11.055 becomes 11.06. The sum of
        // such lines can differ from the rounded total, which is why balance_base_amounts has to
        // run afterwards.
        line.base_amount = product->round_dp(2);
    }
    return {};
}

core::DomainResult<void> balance_base_amounts(Transaction& booking) {
    const auto out_of_range = [] {
        return std::unexpected(core::DomainError::validation("Amount in base currency is out of range"));
    };
    core::Decimal debit;
    core::Decimal credit;
    for (const auto& line : booking.lines) {
        // A reference to one of the two totals, so the assignment at the end of the loop body
        // updates that side directly.
        auto& total = line.debit_credit == DebitCredit::Debit ? debit : credit;
        auto sum = total.checked_add(line.base_amount.value_or(line.amount));
        if (!sum) return out_of_range();
        total = *sum;
    }
    auto difference = debit.checked_sub(credit);
    if (!difference) return out_of_range();
    if (difference->is_zero()) return {};
    // Each line is rounded to the cent on its own, half a cent at most: more than that per line
    // between the sides is no rounding but base amounts that do not belong to these amounts.
    static const core::Decimal half_cent = *core::Decimal::from_scaled(5, 3);
    // The allowance grows with the number of lines on both sides together: 4 lines allow 0.02, 10
    // lines allow 0.05. An empty booking does not get here, since its difference is zero.
    auto allowed = half_cent.checked_mul(core::Decimal::from_integer(static_cast<std::int64_t>(booking.lines.size())));
    if (!allowed || difference->abs() > *allowed) {
        return std::unexpected(core::DomainError::validation(core::key_text(
            "error.currency.base_not_balanced", {{"debit", debit.to_string()}, {"credit", credit.to_string()}})));
    }
    // The difference is debit minus credit, so a negative one means the debit side falls short.
    // The short side is raised and the long one is never lowered.
    const DebitCredit short_side = difference->is_negative() ? DebitCredit::Debit : DebitCredit::Credit;
    TransactionLine* largest = nullptr;
    for (auto& line : booking.lines) {
        if (line.debit_credit != short_side) continue;
        const core::Decimal& base = line.base_amount.value_or(line.amount);
        // The correction goes to the largest line because a cent weighs least there. The strict
        // comparison keeps the earlier line when two are equal, so the outcome follows line order.
        if (!largest || base > largest->base_amount.value_or(largest->amount)) largest = &line;
    }
    // A difference leaves both sides with lines: the short side has one to take it.
    if (!largest) return std::unexpected(core::DomainError::internal("base amounts without a short side"));
    auto raised = largest->base_amount.value_or(largest->amount).checked_add(difference->abs());
    if (!raised) return out_of_range();
    largest->base_amount = *raised;
    return {};
}

// Rate and base amounts go together with the currency: a base amount left behind would still be
// preferred over the line's amount wherever value_or picks between them.
void clear_currency(Transaction& booking) {
    booking.currency.reset();
    booking.exchange_rate.reset();
    for (auto& line : booking.lines) line.base_amount.reset();
}

std::string rate_not_found_text(std::string_view currency, const core::Date& date) {
    return core::key_text("error.currency.rate_not_found", {{"currency", currency}, {"date", date.to_string()}});
}

// The checks run in a fixed order and the first one that fails gives the text, so a row with
// several faults reports one at a time. The booking is built only after they have passed.
std::expected<Transaction, std::string> build_batch_transaction(std::string_view company_id, const BatchRow& row) {
    auto date = core::Date::parse_text(row.date);
    if (!date) return std::unexpected("invalid date '" + row.date + "': " + std::string(core::message(date.error())));
    auto amount = core::Decimal::parse(row.amount);
    if (!amount) return std::unexpected("invalid amount '" + row.amount + "': " + amount.error());
    if (!(*amount > zero)) return std::unexpected(std::string("amount must be positive"));
    // Trimming serves the test alone: the ids go into the booking exactly as sent, surrounding
    // blanks included.
    if (core::trim(row.journal_id).empty()) return std::unexpected(std::string("journal_id required"));
    if (core::trim(row.expense_account_id).empty()) return std::unexpected(std::string("expense_account_id required"));
    if (core::trim(row.counter_account_id).empty()) return std::unexpected(std::string("counter_account_id required"));
    const std::string kind = core::ascii_lower(row.kind.value_or("purchase"));
    // On a sale the first account and the VAT are credited and the counter account debited; on a
    // purchase the sides are swapped. Any unknown kind is handled as a purchase and not refused.
    const bool sale = kind == "sales" || kind == "verkoop";

    const std::uint32_t rate = row.vat_rate.value_or(0);
    std::optional<core::Decimal> vat;
    std::string vat_account;
    core::Decimal net = *amount;
    if (rate > 0) {
        vat_account = row.vat_account_id.value_or("");
        if (core::trim(vat_account).empty())
            return std::unexpected(std::string("vat_account_id required when vat_rate is set"));
        auto split = split_vat(*amount, rate);
        if (!split) return std::unexpected(std::string("amount is too large"));
        vat = split->vat;
        auto rest = amount->checked_sub(split->vat);
        if (!rest) return std::unexpected(std::string("amount is too large"));
        net = *rest;
    }

    Transaction booking;
    booking.company_id = std::string(company_id);
    booking.journal_id = row.journal_id;
    booking.description = row.description;
    booking.date = *date;
    // Calendar values that stand in until place_by_date overwrites them with the company's own
    // year and period.
    booking.fiscal_year = date->year();
    booking.period_number = static_cast<std::uint8_t>(date->month());
    const DebitCredit own_side = sale ? DebitCredit::Credit : DebitCredit::Debit;
    const DebitCredit counter_side = sale ? DebitCredit::Debit : DebitCredit::Credit;
    std::int64_t number = 0;
    // Numbers the lines from 1 in the order of the calls, so the counter line is 3 with VAT and 2
    // without. Each line carries the relation and invoice reference; the VAT line alone gets no
    // doc_ref.
    const auto add = [&](std::string account, core::Decimal value, DebitCredit side, std::string description,
                         bool with_doc_ref) {
        auto line = line_of(++number, std::move(account), value, side, *date, std::move(description));
        line.relation_id = row.relation_id;
        line.invoice_ref = row.invoice_ref;
        if (with_doc_ref) line.doc_ref = row.invoice_ref;
        booking.lines.push_back(std::move(line));
    };
    // For 121.00 at 21% a purchase gives debit 100.00, debit 21.00 and credit 121.00.
    add(row.expense_account_id, net, own_side, row.description, true);
    if (vat) add(vat_account, *vat, own_side, "BTW " + std::to_string(rate) + "%", false);
    add(row.counter_account_id, *amount, counter_side, row.description, true);
    return booking;
}

std::optional<VatSplit> split_vat(const core::Decimal& gross, std::uint32_t rate) {
    if (rate == 0) return VatSplit{core::Decimal(), gross};
    const auto rate_value = core::Decimal::from_integer(rate);
    // Multiplying before dividing leaves a single inexact step: 121 x 21 = 2541, and 2541 / 121 is
    // exactly 21. The price is that a very large gross can leave the range here already.
    auto product = gross.checked_mul(rate_value);
    if (!product) return std::nullopt;
    // The rate is widened to 64 bits before 100 is added, so the sum cannot wrap around for any
    // 32-bit rate.
    auto quotient = product->checked_div(core::Decimal::from_integer(100 + static_cast<std::int64_t>(rate)));
    if (!quotient) return std::nullopt;
    const auto vat = quotient->round_dp(2);
    // The net follows from the rounded VAT, so a gross in whole cents is split without loss: 10.00
    // at 21% gives 1.74 and 8.26.
    auto net = gross.checked_sub(vat);
    if (!net) return std::nullopt;
    return VatSplit{vat, net->round_dp(2)};
}

// Works on a copy and leaves the source as it is. Its id is used for the back reference and the
// fallback description, so the source must be a stored transaction that has one.
Transaction reversal_of(const Transaction& source, std::string_view company_id, const core::Date& today,
                        const std::optional<std::string>& reason) {
    Transaction storno;
    storno.company_id = std::string(company_id);
    storno.journal_id = source.journal_id;
    storno.description =
        reason && !only_white_space(*reason) ? *reason : "Storno van boeking #" + std::to_string(source.id);
    storno.date = today;
    storno.fiscal_year = today.year();
    storno.period_number = static_cast<std::uint8_t>(today.month());
    storno.currency = source.currency;
    storno.exchange_rate = source.exchange_rate;
    storno.reverses_id = source.id;
    for (const auto& line : source.lines) {
        // Copies the whole line, base amount included. The storno therefore cancels the source to
        // the cent in the base currency too, and a later convert_currency with the same currency
        // keeps those amounts instead of computing them anew.
        TransactionLine reversed = line;
        reversed.description = "Storno \xE2\x80\x94 " + line.description;
        reversed.debit_credit = line.debit_credit == DebitCredit::Debit ? DebitCredit::Credit : DebitCredit::Debit;
        reversed.effective_date = today;
        storno.lines.push_back(std::move(reversed));
    }
    return storno;
}

// An entry ends up either in kept or with at least one fault, and one bad entry does not stop the
// others from being checked.
CheckedImport check_entries(std::string_view company_id, const std::vector<ImportEntry>& entries) {
    CheckedImport result;
    for (std::size_t e = 0; e < entries.size(); ++e) {
        const ImportEntry& entry = entries[e];
        auto date = core::Date::parse_text(entry.date);
        if (!date) {
            result.errors.push_back(
                {e, std::nullopt, "invalid date '" + entry.date + "': " + std::string(core::message(date.error()))});
            continue;
        }
        const std::string journal =
            entry.journal_id && !core::trim(*entry.journal_id).empty() ? *entry.journal_id : std::string("MEMO");
        if (entry.lines.empty()) {
            result.errors.push_back({e, std::nullopt, "entry has no lines"});
            continue;
        }
        Transaction booking;
        booking.company_id = std::string(company_id);
        booking.journal_id = journal;
        booking.description = entry.description;
        booking.date = *date;
        booking.fiscal_year = date->year();
        booking.period_number = static_cast<std::uint8_t>(date->month());
        core::Decimal debit_total;
        core::Decimal credit_total;
        bool faulty = false;
        for (std::size_t l = 0; l < entry.lines.size(); ++l) {
            const ImportLine& line = entry.lines[l];
            // Records a fault for the current line and marks the entry. Each caller continues with
            // the next line, so a line reports its first fault only, while an entry can report one
            // for several lines.
            const auto fault = [&](std::string message) {
                result.errors.push_back({e, l, std::move(message)});
                faulty = true;
            };
            // Kept as sent: the route finds the row it names by the rule every write finds its rows by.
            const std::string& account = line.account_id;
            if (core::trim(account).empty()) {
                fault("account_id required");
                continue;
            }
            const std::string debit_text = line.debit.value_or("0");
            auto debit = core::Decimal::parse(debit_text);
            if (!debit) {
                fault("invalid debit '" + debit_text + "': " + debit.error());
                continue;
            }
            const std::string credit_text = line.credit.value_or("0");
            auto credit = core::Decimal::parse(credit_text);
            if (!credit) {
                fault("invalid credit '" + credit_text + "': " + credit.error());
                continue;
            }
            const bool debit_positive = *debit > zero;
            const bool credit_positive = *credit > zero;
            // Equal flags mean that both sides are positive or neither is. Debit "50" with no
            // credit passes; "0" and "0", or "50" and "50", are refused.
            if (debit_positive == credit_positive) {
                fault("exactly one of debit/credit must be positive");
                continue;
            }
            const DebitCredit side = debit_positive ? DebitCredit::Debit : DebitCredit::Credit;
            const core::Decimal amount = debit_positive ? *debit : *credit;
            auto& total = debit_positive ? debit_total : credit_total;
            auto sum = total.checked_add(amount);
            if (!sum) {
                fault("amount is too large");
                continue;
            }
            total = *sum;
            // A line without a description of its own, or with a blank one, takes that of the
            // entry.
            const std::string description =
                line.description && !core::trim(*line.description).empty() ? *line.description : entry.description;
            // The line number is the position in the request plus one. Entries with a faulty line
            // are dropped below, so in a kept entry no position is skipped and the index of a
            // booking line is also its index in the request.
            auto built = line_of(static_cast<std::int64_t>(l) + 1, account, amount, side, *date, description);
            built.relation_id = line.relation_id;
            built.invoice_ref = line.invoice_ref;
            booking.lines.push_back(std::move(built));
        }
        // Has to precede the balance test: faulty lines are not in the totals, so the entry would
        // otherwise get a misleading second fault about its balance.
        if (faulty) continue;
        if (debit_total != credit_total) {
            result.errors.push_back({e, std::nullopt,
                                     "entry does not balance: debit " + debit_total.to_string() +
                                         " \xE2\x89\xA0 credit " + credit_total.to_string()});
            continue;
        }
        // The position in the request is stored with the booking, because positions in kept shift
        // as soon as an earlier entry is refused.
        result.kept.push_back({e, std::move(booking)});
    }
    return result;
}

// The caller must supply figures that add up: net plus VAT equal to the gross, and without a VAT
// account a net equal to the gross, as split_vat returns for rate 0. With 121.00, 100.00 and
// 21.00, income gives debit 121.00 against credits of 100.00 and 21.00.
Transaction quick_transaction(const QuickBooking& quick) {
    Transaction booking;
    booking.company_id = quick.company_id;
    booking.journal_id = quick.income ? "VERKOOP" : "INKOOP";
    booking.description = quick.description;
    booking.date = quick.date;
    const auto push_line = [&](const std::string& account, const core::Decimal& amount, DebitCredit side) {
        TransactionLine line;
        // Taken from the lines already present, so numbering stays unbroken whether or not there
        // is a VAT line.
        line.line_nr = static_cast<std::int64_t>(booking.lines.size()) + 1;
        line.account_id = account;
        line.amount = amount;
        line.debit_credit = side;
        line.description = quick.description;
        line.effective_date = quick.date;
        line.relation_id = quick.relation_id;
        booking.lines.push_back(std::move(line));
    };
    if (quick.income) {
        push_line(quick.payment_account_id, quick.gross, DebitCredit::Debit);
        push_line(quick.category_account_id, quick.split.net, DebitCredit::Credit);
        if (quick.vat_account_id) push_line(*quick.vat_account_id, quick.split.vat, DebitCredit::Credit);
    } else {
        push_line(quick.category_account_id, quick.split.net, DebitCredit::Debit);
        if (quick.vat_account_id) push_line(*quick.vat_account_id, quick.split.vat, DebitCredit::Debit);
        push_line(quick.payment_account_id, quick.gross, DebitCredit::Credit);
    }
    return booking;
}

std::vector<std::string> accounts_named(const CheckedImport& checked) {
    std::vector<std::string> accounts;
    for (const auto& entry : checked.kept) {
        for (const auto& line : entry.transaction.lines) accounts.push_back(line.account_id);
    }
    // std::unique removes neighbouring repeats only, so the sort must come first.
    std::sort(accounts.begin(), accounts.end());
    accounts.erase(std::unique(accounts.begin(), accounts.end()), accounts.end());
    return accounts;
}

// Takes the known accounts by value because it sorts its own copy, which binary_search depends on.
// Entries with an unknown account stay in kept; it is the added fault that marks them. Ids are
// compared exactly, capitals and blanks included.
void flag_unknown_accounts(CheckedImport& checked, std::vector<std::string> known) {
    std::sort(known.begin(), known.end());
    for (const auto& entry : checked.kept) {
        for (std::size_t l = 0; l < entry.transaction.lines.size(); ++l) {
            const auto& account = entry.transaction.lines[l].account_id;
            if (!std::binary_search(known.begin(), known.end(), account)) {
                // The index can be reported as the request's line because check_entries keeps
                // entries with every line in place.
                checked.errors.push_back({entry.entry_index, l, "account '" + account + "' does not exist"});
            }
        }
    }
}

namespace {

// The booking's rate into `base`: its own, else the latest stored one on or before its date, else
// the inverse of the latest reverse one; a missing, zero or unreadable one is refused.
core::DomainResult<core::Decimal> rate_of(sqlite::Pool& pool, const Transaction& booking, const std::string& base) {
    const std::string& currency = *booking.currency;
    // Returned without a look at its value; apply_rate refuses it when it is zero or negative.
    if (booking.exchange_rate) return *booking.exchange_rate;
    const auto missing = [&] {
        return std::unexpected(core::DomainError::validation(rate_not_found_text(currency, booking.date)));
    };
    const std::string day = booking.date.to_string();
    auto direct = ::currency::latest_rate_text(pool, currency, base, day);
    if (!direct) return std::unexpected(direct.error());
    // Two layers: the outer result tells whether the look-up worked, the inner one whether a rate
    // is stored. A stored but unusable direct rate ends in a refusal and does not fall through to
    // the reverse one.
    if (*direct) {
        auto rate = core::Decimal::parse(**direct);
        if (!rate || rate->is_zero() || rate->is_negative()) return missing();
        return *rate;
    }
    // The same look-up with the currencies swapped. With base EUR and a USD booking, a stored EUR
    // to USD rate of 1.25 gives 0.8.
    auto reverse = ::currency::latest_rate_text(pool, base, currency, day);
    if (!reverse) return std::unexpected(reverse.error());
    if (!*reverse) return missing();
    // A stored zero or unreadable reverse rate says nothing about the rate: refused, never 1.
    auto stored = core::Decimal::parse(**reverse);
    if (!stored) return missing();
    auto rate = inverse_rate(*stored);
    if (!rate) return missing();
    return *rate;
}

}  // namespace

core::DomainResult<void> convert_currency(sqlite::Pool& pool, Transaction& booking) {
    // A booking without a currency is in the base currency whatever that is: no read.
    if (!booking.currency || booking.currency->empty()) {
        clear_currency(booking);
        return {};
    }
    const std::string base = storage_sqlite::get_setting(pool, "default", "base_currency", "EUR");
    // An exact comparison, so a code in other capitals is treated as a foreign currency and needs
    // a rate.
    if (*booking.currency == base) {
        clear_currency(booking);
        return {};
    }
    auto rate = rate_of(pool, booking, base);
    if (!rate) return std::unexpected(std::move(rate.error()));
    // The base amounts must be filled before they are balanced, since balance_base_amounts counts
    // a line without one at its foreign amount. After a refusal the booking may already hold a
    // rate and base amounts, so it should not be booked as it stands.
    if (auto applied = apply_rate(booking, *rate); !applied) return applied;
    return balance_base_amounts(booking);
}

core::DomainResult<void> place_by_date(sqlite::Pool& pool, std::string_view company_id,
                                       std::span<Transaction> bookings) {
    // Nothing to place: returns before a connection is taken from the pool.
    if (bookings.empty()) return {};
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_sqlite::support::storage_error(connection.error()));
    for (auto& booking : bookings) {
        auto place = ledger::periods::period_holding(**connection, company_id, booking.date);
        // Stops at the first failure. Bookings before it have their new period already, the others
        // still their old one.
        if (!place) return std::unexpected(std::move(place.error()));
        booking.fiscal_year = place->fiscal_year;
        booking.period_number = place->period_number;
    }
    return {};
}

core::DomainResult<std::vector<DuplicateCandidate>> find_duplicates(sqlite::Pool& pool, const Transaction& booking) {
    std::vector<DuplicateCandidate> candidates;
    core::Decimal debit_total;
    const TransactionLine* reference = nullptr;
    for (const auto& line : booking.lines) {
        if (line.debit_credit != DebitCredit::Debit) continue;
        auto sum = debit_total.checked_add(line.amount);
        if (!sum) return std::unexpected(core::DomainError::validation("Debit total is out of range"));
        debit_total = *sum;
        // Unlike in balance_base_amounts, the later of two equal lines wins here. The pointer
        // stays valid because the booking is not changed.
        if (reference == nullptr || line.amount >= reference->amount) reference = &line;
    }
    if (reference == nullptr || debit_total.is_zero()) return candidates;
    // Three days to either side: a booking of 10 March is compared with 7 to 13 March. Near the
    // edge of the calendar range a step can fail.
    const auto first = booking.date.add_days(-3);
    const auto last = booking.date.add_days(3);
    if (!first || !last) return std::unexpected(core::DomainError::validation("Booking date is out of range"));
    auto hits = ledger::reads::debit_line_matches(pool, booking.company_id, first->to_string(), last->to_string(),
                                                  reference->account_id, reference->amount.to_string(), 10);
    if (!hits) return std::unexpected(std::move(hits.error()));
    for (const auto& hit : *hits) {
        // Stops before reading the amounts of further hits once three candidates are found.
        if (candidates.size() == 3) break;
        auto amounts = ledger::reads::debit_amounts(pool, booking.company_id, hit.id);
        if (!amounts) return std::unexpected(std::move(amounts.error()));
        core::Decimal total;
        for (const auto& amount : *amounts) {
            auto sum = total.checked_add(amount);
            if (sum) total = *sum;
        }
        // A hit shares just one debit line, so the totals must agree as well. A new booking with
        // debits of 100 and 21 matches an earlier one with 100 and 6 on the line of 100, but 121
        // differs from 106 and the hit is passed over.
        if (total != debit_total) continue;
        DuplicateCandidate candidate;
        candidate.id = hit.id;
        candidate.date = hit.date;
        candidate.description = hit.description;
        candidate.journal_id = hit.journal_id;
        candidate.amount = debit_total;
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

}  // namespace journal::rules
