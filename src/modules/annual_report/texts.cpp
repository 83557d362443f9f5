/*
 * Serves the annual report's stored and default texts, its figures as JSON and its PDF, and builds
 * the router that ties these handlers and those for fixed assets, capital and profit shares to
 * paths and permissions. Handlers that work on a company take its id from the request context,
 * call the database or the report code, and hand a failure back as an unexpected error. The
 * handlers share no state of their own: save_text writes the rows that list_texts reads. The JSON
 * and the PDF of a report go through the same options_of, so equal query parameters give both the
 * same options.
 */
#include "core/clock.hpp"
#include "core/text.hpp"
#include "http/guards.hpp"
#include "modules/annual_report/figures_routes.hpp"
#include "modules/annual_report/public/report.hpp"
#include "shared/records.hpp"
#include "sql/repository_support.hpp"

namespace {

using core::DomainError;
using storage_sqlite::support::storage_error;

// A switch that the query leaves out counts as false, so a request with neither gets both options
// off. The braces fill ReportOptions by position, and both values are bool: swapping them, or the
// fields they fill, would still compile and would exchange their meaning.
annual_report::report::ReportOptions options_of(const ::annual_report::AnnualReportQuery& query) {
    return {query.post_result_destination.value_or(false), query.exclude_result_accounts.value_or(false)};
}

// The file name carries the company id only in the characters a header value and a file system
// take as they are; any other byte becomes "_".
std::string safe_file_name(std::string_view name) {
    std::string out;
    for (char c : name) {
        // The ranges are spelled out in ASCII, so the result does not depend on a locale. The test
        // works per byte, not per character: "acme bv/1" becomes "acme_bv_1", and a UTF-8 letter
        // of two bytes becomes two underscores. Different ids can therefore give the same name,
        // which must not be used as a key.
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '_' || c == '-';
        out += kept ? c : '_';
    }
    return out;
}

}  // namespace

