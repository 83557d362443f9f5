// The backup routes over HTTP where a case file cannot look: the bytes of encrypted backups,
// the retention around the new file, downloads encrypted on the way out, uploads staged only
// when sound, a scenario whose rows equal the backup's, table by table, and backups refused
// by every route that reads one: cut short, another application's database, a broken audit chain.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "core/log.hpp"
#include "formats/backup_crypto.hpp"
#include "modules/backups/files.hpp"
#include "modules/backups/public/carried_key.hpp"
#include "modules/backups/store.hpp"
#include "modules/companies/store.hpp"
#include "shared/audit_chain.hpp"
#include "shared/seal.hpp"
#include "sql/file_sync.hpp"
#include "sql/table_rows.hpp"
#include "support/api_fixture.hpp"
#include "support/damaged_page.hpp"
#include "support/values.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using test_support::read_file;

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string decrypt(std::string_view file, std::string_view password) {
    auto plain = backup_crypto::decrypt_backup(bytes_of(file), password);
    EXPECT_TRUE(plain.has_value()) << (plain ? "" : plain.error().fmt());
    return plain ? std::string(plain->begin(), plain->end()) : std::string();
}

bool is_database(std::string_view bytes) { return bytes.substr(0, 16) == std::string_view("SQLite format 3\0", 16); }

// A multipart body of the given fields (name, optional file name, content).
std::string form(const std::vector<std::tuple<std::string, std::optional<std::string>, std::string>>& fields) {
    std::string body;
    for (const auto& [name, file, content] : fields) {
        body += "--BOUNDARY\r\nContent-Disposition: form-data; name=\"" + name + "\"";
        if (file) body += "; filename=\"" + *file + "\"";
        body += "\r\n\r\n" + content + "\r\n";
    }
    return body + "--BOUNDARY--\r\n";
}

class BackupRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        handler = fixture.handler();
        data_dir = fs::path(fixture.pool().path()).parent_path();
        auto seeded = call("POST", "/api/v1/demo/seed?company_id=acme", R"({"company_id":"acme"})");
        ASSERT_EQ(seeded.status, 200) << seeded.body;
    }

    api::Response call(std::string method, std::string target, std::string body = {},
                       std::string content_type = "application/json") {
        std::vector<std::pair<std::string, std::string>> headers{{"x-session-id", "sess-admin"}};
        if (!body.empty()) headers.emplace_back("content-type", content_type);
        auto request = apitest::make_request(std::move(method), std::move(target), headers, std::move(body));
        return handler(request);
    }

    api::Response upload(const std::string& body) {
        return call("POST", "/api/v1/settings/backup/restore", body, "multipart/form-data; boundary=BOUNDARY");
    }

    void set_setting(std::string_view key, std::string_view value) {
        apitest::exec(fixture.pool(),
                      "INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', ?1, ?2)", key,
                      value);
    }

    std::string setting(std::string_view key) {
        auto row =
            fixture.pool().query_optional("SELECT value FROM settings WHERE company_id = 'default' AND key = ?1", key);
        return row && *row ? (*row)->get_at<std::string>(0).value_or("") : std::string("(none)");
    }

    fs::path backup_dir() const { return data_dir / "backups"; }
    fs::path pending() const { return data_dir / "pending_restore.db"; }

    // Makes a backup through the route; returns its file name.
    std::string backup_now() {
        auto made = call("POST", "/api/v1/settings/backup-now");
        EXPECT_EQ(made.status, 200) << made.body;
        return fs::path(Json::parse(made.body).at("file").get<std::string>()).filename().string();
    }

    apitest::ApiFixture fixture;
    api::Handler handler;
    fs::path data_dir;
};

TEST(BackupPreview, CountsOnlyDeclaredTables) {
    // A name no module declares is refused, and its count would show 0 on both sides.
    (void)apitest::installed_modules();
    for (const std::string_view table : backups::store::preview_tables) {
        EXPECT_TRUE(storage_sqlite::table_rows::is_declared(table)) << table;
    }
}

TEST_F(BackupRoutes, EncryptedBackupNowWritesTheHeaderAndTheStatistics) {
    set_setting("backup_encryption_password", " geheim");
    auto made = call("POST", "/api/v1/settings/backup-now");
    ASSERT_EQ(made.status, 200) << made.body;
    const Json answer = Json::parse(made.body);
    EXPECT_EQ(answer.at("status"), "ok");
    EXPECT_EQ(answer.at("encrypted"), true);
    const fs::path file = answer.at("file").get<std::string>();
    EXPECT_TRUE(file.filename().string().ends_with(".db.enc")) << file;
    EXPECT_EQ(file.parent_path(), backup_dir());

    const std::string bytes = read_file(file);
    EXPECT_EQ(answer.at("bytes").get<std::uint64_t>(), bytes.size());
    ASSERT_GE(bytes.size(), 64u);
    EXPECT_EQ(bytes.substr(0, 20), std::string("BKHBAK01\x00\x01\x00\x00\x00\x00\x00\x03\x00\x00\x00\x01", 20));
    // Nothing of the books is readable in the file; the password as given (leading blank) opens it.
    EXPECT_EQ(bytes.find("Mijn Administratie"), std::string::npos);
    EXPECT_FALSE(backup_crypto::decrypt_backup(bytes_of(bytes), "geheim").has_value());
    const std::string plain = decrypt(bytes, " geheim");
    EXPECT_EQ(plain.size() + 64, bytes.size());
    EXPECT_TRUE(is_database(plain));

    EXPECT_EQ(setting("monitor.last_backup_status"), "ok");
    EXPECT_EQ(setting("monitor.last_backup_encrypted"), "true");
    EXPECT_EQ(setting("monitor.last_backup_bytes"), std::to_string(bytes.size()));
    EXPECT_EQ(setting("monitor.last_backup_duration_ms"),
              std::to_string(answer.at("duration_ms").get<std::uint64_t>()));
    EXPECT_TRUE(core::DateTime::parse_rfc3339(setting("monitor.last_backup_at")).has_value());
}

