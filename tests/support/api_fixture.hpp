#pragma once
// A migrated temporary database with companies, groups, users, sessions and API keys, and the
// API handler built over it. Shared by the API tests and the route-case runner.

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/date.hpp"
#include "http/api_router.hpp"
#include "http/app_state.hpp"
#include "http/guards.hpp"
#include "http/module_registry.hpp"
#include "json/query.hpp"
#include "modules/groups/public/seed.hpp"
#include "modules/ledger/public/maintenance.hpp"
#include "modules/ledger/public/totals.hpp"
#include "server/module_list.hpp"
#include "server/restore.hpp"
#include "server/seed.hpp"
#include "shared/settings.hpp"
#include "sql/migrate.hpp"
#include "sql/pool.hpp"
#include "support/migrated_database.hpp"

namespace apitest {

namespace fs = std::filesystem;

// Every module of the build installed once per test process, as the server does at start-up,
// their permission catalogue handed to the groups module.
inline const api::ModuleRegistry& installed_modules() {
    static const api::ModuleRegistry& modules = [] -> const api::ModuleRegistry& {
        const api::ModuleRegistry& registry = server::installed_modules();
        if (auto handed = server::hand_permission_catalogue(registry); !handed) {
            throw std::runtime_error(handed.error().to_string_alternate());
        }
        return registry;
    }();
    return modules;
}

// Hands the installed modules' permission catalogue to the groups module, as start-up does, for
// the tests that seed or read it without an ApiFixture.
inline void hand_permission_catalogue() { (void)installed_modules(); }

// Runs a statement that must succeed.
template <class... P>
void exec(sqlite::Pool& pool, std::string_view sql, const P&... params) {
    auto done = pool.execute(sql, params...);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().to_string();
}

// What the database holds before the first request: the test users, sessions and companies, or
// only what the server's own start-up writes into a new database (no user at all).
enum class Installation { Seeded, Empty };

class ApiFixture {
public:
    explicit ApiFixture(Installation installation = Installation::Seeded) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("corvanta_api_" + std::to_string(::getpid()) + "_" + std::string(info ? info->name() : "x"));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Under the sanitizers the migrations cost most of a fixture's time: each fixture starts
        // from a copy of the database they leave, made once per process.
        const std::string migrated = test_support::migrated_template("");
        if (migrated.empty()) throw std::runtime_error("the migrated database could not be made");
        fs::copy_file(migrated, dir_ / "test.db");
        auto pool = sqlite::Pool::open((dir_ / "test.db").string());
        if (!pool) throw std::runtime_error(pool.error().to_string());
        state_.pool = *pool;
        state_.login_limiter = std::make_shared<api::RateLimiter>(5, 15);
        state_.action_limiter = std::make_shared<api::RateLimiter>(20, 5);
        state_.test_mail_limiter = std::make_shared<api::RateLimiter>(5, 10);
        state_.public_paths = installed_modules().public_paths();
        state_.pending_restore_file = dir_ / "pending_restore.db";
        if (installation == Installation::Seeded) {
            seed();
        } else {
            seed_as_start_up();
        }
    }
    ~ApiFixture() {
        state_.pool.reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    sqlite::Pool& pool() { return *state_.pool; }
    api::AppState& state() { return state_; }

    // Stops and starts the installation on its database as a restart of the server does: a
    // restore staged as "pending_restore.db" takes the database's place (its bookings recounted
    // and totals rebuilt), the migrations and the seeders of every start run again. Drop every
    // handler built before first: each holds the pool, which must close here.
    server::RestoreOutcome restart() {
        state_.pool.reset();
        const fs::path database = dir_ / "test.db";
        const server::RestoreResult restore = server::activate_pending_restore(database);
        auto pool = sqlite::Pool::open(database.string());
        if (!pool) throw std::runtime_error(pool.error().to_string());
        state_.pool = *pool;
        storage_sqlite::migrate(*state_.pool);
        if (restore.outcome == server::RestoreOutcome::Activated) {
            if (auto counted = ledger::recount_bookings(*state_.pool); !counted) {
                throw std::runtime_error(counted.error().to_string());
            }
            if (auto rebuilt = ledger::rebuild_totals(*state_.pool); !rebuilt) {
                throw std::runtime_error(rebuilt.error().to_string());
            }
        }
        seed_as_start_up();
        return restore.outcome;
    }

    // The API handler; request-log rows are written before the answer returns, for the tests.
    api::Handler handler(std::vector<std::pair<std::string, api::Router>> extra = {}) {
        api::ApiOptions options;
        options.cors = api::cors_settings_from(std::nullopt);
        options.request_log_runner = [](std::function<void()> job) { job(); };
        options.extra_routers = std::move(extra);
        return api::build_api_router(state_, installed_modules().router(), std::move(options));
    }

    // The API handler with a request log that drops every row: only the audit rows a handler
    // writes inside its own change are stored, as after a crash right behind the answer.
    api::Handler handler_without_request_log() {
        api::ApiOptions options;
        options.cors = api::cors_settings_from(std::nullopt);
        options.request_log_runner = [](const std::function<void()>&) {};
        return api::build_api_router(state_, installed_modules().router(), std::move(options));
    }

    // The id of the group `name` of `company`.
    std::string group_id(std::string_view company, std::string_view name) {
        auto row = pool().query_optional("SELECT id FROM groups WHERE company_id = ?1 AND name = ?2", company, name);
        if (!row || !*row) return {};
        return *(*row)->get_at<std::string>(0);
    }

    void add_user(std::string_view id, bool active = true) {
        exec(pool(),
             "INSERT INTO users (id, username, password_hash, display_name, role, active) VALUES (?1, ?1, 'x', ?2, "
             "'Admin', ?3)",
             id, "Name of " + std::string(id), active ? 1 : 0);
    }
    void add_member(std::string_view user, std::string_view company, std::string_view group) {
        exec(pool(), "INSERT INTO user_groups (company_id, user_id, group_id) VALUES (?1, ?2, ?3)", company, user,
             group_id(company, group));
    }
    void add_company_access(std::string_view user, std::string_view company) {
        exec(pool(), "INSERT INTO user_companies (user_id, company_id) VALUES (?1, ?2)", user, company);
    }
    void add_session(std::string_view session, std::string_view user, std::int64_t seconds_left = 86400,
                     bool verified = true) {
        exec(pool(), "INSERT INTO sessions (id, user_id, expires_at, verified) VALUES (?1, ?2, ?3, ?4)",
             api::credential_digest(session), user, core::DateTime::now().add_seconds(seconds_left).to_rfc3339(),
             verified ? 1 : 0);
    }
    void add_key(std::string_view key, std::string_view user, std::string_view company) {
        exec(pool(),
             "INSERT INTO api_keys (id, name, key_hash, key_prefix, user_id, company_id) VALUES (?1, ?1, ?2, ?3, ?4, "
             "?5)",
             "k_" + std::string(key), api::credential_digest(key), std::string(key.substr(0, 8)), user, company);
    }

private:
    // The rows start-up writes before it serves: the two companies and the seeded catalogues.
    void seed_as_start_up() {
        for (auto [id, name] : {std::pair{"default", "Mijn Administratie"}, {"system", "System"}}) {
            exec(pool(), "INSERT OR IGNORE INTO companies (id, name) VALUES (?1, ?2)", id, name);
        }
        if (auto seeded = server::seed_bank_profiles(pool()); !seeded)
            throw std::runtime_error(seeded.error().to_string());
        if (auto seeded = storage_sqlite::seed_settings(pool()); !seeded) {
            throw std::runtime_error(seeded.error().to_string());
        }
        auto seeded = permissions::seed::seed_permissions(pool());
        if (!seeded) throw std::runtime_error(seeded.error().to_string());
    }

    void seed() {
        for (auto [id, name] :
             {std::pair{"default", "Mijn Administratie"}, {"system", "System"}, {"acme", "Acme"}, {"beta", "Beta"}}) {
            exec(pool(), "INSERT OR IGNORE INTO companies (id, name) VALUES (?1, ?2)", id, name);
        }
        auto seeded = permissions::seed::seed_permissions(pool());
        if (!seeded) throw std::runtime_error(seeded.error().to_string());

        add_user("u_admin");
        add_member("u_admin", "default", "Admin");
        add_session("sess-admin", "u_admin");
        add_session("sess-pending", "u_admin", 86400, false);

        add_user("u_clerk");
        add_member("u_clerk", "acme", "Boekhouder");
        add_company_access("u_clerk", "acme");
        add_company_access("u_clerk", "beta");
        add_session("sess-clerk", "u_clerk");
        add_session("sess-expired", "u_clerk", -1);

        add_user("u_plain");
        add_session("sess-plain", "u_plain");

        add_user("u_reader");
        add_member("u_reader", "acme", "Readonly");
        add_company_access("u_reader", "acme");
        add_session("sess-reader", "u_reader");

        add_user("u_inactive", false);
        add_member("u_inactive", "default", "Admin");
        add_session("sess-inactive", "u_inactive");

        add_user("u_auditor");
        add_member("u_auditor", "default", "Boekhouder");
        add_session("sess-auditor", "u_auditor");

        add_user("u_klant");
        add_member("u_klant", "default", "Klant");
        add_session("sess-klant", "u_klant");

        add_user("u_api");
        add_member("u_api", "acme", "Api");
        // A machine user: its keys act only in companies on its list, as its sessions would.
        add_company_access("u_api", "acme");
        add_company_access("u_api", "default");
        add_key("key-acme-0123456789abcdef", "u_api", "acme");
        add_key("key-dflt-0123456789abcdef", "u_api", "default");
        add_key("key-read-0123456789abcdef", "u_reader", "acme");
    }

    fs::path dir_;
    api::AppState state_;
};

// A request as the network layer builds it.
inline api::Request make_request(std::string method, std::string target,
                                 std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {}) {
    api::Request request;
    request.method = std::move(method);
    request.target = target;
    const std::size_t q = target.find('?');
    request.path = target.substr(0, q);
    request.query = q == std::string::npos ? std::string() : target.substr(q + 1);
    for (auto& [name, value] : headers) request.headers.add(name, value);
    request.body = std::move(body);
    request.peer_address = "127.0.0.1";
    return request;
}

struct ProbeBody {
    std::string name;
};
constexpr auto describe(json::Tag<ProbeBody>) {
    return json::record<ProbeBody>("ProbeBody", json::required("name", &ProbeBody::name));
}

// The first `company_id` of the query, as a handler that judges a company of its own reads it.
inline std::optional<std::string_view> probed_company(const api::Context& ctx) {
    for (const auto pair : ctx.query()) {
        if (pair.name == "company_id") return pair.value;
    }
    return std::nullopt;
}

// Reports what the guards resolved for the request.
inline api::HandlerResult probe_company(api::Context& ctx) {
    auto company = routes::require_company_access(ctx, probed_company(ctx));
    if (!company) return std::unexpected(std::move(company.error()));
    json::Value out = json::Value::object();
    out["company"] = *company;
    auto user = permissions::check::session_user(ctx);
    out["user"] = user ? json::Value(*user) : json::Value(nullptr);
    const auto& pinned = ctx.caller().pinned_company;
    out["key_company"] = pinned ? json::Value(*pinned) : json::Value(nullptr);
    return api::json_response(out);
}

inline api::HandlerResult probe_write(api::Context& ctx, api::Json<ProbeBody> body) {
    auto company = routes::require_company_access(ctx, probed_company(ctx));
    if (!company) return std::unexpected(std::move(company.error()));
    json::Value out = json::Value::object();
    out["company"] = *company;
    out["name"] = body->name;
    return api::json_response(out, 201);
}

inline api::HandlerResult probe_item(api::Context& ctx) {
    json::Value out = json::Value::object();
    out["route"] = "param";
    out["id"] = std::string(ctx.param("id").value_or("?"));
    return api::json_response(out);
}

inline api::HandlerResult probe_special(api::Context&) {
    json::Value out = json::Value::object();
    out["route"] = "literal";
    return api::json_response(out);
}

inline api::HandlerResult probe_fail(api::Context&) {
    return std::unexpected(core::DomainError::validation("error.invalid_date|year=2024&month=2&day=30"));
}

inline api::HandlerResult probe_upload(api::Context&, api::Multipart form) {
    auto parts = form.all_parts();
    if (!parts) return api::Response::text(400, parts.error().text);
    json::Value out = json::Value::array();
    for (const auto& part : *parts) {
        json::Value p = json::Value::object();
        p["name"] = part.name;
        p["file_name"] = part.file_name ? json::Value(*part.file_name) : json::Value(nullptr);
        p["data"] = part.data;
        out.push_back(p);
    }
    return api::json_response(out);
}

inline api::HandlerResult probe_ok(api::Context&) {
    json::Value out = json::Value::object();
    out["ok"] = true;
    return api::json_response(out);
}

// Routes that only report what the guards resolved, mounted beside the real table.
inline std::vector<std::pair<std::string, api::Router>> probe_routers() {
    api::Router probe;
    probe.get("/company", &probe_company);
    probe.post("/write", &probe_write);
    probe.put("/write", &probe_write);
    probe.get("/items/:id", &probe_item);
    probe.get("/items/special", &probe_special);
    probe.post("/fail", &probe_fail);
    probe.post("/upload", &probe_upload).body_limit(512);
    api::Router companies;
    companies.get("/", &probe_ok);
    companies.get("/dashboard", &probe_ok);
    api::Router auth;
    auth.post("/probe", &probe_ok);
    auth.get("/probe", &probe_company);
    return {{"/api/v1/probe", probe}, {"/api/v1/companies", companies}, {"/api/v1/auth", auth}};
}

}  // namespace apitest
