// Processing a stored message over the whole API with the OCR batch call replaced: the files the
// batch receives, the proposal taken from the first item that holds "parsed", the reply members
// passed through, an OCR failure kept on the message until a later success, and the local
// program reading the receipt where the settings choose it for uploaded receipts.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "modules/mailbox/routes.hpp"
#include "support/api_fixture.hpp"
#include "support/receipt_image.hpp"

namespace {

using Json = nlohmann::json;

// Links a test body with the replaced batch call: the body sets reply before processing, and the
// call leaves in received the files it was given. One test can change reply between requests,
// because it is read anew on each call.
struct OcrStub {
    std::vector<std::pair<std::string, std::string>> received;
    std::expected<json::Value, std::string> reply;
};

class MailboxProcess : public ::testing::Test {
protected:
    void SetUp() override {
        // The callback keeps a pointer to this fixture object, so it must not outlive the test;
        // TearDown takes it out again. Its first argument is ignored.
        routes::mailbox::set_test_ocr_batch([this](std::string_view, const auto& files) {
            // Assignment, not appending: after several requests received shows the files of the
            // last batch call alone.
            stub_.received = files;
            return stub_.reply;
        });
        apitest::exec(fixture_.pool(),
                      "INSERT INTO mailbox_messages (id, company_id, imap_uid, folder, received_at, attachment_count) "
                      "VALUES (5, 'default', 9, 'INBOX', '2024-01-01T00:00:00Z', 2)");
        // The two blobs are raw bytes, so the test can follow them unchanged into the batch:
        // X'2550' arrives as the two characters "%P".
        apitest::exec(fixture_.pool(),
                      "INSERT INTO mailbox_attachments (message_id, filename, bytes) VALUES (5, 'a.pdf', X'2550'), "
                      "(5, 'b.jpg', X'FFD8')");
    }
    // Runs before the members are destroyed, so no later request in this process can reach a
    // callback whose stub_ is gone.
    void TearDown() override { routes::mailbox::set_test_ocr_batch({}); }

    // Sends a fresh request for message 5 through the full handler. Tests call it repeatedly on
    // the same message, so they also rely on a processed or failed message being accepted again.
    api::Response process() {
        auto request =
            apitest::make_request("POST", "/api/v1/mailbox/messages/5/process", {{"x-session-id", "sess-admin"}});
        return handler_(request);
    }
    // Folds both columns into one string, with "-" for a NULL error: "processed|-" means processed
    // and no error stored. A failed query or an absent row gives "", which matches no expected
    // value.
    std::string status_row() {
        auto row = fixture_.pool().query_optional(
            "SELECT status || '|' || COALESCE(error_message, '-') FROM mailbox_messages WHERE id = 5");
        return row && *row ? (**row).get_at<std::string>(0).value_or("") : "";
    }