// A backup of a damaged file, or one whose folder entry the disk would not make durable, was
// answered "Internal storage error": the administrator learned nothing of what to do. Each is
// named, for a plain and an encrypted backup alike; nothing is kept and the monitor shows the
// failure.
TEST_F(BackupRoutes, BackupNowNamesADamagedFileAndAFailedFolderSync) {
    ASSERT_EQ(call("POST", "/api/v1/settings/backup-now").status, 200);
    const auto kept = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(backup_dir())) names.insert(entry.path().filename().string());
        return names;
    };
    const std::set<std::string> before = kept();
    const struct {
        const char* title;
        bool damaged;
        const char* password;
        const char* key;
        const char* said;
    } cases[] = {
        {"folder sync, plain", false, "", "error.backup.folder_sync_failed",
         "No backup made: the backup folder's entry could not be synced: Input/output error (os error 5). No "
         "older backup was removed"},
        {"folder sync, encrypted", false, "geheim", "error.backup.folder_sync_failed",
         "No backup made: the backup folder's entry could not be synced: Input/output error (os error 5). No "
         "older backup was removed"},
        {"damaged file, plain", true, "", "error.backup.database_damaged", "No backup made: the database is damaged: "},
        {"damaged file, encrypted", true, "geheim", "error.backup.database_damaged",
         "No backup made: the database is damaged: "},
    };
    bool damaged = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        set_setting("backup_encryption_password", c.password);
        if (c.damaged && !damaged) {
            ASSERT_TRUE(fixture.pool().execute_script(
                "CREATE TABLE ballast (id INTEGER PRIMARY KEY, text TEXT);"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                "INSERT INTO ballast (text) SELECT printf('%0100d', i) FROM n"));
            test_support::damage_table_page(fixture.pool().path(), "ballast");
            damaged = true;
        }
        std::optional<sqlite::SyncFailureForTests> failing;
        if (!c.damaged) failing.emplace(sqlite::SyncTarget::Folder, EIO);
        auto refused = call("POST", "/api/v1/settings/backup-now");
        failing.reset();
        EXPECT_EQ(refused.status, 500) << refused.body;
        const Json answer = Json::parse(refused.body);
        EXPECT_EQ(answer.at("error_key"), c.key);
        EXPECT_TRUE(answer.at("error").get<std::string>().starts_with(c.said)) << answer.at("error");
        EXPECT_EQ(answer.at("error").get<std::string>().find(data_dir.string()), std::string::npos) << "no path";
        EXPECT_EQ(kept(), before);
        EXPECT_EQ(setting("monitor.last_backup_status"), "failed");
    }
}

TEST_F(BackupRoutes, ASealedPasswordIsOpenedAndOneThatCannotBeOpenedStopsTheBackup) {
    integrations::MasterKey key{};
    key.fill(3);
    auto sealed = routes::auth::seal_text(key, "geheim", "setting:backup_encryption_password");
    ASSERT_TRUE(sealed.has_value());
    set_setting("backup_encryption_password", *sealed);

    // The fixture's state has no master key: nothing may be written, least of all plain. The
    // answer, the log and the status name what stops the backups.
    core::log::CaptureSink capture;
    auto refused = call("POST", "/api/v1/settings/backup-now");
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(Json::parse(refused.body).at("error_key"), "error.backup.password_unreadable");
    EXPECT_EQ(Json::parse(refused.body).at("error_params"), Json({{"setting", "backup_encryption_password"}}));
    EXPECT_TRUE(capture.contains("Backup not made: backup password: no master key to open it"));
    EXPECT_FALSE(fs::exists(backup_dir()) && !fs::is_empty(backup_dir()));
    const auto unreadable = [&] {
        auto status = call("GET", "/api/v1/monitor/status");
        EXPECT_EQ(status.status, 200) << status.body;
        return Json::parse(status.body).at("backup").at("unreadable_secrets");
    };
    EXPECT_EQ(unreadable(), Json::array({"backup_encryption_password"}));
    auto live = call("GET", "/api/v1/settings/backup/download");
    EXPECT_EQ(live.status, 500);
    EXPECT_EQ(live.body.find("SQLite format 3"), std::string::npos);

    auto context = std::make_shared<integrations::IntegrationsContext>();
    context->master_key = key;
    fixture.state().integrations_context = context;
    handler = fixture.handler();
    const std::string name = backup_now();
    ASSERT_TRUE(name.ends_with(".db.enc")) << name;
    const std::string file = read_file(backup_dir() / name);
    EXPECT_TRUE(is_database(decrypt(file, "geheim")));
    EXPECT_EQ(unreadable(), Json::array());
}

