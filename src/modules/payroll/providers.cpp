#include "modules/payroll/providers.hpp"

#include <fmt/format.h>

#include <chrono>
#include <optional>

#include "modules/payroll/booking.hpp"
#include "shared/outbound_http.hpp"

namespace integrations::payroll {

namespace {

using namespace std::chrono_literals;

constexpr auto json_timeout = 20s;
constexpr auto soap_timeout = 30s;

using outbound_http::status_line;

FieldSpec described(FieldSpec field, std::optional<std::string> help_key) {
    field.help_key = std::move(help_key);
    return field;
}

Result<std::string> api_key(const SyncContext& context) {
    const json::Value& credentials = context.credentials;
    if (credentials.is_object()) {
        const auto found = credentials.find("api_key");
        if (found != credentials.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
            return found->get<std::string>();
        }
    }
    return std::unexpected(
        IntegrationError::invalid_credentials("api_key missing").with("reason", "missing").with("member", "api_key"));
}

Result<HttpAnswer> bearer_get(const std::string& url, const std::string& key) {
    auto client = http_client(json_timeout);
    if (!client) return std::unexpected(client.error());
    return client->get(url, {"Authorization: Bearer " + key});
}

// The answer as JSON twice over: as received for the payload, and with every number's exact
// text for the amounts, so no amount passes through a double.
struct JsonAnswer {
    std::string payload;
    json::Value exact;
};

Result<JsonAnswer> read_json(std::string_view body) {
    auto parsed = parse_answer_json(body, WrittenNumber::Double);
    if (!parsed) return std::unexpected(parsed.error());
    auto exact = parse_provider_json(body);
    if (!exact) return std::unexpected(exact.error());
    JsonAnswer out;
    try {
        out.payload = parsed->dump();
    } catch (...) {
        out.payload = "{}";
    }
    out.exact = std::move(*exact);
    return out;
}

std::string nmbrs_address(const json::Value& config) {
    return base_url(config, "https://api.nmbrs.nl/soap/v3", MockRule::NonEmptyText) + "/CompanyService.asmx";
}

Result<HttpAnswer> nmbrs_post(const json::Value& config, const NmbrsCredentials& credentials,
                              std::string_view operation, std::string_view body) {
    auto client = http_client(soap_timeout);
    if (!client) return std::unexpected(client.error());
    HttpRequest request;
    request.method = "POST";
    request.url = nmbrs_address(config);
    request.headers = {"Content-Type: text/xml; charset=utf-8",
                       fmt::format("SOAPAction: \"{}/{}\"", nmbrs_namespace, operation)};
    request.body = nmbrs_request(credentials.username, credentials.token, operation, body);
    return client->send(request);
}

}  // namespace

std::string nmbrs_request(std::string_view username, std::string_view token, std::string_view operation,
                          std::string_view body) {
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    out +=
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">\n";
    out += "  <soap:Header>\n";
    out += fmt::format("    <AuthHeader xmlns=\"{}\">\n", nmbrs_namespace);
    out += "      <Username>" + xml_escape(username) + "</Username>\n";
    out += "      <Token>" + xml_escape(token) + "</Token>\n";
    out += "    </AuthHeader>\n";
    out += "  </soap:Header>\n";
    out += "  <soap:Body>\n";
    out += fmt::format("    <{0} xmlns=\"{1}\">{2}</{0}>\n", operation, nmbrs_namespace, body);
    out += "  </soap:Body>\n";
    out += "</soap:Envelope>";
    return out;
}

// ---------------------------------------------------------------------------------------------
// Loket

std::vector<FieldSpec> LoketProvider::credential_fields() const {
    return {described(FieldSpec::password("api_key", "integrations.field.api_key"), "integrations.help.loket_api_key")};
}

std::vector<FieldSpec> LoketProvider::config_fields() const { return payroll_config_fields(kind()); }

std::expected<void, IntegrationError> LoketProvider::test_connection(const SyncContext& context) const {
    auto key = api_key(context);
    if (!key) return std::unexpected(key.error());
    auto answer = bearer_get(loket_base_url(context.config) + "/me", *key);
    if (!answer) return std::unexpected(answer.error());
    if (answer->ok()) return {};
    if (answer->status == 401) {
        return std::unexpected(IntegrationError::invalid_credentials("Loket API-key afgewezen (401)"));
    }
    return std::unexpected(IntegrationError::provider("Loket /me returned " + status_line(answer->status)));
}

std::expected<SyncOutcome, IntegrationError> LoketProvider::sync(const SyncContext& context) const {
    auto key = api_key(context);
    if (!key) return std::unexpected(key.error());
    const std::string base = loket_base_url(context.config);
    const auto config = decode_config<LoketConfig>(context.config);
    if (!config || !config->salary_administration_id || config->salary_administration_id->empty()) {
        return std::unexpected(IntegrationError::config("salary_administration_id missing")
                                   .with("reason", "missing")
                                   .with("member", "salary_administration_id"));
    }
    const std::string& administration = *config->salary_administration_id;
    const PayrollPeriod period = next_period(context.cursor);
    auto answer = bearer_get(fmt::format("{}/salaryadministrations/{}/monthly-totals?year={}&month={:02}", base,
                                         url_encode(administration), period.year, period.month),
                             *key);
    if (!answer) return std::unexpected(answer.error());
    if (answer->status == 404) return period_not_available(context);
    if (!answer->ok()) {
        return std::unexpected(
            IntegrationError::provider("Loket /monthly-totals returned " + status_line(answer->status)));
    }
    auto read = read_json(answer->body);
    if (!read) return std::unexpected(read.error());
    return book_month(context, "loket", administration, summary_of(read->exact, loket_keys, period), read->payload);
}

// ---------------------------------------------------------------------------------------------
// Employes

std::vector<FieldSpec> EmployesProvider::credential_fields() const {
    return {
        described(FieldSpec::password("api_key", "integrations.field.api_key"), "integrations.help.employes_api_key")};
}

std::vector<FieldSpec> EmployesProvider::config_fields() const { return payroll_config_fields(kind()); }

std::expected<void, IntegrationError> EmployesProvider::test_connection(const SyncContext& context) const {
    auto key = api_key(context);
    if (!key) return std::unexpected(key.error());
    auto config = employes_config(context.config);
    if (!config) return std::unexpected(config.error());
    auto answer = bearer_get(employes_base_url(context.config) + "/companies/" + url_encode(*config->company_id), *key);
    if (!answer) return std::unexpected(answer.error());
    if (answer->ok()) return {};
    if (answer->status == 401) {
        return std::unexpected(IntegrationError::invalid_credentials("Employes API-key afgewezen (401)"));
    }
    return std::unexpected(IntegrationError::provider("Employes /companies returned " + status_line(answer->status)));
}

std::expected<SyncOutcome, IntegrationError> EmployesProvider::sync(const SyncContext& context) const {
    auto key = api_key(context);
    if (!key) return std::unexpected(key.error());
    auto config = employes_config(context.config);
    if (!config) return std::unexpected(config.error());
    const std::string& company = *config->company_id;
    const PayrollPeriod period = next_period(context.cursor);
    auto answer = bearer_get(fmt::format("{}/companies/{}/payruns/{}-{:02}/totals", employes_base_url(context.config),
                                         url_encode(company), period.year, period.month),
                             *key);
    if (!answer) return std::unexpected(answer.error());
    if (answer->status == 404) return period_not_available(context);
    if (!answer->ok()) {
        return std::unexpected(IntegrationError::provider("Employes /payruns returned " + status_line(answer->status)));
    }
    auto read = read_json(answer->body);
    if (!read) return std::unexpected(read.error());
    return book_month(context, "employes", company, summary_of(read->exact, employes_keys, period), read->payload);
}

// ---------------------------------------------------------------------------------------------
// Nmbrs

std::vector<FieldSpec> NmbrsProvider::credential_fields() const {
    FieldSpec username = FieldSpec::make("username", "integrations.field.username", FieldKind::Email);
    username.help_key = "integrations.help.nmbrs_username";
    username.placeholder = "salarisadministratie@voorbeeld.nl";
    return {std::move(username),
            described(FieldSpec::password("token", "integrations.field.token"), "integrations.help.nmbrs_token")};
}

std::vector<FieldSpec> NmbrsProvider::config_fields() const { return payroll_config_fields(kind()); }

std::expected<void, IntegrationError> NmbrsProvider::test_connection(const SyncContext& context) const {
    auto credentials = nmbrs_credentials(context.credentials);
    if (!credentials) return std::unexpected(credentials.error());
    auto answer = nmbrs_post(context.config, *credentials, "Company_GetCurrent", "");
    if (!answer) return std::unexpected(answer.error());
    if (answer->ok()) return {};
    if (answer->status == 401) {
        return std::unexpected(IntegrationError::invalid_credentials("Nmbrs username/token afgewezen (401)"));
    }
    return std::unexpected(
        IntegrationError::provider("Nmbrs Company_GetCurrent returned " + status_line(answer->status)));
}

std::expected<SyncOutcome, IntegrationError> NmbrsProvider::sync(const SyncContext& context) const {
    auto credentials = nmbrs_credentials(context.credentials);
    if (!credentials) return std::unexpected(credentials.error());
    const auto config = decode_config<NmbrsConfig>(context.config);
    if (!config || !config->company_id || config->company_id->empty()) {
        return std::unexpected(
            IntegrationError::config("company_id missing").with("reason", "missing").with("member", "company_id"));
    }
    const std::string& company = *config->company_id;
    const PayrollPeriod period = next_period(context.cursor);
    auto answer = nmbrs_post(context.config, *credentials, "Journal_GetByYearMonth",
                             fmt::format("<CompanyId>{}</CompanyId><Year>{}</Year><Month>{}</Month>",
                                         xml_escape(company), period.year, period.month));
    if (!answer) return std::unexpected(answer.error());
    if (!answer->ok()) {
        return std::unexpected(
            IntegrationError::provider("Nmbrs Journal_GetByYearMonth returned " + status_line(answer->status)));
    }
    auto scanned = scan_journal(answer->body);
    if (!scanned) return std::unexpected(scanned.error());
    if (!scanned->has_journal) return period_not_available(context);
    scanned->summary.year = period.year;
    scanned->summary.month = period.month;
    return book_month(context, "nmbrs", company, scanned->summary, answer->body);
}

}  // namespace integrations::payroll
