// The encrypted backup file: exact header layout, key derivation, authentication of every byte,
// the fixed order of the reader's checks, and the API errors of a failed decryption.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/encoding.hpp"
#include "formats/backup_crypto.hpp"
#include "http/error.hpp"

namespace {

using backup_crypto::BackupCryptoError;
using Bytes = std::vector<std::uint8_t>;
using Kind = BackupCryptoError::Kind;

Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// A small database-like image whose bytes are not all alike, so a misplaced byte shows.
Bytes sample_image() {
    Bytes image = bytes_of(std::string("SQLite format 3") + '\0');
    for (int i = 0; i < 4000; ++i) image.push_back(static_cast<std::uint8_t>((i * 131 + 7) % 251));
    return image;
}

void put_u32(Bytes& file, std::size_t offset, std::uint32_t value) {
    file[offset] = static_cast<std::uint8_t>(value >> 24);
    file[offset + 1] = static_cast<std::uint8_t>(value >> 16);
    file[offset + 2] = static_cast<std::uint8_t>(value >> 8);
    file[offset + 3] = static_cast<std::uint8_t>(value);
}

// One encryption (a full 64 MiB derivation) shared by the cases that only read or alter it.
class BackupCryptoFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        plain_ = new Bytes(sample_image());
        auto file = backup_crypto::encrypt_backup(*plain_, "geheim wachtwoord");
        ASSERT_TRUE(file.has_value()) << file.error().fmt();
        file_ = new Bytes(std::move(*file));
    }
    static void TearDownTestSuite() {
        delete plain_;
        delete file_;
        plain_ = file_ = nullptr;
    }
    static const Bytes& plain() { return *plain_; }
    static const Bytes& file() { return *file_; }

private:
    static inline Bytes* plain_ = nullptr;
    static inline Bytes* file_ = nullptr;
};

TEST_F(BackupCryptoFile, HeaderIsMagicParametersSaltNonceAndSizeIsPlainPlus64) {
    ASSERT_EQ(file().size(), plain().size() + 64);
    const Bytes expected_start = {'B',  'K',  'H',  'B',  'A', 'K', '0', '1',  // magic
                                  0x00, 0x01, 0x00, 0x00,                      // 65536 KiB
                                  0x00, 0x00, 0x00, 0x03,                      // 3 iterations
                                  0x00, 0x00, 0x00, 0x01};                     // 1 lane
    EXPECT_EQ(Bytes(file().begin(), file().begin() + 20), expected_start);
    // The plain image must not show through anywhere in the ciphertext.
    EXPECT_NE(Bytes(file().begin() + 48, file().begin() + 48 + 16), Bytes(plain().begin(), plain().begin() + 16));
    EXPECT_TRUE(backup_crypto::is_encrypted_backup(file()));
    EXPECT_FALSE(backup_crypto::is_encrypted_backup(plain()));
}

TEST_F(BackupCryptoFile, RoundTripGivesTheImageBackAndOnlyTheExactPasswordOpensIt) {
    auto opened = backup_crypto::decrypt_backup(file(), "geheim wachtwoord");
    ASSERT_TRUE(opened.has_value()) << opened.error().fmt();
    EXPECT_EQ(*opened, plain());

    // The password is used byte for byte: no trimming, no case folding.
    for (const std::string_view other : {"", " geheim wachtwoord", "geheim wachtwoord ", "Geheim wachtwoord"}) {
        auto refused = backup_crypto::decrypt_backup(file(), other);
        ASSERT_FALSE(refused.has_value()) << "'" << other << "'";
        EXPECT_EQ(refused.error().kind(), Kind::WrongPassword) << "'" << other << "'";
        EXPECT_EQ(refused.error().fmt(), "Onjuist backup-wachtwoord");
    }
}

