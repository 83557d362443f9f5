// Processing a stored message over the whole API with the OCR batch call replaced: the files the
// batch receives, the proposal taken from the first item that holds "parsed", the reply members
// passed through, and an OCR failure kept on the message until a later success.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "modules/mailbox/routes.hpp"
#include "support/api_fixture.hpp"

namespace {

using Json = nlohmann::json;

struct OcrStub {
    std::vector<std::pair<std::string, std::string>> received;
    std::expected<json::Value, std::string> reply;
};

class MailboxProcess : public ::testing::Test {
protected:
    void SetUp() override {
        routes::mailbox::set_test_ocr_batch([this](std::string_view, const auto& files) {
            stub_.received = files;
            return stub_.reply;
        });
        apitest::exec(fixture_.pool(),
                      "INSERT INTO mailbox_messages (id, company_id, imap_uid, folder, received_at, attachment_count) "
                      "VALUES (5, 'default', 9, 'INBOX', '2024-01-01T00:00:00Z', 2)");
        apitest::exec(fixture_.pool(),
                      "INSERT INTO mailbox_attachments (message_id, filename, bytes) VALUES (5, 'a.pdf', X'2550'), "
                      "(5, 'b.jpg', X'FFD8')");
    }
    void TearDown() override { routes::mailbox::set_test_ocr_batch({}); }

    api::Response process() {
        auto request =
            apitest::make_request("POST", "/api/v1/mailbox/messages/5/process", {{"x-session-id", "sess-admin"}});
        return handler_(request);
    }
    std::string status_row() {
        auto row = fixture_.pool().query_optional(
            "SELECT status || '|' || COALESCE(error_message, '-') FROM mailbox_messages WHERE id = 5");
        return row && *row ? (**row).get_at<std::string>(0).value_or("") : "";
    }

    apitest::ApiFixture fixture_;
    api::Handler handler_ = fixture_.handler();
    OcrStub stub_;
};

TEST_F(MailboxProcess, ProposalComesFromTheFirstItemHoldingParsed) {
    struct Case {
        std::string name;
        std::string reply;
        std::string answer;
    };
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
        EXPECT_EQ(Json::parse(std::string(response.body)).dump(), Json::parse(c.answer).dump());
        EXPECT_EQ(status_row(), "processed|-");
    }
    ASSERT_EQ(stub_.received.size(), 2u);
    EXPECT_EQ(stub_.received[0], (std::pair<std::string, std::string>{"a.pdf", "%P"}));
    EXPECT_EQ(stub_.received[1].first, "b.jpg");
}

TEST_F(MailboxProcess, OcrFailureIsKeptUntilALaterSuccessLeavesItBeside) {
    stub_.reply = std::unexpected(std::string("lumiscan batch returned 503: busy"));
    const api::Response failed = process();
    EXPECT_EQ(failed.status, 503);
    EXPECT_EQ(std::string(failed.body),
              R"({"error":"error.ocr.service_unavailable","error_key":"error.ocr.service_unavailable",)"
              R"("error_params":{"reason":"lumiscan batch returned 503: busy"}})");
    EXPECT_EQ(status_row(), "error|lumiscan batch returned 503: busy");

    stub_.reply = json::Value::parse(R"({"items":[]})");
    EXPECT_EQ(process().status, 200);
    EXPECT_EQ(status_row(), "processed|lumiscan batch returned 503: busy");
}

}  // namespace
