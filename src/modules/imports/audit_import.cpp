#include "modules/imports/audit_import.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/date.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "modules/companies/public/directory.hpp"
#include "modules/currency/public/rates.hpp"
#include "modules/ledger/public/maintenance.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "modules/ledger/public/periods.hpp"
#include "modules/ledger/public/writer.hpp"
#include "modules/relations/public/repository.hpp"
#include "modules/vat/public/imported_codes.hpp"
#include "shared/settings.hpp"
#include "sql/bulk_indexes.hpp"
#include "sql/pragmas.hpp"
#include "sql/repository_support.hpp"

namespace imports {

namespace {

constexpr std::string_view log_target = "corvanta::imports";

using core::DomainError;
using core::DomainResult;
using storage_sqlite::support::lift;

// The file's relation as the relations module stores it: a country the file leaves out is "NL".
storage_sqlite::Relation relation_of(std::string_view company_id, const xaf::AuditFileRelation& r) {
    const auto address = [](const xaf::AuditFileAddress& a) {
        return storage_sqlite::Address{a.street, a.city, a.postal_code, a.country};
    };
    storage_sqlite::Relation relation;
    relation.company_id = std::string(company_id);
    relation.id = r.id;
    relation.name = r.name;
    relation.contact = r.contact;
    relation.telephone = r.telephone;
    relation.fax = r.fax;
    relation.email = r.email;
    relation.website = r.website;
    relation.commerce_nr = r.commerce_nr;
    relation.tax_registration_country = r.tax_registration_country.value_or("NL");
    relation.tax_ident = r.tax_ident;
    relation.street_address = address(r.street_address);
    if (r.postal_address) relation.postal_address = address(*r.postal_address);
    for (const auto& account : r.bank_accounts) relation.bank_accounts.push_back({account.account_nr, account.bank_id});
    return relation;
}

// Adds the file's relation with its bank accounts unless the company has it; true when added.
DomainResult<bool> import_relation(sqlite::Connection& conn, std::string_view company_id,
                                   const xaf::AuditFileRelation& r) {
    auto exists = storage_sqlite::relations::exists_on(conn, company_id, r.id);
    if (!exists || *exists) return exists ? DomainResult<bool>(false) : std::unexpected(exists.error());
    if (auto done = storage_sqlite::relations::insert_on(conn, relation_of(company_id, r)); !done) {
        return std::unexpected(done.error());
    }
    return true;
}

// The description of the booking of `source`. Like every booking it takes the company's next
// number; a file's number given as text ("2025-0001") leads its description, the one text of
// the booking itself, so the link to the source file stays visible and nothing of it is lost.
std::string description_of(const xaf::AuditFileTransaction& source) {
    if (!source.source_nr || source.source_nr->empty()) return source.description;
    if (source.description.empty()) return *source.source_nr;
    return *source.source_nr + ": " + source.description;
}

// The number the file gives `source`, as the file writes it.
std::string file_number_of(const xaf::AuditFileTransaction& source) {
    return source.source_nr ? *source.source_nr : std::to_string(source.nr);
}

// The decimals of each currency the file's lines name beside their amounts, nullopt for one the
// books do not know; read once per code.
using CurrencyPlaces = std::map<std::string, std::optional<std::uint32_t>, std::less<>>;

// A line's currency code as the books write one: trimmed and in capitals.
std::string code_of(std::string_view text) { return core::ascii_upper(core::trim(text)); }

// The foreign currency and amount the booking of `line` carries beside its amount (the line's
// amount stays what it is in the file's currency): a code of three letters the books know, other
// than `file_currency`, and an amount that reads, is not negative nor above what a line may hold
// and has no more decimals than the currency. What the writer would refuse is left out, so a pair
// it cannot hold costs the file nothing but the pair; `places` holds every code of the file.
std::optional<std::pair<std::string, core::Decimal>> carried_pair(const xaf::AuditFileLine& line,
                                                                  std::string_view file_currency,
                                                                  const CurrencyPlaces& places) {
    if (!line.foreign_currency || !line.foreign_amount) return std::nullopt;
    std::string code = code_of(*line.foreign_currency);
    if (code.size() != 3 || !std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
        return std::nullopt;
    }
    if (code == code_of(file_currency)) return std::nullopt;
    const auto known = places.find(code);
    if (known == places.end() || !known->second) return std::nullopt;
    const core::Decimal& amount = *line.foreign_amount;
    if (amount.is_negative() || amount > ledger::largest_line_amount()) return std::nullopt;
    if (amount.normalize().scale() > *known->second) return std::nullopt;
    return std::pair{std::move(code), amount};
}

// The booking of one transaction of the file in the company's period `place`; a line's amount in
// another currency travels beside it where carried_pair carries it.
ledger::Transaction booking_of(std::string_view company_id, ledger::periods::PeriodPlace place,
                               const xaf::AuditFileTransaction& source, std::string_view file_currency,
                               const CurrencyPlaces& places) {
    ledger::Transaction transaction;
    transaction.company_id = std::string(company_id);
    transaction.journal_id = source.journal_id;
    transaction.description = description_of(source);
    transaction.period_number = place.period_number;
    transaction.fiscal_year = place.fiscal_year;
    transaction.date = source.date;
    transaction.lines.reserve(source.lines.size());
    for (const auto& line : source.lines) {
        ledger::TransactionLine out;
        out.line_nr = line.line_nr;
        out.account_id = line.account_id;
        out.doc_ref = line.doc_ref;
        out.effective_date = line.effective_date;
        out.description = line.description;
        out.amount = line.amount;
        out.debit_credit = line.debit_credit;
        out.relation_id = line.relation_id;
        out.invoice_ref = line.invoice_ref;
        if (auto pair = carried_pair(line, file_currency, places)) {
            out.foreign_currency = std::move(pair->first);
            out.foreign_amount = pair->second;
        }
        transaction.lines.push_back(std::move(out));
    }
    return transaction;
}

// The file's opening balance as a transaction of the opening journal in period 0, dated as the
// file dates the balance; nullopt when the file has none or it has no lines.
std::optional<xaf::AuditFileTransaction> opening_transaction_of(const xaf::AuditFileContent& content,
                                                                std::string_view journal_id) {
    if (!content.opening_balance || content.opening_balance->lines.empty()) return std::nullopt;
    const xaf::AuditFileOpeningBalance& opening = *content.opening_balance;
    xaf::AuditFileTransaction t;
    t.journal_id = std::string(journal_id);
    t.description = opening.description.empty() ? fmt::format("Opening balance {}", content.header.fiscal_year)
                                                : opening.description;
    t.period_number = 0;
    t.date = opening.date;
    t.lines = opening.lines;
    return t;
}

// The open items of the opening's subledgers carried into its booking `opening`, counted.
struct CarriedItems {
    std::uint64_t carried = 0;
    std::uint64_t not_carried = 0;
};

// A line's amount as the books count it: debit positive.
core::Decimal signed_amount(const core::Decimal& amount, xaf::DebitCredit side) {
    return side == xaf::DebitCredit::Debit ? amount : amount.negated();
}

// Splits each opening line that the file's subledgers detail into a line per open item that
// names an invoice (its relation, invoice reference, amount, description and document, dated by
// its invoice date) and, where the items do not make up the line, a line of the rest on the same
// account: the account opens as the file says and each relation's open invoices become its open
// items. An item without an invoice reference, or whose opening line the file lacks, stays in
// its line's balance and is counted as not carried. The lines are numbered afresh when one is
// split, in file order.
DomainResult<CarriedItems> carry_opening_items(const xaf::AuditFileOpeningBalance& source,
                                               xaf::AuditFileTransaction& opening) {
    CarriedItems counts;
    if (source.items.empty()) return counts;
    const auto overflow = [] { return DomainError::import("The open items of the opening balance do not add up"); };
    std::vector<xaf::AuditFileLine> lines;
    lines.reserve(opening.lines.size() + source.items.size());
    for (const auto& line : opening.lines) {
        std::optional<core::Decimal> rest = signed_amount(line.amount, line.debit_credit);
        bool split = false;
        for (const auto& item : source.items) {
            if (item.opening_line_nr != line.line_nr || !item.invoice_ref) continue;
            rest = rest->checked_sub(signed_amount(item.amount, item.debit_credit));
            if (!rest) return std::unexpected(overflow());
            xaf::AuditFileLine out;
            out.account_id = line.account_id;
            out.description = item.description;
            out.doc_ref = item.doc_ref;
            out.relation_id = item.relation_id;
            out.invoice_ref = item.invoice_ref;
            out.effective_date = item.invoice_date.value_or(line.effective_date);
            out.amount = item.amount;
            out.debit_credit = item.debit_credit;
            lines.push_back(std::move(out));
            ++counts.carried;
            split = true;
        }
        if (!split) {
            lines.push_back(line);
        } else if (!rest->is_zero()) {
            xaf::AuditFileLine remainder = line;
            remainder.amount = rest->abs();
            remainder.debit_credit = rest->is_negative() ? xaf::DebitCredit::Credit : xaf::DebitCredit::Debit;
            lines.push_back(std::move(remainder));
        }
    }
    counts.not_carried = source.items.size() - counts.carried;
    if (counts.carried > 0) {
        for (std::size_t i = 0; i < lines.size(); ++i) lines[i].line_nr = static_cast<std::int64_t>(i + 1);
        opening.lines = std::move(lines);
    }
    return counts;
}

// Whether a line's amount in a currency is one the books leave out: a currency other than the
// file's own. A package that names the file's currency beside every line (EUR beside an amount
// in EUR) gives nothing the booked amount lacks.
bool in_other_currency(const xaf::AuditFileLine& line, std::string_view file_currency) {
    return line.foreign_currency && code_of(*line.foreign_currency) != code_of(file_currency);
}

// The name of the opening balance where an error names a transaction of the file.
constexpr std::string_view opening_balance_name = "openingBalance";

// The refusal of a transaction of the file that does not balance, naming it by the file's number
// and journal beside the booking rule's totals.
DomainError unbalanced(std::string_view number, std::string_view journal, const DomainError& rule) {
    return DomainError::validation(core::key_text("error.not_balanced", {{"transaction", number},
                                                                         {"journal", journal},
                                                                         {"debit", rule.debit().to_string()},
                                                                         {"credit", rule.credit().to_string()}}));
}

// Bookings handed to the booking gate at a time: enough for its multi-row writes to pay off,
// few enough that the converted copies of a large file never stand in memory all at once.
constexpr std::size_t bookings_per_batch = 512;

// Below this many rows building a table's indexes afresh is not worth changing the schema for:
// every pooled connection prepares its statements again after it.
constexpr std::int64_t bulk_rows = 5'000;

// The company's fiscal years and periods holding the days of a file, each day looked up once: a
// year of books has a few hundred days and many thousand transactions.
class DayPlaces {
public:
    DayPlaces(sqlite::Connection& connection, std::string_view company_id)
        : connection_(connection), company_id_(company_id) {}