TEST_F(BackupCryptoFile, EveryAlteredByteFailsInTheReadersOrder) {
    struct Case {
        const char* what;
        std::size_t offset;  // counted from the end when from_end
        bool from_end;
        std::uint8_t mask;
        Kind expected;
        std::string text;
    };
    const std::string wrong = "Onjuist backup-wachtwoord";
    const std::string damaged = "Backup-bestand is beschadigd of onvolledig";
    const Case cases[] = {
        {"magic first byte", 0, false, 0x01, Kind::NotABackup, "Niet een geldige Corvanta-backup"},
        {"magic last byte", 7, false, 0x80, Kind::NotABackup, "Niet een geldige Corvanta-backup"},
        // A parameter that still derives a key is caught by authentication of the header.
        {"memory cost 65537", 11, false, 0x01, Kind::WrongPassword, wrong},
        {"iterations 2", 15, false, 0x01, Kind::WrongPassword, wrong},
        {"lanes 3", 19, false, 0x02, Kind::WrongPassword, wrong},
        // A parameter the derivation refuses is reported before authentication.
        {"lanes 0", 19, false, 0x01, Kind::KeyDerivation, "Key derivation mislukt: not enough threads"},
        {"salt first byte", 20, false, 0x01, Kind::WrongPassword, wrong},
        {"salt last byte", 35, false, 0x40, Kind::WrongPassword, wrong},
        {"nonce first byte", 36, false, 0x01, Kind::WrongPassword, wrong},
        {"nonce last byte", 47, false, 0x80, Kind::WrongPassword, wrong},
        {"ciphertext first byte", 48, false, 0x01, Kind::WrongPassword, wrong},
        // Past the database header the right key still shows it: the file is damaged, and a
        // user told "wrong password" would only try other passwords.
        {"ciphertext last byte", 17, true, 0x10, Kind::Damaged, damaged},
        {"tag first byte", 16, true, 0x01, Kind::Damaged, damaged},
        {"tag last byte", 1, true, 0x80, Kind::Damaged, damaged},
    };
    for (const Case& c : cases) {
        Bytes altered = file();
        const std::size_t at = c.from_end ? altered.size() - c.offset : c.offset;
        altered[at] ^= c.mask;
        auto result = backup_crypto::decrypt_backup(altered, "geheim wachtwoord");
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(result.error().kind(), c.expected) << c.what;
        EXPECT_EQ(result.error().fmt(), c.text) << c.what;
    }
}

TEST_F(BackupCryptoFile, TruncatedOrExtendedFilesAreRefused) {
    // Cut by a few bytes or extended by one: authentication fails, but the right key still turns
    // the first bytes into the database header, so the file is damaged; under another password
    // it is the password. Cut to the bare minimum or to less than the header: nothing shows the
    // key was right.
    struct Case {
        std::size_t keep;
        const char* password;
        Kind expected;
    };
    const std::size_t size = file().size();
    const Case cases[] = {
        {size - 1, "geheim wachtwoord", Kind::Damaged},
        {size - 16, "geheim wachtwoord", Kind::Damaged},
        {size - 64, "geheim wachtwoord", Kind::Damaged},
        {size - 1, "ander wachtwoord", Kind::WrongPassword},
        {std::size_t{64}, "geheim wachtwoord", Kind::WrongPassword},
        {std::size_t{65}, "geheim wachtwoord", Kind::WrongPassword},
    };
    for (const Case& c : cases) {
        Bytes cut(file().begin(), file().begin() + static_cast<std::ptrdiff_t>(c.keep));
        auto result = backup_crypto::decrypt_backup(cut, c.password);
        ASSERT_FALSE(result.has_value()) << c.keep;
        EXPECT_EQ(result.error().kind(), c.expected) << c.keep << " " << c.password;
    }
    Bytes longer = file();
    longer.push_back(0);
    auto result = backup_crypto::decrypt_backup(longer, "geheim wachtwoord");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), Kind::Damaged);

    // Below 64 bytes the length is reported, even with the right magic in front.
    for (const std::size_t keep : {std::size_t{63}, std::size_t{48}, std::size_t{8}, std::size_t{0}}) {
        Bytes cut(file().begin(), file().begin() + static_cast<std::ptrdiff_t>(keep));
        auto short_result = backup_crypto::decrypt_backup(cut, "geheim wachtwoord");
        ASSERT_FALSE(short_result.has_value()) << keep;
        EXPECT_EQ(short_result.error().kind(), Kind::TooShort) << keep;
        EXPECT_EQ(short_result.error().fmt(), "Backup-bestand is te kort om geldig te zijn");
    }
}

TEST(BackupCrypto, FreshSaltAndNoncePerCall) {
    const Bytes image = sample_image();
    auto first = backup_crypto::encrypt_backup(image, "pw");
    auto second = backup_crypto::encrypt_backup(image, "pw");
    ASSERT_TRUE(first.has_value() && second.has_value());
    ASSERT_EQ(first->size(), second->size());
    EXPECT_EQ(Bytes(first->begin(), first->begin() + 20), Bytes(second->begin(), second->begin() + 20));
    EXPECT_NE(Bytes(first->begin() + 20, first->begin() + 36), Bytes(second->begin() + 20, second->begin() + 36))
        << "salt repeated";
    EXPECT_NE(Bytes(first->begin() + 36, first->begin() + 48), Bytes(second->begin() + 36, second->begin() + 48))
        << "nonce repeated";
    EXPECT_NE(Bytes(first->begin() + 48, first->end()), Bytes(second->begin() + 48, second->end()));
    // Each still opens on its own.
    auto a = backup_crypto::decrypt_backup(*first, "pw");
    auto b = backup_crypto::decrypt_backup(*second, "pw");
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_EQ(*a, image);
    EXPECT_EQ(*b, image);
}

