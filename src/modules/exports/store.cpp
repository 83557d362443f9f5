/*
 * Collects the rows the exports are built from, mostly by calling the read functions of the
 * modules that own the tables. Relations, bank accounts and VAT codes are decoded into records
 * through the column lists at the top; the books come as the ledger's typed records; CSV rows and
 * the company row stay raw SQL values. Failures of the CSV, dump and document steps get a label in
 * front that tells which step broke, while the typed reads pass the owner's error on as it is. The
 * functions share no changing state, so none has to be called before another, but a document's
 * content is fetched with a reference that one of the two listing functions returned.
 */
#include "modules/exports/store.hpp"

#include <array>
#include <iterator>
#include <span>
#include <system_error>
#include <utility>

#include "modules/companies/public/export_row.hpp"
#include "modules/currency/public/export_rows.hpp"
#include "modules/documents/public/contents.hpp"
#include "modules/relations/public/export_rows.hpp"
#include "modules/vat/public/export_rows.hpp"
#include "shared/records_json.hpp"
#include "shared/settings.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"
#include "sql/table_rows.hpp"

namespace exports {

// Ties the column names of the relations module's rows to the members, so a column renamed there
// must be renamed here. The overload stands in the record's own namespace, where lookup through
// the tag argument can find it.
constexpr auto describe_columns(sql::ColumnsTag<RelationRow>) {
    using R = RelationRow;
    // Only id and name are plain strings; the other members are optional and can stand for a NULL.
    return sql::columns<R>(
        sql::column("id", &R::id), sql::column("name", &R::name), sql::column("contact", &R::contact),
        sql::column("telephone", &R::telephone), sql::column("fax", &R::fax), sql::column("email", &R::email),
        sql::column("website", &R::website), sql::column("commerce_nr", &R::commerce_nr),
        sql::column("tax_registration_country", &R::tax_registration_country), sql::column("tax_ident", &R::tax_ident),
        sql::column("street_address_street", &R::street_address_street),
        sql::column("street_address_city", &R::street_address_city),
        sql::column("street_address_postal_code", &R::street_address_postal_code),
        sql::column("street_address_country", &R::street_address_country),
        sql::column("postal_address_street", &R::postal_address_street),
        sql::column("postal_address_city", &R::postal_address_city),
        sql::column("postal_address_postal_code", &R::postal_address_postal_code),
        sql::column("postal_address_country", &R::postal_address_country));
}

constexpr auto describe_columns(sql::ColumnsTag<BankAccountRow>) {
    using R = BankAccountRow;
    // The accounts of all relations come in one list, so relation_id is what ties an account to
    // its relation.
    return sql::columns<R>(sql::column("relation_id", &R::relation_id), sql::column("account_nr", &R::account_nr),
                           sql::column("bank_id", &R::bank_id));
}

constexpr auto describe_columns(sql::ColumnsTag<VatCodeRow>) {
    using R = VatCodeRow;
    // Both account ids are optional, so a code without an account to pay or to claim still has a
    // valid record.
    return sql::columns<R>(sql::column("id", &R::id), sql::column("description", &R::description),
                           sql::column("to_pay_account_id", &R::to_pay_account_id),
                           sql::column("to_claim_account_id", &R::to_claim_account_id));
}

// The base amount reads tolerantly, as the reports read it: a loosely stored one falls back to
// the line's own amount, so the file's totals and the trial balance agree.

namespace {

using storage_sqlite::support::lift;

// The rows an owning module read, decoded as `T`.
template <class T>
core::DomainResult<std::vector<T>> read(core::DomainResult<std::vector<sqlite::Row>> rows) {
    // The owner's error goes on without a label. Past this point a single row that does not decode
    // fails the whole read; no partial list is returned.
    if (!rows) return std::unexpected(std::move(rows.error()));
    return lift(sql::read_rows<T>(*rows));
}

}  // namespace

namespace store {

core::DomainResult<std::vector<RelationRow>> relations(sqlite::Pool& pool, std::string_view company_id) {
    return read<RelationRow>(::relations::export_rows::relations(pool, company_id));
}

core::DomainResult<std::vector<BankAccountRow>> bank_accounts(sqlite::Pool& pool, std::string_view company_id) {
    return read<BankAccountRow>(::relations::export_rows::bank_accounts(pool, company_id));
}

core::DomainResult<std::vector<AccountRow>> ledger_accounts(sqlite::Pool& pool, std::string_view company_id) {
    auto accounts = ledger::reads::accounts(pool, company_id);
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    std::vector<AccountRow> rows;
    rows.reserve(accounts->size());
    // The ledger hands over typed records, so nothing is decoded here. The strings are moved out
    // because the source list is dropped right after, and the ledger's order is kept.
    for (auto& account : *accounts) {
        rows.push_back(AccountRow{std::move(account.id), std::move(account.description), account.account_type});
    }
    return rows;
}

core::DomainResult<std::vector<VatCodeRow>> vat_codes(sqlite::Pool& pool, std::string_view company_id) {
    return read<VatCodeRow>(::vat::export_rows::codes(pool, company_id));
}

core::DomainResult<std::vector<PeriodRow>> periods(sqlite::Pool& pool, std::string_view company_id,
                                                   std::int32_t fiscal_year) {
    // PeriodRow is an alias of the ledger's type, so rows and error pass through unchanged; the
    // journals, transactions and lines below work the same way.
    return ledger::reads::periods(pool, company_id, fiscal_year);
}

core::DomainResult<std::vector<JournalRow>> journals(sqlite::Pool& pool, std::string_view company_id) {
    return ledger::reads::journals(pool, company_id);
}

core::DomainResult<std::vector<TransactionRow>> posted_transactions(sqlite::Pool& pool, std::string_view company_id,
                                                                    std::int32_t fiscal_year) {
    return ledger::reads::posted_transactions(pool, company_id, fiscal_year);
}

core::DomainResult<std::vector<LineRow>> posted_lines(sqlite::Pool& pool, std::string_view company_id,
                                                      std::int32_t fiscal_year, std::int64_t first_id,
                                                      std::int64_t last_id) {
    // Both ends of the range count, so a caller reading in slices must start the next one past the
    // last id: 1..500, then 501..1000. Starting again at 500 would give that transaction's lines
    // twice.
    return ledger::reads::export_lines(pool, company_id, fiscal_year, first_id, last_id);
}

}  // namespace store

namespace {

core::DomainError labelled(std::string_view label, const sqlite::Error& error) {
    return core::DomainError::storage(std::string(label) + error.to_string());
}

// An owning module's storage failure with the label before its text; other failures as they are.
core::DomainError labelled(std::string_view label, const core::DomainError& error) {
    // An Internal error, such as the one for a templates reader that was not installed, keeps its
    // kind and text here.
    if (error.kind() != core::DomainError::Kind::Storage) return error;
    return core::DomainError::storage(std::string(label) + error.text());
}

// NULL, a number or a blob gives an empty string, not an error, so a caller that must tell them
// apart has to look at the value itself.
std::string text_or_empty(const sqlite::Value& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return {};
}

// Reads by position: document id, booking id, file name. Both listing queries of the documents
// module must keep that column order.
std::vector<DocumentRef> document_refs(const std::vector<sqlite::Row>& rows) {
    std::vector<DocumentRef> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        DocumentRef ref;
        ref.id = text_or_empty(row.at(0));
        // A booking id that is not an integer, NULL included, leaves transaction_id at 0.
        if (const auto* id = std::get_if<std::int64_t>(&row.at(1))) ref.transaction_id = *id;
        ref.filename = text_or_empty(row.at(2));
        out.push_back(std::move(ref));
    }
    return out;
}

// dump_table hands these keys to the dump of `settings` as the ones to leave out. A new setting
// that holds a secret must be added here, or the full export will contain it; the array's size has
// to grow with it.
constexpr std::array<std::string_view, 5> credential_keys = {
    "smtp_password", "mailbox_imap_password", "backup_encryption_password", "kvk_api_key", "integrations_master_key"};

}  // namespace

