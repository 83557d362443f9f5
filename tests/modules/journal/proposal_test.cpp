/*
 * Follows a balance statement from workbook to proposed closing entries, starting at the core and
 * ending at the upload route. The first tests hand build_proposal() rows made in memory and check
 * how each column is closed, the next checks how the bytes of a config become UTF-8, and the last
 * send a zipped workbook as a multipart form through the API handler. An unreadable file or config
 * is answered with status 200 and "parse_error" in the body; a missing file and a session without
 * access get a 4xx status.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "formats/xlsx/archive_builder.hpp"
#include "modules/journal/proposal.hpp"
#include "support/api_fixture.hpp"

namespace {

namespace proposal = journal::proposal;

// A proposed amount as the answer writes it, "-" when absent.
std::string amount_text(const std::optional<core::Decimal>& amount) { return amount ? amount->to_string() : "-"; }
using formats::xlsx::AccountRow;
using formats::xlsx::ParsedBrugstaat;

// Cells are text as a sheet would give them, so a test can pass an unreadable value; an absent
// value stands for an empty cell. The interne value is the same on each row and no expectation
// rests on it.
AccountRow account(std::string id, std::string name, std::optional<std::string> correction,
                   std::optional<std::string> prior = std::nullopt) {
    AccountRow row;
    row.account_id = std::move(id);
    row.description = std::move(name);
    row.correctie_begin = std::move(correction);
    row.vjp = std::move(prior);
    row.interne = std::string("1");
    return row;
}

// The corrections 150.00 and -100.00 leave 50.00 open. Of the prior-year values only the 20
// counts, because "0" and "abc" are skipped. The column numbers matter as well: an override picks
// its values by comparing with them.
ParsedBrugstaat statement() {
    ParsedBrugstaat parsed;
    parsed.columns.account_col = 0;
    parsed.columns.interne_col = 1;
    parsed.columns.correctie_begin_col = 2;
    parsed.columns.vjp_col = 3;
    parsed.columns.header_row = 1;
    parsed.rows = {account("1000", "Kas", "150.00", "0"), account("1300", "Debiteuren", "-100.00", "abc"),
                   account("0100", "Gebouwen", std::nullopt, "20")};
    return parsed;
}

// Sets only the year. What the tests see besides comes from the defaults: both columns included,
// journal MEMO, closing accounts 99997 and 99998, and the first and last day of the year as dates.
proposal::ProposalConfig year(std::int32_t fiscal_year) {
    proposal::ProposalConfig config;
    config.fiscal_year = fiscal_year;
    return config;
}

// A positive value becomes a debit and a negative one a credit without its sign. The closing line
// takes what is left: 150.00 less 100.00 needs a credit of 50.00.
TEST(Proposal, ClosesEachColumnOnItsCounterAccount) {
    const auto made = proposal::build_proposal(statement(), year(2023));
    ASSERT_EQ(made.entries.size(), 2U);
    const auto& correction = made.entries[0];
    EXPECT_EQ(correction.journal_id, "MEMO");
    EXPECT_EQ(correction.date, "2023-01-01");
    EXPECT_EQ(correction.description, "Correctie beginbalans 2023");
    // Two accounts and the closing line; account 0100 has no correction and gets no line.
    ASSERT_EQ(correction.lines.size(), 3U);
    EXPECT_EQ(amount_text(correction.lines[0].debit), "150.00");
    EXPECT_EQ(correction.lines[0].description, "Correctie beginbalans 2023 (Kas)");
    EXPECT_EQ(amount_text(correction.lines[1].credit), "100.00");
    EXPECT_FALSE(correction.lines[1].debit);
    EXPECT_EQ(correction.lines[2].account_id, "99997");
    EXPECT_EQ(amount_text(correction.lines[2].credit), "50.00");
    EXPECT_EQ(correction.lines[2].description, "Correctie beginbalans 2023 (sluitpost)");

    // The prior-year column makes an entry of its own, at the end of the year: 20 on 0100, closed
    // on 99998.
    const auto& prior = made.entries[1];
    EXPECT_EQ(prior.date, "2023-12-31");
    ASSERT_EQ(prior.lines.size(), 2U);  // zero and unreadable values are skipped
    EXPECT_EQ(prior.lines[0].account_id, "0100");
    EXPECT_EQ(prior.lines[1].account_id, "99998");
    // One warning for each column that needed a closing line.
    ASSERT_EQ(made.warnings.size(), 2U);
    EXPECT_EQ(made.warnings[0],
              "Kolom 'correctie beginbalans' had een delta van 50.00; automatisch sluitpost toegevoegd op 99997.");
}

TEST(Proposal, CounterAccountAmongTheLinesOnlyWarns) {
    auto config = year(2023);
    // Account 1000 already has a line in this column. No closing line is added then: the entry
    // keeps its two lines, stays 50.00 out of balance, and the warning says so.
    config.tegen_rek_correctie = "1000";
    config.include_vjp = false;
    // A journal id of blanks and an empty date count as not given, and the defaults take their
    // place.
    config.journal_id = "  ";
    config.date_correctie = "";
    const auto made = proposal::build_proposal(statement(), config);
    ASSERT_EQ(made.entries.size(), 1U);
    EXPECT_EQ(made.entries[0].lines.size(), 2U);
    EXPECT_EQ(made.entries[0].journal_id, "MEMO");
    EXPECT_EQ(made.entries[0].date, "2023-01-01");
    ASSERT_EQ(made.warnings.size(), 1U);
    EXPECT_EQ(made.warnings[0],
              "Kolom 'correctie beginbalans' is niet in balans (delta: 50.00) ondanks dat sluitrekening 1000 al "
              "voorkomt \xE2\x80\x94 controleer de bron.");
}

// The single row has zero as its correction and -50.00 as its prior-year value, so the correction
// entry can only come from the overridden column.
TEST(Proposal, OverridesNegativeTotalsAndEmptyColumns) {
    auto parsed = statement();
    parsed.rows = {account("1000", "Kas", "0", "-50.00")};
    auto config = year(2024);
    config.correctie_col_override = 3;  // the prior-year values for the correction as well
    config.tegen_rek_vjp = " 0999 ";
    const auto made = proposal::build_proposal(parsed, config);
    ASSERT_EQ(made.entries.size(), 2U);
    // The account is credited with 50.00, so the closing line is a debit.
    EXPECT_EQ(amount_text(made.entries[0].lines.back().debit), "50.00");
    // A closing account is taken over as written, blanks included.
    EXPECT_EQ(made.entries[1].lines.back().account_id, " 0999 ");
    EXPECT_EQ(made.warnings[0],
              "Kolom 'correctie beginbalans' had een delta van -50.00; automatisch sluitpost toegevoegd op 99997.");

    // The statement has columns 0 to 3. With the prior-year column switched off as well, nothing
    // is left to propose.
    config.correctie_col_override = 9;  // no column found there: no entry, no warning
    config.include_vjp = false;
    const auto none = proposal::build_proposal(parsed, config);
    EXPECT_TRUE(none.entries.empty());
    EXPECT_TRUE(none.warnings.empty());
}

// Each amount fits by itself, but their sum does not. The column is then given up with one
// warning; no entry is made from part of it.
TEST(Proposal, TotalsBeyondTheDecimalRangeGiveNoEntry) {
    auto parsed = statement();
    const std::string huge = core::Decimal::max_value().to_string();
    parsed.rows = {account("1000", "Kas", huge), account("1001", "Kas 2", huge)};
    auto config = year(2024);
    config.include_vjp = false;
    const auto made = proposal::build_proposal(parsed, config);
    EXPECT_TRUE(made.entries.empty());
    EXPECT_EQ(made.warnings.size(), 1U);
}

TEST(ProposalConfigText, ByteOrderMarksAndInvalidBytes) {
    using namespace std::string_literals;
    // The mark itself is dropped, as it is no part of the JSON text.
    EXPECT_EQ(proposal::config_text("\xEF\xBB\xBF{}"), "{}");
    // The s suffix keeps the zero bytes; a plain literal would end at the first of them.
    EXPECT_EQ(proposal::config_text("\xFF\xFE{\0\xEB\0}\0"s), "{\xC3\xAB}");                    // UTF-16LE: {ë}
    // The pair D83D DE00 is one character: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, four bytes in
    // UTF-8.
    EXPECT_EQ(proposal::config_text("\xFE\xFF\0{\xD8\x3D\xDE\x00\0}"s), "{\xF0\x9F\x98\x80}");  // UTF-16BE pair
    EXPECT_EQ(proposal::config_text("\xFE\xFF\xDC\x00"s), "\xEF\xBF\xBD");                      // lone low surrogate
    // A broken sequence costs one replacement character per byte: C3 gives one and the "(" after
    // it is kept, while the cut-off E2 82 at the end gives two.
    EXPECT_EQ(proposal::config_text("a\xC3(\xE2\x82"), "a\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(proposal::config_text("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong "/"
    EXPECT_EQ(proposal::config_text("Zo\xC3\xAB"), "Zo\xC3\xAB");
}

// The statement of a small workbook: the year in its title, a header row with the correction
// column, and two accounts.
std::string workbook() {
    // Cells of type "s" hold an index into the strings below, so the two texts must be changed
    // together. Row 3 is left out, which lets the tests tell a row's number in the sheet from its
    // place in the list. The second amount is text in Dutch notation and has to be read as
    // -1000.50.
    const std::string sheet =
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Brugstaat 2023</t></is></c></row>"
        "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>0</v></c><c r=\"B2\" t=\"s\"><v>1</v></c></row>"
        "<row r=\"4\"><c r=\"A4\" t=\"s\"><v>2</v></c><c r=\"B4\"><v>150</v></c></row>"
        "<row r=\"5\"><c r=\"A5\" t=\"s\"><v>3</v></c><c r=\"B5\" t=\"inlineStr\"><is><t>-1.000,50</t></is></c></row>";
    const std::string strings =
        "<si><t>Rekening</t></si><si><t>Correctie beginbalans</t></si><si><t>1000 Kas</t></si>"
        "<si><t>1300 Debiteuren</t></si>";
    return test_support::zip_archive(test_support::workbook_entries({{"Brugstaat", sheet}}, strings));
}

// The parts are a list, not a map, so a test decides their order and can send the same name twice.
api::Response upload(api::Handler& handler, const std::vector<std::pair<std::string, std::string>>& parts,
                     std::string session = "sess-admin") {
    const std::string boundary = "grens42";
    std::string body;
    for (const auto& [name, data] : parts) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"";
        // Only the file part carries a file name, as a browser's form would send it.
        if (name == "file") body += "; filename=\"brugstaat.xlsx\"";
        body += "\r\n\r\n" + data + "\r\n";
    }
    // The two dashes after the last boundary end the form.
    body += "--" + boundary + "--\r\n";
    auto request = apitest::make_request(
        "POST", "/api/v1/journals/parse-saldibalans",
        {{"x-session-id", session}, {"content-type", "multipart/form-data; boundary=" + boundary}}, body);
    return handler(request);
}

TEST(SaldibalansUpload, ProposesFromTheSheetAndEchoesTheConfig) {
    apitest::ApiFixture fixture;
    auto handler = fixture.handler();
    // A config of nothing but white space counts as none, so the year has to come from the sheet's
    // title.
    auto answer = upload(handler, {{"config", " \r\n "}, {"file", workbook()}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    // The ordered kind of JSON keeps the keys as sent; the default one would sort them and hide a
    // change in their order.
    const auto json = nlohmann::ordered_json::parse(answer.body);
    EXPECT_EQ(json["status"], "ok");
    EXPECT_EQ(json["fiscal_year"], 2023);
    // The keys in the order sent, and a column or amount not found sent as null.
    std::vector<std::string> keys;
    for (const auto& item : json.items()) keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"status", "fiscal_year", "columns", "rows", "proposal", "warnings", "config"}));
    EXPECT_EQ(
        json["columns"].dump(),
        R"({"account_col":0,"interne_col":null,"correctie_begin_col":1,"vjp_col":null,"jaarrekening_col":null,"header_row":1})");
    // The source row is the sheet's own number counted from 1, while header_row and the columns
    // count from 0: the header in row 2 is sent as 1. The cell "1300 Debiteuren" is split into id
    // and description.
    EXPECT_EQ(
        json["rows"][1].dump(),
        R"({"source_row":5,"account_id":"1300","description":"Debiteuren","interne":null,"correctie_begin":"-1000.50","vjp":null,"jaarrekening":null})");
    EXPECT_EQ(json["columns"]["correctie_begin_col"], 1);
    EXPECT_EQ(json["rows"][1]["correctie_begin"], "-1000.50");
    const auto& lines = json["proposal"]["entries"][0]["lines"];
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[2]["account_id"], "99997");
    // 150 less 1000.50 is -850.50, so the closing line is a debit of 850.50.
    EXPECT_EQ(lines[2]["debit"], "850.50");
    // The config sent back is the one used, with the dates filled in from the year; closing
    // accounts not given remain null.
    EXPECT_EQ(
        json["config"].dump(),
        R"({"fiscal_year":2023,"tegen_rek_correctie":null,"tegen_rek_vjp":null,"date_correctie":"2023-01-01","date_vjp":"2023-12-31","include_correctie":true,"include_vjp":true})");

    // A config sent as UTF-16 with its byte-order mark is read like the UTF-8 text.
    std::string utf16 = "\xFF\xFE";
    // For ASCII text, each character followed by a zero byte is its UTF-16LE form.
    for (char c : std::string(R"({"fiscal_year":2031})")) {
        utf16 += c;
        utf16 += '\0';
    }
    auto wide = nlohmann::ordered_json::parse(upload(handler, {{"file", workbook()}, {"config", utf16}}).body);
    EXPECT_EQ(wide["config"]["fiscal_year"], 2031);

    // Of two file parts the last one counts, or the text that is no zip would give a parse error.
    // The config's year goes before the 2023 of the title.
    auto configured =
        upload(handler, {{"file", "not a zip"},
                         {"file", workbook()},
                         {"config", R"({"fiscal_year":2030,"date_correctie":"","include_correctie":false})"}});
    const auto second = nlohmann::ordered_json::parse(configured.body);
    EXPECT_EQ(second["config"]["fiscal_year"], 2030);
    // The empty date comes back as it was sent, not as the default date.
    EXPECT_EQ(second["config"]["date_correctie"], "");
    // The correction is switched off and the sheet has no prior-year column, so neither can give
    // an entry.
    EXPECT_TRUE(second["proposal"]["entries"].empty());
}

TEST(SaldibalansUpload, Refusals) {
    apitest::ApiFixture fixture;
    auto handler = fixture.handler();
    // The config is broken too, but the missing file is what gets reported; the next upload shows
    // the same order for a file that cannot be opened.
    auto no_file = upload(handler, {{"config", "{"}});
    EXPECT_EQ(no_file.status, 400);
    EXPECT_NE(no_file.body.find("error.no_file_uploaded"), std::string::npos);

    auto text_file = upload(handler, {{"file", "hello"}, {"config", "{"}});
    EXPECT_EQ(text_file.status, 200);
    EXPECT_NE(text_file.body.find(R"("status":"parse_error","error":"kan xlsx niet openen: )"), std::string::npos)
        << text_file.body;

    // The first lacks the year, which a config that is sent must give even though the sheet's
    // title has one; the second has text after a complete object.
    for (const char* config : {"{}", R"({"fiscal_year":2023} x)"}) {
        auto bad = upload(handler, {{"file", workbook()}, {"config", config}});
        EXPECT_NE(bad.body.find(R"("status":"parse_error","error":"invalid config json: )"), std::string::npos)
            << bad.body;
    }
    // A column number is of any size but never negative nor a fraction: the width named is usize.
    const struct {
        const char* config;
        const char* error;
    } columns[] = {
        {R"({"fiscal_year":2023,"correctie_col_override":-1})", "invalid value: integer `-1`, expected usize"},
        {R"({"fiscal_year":2023,"correctie_col_override":2.0})", "invalid type: floating point `2.0`, expected usize"},
        {R"({"fiscal_year":2023,"vjp_col_override":-1})", "invalid value: integer `-1`, expected usize"},
    };
    for (const auto& c : columns) {
        auto bad = upload(handler, {{"file", workbook()}, {"config", c.config}});
        EXPECT_EQ(bad.status, 200) << bad.body;
        // The reason is matched directly after the prefix, so its wording is part of what clients
        // receive.
        EXPECT_NE(bad.body.find(std::string(R"("status":"parse_error","error":"invalid config json: )") + c.error),
                  std::string::npos)
            << c.config << ": " << bad.body;
    }
    // A column beyond 32 bits is read whole: 2^32 + 1 is not the found column 1, and proposes no entry.
    auto far = upload(
        handler, {{"file", workbook()}, {"config", R"({"fiscal_year":2023,"correctie_col_override":4294967297})"}});
    ASSERT_EQ(far.status, 200) << far.body;
    // No other entry could fill the list: the prior-year column is included by default, but this
    // sheet has none.
    EXPECT_TRUE(nlohmann::ordered_json::parse(far.body)["proposal"]["entries"].empty()) << far.body;

    auto missing_year = upload(handler, {{"file", workbook()}, {"config", "{}"}});
    EXPECT_NE(missing_year.body.find("fiscal_year"), std::string::npos);

    // A session without access to "default" is refused whatever the query names.
    auto clerk = upload(handler, {{"file", workbook()}}, "sess-clerk");
    EXPECT_EQ(clerk.status, 403);
}

}  // namespace