TEST_F(BackupRoutes, KeepCountBelowOneKeepsOnlyTheNewBackupWhateverTheOthersAreNamed) {
    fs::create_directories(backup_dir());
    // "zzz" sorts after every time-stamped name: pruning by name alone would delete the new file.
    for (const char* name : {"corvanta_2001-01-01_00-00.db", "corvanta_2002-01-01_00-00.db.enc", "corvanta_zzz.db"}) {
        write_file(backup_dir() / name, "old");
    }
    write_file(backup_dir() / "notes.db", "not a backup");
    set_setting("backup_keep_count", "0");
    const std::string made = backup_now();

    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(backup_dir())) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{made, "notes.db"}));

    set_setting("backup_keep_count", "+2");
    const std::string second = backup_now();
    left.clear();
    for (const auto& entry : fs::directory_iterator(backup_dir())) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{made, second, "notes.db"}));
    EXPECT_NE(made, second);  // a second backup in the same minute never replaces the first
}

TEST_F(BackupRoutes, DownloadsLeaveEncryptedWhenAPasswordIsSet) {
    const std::string plain_name = backup_now();
    const std::string stored = read_file(backup_dir() / plain_name);
    set_setting("backup_encryption_password", "geheim");

    auto plain_out = call("GET", "/api/v1/settings/backup/download?filename=" + plain_name);
    ASSERT_EQ(plain_out.status, 200) << plain_out.body;
    EXPECT_EQ(plain_out.headers.get("content-disposition").value_or(""),
              "attachment; filename=\"" + plain_name + ".enc\"");
    EXPECT_TRUE(plain_out.body.starts_with("BKHBAK01"));
    EXPECT_EQ(decrypt(plain_out.body, "geheim"), stored);
    EXPECT_EQ(read_file(backup_dir() / plain_name), stored);  // the stored file stays plain

    const std::string sealed_name = backup_now();
    const std::string sealed = read_file(backup_dir() / sealed_name);
    auto sealed_out = call("GET", "/api/v1/settings/backup/download?filename=" + sealed_name);
    ASSERT_EQ(sealed_out.status, 200);
    EXPECT_EQ(sealed_out.body, sealed);  // never encrypted twice
    EXPECT_EQ(sealed_out.headers.get("content-disposition").value_or(""),
              "attachment; filename=\"" + sealed_name + "\"");

    auto live = call("GET", "/api/v1/settings/backup/download");
    ASSERT_EQ(live.status, 200);
    const std::string disposition(live.headers.get("content-disposition").value_or(""));
    EXPECT_TRUE(disposition.starts_with("attachment; filename=\"corvanta_live_")) << disposition;
    EXPECT_TRUE(disposition.ends_with(".db.enc\"")) << disposition;
    EXPECT_TRUE(is_database(decrypt(live.body, "geheim")));
}

