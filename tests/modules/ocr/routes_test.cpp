// The OCR routes over HTTP where a case file cannot reach: uploads built in the test (a PDF with a
// text layer, a scanned PDF, a receipt image drawn and read by the real local OCR program), the
// OCR service faked on loopback, stand-in programs for the status probe, and the rate limit.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "modules/ocr/engine.hpp"
#include "support/api_fixture.hpp"
#include "support/image_bytes.hpp"
#include "support/loopback_peer.hpp"
#include "support/receipt_image.hpp"
#include "support/temp_dir.hpp"

namespace {

// The same text goes into the content-type header and into the body, so the two must change
// together. The rate limit test also spells it out by hand in its broken body. It must not occur
// in a field's content, or that part would end early.
constexpr std::string_view boundary = "ocrtestboundary";

// A picture header within the local program's limits; the stand-in programs never decode it.
const std::string upload_png = test_support::png_of_size(600, 800);

// One part of an upload. Without a file_name the part carries no filename attribute and so is a
// plain form value, not a file.
struct Field {
    std::optional<std::string> file_name;
    std::string content;
};

// Names the parts f0, f1 and so on, and copies each content byte for byte between the blank line
// and the closing CRLF. An empty list gives just the closing delimiter, a form without parts,
// which the rate limit tests use as a cheap failing attempt. File names go in unescaped, so they
// must not hold a quote or a line break.
std::string multipart(const std::vector<Field>& fields) {
    std::string body;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        body +=
            "--" + std::string(boundary) + "\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) + "\"";
        if (fields[i].file_name) body += "; filename=\"" + *fields[i].file_name + "\"";
        body += "\r\nContent-Type: application/octet-stream\r\n\r\n" + fields[i].content + "\r\n";
    }
    return body + "--" + std::string(boundary) + "--\r\n";
}

class OcrRoutes : public ::testing::Test {
protected:
    // Uploads are refused unless this setting is exactly "true", so it is switched on before each
    // test.
    void SetUp() override { set("ocr_enabled", "true"); }

    // Inserts or overwrites, so a test can change the same key several times. The row belongs to
    // company 'default', yet uploads for 'acme' follow it too: the text layer test switches
    // suggestions off here and sees the effect in acme.
    void set(std::string_view key, std::string_view value) {
        apitest::exec(fixture_.pool(),
                      "INSERT INTO settings (company_id, key, value) VALUES ('default', ?1, ?2) "
                      "ON CONFLICT(company_id, key) DO UPDATE SET value = excluded.value",
                      std::string(key), std::string(value));
    }

    // Calls the handler directly with a hand-made request. An empty company leaves the query
    // parameter out altogether. Uploads count towards the limit of twenty per user, failed ones
    // included, so a test that is not about the limit has to stay within that number.
    api::Response upload(const std::vector<Field>& fields, std::string_view session = "sess-admin",
                         std::string_view company = "") {
        const std::string target =
            "/api/v1/ocr/extract" + (company.empty() ? std::string() : "?company_id=" + std::string(company));
        auto request =
            apitest::make_request("POST", target,
                                  {{"x-session-id", std::string(session)},
                                   {"content-type", "multipart/form-data; boundary=" + std::string(boundary)}},
                                  multipart(fields));
        return handler_(request);
    }

    api::Response get(std::string target, std::string_view session = "sess-admin") {
        auto request = apitest::make_request("GET", std::move(target), {{"x-session-id", std::string(session)}});
        return handler_(request);
    }

    // Starts the fake OCR service and points the setting at it.
    void start_service() {
        // A port of 0 means the script did not start. ASSERT_NE leaves just this helper, which
        // must return void for it, and the setting then stays unwritten. The address ends in a
        // slash while the batch test expects the path /v1/ocr/batch, so joining the two must not
        // double the slash.
        const int port = service_.start("tests/modules/ocr/fake_ocr_service.py", service_dir_.path().string(), {});
        ASSERT_NE(port, 0);
        set("lumiscan_service_url", "http://127.0.0.1:" + std::to_string(port) + "/");
    }
    // The kind is the name of a file, "batch" or "single", in the directory handed to the script
    // at its start; the first line is the status and the rest the body. It can be rewritten while
    // the service runs. Where no such file exists, the tests expect a 503 with the text "busy".
    void service_answers(std::string_view kind, std::string_view status_and_body) {
        test_support::write_text_file(service_dir_.file(kind), std::string(status_and_body));
    }

