#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "http/guards.hpp"
#include "json/output.hpp"
#include "modules/currency/public/imported_rates.hpp"
#include "modules/currency/public/rates.hpp"
#include "modules/imports/routes.hpp"
#include "modules/ledger/public/history.hpp"
#include "modules/relations/public/imported.hpp"
#include "modules/vat/public/imported_codes.hpp"
#include "sql/repository_support.hpp"

namespace routes::imports {

namespace {

using core::DomainError;

// An optional text bound as NULL when empty.
std::optional<std::string> or_null(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

// The header and the data records after the shared checks: at least one data record and every
// required column present (the refusal names all of them, whichever is missing).
struct Sheet {
    std::vector<CsvRecord> records;
    std::vector<std::optional<std::size_t>> columns;  // in the order asked
};

std::expected<Sheet, api::ApiError> open_sheet(api::Multipart& upload, std::span<const std::string_view> names,
                                               std::size_t required_count) {
    auto records = read_csv_upload(upload);
    if (!records) return std::unexpected(records.error());
    if (records->size() < 2) return std::unexpected(DomainError::validation("error.csv_no_data_rows"));
    Sheet sheet{std::move(*records), {}};
    std::string cols;
    bool missing = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        sheet.columns.push_back(find_column(sheet.records.front(), names[i]));
        if (i < required_count) {
            if (!sheet.columns.back()) missing = true;
            if (!cols.empty()) cols += ' ';
            cols += names[i];
        }
    }
    if (missing) {
        return std::unexpected(
            DomainError::validation(core::key_text("error.csv_missing_required_columns", {{"cols", cols}})));
    }
    return sheet;
}

// The writes of one import: one pooled connection and one immediate transaction, committed when
// every row has been tried. A row the database refuses is undone on its own (SQLite rolls back
// just the failed statement) and listed; a failure that ends the whole transaction fails the
// import, so the rows of a file land together or not at all. A dry run holds nothing and counts
// every row it would write.
class RowWriter {
public:
    [[nodiscard]] static std::expected<RowWriter, api::ApiError> open(sqlite::Pool& pool, bool dry_run) {
        RowWriter writer;
        if (dry_run) return writer;
        auto connection = pool.acquire();
        if (!connection) return std::unexpected(storage_sqlite::support::storage_error(connection.error()));
        writer.connection_.emplace(std::move(*connection));
        auto tx = sqlite::Transaction::begin_immediate(**writer.connection_);
        if (!tx) return std::unexpected(storage_sqlite::support::storage_error(tx.error()));
        writer.transaction_.emplace(std::move(*tx));
        return writer;
    }

    // Returns `read(connection)` (a core::DomainResult of the owning module's read), run on the
    // import's own connection while it holds one: a read through the pool would wait for a
    // second connection with this one held. A dry run reads on a connection of `pool`.
    template <class Read>
    [[nodiscard]] auto read(sqlite::Pool& pool, Read read) -> decltype(read(std::declval<sqlite::Connection&>())) {
        if (transaction_) return read(transaction_->connection());
        auto connection = pool.acquire();
        if (!connection) return std::unexpected(storage_sqlite::support::storage_error(connection.error()));
        return read(**connection);
    }

    // Writes one row with `write_row(connection)` (a core::DomainResult<void> of the owning
    // module's write) and counts it, or lists the database's refusal for it; an error when the
    // refusal took the whole transaction with it.
    template <class WriteRow>
    [[nodiscard]] std::expected<void, api::ApiError> write(ImportResult& result, std::uint64_t row,
                                                           WriteRow write_row) {
        if (!transaction_) {
            ++result.imported;
            return {};
        }
        auto& connection = transaction_->connection();
        core::DomainResult<void> written = write_row(connection);
        if (written) {
            ++result.imported;
            return {};
        }
        if (!connection.in_transaction()) return std::unexpected(std::move(written.error()));
        result.errors.push_back({row, written.error().text()});
        return {};
    }

    // Commits the rows written; nothing of them stays when the commit fails.
    [[nodiscard]] std::expected<void, api::ApiError> finish() {
        if (!transaction_) return {};
        if (auto committed = transaction_->commit(); !committed) {
            return std::unexpected(storage_sqlite::support::storage_error(committed.error()));
        }
        return {};
    }

private:
    RowWriter() = default;

