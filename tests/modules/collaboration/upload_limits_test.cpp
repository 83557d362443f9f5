// The size limit of one uploaded part: 25 MiB are taken, one byte more refuses the request, and
// the files stored before the refused part stay stored, each with its attachment.

#include <gtest/gtest.h>

#include <string>

#include "modules/collaboration/client_portal.hpp"
#include "support/api_fixture.hpp"

namespace {

using routes::client_portal::max_upload_part_bytes;

// Builds one form-data part up to the CRLF after its data, without the closing delimiter, so
// several parts can be joined before upload() ends the body.
std::string part(const std::string& file_name, const std::string& data) {
    return "--XB\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" + file_name + "\"\r\n\r\n" + data + "\r\n";
}

// The boundary in the header has to stay XB, since part() writes "--XB" before each part and the
// closing "--XB--" is added here.
api::Request upload(std::string body) {
    return apitest::make_request("POST", "/api/v1/client/upload",
                                 {{"x-session-id", "sess-klant"}, {"content-type", "multipart/form-data; boundary=XB"}},
                                 std::move(body) + "--XB--\r\n");
}

// Gives the first column of the first row, or -1 when the query fails, finds no row or yields
// null, so a broken query can't pass for a count of 0.
std::int64_t count(apitest::ApiFixture& fixture, const char* sql) {
    auto row = fixture.pool().query_optional(sql);
    return row && *row ? (*row)->get_at<std::int64_t>(0).value_or(-1) : -1;
}

TEST(UploadLimits, APartOfTheLimitIsTakenOneByteMoreIsRefused) {
    apitest::ApiFixture fixture;
    api::Handler handler = fixture.handler();

    auto whole = upload(part("groot.pdf", std::string(max_upload_part_bytes, 'a')));
    const api::Response taken = handler(whole);
    EXPECT_EQ(taken.status, 200);
    // Measures the stored bytes, so a file cut short on the way in would fail here even though the
    // answer was 200.
    EXPECT_EQ(count(fixture, "SELECT length(bytes) FROM mailbox_attachments WHERE filename = 'groot.pdf'"),
              static_cast<std::int64_t>(max_upload_part_bytes));

    // The five-byte file has to come first: it is stored before the part that is one byte over the
    // limit is refused.
    auto over = upload(part("eerst.pdf", "klein") + part("te-groot.pdf", std::string(max_upload_part_bytes + 1, 'b')));
    const api::Response refused = handler(over);
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(std::string(refused.body).find("error.client.upload_too_large"), std::string::npos);
    EXPECT_EQ(count(fixture, "SELECT COUNT(*) FROM mailbox_attachments WHERE filename = 'te-groot.pdf'"), 0);
    // The part before it stays, with its message.
    EXPECT_EQ(count(fixture,
                    "SELECT COUNT(*) FROM mailbox_messages m JOIN mailbox_attachments a ON a.message_id = m.id "
                    "WHERE a.filename = 'eerst.pdf'"),
              1);
}

}  // namespace