    [[nodiscard]] DomainResult<ledger::periods::PeriodPlace> of(core::Date day) {
        const std::string key = day.to_string();
        if (auto found = places_.find(key); found != places_.end()) return found->second;
        auto place = ledger::periods::period_holding(connection_, company_id_, day);
        if (!place) return std::unexpected(place.error());
        places_.emplace(key, *place);
        return *place;
    }

private:
    sqlite::Connection& connection_;
    std::string_view company_id_;
    std::unordered_map<std::string, ledger::periods::PeriodPlace> places_;
};

// The company's fiscal year the file covers: the one holding the file's first day, so that a
// sender naming its years otherwise (an August year by the year it ends in) still opens the
// year the transactions land in; the header's number when the start date does not read.
DomainResult<std::int32_t> file_year(DayPlaces& places, const xaf::XafHeader& header) {
    const auto start = core::Date::parse(core::trim(header.start_date));
    if (!start) return header.fiscal_year;
    auto place = places.of(*start);
    if (!place) return std::unexpected(place.error());
    return place->fiscal_year;
}

// The company's layout of its fiscal years, and whether it was taken from the file.
struct Layout {
    unsigned start_month = 1;
    bool from_file = false;
};

// Gives the company the layout of the file's year when it differs: a year that begins on the
// first of a month begins the company's years in that month. The change is the start-month
// setting's own (lay_out_years_anew), refused for a company whose books already stand in
// another layout. On the import's connection, inside its transaction.
DomainResult<Layout> take_file_layout(sqlite::Connection& conn, std::string_view company_id,
                                      const xaf::XafHeader& header) {
    const unsigned current = ledger::periods::start_month_from_setting(
        storage_sqlite::get_setting(conn, company_id, "fiscal_year_start_month", "1"));
    const auto start = core::Date::parse(core::trim(header.start_date));
    if (!start || start->day() != 1 || start->month() == current) return Layout{current, false};
    const unsigned wanted = start->month();
    auto relaid = ledger::periods::lay_out_years_anew(conn, company_id, wanted);
    if (!relaid) {
        if (relaid.error().kind() != DomainError::Kind::Validation) return std::unexpected(relaid.error());
        return std::unexpected(DomainError::validation(
            core::key_text("error.xaf.fiscal_year_start_month_differs",
                           {{"file_start_month", std::to_string(wanted)}, {"start_month", std::to_string(current)}})));
    }
    auto saved =
        lift(storage_sqlite::write_setting(conn, company_id, "fiscal_year_start_month", std::to_string(wanted)));
    if (!saved) return std::unexpected(saved.error());
    return Layout{wanted, true};
}

DomainResult<AuditImportSummary> write_all(sqlite::Connection& conn, std::string_view company_id,
                                           const xaf::AuditFileContent& content, std::string_view requested_mode) {
    AuditImportSummary summary;

    if (auto done = companies::add_company_if_missing(conn, company_id, content.company_name); !done) {
        return std::unexpected(done.error());
    }
    auto layout = take_file_layout(conn, company_id, content.header);
    if (!layout) return std::unexpected(layout.error());
    const unsigned start_month = layout->start_month;
    summary.start_month = static_cast<std::int32_t>(start_month);
    summary.start_month_from_file = layout->from_file;
    DayPlaces places(conn, company_id);
    auto opened_year = file_year(places, content.header);
    if (!opened_year) return std::unexpected(opened_year.error());
    const std::int32_t year = *opened_year;

    for (const auto& relation : content.relations) {
        auto created = import_relation(conn, company_id, relation);
        if (!created) return std::unexpected(created.error());
        if (*created) ++summary.relations;
    }
    std::vector<ledger::AccountDraft> accounts;
    accounts.reserve(content.ledger_accounts.size());
    for (const auto& account : content.ledger_accounts) {
        accounts.push_back({std::string(company_id), account.id, account.description,
                            std::string(to_string(account.account_type)), account.category, account.rgs_code});
    }
    auto made_accounts = ledger::create_missing_accounts(conn, accounts);
    if (!made_accounts) return std::unexpected(made_accounts.error());
    summary.ledger_accounts += static_cast<std::int32_t>(made_accounts->created);
    for (const auto& code : content.vat_codes) {
        auto added = vat::codes::add_code_if_missing(conn, company_id, code.id, code.description,
                                                     code.to_pay_account_id, code.to_claim_account_id);
        if (!added) return std::unexpected(added.error());
        if (*added) ++summary.vat_codes;
    }
    std::vector<ledger::JournalDraft> journals;
    journals.reserve(content.journals.size() + 1);
    for (const auto& journal : content.journals) {
        journals.push_back(
            {std::string(company_id), journal.id, journal.description, std::string(to_string(journal.journal_type))});
    }
    // The file's opening balance is booked in the company's opening journal, as a year-end close
    // books the next year's opening; the journal is made when the company lacks it.
    std::optional<xaf::AuditFileTransaction> opening =
        opening_transaction_of(content, storage_sqlite::get_setting(conn, company_id, "opening_journal", "BEGIN"));
    CarriedItems opening_items;
    if (opening) {
        auto carried = carry_opening_items(*content.opening_balance, *opening);
        if (!carried) return std::unexpected(carried.error());
        opening_items = *carried;
    }
    if (opening) journals.push_back({std::string(company_id), opening->journal_id, "Opening balance", "Opening"});
    auto made_journals = ledger::create_missing_journals(conn, journals);
    if (!made_journals) return std::unexpected(made_journals.error());
    summary.journals += static_cast<std::int32_t>(made_journals->created);

    // Opening balance: the file's type of a journal decides, not the stored one.
    std::unordered_set<std::string> opening_journals;
    for (const auto& journal : content.journals) {
        if (journal.journal_type == xaf::JournalType::Opening) opening_journals.insert(journal.id);
    }
    const auto is_opening = [&](const xaf::AuditFileTransaction& t) {
        return t.period_number == 0 || (!opening_journals.empty() && opening_journals.contains(t.journal_id));
    };
    bool file_has_openings = opening.has_value();
    for (const auto& t : content.transactions) {
        if (is_opening(t)) {
            file_has_openings = true;
            break;
        }
    }
    auto existing = ledger::has_opening_bookings(conn, company_id, year);
    if (!existing) return std::unexpected(existing.error());
    summary.mode_applied = "merge";
    if (file_has_openings && *existing) {
        summary.overlap_detected = true;
        summary.mode_applied = std::string(requested_mode);
        if (requested_mode == "overwrite") {
            if (auto done = ledger::delete_opening_bookings(conn, company_id, year); !done) {
                return std::unexpected(done.error());
            }
        }
    }
    const bool skip_openings = summary.overlap_detected && summary.mode_applied == "keep_existing";

    // The opening balance first, then the transactions in the file's order. The file's period
    // numbers follow the sender's layout (thirteen periods of four weeks, a year from August):
    // only its period 0 is kept, as the opening of the year; every other transaction goes to the
    // company's period holding its date. The periods of every year the file lands in are made
    // before anything is booked.
    const bool book_opening = opening && !skip_openings;
    if (opening && !book_opening) ++summary.opening_rows_skipped;
    std::int64_t bookings = book_opening ? 1 : 0;
    std::int64_t lines = book_opening ? static_cast<std::int64_t>(opening->lines.size()) : 0;
    const ledger::periods::PeriodPlace opening_place{year, 0};
    std::vector<ledger::periods::PeriodPlace> booked_places;
    booked_places.reserve(content.transactions.size());
    std::set<std::int32_t> years{year};
    CurrencyPlaces decimals;
    for (const auto& t : content.transactions) {
        if (skip_openings && is_opening(t)) continue;
        ledger::periods::PeriodPlace place = opening_place;
        if (t.period_number != 0) {
            auto held = places.of(t.date);
            if (!held) return std::unexpected(held.error());
            place = *held;
        }
        years.insert(place.fiscal_year);
        booked_places.push_back(place);
        ++bookings;
        lines += static_cast<std::int64_t>(t.lines.size());
        for (const auto& line : t.lines) {
            if (in_other_currency(line, content.header.cur_code)) {
                const std::string code = code_of(*line.foreign_currency);
                if (!decimals.contains(code)) {
                    auto read = currency::currency_decimals(conn, code);
                    if (!read) return std::unexpected(read.error());
                    decimals.emplace(code, *read);
                }
                if (!carried_pair(line, content.header.cur_code, decimals))
                    ++summary.foreign_currency_lines_not_carried;
            }
            if (line.cost_centre) ++summary.cost_centre_lines_not_carried;
            if (line.project) ++summary.project_lines_not_carried;
        }
    }
    for (const std::int32_t landed : years) {
        if (auto done = ledger::periods::ensure_fiscal_periods(conn, company_id, landed, start_month); !done) {
            return std::unexpected(done.error());
        }
    }
    // A file larger than the books the database already holds is booked with the plain indexes
    // of the bookings and their lines taken off, and they are built once at the end: updating
    // them row by row was the larger part of booking a year of books.
    auto set_aside = ledger::set_aside_booking_indexes(conn, bookings, lines, bulk_rows);
    if (!set_aside) return std::unexpected(set_aside.error());
    // Every row of the file names the same company, yet the company triggers look it up row by
    // row: they made the rows three to four times slower to write. They are dropped for a large
    // file and their test is made once for all rows before they come back.
    auto checks_aside = ledger::set_aside_company_checks(conn, bookings + lines, bulk_rows);
    if (!checks_aside) return std::unexpected(checks_aside.error());
    // The counts of the company's bookings per year likewise: counted once from the books at
    // the end instead of updated booking by booking.
    auto counts_aside = ledger::set_aside_booking_counts(conn, company_id, bookings + lines, bulk_rows);
    if (!counts_aside) return std::unexpected(counts_aside.error());

    // Every transaction goes through the booking gate on the open transaction: the booking rules
    // and the closed-period test apply as to any booking, in the file's order.
    std::vector<ledger::Transaction> batch;
    batch.reserve(bookings_per_batch);
    // The file's transaction each booking of the batch comes from, in the same order.
    std::vector<const xaf::AuditFileTransaction*> sources;
    sources.reserve(bookings_per_batch);
    const auto book_batch = [&]() -> DomainResult<void> {
        // The import of a whole administration restores books kept elsewhere, as they stand: its
        // bookings are not held for approval.
        auto stored = ledger::book_all_in(conn, batch, {.approval_gate = false});
        if (!stored) {
            if (stored.error().kind() != DomainError::Kind::NotBalanced) return std::unexpected(stored.error());
            // The run stopped at the first booking that breaks a rule; only the failing path
            // looks for it, so a file that books pays nothing for the name.
            for (std::size_t i = 0; i < batch.size(); ++i) {
                auto valid = ledger::validate_transaction(batch[i]);
                if (valid || valid.error().kind() != DomainError::Kind::NotBalanced) continue;
                const bool is_opening_balance = opening && sources[i] == &*opening;
                return std::unexpected(
                    unbalanced(is_opening_balance ? std::string(opening_balance_name) : file_number_of(*sources[i]),
                               sources[i]->journal_id, valid.error()));
            }
            return std::unexpected(stored.error());
        }
        for (const auto& booked : batch) {
            ++summary.transactions;
            summary.transaction_lines += booked.lines.size();
        }
        batch.clear();
        sources.clear();
        return {};
    };
    if (book_opening) {
        batch.push_back(booking_of(company_id, opening_place, *opening, content.header.cur_code, decimals));
        sources.push_back(&*opening);
        summary.opening_balance_lines = content.opening_balance->lines.size();
        summary.opening_open_items = opening_items.carried;
        summary.opening_open_items_not_carried = opening_items.not_carried;
    }
    auto place = booked_places.begin();
    for (const auto& t : content.transactions) {
        if (skip_openings && is_opening(t)) {
            ++summary.opening_rows_skipped;
            continue;
        }
        batch.push_back(booking_of(company_id, *place++, t, content.header.cur_code, decimals));
        sources.push_back(&t);
        if (batch.size() == bookings_per_batch) {
            if (auto booked = book_batch(); !booked) return std::unexpected(booked.error());
        }
    }
    if (auto booked = book_batch(); !booked) return std::unexpected(booked.error());
    if (auto checked = ledger::restore_company_checks(conn, *checks_aside); !checked) {
        return std::unexpected(checked.error());
    }
    if (auto rebuilt = lift(sqlite::rebuild_indexes(conn, *set_aside)); !rebuilt) {
        return std::unexpected(rebuilt.error());
    }
    // After the indexes: the count reads the company's bookings in year order from one of them.
    if (auto counted = ledger::restore_booking_counts(conn, *counts_aside); !counted) {
        return std::unexpected(counted.error());
    }
    return summary;
}

}  // namespace

DomainResult<AuditImportSummary> import_audit_file(sqlite::Pool& pool, std::string_view company_id,
                                                   const xaf::AuditFileContent& content,
                                                   std::string_view requested_mode) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(connection.error());
    // A year of books is one large write. With the default page cache SQLite spills dirty pages
    // to the log again and again before the commit, and the journal of every statement inside
    // the transaction goes to a temporary file: both stay in memory for the import, and the
    // pooled connection gets its own settings back afterwards.
    auto settings = lift(sqlite::PragmaScope::save(**connection, {"cache_size", "temp_store"}));
    if (!settings) return std::unexpected(settings.error());
    // The cache holds every page the import touches when it can: a booked line takes about 1 KiB
    // of table and index pages, and once the cache is full each further index insert reads and
    // spills pages. The pages are taken only as they are used and given back when the setting
    // is restored.
    std::uint64_t lines = 0;
    for (const auto& t : content.transactions) lines += t.lines.size();
    const auto cache_kib = static_cast<std::int64_t>(std::clamp<std::uint64_t>(lines, 256 * 1024, 1024 * 1024));
    if (auto grown = lift(settings->set("cache_size", -cache_kib)); !grown) return std::unexpected(grown.error());
    constexpr std::int64_t temp_store_memory = 2;
    if (auto memory = lift(settings->set("temp_store", temp_store_memory)); !memory) {
        // Put back what was already changed before giving up.
        if (auto restored = lift(settings->restore()); !restored) return std::unexpected(restored.error());
        return std::unexpected(memory.error());
    }
    auto summary = [&]() -> DomainResult<AuditImportSummary> {
        auto tx = lift(sqlite::Transaction::begin_immediate(**connection));
        if (!tx) return std::unexpected(tx.error());
        auto written = write_all(tx->connection(), company_id, content, requested_mode);
        if (!written) return written;  // the transaction rolls back when it goes out of scope
        if (auto committed = lift(tx->commit()); !committed) return std::unexpected(committed.error());
        return written;
    }();
    // The answer is the transaction's: a committed import reported as failed would be booked
    // again by a retry, so a setting that cannot be put back is only logged.
    if (auto restored = settings->restore(); !restored) {
        core::log::warn(log_target, "connection settings after an import not put back: {}",
                        restored.error().to_string());
    }
    return summary;
}

}  // namespace imports
