// The auth building blocks: password hashing, TOTP against RFC 6238, base32, sealing, QR.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/encoding.hpp"
#include "modules/auth/accounts.hpp"
#include "modules/auth/public/password.hpp"
#include "modules/auth/qr.hpp"
#include "modules/auth/totp.hpp"
#include "shared/seal.hpp"

namespace {

using namespace routes::auth;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(AuthPassword, HashIsArgon2idPhcAndVerifies) {
    auto hash = hash_password("correct horse");
    ASSERT_TRUE(hash.has_value());
    // Pins the algorithm, version and cost settings, so a change to memory, passes or lanes has to
    // be made here too.
    EXPECT_TRUE(hash->starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << *hash;
    // The result holds either a bool or an error, and an error equals neither true nor false.
    // These comparisons therefore also check that the hash could be read.
    EXPECT_EQ(verify_password("correct horse", *hash), true);
    EXPECT_EQ(verify_password("correct horsE", *hash), false);
    EXPECT_EQ(verify_password("", *hash), false);
    auto again = hash_password("correct horse");
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(*hash, *again) << "every hash needs a fresh salt";
}

TEST(AuthPassword, EmptyPasswordHashesLikeAnyOther) {
    auto hash = hash_password("");
    ASSERT_TRUE(hash.has_value());
    EXPECT_EQ(verify_password("", *hash), true);
    EXPECT_EQ(verify_password(" ", *hash), false);
}

// Two outcomes are kept apart: a stored hash that cannot be read is an error, while one that can
// be read but not matched is a plain false.
TEST(AuthPassword, UnreadableAndForeignHashes) {
    auto not_phc = verify_password("pw", "x");
    ASSERT_FALSE(not_phc.has_value());
    EXPECT_EQ(not_phc.error().kind(), core::DomainError::Kind::Internal);
    EXPECT_TRUE(not_phc.error().to_string().find("Invalid password hash: ") != std::string::npos)
        << not_phc.error().to_string();
    // Parsable PHC strings of another algorithm, another version or without hash are just "no".
    EXPECT_EQ(verify_password("pw", "$scrypt$ln=15,r=8,p=1$c2FsdHNhbHQ$aGFzaGhhc2g"), false);
    EXPECT_EQ(verify_password("pw", "$argon2id$v=20$m=19456,t=2,p=1$c2FsdHNhbHQ$aGFzaGhhc2g"), false);
    EXPECT_EQ(verify_password("pw", "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHQ"), false);
    // Looks like the accepted form but has m=1 and a space inside the salt, so it counts as
    // unreadable and not as a mismatch.
    EXPECT_FALSE(verify_password("pw", "$argon2id$v=19$m=1,t=2,p=1$c2Fs dA$aGFz").has_value());
}

// RFC 6238 appendix B, SHA-1, 8 digits, secret "12345678901234567890".
TEST(AuthTotp, Rfc6238Sha1Vectors) {
    // totp_code_at takes the raw bytes of the secret, not its base32 form.
    const auto secret = bytes_of("12345678901234567890");
    // The time is divided by 30 to get the step: 59 falls in step 1. 1111111109 and 1111111111 lie
    // on either side of the boundary at 1111111110, so their codes differ though they are two
    // seconds apart. The last time does not fit in 32 bits.
    const std::pair<std::int64_t, std::string_view> vectors[] = {
        {59, "94287082"},         {1111111109, "07081804"}, {1111111111, "14050471"},
        {1234567890, "89005924"}, {2000000000, "69279037"}, {20000000000, "65353130"},
    };
    for (const auto& [time, code] : vectors) EXPECT_EQ(totp_code_at(secret, time, 8), code) << time;
    // The six-digit code is the last six digits of the same truncation.
    EXPECT_EQ(totp_code_at(secret, 59), "287082");
}

TEST(AuthTotp, VerifyAcceptsOneStepOfSkewOnly) {
    const auto secret = bytes_of("12345678901234567890");
    // Verification takes the secret as base32 while code generation takes bytes, so both forms of
    // the same secret are needed.
    const std::string b32 = base32_encode(secret);
    // One second into the step that starts at 1111111110. Adding multiples of 30 keeps that offset
    // and moves by whole steps.
    const std::int64_t now = 1111111111;
    for (std::int64_t steps : {-1, 0, 1}) {
        EXPECT_EQ(verify_totp_code_at(b32, totp_code_at(secret, now + steps * 30), now), true) << steps;
    }
    for (std::int64_t steps : {-2, 2}) {
        const std::string far = totp_code_at(secret, now + steps * 30);
        // Six digits can coincide by chance. A far code equal to one of the three accepted codes
        // would rightly verify, so it is skipped.
        if (far == totp_code_at(secret, now) || far == totp_code_at(secret, now - 30) ||
            far == totp_code_at(secret, now + 30)) {
            continue;
        }
        EXPECT_EQ(verify_totp_code_at(b32, far, now), false) << steps;
    }
    const std::string code = totp_code_at(secret, now);
    // The code must match exactly: it is not trimmed, and an empty or five-digit one yields false,
    // not an error.
    EXPECT_EQ(verify_totp_code_at(b32, code + " ", now), false);
    EXPECT_EQ(verify_totp_code_at(b32, "", now), false);
    EXPECT_EQ(verify_totp_code_at(b32, code.substr(1), now), false);
}

TEST(AuthTotp, SecretErrors) {
    // The space, the exclamation mark and the lower-case letters are all outside the base32
    // alphabet, so this fails before any code is compared.
    auto bad = verify_totp_code_at("not base32!", "123456", 0);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().to_string().find("Invalid TOTP secret") != std::string::npos, true);
    // Ten bytes decode fine but are too short for the generator: an error, not "false".
    auto short_secret = verify_totp_code_at(base32_encode(bytes_of("0123456789")), "123456", 0);
    ASSERT_FALSE(short_secret.has_value());
    EXPECT_TRUE(short_secret.error().to_string().find("TOTP error: ") != std::string::npos);
}

TEST(AuthTotp, Base32RoundTripAndForm) {
    // Six bytes are 48 bits, which need ten characters of five bits, the last one filled up with
    // zero bits. No '=' padding is written, and the decoder refuses it as well.
    EXPECT_EQ(base32_encode(bytes_of("foobar")), "MZXW6YTBOI");
    EXPECT_EQ(base32_decode("MZXW6YTBOI"), bytes_of("foobar"));
    EXPECT_FALSE(base32_decode("mzxw6ytboi").has_value()) << "only the upper-case alphabet";
    EXPECT_FALSE(base32_decode("MZXW6YTBOI=").has_value());
    const auto secret = new_totp_secret();
    // Twenty bytes are 160 bits, exactly 32 base32 characters with no bits left over.
    ASSERT_EQ(secret.size(), 20u);
    const std::string text = base32_encode(secret);
    EXPECT_EQ(text.size(), 32u);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
    EXPECT_EQ(base32_decode(text), secret);
}

TEST(AuthTotp, OtpauthUri) {
    // The space in the account name is percent-encoded. The colon separates issuer and account in
    // the label, which is why an account name containing one is refused below.
    EXPECT_EQ(otpauth_uri("Corvanta", "demo user", "ABC"),
              "otpauth://totp/Corvanta:demo%20user?secret=ABC&issuer=Corvanta");
    auto colon = otpauth_uri("Corvanta", "a:b", "ABC");
    ASSERT_FALSE(colon.has_value());
    EXPECT_TRUE(colon.error().to_string().find(
                    "TOTP error: Account Name can't contain a colon. \"a:b\" contains a colon") != std::string::npos)
        << colon.error().to_string();
}

TEST(AuthSeal, RoundTripBindsKeyAndPlace) {
    SealKey key{};
    key.fill(7);
    // The last argument names the place the text belongs to. It must be given again, unchanged, to
    // open the text, so a sealed value moved to another user's row does not open.
    auto sealed = seal_text(key, "JBFHX9CSUMMI2IFV", "totp_secret:u1");
    ASSERT_TRUE(sealed.has_value());
    EXPECT_TRUE(is_sealed_text(*sealed));
    EXPECT_EQ(sealed->find("JBFHX9CSUMMI2IFV"), std::string::npos);
    EXPECT_EQ(open_text(key, *sealed, "totp_secret:u1"), "JBFHX9CSUMMI2IFV");
    EXPECT_FALSE(open_text(key, *sealed, "totp_secret:u2").has_value()) << "copied to another user";
    // A key that differs in a single byte must already fail.
    SealKey other = key;
    other[0] = 8;
    EXPECT_FALSE(open_text(other, *sealed, "totp_secret:u1").has_value());
    std::string tampered = *sealed;
    // Picks 'B' when the character is already 'A', so the text is certain to change while its
    // length stays the same.
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(open_text(key, tampered, "totp_secret:u1").has_value());
    EXPECT_NE(seal_text(key, "x", "a"), seal_text(key, "x", "a")) << "fresh nonce each time";
}

TEST(AuthQr, PngGeometryAndDecodesBackToTheUri) {
    const std::string uri = "otpauth://totp/Corvanta:demo?secret=JBMRJ6EKCWZR0FQOGWITP2VPTILP1DCI&issuer=Corvanta";
    auto symbol = qr_encode(uri);
    ASSERT_TRUE(symbol.has_value()) << symbol.error();
    // Each QR version adds four modules per side: version 1 has 21, version 5 has 37.
    EXPECT_EQ(symbol->size, 17 + 4 * symbol->version);
    auto png = qr_png(*symbol);
    ASSERT_TRUE(png.has_value()) << png.error();
    ASSERT_GT(png->size(), 24u);
    // PNG signature, then IHDR: width, height, bit depth 8, colour type 0 (greyscale).
    EXPECT_EQ((*png)[1], 'P');
    // PNG stores its integers with the most significant byte first.
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t((*png)[at]) << 24) | (std::uint32_t((*png)[at + 1]) << 16) |
               (std::uint32_t((*png)[at + 2]) << 8) | std::uint32_t((*png)[at + 3]);
    };
    // Eight pixels per module, with four modules of quiet zone on each side. A 37-module symbol
    // gives 8 * 45 = 360 pixels.
    const std::uint32_t side = 8u * static_cast<std::uint32_t>(symbol->size + 8);
    // The width starts at byte 16, after the 8-byte signature and the chunk's 4-byte length and
    // 4-byte type. The height follows at 20.
    EXPECT_EQ(be32(16), side);
    EXPECT_EQ(be32(20), side);
    EXPECT_EQ((*png)[24], 8);
    EXPECT_EQ((*png)[25], 0);

    auto url = qr_data_url(uri);
    ASSERT_TRUE(url.has_value());
    ASSERT_TRUE(url->starts_with("data:image/png;base64,"));
    // 22 is the length of the "data:image/png;base64," prefix checked above. What follows must
    // decode to the same bytes that qr_png gave for this URI.
    auto decoded = core::base64_decode(std::string_view(*url).substr(22));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, *png);

    // The process id keeps test processes running side by side from overwriting each other's
    // image.
    const auto path = std::filesystem::temp_directory_path() / ("corvanta_qr_" + std::to_string(::getpid()) + ".png");
    {
        // The stream lives in its own block so that it is flushed and closed before zbarimg opens
        // the file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(decoded->data()), static_cast<std::streamsize>(decoded->size()));
    }
    // An independent reader checks that the image can really be scanned; --raw leaves out the
    // symbol type in front of the content. Without zbarimg installed the output stays empty and
    // the final comparison fails.
    const std::string command = "zbarimg --quiet --raw " + path.string() + " 2>/dev/null";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        ::pclose(pipe);
    }
    // Only after pclose, which waits for the command to end, is the image no longer needed.
    std::filesystem::remove(path);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    EXPECT_EQ(output, uri);
}

