#include "modules/audit/routes.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "core/log.hpp"
#include "support/api_fixture.hpp"

namespace {

using audit_chain::compute_row_hash;
using audit_chain::try_append;
using audit_chain::verify_chain;

int count_rows(sqlite::Pool& pool) {
    auto row = pool.query_optional("SELECT COUNT(*) FROM audit_log");
    return static_cast<int>((*row)->get_at<std::int64_t>(0).value_or(-1));
}

TEST(AuditRowHash, ReproducesTheWorkedExample) {
    EXPECT_EQ(compute_row_hash("", "default", "", "create", "api_key", "7", "", "2025-03-01 10:00:00"),
              "cf8e593efbfa2ab4e27c8407ce6dfbf4d8891d424dca272f5c455a1bd5b16419");
    // Moving a text across the separator changes the hash: no two field splits collide.
    EXPECT_NE(compute_row_hash("", "default", "", "create", "api_key", "7", "", "2025-03-01 10:00:00"),
              compute_row_hash("", "default", "", "create", "api_key", "", "7", "2025-03-01 10:00:00"));
}

class AuditChain : public ::testing::Test {
protected:
    apitest::ApiFixture fx;
    sqlite::Pool& pool() { return fx.pool(); }

    struct Stored {
        std::string prev_hash, row_hash;
        std::optional<std::string> user_id, details;
    };
    Stored row(std::int64_t id) {
        auto r = pool().query_optional("SELECT prev_hash, row_hash, user_id, details FROM audit_log WHERE id = ?1", id);
        EXPECT_TRUE(r && *r);
        return {*(*r)->get_at<std::string>(0), *(*r)->get_at<std::string>(1),
                *(*r)->get_at<std::optional<std::string>>(2), *(*r)->get_at<std::optional<std::string>>(3)};
    }
    void drop_update_trigger() { apitest::exec(pool(), "DROP TRIGGER trg_audit_log_no_update"); }
};

TEST_F(AuditChain, AppendsChainAndVerify) {
    ASSERT_TRUE(
        try_append(pool(), "default", std::nullopt, "create", "api_key", "7", std::nullopt, "2025-03-01 10:00:00"));
    ASSERT_TRUE(
        try_append(pool(), "acme", "u_admin", "update", "relation", "r1", "priv\xC3\xA9", "2025-03-01 10:00:00"));

    const Stored first = row(1);
    EXPECT_EQ(first.prev_hash, "");  // stored as the empty text, not NULL
    EXPECT_EQ(first.row_hash, "cf8e593efbfa2ab4e27c8407ce6dfbf4d8891d424dca272f5c455a1bd5b16419");
    EXPECT_FALSE(first.user_id.has_value());
    EXPECT_FALSE(first.details.has_value());
    const Stored second = row(2);
    EXPECT_EQ(second.prev_hash, first.row_hash);
    EXPECT_EQ(second.row_hash, compute_row_hash(first.row_hash, "acme", "u_admin", "update", "relation", "r1",
                                                "priv\xC3\xA9", "2025-03-01 10:00:00"));

    auto verdict = verify_chain(pool());
    ASSERT_TRUE(verdict);
    EXPECT_TRUE(verdict->ok);
    EXPECT_EQ(verdict->chained_rows, 2);
    EXPECT_EQ(verdict->legacy_rows, 0);
}

TEST_F(AuditChain, UnhashedRowsStandOutside) {
    apitest::exec(pool(),
                  "INSERT INTO audit_log (company_id, action, entity_type, entity_id, details) VALUES ('acme', "
                  "'integration.sync', 'integration', 'i1', 'x')");
    audit_chain::append_entry(pool(), "acme", "a", "t", "1", std::nullopt);
    apitest::exec(pool(),
                  "INSERT INTO audit_log (company_id, action, entity_type, entity_id, details) VALUES ('acme', "
                  "'integration.sync', 'integration', 'i1', 'x')");
    audit_chain::append_entry(pool(), "acme", "b", "t", "2", "d");
    EXPECT_EQ(row(4).prev_hash, row(2).row_hash);  // passes over the unhashed row 3
    auto verdict = verify_chain(pool());
    ASSERT_TRUE(verdict);
    EXPECT_TRUE(verdict->ok);
    EXPECT_EQ(verdict->chained_rows, 2);
    EXPECT_EQ(verdict->legacy_rows, 2);
}

TEST_F(AuditChain, AuditLogIsAppendOnly) {
    audit_chain::append_entry(pool(), "acme", "a", "t", "1", std::nullopt);
    auto update = pool().execute("UPDATE audit_log SET details = 'x'");
    ASSERT_FALSE(update);
    EXPECT_NE(update.error().message.find("audit_log is append-only: updates zijn niet toegestaan"), std::string::npos);
    auto remove = pool().execute("DELETE FROM audit_log");
    ASSERT_FALSE(remove);
    EXPECT_NE(remove.error().message.find("audit_log is append-only: deletes zijn niet toegestaan"), std::string::npos);
}

TEST_F(AuditChain, ARowChangedInTheDatabaseBreaksTheChainThere) {
    struct Tamper {
        const char* name;
        const char* sql;
    };
    const Tamper tampers[] = {
        {"details", "UPDATE audit_log SET details = 'edited' WHERE id = 2"},
        // Another first digit whatever the hash is (a fixed prefix left one hash in 256 as it was).
        {"row hash",
         "UPDATE audit_log SET row_hash = CASE substr(row_hash, 1, 1) WHEN 'a' THEN 'b' ELSE 'a' END || "
         "substr(row_hash, 2) WHERE id = 2"},
        {"prev hash", "UPDATE audit_log SET prev_hash = '' WHERE id = 2"},
        {"user", "UPDATE audit_log SET user_id = 'u_other' WHERE id = 2"},
    };
    for (const auto& tamper : tampers) {
        SCOPED_TRACE(tamper.name);
        apitest::ApiFixture local;
        for (int i = 0; i < 3; ++i) audit_chain::append_entry(local.pool(), "acme", "a", "t", std::to_string(i), "d");
        apitest::exec(local.pool(), "DROP TRIGGER trg_audit_log_no_update");
        apitest::exec(local.pool(), tamper.sql);
        auto verdict = verify_chain(local.pool());
        ASSERT_TRUE(verdict);
        EXPECT_FALSE(verdict->ok);
        EXPECT_EQ(verdict->first_broken_id, 2);
        EXPECT_EQ(verdict->chained_rows, 1);
    }
}

TEST_F(AuditChain, AnUnknownCompanyLeavesNoRow) {
    audit_chain::append_entry(pool(), "nowhere", "a", "t", "1", std::nullopt);
    EXPECT_EQ(count_rows(pool()), 0);
    auto result = try_append(pool(), "nowhere", std::nullopt, "a", "t", "1", std::nullopt, "2025-01-01 00:00:00");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("company_id does not reference an existing company"), std::string::npos);
}

