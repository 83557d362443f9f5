/*
 * Drives the API in process, with no socket: send() builds a request, passes it to handler_ and
 * copies the response into a Reply. SetUp() must complete the state before it builds handler_, and
 * a test that changes the state afterwards calls rebuild() before its next request. admin() and
 * login_ok() both go through send(), while add_user(), text() and integer() work on the database
 * directly, so a test can prepare rows and check what a request left behind.
 */
#pragma once
// The API fixture with the auth routes' needs: a master key for sealed secrets, users with
// real password hashes, and requests sent through the whole API handler.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "modules/auth/accounts.hpp"
#include "modules/auth/public/password.hpp"
#include "modules/auth/totp.hpp"
#include "support/api_fixture.hpp"

namespace authtest {

struct Reply {
    int status = 0;
    std::string body;
    // Holds a discarded value, not an exception, when the body is not valid JSON; is_discarded()
    // tells.
    nlohmann::json json;
};

class AuthFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto context = std::make_shared<integrations::IntegrationsContext>();
        context->pool = api_.state().pool;
        context->master_key.fill(0x5A);
        api_.state().integrations_context = context;
        handler_ = api_.handler({{"/api/v1/probe", probe_router()}});
    }

    static api::Router probe_router() {
        api::Router r;
        r.get("/", &apitest::probe_company);
        return r;
    }

    // Rebuilds the handler after a change of the state (single-user flag).
    void rebuild() { handler_ = api_.handler({{"/api/v1/probe", probe_router()}}); }

    sqlite::Pool& pool() { return api_.pool(); }
    api::AppState& state() { return api_.state(); }

    Reply send(std::string method, std::string target, std::string body = {},
               std::vector<std::pair<std::string, std::string>> headers = {}, std::string peer = "127.0.0.1") {
        // Tested before the body is moved from below. A caller's own content-type is kept, so with
        // a body the list then holds two.
        if (!body.empty()) headers.emplace_back("content-type", "application/json");
        api::Request request =
            apitest::make_request(std::move(method), std::move(target), std::move(headers), std::move(body));
        request.peer_address = std::move(peer);
        api::Response response = handler_(request);
        Reply reply;
        reply.status = response.status;
        reply.body = response.body;
        reply.json = nlohmann::json::parse(response.body, nullptr, false);
        return reply;
    }

    static std::vector<std::pair<std::string, std::string>> session(std::string_view id) {
        return {{"x-session-id", std::string(id)}};
    }

    // Sends the request in the seeded administrator's session.
    Reply admin(std::string method, std::string target, std::string body = {}) {
        return send(std::move(method), std::move(target), std::move(body), session("sess-admin"));
    }

    // Creates an active user with a real password hash, optionally in "Admin" of "default".
    std::string add_user(std::string_view username, std::string_view password, bool admin = false) {
        const std::string id = "id_" + std::string(username);
        auto hash = routes::auth::hash_password(password);
        EXPECT_TRUE(hash.has_value());
        apitest::exec(
            pool(),
            "INSERT INTO users (id, username, password_hash, display_name, role) VALUES (?1, ?2, ?3, ?4, 'Admin')", id,
            username, *hash, "Name " + std::string(username));
        // The users row says 'Admin' whatever the flag is; the flag adds only the membership.
        if (admin) api_.add_member(id, "default", "Admin");
        return id;
    }

    std::string login_ok(std::string_view username, std::string_view password) {
        Reply r = send("POST", "/api/v1/auth/login", login_body(username, password));
        EXPECT_EQ(r.status, 200) << r.body;
        // A failed status is recorded but does not stop here: an object without session_id gives
        // "", and a body that is no JSON object makes value() throw.
        return r.json.value("session_id", "");
    }

    static std::string login_body(std::string_view username, std::string_view password) {
        // Built as JSON rather than joined text, so quotes and backslashes in a password are
        // escaped.
        return nlohmann::json{{"username", username}, {"password", password}}.dump();
    }

    std::string text(std::string_view sql, std::string_view param) {
        auto row = pool().query_optional(sql, param);
        if (!row || !*row) return "<none>";
        auto value = (*row)->get_at<std::optional<std::string>>(0);
        if (!value) return "<error>";
        return value->value_or("<null>");
    }

    // Returns -1 for a failed query or no row and -2 for an unreadable column, so a count of 0
    // stays distinct from both.
    template <class... P>
    std::int64_t integer(std::string_view sql, const P&... params) {
        auto row = pool().query_optional(sql, params...);
        if (!row || !*row) return -1;
        auto value = (*row)->template get_at<std::int64_t>(0);
        return value ? *value : -2;
    }

    // Declared before handler_, so it is destroyed after it.
    apitest::ApiFixture api_;
    api::Handler handler_;
};

}  // namespace authtest
