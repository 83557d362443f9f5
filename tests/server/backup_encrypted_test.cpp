// Encrypted backups end to end: the writer's ".db.enc" file opens with the password into a sound
// copy of the live database, holds nothing readable without it, and never replaces a backup.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/log.hpp"
#include "formats/backup_crypto.hpp"
#include "seeded_database.hpp"
#include "server/backup.hpp"
#include "server/seed.hpp"
#include "shared/seal.hpp"
#include "shared/settings.hpp"
#include "sql/migrate.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty vector, not
// an error.
Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces a file that is already there. The stream closes when the function returns, so the bytes
// are written out before a caller opens the file as a database.
void write_bytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A migrated database (copied per test from one template) with rows that live only in the
// write-ahead log while the pool stays open.
class EncryptedBackup : public server_test::SeededDatabaseTest<EncryptedBackup> {
public:
    // Static because it fills the shared template, before any single test object is involved.
    static void seed(sqlite::Pool& pool) {
        ASSERT_TRUE(server::ensure_default_company(pool, "default", "Mijn Administratie"));
    }

protected:
    void SetUp() override {
        SeededDatabaseTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone; without this check
        // the code below would go on to use a pool that may not be there.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(pool->execute_script("CREATE TABLE ledger_note (id INTEGER PRIMARY KEY, text TEXT NOT NULL)"));
        // The shared word at the start of each text serves twice: it is searched for in the
        // encrypted bytes, and it selects the rows counted in a restored copy.
        for (int i = 0; i < 200; ++i) {
            ASSERT_TRUE(
                pool->execute("INSERT INTO ledger_note (text) VALUES (?1)", "vertrouwelijk " + std::to_string(i)));
        }
    }

    // Opens a decrypted image as a database file and returns (integrity_check, row count).
    std::pair<std::string, std::int64_t> inspect(const Bytes& image) {
        const fs::path restored = dir / "restored.db";
        write_bytes(restored, image);
        auto copy = sqlite::Connection::open(restored.string());
        EXPECT_TRUE(copy.has_value());
        if (!copy) return {};
        auto check = copy->query("PRAGMA integrity_check");
        auto rows = copy->query("SELECT COUNT(*) FROM ledger_note WHERE text LIKE 'vertrouwelijk %'");
        // An empty check text and zero rows match no expectation, so a copy that cannot be queried
        // fails the calling test without stopping it here.
        if (!check || !rows) return {};
        return {*check->front().get_at<std::string>(0), *rows->front().get_at<std::int64_t>(0)};
    }
};

