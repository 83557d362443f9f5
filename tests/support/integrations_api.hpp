#pragma once
// The whole API with every provider the modules offer and a master key, for the tests that drive
// integrations through their routes against stand-ins on loopback (allowed for the test's life).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/integrations/public/integrations.hpp"
#include "support/api_fixture.hpp"
#include "support/fake_services.hpp"

namespace test_support {

class IntegrationsApiTest : public ::testing::Test {
protected:
    // One answer: its status, its body and the body read as JSON (discarded when it is none).
    struct Call {
        int status = 0;
        nlohmann::ordered_json json;
        std::string body;
    };

    FakeServices fake_services_;

    IntegrationsApiTest() {
        auto context = std::make_shared<integrations::IntegrationsContext>();
        context->pool = fixture_.state().pool;
        context->master_key.fill(5);
        context->registry = std::make_shared<const integrations::Registry>(
            integrations::build_integration_registry(apitest::installed_modules().integration_providers()));
        context_ = context;
        fixture_.state().integrations_context = context;
        handler_ = fixture_.handler();
    }

    // Sends one request as the administrator, a body as JSON.
    Call send(std::string method, std::string target, std::string body = {}) {
        std::vector<std::pair<std::string, std::string>> headers{{"x-session-id", "sess-admin"}};
        if (!body.empty()) headers.emplace_back("content-type", "application/json");
        api::Request request =
            apitest::make_request(std::move(method), std::move(target), std::move(headers), std::move(body));
        const api::Response response = handler_(request);
        return {response.status, nlohmann::ordered_json::parse(response.body, nullptr, false), response.body};
    }

    // Returns the first column of the first row as text; "(none)" without a row, "(null)" for NULL.
    template <class... P>
    std::string text(std::string_view sql, const P&... params) {
        auto row = fixture_.pool().query_optional(sql, params...);
        if (!row || !*row) return "(none)";
        return (*row)->template get_at<std::optional<std::string>>(0).value_or(std::nullopt).value_or("(null)");
    }

    // Makes `company` (unless it is there) and gives it the chart and journals of `chart`.
    void company_from(const std::string& company, const std::string& chart) {
        apitest::exec(fixture_.pool(), "INSERT OR IGNORE INTO companies (id, name) VALUES (?1, ?1)", company);
        const Call applied = send("POST", "/api/v1/coa-templates/apply",
                                  R"({"company_id":")" + company + R"(","template_id":")" + chart + R"("})");
        ASSERT_EQ(applied.status, 200) << applied.body;
    }

    apitest::ApiFixture fixture_;
    std::shared_ptr<const integrations::IntegrationsContext> context_;
    api::Handler handler_;
};

}  // namespace test_support