TEST_F(BackupRoutes, UploadsAreStagedOnlyWhenTheyDecryptAndPassTheIntegrityCheck) {
    const std::string name = backup_now();
    const std::string image = read_file(backup_dir() / name);
    auto sealed = backup_crypto::encrypt_backup(bytes_of(image), "geheim");
    ASSERT_TRUE(sealed.has_value());
    const std::string encrypted(sealed->begin(), sealed->end());

    auto wrong = upload(form({{"file", "x.db.enc", encrypted}, {"password", std::nullopt, "fout"}}));
    EXPECT_EQ(wrong.status, 400);
    EXPECT_NE(wrong.body.find("error.backup.wrong_password"), std::string::npos) << wrong.body;
    EXPECT_FALSE(fs::exists(pending()));

    // A database header over pages that are no database: opened and checked, then refused.
    std::string damaged = image;
    for (std::size_t i = 4096; i < damaged.size(); ++i) damaged[i] = static_cast<char>(0xA5 ^ (i & 0xFF));
    auto refused = upload(form({{"file", "x.db", damaged}}));
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_NE(refused.body.find("Dit is geen geldig SQLite backup-bestand"), std::string::npos);
    EXPECT_FALSE(fs::exists(pending()));

    // An encrypted backup of nothing decrypts to an empty file, which SQLite would open as an
    // empty database: staged, it would replace the books with nothing.
    {
        auto empty = backup_crypto::encrypt_backup(std::vector<std::uint8_t>{}, "geheim");
        ASSERT_TRUE(empty.has_value());
        auto nothing = upload(form({{"file", "leeg.db.enc", std::string(empty->begin(), empty->end())},
                                    {"password", std::nullopt, "geheim"}}));
        EXPECT_EQ(nothing.status, 400) << nothing.body;
        EXPECT_FALSE(fs::exists(pending()));
    }

    // A schema that reads well over an index that no longer matches its table: only the
    // integrity check itself finds it.
    {
        const fs::path crooked = data_dir / "crooked.db";
        {
            auto db = sqlite::Connection::open(crooked.string());
            ASSERT_TRUE(db.has_value());
            ASSERT_TRUE(
                db->execute_script("PRAGMA journal_mode=DELETE; CREATE TABLE t (a TEXT, b TEXT); "
                                   "CREATE INDEX i ON t (a); INSERT INTO t VALUES ('x', 'y'), ('p', 'q'); "
                                   "PRAGMA writable_schema=ON; "
                                   "UPDATE sqlite_master SET sql = 'CREATE INDEX i ON t (b)' WHERE name = 'i';"));
        }
        auto quiet = upload(form({{"file", "x.db", read_file(crooked)}}));
        fs::remove(crooked);
        EXPECT_EQ(quiet.status, 400) << quiet.body;
        EXPECT_FALSE(fs::exists(pending()));
    }

    auto staged = upload(form({{"file", "mijn backup.db.enc", encrypted}, {"password", std::nullopt, "geheim"}}));
    ASSERT_EQ(staged.status, 200) << staged.body;
    const Json answer = Json::parse(staged.body);
    EXPECT_EQ(answer.at("status"), "pending");
    EXPECT_EQ(answer.at("filename"), "mijn backup.db.enc");
    EXPECT_EQ(answer.at("bytes").get<std::size_t>(), image.size());
    EXPECT_EQ(answer.at("pending_path").get<std::string>(), pending().string());
    EXPECT_EQ(read_file(pending()), image);

    // With the configured password and no field, the same upload is staged again.
    set_setting("backup_encryption_password", "geheim");
    auto configured = upload(form({{"file", "x.db.enc", encrypted}, {"password", std::nullopt, ""}}));
    EXPECT_EQ(configured.status, 200) << configured.body;

    // Nothing but the pending file is left beside the database.
    for (const auto& entry : fs::directory_iterator(data_dir)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".corvanta_pending")) << entry.path();
    }
}

// A restore staged while clients booked said nothing of the bookings made since the backup,
// which the restore takes out of the live books. The answer and the log count them (the live
// bookings the backup lacks) and name the file that keeps them: the database set aside.
TEST_F(BackupRoutes, AStagedRestoreCountsTheBookingsItSetsAsideAndNamesTheirFile) {
    const std::string before = backup_now();
    const auto staged_count = [&](const std::string& name) {
        auto staged = call("POST", "/api/v1/settings/backup/restore-from-list", R"({"filename":")" + name + R"("})");
        EXPECT_EQ(staged.status, 200) << staged.body;
        const Json answer = Json::parse(staged.body);
        EXPECT_EQ(answer.at("set_aside_file").get<std::string>(), (data_dir / "pre_restore_<start time>.db").string());
        return answer.at("bookings_set_aside").get<std::int64_t>();
    };
    EXPECT_EQ(staged_count(before), 0);
    fs::remove(pending());

    // Three bookings after the backup, in two companies: beta's takes an id that acme's books
    // hold in the backup, which is not the same booking.
    const auto next_id = [&](std::string_view company) {
        auto highest = fixture.pool().query_optional(
            "SELECT COALESCE(MAX(id), 0) FROM transactions WHERE company_id = ?1", company);
        EXPECT_TRUE(highest && *highest);
        return highest && *highest ? (*highest)->get_at<std::int64_t>(0).value_or(0) + 1 : 0;
    };
    apitest::exec(fixture.pool(), "INSERT OR IGNORE INTO companies (id, name) VALUES ('beta', 'Beta')");
    const std::int64_t acme = next_id("acme");
    const std::int64_t beta = next_id("beta");
    ASSERT_LT(beta, acme);
    for (const auto& [company, id] : {std::pair{"acme", acme}, std::pair{"acme", acme + 1}, std::pair{"beta", beta}}) {
        apitest::exec(fixture.pool(),
                      "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, "
                      "date) VALUES (?1, ?2, 'MEM', 'na de backup', 1, 2025, '2025-01-02')",
                      std::string(company), id);
    }
    core::log::CaptureSink capture("warn");
    EXPECT_EQ(staged_count(before), 3);
    EXPECT_TRUE(
        capture.contains("3 booking(s) the backup lacks leave the live books at the next start and stay in "
                         "the database set aside then as " +
                         (data_dir / "pre_restore_<start time>.db").string()));
}

// Every column but company_id of the company's rows, sorted, as text.
std::multiset<std::string> company_rows(sqlite::Pool& pool, std::string_view table, std::string_view company) {
    auto info = pool.query("PRAGMA table_info(\"" + std::string(table) + "\")");
    std::string columns;
    for (const auto& row : *info) {
        const std::string column = *row.get<std::string>("name");
        if (column == "company_id") continue;
        columns +=
            std::string(columns.empty() ? "" : " || '|' || ") + "COALESCE(CAST(\"" + column + "\" AS TEXT), '-')";
    }
    std::multiset<std::string> out;
    auto rows = pool.query("SELECT " + columns + " FROM \"" + std::string(table) + "\" WHERE company_id = ?1", company);
    EXPECT_TRUE(rows.has_value());
    if (rows) {
        for (const auto& row : *rows) out.insert(row.get_at<std::string>(0).value_or(""));
    }
    return out;
}

