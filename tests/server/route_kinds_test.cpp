// A member that names a row of one kind or state (a balance account where the books want one, a
// live value of the tag's own dimension, a journal that takes what a sync brings) is judged by the
// kind of the row it names, not by its id alone: every write route of the table is called with a
// body whose member names a row of the company of the wrong kind, its neighbours rows of their
// right kind, and no success may store the wrong one. The kinds come from the declarations that
// carry them (an integration's settings form) and, where a member's kind is only in its check,
// from the table below; the walk also asks that each declared member is refused by its check, so
// an entry no write reaches shows as stale.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "modules/integrations/public/integrations.hpp"
#include "route_markers.hpp"
#include "route_samples.hpp"
#include "support/api_fixture.hpp"

namespace {

using namespace route_samples;

// The rows each marker names, planted in "default" beside the rows of `own_marker`.
constexpr Marker kind_fit_balance{"zz-fit-balance", 987654301};
constexpr Marker kind_fit_result{"zz-fit-result", 987654302};
constexpr Marker kind_wrong_balance{"zz-kind-balance", 987654303};
constexpr Marker kind_wrong_result{"zz-kind-result", 987654304};
constexpr Marker kind_wrong_journal{"zz-kind-purchase", 987654305};
constexpr Marker kind_archived_value{"zz-kind-archived", 987654306};
constexpr Marker kind_foreign_value{"zz-kind-foreign", 987654307};
constexpr Marker kind_idle_value{"zz-kind-idle", 987654308};
constexpr Marker kind_idle_dimension{"zz-sleeping-dimension", 987654309};
constexpr Marker kind_outsider{"zz-kind-outsider", 987654310};

void plant_kinds(sqlite::Pool& pool) {
    add_named_rows(pool, "default", own_marker);
    const auto account = [&](const Marker& marker, const char* type) {
        apitest::exec(pool,
                      "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('default', ?1, "
                      "'k', ?2)",
                      std::string(marker.text), std::string(type));
    };
    account(kind_fit_balance, "Balance");
    account(kind_wrong_balance, "Balance");
    account(kind_fit_result, "ProfitLoss");
    account(kind_wrong_result, "ProfitLoss");
    apitest::exec(pool,
                  "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('default', ?1, 'k', "
                  "'Purchase')",
                  std::string(kind_wrong_journal.text));
    apitest::exec(pool,
                  "INSERT INTO analysis_dimensions (id, company_id, code, name, active) VALUES ('zz-elsewhere', "
                  "'default', 'elsewhere', 'e', 1), (?1, 'default', 'sleeping', 's', 0)",
                  std::string(kind_idle_dimension.text));
    const auto value = [&](const Marker& marker, std::string_view dimension, const char* status) {
        apitest::exec(pool,
                      "INSERT INTO analysis_values (id, company_id, dimension_id, code, name, status) VALUES (?1, "
                      "'default', ?2, ?1, 'v', ?3)",
                      std::string(marker.text), std::string(dimension), std::string(status));
    };
    value(kind_archived_value, own_marker.text, "archived");
    value(kind_foreign_value, "zz-elsewhere", "active");
    value(kind_idle_value, kind_idle_dimension.text, "active");
    // A user of another company only: no lead of one of "default".
    apitest::exec(pool,
                  "INSERT INTO users (id, username, password_hash, display_name, role, active) VALUES (?1, ?1, 'x', "
                  "'o', 'Boekhouder', 1)",
                  std::string(kind_outsider.text));
    apitest::exec(pool, "INSERT INTO user_companies (user_id, company_id) VALUES (?1, 'beta')",
                  std::string(kind_outsider.text));
    // The integration a sampled change names ("x"), so its journal is judged.
    apitest::exec(pool,
                  "INSERT INTO integrations (id, company_id, provider, name, enabled, sandbox, credentials_encrypted, "
                  "config_json, created_at, updated_at) VALUES ('x', 'default', 'shopify', 'k', 1, 0, X'', '{}', "
                  "'2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
}

// One member of the writes whose path holds `scope` that takes a row of one kind: `wrong` names a
// row of the company of another kind, `neighbours` the right rows of the members beside it.
struct KindTrap {
    std::string_view scope;
    std::string_view key;
    const Marker* wrong;
    std::vector<std::pair<std::string, const Marker*>> neighbours = {};
};

// The members whose kind is only in their check. A new member of a kind is declared here. (A
// report's filter on values of its dimension sits in an optional list of records the sampler
// leaves out: named_rows_of_company_and_kind.case shows it.)
std::vector<KindTrap> coded_kinds() {
    const std::vector<std::pair<std::string, const Marker*>> asset_accounts = {
        {"asset_account_id", &kind_fit_balance},
        {"accumulated_depreciation_account_id", &kind_fit_balance},
        {"expense_account_id", &kind_fit_result}};
    const std::vector<std::pair<std::string, const Marker*>> partner_accounts = {
        {"capital_account_id", &kind_fit_balance}, {"current_account_id", &kind_fit_balance}};
    return {
        {"fixed-asset", "asset_account_id", &kind_wrong_result, asset_accounts},
        {"fixed-asset", "accumulated_depreciation_account_id", &kind_wrong_result, asset_accounts},
        {"fixed-asset", "expense_account_id", &kind_wrong_balance, asset_accounts},
        {"stakeholder", "capital_account_id", &kind_wrong_result, partner_accounts},
        {"stakeholder", "current_account_id", &kind_wrong_result, partner_accounts},
        {"/integrations", "sync_journal_id", &kind_wrong_journal},
        {"/analysis", "value_id", &kind_archived_value},
        {"/analysis", "value_id", &kind_foreign_value},
        {"/analysis", "value_id", &kind_idle_value, {{"dimension_id", &kind_idle_dimension}}},
        {"/analysis", "parent_id", &kind_foreign_value},
        {"/analysis", "lead_user_id", &kind_outsider},
    };
}

std::string trap_name(const KindTrap& trap) {
    return std::string(trap.scope) + " " + std::string(trap.key) + " = " + std::string(trap.wrong->text);
}

// Whether the answer is the refusal of a wrong kind naming the member `key` (at any place of a
// list: "tags/0/value_id").
bool refused_as_wrong_kind(const api::Response& response, std::string_view key) {
    const auto answer = ordered_json::parse(response.body, nullptr, false);
    if (response.status != 400 || !answer.is_object() ||
        answer.value("error_key", "") != "error.wrong_kind_of_reference" || !answer.contains("error_params")) {
        return false;
    }
    const std::string member = answer["error_params"].value("member", "");
    return member == key || member.ends_with("/" + std::string(key)) ||
           member.find("/" + std::string(key) + "/") != std::string::npos;
}

TEST(RouteKinds, NoWriteStoresARowOfTheWrongKindWhereAMemberTakesOneKind) {
    apitest::ApiFixture fx;
    plant_kinds(fx.pool());
    const api::Handler handler = fx.handler();
    const std::vector<KindTrap> traps = coded_kinds();
    const std::vector<std::string> not_called = {"POST /api/v1/settings/restart"};
    std::vector<std::string> storing;
    // By trap, whether some write refused it as the wrong kind, else the last answer to it.
    std::map<std::string, std::optional<std::string>> refused;
    for (const KindTrap& trap : traps) refused[trap_name(trap)] = "(no write has the member)";
    std::map<std::string, std::map<std::string, std::int64_t>> before;
    for (const KindTrap& trap : traps) before[std::string(trap.wrong->text)] = rows_naming(fx.pool(), *trap.wrong);
    int number = 0;
    int called = 0;
    for (const auto& route : apitest::installed_modules().router().routes()) {
        if (route.method != api::Method::Post && route.method != api::Method::Put) continue;
        const std::string name = guarded_route_name(route);
        if (std::find(not_called.begin(), not_called.end(), name) != not_called.end()) continue;
        const api::RouteShape shape = route.shape ? route.shape() : api::RouteShape{};
        if (!shape.body || *shape.body == "multipart upload" || *shape.body == "raw bytes") continue;
        Naming counting{&own_marker};
        (void)marker_sample(shape, "", *shape.body, 0, counting);
        for (int target = 0; target < counting.counted; ++target) {
            for (const KindTrap& trap : traps) {
                if (counting.keys[static_cast<std::size_t>(target)] != trap.key ||
                    route.path.find(trap.scope) == std::string::npos) {
                    continue;
                }
                const std::string session = "sess-kind-" + std::to_string(++number);
                fx.add_session(session, "u_admin");
                Naming naming{&own_marker, trap.wrong, target, 0, {}, trap.neighbours};
                std::string sent;
                api::Request request = marked_request(route, naming, session, sent);
                const api::Response response = handler(request);
                ++called;
                auto& answered = refused[trap_name(trap)];
                if (refused_as_wrong_kind(response, trap.key)) {
                    answered.reset();
                } else if (answered) {
                    answered = name + " " + sent.substr(0, 200) + ": " + std::to_string(response.status) + " " +
                               response.body.substr(0, 200);
                }
                auto& seen = before[std::string(trap.wrong->text)];
                std::map<std::string, std::int64_t> after = rows_naming(fx.pool(), *trap.wrong);
                std::string tables;
                for (const auto& [table, count] : after) {
                    if (count > seen[table]) tables += " " + table;
                }
                if (!tables.empty() && response.status >= 200 && response.status < 300) {
                    storing.push_back(name + " " + sent.substr(0, 240) + ": " + std::to_string(response.status) +
                                      " stored in" + tables);
                }
                seen = std::move(after);
            }
        }
    }
    EXPECT_GT(called, 10);
    EXPECT_TRUE(storing.empty()) << storing.size() << " writes store a row of the wrong kind:\n"
                                 << testing::PrintToString(storing);
    std::vector<std::string> unreached;
    for (const auto& [trap, answered] : refused) {
        if (answered) unreached.push_back(trap + ": " + *answered);
    }
    EXPECT_TRUE(unreached.empty()) << "members declared of a kind that no write refused as the wrong kind:\n"
                                   << testing::PrintToString(unreached);
}

// The integrations' settings declare the kind of each account they take (FieldSpec::account_type,
// in the catalogue's form and the provider's own): a new integration with each such account of the
// other kind, the others of theirs, is refused naming the member, and no integration names it.
TEST(RouteKinds, AnIntegrationsSettingsTakeOnlyTheKindOfAccountTheirFormDeclares) {
    apitest::ApiFixture fx;
    plant_kinds(fx.pool());
    auto context = std::make_shared<integrations::IntegrationsContext>();
    context->pool = fx.state().pool;
    context->master_key.fill(5);
    context->registry = std::make_shared<const integrations::Registry>(
        integrations::build_integration_registry(apitest::installed_modules().integration_providers()));
    fx.state().integrations_context = context;
    const api::Handler handler = fx.handler();
    fx.add_session("sess-kind-settings", "u_admin");
    std::map<std::string, std::map<std::string, std::int64_t>> planted;
    for (const Marker* marker : {&kind_wrong_balance, &kind_wrong_result}) {
        planted[std::string(marker->text)] = rows_naming(fx.pool(), *marker);
    }
    int typed = 0;
    std::vector<std::string> differing;
    for (const integrations::CatalogEntry& entry : integrations::build_catalog()) {
        if (entry.status == integrations::CatalogStatus::ComingSoon) continue;
        // Each field once, of the kind either form declares for it.
        std::vector<integrations::FieldSpec> fields;
        const auto take = [&](const std::vector<integrations::FieldSpec>& declared) {
            for (const auto& field : declared) {
                auto same = std::find_if(fields.begin(), fields.end(),
                                         [&](const integrations::FieldSpec& seen) { return seen.id == field.id; });
                if (same == fields.end()) {
                    fields.push_back(field);
                } else if (!same->account_type) {
                    same->account_type = field.account_type;
                }
            }
        };
        take(entry.config_fields);
        if (auto provider = context->registry->find(entry.kind)) take(provider->config_fields());
        ordered_json credentials = ordered_json::object();
        for (const auto& field : entry.credential_fields) credentials[field.id] = "x";
        for (const auto& aimed : fields) {
            if (aimed.kind != integrations::FieldKind::Account || !aimed.account_type) continue;
            ++typed;
            const bool wants_balance = *aimed.account_type == formats::AccountType::Balance;
            const Marker& wrong = wants_balance ? kind_wrong_result : kind_wrong_balance;
            ordered_json config = ordered_json::object();
            for (const auto& field : fields) {
                if (field.kind != integrations::FieldKind::Account) {
                    if (field.required) config[field.id] = "x";
                    continue;
                }
                const bool balance = !field.account_type || *field.account_type == formats::AccountType::Balance;
                config[field.id] = std::string(balance ? kind_fit_balance.text : kind_fit_result.text);
            }
            config[aimed.id] = std::string(wrong.text);
            const ordered_json body = {{"company_id", "default"},
                                       {"provider", entry.kind},
                                       {"name", "k"},
                                       {"credentials", credentials},
                                       {"config", config}};
            api::Request request = apitest::make_request(
                "POST", "/api/v1/integrations?company_id=default",
                {{"content-type", "application/json"}, {"x-session-id", "sess-kind-settings"}}, body.dump());
            const api::Response response = handler(request);
            const auto answer = ordered_json::parse(response.body, nullptr, false);
            const bool named = answer.is_object() && answer.contains("error_params") &&
                               answer["error_params"].value("reason", "") == "account_wrong_kind" &&
                               answer["error_params"].value("member", "") == aimed.id;
            if (response.status != 400 || !named) {
                differing.push_back(entry.kind + " " + aimed.id + ": " + std::to_string(response.status) + " " +
                                    response.body.substr(0, 200));
            }
            EXPECT_EQ(rows_naming(fx.pool(), wrong), planted[std::string(wrong.text)]) << entry.kind << " " << aimed.id;
        }
    }
    EXPECT_GT(typed, 5);
    EXPECT_TRUE(differing.empty()) << "settings naming an account of the other kind answered otherwise:\n"
                                   << testing::PrintToString(differing);
}

}  // namespace
