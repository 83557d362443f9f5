#include "modules/exports/audit_content.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <unordered_map>
#include <utility>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "modules/companies/public/profile.hpp"
#include "modules/exports/store.hpp"
#include "modules/ledger/public/periods.hpp"
#include "modules/ledger/public/reads.hpp"
#include "shared/settings.hpp"
#include "sql/repository_support.hpp"

namespace exports {

namespace {

// Bookings are read this many at a time, each window one statement along the primary keys.
constexpr std::size_t bookings_per_read = 20000;

// More than the three totals (a count and two decimals, each at most some forty characters)
// can ever add to the part above the lines.
constexpr std::size_t room_for_totals = 256;

xaf::XafExportRelation relation_of(RelationRow& row) {
    xaf::XafExportRelation out;
    out.cust_sup_id = std::move(row.id);
    out.cust_sup_name = std::move(row.name);
    out.tax_registration_country = row.tax_registration_country.value_or("");
    out.contact = std::move(row.contact);
    out.telephone = std::move(row.telephone);
    out.fax = std::move(row.fax);
    out.e_mail = std::move(row.email);
    out.website = std::move(row.website);
    out.commerce_nr = std::move(row.commerce_nr);
    out.tax_reg_ident = std::move(row.tax_ident);
    out.street_address = {row.street_address_street.value_or(""), row.street_address_city.value_or(""),
                          row.street_address_postal_code.value_or(""), row.street_address_country.value_or("")};
    if (row.postal_address_street || row.postal_address_city || row.postal_address_postal_code ||
        row.postal_address_country) {
        out.postal_address =
            xaf::XafExportAddress{row.postal_address_street.value_or(""), row.postal_address_city.value_or(""),
                                  row.postal_address_postal_code.value_or(""), row.postal_address_country.value_or("")};
    }
    return out;
}

// A line in the file's currency: its base amount when it has one. When the transaction was
// booked in another currency, the line's own amount travels beside it; a line of a booking in the
// file's currency that settles a foreign amount (a payment in euro of a foreign invoice) has that
// amount beside it.
xaf::XafExportLine line_of(LineRow& row, std::string_view transaction_currency, std::string_view file_currency) {
    xaf::XafExportLine out;
    out.nr = row.line_nr;
    out.acc_id = std::move(row.account_id);
    out.desc = std::move(row.description);
    out.doc_ref = std::move(row.doc_ref);
    out.cust_sup_id = std::move(row.relation_id);
    out.inv_ref = std::move(row.invoice_ref);
    out.eff_date = row.effective_date;
    out.debit_credit = row.debit_credit;
    if (row.base_amount) {
        out.amnt = *row.base_amount;
        if (transaction_currency != file_currency) {
            out.currency = xaf::XafExportForeignAmount{std::string(transaction_currency), row.amount};
        }
    } else {
        out.amnt = row.amount;
    }
    if (!out.currency && row.foreign_currency && row.foreign_amount && *row.foreign_currency != file_currency) {
        out.currency = xaf::XafExportForeignAmount{std::move(*row.foreign_currency), *row.foreign_amount};
    }
    return out;
}

// Everything of the file but its journals: header, company and master data, and the file's
// currency. Validation "error.invalid_date|..." for a year without 1 January or 31 December.
core::DomainResult<xaf::XafExport> gather_head(sqlite::Pool& pool, std::string_view company_id,
                                               std::int32_t fiscal_year) {
    xaf::XafExport x;

    auto relations = store::relations(pool, company_id);
    if (!relations) return std::unexpected(std::move(relations.error()));
    auto bank_accounts = store::bank_accounts(pool, company_id);
    if (!bank_accounts) return std::unexpected(std::move(bank_accounts.error()));
    x.relations.reserve(relations->size());
    std::unordered_map<std::string, std::size_t> relation_index;
    for (auto& row : *relations) {
        relation_index.emplace(row.id, x.relations.size());
        x.relations.push_back(relation_of(row));
    }
    for (auto& account : *bank_accounts) {
        const auto found = relation_index.find(account.relation_id);
        if (found == relation_index.end()) continue;
        x.relations[found->second].bank_accounts.push_back({std::move(account.account_nr), std::move(account.bank_id)});
    }

    auto accounts = store::ledger_accounts(pool, company_id);
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    x.accounts.reserve(accounts->size());
    for (auto& a : *accounts) x.accounts.push_back({std::move(a.id), std::move(a.description), a.account_type});

    auto vat_codes = store::vat_codes(pool, company_id);
    if (!vat_codes) return std::unexpected(std::move(vat_codes.error()));
    for (auto& v : *vat_codes) {
        x.vat_codes.push_back({std::move(v.id), std::move(v.description), std::move(v.to_pay_account_id),
                               std::move(v.to_claim_account_id)});
    }

    auto periods = store::periods(pool, company_id, fiscal_year);
    if (!periods) return std::unexpected(std::move(periods.error()));
    for (auto& p : *periods) x.periods.push_back({p.period_number, std::move(p.description), p.start_date, p.end_date});

    // The header states the days the file's transactions cover: the fiscal year's, which for a
    // year starting after January end in the next calendar year.
    auto bounds = ledger::periods::year_bounds(pool, company_id, fiscal_year);
    if (!bounds) return std::unexpected(std::move(bounds.error()));

    x.fiscal_year = fiscal_year;
    x.start_date = bounds->first;
    x.end_date = bounds->last;
    x.date_created = core::clock::today_local();
    x.cur_code = storage_sqlite::get_setting(pool, company_id, "default_currency", "EUR");
    x.software_desc = "Corvanta";
    x.software_version = "0.95.33";
    x.company_ident = std::string(company_id);
    auto profile = companies::company_profile(pool, company_id);
    if (!profile) return std::unexpected(std::move(profile.error()));
    // The standard asks for the country of the VAT registration and allows no empty one: a
    // company that names none is Dutch, as the company record shows it.
    companies::CompanyProfile own;
    own.name = std::string(company_id);
    if (*profile) own = std::move(**profile);
    x.company_name = std::move(own.name);
    x.tax_registration_country = own.tax_registration_country.value_or("NL");
    x.tax_reg_ident = own.tax_ident.value_or("");
    x.street_address = {own.street.value_or(""), own.city.value_or(""), own.postal_code.value_or(""),
                        own.country.value_or("NL")};
    return x;
}

// Hands the year's posted bookings to `visitor` in the file's order, on the caller's connection:
// each journal of the company that holds any (by id), its bookings highest id first, each with
// its lines by line number. Bookings whose journal the company lacks have nowhere to stand in
// the file and are left out. The visitor has begin_journal(XafExportJournal&&),
// begin_transaction(XafExportTransaction&&), line(XafExportLine&&), end_transaction() and
// end_journal(), line and end_transaction answering a DomainResult; the first error of the reads
// or of those ends the walk.
template <class Visitor>
core::DomainResult<void> walk_books(sqlite::Connection& connection, std::span<JournalRow> journals,
                                    std::string_view company_id, std::int32_t fiscal_year,
                                    std::string_view file_currency, Visitor& visitor) {
    auto runs = ledger::reads::posted_bookings_by_journal(connection, company_id, fiscal_year);
    if (!runs) return std::unexpected(std::move(runs.error()));
    for (auto& run : *runs) {
        const auto journal = std::lower_bound(journals.begin(), journals.end(), run.journal_id,
                                              [](const JournalRow& j, const std::string& id) { return j.id < id; });
        if (journal == journals.end() || journal->id != run.journal_id) continue;
        visitor.begin_journal(xaf::XafExportJournal{journal->id, journal->description, journal->journal_type, {}});
        for (std::size_t from = 0; from < run.ids.size(); from += bookings_per_read) {
            const std::size_t to = std::min(run.ids.size(), from + bookings_per_read) - 1;
            // A window holds whole bookings, so none stays open past it.
            std::optional<std::int64_t> open;
            auto read = ledger::reads::each_export_line(
                connection, company_id, fiscal_year, run.journal_id, run.ids[to], run.ids[from],
                [&](const ledger::reads::ExportBooking& booking, LineRow* line) -> core::DomainResult<void> {
                    if (open != booking.id) {
                        if (open) {
                            if (auto ended = visitor.end_transaction(); !ended) return ended;
                        }
                        visitor.begin_transaction(xaf::XafExportTransaction{
                            booking.id, booking.description, booking.period_number, booking.date, {}, {}});
                        open = booking.id;
                    }
                    if (line == nullptr) return {};
                    return visitor.line(line_of(*line, booking.currency, file_currency));
                });
            if (!read) return std::unexpected(std::move(read.error()));
            if (open) {
                if (auto ended = visitor.end_transaction(); !ended) return ended;
            }
        }
        visitor.end_journal();
    }
    return {};
}

// Collects the walk into the writer's input record.
struct Gatherer {
    xaf::XafExport& x;
    void begin_journal(xaf::XafExportJournal&& journal) { x.journals.push_back(std::move(journal)); }
    void begin_transaction(xaf::XafExportTransaction&& transaction) {
        x.journals.back().transactions.push_back(std::move(transaction));
    }
    core::DomainResult<void> line(xaf::XafExportLine&& line) {
        x.journals.back().transactions.back().lines.push_back(std::move(line));
        return {};
    }
    core::DomainResult<void> end_transaction() { return {}; }
    void end_journal() {}
};

// Writes the walk into a download a piece at a time (when `out` has grown to `piece_bytes`
// after a booking), counting what the file's totals declare as it goes.
struct Streamer {
    xaf::XafStreamWriter& writer;
    std::string& out;
    std::size_t piece_bytes;
    api::SpooledDownload& download;
    xaf::XafTotals totals{};

