#pragma once
// Every statement of the exports module. All of them only read; each takes one pooled
// connection for its own duration and none runs inside a transaction, so an export is not one
// snapshot. Safe to call from many threads at once. A stored value that does not read as its
// kind (an amount, a date, an enumeration) fails the call as Storage, never as zero.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "modules/ledger/public/reads.hpp"
#include "shared/records.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace exports {

using formats::AccountType;
using formats::DebitCredit;
using formats::JournalType;

struct RelationRow {
    std::string id;
    std::string name;
    std::optional<std::string> contact;
    std::optional<std::string> telephone;
    std::optional<std::string> fax;
    std::optional<std::string> email;
    std::optional<std::string> website;
    std::optional<std::string> commerce_nr;
    std::optional<std::string> tax_registration_country;
    std::optional<std::string> tax_ident;
    std::optional<std::string> street_address_street;
    std::optional<std::string> street_address_city;
    std::optional<std::string> street_address_postal_code;
    std::optional<std::string> street_address_country;
    std::optional<std::string> postal_address_street;
    std::optional<std::string> postal_address_city;
    std::optional<std::string> postal_address_postal_code;
    std::optional<std::string> postal_address_country;
};

struct BankAccountRow {
    std::string relation_id;
    std::string account_nr;
    std::optional<std::string> bank_id;
};

struct AccountRow {
    std::string id;
    std::string description;
    AccountType account_type = AccountType::Balance;
};

struct VatCodeRow {
    std::string id;
    std::string description;
    std::optional<std::string> to_pay_account_id;
    std::optional<std::string> to_claim_account_id;
};

// The books' rows are the ledger's own.
using PeriodRow = ledger::reads::PeriodHead;
using JournalRow = ledger::reads::JournalHead;
// A posted transaction of the year, without its lines.
using TransactionRow = ledger::reads::TransactionHead;
using LineRow = ledger::reads::ExportLine;

// The master data of one CSV export.
enum class CsvSource { Relations, VatCodes, Templates, ExchangeRates, Currencies, Periods };

// One row of the full export's table dump: the table's rows of the company as one compact JSON
// array (SQLite's own rendering) and their number.
struct TableDump {
    std::string json = "[]";
    std::int64_t count = 0;
};

// A stored document as an archive lists it; its content is read separately, one at a time.
struct DocumentRef {
    std::string id;
    std::int64_t transaction_id = 0;
    std::string filename;
};

}  // namespace exports