TEST_F(AuditChain, AnUnreadableLastHashWritesNothing) {
    audit_chain::append_entry(pool(), "acme", "a", "t", "1", std::nullopt);
    // A hash stored as a blob cannot be read as text: the append must not chain to "".
    apitest::exec(pool(),
                  "INSERT INTO audit_log (company_id, action, entity_type, entity_id, prev_hash, row_hash) VALUES "
                  "('acme', 'x', 't', '2', '', X'00FF')");
    const int before = count_rows(pool());
    core::log::CaptureSink sink;
    audit_chain::append_entry(pool(), "acme", "b", "t", "3", std::nullopt);
    EXPECT_EQ(count_rows(pool()), before);
    EXPECT_FALSE(sink.records().empty());
    auto empty_after_hashed = pool().query_optional(
        "SELECT COUNT(*) FROM audit_log WHERE prev_hash = '' AND id > (SELECT MIN(id) FROM audit_log WHERE row_hash IS "
        "NOT NULL) AND typeof(row_hash) = 'text'");
    EXPECT_EQ((*empty_after_hashed)->get_at<std::int64_t>(0).value_or(-1), 0);
}

TEST(AuditCsv, QuotesEveryFieldThatNeedsIt) {
    std::vector<routes::audit::ExportRow> rows(2);
    rows[0] = {"2025-03-01 10:00:00", "u1", "ann", "Ann; Jr", "create", "relation", "r1", "said \"hi\"\nbye"};
    rows[1] = {"2025-03-01 09:00:00", std::nullopt, std::nullopt, std::nullopt, "a;b", "t\"x", "id\r", std::nullopt};
    const std::string expected =
        "\xEF\xBB\xBFtimestamp;user_id;username;display_name;action;entity_type;entity_id;details\n"
        "2025-03-01 10:00:00;u1;ann;\"Ann; Jr\";create;relation;r1;\"said \"\"hi\"\"\nbye\"\n"
        "2025-03-01 09:00:00;;;;\"a;b\";\"t\"\"x\";\"id\r\";\"\"\n";
    EXPECT_EQ(routes::audit::build_audit_csv(rows), expected);
    EXPECT_EQ(routes::audit::build_audit_csv({}).size(), 80u);
}