TEST(AuthQr, TooLongForAnySymbolIsAnError) {
    // Even the largest QR symbol holds fewer than 3000 bytes, so 5000 cannot fit at any version.
    auto url = qr_data_url(std::string(5000, 'x'));
    ASSERT_FALSE(url.has_value());
    EXPECT_TRUE(url.error().starts_with("QR generation failed: "));
}

TEST(AuthAccountHelpers, SessionHoursParsing) {
    // Text that is not entirely one signed 64-bit number falls back to 24, including text with
    // blanks around the digits or a value one past the maximum. Zero and negative numbers are
    // valid input and come back unchanged, so callers cannot count on a positive result.
    const std::pair<std::string_view, std::int64_t> cases[] = {
        {"8", 8},
        {"+5", 5},
        {"-1", -1},
        {"0", 0},
        {"abc", 24},
        {"", 24},
        {" 8", 24},
        {"8 ", 24},
        {"+", 24},
        {"9223372036854775807", 9223372036854775807},
        {"9223372036854775808", 24},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& [text, hours] : cases) EXPECT_EQ(parse_session_hours(text), hours) << text;
    // Because parsing lets the extremes through, the expiry calculation has to refuse them itself.
    EXPECT_TRUE(session_expiry_text(24).has_value());
    EXPECT_FALSE(session_expiry_text(9223372036854775807).has_value()) << "a clear refusal, not an overflow";
    EXPECT_FALSE(session_expiry_text(std::numeric_limits<std::int64_t>::min()).has_value());
}

TEST(AuthAccountHelpers, HashTokenForm) {
    // The digest is 64 lower-case hex digits whatever the length of the input, including none.
    for (std::string_view text : {"", "a", "x-y-z"}) {
        const std::string digest = hash_token(text);
        EXPECT_EQ(digest.size(), 64u);
        EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    // A fixed digest pins the hash function itself. Session rows are found by this value, so
    // another function would no longer match ids already stored.
    EXPECT_EQ(hash_token(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
