#include "http/error.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "support/values.hpp"

namespace {

using core::Decimal;
using core::DomainError;

struct ErrorCase {
    const char* name;
    DomainError error;
    int status;
    std::string body;
};

using test_support::dec;

TEST(ErrorBody, EveryVariantAndKeyRule) {
    const std::vector<ErrorCase> cases = {
        {"not found", DomainError::not_found("Relation", "r1"), 404,
         R"({"error":"Relation 'r1' not found","error_key":"error.not_found","error_params":{"entity":"Relation","id":"r1"}})"},
        {"already exists", DomainError::already_exists("Journal", "MEM"), 409,
         R"({"error":"Journal 'MEM' already exists","error_key":"error.already_exists","error_params":{"entity":"Journal","id":"MEM"}})"},
        {"key without params", DomainError::validation("error.quickbook.invalid_date"), 400,
         R"({"error":"error.quickbook.invalid_date","error_key":"error.quickbook.invalid_date","error_params":{}})"},
        {"key and bare bar", DomainError::validation("error.x|"), 400,
         R"({"error":"error.x|","error_key":"error.x","error_params":{}})"},
        {"piece without =", DomainError::validation("error.x|abc"), 400,
         R"({"error":"error.x|abc","error_key":"error.x","error_params":{}})"},
        {"value keeps = and |", DomainError::validation("error.x|a=1=2&b=1|c=2"), 400,
         R"({"error":"error.x|a=1=2&b=1|c=2","error_key":"error.x","error_params":{"a":"1=2","b":"1|c=2"}})"},
        {"repeat replaces in place", DomainError::validation("error.x|a=1&a=2&b="), 400,
         R"({"error":"error.x|a=1&a=2&b=","error_key":"error.x","error_params":{"a":"2","b":""}})"},
        {"empty name", DomainError::validation("error.x|=v"), 400,
         R"({"error":"error.x|=v","error_key":"error.x","error_params":{"":"v"}})"},
        {"capital E is no key", DomainError::validation("Error.x"), 400,
         R"({"error":"Error.x","error_key":"error.validation","error_params":{}})"},
        {"short text is no key", DomainError::validation("error"), 400,
         R"({"error":"error","error_key":"error.validation","error_params":{}})"},
        {"permission denied stays 400", DomainError::validation("error.permission_denied"), 400,
         R"({"error":"error.permission_denied","error_key":"error.permission_denied","error_params":{}})"},
        {"period closed", DomainError::period_closed(2024, 3), 403,
         R"({"error":"Period 3 of year 2024 is closed","error_key":"error.period_closed","error_params":{"year":2024,"period":3}})"},
        {"not balanced keeps scale", DomainError::not_balanced(dec("100.00"), dec("90.5")), 400,
         R"({"error":"Transaction not balanced: debit 100.00 != credit 90.5","error_key":"error.not_balanced","error_params":{"debit":"100.00","credit":"90.5"}})"},
        {"auth key", DomainError::auth_failed("error.auth.wrong_password"), 401,
         R"({"error":"error.auth.wrong_password","error_key":"error.auth.wrong_password","error_params":{}})"},
        {"auth key keeps bar part", DomainError::auth_failed("error.auth.x|a=1"), 401,
         R"({"error":"error.auth.x|a=1","error_key":"error.auth.x|a=1","error_params":{}})"},
        {"auth other text", DomainError::auth_failed("bad"), 401,
         R"({"error":"bad","error_key":"error.auth_failed","error_params":{}})"},
        {"access denied fixed key", DomainError::access_denied("error.access_denied.company"), 403,
         R"({"error":"error.access_denied.company","error_key":"error.access_denied","error_params":{}})"},
        {"rate limited", DomainError::rate_limited("error.export.rate_limited"), 429,
         R"({"error":"error.export.rate_limited","error_key":"error.rate_limited","error_params":{}})"},
        {"rate limited, when to try again", DomainError::rate_limited("error.export.rate_limited", 42), 429,
         R"({"error":"error.export.rate_limited","error_key":"error.rate_limited","error_params":{"retry_after_seconds":42}})"},
        {"unique", DomainError::storage("database error 2067: UNIQUE constraint failed: users.username"), 409,
         R"({"error":"Record already exists","error_key":"error.already_exists","error_params":{}})"},
        {"company before fk",
         DomainError::storage("FOREIGN KEY constraint failed; company_id does not reference an existing company"), 400,
         R"({"error":"Invalid company reference","error_key":"error.invalid_company_id","error_params":{}})"},
        {"fk", DomainError::storage("FOREIGN KEY constraint failed"), 400,
         R"({"error":"Invalid reference to a related record","error_key":"error.invalid_reference","error_params":{}})"},
        {"check", DomainError::storage("CHECK constraint failed: minutes >= 0"), 400,
         R"({"error":"Value not allowed","error_key":"error.check_constraint","error_params":{}})"},
        {"other storage", DomainError::storage("error returned from database: (code: 10) disk I/O error"), 500,
         "{\"error\":\"Internal storage error \xE2\x80\x94 see server "
         "logs\",\"error_key\":\"error.storage\",\"error_params\":{}}"},
        {"write lock held too long", DomainError::storage("error returned from database: (code: 5) database is locked"),
         503,
         "{\"error\":\"The database is busy \xE2\x80\x94 try "
         "again\",\"error_key\":\"error.database_busy\",\"error_params\":{}}"},
        {"no pooled connection in time", DomainError::storage("pool timed out while waiting for an open connection"),
         503,
         "{\"error\":\"The database is busy \xE2\x80\x94 try "
         "again\",\"error_key\":\"error.database_busy\",\"error_params\":{}}"},
        {"commit refused past the log's bound",
         DomainError::storage("error returned from database: (code: 531) constraint failed"), 503,
         "{\"error\":\"Changes are refused: the write-ahead log has passed its bound and no checkpoint has emptied "
         "it yet; changes are taken again once one "
         "does.\",\"error_key\":\"error.writes_stopped\",\"error_params\":{}}"},
        {"import", DomainError::import("bad file"), 400,
         R"({"error":"bad file","error_key":"error.import","error_params":{}})"},
        {"export", DomainError::export_error("bad"), 400,
         R"({"error":"bad","error_key":"error.export","error_params":{}})"},
        {"internal hides message", DomainError::internal("secret detail"), 500,
         "{\"error\":\"Internal error \xE2\x80\x94 see server "
         "logs\",\"error_key\":\"error.internal\",\"error_params\":{}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const api::Response response = routes::into_error_response(c.error);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.headers.get("content-type").value_or(""), "application/json");
        // A busy database asks the client to come back in a second, a count that knows when in
        // its seconds; no other answer names a time.
        const std::string expected_retry = c.status == 503 ? "1" : c.error.retry_after_seconds() ? "42" : "";
        EXPECT_EQ(response.headers.get("retry-after").value_or(""), expected_retry);
    }
}

// A value typed into a request or stored in the books goes into a key text whole: whatever it
// holds, the answer carries exactly the parameters the builder named, each with its own value.
TEST(ErrorBody, AKeyTextValueNeverAddsReplacesOrCutsAParameter) {
    const std::string hostile[] = {
        "49&value=PLANTED",
        "9&member=items/0/hacked&value=PLANTED&entity=X",
        "&",
        "&&=",
        "%26member=x",
        "%",
        "a|b=c",
        "=&=",
        "trail&",
    };
    for (const std::string& value : hostile) {
        SCOPED_TRACE(value);
        const api::ErrorAnswer answer = api::classify_error(api::unknown_reference("lines/0/account_id", value));
        EXPECT_EQ(answer.error_key, "error.unknown_reference");
        json::Value expected = json::Value::object();
        expected["member"] = "lines/0/account_id";
        expected["value"] = value;
        EXPECT_EQ(json::dump(answer.error_params), json::dump(expected));
    }
    // The integrations' parameters travel the same way.
    const auto error = integrations::error::into_api_error(
        integrations::IntegrationError::config("x").with("reason", "missing&member=planted").with("member", "api_key"));
    const api::ErrorAnswer answer = api::classify_error(error.domain());
    EXPECT_EQ(json::dump(answer.error_params), R"({"reason":"missing&member=planted","member":"api_key"})");
}

TEST(ErrorBody, StorageTextIsLoggedNeverSent) {
    core::log::CaptureSink sink;
    auto broken = routes::into_error_response(DomainError::storage("disk I/O error"));
    auto locked = routes::into_error_response(DomainError::storage("database is locked"));
    auto unique = routes::into_error_response(DomainError::storage("UNIQUE constraint failed: users.username"));
    EXPECT_EQ(broken.body.find("disk"), std::string::npos);
    EXPECT_EQ(locked.body.find("locked"), std::string::npos);
    EXPECT_EQ(unique.body.find("username"), std::string::npos);
    bool error_line = false, busy_line = false, warn_line = false;
    for (const auto& record : sink.records()) {
        if (record.level == core::log::Level::Error && record.message == "Storage error: disk I/O error")
            error_line = true;
        // A busy database is a passing state, not a failure of the server.
        if (record.level == core::log::Level::Warn && record.message == "Storage busy: database is locked")
            busy_line = true;
        if (record.level == core::log::Level::Warn &&
            record.message == "Storage constraint (unique): UNIQUE constraint failed: users.username")
            warn_line = true;
    }
    EXPECT_TRUE(error_line);
    EXPECT_TRUE(busy_line);
    EXPECT_TRUE(warn_line);
}

TEST(ErrorBody, IntegrationErrorsAnswerTheirKeyAndParametersNeverTheirText) {
    core::log::CaptureSink sink;
    auto error = integrations::error::into_api_error(integrations::IntegrationError::network("timeout at host x"));
    auto response = routes::into_error_response(std::move(error));
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body,
              R"({"error":"error.integrations.network","error_key":"error.integrations.network","error_params":{}})");
    EXPECT_TRUE(sink.contains("network error: timeout at host x"));

    // The parameters an error names reach error_params, in their order; the text stays in the log.
    auto named = integrations::error::into_api_error(integrations::IntegrationError::config("account '4310' missing")
                                                         .with("reason", "account_missing")
                                                         .with("account", "4310"));
    auto refused = routes::into_error_response(std::move(named));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(
        refused.body,
        R"({"error":"error.integrations.config|reason=account_missing&account=4310",)"
        R"("error_key":"error.integrations.config","error_params":{"reason":"account_missing","account":"4310"}})");
    EXPECT_EQ(refused.body.find("missing'"), std::string::npos);
}

}  // namespace