TEST(AuditCsv, TextThatASpreadsheetWouldRunIsShownAsText) {
    // A failed login's user name "=HYPERLINK(...)" reached the export as a live formula.
    std::vector<routes::audit::ExportRow> rows(1);
    rows[0] = {"2025-03-01 10:00:00",      "@u",       "+ann", "-1", "login_failed", "user",
               "=HYPERLINK(\"http://x\")", "\tdetails"};
    const std::string expected =
        "\xEF\xBB\xBFtimestamp;user_id;username;display_name;action;entity_type;entity_id;details\n"
        "2025-03-01 10:00:00;'@u;'+ann;'-1;login_failed;user;\"'=HYPERLINK(\"\"http://x\"\")\";\"'\tdetails\"\n";
    EXPECT_EQ(routes::audit::build_audit_csv(rows), expected);
    rows[0] = {"2025-03-01 10:00:00", "u", "a=b", "", "x", "y", "\rid", std::nullopt};
    EXPECT_TRUE(routes::audit::build_audit_csv(rows).ends_with(";u;a=b;;x;y;\"'\rid\";\"\"\n"));
}

TEST(AuditText, ClientTextIsCutAndMarked) {
    using audit_chain::clip_text;
    EXPECT_EQ(clip_text("short"), "short");
    EXPECT_EQ(clip_text(std::string(256, 'a')), std::string(256, 'a'));
    EXPECT_EQ(clip_text(std::string(257, 'a')), std::string(256, 'a') + "\xE2\x80\xA6[cut]");
    // Characters, not bytes, and never half a character.
    std::string accents;
    for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";
    const std::string cut = clip_text(accents, 10);
    EXPECT_EQ(cut, accents.substr(0, 20) + "\xE2\x80\xA6[cut]");
}

TEST_F(AuditChain, StoredClientTextIsBounded) {
    const std::string huge(1'900'000, 'A');
    ASSERT_TRUE(try_append(pool(), "default", huge, "login_failed", "user", huge, huge, "2025-01-01 10:00:00"));
    auto row = pool().query_optional(
        "SELECT length(user_id), length(entity_id), length(details) FROM audit_log ORDER BY id DESC LIMIT 1");
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->get_at<std::int64_t>(0).value_or(-1), 256 + 6);  // the mark "…[cut]" is 6 characters
    EXPECT_EQ((*row)->get_at<std::int64_t>(1).value_or(-1), 256 + 6);
    EXPECT_EQ((*row)->get_at<std::int64_t>(2).value_or(-1), 1024 + 6);
    // The action and entity type as well, on the writer's way in, the row hashed over the cut texts.
    auto connection = pool().acquire();
    ASSERT_TRUE(connection);
    ASSERT_TRUE((*connection)->execute("BEGIN IMMEDIATE"));
    ASSERT_TRUE(audit_chain::append_on(**connection, {.company_id = "default",
                                                      .user_id = std::nullopt,
                                                      .action = huge,
                                                      .entity_type = huge + "é",
                                                      .entity_id = "é" + std::string(255, 'x'),
                                                      .details = std::nullopt}));
    ASSERT_TRUE((*connection)->execute("COMMIT"));
    row = pool().query_optional(
        "SELECT length(action), length(entity_type), length(entity_id), user_id IS NULL AND details IS NULL "
        "FROM audit_log ORDER BY id DESC LIMIT 1");
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->get_at<std::int64_t>(0).value_or(-1), 256 + 6);
    EXPECT_EQ((*row)->get_at<std::int64_t>(1).value_or(-1), 256 + 6);
    EXPECT_EQ((*row)->get_at<std::int64_t>(2).value_or(-1), 256) << "256 characters are kept whole";
    EXPECT_EQ((*row)->get_at<std::int64_t>(3).value_or(-1), 1);
    auto verdict = verify_chain(pool());
    ASSERT_TRUE(verdict);
    EXPECT_TRUE(verdict->ok);
}

class AuditRoutes : public ::testing::Test {
protected:
    apitest::ApiFixture fx;
    api::Handler handler = fx.handler();

    api::Response get(const std::string& target, const std::string& session = "sess-admin") {
        auto request = apitest::make_request("GET", target, {{"x-session-id", session}});
        return handler(request);
    }
};