    apitest::ApiFixture fixture_;
    // Built from fixture_, so it has to stay declared below it; members are initialised in
    // declaration order.
    api::Handler handler_ = fixture_.handler();
    OcrStub stub_;
};

TEST_F(MailboxProcess, ProposalComesFromTheFirstItemHoldingParsed) {
    struct Case {
        std::string name;
        std::string reply;
        std::string answer;
    };
    // The key decides, not its value: in the second case the first item holds "parsed": null, so
    // the draft is null although the next item has a total. Counts the reply lacks come back as
    // null, and a reply that is no object counts as one without items.
    const std::vector<Case> cases = {
        {"second item parsed", R"({"items":[{"file":"a"},{"parsed":{"total":"12.10"}}],"succeeded":1,"failed":1})",
         R"({"status":"processed","id":5,"items":[{"file":"a"},{"parsed":{"total":"12.10"}}],"succeeded":1,"failed":1,"draft":{"total":"12.10"}})"},
        {"first parsed null decides", R"({"items":[{"parsed":null},{"parsed":{"total":"1"}}]})",
         R"({"status":"processed","id":5,"items":[{"parsed":null},{"parsed":{"total":"1"}}],"succeeded":null,"failed":null,"draft":null})"},
        {"no items", R"({"succeeded":0,"failed":2})",
         R"({"status":"processed","id":5,"items":[],"succeeded":0,"failed":2,"draft":null})"},
        {"not an object", R"([1,2])",
         R"({"status":"processed","id":5,"items":[],"succeeded":null,"failed":null,"draft":null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stub_.reply = json::Value::parse(c.reply);
        const api::Response response = process();
        EXPECT_EQ(response.status, 200);
        // Both sides are parsed and dumped again, which sorts the keys, so the order of members in
        // the body does not matter here.
        EXPECT_EQ(Json::parse(std::string(response.body)).dump(), Json::parse(c.answer).dump());
        EXPECT_EQ(status_row(), "processed|-");
    }
    // Checked after the loop, so these are the files of the last case. The size is asserted first
    // because the next lines index into the vector.
    ASSERT_EQ(stub_.received.size(), 2u);
    EXPECT_EQ(stub_.received[0], (std::pair<std::string, std::string>{"a.pdf", "%P"}));
    EXPECT_EQ(stub_.received[1].first, "b.jpg");
}

TEST_F(MailboxProcess, OcrFailureIsKeptUntilALaterSuccessLeavesItBeside) {
    stub_.reply = std::unexpected(std::string("lumiscan batch returned 503: busy"));
    const api::Response failed = process();
    EXPECT_EQ(failed.status, 503);
    // Compared as raw text, unlike the successful replies above, so the order of the members
    // counts too.
    EXPECT_EQ(std::string(failed.body),
              R"({"error":"error.ocr.service_unavailable","error_key":"error.ocr.service_unavailable",)"
              R"("error_params":{"reason":"lumiscan batch returned 503: busy"}})");
    EXPECT_EQ(status_row(), "error|lumiscan batch returned 503: busy");

    stub_.reply = json::Value::parse(R"({"items":[]})");
    EXPECT_EQ(process().status, 200);
    // The success changes the status alone: the text of the earlier failure stays in
    // error_message, now beside "processed".
    EXPECT_EQ(status_row(), "processed|lumiscan batch returned 503: busy");
}

TEST_F(MailboxProcess, TheLocalProgramReadsTheReceiptWhereTheSettingsChooseIt) {
    // This test runs the real programs. A non-zero result from the shell means one was not found,
    // and the test then fails rather than being skipped.
    if (std::system("command -v tesseract > /dev/null 2>&1") != 0 ||
        std::system("command -v pdftoppm > /dev/null 2>&1") != 0) {
        FAIL() << "tesseract or pdftoppm is not installed (scripts/install-deps installs them)";
    }
    // A receipt of 12.10 with 2.10 VAT at 21 %: net 10.00.
    test_support::TempDir dir{"mailbox_local_ocr"};
    const std::string png =
        test_support::receipt_png(dir, {"BAKKERIJ DE VRIES", "Datum 15-03-2024", "BTW 21% 2,10", "Totaal 12,10"});
    ASSERT_TRUE(png.starts_with("\x89PNG")) << "the drawing failed";
    // Drops the two fixture attachments, whose bytes are only stubs, so that the drawn receipt is
    // the one file to read. The reply below then has a single item, although attachment_count
    // still says 2.
    apitest::exec(fixture_.pool(), "DELETE FROM mailbox_attachments WHERE message_id = 5");
    apitest::exec(fixture_.pool(),
                  "INSERT INTO mailbox_attachments (message_id, filename, bytes) VALUES (5, 'bon.png', ?1)", png);
    // Inserts or overwrites, so each pass of the loop can replace the engine chosen by the pass
    // before.
    const auto set = [&](std::string_view key, std::string_view value) {
        apitest::exec(fixture_.pool(),
                      "INSERT INTO settings (company_id, key, value) VALUES ('default', ?1, ?2) "
                      "ON CONFLICT(company_id, key) DO UPDATE SET value = excluded.value",
                      std::string(key), std::string(value));
    };
    const std::string absent = "lumiscan batch call failed: Couldn't connect to server";
    set("ocr_enabled", "true");

    struct Case {
        std::string engine;
        bool service_asked;
        int status;
    };
    const std::vector<Case> cases = {
        {"auto", true, 200},        // the service is absent: the local program reads it
        {"tesseract", false, 200},  // the service is never asked
        {"lumiscan", true, 503},    // the service alone, as chosen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine);
        set("ocr_engine", c.engine);
        // Needed for the check on service_asked: files left from the previous case would look like
        // a call to the service.
        stub_.received.clear();
        // The service fails in every case, so a 200 can only come from the local program.
        stub_.reply = std::unexpected(absent);
        const api::Response response = process();
        EXPECT_EQ(response.status, c.status) << response.body;
        EXPECT_EQ(!stub_.received.empty(), c.service_asked);
        if (c.status != 200) {
            EXPECT_EQ(status_row(), "error|" + absent);
            continue;
        }
        // Compares the ten characters of "processed|" and leaves the error text after them open.
        EXPECT_EQ(status_row().substr(0, 10), "processed|");
        const Json answer = Json::parse(std::string(response.body));
        EXPECT_EQ(answer["succeeded"], 1);
        EXPECT_EQ(answer["failed"], 0);
        ASSERT_EQ(answer["items"].size(), 1u);
        EXPECT_EQ(answer["items"][0]["filename"], "bon.png");
        const Json& draft = answer["draft"];
        EXPECT_EQ(draft["source"], "tesseract") << draft;
        EXPECT_EQ(draft["supplier_guess"], "BAKKERIJ DE VRIES") << draft["raw_text"];
        // The receipt prints the day first and uses decimal commas; the draft holds an ISO date
        // and decimal points, so 15-03-2024 becomes 2024-03-15 and 12,10 becomes 12.10.
        EXPECT_EQ(draft["date"], "2024-03-15") << draft["raw_text"];
        EXPECT_EQ(draft["total"], "12.10") << draft["raw_text"];
        EXPECT_EQ(draft["vat_amount"], "2.10") << draft["raw_text"];
        // Not printed on the receipt, so it has to be derived: 12.10 - 2.10 = 10.00.
        EXPECT_EQ(draft["subtotal"], "10.00") << draft["raw_text"];
    }

    // Switched off, the local program never runs: the service's failure stands.
    set("ocr_enabled", "false");
    set("ocr_engine", "auto");
    // The stub still holds the failure from the loop. "auto" gave 200 there, so ocr_enabled is
    // what makes the difference.
    EXPECT_EQ(process().status, 503);
}

}  // namespace