TEST_F(BackupRoutes, AScenarioFromAnEncryptedBackupHoldsTheBackupsRowsOfEveryTable) {
    set_setting("backup_encryption_password", "geheim");
    const std::string name = backup_now();
    ASSERT_TRUE(name.ends_with(".db.enc"));
    std::map<std::string, std::multiset<std::string>> at_backup;
    for (const auto table : companies::store::scenario_copy_tables) {
        at_backup[std::string(table)] = company_rows(fixture.pool(), table, "acme");
    }
    // Changes after the backup stay out of the scenario.
    apitest::exec(fixture.pool(), "DELETE FROM transaction_lines WHERE company_id = 'acme'");
    apitest::exec(fixture.pool(), "DELETE FROM transactions WHERE company_id = 'acme'");

    auto wrong = call("POST", "/api/v1/settings/backup/restore-as-scenario",
                      R"({"filename":")" + name + R"(","password":"fout","source_company_id":"acme"})");
    EXPECT_EQ(wrong.status, 400);
    EXPECT_NE(wrong.body.find("error.backup.wrong_password"), std::string::npos);

    auto made = call("POST", "/api/v1/settings/backup/restore-as-scenario",
                     R"({"filename":")" + name + R"(","password":"","source_company_id":"acme"})");
    ASSERT_EQ(made.status, 200) << made.body;
    const Json answer = Json::parse(made.body);
    const std::string scenario = answer.at("scenario_id");
    EXPECT_EQ(answer.at("rows_copied").size(), 15u);
    std::size_t copied_total = 0;
    for (const auto table : companies::store::scenario_copy_tables) {
        const std::string key(table);
        EXPECT_EQ(company_rows(fixture.pool(), table, scenario), at_backup[key]) << key;
        EXPECT_EQ(answer.at("rows_copied").at(key).get<std::size_t>(), at_backup[key].size()) << key;
        copied_total += at_backup[key].size();
    }
    EXPECT_GT(copied_total, 30u);

    // The same company once more within the same second: refused whole, the first one stays.
    auto again = call("POST", "/api/v1/settings/backup/restore-as-scenario",
                      R"({"filename":")" + name + R"(","source_company_id":"acme"})");
    if (again.status != 200) {
        EXPECT_EQ(again.status, 409) << again.body;
        EXPECT_EQ(company_rows(fixture.pool(), "transactions", scenario), at_backup["transactions"]);
    }
}

TEST_F(BackupRoutes, PreviewOfAnEncryptedBackupCountsTheDecryptedImage) {
    set_setting("backup_encryption_password", "geheim");
    const std::string name = backup_now();
    set_setting("backup_encryption_password", "");
    auto missing = call("POST", "/api/v1/settings/backup/preview", R"({"filename":")" + name + R"("})");
    EXPECT_EQ(missing.status, 400);
    EXPECT_NE(missing.body.find("error.backup.password_required"), std::string::npos);

    auto shown =
        call("POST", "/api/v1/settings/backup/preview", R"({"filename":")" + name + R"(","password":"geheim"})");
    ASSERT_EQ(shown.status, 200) << shown.body;
    const Json answer = Json::parse(shown.body);
    EXPECT_EQ(answer.at("bytes").get<std::size_t>() + 64, fs::file_size(backup_dir() / name));
    EXPECT_EQ(answer.at("tables").at(0), Json::parse(R"({"table":"transactions","backup":9,"current":9,"delta":0})"));
    ASSERT_FALSE(answer.at("fiscal_years_backup").empty());
    EXPECT_EQ(answer.at("fiscal_years_backup"), answer.at("fiscal_years_current"));
}

// What a refused restore must leave alone: the rows of the live books, the companies (no
// scenario appeared) and the absence of a pending file.
struct LiveState {
    std::multiset<std::string> transactions;
    std::int64_t companies = 0;
    bool pending = false;
    bool operator==(const LiveState&) const = default;
};

class RefusedBackups : public BackupRoutes {
protected:
    LiveState live_state() {
        LiveState state;
        state.transactions = company_rows(fixture.pool(), "transactions", "acme");
        auto row = fixture.pool().query_optional("SELECT COUNT(*) FROM companies");
        state.companies = row && *row ? (*row)->get_at<std::int64_t>(0).value_or(-1) : -1;
        state.pending = fs::exists(pending());
        return state;
    }

