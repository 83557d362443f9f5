#pragma once
// The routes under "/api/v1/imports" (CSV imports of relations, VAT codes, exchange rates and
// currencies) and under "/api/v1/xaf" (peek into and import of XAF 3.2 and CLAIR audit files).
// The routers are nested by module.cpp. Handlers keep no state between requests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "http/lib.hpp"
#include "json/record.hpp"
#include "modules/imports/csv.hpp"

namespace routes::imports {

// The query of every CSV import beside the request's company; a `dry_run` other than "true"/"false" is refused before
// the handler runs.
struct CsvImportQuery {
    bool dry_run = false;
};
constexpr auto describe(json::Tag<CsvImportQuery>) {
    using R = CsvImportQuery;
    return json::record<R>("CsvImportQuery",
                           json::defaulted("dry_run", &R::dry_run)
                               .noted("true: every row is read and checked and the answer counts them, but "
                                      "nothing is written"));
}

// One refused or failed data record: its row number (header = 1) and why.
struct RowError {
    std::uint64_t row = 0;
    std::string message;
};
constexpr auto describe(json::Tag<RowError>) {
    using R = RowError;
    return json::record<R>("RowError", json::required("row", &R::row), json::required("message", &R::message));
}

// The answer of every CSV import.
struct ImportResult {
    std::uint64_t imported = 0;
    std::uint64_t skipped = 0;
    std::vector<RowError> errors;
    bool dry_run = false;
};
constexpr auto describe(json::Tag<ImportResult>) {
    using R = ImportResult;
    return json::record<R>("ImportResult", json::required("imported", &R::imported),
                           json::required("skipped", &R::skipped), json::required("errors", &R::errors),
                           json::required("dry_run", &R::dry_run));
}

// Returns the records of the first part named exactly "file" (invalid UTF-8 as U+FFFD, blank records
// removed), or Validation "error.no_csv_uploaded" / "multipart: <reader's text>".
[[nodiscard]] std::expected<std::vector<CsvRecord>, api::ApiError> read_csv_upload(api::Multipart& upload);

// POST "/csv/relations": inserts new relations and updates only the columns the file names of
// existing ones; no-key rows skipped, rows without name listed as errors.
[[nodiscard]] api::HandlerResult import_relations(api::Context& ctx, api::Query<CsvImportQuery> query,
                                                  api::Multipart upload);
// POST "/csv/vat-codes": as relations for VAT codes; a percentage that is no number from 0 to
// 100 is a row error.
[[nodiscard]] api::HandlerResult import_vat_codes(api::Context& ctx, api::Query<CsvImportQuery> query,
                                                  api::Multipart upload);
// POST "/csv/exchange-rates": administrators holding "admin.settings"; upserts the shared rates.
[[nodiscard]] api::HandlerResult import_exchange_rates(api::Context& ctx, api::Query<CsvImportQuery> query,
                                                       api::Multipart upload);
// POST "/csv/currencies": administrators holding "admin.settings"; replaces currencies by code.
[[nodiscard]] api::HandlerResult import_currencies(api::Context& ctx, api::Query<CsvImportQuery> query,
                                                   api::Multipart upload);

// Returns the router the module nests at "/api/v1/imports".
[[nodiscard]] api::Router router();

}  // namespace routes::imports

namespace routes::xaf {

// The query of the audit-file import, beside the request's company.
struct XafImportQuery {
    std::optional<std::string> opening_balance_mode;
};
constexpr auto describe(json::Tag<XafImportQuery>) {
    using R = XafImportQuery;
    return json::record<R>("XafImportQuery", json::optional("opening_balance_mode", &R::opening_balance_mode));
}

// POST "/peek": the summary of an uploaded audit file (every part joined); writes nothing; at
// most 20 per caller in 5 minutes ("xaf_peek").
[[nodiscard]] api::HandlerResult peek_audit_file(api::Context& ctx, api::Multipart upload);

// POST "/import": the uploaded audit file written into the company in one immediate database
// transaction (all or nothing); at most 20 attempts per caller in 5 minutes ("xaf_import").
[[nodiscard]] api::HandlerResult import_xaf(api::Context& ctx, api::Query<XafImportQuery> query, api::Multipart upload);

// The largest audit file the upload routes read, in bytes: a year of a busy company's books.
inline constexpr std::size_t audit_file_body_limit = std::size_t{256} << 20;

// Returns the router the module nests at "/api/v1/xaf" (the import routes).
[[nodiscard]] api::Router router();

}  // namespace routes::xaf
