#include "modules/exports/store.hpp"

#include <iterator>
#include <system_error>
#include <utility>

#include "modules/documents/public/contents.hpp"
#include "shared/records_json.hpp"
#include "shared/settings.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace exports {

constexpr auto describe_columns(sql::ColumnsTag<RelationRow>) {
    using R = RelationRow;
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
    return sql::columns<R>(sql::column("relation_id", &R::relation_id), sql::column("account_nr", &R::account_nr),
                           sql::column("bank_id", &R::bank_id));
}

constexpr auto describe_columns(sql::ColumnsTag<VatCodeRow>) {
    using R = VatCodeRow;
    return sql::columns<R>(sql::column("id", &R::id), sql::column("description", &R::description),
                           sql::column("to_pay_account_id", &R::to_pay_account_id),
                           sql::column("to_claim_account_id", &R::to_claim_account_id));
}

// The base amount reads tolerantly, as the reports read it: a loosely stored one falls back to
// the line's own amount, so the file's totals and the trial balance agree.

namespace {

using storage_sqlite::support::lift;

template <class T, class... P>
core::DomainResult<std::vector<T>> read(sqlite::Pool& pool, std::string_view sql, const P&... params) {
    auto rows = lift(pool.query(sql, params...));
    if (!rows) return std::unexpected(std::move(rows.error()));
    return lift(sql::read_rows<T>(*rows));
}

constexpr std::string_view relations_sql =
    "SELECT id, name, contact, telephone, fax, email, website, commerce_nr, tax_registration_country, tax_ident, "
    "street_address_street, street_address_city, street_address_postal_code, street_address_country, "
    "postal_address_street, postal_address_city, postal_address_postal_code, postal_address_country "
    "FROM relations WHERE company_id = ?1 ORDER BY id";

constexpr std::string_view bank_accounts_sql =
    "SELECT relation_id, account_nr, bank_id FROM relation_bank_accounts WHERE company_id = ?1 "
    "ORDER BY relation_id, account_nr";

constexpr std::string_view vat_codes_sql =
    "SELECT id, description, to_pay_account_id, to_claim_account_id FROM vat_codes WHERE company_id = ?1 ORDER BY id";

}  // namespace

namespace store {

core::DomainResult<std::vector<RelationRow>> relations(sqlite::Pool& pool, std::string_view company_id) {
    return read<RelationRow>(pool, relations_sql, company_id);
}

core::DomainResult<std::vector<BankAccountRow>> bank_accounts(sqlite::Pool& pool, std::string_view company_id) {
    return read<BankAccountRow>(pool, bank_accounts_sql, company_id);
}

core::DomainResult<std::vector<AccountRow>> ledger_accounts(sqlite::Pool& pool, std::string_view company_id) {
    auto accounts = ledger::reads::accounts(pool, company_id);
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    std::vector<AccountRow> rows;
    rows.reserve(accounts->size());
    for (auto& account : *accounts) {
        rows.push_back(AccountRow{std::move(account.id), std::move(account.description), account.account_type});
    }
    return rows;
}

core::DomainResult<std::vector<VatCodeRow>> vat_codes(sqlite::Pool& pool, std::string_view company_id) {
    return read<VatCodeRow>(pool, vat_codes_sql, company_id);
}

core::DomainResult<std::vector<PeriodRow>> periods(sqlite::Pool& pool, std::string_view company_id,
                                                   std::int32_t fiscal_year) {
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
    return ledger::reads::export_lines(pool, company_id, fiscal_year, first_id, last_id);
}

}  // namespace store

namespace {

core::DomainError labelled(std::string_view label, const sqlite::Error& error) {
    return core::DomainError::storage(std::string(label) + error.to_string());
}

std::string text_or_empty(const sqlite::Value& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return {};
}

std::vector<DocumentRef> document_refs(const std::vector<sqlite::Row>& rows) {
    std::vector<DocumentRef> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        DocumentRef ref;
        ref.id = text_or_empty(row.at(0));
        if (const auto* id = std::get_if<std::int64_t>(&row.at(1))) ref.transaction_id = *id;
        ref.filename = text_or_empty(row.at(2));
        out.push_back(std::move(ref));
    }
    return out;
}

constexpr std::string_view credential_keys =
    "('smtp_password', 'mailbox_imap_password', 'backup_encryption_password', 'kvk_api_key', "
    "'integrations_master_key')";

}  // namespace