    // Sends the stored file through every route that reads a backup and expects each to refuse
    // it with 400 and `key` in the answer, the live books unchanged.
    void expect_refused_everywhere(const std::string& name, const std::string& bytes, std::string_view key,
                                   const std::string& password = "") {
        const LiveState before = live_state();
        const std::string named = R"({"filename":")" + name + R"(","password":")" + password + R"(")";
        const std::vector<std::pair<std::string, api::Response>> answers = {
            {"restore", upload(form({{"file", name, bytes}, {"password", std::nullopt, password}}))},
            {"restore-from-list", call("POST", "/api/v1/settings/backup/restore-from-list", named + "}")},
            {"preview", call("POST", "/api/v1/settings/backup/preview", named + "}")},
            {"restore-as-scenario",
             call("POST", "/api/v1/settings/backup/restore-as-scenario", named + R"(,"source_company_id":"acme"})")},
        };
        for (const auto& [route, answer] : answers) {
            EXPECT_EQ(answer.status, 400) << name << " " << route << ": " << answer.body;
            EXPECT_NE(answer.body.find(key), std::string::npos) << name << " " << route << ": " << answer.body;
        }
        EXPECT_EQ(live_state(), before) << name;
    }

    // Stores the bytes as a backup of the given name and returns the name.
    std::string store(const std::string& name, std::string_view bytes) {
        fs::create_directories(backup_dir());
        write_file(backup_dir() / name, bytes);
        return name;
    }
};

TEST_F(RefusedBackups, ACutShortBackupIsRefusedByEveryRouteAndTheIntactOneStillRestores) {
    const std::string name = backup_now();
    const std::string image = read_file(backup_dir() / name);
    ASSERT_GT(image.size(), 8192u);
    // A tail of a few bytes, and one of a whole page, which still leaves a whole number of pages.
    for (const std::size_t cut : {1u, 16u, 64u, 4096u}) {
        const std::string shorter = image.substr(0, image.size() - cut);
        expect_refused_everywhere(store("corvanta_cut_" + std::to_string(cut) + ".db", shorter), shorter,
                                  "error.backup.truncated");
    }
    // One byte too many is no whole backup either.
    const std::string longer = image + std::string(1, '\0');
    expect_refused_everywhere(store("corvanta_long.db", longer), longer, "error.backup.truncated");

    auto shown = call("POST", "/api/v1/settings/backup/preview", R"({"filename":")" + name + R"("})");
    EXPECT_EQ(shown.status, 200) << shown.body;
    auto staged = call("POST", "/api/v1/settings/backup/restore-from-list", R"({"filename":")" + name + R"("})");
    ASSERT_EQ(staged.status, 200) << staged.body;
    EXPECT_EQ(read_file(pending()), image);
}

TEST_F(RefusedBackups, ACutShortEncryptedBackupIsDamagedNotAWrongPassword) {
    set_setting("backup_encryption_password", "geheim");
    const std::string name = backup_now();
    ASSERT_TRUE(name.ends_with(".db.enc"));
    const std::string sealed = read_file(backup_dir() / name);
    for (const std::size_t cut : {1u, 16u, 64u}) {
        const std::string shorter = sealed.substr(0, sealed.size() - cut);
        expect_refused_everywhere(store("corvanta_cut_" + std::to_string(cut) + ".db.enc", shorter), shorter,
                                  "error.backup.damaged", "geheim");
    }
    // The wrong password on the intact file is still told as such.
    auto wrong = call("POST", "/api/v1/settings/backup/preview", R"({"filename":")" + name + R"(","password":"fout"})");
    EXPECT_EQ(wrong.status, 400);
    EXPECT_NE(wrong.body.find("error.backup.wrong_password"), std::string::npos) << wrong.body;
}

TEST_F(RefusedBackups, AnotherApplicationsDatabaseAndABrokenAuditChainAreRefused) {
    {
        const fs::path foreign = data_dir / "other.db";
        {
            auto db = sqlite::Connection::open(foreign.string());
            ASSERT_TRUE(db.has_value());
            ASSERT_TRUE(
                db->execute_script("PRAGMA journal_mode=DELETE; CREATE TABLE notes (id INTEGER PRIMARY KEY, "
                                   "body TEXT); INSERT INTO notes (body) VALUES ('boodschappen');"));
        }
        const std::string bytes = read_file(foreign);
        fs::remove(foreign);
        expect_refused_everywhere(store("corvanta_other.db", bytes), bytes, "error.backup.foreign_schema");
    }

    audit_chain::append_entry(fixture.pool(), "acme", "test_one", "company", "acme", std::string_view("een"));
    audit_chain::append_entry(fixture.pool(), "acme", "test_two", "company", "acme", std::string_view("twee"));
    const std::string name = backup_now();
    const fs::path edited = data_dir / "edited.db";
    fs::copy_file(backup_dir() / name, edited);
    {
        auto db = sqlite::Connection::open(edited.string());
        ASSERT_TRUE(db.has_value());
        ASSERT_TRUE(
            db->execute_script("PRAGMA journal_mode=DELETE; DROP TRIGGER trg_audit_log_no_update; "
                               "UPDATE audit_log SET details = 'drie' WHERE action = 'test_one';"));
    }
    const std::string bytes = read_file(edited);
    fs::remove(edited);
    expect_refused_everywhere(store("corvanta_edited.db", bytes), bytes, "error.backup.audit_chain_broken");
}

