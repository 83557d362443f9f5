#pragma once
// The files the exports hand out: the CSV files of master data, the accountant package (XAF
// file, trial balance, README, documents) and the full administration export. Each reads the
// database statement by statement outside a transaction (no snapshot) and builds its file
// whole in memory; nothing is written. Thread-safe as the pool is.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "modules/exports/store.hpp"
#include "sql/pool.hpp"

namespace exports {

// A built download: its file name (company id restricted to [A-Za-z0-9._-]) and its bytes.
struct ExportFile {
    std::string file_name;
    std::string bytes;
};

// Returns the CSV file of one master-data export: byte-order mark, Dutch header, one line per
// row joined by ";" and ended by LF, every cell through the CSV writer: text cells a
// spreadsheet would run as a formula get an apostrophe in front (a telephone number keeps its
// "+"); decimals and dates as stored, a sign kept; flags "ja"/"nee". Storage "<label>: ..."
// when the read fails.
[[nodiscard]] core::DomainResult<ExportFile> build_csv_export(sqlite::Pool& pool, CsvSource source,
                                                              std::string_view company_id);

// Returns the trial balance of the fiscal year as the package's CSV, meant for a spreadsheet:
// the byte-order mark, then one line per ledger account with posted movements (base-currency
// amounts, decimal comma, cut to two decimals) and the totals line. The account id and description are text cells of
// the CSV writer (a formula start neutralised), the description always quoted. Storage when a read fails.
[[nodiscard]] core::DomainResult<std::string> build_trial_balance_csv(sqlite::Pool& pool, std::string_view company_id,
                                                                      std::int32_t fiscal_year);

// Returns the package's README text (company settings, booking count, local time). Never fails.
[[nodiscard]] std::string build_readme(sqlite::Pool& pool, std::string_view company_id, std::int32_t fiscal_year);

// Returns the accountant package of the year: "xaf-<year>.xml", "proefbalans-<year>.csv",
// "README.txt" and, when asked, the documents of the year's posted transactions as
// "documents/<transaction id>__<name>" (a second document of the same name on one transaction
// gets its document id after the transaction id). A document whose content cannot be read is
// left out. Errors: those of the audit file and the trial balance; Storage "attachments: ...",
// "zip: ...", "zip finish: ...".
[[nodiscard]] core::DomainResult<ExportFile> build_accountant_bundle(sqlite::Pool& pool, std::string_view company_id,
                                                                     std::int32_t fiscal_year,
                                                                     bool include_attachments);

// Returns the full administration export: company.json, one JSON file per exported table,
// the documents, manifest.json and README.txt. Credential settings are never written. Errors:
// Storage with the failing step's label ("companies: ", "pragma ...", "dump ...",
// "documents bytes: ", "zip: ", "zip finish: ").
[[nodiscard]] core::DomainResult<ExportFile> build_full_export(sqlite::Pool& pool, std::string_view company_id);

}  // namespace exports