    // Writes a shell script and returns its path for the ocr_binary_path setting. The execute
    // permission has to be added afterwards, because a newly written file lacks it and could not
    // be started.
    std::string program(std::string_view name, std::string_view body) {
        const std::string path = programs_.file(name);
        test_support::write_text_file(path, "#!/bin/sh\n" + std::string(body));
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    apitest::ApiFixture fixture_;
    // Members are initialised in the order of declaration, so this one has to stay below fixture_,
    // from which it is made.
    api::Handler handler_ = fixture_.handler();
    test_support::TempDir service_dir_{"ocr_routes_service"};
    test_support::TempDir programs_{"ocr_routes_programs"};
    // Declared after the directories and therefore destroyed before them, so the service object is
    // gone before the directory it was given.
    test_support::ScriptPeer service_;
};

// The ordered variant keeps the keys as the response wrote them, which the comparisons of dump()
// and of the key list rely on. A body that is not JSON throws, and the test fails.
nlohmann::ordered_json body_of(const api::Response& response) { return nlohmann::ordered_json::parse(response.body); }

// The values are near misses: other capitals or a leading blank do not count as "true", so the
// setting is compared without trimming or folding case.
TEST_F(OcrRoutes, SwitchedOffUnlessExactlyTrue) {
    for (std::string_view value : {"false", "TRUE", " true"}) {
        set("ocr_enabled", value);
        const auto answer = upload({{"bon.png", "x"}});
        EXPECT_EQ(answer.status, 400) << value;
        EXPECT_EQ(body_of(answer)["error_key"], "error.ocr.disabled");
    }
}

TEST_F(OcrRoutes, UploadFieldsAndTheRateLimit) {
    // Neither part counts as an upload, the first because its content is empty although it has a
    // file name. This is also attempt one of the twenty counted below.
    const auto empty = upload({{"bon.pdf", ""}, {std::nullopt, ""}});
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(body_of(empty)["error"], "No file uploaded");
    EXPECT_EQ(body_of(empty)["error_key"], "error.import");

    // Built by hand because multipart() always finishes its headers and closes the form. Here the
    // blank line after the part's header is absent, so parsing fails. It is attempt two.
    auto broken = apitest::make_request(
        "POST", "/api/v1/ocr/extract",
        {{"x-session-id", "sess-admin"}, {"content-type", "multipart/form-data; boundary=" + std::string(boundary)}},
        "--ocrtestboundary\r\nno headers end");
    const auto refused = handler_(broken);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(body_of(refused)["error"], "upload error: Error parsing `multipart/form-data` request");

    // Twenty attempts in five minutes are allowed per caller, failed ones included.
    for (int i = 2; i < 20; ++i) EXPECT_EQ(upload({}).status, 400);
    // The two requests above and the eighteen of the loop, i from 2 to 19, make twenty. This one
    // is the twenty-first and is refused before its missing file is reported.
    const auto limited = upload({});
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(body_of(limited)["error"], "error.ocr.rate_limited");
    EXPECT_EQ(upload({}, "sess-clerk", "acme").status, 400) << "another caller has a count of his own";
}

TEST_F(OcrRoutes, ABodyBeyondTwoMebibytesIsAnUploadError) {
    // Two mebibytes are 2,097,152 bytes; the content of 2,100,000 is already 2,848 over, before
    // the form's own headers are added.
    const auto answer = upload({{"big.png", std::string(2'100'000, 'x')}});
    EXPECT_EQ(answer.status, 400);
    const auto json = body_of(answer);
    EXPECT_EQ(json["error_key"], "error.import");
    const std::string error = json["error"];
    // Both prefixes are accepted, so the test does not depend on whether the limit is hit while
    // the form is parsed or while the file's bytes are read.
    EXPECT_TRUE(error.starts_with("upload error: ") || error.starts_with("read error: ")) << error;
}

TEST_F(OcrRoutes, EqualScoresKeepTheSupplierNameMatch) {
    // The guess 'Kiosk Centraal' names r2 exactly; the text's word 'kiosk' names r1 (first by id)
    // exactly too: on equal scores the name match stands.
    apitest::exec(fixture_.pool(),
                  "INSERT INTO relations (company_id, id, name) VALUES ('default', 'r1', "
                  "'Kiosk Zuid'), ('default', 'r2', 'Kiosk Centraal')");
    const auto json = body_of(
        upload({{"k.pdf", test_support::receipt_pdf({"Kiosk Centraal", "Totaal 4,50 betaald met pinpas bij kassa"})}}));
    // Both relations reach 1.0 here. If the match on the text's words replaced an equal score, r1
    // would be returned.
    EXPECT_EQ(json["supplier_match"]["relation_id"], "r2");
    EXPECT_EQ(json["supplier_match"]["relation_name"], "Kiosk Centraal");
    EXPECT_DOUBLE_EQ(json["supplier_match"]["score"].get<double>(), 1.0);
}

TEST_F(OcrRoutes, PdfTextLayerGivesTheWholeProposal) {
    // The service runs although it should not be needed. That gives the check for a missing
    // request log its meaning: a call would have been answered and logged.
    start_service();
    apitest::exec(fixture_.pool(),
                  "INSERT INTO relations (company_id, id, name) VALUES ('acme', 'r1', 'Jansen Bouw'), "
                  "('acme', 'r2', 'Bakkerij de Vries')");
    // The rule's rate of 9 differs from the 21 on the receipt on purpose of telling them apart:
    // vat_rate must come from the text and suggested_vat_rate from the rule.
    apitest::exec(fixture_.pool(),
                  "INSERT INTO ocr_supplier_rules (company_id, supplier_pattern, account_id, vat_rate, relation_id, "
                  "times_used) VALUES ('acme', 'bakkerij de vries', '4000', 9, 'r2', 12)");
    const std::string pdf = test_support::receipt_pdf(
        {"Bakkerij De Vries B.V.", "Datum 15-03-2024", "Brood 3,40", "Taart 8,70", "BTW 21% 2,10", "Totaal 12,10"});
    // The capitals in the extension do not keep the upload from being read as a PDF, and the name
    // comes back unchanged.
    const auto answer = upload({{"Bon.PDF", pdf}}, "sess-clerk", "acme");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto json = body_of(answer);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    // Compares the order of the keys as well as their presence, so moving a field in the response
    // fails here too.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"filename", "source", "date", "total", "vat_amount", "vat_rate", "vat_lines",
                                        "subtotal", "supplier_guess", "supplier_match", "validation", "raw_text",
                                        "suggested_account_id", "suggested_vat_rate", "suggested_relation_id",
                                        "matched_pattern", "match_times_used", "match_kind", "confidence"}));
    EXPECT_EQ(json["filename"], "Bon.PDF");
    EXPECT_EQ(json["source"], "pdf");
    EXPECT_EQ(json["date"], "2024-03-15");
    EXPECT_EQ(json["total"], "12.10");
    EXPECT_EQ(json["vat_amount"], "2.10");
    EXPECT_EQ(json["vat_rate"], 21);
    EXPECT_EQ(json["vat_lines"].dump(), R"([{"rate":21,"amount":"2.10"}])");
    // No line of the receipt prints this figure. It follows from the total less the VAT, 12.10 -
    // 2.10 = 10.00, and 21% of 10.00 is again 2.10, which makes the validation below consistent.
    EXPECT_EQ(json["subtotal"], "10.00");
    EXPECT_EQ(json["supplier_guess"], "Bakkerij De Vries B.V.");
    EXPECT_EQ(json["supplier_match"]["relation_id"], "r2");
    EXPECT_DOUBLE_EQ(json["supplier_match"]["score"].get<double>(), 1.0);  // the text word matches exactly
    EXPECT_EQ(json["validation"].dump(), R"({"vat_consistent":true,"warnings":[]})");
    EXPECT_EQ(json["suggested_account_id"], "4000");
    EXPECT_EQ(json["suggested_vat_rate"], 9);
    EXPECT_EQ(json["suggested_relation_id"], "r2");
    EXPECT_EQ(json["matched_pattern"], "bakkerij de vries");
    EXPECT_EQ(json["match_times_used"], 12);
    // The supplier is compared as "bakkerij de vries b v", which contains the rule's pattern but
    // does not equal it. Such a match stays at low confidence even with twelve uses.
    EXPECT_EQ(json["match_kind"], "substring");
    EXPECT_EQ(json["confidence"], "low");
    EXPECT_FALSE(std::filesystem::exists(service_dir_.file("requests.jsonl"))) << "a text layer needs no OCR";

    // Suggestions off: no rule, but the relation is still matched.
    set("account_suggestions_enabled", "false");
    const auto off = body_of(upload({{"b.pdf", pdf}}, "sess-clerk", "acme"));
    EXPECT_EQ(off["suggested_account_id"], nullptr);
    EXPECT_EQ(off["confidence"], nullptr);
    EXPECT_EQ(off["supplier_match"]["relation_id"], "r2");
}

