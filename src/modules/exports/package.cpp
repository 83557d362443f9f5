/*
 * Builds the export downloads as byte strings in memory: CSV lists, a trial balance and two kinds
 * of ZIP package. A CSV list takes its columns from a layout, its rows from the store, and passes
 * each value through a conversion before the CSV writer appends it. The accountant package
 * combines the audit file, the trial balance and a README; the full export dumps tables as JSON
 * beside a manifest. A failing list read or required archive entry ends the build with an error,
 * while a document that cannot be read or packed is skipped.
 */
#include "modules/exports/package.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/clock.hpp"
#include "core/date.hpp"
#include "formats/csv/writer.hpp"
#include "modules/exports/audit_content.hpp"
#include "modules/exports/files.hpp"
#include "modules/exports/public/zip_archive.hpp"
#include "shared/settings.hpp"

namespace exports {

namespace {

// The UTF-8 byte order mark; both CSV builders put it before the header line, so it must stay the
// very first bytes of the text.
constexpr std::string_view bom = "\xEF\xBB\xBF";

// How a stored value becomes a CSV field.
enum class Kind { Text, Telephone, Stored, Integer, Flag, Decimals, LineCount };

// Ties one CSV source to its file. Names in the header, entries in kinds and columns selected by
// store::csv_rows are matched by position alone, so a column added or moved in one must be changed
// in all three.
struct CsvLayout {
    std::string_view file_name;
    std::string_view header;
    std::vector<Kind> kinds;  // one per selected column, in header order
};

CsvLayout layout_of(CsvSource source) {
    switch (source) {
        case CsvSource::Relations:
            return {"relaties.csv",
                    "id;naam;contact;telefoon;email;website;kvk;btw_land;btw_nummer;straat;postcode;plaats;land",
                    {Kind::Text, Kind::Text, Kind::Text, Kind::Telephone, Kind::Text, Kind::Text, Kind::Text,
                     Kind::Text, Kind::Text, Kind::Text, Kind::Text, Kind::Text, Kind::Text}};
        case CsvSource::VatCodes:
            return {"btw-codes.csv",
                    "code;omschrijving;percentage;rekening_te_betalen;rekening_te_vorderen",
                    {Kind::Text, Kind::Text, Kind::Stored, Kind::Text, Kind::Text}};
        case CsvSource::Templates:
            // The fifth column, aantal_regels, is read as JSON text and shown as the number of its
            // elements, so the template lines themselves do not appear in the file.
            return {"sjablonen.csv",
                    "id;naam;omschrijving;dagboek;aantal_regels;terugkerend;interval;laatste_gebruik",
                    {Kind::Text, Kind::Text, Kind::Text, Kind::Text, Kind::LineCount, Kind::Flag, Kind::Text,
                     Kind::Stored}};
        case CsvSource::ExchangeRates:
            return {"wisselkoersen.csv", "datum;van;naar;koers", {Kind::Stored, Kind::Text, Kind::Text, Kind::Stored}};
        case CsvSource::Currencies:
            return {"valuta.csv",
                    "code;naam;symbool;decimalen;actief",
                    {Kind::Text, Kind::Text, Kind::Text, Kind::Decimals, Kind::Flag}};
        case CsvSource::Periods:
            return {"periodes.csv",
                    "boekjaar;periode;omschrijving;begindatum;einddatum;status",
                    {Kind::Integer, Kind::Integer, Kind::Text, Kind::Stored, Kind::Stored, Kind::Text}};
    }
    // Reached only by a value that matches none of the cases; the layout then has no name, header
    // or columns.
    return {};
}

// One field of a row: its text and how the CSV writer treats it.
struct Field {
    std::string text;
    formats::csv::CellKind kind = formats::csv::CellKind::Text;
};

// A value of another storage kind than its column's takes the column's fallback.
Field field_of(Kind kind, const sqlite::Value& value) {
    using formats::csv::CellKind;
    // At most one of the two pointers is set. NULL, or a value stored as another type, leaves the
    // wanted pointer null, and the case below then picks its fallback instead of failing the
    // export.
    const auto* text = std::get_if<std::string>(&value);
    const auto* integer = std::get_if<std::int64_t>(&value);
    switch (kind) {
        case Kind::Text: return {text ? *text : std::string(), CellKind::Text};
        case Kind::Telephone: return {text ? *text : std::string(), CellKind::Telephone};
        // Dates and decimals as stored: a sign stays, any other formula start is neutralised.
        case Kind::Stored: return {text ? *text : std::string(), CellKind::Figure};
        case Kind::Integer: return {integer ? std::to_string(*integer) : std::string("0"), CellKind::Figure};
        // A currency without a stored integer here is written with 2 decimals, unlike the plain
        // integer columns, which fall back to 0.
        case Kind::Decimals: return {integer ? std::to_string(*integer) : std::string("2"), CellKind::Figure};
        // Any non-zero integer counts as "ja"; zero, NULL and text all give "nee".
        case Kind::Flag: return {integer && *integer != 0 ? "ja" : "nee", CellKind::Text};
        // A stored text of [{},{}] gives 2; NULL or text that is no JSON array gives 0.
        case Kind::LineCount: return {std::to_string(text ? json_array_length(*text) : 0), CellKind::Figure};
    }
    return {};
}

std::string year_text(std::int32_t year) { return std::to_string(year); }

// Reads the clock at every call, so two calls within one build can fall in different minutes or,
// around midnight, on different dates.
std::string now_local(std::string_view pattern) { return core::format_local(core::clock::now(), pattern); }

// The trial balance's description: its double quotes become two apostrophes and its
// semicolons commas; the writer then encloses it in double quotes.
std::string description_text(std::string_view description) {
    // Works per byte, which leaves accented letters whole because the bytes of a multi-byte UTF-8
    // character never equal these ASCII signs. For example, Kas "A"; B becomes Kas ''A'', B.
    std::string inner;
    for (const char c : description) {
        if (c == '"') {
            inner += "''";
        } else if (c == ';') {
            inner += ',';
        } else {
            inner += c;
        }
    }
    return inner;
}

// Every archive error becomes a Storage error, whatever kind it had; the label in front tells a
// failed entry ("zip: ") from a failed close ("zip finish: ").
core::DomainError zip_error(std::string_view label, const core::DomainError& error) {
    return core::DomainError::storage(std::string(label) + error.text());
}

// The order here is the order of the JSON entries, of row_counts in the manifest and of the lines
// in the README. Keep the size in step with the list: a name too many does not compile, but a name
// too few leaves an empty table name at the end that the export would try to read.
constexpr std::array<std::string_view, 30> full_export_tables = {
    "relations",
    "relation_bank_accounts",
    "ledger_accounts",
    "vat_codes",
    "vat_rate_periods",
    "vat_return_mappings",
    "ob_rubriek_mapping",
    "fiscal_years",
    "fiscal_periods",
    "journals",
    "transactions",
    "transaction_lines",
    "documents",
    "booking_templates",
    "bank_profiles",
    "settings",
    "audit_log",
    "exchange_rates",
    "margin_goods",
    "margin_period_totals",
    "annual_report_sections",
    "annual_report_section_accounts",
    "annual_report_texts",
    "stakeholders",
    "fixed_assets",
    "account_suggestion_rules",
    "account_exclusion_rules",
    "partner_profit_shares",
    "ocr_supplier_rules",
    "budgets",
};

// Compares the declared column type without regard to ASCII case, so "BLOB" and "Blob" match. The
// whole type must be these four letters; "BLOB(16)" does not match.
bool is_blob(std::string_view type) {
    if (type.size() != 4) return false;
    constexpr std::string_view blob = "blob";
    for (std::size_t i = 0; i < 4; ++i) {
        char c = type[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != blob[i]) return false;
    }
    return true;
}

// Keeps a missing value apart from an empty one in company.json: NULL, or a value that is not
// text, becomes JSON null, while an empty text stays "".
nlohmann::ordered_json text_or_null(const sqlite::Value& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return nullptr;
}

std::string pretty(const nlohmann::ordered_json& value) {
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

// Writes the header line even when the company has no rows, so an empty list still gives a file
// with its column names.
core::DomainResult<ExportFile> build_csv_export(sqlite::Pool& pool, CsvSource source, std::string_view company_id) {
    const CsvLayout layout = layout_of(source);
    auto rows = store::csv_rows(pool, source, company_id);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::string body(bom);
    body += layout.header;
    body += '\n';
    // Both vectors are reused for each row. The fields hold the texts and must stay alive and
    // unchanged until append_row has used the cells built from them.
    std::vector<Field> fields(layout.kinds.size());
    std::vector<formats::csv::Cell> cells(layout.kinds.size());
    for (const auto& row : *rows) {
        for (std::size_t i = 0; i < layout.kinds.size(); ++i) {
            fields[i] = field_of(layout.kinds[i], row.at(i));
            cells[i] = {fields[i].text, fields[i].kind};
        }
        formats::csv::append_row(body, cells, ';');
    }
    return ExportFile{std::string(layout.file_name), std::move(body)};
}

// Lists the accounts in the order the store returns them and looks up each one's debit and credit
// for the year. The totals add the full amounts while each printed figure is cut to two decimals,
// so they can differ from the sum of the printed lines: two debits of 0.005 print as "0,00" each,
// with a total of "0,01".
core::DomainResult<std::string> build_trial_balance_csv(sqlite::Pool& pool, std::string_view company_id,
                                                        std::int32_t fiscal_year) {
    auto accounts = store::ledger_accounts(pool, company_id);
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    auto sums = store::account_sums(pool, company_id, fiscal_year);
    if (!sums) return std::unexpected(std::move(sums.error()));
    // The file is meant for a spreadsheet (the README says so): without the mark a Dutch Excel
    // reads it as Windows-1252 and garbles every accented description.
    std::string text(bom);
    text += "Rekening;Omschrijving;Type;Debet;Credit;Saldo\n";
    core::Decimal total_debit;
    core::Decimal total_credit;
    // Turns an overflow into an error, so a total is never written with a wrong amount.
    const auto add = [](const core::Decimal& a, const core::Decimal& b) -> core::DomainResult<core::Decimal> {
        auto sum = a.checked_add(b);
        if (!sum) return std::unexpected(core::DomainError::storage("trial balance: sum exceeds the decimal range"));
        return *sum;
    };
    for (const auto& account : *accounts) {
        const auto found = sums->find(account.id);
        if (found == sums->end()) continue;
        const auto& [debit, credit] = found->second;
        // Tests both sides rather than the balance: an account with 100 debit and 100 credit keeps
        // its line with "0,00" as balance, and only one without amounts on either side is left
        // out.
        if (debit.is_zero() && credit.is_zero()) continue;
        // Debit minus credit, so a credit balance is negative: 100 debit and 250 credit give
        // "-150,00".
        auto balance = debit.checked_sub(credit);
        auto next_debit = add(total_debit, debit);
        auto next_credit = add(total_credit, credit);
        if (!balance || !next_debit || !next_credit) {
            return std::unexpected(core::DomainError::storage("trial balance: sum exceeds the decimal range"));
        }
        // The totals move on only after all three results have been checked, since reading a
        // failed one would be invalid.
        total_debit = *next_debit;
        total_credit = *next_credit;
        // Every account type other than Balance is shown as "W&V".
        formats::csv::append_row(
            text,
            {formats::csv::text(account.id), formats::csv::quoted_text(description_text(account.description)),
             formats::csv::text(account.account_type == AccountType::Balance ? "Balans" : "W&V"),
             formats::csv::figure(format_decimal_comma(debit)), formats::csv::figure(format_decimal_comma(credit)),
             formats::csv::figure(format_decimal_comma(*balance))},
            ';');
    }
    // The last line's balance comes from the totals themselves; it is "0,00" when debit and credit
    // are equal over all listed accounts.
    auto difference = total_debit.checked_sub(total_credit);
    if (!difference) return std::unexpected(core::DomainError::storage("trial balance: sum exceeds the decimal range"));
    formats::csv::append_row(text,
                             {formats::csv::text("TOTAAL"), formats::csv::text(""), formats::csv::text(""),
                              formats::csv::figure(format_decimal_comma(total_debit)),
                              formats::csv::figure(format_decimal_comma(total_credit)),
                              formats::csv::figure(format_decimal_comma(*difference))},
                             ';');
    return text;
}

// Describes the accountant package in Dutch. The file names listed here are typed out separately
// from those in build_accountant_bundle, so a renamed entry must be changed in both. It has no
// error result of its own.
std::string build_readme(sqlite::Pool& pool, std::string_view company_id, std::int32_t fiscal_year) {
    const std::string name = storage_sqlite::get_setting(pool, company_id, "company_name", company_id);
    const std::string vat = storage_sqlite::get_setting(pool, company_id, "company_vat", "");
    const std::string kvk = storage_sqlite::get_setting(pool, company_id, "company_kvk", "");
    const std::int64_t count = store::transaction_count(pool, company_id, fiscal_year);
    const std::string year = year_text(fiscal_year);
    std::string text = "Accountants-export " + year + "\n" + std::string(50, '=') + "\n\n";
    text += "Gegenereerd op: " + now_local("%Y-%m-%d %H:%M") + "\n";
    text += "Bedrijf:        " + name + "\n";
    // A company without a VAT or KvK number gets no line for it, rather than a label with nothing
    // behind it.
    if (!vat.empty()) text += "BTW-nummer:     " + vat + "\n";
    if (!kvk.empty()) text += "KvK-nummer:     " + kvk + "\n";
    text += "Boekjaar:       " + year + "\n";
    text += "Boekingen:      " + std::to_string(count) + "\n\n";
    text += "Inhoud\n------\n";
    text += "- xaf-" + year + ".xml       XAF 3.2 audit file (primaire bron)\n";
    text += "- proefbalans-" + year + ".csv  Proefbalans (semicolon-separated, NL decimaal)\n";
    text += "- README.txt           Dit bestand\n\n";
    text += "De XAF is de authoritatieve bron voor de accountant.\n";
    text += "De CSV is bedoeld voor snelle controle in Excel.\n";
    return text;
}

// Builds the three fixed files before opening the archive. The audit file goes first, so a company
// without ledger accounts or a year without posted lines ends here with that file's error, before
// the other reads.
core::DomainResult<ExportFile> build_accountant_bundle(sqlite::Pool& pool, std::string_view company_id,
                                                       std::int32_t fiscal_year, bool include_attachments) {
    auto audit_file = build_audit_file(pool, company_id, fiscal_year);
    if (!audit_file) return std::unexpected(std::move(audit_file.error()));
    auto trial_balance = build_trial_balance_csv(pool, company_id, fiscal_year);
    if (!trial_balance) return std::unexpected(std::move(trial_balance.error()));
    std::string readme = build_readme(pool, company_id, fiscal_year);

    const std::string year = year_text(fiscal_year);
    ZipArchive archive;
    if (auto added = archive.add("xaf-" + year + ".xml", std::move(*audit_file)); !added) {
        return std::unexpected(zip_error("zip: ", added.error()));
    }
    if (auto added = archive.add("proefbalans-" + year + ".csv", std::move(*trial_balance)); !added) {
        return std::unexpected(zip_error("zip: ", added.error()));
    }
    if (auto added = archive.add("README.txt", std::move(readme)); !added) {
        return std::unexpected(zip_error("zip: ", added.error()));
    }

    // Failing to read the list of documents ends the build, but failing to read the content of one
    // document only leaves that document out. The README does not mention what was skipped.
    if (include_attachments) {
        auto documents = store::package_documents(pool, company_id, fiscal_year);
        if (!documents) return std::unexpected(std::move(documents.error()));
        for (const auto& document : *documents) {
            auto content = store::document_content(pool, company_id, document);
            if (!content) continue;
            // The transaction number in front separates equal file names of different
            // transactions: transaction 12 with "a/b.pdf" gives "documents/12__a_b.pdf".
            const std::string prefix = "documents/" + std::to_string(document.transaction_id) + "__";
            std::string name = prefix + sanitize_filename(document.filename);
            // Two documents of one name on one transaction are both packed, told apart by id.
            if (archive.contains(name)) {
                // The test above sees the name after its slashes were replaced, so "a/b.pdf" and
                // "a_b.pdf" on one transaction also meet here. With id "d7" the second becomes
                // "documents/12__d7__a_b.pdf".
                name = prefix + sanitize_filename(document.id) + "__" + sanitize_filename(document.filename);
            }
            // A document whose entry cannot be added is left out; the package goes on.
            if (!archive.add(name, std::move(*content))) continue;
        }
    }

    auto bytes = archive.finish();
    if (!bytes) return std::unexpected(zip_error("zip finish: ", bytes.error()));
    return ExportFile{"accountant-bundle-" + file_name_part(company_id) + "-" + year + ".zip", std::move(*bytes)};
}

// Packs company.json first, then one JSON file per table, the documents, the manifest and the
// README. The manifest has to follow the tables and documents because it reports their row counts
// and packed bytes.
core::DomainResult<ExportFile> build_full_export(sqlite::Pool& pool, std::string_view company_id) {
    auto company = store::company_row(pool, company_id);
    if (!company) return std::unexpected(std::move(company.error()));
    nlohmann::ordered_json company_json = nlohmann::ordered_json::object();
    // Two levels: the result tells whether the read worked, the optional inside it whether the
    // company has a row. Without a row the export goes on, and company.json holds only the id
    // asked for.
    if (*company) {
        const sqlite::Row& row = **company;
        const auto text = [&](std::size_t i) {
            const auto* value = std::get_if<std::string>(&row.at(i));
            return value ? *value : std::string();
        };
        company_json["id"] = text(0);
        company_json["name"] = text(1);
        // These names must follow the column order of store::company_row after id and name: the
        // first, tax_ident, is read from position 2 and the last, created_at, from position 8.
        const std::array<std::string_view, 7> optional_columns = {
            "tax_ident", "tax_registration_country", "street", "city", "postal_code", "country", "created_at"};
        for (std::size_t i = 0; i < optional_columns.size(); ++i) {
            company_json[std::string(optional_columns[i])] = text_or_null(row.at(i + 2));
        }
    } else {
        company_json["id"] = std::string(company_id);
    }

    ZipArchive archive;
    if (auto added = archive.add("company.json", pretty(company_json)); !added) {
        return std::unexpected(zip_error("zip: ", added.error()));
    }

    nlohmann::ordered_json row_counts = nlohmann::ordered_json::object();
    for (const std::string_view table : full_export_tables) {
        // The columns come from the database itself, so a column added to a listed table is
        // exported without a change here.
        auto columns = store::table_columns(pool, table);
        if (!columns) return std::unexpected(std::move(columns.error()));
        std::vector<std::string> kept;
        bool has_company = false;
        for (const auto& [name, type] : *columns) {
            // Binary columns stay out of the JSON; the contents of documents are packed as
            // separate files further down.
            if (is_blob(type)) continue;
            has_company = has_company || name == "company_id";
            kept.push_back(name);
        }
        TableDump dump;
        // Without a company_id column the rows cannot be limited to this company, so the table is
        // not read. It still gets its entry and its row count, both with the initial values of
        // TableDump.
        if (has_company) {
            auto dumped = store::dump_table(pool, table, kept, company_id);
            if (!dumped) return std::unexpected(std::move(dumped.error()));
            dump = std::move(*dumped);
        }
        row_counts[std::string(table)] = dump.count;
        if (auto added = archive.add(std::string(table) + ".json", std::move(dump.json)); !added) {
            return std::unexpected(zip_error("zip: ", added.error()));
        }
    }

    std::int64_t attachment_bytes = 0;
    auto documents = store::documents_by_upload(pool, company_id);
    if (!documents) return std::unexpected(std::move(documents.error()));
    for (const auto& document : *documents) {
        auto content = store::document_content(pool, company_id, document);
        if (!content) continue;
        // The size is taken before the content is moved into the archive, as the moved string no
        // longer tells it.
        const auto size = static_cast<std::int64_t>(content->size());
        const std::string name = "documents/" + document.id + "__" + sanitize_filename(document.filename);
        // Only a document that was really added counts, so attachments_total_bytes matches what is
        // packed: of two files of 100 and 50 bytes where the second cannot be added, it is 100.
        if (auto added = archive.add(name, std::move(*content)); added) attachment_bytes += size;
    }

    nlohmann::ordered_json manifest = nlohmann::ordered_json::object();
    manifest["format"] = "corvanta-full-export";
    manifest["format_version"] = 2;
    manifest["exported_at"] = core::clock::now().to_rfc3339();
    manifest["company_id"] = std::string(company_id);
    // The same version text is typed again in the README below; change both together.
    manifest["corvanta_version"] = "0.95.33";
    manifest["row_counts"] = std::move(row_counts);
    manifest["attachments_layout"] = "documents/<id>__<filename>";
    manifest["attachments_total_bytes"] = attachment_bytes;
    if (auto added = archive.add("manifest.json", pretty(manifest)); !added) {
        return std::unexpected(zip_error("zip: ", added.error()));
    }

    std::string readme = "Corvanta volledige administratie-export\n" + std::string(40, '=') + "\n\n";
    readme += "Bedrijf:    " + std::string(company_id) + "\n";
    readme += "Versie:     Corvanta 0.95.33\n";
    readme += "Datum:      " + now_local("%Y-%m-%d %H:%M") + "\n\n";
    readme += "Deze ZIP bevat alle gegevens van dit bedrijf in JSON-formaat,\n";
    // The escaped bytes are the two accented letters of "één" in UTF-8, written so that they do
    // not depend on the encoding of the source.
    readme += "rechtstreeks gedumpt uit de database. Per tabel \xC3\xA9\xC3\xA9n bestand.\n";
    readme += "Dit is de anti-vendor-lock-in export: combineer met de XAF voor\n";
    readme += "een complete migratie naar een ander pakket.\n\n";
    readme += "Inhoud\n------\n";
    readme += "- company.json       Bedrijfsgegevens\n";
    readme += "- manifest.json      Metadata + record-counts\n";
    // Uses the same list as the dump loop, so the README names exactly the table files that were
    // packed.
    for (const std::string_view table : full_export_tables) readme += "- " + std::string(table) + ".json\n";
    if (auto added = archive.add("README.txt", std::move(readme)); !added) {
        return std::unexpected(zip_error("zip: ", added.error()));
    }

    auto bytes = archive.finish();
    if (!bytes) return std::unexpected(zip_error("zip finish: ", bytes.error()));
    // The id is reduced to file name characters here, while the manifest and README keep it as
    // given. The date is the local one at the moment of finishing.
    return ExportFile{"corvanta-full-" + file_name_part(company_id) + "-" + now_local("%Y-%m-%d") + ".zip",
                      std::move(*bytes)};
}

}  // namespace exports