TEST(FiscalYearDebitTotals, SumExactlyPerYearAndKeepYearsOfUnreadableAmounts) {
    const auto totals = backups::store::fiscal_year_debit_totals(
        {{2025, "0.1"}, {2024, "abc"}, {2025, "0.2"}, {2023, "100.005"}, {2024, ""}, {2025, "1e3"}});
    ASSERT_EQ(totals.size(), 3u);
    EXPECT_EQ(totals[0], (std::pair<std::int32_t, double>{2023, 100.005}));
    EXPECT_EQ(totals[1], (std::pair<std::int32_t, double>{2024, 0.0}));
    EXPECT_EQ(totals[2], (std::pair<std::int32_t, double>{2025, 0.3}));  // exact sum, then one rounding
}

TEST(BackupNames, OneRuleForEveryRoute) {
    const std::pair<std::string_view, bool> names[] = {
        {"corvanta_2025-01-01_10-00.db", true},
        {"corvanta_2025-01-01_10-00.db.enc", true},
        {"corvanta_.db", true},
        {"corvanta_..db", false},
        {"corvanta_a/b.db", false},
        {"corvanta_a\\b.db", false},
        {"/tmp/corvanta_x.db", false},
        {"Corvanta_2025-01-01_10-00.db", false},
        {"corvanta_2025-01-01_10-00.DB", false},
        {"corvanta_2025-01-01_10-00.db.bak", false},
        {"backup.db", false},
        {"corvanta_x.txt", false},
        {"", false},
        {std::string_view("corvanta_\0.db", 13), false},
        {"corvanta_\xff.db", false},
    };
    for (const auto& [name, ok] : names) EXPECT_EQ(backups::is_acceptable_backup_name(name), ok) << name;
}

}  // namespace