TEST_F(AuditRoutes, ListingPagesAndFilters) {
    for (int i = 0; i < 45; ++i) {
        const std::string ts = "2025-01-01 10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        ASSERT_TRUE(try_append(fx.pool(), "acme", i == 0 ? std::optional<std::string_view>("u_clerk") : std::nullopt,
                               "a", i % 2 ? "odd" : "even", std::to_string(i), std::nullopt, ts));
    }
    ASSERT_TRUE(try_append(fx.pool(), "beta", std::nullopt, "a", "", "x", "d", "2025-01-01 11:00:00"));

    auto page3 = json::Value::parse(get("/api/v1/audit?company_id=acme&page=3&per_page=20").body);
    EXPECT_EQ(page3["total"], 45);
    EXPECT_EQ(page3["page"], 3);
    ASSERT_EQ(page3["items"].size(), 5u);
    EXPECT_EQ(page3["items"][4]["entity_id"], "0");  // newest first: the oldest is last
    EXPECT_EQ(page3["items"][4]["username"], "u_clerk");
    EXPECT_EQ(page3["items"][3]["username"], nullptr);

    auto none = json::Value::parse(get("/api/v1/audit?company_id=acme&per_page=0").body);
    EXPECT_EQ(none["items"].size(), 0u);
    EXPECT_EQ(none["total"], 45);

    auto filtered = json::Value::parse(get("/api/v1/audit?company_id=acme&entity_type=odd&entity_id=7").body);
    EXPECT_EQ(filtered["total"], 1);
    auto empty_type = json::Value::parse(get("/api/v1/audit?company_id=beta&entity_type=").body);
    EXPECT_EQ(empty_type["total"], 1);
    auto page_zero = get("/api/v1/audit?company_id=acme&page=0&per_page=10");
    EXPECT_EQ(page_zero.status, 200);

    // The offset of the last page of the largest size once wrapped round to page 1's rows.
    auto far = json::Value::parse(get("/api/v1/audit?company_id=acme&per_page=4294967295&page=4294967295").body);
    EXPECT_EQ(far["items"].size(), 0u);
    EXPECT_EQ(far["per_page"], 500) << "capped";
    auto big = json::Value::parse(get("/api/v1/audit?company_id=acme&per_page=100000").body);
    EXPECT_EQ(big["items"].size(), 45u);
    EXPECT_EQ(big["per_page"], 500);
    EXPECT_EQ(routes::audit::audit_page_offset(4294967295u, 4294967295u), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(routes::audit::audit_page_offset(4294967295u, 500), 4294967294LL * 500);
    EXPECT_EQ(routes::audit::audit_page_offset(0, 50), 0);
    EXPECT_EQ(routes::audit::audit_page_offset(3, 20), 40);
}

TEST_F(AuditRoutes, ExportIsRateLimitedPerCaller) {
    // A refused caller does not use up attempts.
    EXPECT_EQ(get("/api/v1/audit/export", "sess-klant").status, 403);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(get("/api/v1/audit/export").status, 200) << i;
    auto limited = get("/api/v1/audit/export");
    EXPECT_EQ(limited.status, 429);
    // The first of the twenty leaves the five-minute window within 300 seconds of now.
    const auto answer = nlohmann::json::parse(limited.body);
    EXPECT_EQ(answer["error"], "error.export.rate_limited");
    EXPECT_EQ(answer["error_key"], "error.rate_limited");
    const int retry = answer["error_params"]["retry_after_seconds"].get<int>();
    EXPECT_GE(retry, 1);
    EXPECT_LE(retry, 300);
    EXPECT_EQ(limited.headers.get("retry-after").value_or(""), std::to_string(retry));
    EXPECT_EQ(get("/api/v1/audit/export", "sess-auditor").status, 200);
    // Another scope of the same caller is unaffected.
    EXPECT_FALSE(fx.state().action_limiter->check_and_record("sess:sess-admin", "xaf_export"));
}

TEST_F(AuditRoutes, VerifyReportsTheBrokenRow) {
    for (int i = 0; i < 3; ++i) audit_chain::append_entry(fx.pool(), "acme", "a", "t", std::to_string(i), "d");
    apitest::exec(fx.pool(), "DROP TRIGGER trg_audit_log_no_update");
    apitest::exec(fx.pool(), "UPDATE audit_log SET details = 'changed' WHERE id = 3");
    EXPECT_EQ(get("/api/v1/audit/verify?company_id=beta").body,
              R"({"ok":false,"chained_rows":2,"legacy_rows":0,"first_broken_id":3})");
}

}  // namespace