TEST(BackupCrypto, EmptyImageGivesA64ByteFileThatOpens) {
    auto file = backup_crypto::encrypt_backup(Bytes{}, "pw");
    ASSERT_TRUE(file.has_value()) << file.error().fmt();
    ASSERT_EQ(file->size(), 64u);
    auto opened = backup_crypto::decrypt_backup(*file, "pw");
    ASSERT_TRUE(opened.has_value()) << opened.error().fmt();
    EXPECT_TRUE(opened->empty());
    auto wrong = backup_crypto::decrypt_backup(*file, "px");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().kind(), Kind::WrongPassword);
}

TEST(BackupCrypto, OtherParametersAreTakenFromTheHeader) {
    const Bytes image = sample_image();
    auto file =
        backup_crypto::encrypt_backup_with(image, "pw", {.memory_cost_kib = 32768, .iterations = 1, .lanes = 2});
    ASSERT_TRUE(file.has_value()) << file.error().fmt();
    EXPECT_EQ(Bytes(file->begin() + 8, file->begin() + 20),
              (Bytes{0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02}));
    auto opened = backup_crypto::decrypt_backup(*file, "pw");
    ASSERT_TRUE(opened.has_value()) << opened.error().fmt();
    EXPECT_EQ(*opened, image);
}

TEST(BackupCrypto, ReaderChecksLengthThenMagicThenParametersThenTag) {
    // 64 bytes of anything else: not a backup, before the parameters are even looked at.
    Bytes other(64, 0);
    auto not_backup = backup_crypto::decrypt_backup(other, "pw");
    ASSERT_FALSE(not_backup.has_value());
    EXPECT_EQ(not_backup.error().kind(), Kind::NotABackup);

    // A SQLite image is not an encrypted backup.
    auto plain = backup_crypto::decrypt_backup(sample_image(), "pw");
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error().kind(), Kind::NotABackup);

    // Right magic, 64 bytes, sane cheap parameters and a garbage tag: it gets past the length
    // and magic checks and fails authentication.
    Bytes minimal(64, 0);
    std::copy(backup_crypto::magic.begin(), backup_crypto::magic.end(), minimal.begin());
    put_u32(minimal, 8, 8);
    put_u32(minimal, 12, 1);
    put_u32(minimal, 16, 1);
    auto minimal_result = backup_crypto::decrypt_backup(minimal, "pw");
    ASSERT_FALSE(minimal_result.has_value());
    EXPECT_EQ(minimal_result.error().kind(), Kind::WrongPassword);
}

TEST(BackupCrypto, HeaderParametersAreCheckedInOrder) {
    struct Case {
        std::uint32_t memory, iterations, lanes;
        std::string text;
    };
    const Case cases[] = {
        {0, 3, 1, "memory cost is too small"},
        {7, 3, 1, "memory cost is too small"},
        {65536, 0, 1, "time cost is too small"},
        {65536, 3, 0, "not enough threads"},
        {15, 3, 2, "memory cost is too small"},
        {0, 0, 0, "memory cost is too small"},
        {65536, 0, 0, "time cost is too small"},
        {65536, 3, 16777216, "memory cost is too small"},
        {134217728, 3, 16777216, "too many threads"},
        // 8 x 2^29 wraps to 0 as a 32-bit number, so the memory check passes.
        {65536, 3, 1u << 29, "too many threads"},
        // Beyond what a reader is willing to spend.
        {(1u << 20) + 1, 3, 1, "memory cost is too large"},
        {0xFFFFFFFFu, 3, 1, "memory cost is too large"},
        {65536, 17, 1, "time cost is too large"},
        {65536, 3, 17, "too many lanes"},
    };
    for (const Case& c : cases) {
        Bytes file(64, 0);
        std::copy(backup_crypto::magic.begin(), backup_crypto::magic.end(), file.begin());
        put_u32(file, 8, c.memory);
        put_u32(file, 12, c.iterations);
        put_u32(file, 16, c.lanes);
        auto result = backup_crypto::decrypt_backup(file, "pw");
        ASSERT_FALSE(result.has_value()) << c.text;
        EXPECT_EQ(result.error().kind(), Kind::KeyDerivation) << c.memory << "/" << c.iterations << "/" << c.lanes;
        EXPECT_EQ(result.error().fmt(), "Key derivation mislukt: " + c.text)
            << c.memory << "/" << c.iterations << "/" << c.lanes;
    }
}

