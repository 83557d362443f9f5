// The master key file: made private at the first start and reused, moved out of an older
// database, never made afresh over sealed values, its loss under a running server logged once,
// and the texts of its failures.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "modules/auth/public/password.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/encoding.hpp"
#include "core/log.hpp"
#include "modules/groups/public/seed.hpp"
#include "modules/integrations/public/integrations.hpp"
#include "seeded_database.hpp"
#include "server/backup.hpp"
#include "server/database.hpp"
#include "server/first_admin.hpp"
#include "server/loops.hpp"
#include "server/master_key.hpp"
#include "server/restore.hpp"
#include "server/seed.hpp"
#include "server/supervisor.hpp"
#include "shared/seal.hpp"
#include "shared/settings.hpp"
#include "sql/migrate.hpp"
#include "support/api_fixture.hpp"
#include "support/temp_dir.hpp"
#include "work_database.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using server_test::read_file;
using server_test::WorkDb;

// The first call runs with neither a key file nor a row, so it has to make the key. The second
// call finds the file and must return the same key, after narrowing the mode that was widened in
// between.
TEST_F(WorkDb, MasterKeyIsCreatedInAPrivateFileAndReused) {
    const fs::path key_file = dir / "integrations_master.key";
    auto first = server::ensure_master_key(*pool, key_file);
    ASSERT_TRUE(first.has_value()) << first.error().to_string();
    struct stat info {};
    ASSERT_EQ(::stat(key_file.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permission bits:
    // read and write for the owner, nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string stored = read_file(key_file);
    // 32 bytes in base64 are 44 characters, padding included: ten groups of three bytes give 40,
    // and the last two bytes give three characters and one '='. An exact 44 also shows that no
    // newline follows the key in the file.
    EXPECT_EQ(stored.size(), 44u);
    auto decoded = core::base64_decode(stored);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(std::equal(decoded->begin(), decoded->end(), first->begin()));
    // A new key lives in the file alone. A copy in the settings row would travel with the database
    // and its backups, next to the values it seals.
    EXPECT_EQ(setting("integrations_master_key"), "<none>");

    ::chmod(key_file.c_str(), 0644);
    auto second = server::ensure_master_key(*pool, key_file);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, *first);
    ASSERT_EQ(::stat(key_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "a key readable by others is narrowed";
}

// The row is the only source of the key at the first call, so the call must adopt it, write the
// file and remove the row. The row's value is stored with blanks and a newline around it, which
// must not stop the move.
TEST_F(WorkDb, MasterKeyFromAnOlderDatabaseMovesToTheFile) {
    const std::string old_value = core::base64_encode(std::string(32, '\x07'));
    set("integrations_master_key", "  " + old_value + "\n");
    const fs::path key_file = dir / "integrations_master.key";
    auto key = server::ensure_master_key(*pool, key_file);
    ASSERT_TRUE(key.has_value()) << key.error().to_string();
    EXPECT_EQ((*key)[0], 7);
    // The comparison is with the bare base64 text, so the blanks around the row's value must be
    // gone from the file.
    EXPECT_EQ(read_file(key_file), old_value);
    EXPECT_EQ(setting("integrations_master_key"), "<none>");

    // The row reappearing with another key (an old backup restored) is not silently resolved.
    set("integrations_master_key", core::base64_encode(std::string(32, '\x09')));
    // The file now holds 32 bytes of 7 and the row 32 bytes of 9. Either could be the key that
    // stored values need, so the call fails and leaves the choice open.
    auto conflict = server::ensure_master_key(*pool, key_file);
    ASSERT_FALSE(conflict.has_value());
    EXPECT_EQ(conflict.error().kind, integrations::IntegrationError::Kind::Crypto);
    EXPECT_NE(setting("integrations_master_key"), "<none>") << "nothing is removed on a conflict";
}

// A key file gone while values sealed under it are stored: no new key is made (it would leave
// them unreadable for good) and no file is written. Other blobs (a document) are not sealed
// values: a database holding only those still gets its first key.
TEST_F(WorkDb, MasterKeyIsNotMadeAfreshOverSealedValues) {
    const fs::path key_file = dir / "integrations_master.key";
    // Each case runs one SQL statement on a cleaned database with no key file. Refused means that
    // the call returns an error and leaves no file behind; otherwise a new key and its file must
    // both appear. The 'gcm1:' prefix alone marks a text as sealed here, whichever table holds it,
    // while a credentials column counts only when its blob is not empty.
    const struct {
        const char* title;
        const char* sql;
        bool refused;
    } cases[] = {
        {"a sealed backup password",
         "INSERT INTO settings (company_id, key, value) VALUES ('default', 'backup_encryption_password', "
         "'gcm1:AAAA')",
         true},
        {"a sealed text in any other table", "UPDATE companies SET name = 'gcm1:BBBB' WHERE id = 'system'", true},
        {"integration credentials",
         "INSERT INTO integrations (id, company_id, provider, name, credentials_encrypted, created_at, "
         "updated_at) VALUES ('i1', 'default', 'mollie', 'Mollie', X'0102030405', '2026-01-01T00:00:00Z', "
         "'2026-01-01T00:00:00Z')",
         true},
        {"integration credentials dropped",
         "INSERT INTO integrations (id, company_id, provider, name, credentials_encrypted, created_at, "
         "updated_at) VALUES ('i1', 'default', 'mollie', 'Mollie', X'', '2026-01-01T00:00:00Z', "
         "'2026-01-01T00:00:00Z')",
         false},
        {"a document only",
         "INSERT INTO documents (id, company_id, filename, mime_type, size_bytes, data) VALUES ('d1', "
         "'default', 'a.pdf', 'application/pdf', 3, X'010203')",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // An accepted case leaves a key file behind. Were it still there, the next case would test
        // the reading of an existing key and not the making of a new one. Removing a file that
        // does not exist is not an error.
        fs::remove(key_file);
        // The script undoes whatever any case may have laid down, the renamed company included. A
        // leftover sealed value would make the later cases refuse for the wrong reason.
        ASSERT_TRUE(pool->execute_script(
            "DELETE FROM settings WHERE key = 'backup_encryption_password'; DELETE FROM integrations; DELETE FROM "
            "documents; UPDATE companies SET name = 'System' WHERE id = 'system'"));
        auto laid = pool->execute_script(c.sql);
        ASSERT_TRUE(laid.has_value()) << laid.error().to_string();
        auto key = server::ensure_master_key(*pool, key_file);
        EXPECT_EQ(key.has_value(), !c.refused);
        EXPECT_EQ(fs::exists(key_file), !c.refused);
        // The error is read only when the call did fail, so a wrong success is reported by the
        // checks above and the loop goes on to the next case.
        if (c.refused && !key) {
            EXPECT_EQ(key.error().kind, integrations::IntegrationError::Kind::Config);
            EXPECT_EQ(key.error().text, server::lost_key_text(key_file));
        }
    }
}

// A key file of another installation (or one left empty) beside a database holding sealed values:
// the start tries to open the values whose place it knows and stops as for a missing key when
// none opens; one damaged value among good ones does not stop it, and values it cannot place
// leave nothing to judge by.
// A staged copy whose every sealed value was foreign to the key file became the live database,
// and no start got past the key step again. The start tries the pending copy's sealed values
// under the key that would serve it before activating: when none opens, the copy moves aside as
// a refused restore, the live database stays and the start goes on; a copy the key opens, or one
// that seals nothing, waits for the activation as before.
TEST_F(WorkDb, APendingRestoreNoKeyOpensIsSetAsideAndTheLiveDatabaseStays) {
    const fs::path key_file = dir / "integrations_master.key";
    const fs::path pending = server::pending_restore_path(db_path);
    integrations::MasterKey theirs{};
    theirs.fill(0x33);
    // Stages a pending copy by way of the live database: write the value into the live row, copy
    // the whole database to the pending path, then blank the live row again. The sealed value thus
    // exists in the copy alone. The UPDATE relies on a smtp_password row being there already,
    // since one that matches no row succeeds and changes nothing. The lambda returns nothing
    // because ASSERT macros need a void function, and they leave only the lambda, not the test.
    const auto stage_copy = [&](bool sealed) {
        auto copy = sqlite::Connection::open(db_path.string());
        ASSERT_TRUE(copy.has_value());
        std::string value = "plain";
        // The last argument ties the sealed text to its place. It must name the row the value is
        // stored in, or the value would not open there even under the right key.
        if (sealed) value = routes::auth::seal_text(theirs, "secret", "setting:smtp_password").value_or("");
        ASSERT_TRUE(copy->execute(
            "UPDATE settings SET value = ?1 WHERE company_id = 'default' AND key = 'smtp_password'", value));
        // VACUUM INTO refuses a target that already holds data, and the cases that are not refused
        // leave their pending copy in place.
        fs::remove(pending);
        ASSERT_TRUE(copy->execute("VACUUM INTO ?1", pending.string()));
        ASSERT_TRUE(
            copy->execute("UPDATE settings SET value = '' WHERE company_id = 'default' AND key = "
                          "'smtp_password'"));
    };
    const struct {
        const char* title;
        bool sealed;
        std::optional<char> key_fill;  // the key file's bytes; none: no key file
        bool refused;
    } cases[] = {
        {"sealed under another installation's key", true, '\x11', true},
        {"sealed, no key file at all", true, std::nullopt, true},
        {"sealed under the key file's key", true, '\x33', false},
        {"nothing sealed", false, '\x11', false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        stage_copy(c.sealed);
        fs::remove(key_file);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the next call reads it. The fill 0x33 gives the key the copy was
        // sealed under; 0x11 gives a foreign one.
        if (c.key_fill) std::ofstream(key_file) << core::base64_encode(std::string(32, *c.key_fill));
        core::log::CaptureSink capture("error");
        // The result is the path the copy was moved to, or nothing when the copy may wait for its
        // activation.
        const auto refused = server::refuse_restore_no_key_opens(db_path, key_file);
        EXPECT_EQ(refused.has_value(), c.refused);
        EXPECT_EQ(fs::exists(pending), !c.refused);
        if (refused) {
            EXPECT_TRUE(fs::exists(*refused));
            EXPECT_TRUE(refused->filename().string().starts_with("refused_restore_")) << *refused;
            EXPECT_TRUE(capture.contains("Restore not activated: none of the values sealed in it opens under"));
            // Activation run straight afterwards must find nothing to do, which shows that the
            // refused copy can no longer replace the live database.
            EXPECT_EQ(server::activate_pending_restore(db_path).outcome, server::RestoreOutcome::NoPendingFile);
        }
    }
}

TEST_F(WorkDb, KeyFileThatOpensNoSealedValueStopsTheStart) {
    const fs::path key_file = dir / "integrations_master.key";
    integrations::MasterKey ours{};
    ours.fill(0x11);
    // Seals a text for the settings row of the given name. It uses EXPECT because an ASSERT cannot
    // stand in a function that returns a value; a failed seal gives an empty string.
    const auto sealed_setting = [&](const integrations::MasterKey& key, std::string_view name) {
        auto sealed = routes::auth::seal_text(key, "secret", "setting:" + std::string(name));
        EXPECT_TRUE(sealed.has_value());
        return sealed.value_or("");
    };
    auto blob = integrations::encrypt_credentials(ours, R"({"api_key":"k"})");
    ASSERT_TRUE(blob.has_value());
    const std::string good = sealed_setting(ours, "backup_encryption_password");
    const std::string moved = sealed_setting(ours, "smtp_password");  // sealed for another row
    // Opens: the file's key is returned. Foreign: the file holds a well-formed key, but no sealed
    // value opens under it. Lost: the file is empty or blank while sealed values are stored, which
    // counts as a missing key. NewKey: the file is empty and nothing is sealed, so a key may be
    // made.
    enum class Outcome { Opens, Foreign, Lost, NewKey };
    // Each case pairs the raw text of the key file with the values stored in the database. In the
    // damaged case 'gcm1:AAAA' fails and the other setting opens, and one success is enough to
    // accept the key. In the copied case the key is right, but the value was sealed for
    // smtp_password and stored under backup_encryption_password, so it does not open and the
    // outcome is Foreign.
    const struct {
        const char* title;
        std::string file;
        std::vector<std::pair<std::string, std::string>> settings;
        bool credentials;
        Outcome outcome;
    } cases[] = {
        {"our key over our setting",
         core::base64_encode(std::string(32, '\x11')),
         {{"backup_encryption_password", good}},
         false,
         Outcome::Opens},
        {"another key over our setting",
         core::base64_encode(std::string(32, '\x22')),
         {{"backup_encryption_password", good}},
         false,
         Outcome::Foreign},
        {"another key over our credentials", core::base64_encode(std::string(32, '\x22')), {}, true, Outcome::Foreign},
        {"our key over our credentials", core::base64_encode(std::string(32, '\x11')), {}, true, Outcome::Opens},
        {"our key, one value damaged",
         core::base64_encode(std::string(32, '\x11')),
         {{"backup_encryption_password", "gcm1:AAAA"}, {"kvk_api_key", sealed_setting(ours, "kvk_api_key")}},
         false,
         Outcome::Opens},
        {"a value copied to another row opens nowhere",
         core::base64_encode(std::string(32, '\x11')),
         {{"backup_encryption_password", moved}},
         false,
         Outcome::Foreign},
        {"an empty key file over sealed values", "", {{"backup_encryption_password", good}}, false, Outcome::Lost},
        {"a blank key file over sealed values", " \n", {}, true, Outcome::Lost},
        {"an empty key file, nothing sealed", "", {}, false, Outcome::NewKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Clears just the two settings and the table that the cases fill. A good value left from
        // an earlier case would open under our key and hide a Foreign outcome.
        ASSERT_TRUE(pool->execute_script(
            "DELETE FROM settings WHERE key IN ('backup_encryption_password', 'kvk_api_key'); DELETE FROM "
            "integrations"));
        for (const auto& [name, value] : c.settings) set(name, value);
        if (c.credentials) {
            ASSERT_TRUE(pool->execute(
                "INSERT INTO integrations (id, company_id, provider, name, credentials_encrypted, created_at, "
                "updated_at) VALUES ('i1', 'default', 'mollie', 'Mollie', ?1, '2026-01-01T00:00:00Z', "
                "'2026-01-01T00:00:00Z')",
                *blob));
        }
        fs::remove(key_file);
        // With an empty text this still creates the file, so those cases meet a file of zero bytes
        // and not a missing one.
        std::ofstream(key_file) << c.file;
        auto key = server::ensure_master_key(*pool, key_file);
        switch (c.outcome) {
            case Outcome::Opens:
                ASSERT_TRUE(key.has_value()) << key.error().to_string();
                EXPECT_EQ(*key, ours);
                break;
            case Outcome::NewKey:
                ASSERT_TRUE(key.has_value()) << key.error().to_string();
                EXPECT_EQ(read_file(key_file).size(), 44u) << "the empty file gives way to a new key";
                break;
            case Outcome::Foreign:
            case Outcome::Lost:
                ASSERT_FALSE(key.has_value());
                EXPECT_EQ(key.error().kind, integrations::IntegrationError::Kind::Config);
                EXPECT_EQ(key.error().text, c.outcome == Outcome::Lost ? server::lost_key_text(key_file)
                                                                       : server::foreign_key_text(key_file));
                // Refusing must not touch the file, even a blank one, so that the operator can
                // still see what was there and put the right key back.
                EXPECT_EQ(read_file(key_file), c.file) << "the key file is left as it was";
                break;
        }
    }
}

// The key file deleted, damaged or replaced under a running server: the server keeps its key,
// and the error is logged once for each change, not at every look.
TEST_F(WorkDb, KeyFileGoneUnderTheRunningServerIsLoggedOnce) {
    const fs::path key_file = dir / "integrations_master.key";
    auto key = server::ensure_master_key(*pool, key_file);
    ASSERT_TRUE(key.has_value()) << key.error().to_string();
    const std::string stored = read_file(key_file);
    // The watch starts from the path and the key in use, while the file still holds that key.
    // Every later look is judged against this key.
    server::MasterKeyWatch watch(key_file, *key);
    // Keeps only the messages at error level, so a record at another level does not upset the
    // count below.
    const auto errors = [](const core::log::CaptureSink& capture) {
        std::vector<std::string> found;
        for (const auto& record : capture.records()) {
            if (record.level == core::log::Level::Error) found.push_back(record.message);
        }
        return found;
    };
    {
        core::log::CaptureSink capture;
        watch.check();
        EXPECT_TRUE(capture.records().empty()) << "nothing to say while the file holds the key";
    }
    // Each change must lead to its own message. 32 bytes of 'x' form a valid key that merely
    // differs, so the file is reported as holding another key; 'not a key' is no base64 text, so
    // it cannot be read as a key at all.
    const struct {
        const char* title;
        std::function<void()> change;
        const char* says;
    } cases[] = {
        {"deleted", [&] { fs::remove(key_file); }, "is gone"},
        {"replaced", [&] { std::ofstream(key_file) << core::base64_encode(std::string(32, 'x')); }, "another key"},
        {"damaged", [&] { std::ofstream(key_file) << "not a key"; }, "cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        core::log::CaptureSink capture;
        c.change();
        watch.check();
        // The second look finds the same state as the first and must add nothing: two looks, one
        // error.
        watch.check();
        const auto logged = errors(capture);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged.front().find(key_file.string()), std::string::npos) << logged.front();
        EXPECT_NE(logged.front().find(c.says), std::string::npos) << logged.front();
        // Putting the stored key back does two things: the next look must report the recovery, and
        // the following case starts again from a good file, so its change counts as a new one.
        // Without this look in between, the watch would pass from one bad state straight to
        // another.
        std::ofstream(key_file, std::ios::trunc) << stored;
        watch.check();
        EXPECT_TRUE(capture.contains("holds the key in use again"));
    }
}

// A file with content that is no valid key gives a Crypto error, unlike an empty one, which may
// give way to a new key. This holds although the test stores no sealed value.
TEST_F(WorkDb, MasterKeyFailuresKeepTheirTexts) {
    const fs::path key_file = dir / "integrations_master.key";
    // The debug text is matched as a prefix, so the base64 cases can leave out the decoder's own
    // wording that follows.
    struct Case {
        std::string stored;
        std::string debug;
    };
    const std::string sixteen = core::base64_encode(std::string(16, 'a'));
    // The first text is valid base64 but decodes to 16 bytes, so it fails on length. The second is
    // cut from 44 to 43 characters and loses its '=' padding. The third keeps its 44 characters
    // but begins with '-' and '_', which belong to the URL-safe alphabet and not to the standard
    // one. The last two must fail in decoding, before any length is looked at.
    const std::vector<Case> cases{
        {sixteen, "Crypto(\"master-key has wrong length 16 (expected 32)\")"},
        {core::base64_encode(std::string(32, 'a')).substr(0, 43), "Crypto(\"base64 decode: "},
        {"-_-_" + core::base64_encode(std::string(32, 'a')).substr(4), "Crypto(\"base64 decode: "},
    };
    for (const auto& c : cases) {
        std::ofstream(key_file, std::ios::trunc) << c.stored;
        auto key = server::ensure_master_key(*pool, key_file);
        ASSERT_FALSE(key.has_value()) << c.stored;
        EXPECT_TRUE(key.error().debug_string().starts_with(c.debug)) << key.error().debug_string();
        EXPECT_EQ(read_file(key_file), c.stored) << "a damaged key is never replaced";
    }
}

}  // namespace