namespace routes::annual_report {

// Reads the rows of the context's company only. The upsert in save_text relies on company and key
// being unique together, so no row here overwrites another in the object.
api::HandlerResult list_texts(api::Context& ctx) {
    auto rows = ctx.pool().query("SELECT key, value FROM annual_report_texts WHERE company_id = ?1 ORDER BY key",
                                 ctx.company_id());
    if (!rows) return std::unexpected(storage_error(rows.error()));
    // Starting from an explicit object lets a company without stored texts answer `{}` instead of
    // an error. A column that does not read as text becomes an empty string.
    json::Value texts = json::Value::object();
    for (const auto& row : *rows)
        texts[row.get_at<std::string>(0).value_or("")] = row.get_at<std::string>(1).value_or("");
    return api::json_response(texts);
}

// Stores one text for the context's company. The body supplies only the key and the value, and the
// answer repeats the key exactly as it was stored.
api::HandlerResult save_text(api::Context& ctx, api::Json<::annual_report::UpsertTextBody> body) {
    const std::string& company = ctx.company_id();  // "report.custom" judged there by the route
    // Trimming serves this check only. The key is stored as sent, so " intro" and "intro" are two
    // separate texts; a key of nothing but white space is refused before the database is touched.
    if (core::trim(body->key).empty()) return std::unexpected(DomainError::validation("key is required"));
    // One statement covers both the first save and a later one, so no read is needed beforehand.
    // The conflict clause needs a unique index on exactly (company_id, key); without it SQLite
    // refuses the statement. A second save of the same key replaces the value and the time, and
    // the row stays one row.
    auto saved = ctx.pool().execute(
        "INSERT INTO annual_report_texts (company_id, key, value, updated_at) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT(company_id, key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
        company, body->key, body->value, core::clock::now_sql_text());
    if (!saved) return std::unexpected(storage_error(saved.error()));
    json::Value answer = json::Value::object();
    answer["status"] = "saved";
    answer["key"] = body->key;
    return api::json_response(answer);
}

// The context stays unnamed because the answer depends on the legal form alone: neither the
// company nor its stored texts play a part.
api::HandlerResult text_defaults(api::Context&, api::Query<::annual_report::TextDefaultsQuery> query) {
    const auto texts = ::annual_report::default_texts(query->legal_form);
    // An empty result means that the legal form is not known. That is the caller's input, so it
    // becomes a validation error naming the form sent, not a storage error.
    if (!texts) return std::unexpected(DomainError::validation("Invalid legal_form '" + query->legal_form + "'"));
    json::Value answer = json::Value::object();
    for (const auto& [key, value] : *texts) answer[key] = value;
    return api::json_response(answer);
}

api::HandlerResult generate_report(api::Context& ctx, api::Query<::annual_report::AnnualReportQuery> query) {
    auto data = ::annual_report::report::build_report_data(ctx.pool(), ctx.company_id(), query->fiscal_year,
                                                           options_of(*query));
    // The report code already answers with an error the handler can return, so it is moved on
    // unchanged. Wrapping it in storage_error, as the handlers with their own SQL do, would lose
    // its kind.
    if (!data) return std::unexpected(std::move(data.error()));
    return api::json_response(*data);
}

// Renders for the same company, year and options as generate_report, but answers the finished
// bytes under a file name instead of JSON.
api::HandlerResult annual_report_pdf(api::Context& ctx, api::Query<::annual_report::AnnualReportQuery> query) {
    auto rendered =
        ::annual_report::report::render_pdf(ctx.pool(), ctx.company_id(), query->fiscal_year, options_of(*query));
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    // The id goes through safe_file_name because the name is placed between quotes in a header
    // below, where a quote or a line break would end the value early. Year 2026 and company "a/b"
    // give "jaarrekening-2026-a_b.pdf".
    const std::string file_name =
        "jaarrekening-" + std::to_string(query->fiscal_year) + "-" + safe_file_name(ctx.company_id()) + ".pdf";
    // The bytes are moved into the response, so `rendered` must not be read for them after this
    // line. The content type is set afterwards, since the body is built through the text helper
    // but holds a PDF.
    api::Response response = api::Response::text(200, std::move(rendered->bytes));
    response.headers.set("Content-Type", "application/pdf");
    // "inline" asks the browser to show the PDF in place; the file name serves when the user saves
    // it.
    response.headers.set("Content-Disposition", "inline; filename=\"" + file_name + "\"");
    return response;
}

}  // namespace routes::annual_report