    // The transaction is declared after the connection it runs on, so it ends first.
    std::optional<sqlite::PooledConnection> connection_;
    std::optional<sqlite::Transaction> transaction_;
};

// One data row on its way through an import: its number in the file (the header is row 1) and
// the three ends it can come to, each counted in the import's answer.
class ImportRow {
public:
    ImportRow(RowWriter& writer, ImportResult& result, std::uint64_t number)
        : writer_(writer), result_(result), number_(number) {}

    // Counts the row as skipped (it names no key).
    [[nodiscard]] std::expected<void, api::ApiError> skip() {
        ++result_.skipped;
        return {};
    }

    // Lists the row as refused with `message`; nothing of it is written.
    [[nodiscard]] std::expected<void, api::ApiError> refuse(std::string message) {
        result_.errors.push_back({number_, std::move(message)});
        return {};
    }

    // Returns what `read` reads on the import's connection (see RowWriter::read).
    template <class Read>
    [[nodiscard]] auto read(sqlite::Pool& pool, Read read) {
        return writer_.read(pool, std::move(read));
    }

    // Writes the row with `write_row` (see RowWriter::write).
    template <class WriteRow>
    [[nodiscard]] std::expected<void, api::ApiError> write(WriteRow write_row) {
        return writer_.write(result_, number_, std::move(write_row));
    }

private:
    RowWriter& writer_;
    ImportResult& result_;
    std::uint64_t number_;
};

// Runs every data record of the sheet through `import_one(record, row)` in the writes of one
// import and answers the counts; an error of `import_one` ends the import with nothing written.
template <class ImportOne>
api::HandlerResult import_rows(api::Context& ctx, bool dry_run, const Sheet& sheet, ImportOne import_one) {
    ImportResult result;
    result.dry_run = dry_run;
    auto writer = RowWriter::open(ctx.pool(), dry_run);
    if (!writer) return std::unexpected(writer.error());
    for (std::size_t i = 1; i < sheet.records.size(); ++i) {
        ImportRow row(*writer, result, i + 1);
        if (auto done = import_one(sheet.records[i], row); !done) return std::unexpected(done.error());
    }
    if (auto committed = writer->finish(); !committed) return std::unexpected(committed.error());
    return api::record_response(result);
}

constexpr std::array<std::string_view, 13> relation_columns{"id",       "naam",   "contact",  "telefoon",   "email",
                                                            "website",  "kvk",    "btw_land", "btw_nummer", "straat",
                                                            "postcode", "plaats", "land"};

constexpr std::array<std::string_view, 5> vat_columns{"code", "omschrijving", "percentage", "rekening_te_betalen",
                                                      "rekening_te_vorderen"};

constexpr std::array<std::string_view, 4> rate_columns{"datum", "van", "naar", "koers"};

constexpr std::array<std::string_view, 5> currency_columns{"code", "naam", "symbool", "decimalen", "actief"};

}  // namespace

std::expected<std::vector<CsvRecord>, api::ApiError> read_csv_upload(api::Multipart& upload) {
    for (;;) {
        auto part = upload.next_part();
        if (!part) return std::unexpected(DomainError::validation("multipart: " + part.error().text));
        if (!*part) return std::unexpected(DomainError::validation("error.no_csv_uploaded"));
        if ((*part)->name != "file") continue;
        auto records = parse_csv(json::lossy_utf8((*part)->data));
        drop_blank_records(records);
        return records;
    }
}

api::HandlerResult import_relations(api::Context& ctx, api::Query<CsvImportQuery> query, api::Multipart upload) {
    const std::string& company = ctx.company_id();  // "relations.manage" judged there by the route
    auto sheet = open_sheet(upload, relation_columns, 2);
    if (!sheet) return std::unexpected(sheet.error());
    const auto& col = sheet->columns;

    return import_rows(ctx, query->dry_run, *sheet, [&](const CsvRecord& record, ImportRow& row) {
        const std::string id = trimmed_cell(record, col[0]);
        if (id.empty()) return row.skip();
        const std::string name = trimmed_cell(record, col[1]);
        if (name.empty()) return row.refuse("relatie " + id + ": naam is verplicht");
        std::string country = trimmed_cell(record, col[7]);
        std::string land = trimmed_cell(record, col[12]);
        ::relations::ImportedRelation relation{
            .id = id,
            .name = name,
            .contact = or_null(trimmed_cell(record, col[2])),
            .telephone = or_null(trimmed_cell(record, col[3])),
            .email = or_null(trimmed_cell(record, col[4])),
            .website = or_null(trimmed_cell(record, col[5])),
            .commerce_nr = or_null(trimmed_cell(record, col[6])),
            .tax_registration_country = country.empty() ? std::string("NL") : country,
            .tax_ident = or_null(trimmed_cell(record, col[8])),
            .street = std::string(cell(record, col[9])),
            .postal_code = std::string(cell(record, col[10])),
            .city = std::string(cell(record, col[11])),
            .country = land.empty() ? std::string("NL") : land,
            .has_contact = col[2].has_value(),
            .has_telephone = col[3].has_value(),
            .has_email = col[4].has_value(),
            .has_website = col[5].has_value(),
            .has_commerce_nr = col[6].has_value(),
            .has_tax_registration_country = col[7].has_value(),
            .has_tax_ident = col[8].has_value(),
            .has_street = col[9].has_value(),
            .has_postal_code = col[10].has_value(),
            .has_city = col[11].has_value(),
            .has_country = col[12].has_value(),
        };
        return row.write([&](sqlite::Connection& connection) {
            return ::relations::upsert_imported_relation(connection, company, relation, core::clock::now_sql_text());
        });
    });
}

api::HandlerResult import_vat_codes(api::Context& ctx, api::Query<CsvImportQuery> query, api::Multipart upload) {
    const std::string& company = ctx.company_id();  // "ledger.manage" judged there by the route
    auto sheet = open_sheet(upload, vat_columns, 3);
    if (!sheet) return std::unexpected(sheet.error());
    const auto& col = sheet->columns;

    return import_rows(ctx, query->dry_run, *sheet, [&](const CsvRecord& record, ImportRow& row) {
        const std::string code = trimmed_cell(record, col[0]);
        if (code.empty()) return row.skip();
        const std::string description = trimmed_cell(record, col[1]);
        if (description.empty()) return row.refuse("BTW-code " + code + ": omschrijving leeg");
        const std::string percentage = trimmed_cell(record, col[2]);
        if (percentage.empty()) return row.refuse("BTW-code " + code + ": percentage leeg");
        // A rate that is no percentage would poison every VAT sum that reads it later.
        const auto rate = normalised_vat_rate(percentage);
        if (!rate) return row.refuse("BTW-code " + code + ": ongeldig percentage '" + percentage + "'");
        const ::vat::codes::ImportedCode imported{.id = code,
                                                  .description = description,
                                                  .rate = *rate,
                                                  .to_pay_account_id = or_null(trimmed_cell(record, col[3])),
                                                  .to_claim_account_id = or_null(trimmed_cell(record, col[4])),
                                                  .has_to_pay_column = col[3].has_value(),
                                                  .has_to_claim_column = col[4].has_value()};
        // A code on an account outside the chart would send the VAT of every booking using it nowhere.
        for (const auto* account : {&imported.to_pay_account_id, &imported.to_claim_account_id}) {
            if (!*account) continue;
            auto known = row.read(ctx.pool(), [&](sqlite::Connection& connection) {
                return ::ledger::reads::account_names(connection, company, std::span(&**account, 1));
            });
            if (!known) return std::expected<void, api::ApiError>(std::unexpected(std::move(known.error())));
            if (known->empty()) return row.refuse("BTW-code " + code + ": rekening '" + **account + "' bestaat niet");
        }
        return row.write([&](sqlite::Connection& connection) {
            return ::vat::codes::upsert_imported_code(connection, company, imported);
        });
    });
}

api::HandlerResult import_exchange_rates(api::Context& ctx, api::Query<CsvImportQuery> query, api::Multipart upload) {
    // Rates serve every company of the installation, so only its administrators change them.
    if (auto admin = routes::auth::require_admin_permission(ctx, "admin.settings"); !admin) return api::refused(admin);
    auto sheet = open_sheet(upload, rate_columns, 4);
    if (!sheet) return std::unexpected(sheet.error());
    const auto& col = sheet->columns;

    return import_rows(ctx, query->dry_run, *sheet, [&](const CsvRecord& record, ImportRow& row) {
        const std::string date = trimmed_cell(record, col[0]);
        const std::string from = trimmed_cell(record, col[1]);
        const std::string to = trimmed_cell(record, col[2]);
        const std::string rate = trimmed_cell(record, col[3]);
        if (date.empty() && from.empty()) return row.skip();
        if (date.empty() || from.empty() || to.empty() || rate.empty()) return row.refuse("datum/van/naar/koers leeg");
        // A stored rate that does not read serves no conversion: from its day on, every one of the
        // pair would fail, as the rates route refuses it too.
        if (!::currency::positive_rate(rate)) {
            return row.refuse("ongeldige koers '" + rate + "': een getal groter dan 0 met een punt, zoals 0.9100");
        }
        return row.write([&](sqlite::Connection& connection) {
            return ::currency::upsert_imported_rate(connection, date, from, to, rate);
        });
    });
}

api::HandlerResult import_currencies(api::Context& ctx, api::Query<CsvImportQuery> query, api::Multipart upload) {
    // The currency list is installation-wide: administrators only.
    if (auto admin = routes::auth::require_admin_permission(ctx, "admin.settings"); !admin) return api::refused(admin);
    auto sheet = open_sheet(upload, currency_columns, 2);
    if (!sheet) return std::unexpected(sheet.error());
    const auto& col = sheet->columns;

    return import_rows(ctx, query->dry_run, *sheet, [&](const CsvRecord& record, ImportRow& row) {
        const std::string code = trimmed_cell(record, col[0]);
        if (code.empty()) return row.skip();
        const std::string name = trimmed_cell(record, col[1]);
        if (name.empty()) return row.refuse("valuta " + code + ": naam leeg");
        const std::int64_t decimals = currency_decimals(cell(record, col[3]));
        const std::int64_t active = currency_active(cell(record, col[4])) ? 1 : 0;
        return row.write([&](sqlite::Connection& connection) {
            return ::currency::replace_imported_currency(connection, code, name, cell(record, col[2]), decimals,
                                                         active);
        });
    });
}

}  // namespace routes::imports

