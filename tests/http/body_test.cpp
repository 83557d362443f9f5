#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "http/http.hpp"
#include "http/multipart.hpp"

namespace {

// Writes `bytes` to a fresh temporary file, maps it as a body, then closes and removes the file
// as the server does: the map alone must keep the bytes readable.
api::Body spooled(const std::string& bytes) {
    char path[] = "/tmp/corvanta_body_XXXXXX";
    const int fd = ::mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    auto body = api::Body::map_file(fd, bytes.size());
    ::close(fd);
    ::unlink(path);
    EXPECT_TRUE(body.has_value());
    return body ? std::move(*body) : api::Body{};
}

std::string form(const std::string& file_bytes) {
    return "--XYZ\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\nsecret\r\n"
           "--XYZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"books.db\"\r\n"
           "Content-Type: application/octet-stream\r\n\r\n" +
           file_bytes + "\r\n--XYZ--\r\n";
}

TEST(Body, MappedBodyReadsLikeTheStringAndOutlivesItsFile) {
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    api::Body copy;
    {
        api::Body body = spooled(bytes);
        EXPECT_TRUE(body.is_mapped());
        EXPECT_EQ(body.size(), bytes.size());
        EXPECT_TRUE(body == bytes);
        copy = body;  // shares the map
    }
    // The first owner is gone; the copy still reads every byte.
    EXPECT_EQ(std::string_view(copy), bytes);
    copy.clear();
    EXPECT_TRUE(copy.empty());
    EXPECT_FALSE(copy.is_mapped());

    const api::Body none = spooled("");
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(none.is_mapped());

    // An in-memory body keeps the string's behaviour, concatenation included.
    api::Body text = std::string("abc");
    EXPECT_EQ("<" + text + ">", "<abc>");
    EXPECT_FALSE(text.is_mapped());
}

TEST(Body, MultipartOverAMappedBodyViewsItsPartsInPlace) {
    std::string payload(200000, 'p');
    payload[5] = '\r';  // framing-like bytes inside a part are data
    payload[6] = '\n';
    const api::Body body = spooled(form(payload));
    const std::string content_type = "multipart/form-data; boundary=XYZ";

    auto viewed = api::Multipart::open(content_type, body, body.size());
    ASSERT_TRUE(viewed.has_value());
    auto first = viewed->next_part_view();
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_EQ((*first)->name, "password");
    EXPECT_EQ((*first)->data, "secret");
    auto file = viewed->next_part_view();
    ASSERT_TRUE(file.has_value() && file->has_value());
    EXPECT_EQ((*file)->file_name, "books.db");
    EXPECT_EQ((*file)->content_type, "application/octet-stream");
    EXPECT_EQ((*file)->data, payload);
    // No copy: the part's bytes are the map's bytes.
    EXPECT_GE((*file)->data.data(), body.data());
    EXPECT_LE((*file)->data.data() + (*file)->data.size(), body.data() + body.size());
    auto end = viewed->next_part_view();
    ASSERT_TRUE(end.has_value());
    EXPECT_FALSE(end->has_value());

    // The copying reader gives the same parts, and the limit still applies to a mapped body.
    auto copied = api::Multipart::open(content_type, body, body.size());
    ASSERT_TRUE(copied.has_value());
    auto parts = copied->all_parts();
    ASSERT_TRUE(parts.has_value());
    ASSERT_EQ(parts->size(), 2u);
    EXPECT_EQ((*parts)[1].data, payload);
    auto limited = api::Multipart::open(content_type, body, body.size() - 1);
    ASSERT_TRUE(limited.has_value());
    EXPECT_FALSE(limited->next_part_view().has_value());
}

}  // namespace
