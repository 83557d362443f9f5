#pragma once
// What the tests of the start-up steps and the background work share: a migrated database with
// the two fixed companies, an environment variable set for one test, and a mail sender that
// records what a pass sends.

#include <gtest/gtest.h>

#include <cstdlib>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/groups/public/seed.hpp"
#include "seeded_database.hpp"
#include "server/seed.hpp"
#include "shared/mail.hpp"
#include "shared/settings.hpp"
#include "sql/pool.hpp"
#include "support/api_fixture.hpp"

namespace server_test {

// A migrated database with the two fixed companies, copied per test from one template.
class WorkDb : public server_test::SeededDatabaseTest<WorkDb> {
public:
    static void seed(sqlite::Pool& pool) {
        ASSERT_TRUE(server::ensure_default_company(pool, "default", "Mijn Administratie"));
        ASSERT_TRUE(server::ensure_default_company(pool, "system", "System"));
        (void)storage_sqlite::seed_settings(pool);
        apitest::hand_permission_catalogue();
        ASSERT_TRUE(permissions::seed::seed_permissions(pool));
    }

protected:
    std::string setting(std::string_view key) { return storage_sqlite::get_setting(*pool, "default", key, "<none>"); }
    void set(std::string_view key, std::string_view value) {
        ASSERT_TRUE(pool->execute("INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', ?1, ?2)",
                                  key, value));
    }
};

// Sets (or, with nullopt, removes) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Records the mails a pass sends and answers with a chosen outcome.
struct MailRecorder {
    struct Mail {
        std::string to, subject, body;
    };
    std::vector<Mail> sent;
    std::optional<std::string> failure;

    routes::email::Sender sender() {
        return [this](sqlite::Pool&, std::string_view to, std::string_view subject,
                      std::string_view body) -> std::expected<void, std::string> {
            sent.push_back({std::string(to), std::string(subject), std::string(body)});
            if (failure) return std::unexpected(*failure);
            return {};
        };
    }
};

}  // namespace server_test