// The definition stands outside the namespace block, but its qualified name makes the body look
// names up in routes::annual_report, so the handlers need no prefix. The three permissions split
// the paths by effect: viewing, changing stored report data, and making bookings. A new route
// should take the one that fits what its handler does, not its HTTP verb.
api::Router routes::annual_report::figures_router() {
    constexpr std::string_view read = "report.view";
    constexpr std::string_view write = "report.custom";
    constexpr std::string_view book = "booking.create";
    api::Router r;
    r.get("/fixed-assets", &list_fixed_assets)
        .needs(read)
        .describe(
            "The company's fixed assets, optionally of one `category`, with their purchase and depreciation terms; "
            "answers a JSON list.");
    // Routes marked with company_from take the company from the JSON body. The handler still reads
    // it from the context, as save_text does, so that the company whose permission was judged is
    // the one written to.
    r.post("/fixed-assets", &create_fixed_asset)
        .needs(write)
        .company_from(api::in_body())
        .describe(
            "Adds a fixed asset with its purchase price and depreciation terms; answers `{\"status\": \"created\", "
            "\"id\": ...}`.");
    r.put("/fixed-assets/update", &update_fixed_asset)
        .needs(write)
        .company_from(api::in_body())
        .describe("Changes the fields sent of one fixed asset; answers `{\"status\": \"updated\", \"id\": ...}`.");
    r.del("/fixed-assets/delete", &delete_fixed_asset)
        .needs(write)
        .describe("Deletes one fixed asset and answers `{\"status\": \"deleted\"}`.");
    // A POST that asks only for the viewing permission, because it is a preview. The next route,
    // which does book, asks for the booking permission.
    r.post("/fixed-assets/calculate-depreciation", &calculate_depreciation)
        .needs(read)
        .describe("Previews the year's depreciation of every fixed asset, with book values and totals; books nothing.");
    r.post("/fixed-assets/post-depreciation", &post_depreciation)
        .needs(book)
        .describe(
            "Books the year's depreciation of the fixed assets in the memo journal, once a year; answers its "
            "transaction id or why none was made.");
    r.get("/fixed-assets/kia", &calculate_kia)
        .needs(read)
        .describe(
            "Works out the year's small-scale investment deduction (KIA) from the qualifying assets bought in it "
            "(each of at least 450.00, bought on a day of the fiscal year); changes nothing. The server holds the "
            "bracket table of 2026 only: for fiscal year 2026 `kia` holds the deduction; for any other year the "
            "qualifying assets and their total are listed, `kia` is null and `kia_available` false.");
    r.get("/capital-mutations", &capital_mutations)
        .needs(read)
        .describe(
            "Each partner's capital in the year: opening balance, withdrawals, contributions, interest, profit share "
            "and closing balance. The year-end close's booking of the result is neither a withdrawal nor a "
            "contribution; an owner's figures take the chart's private accounts (\"Privé-opnamen\", "
            "\"Privé-stortingen\") beside the accounts he names, and, for the company's only owner, every account "
            "of the \"Eigen vermogen\" sections.");
    r.post("/capital-mutations/book-correction", &book_correction)
        .needs(book)
        .company_from(api::in_body())
        .describe(
            "Books a correction on the first day of the fiscal year (1 July for a year from July) so a partner's "
            "opening capital matches the figure sent; answers the amount and transaction id.");
    r.post("/capital-mutations/book-voorraadmutation", &book_inventory_mutation)
        .needs(book)
        .company_from(api::in_body())
        .describe(
            "Books the year's stock change between the inventory and cost-of-sales accounts (an amount or a target "
            "closing balance).");
    r.get("/profit-shares", &list_profit_shares)
        .needs(read)
        .describe("The partners' agreed profit shares, of one `fiscal_year` or of every year (newest first).")
        .answers<storage_sqlite::ItemsAnswer<::annual_report::ProfitShareRow>>();
    r.post("/profit-shares", &save_profit_share)
        .needs(write)
        .company_from(api::in_body())
        .describe(
            "Stores or replaces a partner's profit share for a fiscal year; answers `{\"status\": \"saved\", \"id\": "
            "...}`. A year's row takes the place of the stakeholder's standing share and interest for that year. The "
            "server keeps no date of joining or leaving and splits the year's whole result by its shares: a partner "
            "who joins or leaves during a year is entered with a row for that year holding the share agreed for it "
            "(for instance by the months he was a partner), the capital he brings in or takes out booked on his "
            "capital account on its day; for the years after he left, a row with share 0 (deleting the stakeholder "
            "deletes his rows of every year).");
    r.del("/profit-shares/delete", &delete_profit_share)
        .needs(write)
        .describe("Deletes one agreed profit share and answers `{\"status\": \"deleted\"}`.");
    r.get("/texts", &list_texts)
        .needs(read)
        .describe("The company's annual report texts as one JSON object from text key to text.");
    r.post("/texts", &save_text)
        .needs(write)
        .company_from(api::in_body())
        .describe(
            "Stores or replaces one annual report text by its `key`; answers `{\"status\": \"saved\", \"key\": ...}`.");
    r.get("/text-defaults", &text_defaults)
        .needs(read)
        .describe(
            "The default annual report texts of a `legal_form`, as one JSON object from text key to text; stores "
            "nothing.");
    r.get("/generate", &generate_report)
        .needs(read)
        .describe(
            "The annual report's figures and texts for the year and the year before, with its balance check. The "
            "equity's movement and the partners' blocks of a closed year leave out the close's own booking of the "
            "result, so they are those of the year before its close. The check calls no sheet balanced whose "
            "assets hold an equity account (of the chart's category \"Eigen vermogen\", or one a stakeholder names "
            "as capital or current account), and lists such accounts under `equity_in_assets`.");
    r.get("/pdf", &annual_report_pdf).needs(read).describe("The annual report as a Dutch PDF (download).");
    return r;
}