api::Router routes::imports::router() {
    api::Router r;
    // CSV files of master data stay small; the common 2 MiB bound of form bodies applies.
    constexpr std::size_t csv_limit = 2'097'152;
    r.post("/csv/relations", &import_relations)
        .needs("relations.manage")
        .body_limit(csv_limit)
        .describe(
            "Imports relations from an uploaded CSV `file`, adding new ids and updating known ones; with "
            "`dry_run`, only checks it. The file is semicolon-separated with a first line of column names, in any "
            "order and any capitals: `id` and `naam` are needed, `contact`, `telefoon`, `email`, `website`, "
            "`kvk`, `btw_land`, `btw_nummer`, `straat`, `postcode`, `plaats` and `land` are read when present; a "
            "row without `id` is skipped. The file is read as UTF-8, bytes that are no UTF-8 as U+FFFD.")
        .answers<ImportResult>();
    r.post("/csv/vat-codes", &import_vat_codes)
        .needs("ledger.manage")
        .body_limit(csv_limit)
        .describe(
            "Imports VAT codes with their rates and accounts from an uploaded CSV `file`; with `dry_run`, only "
            "checks it. Semicolon-separated, a first line of column names: `code`, `omschrijving` and "
            "`percentage` are needed, `rekening_te_betalen` and `rekening_te_vorderen` are read when present. The file "
            "is read as UTF-8, bytes that are no UTF-8 as U+FFFD.")
        .answers<ImportResult>();
    r.post("/csv/exchange-rates", &import_exchange_rates)
        .needs_administrator("admin.settings")
        .body_limit(csv_limit)
        .describe(
            "Imports exchange rates (date, from, to, rate) for every company from an uploaded CSV `file`; with "
            "`dry_run`, only checks it. Semicolon-separated, a first line of column names: `datum`, `van`, "
            "`naar` and `koers`, all needed. A `koers` is a number above 0 with a point (`0.9100`); a row whose "
            "`koers` does not read so is listed among the errors, with its row number, and not stored. The file is "
            "read as UTF-8, bytes that are no UTF-8 as U+FFFD.")
        .answers<ImportResult>();
    r.post("/csv/currencies", &import_currencies)
        .needs_administrator("admin.settings")
        .body_limit(csv_limit)
        .describe(
            "Imports the installation's currencies from an uploaded CSV `file`, replacing known codes; with "
            "`dry_run`, only checks it. Semicolon-separated, a first line of column names: `code` and `naam` are "
            "needed, `symbool`, `decimalen` and `actief` are read when present. The file is read as UTF-8, bytes that "
            "are no UTF-8 as U+FFFD.")
        .answers<ImportResult>();
    return r;
}