// Follows one backup all the way: name, log line, file mode and size, then the sealed bytes, the
// decrypted image and the refusal of a wrong password.
TEST_F(EncryptedBackup, FileOpensWithThePasswordIntoASoundCopyAndOnlyWithIt) {
    const fs::path backups = dir / "backups";
    // The time is taken once and passed in, so the expected file name can be built from the same
    // value without a race against the clock.
    const auto at = core::DateTime::now();
    core::log::CaptureSink capture;
    auto made = server::run_backup(db_path, backups, 10, std::string("geheim"), at);
    ASSERT_TRUE(made.has_value()) << made.error().text();

    EXPECT_EQ(made->name, "corvanta_" + core::format_local(at, "%Y-%m-%d_%H-%M-%S") + ".db.enc");
    const fs::path file = backups / made->name;
    EXPECT_TRUE(capture.contains("Encrypted backup created: " + file.string()));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask 0077 covers the permission bits of group and others; none of them may be set.
    EXPECT_EQ(info.st_mode & 0077, 0u) << "backups are private to the owner";

    const Bytes sealed = read_bytes(file);
    EXPECT_EQ(made->size, sealed.size()) << "the size reported is the encrypted file's";
    ASSERT_TRUE(backup_crypto::is_encrypted_backup(sealed));
    const std::string visible(sealed.begin(), sealed.end());
    EXPECT_EQ(visible.find("vertrouwelijk"), std::string::npos);
    // Every SQLite file starts with this text, so its absence shows that the header is encrypted
    // along with the rows.
    EXPECT_EQ(visible.find("SQLite format 3"), std::string::npos);

    auto image = backup_crypto::decrypt_backup(sealed, "geheim");
    ASSERT_TRUE(image.has_value()) << image.error().fmt();
    // Encryption adds a fixed 64 bytes and leaves the length of the image otherwise unchanged.
    EXPECT_EQ(image->size() + 64, sealed.size());
    ASSERT_GE(image->size(), 16u);
    // The SQLite header text is 16 bytes long including its final zero byte. Building a string
    // from the literal drops that byte, so it is added by hand.
    EXPECT_EQ(std::string(image->begin(), image->begin() + 16), std::string("SQLite format 3") + '\0');
    // File format versions 1: rollback journal, so a restored image stands alone without -wal
    // and -shm files, like a plain backup.
    EXPECT_EQ((*image)[18], 1);
    EXPECT_EQ((*image)[19], 1);
    const auto [check, rows] = inspect(*image);
    EXPECT_EQ(check, "ok");
    EXPECT_EQ(rows, 200) << "rows still in the write-ahead log are in the backup";

    // Differs from the real password in the case of one letter, and must give the specific
    // WrongPassword kind, not a general failure.
    auto wrong = backup_crypto::decrypt_backup(sealed, "Geheim");
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().kind(), backup_crypto::BackupCryptoError::Kind::WrongPassword);
    EXPECT_EQ(wrong.error().fmt(), "Onjuist backup-wachtwoord");

    // Only the finished backup is in the directory: no plain snapshot, no temporary file.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(backups)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{made->name});
}

// All three backups use the same moment, so their names would collide. The later ones take the
// suffixes _2 and _3 instead of overwriting, and the plain and encrypted kinds share that
// numbering.
TEST_F(EncryptedBackup, SizeIsTheSnapshotPlus64AndNothingIsReplaced) {
    const fs::path backups = dir / "backups";
    const auto at = core::DateTime::now();
    core::log::CaptureSink quiet;
    auto plain = server::run_backup(db_path, backups, 10, std::nullopt, at);
    ASSERT_TRUE(plain.has_value()) << plain.error().text();
    auto first = server::run_backup(db_path, backups, 10, std::string("geheim"), at);
    ASSERT_TRUE(first.has_value()) << first.error().text();
    // Read before the third backup runs, so the comparison further down can show that it left this
    // file alone.
    const Bytes first_bytes = read_bytes(backups / first->name);
    auto second = server::run_backup(db_path, backups, 10, std::string("ander wachtwoord"), at);
    ASSERT_TRUE(second.has_value()) << second.error().text();

    // One counter for both kinds: the names of one second tell the order they were made in.
    const std::string stamp = core::format_local(at, "%Y-%m-%d_%H-%M-%S");
    EXPECT_EQ(plain->name, "corvanta_" + stamp + ".db");
    EXPECT_EQ(first->name, "corvanta_" + stamp + "_2.db.enc");
    EXPECT_EQ(second->name, "corvanta_" + stamp + "_3.db.enc");
    EXPECT_EQ(first->size, plain->size + 64) << "same snapshot, sealed";
    EXPECT_EQ(read_bytes(backups / first->name), first_bytes) << "the first backup of the minute is untouched";
    EXPECT_TRUE(fs::exists(backups / plain->name));

    auto opened = backup_crypto::decrypt_backup(read_bytes(backups / second->name), "ander wachtwoord");
    ASSERT_TRUE(opened.has_value()) << opened.error().fmt();
    EXPECT_EQ(inspect(*opened).second, 200);
}