namespace {

// The master key an encrypted backup carries and what a plain one says instead: the key sealed
// under the password in the image only, a staging that keeps the key beside the image when it
// differs and refuses when the installation's own key seals live values.
class CarriedKey : public BackupRoutes {
protected:
    void use_key(char fill) {
        auto context = std::make_shared<integrations::IntegrationsContext>();
        context->master_key.fill(static_cast<std::uint8_t>(fill));
        fixture.state().integrations_context = context;
        handler = fixture.handler();
    }
    api::Response restore_from_list(const std::string& name) {
        return call("POST", "/api/v1/settings/backup/restore-from-list", R"({"filename":")" + name + R"("})");
    }
    fs::path pending_key() const { return data_dir / "pending_restore.key"; }
};

TEST_F(CarriedKey, AnEncryptedBackupCarriesTheKeySealedUnderItsPasswordAndAPlainOneSaysItDoesNot) {
    use_key('k');
    core::log::CaptureSink capture;
    auto plain = call("POST", "/api/v1/settings/backup-now");
    ASSERT_EQ(plain.status, 200) << plain.body;
    EXPECT_EQ(Json::parse(plain.body).at("note"), ::backups::plain_backup_note);
    EXPECT_TRUE(capture.contains(std::string(::backups::plain_backup_note)));
    const fs::path plain_file = Json::parse(plain.body).at("file").get<std::string>();
    auto none = ::backups::read_carried_key(plain_file);
    ASSERT_TRUE(none.has_value()) << none.error();
    EXPECT_FALSE(none->has_value());

    set_setting("backup_encryption_password", "geheim");
    auto made = call("POST", "/api/v1/settings/backup-now");
    ASSERT_EQ(made.status, 200) << made.body;
    EXPECT_FALSE(Json::parse(made.body).contains("note"));
    const std::string image = decrypt(read_file(Json::parse(made.body).at("file").get<std::string>()), "geheim");
    EXPECT_EQ(image.find(std::string(32, 'k')), std::string::npos) << "the key is never in the image in the clear";
    const fs::path copy = data_dir / "image.db";
    write_file(copy, image);
    auto sealed = ::backups::read_carried_key(copy);
    ASSERT_TRUE(sealed.has_value()) << sealed.error();
    ASSERT_TRUE(sealed->has_value());
    auto opened = ::backups::open_carried_key(**sealed, "geheim");
    ASSERT_TRUE(opened.has_value()) << opened.error().fmt();
    EXPECT_EQ(*opened, fixture.state().integrations_context->master_key);
    EXPECT_EQ(::backups::open_carried_key(**sealed, "anders").error().kind(),
              backup_crypto::BackupCryptoError::Kind::WrongPassword);
    auto live = ::backups::holds_carried_key(fixture.pool());
    ASSERT_TRUE(live.has_value());
    EXPECT_FALSE(*live) << "the live database never holds the carried key";

    // The live database downloaded encrypted, by either route, carries the key the same way; the
    // company backup once carried none, so restored elsewhere its sealed values stayed shut.
    for (const char* route : {"/api/v1/settings/backup/download", "/api/v1/companies/backup"}) {
        SCOPED_TRACE(route);
        auto download = call("GET", route);
        ASSERT_EQ(download.status, 200) << download.body;
        write_file(copy, decrypt(download.body, "geheim"));
        auto downloaded = ::backups::read_carried_key(copy);
        ASSERT_TRUE(downloaded.has_value()) << downloaded.error();
        ASSERT_TRUE(downloaded->has_value());
        EXPECT_EQ(::backups::open_carried_key(**downloaded, "geheim").value_or(integrations::MasterKey{}),
                  fixture.state().integrations_context->master_key);
    }
    auto after = ::backups::holds_carried_key(fixture.pool());
    ASSERT_TRUE(after.has_value());
    EXPECT_FALSE(*after) << "the live database never holds the carried key";

    set_setting("backup_encryption_password", "");
    auto plain_copy = call("GET", "/api/v1/companies/backup");
    ASSERT_EQ(plain_copy.status, 200);
    ASSERT_TRUE(is_database(plain_copy.body));
    write_file(copy, plain_copy.body);
    auto carries_none = ::backups::read_carried_key(copy);
    ASSERT_TRUE(carries_none.has_value()) << carries_none.error();
    EXPECT_FALSE(carries_none->has_value());
}

// A plain copy of another installation's books was staged and activated, and then the server
// no longer started: every value sealed in it was foreign to this installation's key. The copy's
// sealed values are tried under the key that would serve them before anything is staged; when
// none opens the restore is refused, naming why and the two ways that work. An encrypted backup
// carries its key and stages.
TEST_F(CarriedKey, ACopyWhoseSealedValuesTheKeyCannotOpenIsRefusedBeforeStaging) {
    use_key('a');
    auto sealed = routes::auth::seal_text(fixture.state().integrations_context->master_key, "smtp-geheim",
                                          "setting:smtp_password");
    ASSERT_TRUE(sealed.has_value());
    set_setting("smtp_password", *sealed);
    const std::string plain = backup_now();
    set_setting("backup_encryption_password", "geheim");
    const std::string encrypted = backup_now();
    // The live books of the other installation seal nothing.
    set_setting("smtp_password", "");
    set_setting("backup_encryption_password", "");

    use_key('b');
    auto refused = restore_from_list(plain);
    EXPECT_EQ(refused.status, 400) << refused.body;
    const Json answer = Json::parse(refused.body);
    EXPECT_EQ(answer.at("error_key"), "error.backup.sealed_values_unreadable");
    const std::string reason = answer.at("error_params").at("reason");
    EXPECT_NE(reason.find("another installation's master key"), std::string::npos) << reason;
    EXPECT_NE(reason.find("encrypted backup of it, which carries its key"), std::string::npos) << reason;
    EXPECT_NE(reason.find("key file (integrations_master.key)"), std::string::npos) << reason;
    EXPECT_FALSE(fs::exists(pending()));
    EXPECT_FALSE(fs::exists(pending_key()));

    auto carried = call("POST", "/api/v1/settings/backup/restore-from-list",
                        R"({"filename":")" + encrypted + R"(","password":"geheim"})");
    ASSERT_EQ(carried.status, 200) << carried.body;
    EXPECT_TRUE(fs::exists(pending_key()));
    fs::remove(pending());
    fs::remove(pending_key());

    // With the copy's own key in place the plain copy stages.
    use_key('a');
    auto own = restore_from_list(plain);
    EXPECT_EQ(own.status, 200) << own.body;
}

TEST_F(CarriedKey, AStagedRestoreKeepsADifferentKeyBesideTheImageOrRefusesWhenLiveValuesAreSealed) {
    use_key('a');
    set_setting("backup_encryption_password", "geheim");
    const std::string encrypted = backup_now();
    set_setting("backup_encryption_password", "");
    const std::string plain = backup_now();

    // The installation's own key: nothing waits beside the image.
    std::ofstream(pending_key()) << "left by an earlier staging";
    auto same = call("POST", "/api/v1/settings/backup/restore-from-list",
                     R"({"filename":")" + encrypted + R"(","password":"geheim"})");
    ASSERT_EQ(same.status, 200) << same.body;
    EXPECT_FALSE(Json::parse(same.body).contains("note"));
    EXPECT_FALSE(fs::exists(pending_key()));

    // Another installation whose key seals a live value: refused, nothing staged.
    use_key('b');
    fs::remove(pending());
    auto sealed = routes::auth::seal_text(fixture.state().integrations_context->master_key, "smtp-geheim",
                                          "setting:smtp_password");
    ASSERT_TRUE(sealed.has_value());
    set_setting("smtp_password", *sealed);
    auto refused = call("POST", "/api/v1/settings/backup/restore-from-list",
                        R"({"filename":")" + encrypted + R"(","password":"geheim"})");
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(Json::parse(refused.body).at("error_key"), "error.backup.master_key_differs");
    EXPECT_FALSE(fs::exists(pending()));
    EXPECT_FALSE(fs::exists(pending_key()));

    // A plain backup stages as always and says that its sealed credentials need the old key file.
    core::log::CaptureSink capture;
    auto staged = restore_from_list(plain);
    ASSERT_EQ(staged.status, 200) << staged.body;
    EXPECT_EQ(Json::parse(staged.body).at("note"), ::backups::restore_without_key_note);
    EXPECT_TRUE(capture.contains(std::string(::backups::restore_without_key_note)));
    EXPECT_FALSE(fs::exists(pending_key()));
}

}  // namespace
