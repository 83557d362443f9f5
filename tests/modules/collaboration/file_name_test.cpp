// The name an uploaded file is stored under: never a path, only plain bytes, never too long.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "modules/collaboration/client_portal.hpp"

namespace {

using routes::client_portal::max_file_name_bytes;
using routes::client_portal::safe_file_name;

struct NameCase {
    std::optional<std::string> declared;
    std::string stored;
};

TEST(SafeFileName, KeepsTheBaseNameOfPlainBytes) {
    const NameCase cases[] = {
        {"bon.pdf", "bon.pdf"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\jan\\Bon 12.pdf", "Bon 12.pdf"},
        {"pass wd?.pdf", "pass wd_.pdf"},
        {std::string("a\0b.pdf", 7), "a_b.pdf"},
        {"r\xC3\xA9"
         "cu.pdf",
         "r__cu.pdf"},
        {"..\\..\\.htaccess", "htaccess"},
        {"naam. ", "naam"},
        {"...", "upload.bin"},
        {"dir/", "upload.bin"},
        {"", "upload.bin"},
        {std::nullopt, "upload.bin"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_file_name(c.declared), c.stored) << (c.declared ? *c.declared : "(none)");
    }
}

TEST(SafeFileName, CutsLongNamesKeepingTheExtension) {
    const std::string with_extension = safe_file_name(std::string(300, 'a') + ".pdf");
    EXPECT_EQ(with_extension, std::string(max_file_name_bytes - 4, 'a') + ".pdf");

    EXPECT_EQ(safe_file_name(std::string(300, 'b')), std::string(max_file_name_bytes, 'b'));
    // An "extension" too long to be one is cut like the rest.
    EXPECT_EQ(safe_file_name("x." + std::string(300, 'c')).size(), max_file_name_bytes);
}

}  // namespace