TEST(BackupCrypto, DeriveKeyIsArgon2idVersion19) {
    // The reference implementation's Argon2id v1.3 vector: t=2, m=65536 KiB, p=1.
    const Bytes salt = bytes_of("somesalt");
    auto key = backup_crypto::derive_key("password", salt, 65536, 2, 1);
    ASSERT_TRUE(key.has_value()) << key.error().fmt();
    EXPECT_EQ(core::hex_encode(std::span<const std::uint8_t>(*key)),
              "09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7");

    auto refused = backup_crypto::derive_key("password", salt, 65536, 3, 0);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), BackupCryptoError::key_derivation("not enough threads"));
    // A failure inside the library carries the library's own text.
    auto short_salt = backup_crypto::derive_key("password", bytes_of("abc"), 8, 1, 1);
    ASSERT_FALSE(short_salt.has_value());
    EXPECT_EQ(short_salt.error().kind(), Kind::KeyDerivation);
    EXPECT_EQ(short_salt.error().fmt(), "Key derivation mislukt: Salt is too short");
}

TEST(BackupCrypto, DisplayTexts) {
    EXPECT_EQ(BackupCryptoError::not_a_backup().fmt(), "Niet een geldige Corvanta-backup");
    EXPECT_EQ(BackupCryptoError::wrong_password().fmt(), "Onjuist backup-wachtwoord");
    EXPECT_EQ(BackupCryptoError::key_derivation("x").fmt(), "Key derivation mislukt: x");
    EXPECT_EQ(BackupCryptoError::cipher("aead::Error").fmt(), "Decrypt/encrypt mislukt: aead::Error");
    EXPECT_EQ(BackupCryptoError::too_short().fmt(), "Backup-bestand is te kort om geldig te zijn");
    EXPECT_EQ(BackupCryptoError::damaged().fmt(), "Backup-bestand is beschadigd of onvolledig");
    EXPECT_EQ(BackupCryptoError::cipher("y").to_string(), "Decrypt/encrypt mislukt: y");
}

TEST(BackupCrypto, ApiErrorsCarryTheTranslationKey) {
    const auto wrong = api::classify_error(backup_crypto::to_domain_error(BackupCryptoError::wrong_password()));
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.error_key, "error.backup.wrong_password");
    EXPECT_TRUE(wrong.error_params.empty());
    const auto damaged = api::classify_error(backup_crypto::to_domain_error(BackupCryptoError::damaged()));
    EXPECT_EQ(damaged.status, 400);
    EXPECT_EQ(damaged.error_key, "error.backup.damaged");

    // A 40-byte file and a header with 0 lanes, as a client would meet them.
    auto too_short = backup_crypto::decrypt_backup(Bytes(40, 'B'), "pw");
    ASSERT_FALSE(too_short.has_value());
    const auto short_answer = api::classify_error(backup_crypto::to_domain_error(too_short.error()));
    EXPECT_EQ(short_answer.status, 400);
    EXPECT_EQ(short_answer.error_key, "error.backup.decrypt_failed");
    EXPECT_EQ(api::error_body(short_answer)
                      .find("\"error_params\":{\"msg\":\"Backup-bestand is te kort om geldig te zijn\"}") !=
                  std::string::npos,
              true)
        << api::error_body(short_answer);

    Bytes no_lanes(64, 0);
    std::copy(backup_crypto::magic.begin(), backup_crypto::magic.end(), no_lanes.begin());
    put_u32(no_lanes, 8, 65536);
    put_u32(no_lanes, 12, 3);
    auto kdf = backup_crypto::decrypt_backup(no_lanes, "pw");
    ASSERT_FALSE(kdf.has_value());
    const auto kdf_answer = api::classify_error(backup_crypto::to_domain_error(kdf.error()));
    EXPECT_EQ(kdf_answer.error_key, "error.backup.decrypt_failed");
    EXPECT_NE(api::error_body(kdf_answer).find("\"msg\":\"Key derivation mislukt: not enough threads\""),
              std::string::npos)
        << api::error_body(kdf_answer);

    const auto not_backup = api::classify_error(backup_crypto::to_domain_error(BackupCryptoError::not_a_backup()));
    EXPECT_EQ(not_backup.error_key, "error.backup.decrypt_failed");
}

}  // namespace