TEST_F(OcrRoutes, RuleRankingAndConfidence) {
    apitest::exec(fixture_.pool(),
                  "INSERT INTO ocr_supplier_rules (company_id, supplier_pattern, account_id, times_used, dismissed_at) "
                  "VALUES ('default', 'kiosk', 'A', 9, NULL), ('default', 'kiosk centraal', 'B', 2, NULL), "
                  "('default', 'bakkerij de vries b v', 'C', 99, '2024-01-01T00:00:00+00:00'), "
                  "('default', 'bakkerij de vries b v x', 'D', 5, NULL)");
    const auto kiosk = body_of(
        upload({{"k.pdf", test_support::receipt_pdf({"Kiosk Centraal", "Koffie 2,50", "Totaal 2,50 euro ok"})}}));
    // Rule B's pattern is the whole supplier name and A's just a part of it, yet A with nine uses
    // is expected over B with two. An exact match does not win by itself.
    EXPECT_EQ(kiosk["suggested_account_id"], "A");
    EXPECT_EQ(kiosk["match_kind"], "substring");
    EXPECT_EQ(kiosk["confidence"], "low");
    // The rule was inserted without a VAT rate, and none is made up for it.
    EXPECT_EQ(kiosk["suggested_vat_rate"], nullptr);

    // The dismissed exact rule is skipped; the next one contains the supplier.
    const auto vries =
        body_of(upload({{"v.pdf", test_support::receipt_pdf({"Bakkerij De Vries B.V.", "Totaal 12,10 betaald pin"})}}));
    // Rule C has 99 uses and the exact name, so it would win if dismissed_at were ignored. D's
    // pattern is longer than the supplier name, whereas "kiosk" above was shorter: a substring
    // match works in both directions.
    EXPECT_EQ(vries["suggested_account_id"], "D");

    // C goes before D takes over its pattern, so that one rule alone holds it and the answers
    // below can come from nowhere else.
    apitest::exec(fixture_.pool(), "DELETE FROM ocr_supplier_rules WHERE account_id = 'C'");
    apitest::exec(fixture_.pool(),
                  "UPDATE ocr_supplier_rules SET supplier_pattern = 'bakkerij de vries b v' "
                  "WHERE account_id = 'D'");
    // The two counts lie on either side of the border for exact matches: five uses give high
    // confidence, four give medium.
    for (auto [used, confidence] : {std::pair{5, "high"}, {4, "medium"}}) {
        apitest::exec(fixture_.pool(), "UPDATE ocr_supplier_rules SET times_used = ?1 WHERE account_id = 'D'", used);
        const auto exact = body_of(
            upload({{"v.pdf", test_support::receipt_pdf({"Bakkerij De Vries B.V.", "Totaal 12,10 betaald pin"})}}));
        EXPECT_EQ(exact["match_kind"], "exact");
        EXPECT_EQ(exact["confidence"], confidence) << used;
    }
}

