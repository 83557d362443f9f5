/*
 * Checks hashing against known digests, and random output by what can be tested without knowing
 * it: length, alphabet, form and the absence of repeats.
 */
#include "core/crypto.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/encoding.hpp"

namespace {

TEST(Crypto, Sha256KnownVectors) {
    // The 56-byte input leaves no room for padding and length in its 64-byte block (56 + 1 + 8 =
    // 65), so hashing it takes a second one.
    const std::pair<std::string, std::string> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto& [input, digest] : cases) {
        EXPECT_EQ(core::sha256_hex(input), digest);
        EXPECT_EQ(core::hex_encode(core::sha256(input)), digest);
    }
    // 1,000,000 bytes are exactly 15,625 blocks of 64, so the padding fills a block of its own.
    EXPECT_EQ(core::sha256_hex(std::string(1'000'000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Crypto, RandomBytesDiffer) {
    EXPECT_TRUE(core::random_bytes(0).empty());
    const auto a = core::random_bytes(32);
    const auto b = core::random_bytes(32);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    const std::string hex = core::random_hex(32);
    EXPECT_EQ(hex.size(), 64u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Crypto, UuidV4Form) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = core::uuid_v4();
        ASSERT_EQ(id.size(), 36u);
        for (std::size_t k = 0; k < id.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23) {
                ASSERT_EQ(id[k], '-') << id;
            } else {
                ASSERT_NE(std::string("0123456789abcdef").find(id[k]), std::string::npos) << id;
            }
        }
        // Position 14 holds the version; the top two bits of the digit at 19 are the variant, 10
        // in binary, which leaves 8, 9, a and b.
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    // A set keeps no duplicates, so 200 entries mean 200 different ids.
    EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