TEST_F(EncryptedBackup, UnreadableDatabaseFailsWithoutWritingAnything) {
    const fs::path backups = dir / "backups";
    core::log::CaptureSink capture;
    auto made = server::run_backup(dir / "missing.db", backups, 10, std::string("geheim"));
    ASSERT_FALSE(made.has_value());
    EXPECT_TRUE(made.error().text().starts_with("Failed to read db: ")) << made.error().text();
    EXPECT_TRUE(capture.lines().empty()) << "the loop reports this failure, the writer does not log it";
    EXPECT_FALSE(fs::exists(dir / "missing.db")) << "reading must not create the database";
    // fs::is_empty throws for a path that does not exist, so this line also expects the failed run
    // to have created the directory.
    EXPECT_TRUE(fs::is_empty(backups));
}

TEST_F(EncryptedBackup, PassRecordsTheEncryptedSize) {
    // INSERT OR REPLACE sets the value whether or not the migration or the seed already stored
    // that key.
    auto set = [&](std::string_view key, std::string_view value) {
        ASSERT_TRUE(pool->execute("INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', ?1, ?2)",
                                  key, value));
    };
    set("backup_enabled", "true");
    set("backup_encryption_password", "geheim");
    core::log::CaptureSink quiet;
    (void)server::run_backup_pass(*pool, db_path);

    auto setting = [&](std::string_view key) { return storage_sqlite::get_setting(*pool, "default", key, "<none>"); };
    EXPECT_EQ(setting("monitor.last_backup_status"), "ok");
    EXPECT_EQ(setting("monitor.last_backup_encrypted"), "true");
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir / "backups")) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].string().ends_with(".db.enc")) << files[0];
    // The recorded size is compared with the file on disk, so it has to include the 64 bytes that
    // encryption adds.
    EXPECT_EQ(setting("monitor.last_backup_bytes"), std::to_string(fs::file_size(files[0])));

    // A failed encrypted pass still says a password was set, and records no size.
    (void)server::run_backup_pass(*pool, dir / "missing.db");
    EXPECT_EQ(setting("monitor.last_backup_status"), "failed");
    EXPECT_EQ(setting("monitor.last_backup_encrypted"), "true");
    // The zero replaces the size recorded by the successful pass before it, so no old figure stays
    // beside the failed status.
    EXPECT_EQ(setting("monitor.last_backup_bytes"), "0");
}

// The setting can hold the password in sealed form, which the pass opens with the master key. When
// it cannot, falling back to an unencrypted backup would expose the data, so the pass has to fail.
TEST_F(EncryptedBackup, PassOpensASealedPasswordAndWritesNothingPlainWhenItCannot) {
    integrations::MasterKey key{};
    key.fill(7);
    auto sealed = routes::auth::seal_text(key, "geheim", "setting:backup_encryption_password");
    ASSERT_TRUE(sealed.has_value());
    // The sealed text takes the place of the password in the setting, and the same statement
    // switches backups on.
    ASSERT_TRUE(
        pool->execute("INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', ?1, ?2), "
                      "('default', 'backup_enabled', 'true')",
                      "backup_encryption_password", *sealed));
    auto setting = [&](std::string_view name) { return storage_sqlite::get_setting(*pool, "default", name, "<none>"); };
    core::log::CaptureSink quiet;

    // Without the key the pass fails and no file appears, plain or otherwise.
    (void)server::run_backup_pass(*pool, db_path, routes::email::send_mail, nullptr);
    EXPECT_EQ(setting("monitor.last_backup_status"), "failed");
    // The directory may be missing or empty. Existence is tested first because is_empty throws on
    // a missing path.
    EXPECT_FALSE(fs::exists(dir / "backups") && !fs::is_empty(dir / "backups"));

    (void)server::run_backup_pass(*pool, db_path, routes::email::send_mail, &key);
    EXPECT_EQ(setting("monitor.last_backup_status"), "ok");
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir / "backups")) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    const Bytes file = read_bytes(files[0]);
    EXPECT_TRUE(backup_crypto::decrypt_backup(file, "geheim").has_value());
    // The stored sealed text must not work as a password itself. This shows the pass opened it
    // first and did not encrypt with the setting's raw value.
    EXPECT_FALSE(backup_crypto::decrypt_backup(file, *sealed).has_value());
}

}  // namespace