namespace store {

core::DomainResult<std::vector<sqlite::Row>> csv_rows(sqlite::Pool& pool, CsvSource source,
                                                      std::string_view company_id) {
    std::string_view label;
    std::string_view sql;
    bool per_company = true;
    switch (source) {
        case CsvSource::Relations:
            label = "relations: ";
            sql =
                "SELECT id, name, contact, telephone, email, website, commerce_nr, tax_registration_country, "
                "tax_ident, street_address_street, street_address_postal_code, street_address_city, "
                "street_address_country FROM relations WHERE company_id = ?1 ORDER BY id";
            break;
        case CsvSource::VatCodes:
            label = "vat_codes: ";
            sql =
                "SELECT id, description, rate, to_pay_account_id, to_claim_account_id FROM vat_codes "
                "WHERE company_id = ?1 ORDER BY id";
            break;
        case CsvSource::Templates:
            label = "templates: ";
            sql =
                "SELECT id, name, description, journal_id, lines, is_recurring, recurrence_interval, last_used "
                "FROM booking_templates WHERE company_id = ?1 ORDER BY name";
            break;
        case CsvSource::ExchangeRates:
            label = "exchange_rates: ";
            sql =
                "SELECT date, from_currency, to_currency, rate FROM exchange_rates "
                "ORDER BY date DESC, from_currency ASC";
            per_company = false;
            break;
        case CsvSource::Currencies:
            label = "currencies: ";
            sql = "SELECT code, name, symbol, decimals, active FROM currencies ORDER BY code";
            per_company = false;
            break;
        case CsvSource::Periods: {
            auto rows = ledger::reads::period_rows(pool, company_id);
            if (!rows) return std::unexpected(core::DomainError::storage("periods: " + rows.error().text()));
            return std::move(*rows);
        }
    }
    auto rows = per_company ? pool.query(sql, company_id) : pool.query(sql);
    if (!rows) return std::unexpected(labelled(label, rows.error()));
    return std::move(*rows);
}

core::DomainResult<std::optional<sqlite::Row>> company_row(sqlite::Pool& pool, std::string_view company_id) {
    auto row = pool.query_optional(
        "SELECT id, name, tax_ident, tax_registration_country, street, city, postal_code, country, created_at "
        "FROM companies WHERE id = ?1 LIMIT 1",
        company_id);
    if (!row) return std::unexpected(labelled("companies: ", row.error()));
    return std::move(*row);
}

core::DomainResult<std::vector<std::pair<std::string, std::string>>> table_columns(sqlite::Pool& pool,
                                                                                   std::string_view table) {
    auto rows = pool.query("SELECT name, type FROM pragma_table_info(?1)", table);
    if (!rows) return std::unexpected(labelled("pragma " + std::string(table) + ": ", rows.error()));
    std::vector<std::pair<std::string, std::string>> columns;
    for (const auto& row : *rows) columns.emplace_back(text_or_empty(row.at(0)), text_or_empty(row.at(1)));
    return columns;
}

core::DomainResult<TableDump> dump_table(sqlite::Pool& pool, std::string_view table,
                                         const std::vector<std::string>& columns, std::string_view company_id) {
    using storage_sqlite::support::quoted_identifier;
    const auto literal = [](std::string_view name) {
        std::string out = "'";
        for (const char c : name) {
            if (c == '\'') out += '\'';
            out += c;
        }
        return out + "'";
    };
    std::string pairs;
    for (const auto& column : columns) {
        if (!pairs.empty()) pairs += ", ";
        pairs += literal(column) + ", " + quoted_identifier(column);
    }
    std::string sql = "SELECT COALESCE(json_group_array(json_object(" + pairs +
                      ")), '[]') AS dump, COUNT(*) AS n FROM " + quoted_identifier(table) + " WHERE company_id = ?1";
    if (table == "settings") sql += " AND key NOT IN " + std::string(credential_keys);
    auto row = pool.query_optional(sql, company_id);
    if (!row) return std::unexpected(labelled("dump " + std::string(table) + ": ", row.error()));
    TableDump dump;
    if (*row) {
        dump.json = text_or_empty((*row)->at(0));
        if (dump.json.empty()) dump.json = "[]";
        if (const auto* n = std::get_if<std::int64_t>(&(*row)->at(1))) dump.count = *n;
    }
    return dump;
}

core::DomainResult<std::vector<DocumentRef>> documents_by_upload(sqlite::Pool& pool, std::string_view company_id) {
    auto rows = pool.query(
        "SELECT id, transaction_id, filename FROM documents WHERE company_id = ?1 "
        "ORDER BY uploaded_at ASC, rowid ASC",
        company_id);
    if (!rows) return std::unexpected(labelled("documents bytes: ", rows.error()));
    return document_refs(*rows);
}

core::DomainResult<std::vector<DocumentRef>> package_documents(sqlite::Pool& pool, std::string_view company_id,
                                                               std::int32_t fiscal_year) {
    auto posted = ledger::reads::posted_transaction_ids(pool, company_id, fiscal_year);
    if (!posted) return std::unexpected(core::DomainError::storage("attachments: " + posted.error().text()));
    auto rows = pool.query(
        "SELECT id, transaction_id, filename FROM documents WHERE company_id = ?1 AND transaction_id IS NOT NULL "
        "ORDER BY transaction_id, uploaded_at, rowid",
        company_id);
    if (!rows) return std::unexpected(labelled("attachments: ", rows.error()));
    // Only the documents of the year's posted bookings; both lists run by booking id.
    std::vector<DocumentRef> documents;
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
    if (!stored || !*stored) return std::nullopt;
    return std::move((*stored)->content);
}

std::int64_t transaction_count(sqlite::Pool& pool, std::string_view company_id, std::int32_t fiscal_year) {
    return ledger::reads::transaction_count(pool, company_id, fiscal_year).value_or(0);
}

}  // namespace store

}  // namespace exports
