#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/multipart.hpp"

namespace {

struct HeaderCase {
    const char* what;
    std::string disposition;  // the Content-Disposition value of the one part
    bool reads;
};

// A header line may carry tabs and bytes above 0x7F (browsers send UTF-8 file names as they are),
// but no other control byte: a bare CR or LF inside a quoted name would become a name that no
// header can carry, and a file name that could split a download's headers.
TEST(Multipart, PartHeadersRefuseControlBytesAndKeepUtf8) {
    const std::vector<HeaderCase> cases = {
        {"plain", "form-data; name=\"file\"; filename=\"a.pdf\"", true},
        {"tab between parameters", "form-data;\tname=\"file\"", true},
        {"UTF-8 file name",
         "form-data; name=\"file\"; filename=\"f\xC3\xA4"
         "ctuur.pdf\"",
         true},
        {"bare LF escaped in a name", "form-data; name=\"a\\\nb\"", false},
        {"bare CR in a file name", "form-data; name=\"file\"; filename=\"a\rb.pdf\"", false},
        {"bare LF in a file name", "form-data; name=\"file\"; filename=\"a\nContent-Type: x\"", false},
        {"NUL in a name", std::string("form-data; name=\"a\0b\"", 21), false},
        {"DEL in a name", "form-data; name=\"a\x7F\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string body = "--B\r\nContent-Disposition: " + c.disposition + "\r\n\r\ndata\r\n--B--\r\n";
        auto reader = api::Multipart::open("multipart/form-data; boundary=B", body, body.size());
        ASSERT_TRUE(reader.has_value());
        auto parts = reader->all_parts();
        ASSERT_EQ(parts.has_value(), c.reads);
        if (!c.reads) {
            EXPECT_EQ(parts.error().text, api::multipart_read_error_text);
            continue;
        }
        ASSERT_EQ(parts->size(), 1u);
        EXPECT_EQ((*parts)[0].data, "data");
    }
}

// A control byte in a header line that is not Content-Disposition fails the read as well: the
// Content-Type is handed on as it stands.
TEST(Multipart, AControlByteInTheContentTypeFailsThePart) {
    const std::string body =
        "--B\r\nContent-Disposition: form-data; name=\"f\"\r\nContent-Type: text/plain\rx\r\n\r\nd\r\n--B--\r\n";
    auto reader = api::Multipart::open("multipart/form-data; boundary=B", body, body.size());
    ASSERT_TRUE(reader.has_value());
    EXPECT_FALSE(reader->next_part().has_value());
    EXPECT_FALSE(reader->next_part().has_value());
}

}  // namespace