namespace exports::store {

// Returns every relation of the company by id.
[[nodiscard]] core::DomainResult<std::vector<RelationRow>> relations(sqlite::Pool& pool, std::string_view company_id);

// Returns every bank account of the company's relations, by relation id and account number.
[[nodiscard]] core::DomainResult<std::vector<BankAccountRow>> bank_accounts(sqlite::Pool& pool,
                                                                            std::string_view company_id);

// Returns every ledger account of the company by id (byte order).
[[nodiscard]] core::DomainResult<std::vector<AccountRow>> ledger_accounts(sqlite::Pool& pool,
                                                                          std::string_view company_id);

// Returns every VAT code of the company by id.
[[nodiscard]] core::DomainResult<std::vector<VatCodeRow>> vat_codes(sqlite::Pool& pool, std::string_view company_id);

// Returns the company's fiscal periods of the year by period number.
[[nodiscard]] core::DomainResult<std::vector<PeriodRow>> periods(sqlite::Pool& pool, std::string_view company_id,
                                                                 std::int32_t fiscal_year);

// Returns every journal of the company by id.
[[nodiscard]] core::DomainResult<std::vector<JournalRow>> journals(sqlite::Pool& pool, std::string_view company_id);

// Returns the company's posted transactions of the fiscal year, by journal id and then highest
// id first.
[[nodiscard]] core::DomainResult<std::vector<TransactionRow>> posted_transactions(sqlite::Pool& pool,
                                                                                  std::string_view company_id,
                                                                                  std::int32_t fiscal_year);

// Returns the lines of the company's posted transactions of the fiscal year whose id lies in
// first_id..last_id (inclusive), by transaction id and line number.
[[nodiscard]] core::DomainResult<std::vector<LineRow>> posted_lines(sqlite::Pool& pool, std::string_view company_id,
                                                                    std::int32_t fiscal_year, std::int64_t first_id,
                                                                    std::int64_t last_id);

// Returns every row of the CSV export's source: the company's rows, or the installation's for
// exchange rates and currencies, in the export's order, with the header's columns. Storage
// "<label>: <database text>" on failure ("relations: ", "vat_codes: ", "templates: ",
// "exchange_rates: ", "currencies: ", "periods: ").
[[nodiscard]] core::DomainResult<std::vector<sqlite::Row>> csv_rows(sqlite::Pool& pool, CsvSource source,
                                                                    std::string_view company_id);

// Returns the company's booking templates through the reader the templates module installed
// (public/template_rows.hpp); Internal when none is installed.
[[nodiscard]] core::DomainResult<std::vector<sqlite::Row>> template_rows(sqlite::Pool& pool,
                                                                         std::string_view company_id);

// Returns the company's row (id, name, tax_ident, tax_registration_country, street, city,
// postal_code, country, created_at) or nullopt; Storage "companies: ..." on failure.
[[nodiscard]] core::DomainResult<std::optional<sqlite::Row>> company_row(sqlite::Pool& pool,
                                                                         std::string_view company_id);

// Returns the columns of the table (name, declared type) in the table's order; none for a
// table that does not exist. Storage "pragma <table>: ..." on failure.
[[nodiscard]] core::DomainResult<std::vector<std::pair<std::string, std::string>>> table_columns(
    sqlite::Pool& pool, std::string_view table);

// Returns the table's rows of the company with the given columns as one JSON array, and their
// count; the credential rows of `settings` are left out. Names come from the schema, the
// company is bound. Storage "dump <table>: ..." on failure.
[[nodiscard]] core::DomainResult<TableDump> dump_table(sqlite::Pool& pool, std::string_view table,
                                                       const std::vector<std::string>& columns,
                                                       std::string_view company_id);

// Returns the company's documents in upload order; Storage "documents bytes: ..." on failure.
[[nodiscard]] core::DomainResult<std::vector<DocumentRef>> documents_by_upload(sqlite::Pool& pool,
                                                                               std::string_view company_id);

// Returns the documents of the company's posted transactions of the year, by transaction and
// upload order; Storage "attachments: ..." on failure.
[[nodiscard]] core::DomainResult<std::vector<DocumentRef>> package_documents(sqlite::Pool& pool,
                                                                             std::string_view company_id,
                                                                             std::int32_t fiscal_year);

// Returns a document's bytes: from its row, or from its file when that lies, as a regular
// file, inside the company's folder of the documents root (`document_storage_path`);
// nullopt when the file is missing, elsewhere or unreadable, or the row cannot be read.
[[nodiscard]] std::optional<std::string> document_content(sqlite::Pool& pool, std::string_view company_id,
                                                          const DocumentRef& document);

// The debit and credit totals of one account over a year's posted lines, in base currency.
struct AccountSums {
    core::Decimal debit;
    core::Decimal credit;
};

// Returns the debit and credit totals per account id of the company's posted lines of the fiscal
// year, a line stored above the largest bookable amount left out; accounts without lines are
// absent.
[[nodiscard]] core::DomainResult<std::map<std::string, AccountSums, std::less<>>> account_sums(
    sqlite::Pool& pool, std::string_view company_id, std::int32_t fiscal_year);

// Returns the number of the company's transactions of the year (posted or not); 0 on failure.
[[nodiscard]] std::int64_t transaction_count(sqlite::Pool& pool, std::string_view company_id, std::int32_t fiscal_year);

}  // namespace exports::store