    void begin_journal(xaf::XafExportJournal&& journal) { writer.begin_journal(journal); }
    void begin_transaction(xaf::XafExportTransaction&& transaction) { writer.begin_transaction(transaction); }
    core::DomainResult<void> line(xaf::XafExportLine&& line) {
        if (auto counted = totals.add(line.amnt, line.debit_credit); !counted) return counted;
        writer.line(line);
        return {};
    }
    core::DomainResult<void> end_transaction() {
        writer.end_transaction();
        return out.size() < piece_bytes ? core::DomainResult<void>{} : flush();
    }
    void end_journal() { writer.end_journal(); }
    core::DomainResult<void> flush() {
        auto taken = download.append(out);
        out.clear();
        return taken;
    }
};

// Takes one pooled connection and opens a read transaction on it: every read made through it
// sees the same books.
struct Snapshot {
    sqlite::PooledConnection connection;
    sqlite::Transaction transaction;
};

core::DomainResult<Snapshot> snapshot_of(sqlite::Pool& pool) {
    auto connection = storage_sqlite::support::lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto transaction = storage_sqlite::support::lift(sqlite::Transaction::begin(**connection));
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    return Snapshot{std::move(*connection), std::move(*transaction)};
}

// The totals stand above the lines, yet are known only once every line is read. So the lines
// are written first, then the part above them into the room kept in front of them: the books
// are read once.
core::DomainResult<void> write_books(sqlite::Pool& pool, std::string_view company_id, std::int32_t fiscal_year,
                                     api::SpooledDownload& download, std::size_t piece_bytes) {
    auto head = gather_head(pool, company_id, fiscal_year);
    if (!head) return std::unexpected(std::move(head.error()));
    // The standard asks for at least one ledger account and one line: a file of empty books would
    // be refused by whoever reads it, so none is written.
    if (head->accounts.empty()) return std::unexpected(core::DomainError::validation("error.xaf.no_accounts"));
    auto journals = store::journals(pool, company_id);
    if (!journals) return std::unexpected(std::move(journals.error()));

    // The part above the lines differs from this one only in the three totals.
    std::string above;
    xaf::XafStreamWriter(above).begin(*head, xaf::XafTotals{});
    download.keep_room_in_front(above.size() + room_for_totals);

    auto snapshot = snapshot_of(pool);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    std::string out;
    out.reserve(piece_bytes + (std::size_t{64} << 10));
    xaf::XafStreamWriter writer(out);
    Streamer streamer{writer, out, piece_bytes, download};
    auto walked =
        walk_books(snapshot->transaction.connection(), *journals, company_id, fiscal_year, head->cur_code, streamer);
    if (!walked) return walked;
    if (streamer.totals.lines_count == 0) {
        return std::unexpected(core::DomainError::validation(
            core::key_text("error.xaf.no_lines", {{"year", std::to_string(fiscal_year)}})));
    }
    writer.finish();
    if (auto taken = streamer.flush(); !taken) return taken;

    above.clear();
    xaf::XafStreamWriter(above).begin(*head, streamer.totals);
    return download.prepend(above);
}

}  // namespace

core::DomainResult<xaf::XafExport> gather_audit_file(sqlite::Pool& pool, std::string_view company_id,
                                                     std::int32_t fiscal_year) {
    auto x = gather_head(pool, company_id, fiscal_year);
    if (!x) return x;
    auto journals = store::journals(pool, company_id);
    if (!journals) return std::unexpected(std::move(journals.error()));
    auto snapshot = snapshot_of(pool);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    Gatherer gatherer{*x};
    auto walked =
        walk_books(snapshot->transaction.connection(), *journals, company_id, fiscal_year, x->cur_code, gatherer);
    if (!walked) return std::unexpected(std::move(walked.error()));
    return x;
}

core::DomainResult<void> write_audit_file(sqlite::Pool& pool, std::string_view company_id, std::int32_t fiscal_year,
                                          api::SpooledDownload& download, std::size_t piece_bytes) {
    return write_books(pool, company_id, fiscal_year, download, piece_bytes);
}

core::DomainResult<std::string> build_audit_file(sqlite::Pool& pool, std::string_view company_id,
                                                 std::int32_t fiscal_year) {
    api::SpooledDownload download(std::numeric_limits<std::size_t>::max());
    if (auto written = write_books(pool, company_id, fiscal_year, download, std::numeric_limits<std::size_t>::max());
        !written) {
        return std::unexpected(std::move(written.error()));
    }
    api::Response whole;
    download.answer(whole);
    return std::move(whole.body);
}

}  // namespace exports