namespace store {

core::DomainResult<std::vector<sqlite::Row>> csv_rows(sqlite::Pool& pool, CsvSource source,
                                                      std::string_view company_id) {
    std::string_view label;
    core::DomainResult<std::vector<sqlite::Row>> rows;
    // Each case sets the label together with the rows, because the shared check after the switch
    // needs both. `rows` starts as a successful empty list, so a new source without a case would
    // give an export without rows instead of an error.
    switch (source) {
        case CsvSource::Relations:
            label = "relations: ";
            rows = ::relations::export_rows::csv_relations(pool, company_id);
            break;
        case CsvSource::VatCodes:
            label = "vat_codes: ";
            rows = ::vat::export_rows::csv_codes(pool, company_id);
            break;
        case CsvSource::Templates:
            label = "templates: ";
            rows = template_rows(pool, company_id);
            break;
        case CsvSource::ExchangeRates:
            label = "exchange_rates: ";
            // Rates, like the currencies below, belong to the installation, so company_id is not
            // used.
            rows = ::currency::export_rows::rates(pool);
            break;
        case CsvSource::Currencies:
            label = "currencies: ";
            rows = ::currency::export_rows::currencies(pool);
            break;
        case CsvSource::Periods: {
            // This case returns by itself and turns every failure of the ledger into Storage,
            // where the shared check keeps other kinds as they are.
            auto periods = ledger::reads::period_rows(pool, company_id);
            if (!periods) return std::unexpected(core::DomainError::storage("periods: " + periods.error().text()));
            return std::move(*periods);
        }
    }
    if (!rows) return std::unexpected(labelled(label, rows.error()));
    return std::move(*rows);
}

core::DomainResult<std::optional<sqlite::Row>> company_row(sqlite::Pool& pool, std::string_view company_id) {
    auto row = ::companies::export_row(pool, company_id);
    if (!row) return std::unexpected(labelled("companies: ", row.error()));
    // A company that is not found is a success holding nullopt, so callers must test the result
    // first and the optional after it.
    return std::move(*row);
}

core::DomainResult<std::vector<std::pair<std::string, std::string>>> table_columns(sqlite::Pool& pool,
                                                                                   std::string_view table) {
    auto rows = pool.query("SELECT name, type FROM pragma_table_info(?1)", table);
    if (!rows) return std::unexpected(labelled("pragma " + std::string(table) + ": ", rows.error()));
    std::vector<std::pair<std::string, std::string>> columns;
    // A column declared without a type gets an empty type text.
    for (const auto& row : *rows) columns.emplace_back(text_or_empty(row.at(0)), text_or_empty(row.at(1)));
    return columns;
}

core::DomainResult<TableDump> dump_table(sqlite::Pool& pool, std::string_view table,
                                         const std::vector<std::string>& columns, std::string_view company_id) {
    // The credentials stay out of the package.
    const std::span<const std::string_view> left_out =
        table == "settings" ? std::span<const std::string_view>(credential_keys) : std::span<const std::string_view>();
    // The whole array comes back as one text value, so a large table is held in memory in full.
    auto row = storage_sqlite::table_rows::company_rows_as_json(pool, table, columns, company_id, left_out);
    if (!row) return std::unexpected(labelled("dump " + std::string(table) + ": ", row.error()));
    TableDump dump;
    // Without a row the defaults of TableDump stand, "[]" and 0. An empty or non-text first value
    // also becomes "[]", so the caller can write the result as JSON without a check.
    if (*row) {
        dump.json = text_or_empty((*row)->at(0));
        if (dump.json.empty()) dump.json = "[]";
        if (const auto* n = std::get_if<std::int64_t>(&(*row)->at(1))) dump.count = *n;
    }
    return dump;
}

core::DomainResult<std::vector<DocumentRef>> documents_by_upload(sqlite::Pool& pool, std::string_view company_id) {
    auto rows = ::documents::store::listed_by_upload(pool, company_id);
    if (!rows) return std::unexpected(labelled("documents bytes: ", rows.error()));
    // No filter on year or posting here: every listed document is returned, unlike in
    // package_documents.
    return document_refs(*rows);
}

core::DomainResult<std::vector<DocumentRef>> package_documents(sqlite::Pool& pool, std::string_view company_id,
                                                               std::int32_t fiscal_year) {
    auto posted = ledger::reads::posted_transaction_ids(pool, company_id, fiscal_year);
    if (!posted) return std::unexpected(core::DomainError::storage("attachments: " + posted.error().text()));
    auto rows = ::documents::store::listed_by_booking(pool, company_id);
    if (!rows) return std::unexpected(labelled("attachments: ", rows.error()));
    // Only the documents of the year's posted bookings; both lists run by booking id.
    std::vector<DocumentRef> documents;
    // Walks both lists once, which works only while both ascend; a booking id out of order would
    // lose documents. With posted ids 3, 5, 9 and documents on bookings 2, 3, 3, 7, 9, the
    // documents on 3, 3 and 9 are kept. `next` stays put after a match, so a second document on
    // the same booking matches too.
    auto next = posted->begin();
    for (auto& document : document_refs(*rows)) {
        while (next != posted->end() && *next < document.transaction_id) ++next;
        if (next != posted->end() && *next == document.transaction_id) documents.push_back(std::move(document));
    }
    return documents;
}

std::optional<std::string> document_content(sqlite::Pool& pool, std::string_view company_id,
                                            const DocumentRef& document) {
    // The document store reads a folder-stored file only from inside the company's folder.
    auto stored = documents::store::fetch(pool, company_id, document.id);
    // A failed read and an absent document give the same nullopt; the reason is lost here, so the
    // caller can only leave the document out.
    if (!stored || !*stored) return std::nullopt;
    return std::move((*stored)->content);
}

std::int64_t transaction_count(sqlite::Pool& pool, std::string_view company_id, std::int32_t fiscal_year) {
    // A failed count looks the same as a year without transactions, so the number is fit to be
    // shown, not to decide anything by.
    return ledger::reads::transaction_count(pool, company_id, fiscal_year).value_or(0);
}

core::DomainResult<std::map<std::string, AccountSums, std::less<>>> account_sums(sqlite::Pool& pool,
                                                                                 std::string_view company_id,
                                                                                 std::int32_t fiscal_year) {
    ledger::reads::LineFilter filter;
    filter.company_id = std::string(company_id);
    filter.fiscal_year = fiscal_year;
    // A line stored above the largest bookable amount cannot fail the trial balance, as in the reports.
    filter.oversized = ledger::reads::Oversized::left_out;
    // Grouping by account gives one group per account id, with debit and credit summed apart: 100
    // debit and 40 credit on one account stay 100 and 40, not 60.
    auto groups = ledger::reads::balances(pool, filter, ledger::reads::Grouping::account);
    if (!groups) return std::unexpected(std::move(groups.error()));
    std::map<std::string, AccountSums, std::less<>> sums;
    // emplace keeps the first entry of a key, so a second group with the same account id would be
    // dropped, not added up; the grouping above must stay per account. The map's transparent
    // comparison lets callers look up an id without building a string.
    for (auto& group : *groups) sums.emplace(std::move(group.account_id), AccountSums{group.debit, group.credit});
    return sums;
}

}  // namespace store

}  // namespace exports
