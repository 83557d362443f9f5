// Mobile capture: the per-caller rate limit over the API, the file size at its edge, two
// captures of one company in the same millisecond, the all-or-nothing store, and the pure rules
// of the form (content types, hints, subject, audit details).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "modules/mobile_capture/capture.hpp"
#include "modules/mobile_capture/store.hpp"
#include "support/api_fixture.hpp"

namespace {

using Json = nlohmann::json;
using mobile_capture::CaptureForm;

// Limits no capture of these tests reaches.
constexpr documents::upload_budget::DailyLimits unbounded{1'000'000, 1'000};

// Builds a multipart body with a single part named "file". The boundary XB must match the one in
// the header that send() sets, and content goes in unescaped, so it must not contain a line
// starting with --XB.
std::string file_form(std::string_view content) {
    std::string body =
        "--XB\r\nContent-Disposition: form-data; name=\"file\"; filename=\"r.jpg\"\r\n"
        "Content-Type: image/jpeg\r\n\r\n";
    body += content;
    body += "\r\n--XB--\r\n";
    return body;
}

// Runs each test against its own fixture database, either over the API with send() or straight on
// the store with fixture_.pool(). The handler is built from the fixture, so that member must come
// first.
class MobileCapture : public ::testing::Test {
protected:
    // The session decides which caller the request counts for, which is what the rate limit test
    // varies.
    api::Response send(std::string session, std::string body) {
        auto request = apitest::make_request(
            "POST", "/api/v1/mobile-capture",
            {{"x-session-id", std::move(session)}, {"content-type", "multipart/form-data; boundary=XB"}},
            std::move(body));
        return handler_(request);
    }
    // Returns the first column of the first row as an integer. Besides counts, the tests use it
    // for MAX(imap_uid) and for a single uid, so the query must yield a row with a non-NULL
    // number.
    std::int64_t count(const std::string& sql) {
        auto row = fixture_.pool().query_optional(sql);
        EXPECT_TRUE(row && *row) << sql;
        return (*row)->get_at<std::int64_t>(0).value();
    }

    apitest::ApiFixture fixture_;
    api::Handler handler_ = fixture_.handler();
};

TEST_F(MobileCapture, TheTwentyFirstAttemptOfACallerIsLimitedEvenAfterFailures) {
    // A well-formed form with an amount but no file part, so each attempt is refused with 400 and
    // stores nothing.
    const std::string only_text = "--XB\r\nContent-Disposition: form-data; name=\"amount\"\r\n\r\n5\r\n--XB--\r\n";
    for (int i = 0; i < 20; ++i) ASSERT_EQ(send("sess-admin", only_text).status, 400) << i;
    // This form is valid and would be stored otherwise, so the 429 comes from the twenty failed
    // attempts before it.
    auto limited = send("sess-admin", file_form("abcd"));
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(Json::parse(limited.body).at("error"), "error.mobile_capture.rate_limited");
    // Another caller has its own count.
    EXPECT_EQ(send("sess-auditor", file_form("abcd")).status, 200);
    // The one message is the second caller's; the limited request left nothing behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM mailbox_messages"), 1);
}

TEST_F(MobileCapture, AFileOfExactlyTenMebibytesIsStoredOneByteMoreIsNot) {
    // Taken from the module's own constant, so the test stays on the edge if the limit is changed;
    // the name of the test would then need to follow.
    std::string content(mobile_capture::max_file_bytes, 'j');
    auto stored = send("sess-admin", file_form(content));
    ASSERT_EQ(stored.status, 200) << stored.body;
    EXPECT_EQ(Json::parse(stored.body).at("bytes"), mobile_capture::max_file_bytes);
    // One byte more in the file itself. The limit applies to the content of the part, as the
    // multipart text around it was already there in the accepted request.
    content.push_back('j');
    auto refused = send("sess-admin", file_form(content));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(Json::parse(refused.body).at("error_key"), "error.mobile_capture.too_large");
    EXPECT_EQ(count("SELECT COUNT(*) FROM mailbox_attachments"), 1);
}

TEST_F(MobileCapture, ACaptureIsStampedWithTheClock) {
    // The result is held in a variable until the test ends, so that it lives through the request
    // and the query below.
    auto clock = core::clock::set_for_testing(*core::DateTime::parse_rfc3339("2024-05-06T07:08:09.123Z"));
    ASSERT_EQ(send("sess-admin", file_form("abcd")).status, 200);
    auto row = fixture_.pool().query_optional(
        "SELECT m.imap_uid || '|' || m.received_at || '|' || c.captured_at FROM mailbox_messages m "
        "JOIN mobile_captures c ON c.mailbox_message_id = m.id");
    ASSERT_TRUE(row && *row);
    // The uid is the time in milliseconds since 1970, so it keeps the .123 as its last three
    // digits, while both text columns stop at whole seconds.
    EXPECT_EQ((*row)->get_at<std::string>(0).value(), "1714979289123|2024-05-06 07:08:09|2024-05-06 07:08:09");
}

TEST_F(MobileCapture, CapturesInTheSameMillisecondGetDistinctIds) {
    // Calls the store directly with a fixed time, because two requests over the API could not be
    // made to fall in the same millisecond without holding the clock. The number and the text name
    // the same instant.
    mobile_capture::store::CaptureTarget target{"acme", std::string("u_admin"), 1'700'000'000'000,
                                                "2023-11-14 22:13:20"};
    CaptureForm form;
    form.bytes = "abc";
    auto first = mobile_capture::store::insert_capture(fixture_.pool(), target, form, unbounded);
    auto second = mobile_capture::store::insert_capture(fixture_.pool(), target, form, unbounded);
    ASSERT_TRUE(first.has_value()) << first.error().to_string();
    ASSERT_TRUE(second.has_value()) << second.error().to_string();
    EXPECT_NE(first->message_id, second->message_id);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT imap_uid) FROM mailbox_messages WHERE folder = 'MOBILE'"), 2);
    // The first capture takes the millisecond as its uid and the second, finding it used, takes
    // the next number: ...000 and then ...001.
    EXPECT_EQ(count("SELECT MAX(imap_uid) FROM mailbox_messages"), 1'700'000'000'001);
    // Another company's captures do not move the uid.
    target.company_id = "beta";
    ASSERT_TRUE(mobile_capture::store::insert_capture(fixture_.pool(), target, form, unbounded).has_value());
    // The same millisecond is free again for beta, so uids are kept apart by company and this one
    // is not raised.
    EXPECT_EQ(count("SELECT imap_uid FROM mailbox_messages WHERE company_id = 'beta'"), 1'700'000'000'000);
}

TEST_F(MobileCapture, AFailingInsertKeepsNothing) {
    // The last of the three inserts fails: the message and its attachment must not stay.
    apitest::exec(fixture_.pool(), "DROP TABLE mobile_captures");
    // The user may be absent: std::nullopt stands where the test above passes a user id.
    mobile_capture::store::CaptureTarget target{"acme", std::nullopt, 1, "2024-01-01 00:00:00"};
    CaptureForm form;
    form.bytes = "abc";
    auto stored = mobile_capture::store::insert_capture(fixture_.pool(), target, form, unbounded);
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().kind(), core::DomainError::Kind::Storage);
    EXPECT_EQ(count("SELECT COUNT(*) FROM mailbox_messages"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM mailbox_attachments"), 0);

    // An unknown company is refused by its trigger, nothing kept either.
    target.company_id = "ghost";
    EXPECT_FALSE(mobile_capture::store::insert_capture(fixture_.pool(), target, form, unbounded).has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM mailbox_messages"), 0);
}

TEST(MobileCaptureRules, ContentTypes) {
    // Case is ignored and the bare prefix "image/" is enough, but SVG is refused in spite of that
    // prefix. Parameters are not cut off, so "application/pdf; x=1" does not count as a PDF.
    const std::vector<std::pair<std::string, bool>> table = {
        {"image/jpeg", true},
        {"IMAGE/HEIC", true},
        {"image/", true},
        {"application/pdf", true},
        {"Application/PDF", true},
        {"application/octet-stream", true},
        {"application/pdf; x=1", false},
        {"text/plain", false},
        {"image/svg+xml", false},
        {"IMAGE/SVG+XML", false},
        {"", false},
        {"application/x-pdf", false},
    };
    for (const auto& [type, allowed] : table) EXPECT_EQ(mobile_capture::is_allowed_content_type(type), allowed) << type;
}

TEST(MobileCaptureRules, HintsSubjectAndAuditDetails) {
    CaptureForm form;
    EXPECT_TRUE(mobile_capture::apply_text_part(form, "currency", "\u00a0usd\t"));
    EXPECT_EQ(form.currency, "USD");
    // A blank value is accepted but does not erase the hint set before.
    EXPECT_TRUE(mobile_capture::apply_text_part(form, "currency", "  "));
    EXPECT_EQ(form.currency, "USD");
    EXPECT_TRUE(mobile_capture::apply_text_part(form, "amount", "\xFF"));  // not text: counts as empty
    EXPECT_FALSE(form.amount.has_value());
    // The return value says whether the part name is known, and names are matched with their case:
    // "amount" is, "Amount" is not.
    EXPECT_FALSE(mobile_capture::apply_text_part(form, "Amount", "1"));
    // The currency is USD by now, yet it does not appear: it is shown only next to an amount.
    EXPECT_EQ(mobile_capture::capture_subject(form), "Mobile capture");
    EXPECT_EQ(mobile_capture::audit_details(form), "amount=None category=None bytes=0");

    form.category = "Taxi";
    EXPECT_EQ(mobile_capture::capture_subject(form), "Mobile capture (Taxi)");
    // The amount is trimmed but otherwise kept as typed, with its decimal comma; it is not turned
    // into a number.
    EXPECT_TRUE(mobile_capture::apply_text_part(form, "amount", " 7,50 "));
    EXPECT_EQ(mobile_capture::capture_subject(form), "Mobile capture 7,50 USD (Taxi)");
    form.category.reset();
    EXPECT_EQ(mobile_capture::capture_subject(form), "Mobile capture 7,50 USD");

    // A quote, a backslash and a line break each have to be escaped, so that the details stay on
    // one line and the end of the value remains clear.
    form.category = "a\"b\\c\nd";
    form.bytes = "xyz";
    EXPECT_EQ(mobile_capture::audit_details(form), "amount=Some(\"7,50\") category=Some(\"a\\\"b\\\\c\\nd\") bytes=3");
    // The stored details write NUL as "\0" and other controls as "\u{..}".
    form.category = std::string("n\0\x1bl", 4);
    EXPECT_EQ(mobile_capture::audit_details(form), "amount=Some(\"7,50\") category=Some(\"n\\0\\u{1b}l\") bytes=3");
}

}  // namespace
