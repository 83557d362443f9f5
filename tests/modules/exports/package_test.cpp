// The accountant package, the full administration export and the package by mail over HTTP on
// the small ledger: entries, their order and bytes, the ZIP entry attributes, and refusals.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "modules/exports/books_fixture.hpp"
#include "modules/exports/package.hpp"
#include "modules/exports/zip_reader.hpp"

namespace {

using exports_test::Entry;

// Keeps archive order and repeats, so comparing the result with a literal list checks the order
// and the absence of extra entries as well as the names.
std::vector<std::string> names(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

// Exact name match, first hit wins. The pointer refers into the caller's vector, so it holds only
// while that vector lives unchanged; nullptr means no such entry.
const Entry* find(const std::vector<Entry>& entries, std::string_view name) {
    for (const auto& e : entries) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

// googletest builds a new object for each test, so a test starts with freshly seeded books, its
// own document folder and a new handler. The seven documents each stand for one case of what a
// package takes in, renames or leaves out.
class Packages : public ::testing::Test {
protected:
    Packages() {
        exports_test::seed_books(fixture.pool());
        // The process id keeps test processes that run at the same time out of each other's
        // folder. Tests within one process run one after another, and the destructor removes the
        // folder between them.
        folder = std::filesystem::temp_directory_path() / ("exports_docs_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder / "acme");
        {
            // Each stream is a temporary that closes at the end of its statement, so the bytes are
            // on disk before a request reads them.
            std::ofstream(folder / "acme" / "scan.pdf", std::ios::binary) << "on disk";
            // This file lies inside the configured storage folder but beside "acme", not in it.
            // The boundary under test is therefore the company's own subfolder, not the storage
            // root.
            std::ofstream(folder / "outside.pdf", std::ios::binary) << "secret";
        }
        apitest::exec(fixture.pool(),
                      "INSERT INTO settings (company_id, key, value) VALUES ('acme', 'document_storage_path', ?1)",
                      folder.string());
        // The arguments are bound in another order than they are passed: `at` becomes ?5
        // (uploaded_at) and `path` becomes ?6 (storage_path). size_bytes is 1 on every row,
        // whatever the content, so a total taken from that column would differ from one taken from
        // the bytes read.
        const auto document = [&](std::string_view id, std::int64_t tx, std::string_view name, std::string_view data,
                                  std::optional<std::string> path, std::string_view at) {
            apitest::exec(fixture.pool(),
                          "INSERT INTO documents (id, company_id, transaction_id, filename, mime_type, size_bytes, "
                          "data, uploaded_at, storage_path) VALUES (?1, 'acme', ?2, ?3, 'application/pdf', 1, "
                          "CAST(?4 AS BLOB), ?5, ?6)",
                          id, tx, name, data, at, path);
        };
        // d1 and d2 share booking and filename. In the accountant package the first keeps
        // "7__bon.pdf" and the second gets its document id in between, "7__d2__bon.pdf".
        document("d1", 7, "bon.pdf", "first", std::nullopt, "2024-01-15 10:00:00");
        document("d2", 7, "bon.pdf", "second", std::nullopt, "2024-01-15 11:00:00");
        // Holds both kinds of path separator; each becomes an underscore, giving "a_b_c.pdf", so
        // the name adds no folder level inside the archive.
        document("d3", 7, "a/b\\c.pdf", "slashes", std::nullopt, "2024-01-15 12:00:00");
        document("d4", 8, "scan.pdf", "", (folder / "acme" / "scan.pdf").string(), "2024-02-03 10:00:00");
        // gone.pdf is never written to the folder, so this row points at nothing; the exports skip
        // it and still succeed.
        document("d5", 8, "gone.pdf", "", (folder / "acme" / "gone.pdf").string(), "2024-02-03 11:00:00");
        document("d6", 8, "steal.pdf", "", (folder / "outside.pdf").string(), "2024-02-03 12:00:00");
        // Booking 10 is not posted, which tells the two exports apart: the accountant package
        // leaves this document out, the full export includes it.
        document("d7", 10, "concept.pdf", "unposted", std::nullopt, "2024-02-11 10:00:00");
        handler = fixture.handler();
    }
    // Runs after a failed ASSERT too, since that only returns from the test body. The members
    // still exist here, so `folder` is usable.
    ~Packages() override { std::filesystem::remove_all(folder); }

    // Declared before `handler`, so it is constructed first and destroyed last; the handler made
    // from it never outlives it.
    apitest::ApiFixture fixture;
    std::filesystem::path folder;
    api::Handler handler;
};

TEST_F(Packages, TheAccountantPackageHoldsItsEntriesInOrderWithTheirBytes) {
    const api::Response response = exports_test::get(handler, "/api/v1/exports/accountant?company_id=acme&year=2024");
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.headers.get("content-type"), "application/zip");
    EXPECT_EQ(response.headers.get("content-disposition"), "attachment; filename=\"accountant-bundle-acme-2024.zip\"");

    const auto entries = exports_test::read_zip(response.body);
    EXPECT_EQ(names(entries),
              (std::vector<std::string>{"xaf-2024.xml", "proefbalans-2024.csv", "README.txt", "documents/7__bon.pdf",
                                        "documents/7__d2__bon.pdf", "documents/7__a_b_c.pdf", "documents/8__scan.pdf"}))
        << "two documents of one name are both packed; a missing file and a file outside the company's "
           "folder are left out; documents of unposted bookings are not packed";
    // Stops the test here, because the checks below index up to entry 6 and the comparison of
    // names above does not stop on failure.
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[3].bytes, "first");
    EXPECT_EQ(entries[4].bytes, "second");
    // These bytes were written to scan.pdf by the constructor, so the entry was filled from the
    // file at storage_path.
    EXPECT_EQ(entries[6].bytes, "on disk");

    // Account 9999 has no movements; the dollar booking counts in euros; 10.05 stays 10,05; the
    // file opens as UTF-8 in a spreadsheet by its byte-order mark.
    EXPECT_EQ(entries[1].bytes,
              "\xEF\xBB\xBFRekening;Omschrijving;Type;Debet;Credit;Saldo\n"
              "1100;\"Bank\";Balans;99,00;0,00;99,00\n"
              "1300;\"Debiteuren\";Balans;131,05;99,00;32,05\n"
              "1500;\"Af te dragen BTW\";Balans;0,00;21,00;-21,00\n"
              "8000;\"Omzet ''hoog'', diensten\";W&V;0,00;110,05;-110,05\n"
              "TOTAAL;;;230,05;230,05;0,00\n");

    const std::string& readme = entries[2].bytes;
    // Compared only up to the label, because the moment of generation that follows differs per
    // run.
    EXPECT_TRUE(readme.starts_with("Accountants-export 2024\n" + std::string(50, '=') + "\n\nGegenereerd op: "));
    EXPECT_NE(readme.find("\nBedrijf:        acme\nBoekjaar:       2024\nBoekingen:      4\n\n"), std::string::npos)
        << "without company_name the company id; no VAT or KvK lines; unposted bookings counted:\n"
        << readme;
    EXPECT_NE(readme.find("- xaf-2024.xml       XAF 3.2 audit file (primaire bron)\n"
                          "- proefbalans-2024.csv  Proefbalans (semicolon-separated, NL decimaal)\n"
                          "- README.txt           Dit bestand\n\n"
                          "De XAF is de authoritatieve bron voor de accountant.\n"
                          "De CSV is bedoeld voor snelle controle in Excel.\n"),
              std::string::npos);

    for (const auto& entry : entries) {
        EXPECT_EQ(entry.compression, ZIP_CM_DEFLATE) << entry.name;
        EXPECT_EQ(entry.opsys, ZIP_OPSYS_UNIX) << entry.name;
        // For a Unix entry the upper 16 bits of the external attributes hold the file mode. A
        // regular file with 0644 is octal 0100644, or 0x81A4, so the whole value starts as
        // 0x81A40000.
        EXPECT_EQ(entry.attributes >> 16, S_IFREG | 0644u) << entry.name;
        // A DOS date packs (year - 1980) << 9, month << 5 and day: 1 January 1980 gives 0 + 32 + 1
        // = 33, with time 0. A fixed date keeps the clock out of the entry headers.
        EXPECT_EQ(exports_test::local_header_time(response.body, entry.name), (std::pair<unsigned, unsigned>{0, 33}))
            << entry.name << " is dated 1980-01-01 00:00:00";
    }
}

TEST_F(Packages, TheAccountantPackageQueryAndItsRefusals) {
    // Only the three generated entries remain. The parameter defaults to true, as the request
    // without it in the previous test packs the documents.
    const auto without = exports_test::read_zip(
        exports_test::get(handler, "/api/v1/exports/accountant?company_id=acme&year=2024&include_attachments=false")
            .body);
    EXPECT_EQ(names(without), (std::vector<std::string>{"xaf-2024.xml", "proefbalans-2024.csv", "README.txt"}));

    // A year without lines has no valid audit file, so no package either.
    const api::Response empty_year = exports_test::get(handler, "/api/v1/exports/accountant?company_id=acme&year=2019");
    EXPECT_EQ(empty_year.status, 400);
    EXPECT_NE(empty_year.body.find("error.xaf.no_lines"), std::string::npos) << empty_year.body;

    // Several causes share status 400, so a row also names a piece of the body that tells which
    // check refused the request.
    struct Refusal {
        std::string target;
        std::string session;
        int status;
        std::string contains;
    };
    // The query is decoded strictly: a year is required, a repeated key is refused, and
    // include_attachments takes "false" but not "1". The clerk is refused company beta with 400
    // and a permission error, while sess-plain is refused acme with 403.
    const std::vector<Refusal> refusals = {
        {"/api/v1/exports/accountant?company_id=acme", "sess-clerk", 400, "Failed to deserialize query string"},
        {"/api/v1/exports/accountant?company_id=acme&year=2024&include_attachments=1", "sess-clerk", 400,
         "Failed to deserialize query string"},
        {"/api/v1/exports/accountant?company_id=acme&year=2024&year=2025", "sess-clerk", 400, "duplicate field"},
        {"/api/v1/exports/accountant?company_id=acme&year=300000", "sess-clerk", 400, "expected a year from 1 to 9999"},
        {"/api/v1/exports/accountant?company_id=beta&year=2024", "sess-clerk", 400, "error.permission_denied"},
        {"/api/v1/exports/full?company_id=beta", "sess-clerk", 400, "error.permission_denied"},
        {"/api/v1/exports/csv/relations?company_id=beta", "sess-clerk", 400, "error.permission_denied"},
        {"/api/v1/exports/accountant?company_id=acme&year=2024", "sess-plain", 403, ""},
    };
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it; the target in
    // the message identifies the row.
    for (const auto& refusal : refusals) {
        const api::Response response = exports_test::get(handler, refusal.target, refusal.session);
        EXPECT_EQ(response.status, refusal.status) << refusal.target << ": " << response.body;
        EXPECT_NE(response.body.find(refusal.contains), std::string::npos) << refusal.target << ": " << response.body;
    }
}

TEST_F(Packages, TheTrialBalanceNeutralisesFormulaAccountIdsAndDescriptions) {
    // The ledger route takes any account id that is not blank, so a client can name an account
    // after a formula; the trial balance must hand it to the spreadsheet as text.
    const auto create = [&](std::string body) {
        api::Request request = apitest::make_request(
            "POST", "/api/v1/ledger?company_id=acme",
            {{"x-session-id", "sess-clerk"}, {"content-type", "application/json"}}, std::move(body));
        return handler(request);
    };
    // The raw string needs its own delimiter: the id ends in a parenthesis followed by a quote,
    // which would close a plain R"( literal halfway through the JSON.
    const api::Response hyperlink = create(
        R"json({"company_id":"acme","id":"=HYPERLINK(\"http://x\";\"y\")","description":"-2+3","account_type":"Balance"})json");
    ASSERT_EQ(hyperlink.status, 200) << hyperlink.body;
    const api::Response command = create(
        R"json({"company_id":"acme","id":"@cmd","description":"=cmd|' /C calc'!A0","account_type":"ProfitLoss"})json");
    ASSERT_EQ(command.status, 200) << command.body;
    // The trial balance omits accounts without movements, so the two new accounts need a posted
    // booking in 2024 before they can appear at all.
    apitest::exec(fixture.pool(),
                  "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, "
                  "date, currency, is_posted) VALUES ('acme', 20, 'MEMO', 'x', 2, 2024, '2024-02-20', 'EUR', 1)");
    // One debit and one credit of 5.00 keep the booking balanced, so both column totals rise by
    // the same amount.
    apitest::exec(fixture.pool(),
                  "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
                  "description, amount, debit_credit) VALUES "
                  "('acme', 20, 1, '=HYPERLINK(\"http://x\";\"y\")', '2024-02-20', 'x', '5.00', 'Debit'), "
                  "('acme', 20, 2, '@cmd', '2024-02-20', 'x', '5.00', 'Credit')");

    const auto entries = exports_test::read_zip(
        exports_test::get(handler, "/api/v1/exports/accountant?company_id=acme&year=2024&include_attachments=false")
            .body);
    ASSERT_EQ(entries.size(), 3u);
    // A leading apostrophe turns the ids and descriptions into text. '@cmd needs no quotes as an
    // id, while descriptions are quoted throughout. Saldo is debit minus credit, so 0,00 - 5,00
    // gives -5,00 without an apostrophe. Each total grows from 230,05 to 235,05 and the balance
    // stays 0,00.
    EXPECT_EQ(entries[1].bytes,
              "\xEF\xBB\xBFRekening;Omschrijving;Type;Debet;Credit;Saldo\n"
              "1100;\"Bank\";Balans;99,00;0,00;99,00\n"
              "1300;\"Debiteuren\";Balans;131,05;99,00;32,05\n"
              "1500;\"Af te dragen BTW\";Balans;0,00;21,00;-21,00\n"
              "8000;\"Omzet ''hoog'', diensten\";W&V;0,00;110,05;-110,05\n"
              "\"'=HYPERLINK(\"\"http://x\"\";\"\"y\"\")\";\"'-2+3\";Balans;5,00;0,00;5,00\n"
              "'@cmd;\"'=cmd|' /C calc'!A0\";W&V;0,00;5,00;-5,00\n"
              "TOTAAL;;;235,05;235,05;0,00\n")
        << "an id holding quotes and the separator is quoted with its quotes doubled; negative amounts stay "
           "numbers";
}

TEST_F(Packages, TheFullExportHoldsEveryTableButNoCredentialsOrBlobs) {
    // OR REPLACE lets the insert succeed where a key is already stored. One row is a credential
    // and one is ordinary, so the test sees both what the export drops and what it must keep.
    apitest::exec(
        fixture.pool(),
        "INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('acme', 'smtp_password', 'geheim'), "
        "('acme', 'company_kvk', '12345678')");
    const api::Response response = exports_test::get(handler, "/api/v1/exports/full?company_id=acme");
    ASSERT_EQ(response.status, 200) << response.body;
    const std::string disposition = std::string(response.headers.get("content-disposition").value_or(""));
    // The first 43 characters end just after "20"; what follows in the file name is left open.
    EXPECT_EQ(disposition.substr(0, 43), "attachment; filename=\"corvanta-full-acme-20");

    const auto entries = exports_test::read_zip(response.body);
    // One company.json, 30 tables, five documents, then manifest and README: 38 entries. Tables
    // take indexes 1 to 30, documents 31 to 35, and the last two 36 and 37. The documents are d1,
    // d2, d3, d4 and d7. ASSERT guards the indexing below.
    ASSERT_EQ(entries.size(), 1u + 30u + 5u + 2u) << "five documents can be read";
    EXPECT_EQ(entries.front().name, "company.json");
    EXPECT_EQ(entries[1].name, "relations.json");
    EXPECT_EQ(entries[30].name, "budgets.json");
    EXPECT_EQ(entries[31].name, "documents/d1__bon.pdf");
    // Here the prefix is the document id, not the booking id as in the accountant package, so two
    // documents of one name in one booking do not clash.
    EXPECT_EQ(entries[33].name, "documents/d3__a_b_c.pdf");
    EXPECT_EQ(entries[36].name, "manifest.json");
    EXPECT_EQ(entries[37].name, "README.txt");
    EXPECT_EQ(find(entries, "documents/d6__steal.pdf"), nullptr) << "a path outside the documents folder is not read";

    // created_at varies, so its value is taken from the entry itself and put back into the
    // expected text. Everything else is compared literally: key order, two-space indent and null
    // for absent values.
    EXPECT_EQ(find(entries, "company.json")->bytes,
              "{\n  \"id\": \"acme\",\n  \"name\": \"Acme\",\n  \"tax_ident\": null,\n  \"tax_registration_country\": "
              "\"NL\",\n  \"street\": null,\n  \"city\": null,\n  \"postal_code\": null,\n  \"country\": \"NL\",\n  "
              "\"created_at\": " +
                  nlohmann::json(nlohmann::json::parse(find(entries, "company.json")->bytes)["created_at"]).dump() +
                  "\n}");
    const std::string& settings = find(entries, "settings.json")->bytes;
    EXPECT_EQ(settings.find("geheim"), std::string::npos);
    EXPECT_NE(settings.find("12345678"), std::string::npos);
    // The table listing omits the content column; the bytes travel as separate entries under
    // documents/.
    EXPECT_EQ(find(entries, "documents.json")->bytes.find("\"data\""), std::string::npos);
    // An empty table is still written, as an empty list, so the number of entries does not depend
    // on which tables hold rows.
    EXPECT_EQ(find(entries, "exchange_rates.json")->bytes, "[]");
    // Five bookings here against the four counted in the accountant README: this table is not
    // narrowed to what that package counts.
    EXPECT_EQ(nlohmann::json::parse(find(entries, "transactions.json")->bytes).size(), 5u);

    // ordered_json keeps the keys as written. Plain json sorts them, and the check on the first
    // key of row_counts would then say nothing about the order in the file.
    const auto manifest = nlohmann::ordered_json::parse(find(entries, "manifest.json")->bytes);
    EXPECT_EQ(manifest["format"], "corvanta-full-export");
    EXPECT_EQ(manifest["company_id"], "acme");
    EXPECT_EQ(manifest["row_counts"]["transaction_lines"], 11);
    EXPECT_EQ(manifest["row_counts"]["settings"], 2) << "the credential row is not counted";
    EXPECT_EQ(manifest["row_counts"].begin().key(), "relations");
    // Lengths of "first", "second", "slashes", "on disk" and "unposted", 33 together. Summing
    // size_bytes over these five rows would give 5, so the total comes from the bytes packed.
    EXPECT_EQ(manifest["attachments_total_bytes"], 5 + 6 + 7 + 7 + 8);
    EXPECT_TRUE(std::string(manifest["exported_at"]).ends_with("+00:00"));

    const std::string& readme = find(entries, "README.txt")->bytes;
    EXPECT_EQ(readme.substr(0, 40), "Corvanta volledige administratie-export\n");
    EXPECT_NE(readme.find("- company.json       Bedrijfsgegevens\n- manifest.json      Metadata + record-counts\n"
                          "- relations.json\n"),
              std::string::npos);
    // The README lists the tables in archive order, relations first and budgets last, with nothing
    // after them.
    EXPECT_TRUE(readme.ends_with("- budgets.json\n"));
}

TEST_F(Packages, TheFullExportOfAnUnknownCompanyAndItsRateLimit) {
    // Calls the builder directly, without a session or route. An unknown company is no error at
    // this level: it yields an archive whose company.json holds just the id.
    const auto unknown = exports::build_full_export(fixture.pool(), "nobody");
    ASSERT_TRUE(unknown) << unknown.error().text();
    const auto entries = exports_test::read_zip(unknown->bytes);
    // The same fixed entries as for a known company, 1 + 30 + 2 = 33, with no documents.
    ASSERT_EQ(entries.size(), 1u + 30u + 2u);
    EXPECT_EQ(entries.front().bytes, "{\n  \"id\": \"nobody\"\n}");
    EXPECT_EQ(entries[1].bytes, "[]");

    // Twenty exports in a row must succeed, so that the refusal below falls on exactly the
    // twenty-first. ASSERT ends the test at the first one refused early.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(exports_test::get(handler, "/api/v1/exports/full?company_id=acme").status, 200);
    }
    const api::Response limited = exports_test::get(handler, "/api/v1/exports/full?company_id=acme");
    EXPECT_EQ(limited.status, 429);
    EXPECT_NE(limited.body.find("error.export.rate_limited"), std::string::npos) << limited.body;
}

TEST_F(Packages, ThePackageByMailRefusesWithoutRecipientOrMailServer) {
    const auto post = [&](std::string body) {
        api::Request request = apitest::make_request(
            "POST", "/api/v1/exports/accountant/email?company_id=acme",
            {{"x-session-id", "sess-clerk"}, {"content-type", "application/json"}}, std::move(body));
        return handler(request);
    };
    // Must come before accountant_email is stored below. No mail server is configured either, so
    // this answer also shows that the recipient is checked first.
    const api::Response no_recipient = post(R"({"company_id":"acme","year":2024,"to":""})");
    EXPECT_EQ(no_recipient.status, 400);
    EXPECT_NE(no_recipient.body.find("error.accountant_email_missing"), std::string::npos) << no_recipient.body;

    apitest::exec(fixture.pool(),
                  "INSERT INTO settings (company_id, key, value) VALUES ('acme', 'accountant_email', "
                  "'accountant@example.com')");
    // The body names no recipient, yet the request gets past that check: the stored
    // accountant_email fills in. It then stops at the mail server settings, so no mail is sent.
    const api::Response no_server = post(R"({"company_id":"acme","year":2024})");
    EXPECT_EQ(no_server.status, 400);
    EXPECT_NE(no_server.body.find("\"reason\":\"Email not configured (smtp_host is empty)\""), std::string::npos)
        << no_server.body;

    // A body without the year fails decoding with 422, whereas a query string without it gives
    // 400.
    const api::Response no_year = post(R"({"company_id":"acme"})");
    EXPECT_EQ(no_year.status, 422);
    // The query still names acme, where the clerk has access; the refusal shows that the company
    // in the body is the one judged.
    const api::Response other_company = post(R"({"company_id":"beta","year":2024})");
    EXPECT_EQ(other_company.status, 400);
    EXPECT_NE(other_company.body.find("error.permission_denied"), std::string::npos);
}

}  // namespace