// A PDF holding one image stream with the DCT filter, the way a scanner writes pages.
std::string scanned_pdf() {
    // The image objects hang on no page, and the page tree counts one page, yet two images are
    // expected in the batch: they are found as streams in the file, not through the pages. The
    // filter is written once as a name and once as an array, and both forms must be recognised.
    // Length 9 is the length of "JPEGPAGE1", so a changed content needs a changed length.
    std::string pdf =
        "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
        "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>\nendobj\n"
        "4 0 obj\n<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /Filter /DCTDecode /Length 9 >>\n"
        "stream\nJPEGPAGE1\nendstream\nendobj\n"
        "5 0 obj\n<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /Filter [/DCTDecode] /Length 9 >>\n"
        "stream\nJPEGPAGE2\nendstream\nendobj\n"
        "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
    return pdf;
}

TEST_F(OcrRoutes, ScannedPdfPagesGoToTheServiceInOneBatch) {
    start_service();
    service_answers("batch", "200 OK\n{\"results\":[{\"text\":\"Totaal 4,50\"},{\"text\":\"  \"},{\"page\":3}]}");
    const auto answer = upload({{"scan.pdf", scanned_pdf()}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto json = body_of(answer);
    EXPECT_EQ(json["source"], "pdf-images");
    // The blank second text is kept as it came, two spaces after the separator, because the first
    // page did give text. The third result has no text and adds no separator.
    EXPECT_EQ(json["raw_text"], "Totaal 4,50\n\n--- page break ---\n\n  ");
    EXPECT_EQ(json["total"], "4.50");
    const std::string log = test_support::read_text_file(service_dir_.file("requests.jsonl"));
    // The log holds one JSON object per line, so the first line is cut out before parsing.
    const auto request = nlohmann::json::parse(log.substr(0, log.find('\n')));
    EXPECT_EQ(request["path"], "/v1/ocr/batch?profile=mobile");
    ASSERT_EQ(request["parts"].size(), 2u);
    EXPECT_EQ(request["parts"][0]["filename"], "page-1.jpg");
    EXPECT_EQ(request["parts"][0]["bytes"], "JPEGPAGE1");
    EXPECT_EQ(request["parts"][1]["filename"], "page-2.jpg");

    // Blank pages only: the whole PDF goes on to the configured engine.
    service_answers("batch", "200 OK\n{\"items\":[{\"text\":\" \"}]}");
    // A text of blanks counts as nothing read, so a second request follows, this time for the
    // whole file. The source then changes from "pdf-images" to the name of the engine.
    service_answers("single", "200 OK\n{\"text\":\"Te betalen 7,00\"}");
    set("ocr_engine", "lumiscan");
    const auto fallback = body_of(upload({{"scan.pdf", scanned_pdf()}}));
    EXPECT_EQ(fallback["source"], "lumiscan");
    EXPECT_EQ(fallback["total"], "7.00");
}

TEST_F(OcrRoutes, ImagesThroughTheService) {
    start_service();
    set("ocr_engine", "lumiscan");
    // The boxes form a table by position alone: y 400 and 401 are the heading row, y 440 the row
    // below, with columns at x 10, 100 and 200. The plain text has no VAT line, so the vat_lines
    // checked below must come from the boxes.
    service_answers("single",
                    "200 OK\n{\"text\":\"Totaal 12,10\",\"lines\":["
                    "{\"text\":\"BTW\",\"bbox\":{\"x\":10,\"y\":400,\"width\":40,\"height\":20}},"
                    "{\"text\":\"Netto\",\"bbox\":{\"x\":100,\"y\":401,\"width\":40,\"height\":20}},"
                    "{\"text\":\"21%\",\"bbox\":{\"x\":10,\"y\":440,\"width\":40,\"height\":20}},"
                    "{\"text\":\"10,00\",\"bbox\":{\"x\":100,\"y\":440,\"width\":40,\"height\":20}},"
                    "{\"text\":\"2,10\",\"bbox\":{\"x\":200,\"y\":440,\"width\":40,\"height\":20}}]}");
    // A hex escape in a C++ string takes in all hex digits that follow. It ends here because "i"
    // is not one; a content starting with a letter from a to f would be swallowed.
    const auto json = body_of(upload({{"bon.jpg", "\xFF\xD8\xFFimage"}}));
    EXPECT_EQ(json["source"], "lumiscan");
    EXPECT_EQ(json["vat_lines"].dump(), R"([{"rate":21,"amount":"10.00"}])");
    EXPECT_EQ(json["validation"]["vat_consistent"], false);
    // The figures are 21% of 10.00 = 2.10 and 10.00 - 2.10 = 7.90.
    EXPECT_EQ(json["validation"]["warnings"][0],
              "BTW 21% \u00D7 subtotaal zou 2.10 geven, bon vermeldt 10.00 (verschil 7.90)");

    // An empty text is an answer: no fallback, every figure null.
    service_answers("single", "200 OK\n{\"text\":\"\"}");
    set("ocr_engine", "auto");
    // These bytes have no picture header and still reach the service, unlike in the tests with the
    // local program, which refuse such content first.
    const auto empty = body_of(upload({{"bon.jpg", "img"}}));
    EXPECT_EQ(empty["source"], "lumiscan");
    EXPECT_EQ(empty["raw_text"], "");
    EXPECT_EQ(empty["total"], nullptr);
    EXPECT_EQ(empty["validation"].dump(), R"({"vat_consistent":null,"warnings":[]})");

    // The service down: "lumiscan" fails without trying the program.
    std::filesystem::remove(service_dir_.file("single"));
    set("ocr_engine", "lumiscan");
    const auto down = upload({{"bon.jpg", "img"}});
    EXPECT_EQ(down.status, 400);
    EXPECT_EQ(body_of(down)["error"], "lumiscan failed: lumiscan returned 503 Service Unavailable: busy");
}

TEST_F(OcrRoutes, AutoFallsBackToTheProgramAndReportsBothFailures) {
    // No answer file is written, so the service replies 503 throughout and "auto" has to move on
    // to the program.
    start_service();
    const std::string marker = programs_.file("ran");
    set("ocr_binary_path", " " +
                               program("fake-tesseract",
                                       "if [ \"$1\" = --version ]; then echo 'tesseract 9.9'; exit 0; fi\n"
                                       "touch " +
                                           marker + "\nprintf 'Kiosk\\nTotaal 3,00\\n' > \"$2.txt\"\n") +
                               " ");
    // A choice in other capitals and an empty one must end at the program just as "auto" does, not
    // in an error.
    for (std::string_view choice : {"auto", "Tesseract", ""}) {
        set("ocr_engine", choice);
        const auto json = body_of(upload({{"bon.png", upload_png}}));
        EXPECT_EQ(json["source"], "tesseract") << choice;
        EXPECT_EQ(json["total"], "3.00");
    }

    set("ocr_binary_path", programs_.file("missing"));
    // With both engines failing, the answer keeps the two reasons apart in error_params, so
    // neither hides the other.
    const auto both = upload({{"bon.png", upload_png}});
    EXPECT_EQ(both.status, 400);
    const auto json = body_of(both);
    EXPECT_EQ(json["error_key"], "error.ocr.no_engine_available");
    EXPECT_EQ(json["error_params"]["lumiscan"], "lumiscan returned 503 Service Unavailable: busy");
    EXPECT_TRUE(json["error_params"]["tesseract"].get<std::string>().starts_with("cannot run tesseract at "));

    set("ocr_engine", "tesseract");
    // When the program alone was chosen, the same missing file gives its own error key, with one
    // reason and no word of the service.
    const auto missing = body_of(upload({{"bon.png", upload_png}}));
    EXPECT_EQ(missing["error_key"], "error.ocr.binary_missing");
    EXPECT_TRUE(missing["error_params"]["reason"].get<std::string>().starts_with("cannot run tesseract at "));

    set("ocr_binary_path",
        program("broken", "if [ \"$1\" = --version ]; then echo v; exit 0; fi\necho boom >&2\nexit 2\n"));
    // The program passes the version check and fails on the real run. Its exit code and its error
    // output, line break included, end up in the message.
    const auto broken = body_of(upload({{"bon.png", upload_png}}));
    EXPECT_EQ(broken["error"], "OCR failed: tesseract exited with exit status: 2: boom\n");
}

// The receipt drawn as an image without any text layer.
std::string receipt_png(const test_support::TempDir& dir) {
    // These lines are what the test below looks for, so a change here needs the same change in its
    // checks.
    return test_support::receipt_png(dir, {"BAKKERIJ DE VRIES", "Datum 15-03-2024", "BTW 21% 2,10", "Totaal 12,10"});
}

TEST_F(OcrRoutes, AReceiptImageReadByTheRealProgram) {
    // A missing program fails the test instead of skipping it, so a machine without it cannot pass
    // unnoticed.
    if (std::system("command -v tesseract > /dev/null 2>&1") != 0 ||
        std::system("command -v pdftoppm > /dev/null 2>&1") != 0) {
        FAIL() << "tesseract or pdftoppm is not installed (scripts/install-deps installs them)";
    }
    set("ocr_engine", "tesseract");
    const std::string png = receipt_png(programs_);
    ASSERT_TRUE(png.starts_with("\x89PNG")) << "the drawing failed";
    const auto answer = upload({{"bon.png", png}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto json = body_of(answer);
    EXPECT_EQ(json["source"], "tesseract");
    // The recognised text is printed with a failed check, which shows whether the program misread
    // the picture or the text was interpreted wrongly.
    EXPECT_EQ(json["supplier_guess"], "BAKKERIJ DE VRIES") << json["raw_text"];
    EXPECT_EQ(json["date"], "2024-03-15") << json["raw_text"];
    EXPECT_EQ(json["total"], "12.10") << json["raw_text"];
    EXPECT_EQ(json["vat_rate"], 21) << json["raw_text"];
    EXPECT_EQ(json["vat_amount"], "2.10") << json["raw_text"];
}

TEST_F(OcrRoutes, LearningStampsTheRuleWithTheClock) {
    apitest::exec(fixture_.pool(),
                  "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('default', '4000', "
                  "'Kosten', 'ProfitLoss')");
    // Sends the same request each time and returns the stamp and the count of the stored rule,
    // joined by "|". The supplier "Jansen" is stored in lower case, which is why the query asks
    // for 'jansen'.
    auto learn = [&] {
        auto request = apitest::make_request("POST", "/api/v1/ocr/learn",
                                             {{"x-session-id", "sess-admin"}, {"content-type", "application/json"}},
                                             R"({"supplier":"Jansen","account_id":"4000"})");
        EXPECT_EQ(handler_(request).status, 200);
        auto row = fixture_.pool().query_optional(
            "SELECT last_used_at || '|' || times_used FROM ocr_supplier_rules WHERE supplier_pattern = 'jansen'");
        return (row && *row) ? (*row)->get_at<std::string>(0).value() : std::string("<none>");
    };
    // The stamp has whole seconds, cut off and not rounded: 23:59:59.999 stays in the old year,
    // and one millisecond more gives midnight of the new one. The count going from 1 to 2 shows
    // that the same rule was updated.
    auto clock = core::clock::set_for_testing(*core::DateTime::parse_rfc3339("2023-12-31T23:59:59.999Z"));
    EXPECT_EQ(learn(), "2023-12-31 23:59:59|1");
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(learn(), "2024-01-01 00:00:00|2") << "learning again moves the stamp";
}

TEST_F(OcrRoutes, StatusProbesTheProgramForAdministratorsOnly) {
    const std::string marker = programs_.file("probed");
    // The version goes to the error output and "x" to the standard output. The expected version
    // "x" below shows that the standard output is the one used.
    const std::string banner = program("banner", "touch " + marker + "\necho 'tesseract 5.3.0' >&2\necho 'x'\n");
    // No program or languages are set yet, so these are the defaults. Whether it is installed is
    // not checked, as that depends on the machine.
    const auto bare = body_of(get("/api/v1/ocr/status"));
    EXPECT_EQ(bare["enabled"], true);
    EXPECT_EQ(bare["binary"], "tesseract");
    EXPECT_EQ(bare["languages"], "nld+eng");

    set("ocr_enabled", "false");
    set("ocr_binary_path", "  " + banner + "  ");
    set("ocr_languages", "");
    const auto admin = get("/api/v1/ocr/status");
    ASSERT_EQ(admin.status, 200);
    // The path comes back trimmed, the empty languages stay empty instead of falling back to the
    // default, and the probe runs although OCR is switched off.
    EXPECT_EQ(admin.body,
              R"({"enabled":false,"binary":")" + banner + R"(","languages":"","installed":true,"version":"x"})");
    ASSERT_TRUE(std::filesystem::exists(marker));
    // The marker must go before the clerk's request, or its absence afterwards would prove
    // nothing.
    std::filesystem::remove(marker);

    const auto clerk = get("/api/v1/ocr/status?company_id=acme", "sess-clerk");
    ASSERT_EQ(clerk.status, 200);
    // Null means that nothing was probed, whereas false, as in the last check, means that the
    // program was looked for and not found.
    EXPECT_EQ(clerk.body,
              R"({"enabled":false,"binary":")" + banner + R"(","languages":"","installed":null,"version":null})");
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the program is not started for a non-administrator";

    set("ocr_binary_path", programs_.file("none"));
    EXPECT_EQ(body_of(get("/api/v1/ocr/status"))["installed"], false);
}

TEST_F(OcrRoutes, ThePictureSizeIsCheckedBeforeTheProgramStarts) {
    const std::string marker = programs_.file("ran");
    set("ocr_engine", "tesseract");
    set("ocr_binary_path", program("fake-tesseract",
                                   "if [ \"$1\" = --version ]; then echo 'tesseract 9.9'; exit 0; fi\n"
                                   "touch " +
                                       marker + "\necho 'Totaal 3,00' > \"$2.txt\"\n"));
    // 20,000 x 20,000 is 400,000,000 pixels, ten times the limit. 65,535 x 65,535 is
    // 4,294,836,225, which in a signed 32-bit number would wrap to -131,071 and slip under the
    // limit, so the product needs a wider type.
    const struct {
        std::string name;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"a 45-byte png claiming 20000 x 20000", test_support::png_of_size(20'000, 20'000),
         "20000 x 20000 pixels is more than the 40000000 allowed"},
        {"a jpeg past the limit", test_support::jpeg_of_size(65'535, 65'535),
         "65535 x 65535 pixels is more than the 40000000 allowed"},
        {"a text file naming other files", "/etc/passwd\n", "not a PNG, JPEG or TIFF image"},
    };
    for (const auto& c : cases) {
        // All three are sent as bon.png, so the refusal has to rest on the bytes and not on the
        // name.
        const auto answer = upload({{"bon.png", c.bytes}});
        EXPECT_EQ(answer.status, 400) << c.name;
        const auto json = body_of(answer);
        EXPECT_EQ(json["error_key"], "error.ocr.image_refused") << c.name;
        EXPECT_EQ(json["error_params"]["reason"], c.reason) << c.name;
        EXPECT_FALSE(std::filesystem::exists(marker)) << c.name << ": the program was started";
    }
    // The counterpart to the refusals: 600 x 800 is 480,000 pixels, and the marker now appears,
    // which shows that its absence above meant something.
    EXPECT_EQ(upload({{"bon.png", upload_png}}).status, 200);
    EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST_F(OcrRoutes, EveryPlaceForTheProgramTakenRefusesAfterAShortWait) {
    set("ocr_engine", "tesseract");
    set("ocr_binary_path", program("fake-tesseract",
                                   "if [ \"$1\" = --version ]; then echo 'tesseract 9.9'; exit 0; fi\n"
                                   "echo 'Totaal 3,00' > \"$2.txt\"\n"));
    {
        // Two runs in progress elsewhere hold both places.
        auto first = ocr::engine::acquire_program_slot();
        // Both objects hold their places until the block ends. The last upload of the test can
        // succeed because they are gone by then.
        auto second = ocr::engine::acquire_program_slot();
        ASSERT_TRUE(first && second);
        const auto started = std::chrono::steady_clock::now();
        const auto busy = upload({{"bon.png", upload_png}});
        // Checks a lower bound alone, since the time beyond the wait depends on the load of the
        // machine.
        EXPECT_GE(std::chrono::steady_clock::now() - started, ocr::engine::program_slot_wait);
        EXPECT_EQ(busy.status, 429);
        // The status is the same 429 as for the rate limit, so the error text is what tells the
        // two apart.
        EXPECT_EQ(body_of(busy)["error"], "error.ocr.busy");
    }
    EXPECT_EQ(upload({{"bon.png", upload_png}}).status, 200) << "the places are given back";
}

TEST_F(OcrRoutes, TheRateLimitCountsPerUserNotPerSession) {
    // Nineteen attempts on one session, then a fresh login of the same user: still limited.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(upload({}).status, 400) << i;
    // The loop has used up the user's twenty attempts. The new session belongs to that user, so
    // its first upload is already the twenty-first.
    fixture_.add_session("sess-admin-again", "u_admin");
    EXPECT_EQ(upload({}, "sess-admin-again").status, 429);
    // API keys count per key, not per user; the keys' user may read documents in both companies.
    fixture_.add_member("u_api", "default", "Api");
    // upload() sends a session header, so requests with an API key are built here, with a bearer
    // header and no session. An empty form is enough: a 400 shows that the request got past the
    // limit.
    auto by_key = [&](std::string_view key, std::string_view company = "default") {
        auto request =
            apitest::make_request("POST", "/api/v1/ocr/extract?company_id=" + std::string(company),
                                  {{"authorization", "Bearer " + std::string(key)},
                                   {"content-type", "multipart/form-data; boundary=" + std::string(boundary)}},
                                  multipart({}));
        return handler_(request).status;
    };
    for (int i = 0; i < 20; ++i) EXPECT_EQ(by_key("key-dflt-0123456789abcdef"), 400) << i;
    EXPECT_EQ(by_key("key-dflt-0123456789abcdef"), 429);
    EXPECT_EQ(by_key("key-acme-0123456789abcdef", "acme"), 400) << "another key of the same user counts on its own";
}

}  // namespace
