/*
 * Reads the company list of HubSpot or the organisation list of Pipedrive page by page and turns
 * each usable entry into a relation. The page readers work on parsed JSON alone: they drop entries
 * without a usable id or name and report how the list goes on. Both sync methods run the same loop
 * around them: take from the page budget, GET, check the status, parse, pass each record to
 * upsert_relation, count the result. Since upsert_relation commits per record, an error midway
 * returns no outcome, yet the records handled before it stay stored. The place in the list is held
 * in local variables only.
 */
#include "modules/crm/providers.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>

#include "modules/crm/relation_sync.hpp"
#include "shared/outbound_http.hpp"

namespace integrations::crm {

namespace {

using namespace std::chrono_literals;

constexpr auto crm_timeout = 15s;

using outbound_http::status_line;

// `what` is a fixed label such as "HubSpot /companies" and not the requested URL, because a
// Pipedrive URL carries the token. The service's answer is shortened before it joins the message.
std::string failed(std::string_view what, const HttpAnswer& answer) {
    return std::string(what) + " returned " + status_line(answer.status) + ": " + truncate_for_error(answer.body);
}

Result<json::Value> parse_answer(std::string_view body) { return parse_answer_json(body, WrittenNumber::Double); }

// Credentials that are no object, a missing key, a value that is not text and an empty text all
// end in the same error, for example "api_token missing". Callers ask for the token first, so no
// request goes out without one.
Result<std::string> credential(const SyncContext& context, std::string_view key) {
    const json::Value& credentials = context.credentials;
    if (credentials.is_object()) {
        const auto found = credentials.find(key);
        if (found != credentials.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
            return found->get<std::string>();
        }
    }
    return std::unexpected(IntegrationError::invalid_credentials(std::string(key) + " missing"));
}

// An empty text counts as absent here: "" gives nullopt, so the record field stays unset.
std::optional<std::string> filled_text(const json::Value& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// Differs from filled_text in one case: "" is returned as an empty text, not as nullopt.
std::optional<std::string> any_text(const json::Value& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The token goes either in secret_headers (HubSpot) or in the query of the URL (Pipedrive).
// url_holds_secret must be true in the second case, since it is the only thing that tells the
// client about it. An answer with an error status is still returned as an answer; callers check
// ok() themselves.
Result<HttpAnswer> get(std::string url, std::vector<std::string> secret_headers, bool url_holds_secret) {
    auto client = http_client(crm_timeout);
    if (!client) return std::unexpected(client.error());
    HttpRequest request;
    request.url = std::move(url);
    request.secret_headers = std::move(secret_headers);
    request.url_holds_secret = url_holds_secret;
    return client->send(request);
}

FieldSpec described(FieldSpec field, std::string help_key, std::string placeholder) {
    field.help_key = std::move(help_key);
    field.placeholder = std::move(placeholder);
    return field;
}

}  // namespace

Result<std::string> pipedrive_address(const json::Value& config) {
    // A mock address wins before company_domain is looked at, so a configuration with one needs no
    // domain.
    if (auto mock = fake_service_address(config)) return std::move(*mock);
    const PipedriveConfig decoded = config_or_fallback<PipedriveConfig>(config);
    if (!decoded.company_domain || decoded.company_domain->empty()) {
        return std::unexpected(IntegrationError::config("company_domain missing"));
    }
    // The token travels to this host: one DNS label, nothing that could name another host.
    const std::string& label = *decoded.company_domain;
    const bool plain =
        label.size() <= 63 && label.front() != '-' && label.back() != '-' &&
        std::all_of(label.begin(), label.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        });
    if (!plain) return std::unexpected(IntegrationError::config("company_domain is not a host name"));
    return "https://" + label + ".pipedrive.com/api/v1";
}

std::optional<std::string> first_value(const json::Value& organisation, std::string_view key) {
    if (!organisation.is_object()) return std::nullopt;
    const auto list = organisation.find(key);
    if (list == organisation.end() || !list->is_array()) return std::nullopt;
    for (const json::Value& element : *list) {
        if (!element.is_object()) continue;
        // An element with an empty value does not end the search: for [{"value": ""}, {"value":
        // "123"}] the result is "123".
        if (auto value = filled_text(element, "value")) return value;
    }
    return std::nullopt;
}

CrmPage hubspot_page(const json::Value& page) {
    CrmPage out;
    // find is called on an object only; for anything else the end iterator stands in, and the next
    // line returns the empty page, which makes sync stop.
    const auto results = page.is_object() ? page.find("results") : page.end();
    if (!page.is_object() || results == page.end() || !results->is_array() || results->empty()) return out;
    // Set before the entries are looked at, so a page whose entries are all skipped still counts
    // as having entries. sync then goes on to the next page instead of taking it for the end of
    // the list.
    out.has_entries = true;
    for (const json::Value& company : *results) {
        if (!company.is_object()) continue;
        const auto id = company.find("id");
        const auto properties = company.find("properties");
        if (id == company.end() || !id->is_string() || properties == company.end() || !properties->is_object()) {
            continue;
        }
        const auto name = properties->find("name");
        // The name must be a text but may be empty; an entry without one is skipped without being
        // counted in the outcome.
        if (name == properties->end() || !name->is_string()) continue;
        CrmRelationRecord record;
        record.external_id = id->get<std::string>();
        record.name = name->get<std::string>();
        // The keys are HubSpot's property names: "domain" fills website and "zip" fills
        // postal_code. They must also stand in the `properties` list of the URL that sync builds.
        // No e-mail is read, so email keeps its default.
        record.phone = filled_text(*properties, "phone");
        record.website = filled_text(*properties, "domain");
        record.street = filled_text(*properties, "address");
        record.city = filled_text(*properties, "city");
        record.postal_code = filled_text(*properties, "zip");
        record.country = filled_text(*properties, "country");
        record.tax_ident = filled_text(*properties, "vat_id");
        out.records.push_back(std::move(record));
    }
    const json::Value::json_pointer next("/paging/next/after");
    // at() throws when the path is absent, so contains() has to come first. Without a text here
    // next_after stays empty, which marks the last page.
    if (page.contains(next) && page.at(next).is_string()) out.next_after = page.at(next).get<std::string>();
    return out;
}

CrmPage pipedrive_page(const json::Value& page) {
    CrmPage out;
    const auto data = page.is_object() ? page.find("data") : page.end();
    if (!page.is_object() || data == page.end() || !data->is_array() || data->empty()) return out;
    out.has_entries = true;
    for (const json::Value& organisation : *data) {
        if (!organisation.is_object()) continue;
        const auto id = organisation.find("id");
        const auto name = organisation.find("name");
        if (id == organisation.end() || name == organisation.end() || !name->is_string()) continue;
        std::optional<std::int64_t> number;
        // The unsigned case comes first because is_number_integer is also true for unsigned
        // values. 9223372036854775807 is accepted; one more does not fit in signed 64 bits, leaves
        // `number` empty and the entry is skipped, as is a fractional or text id.
        if (id->is_number_unsigned()) {
            if (id->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                number = static_cast<std::int64_t>(id->get<std::uint64_t>());
            }
        } else if (id->is_number_integer()) {
            number = id->get<std::int64_t>();
        }
        if (!number) continue;
        CrmRelationRecord record;
        // The id is stored as decimal text, 42 as "42", since external ids are texts for both
        // services. This text is the lookup key in upsert_relation, so another format would miss
        // the existing mappings.
        record.external_id = std::to_string(*number);
        record.name = name->get<std::string>();
        record.email = first_value(organisation, "email");
        record.phone = first_value(organisation, "phone");
        // website and address are kept even when empty, unlike the e-mail and phone values, for
        // which first_value passes over empty texts.
        record.website = any_text(organisation, "website");
        record.street = any_text(organisation, "address");
        out.records.push_back(std::move(record));
    }
    const json::Value::json_pointer more("/additional_data/pagination/more_items_in_collection");
    // A missing or non-boolean flag reads as false, so the run ends after this page.
    out.more = page.contains(more) && page.at(more).is_boolean() && page.at(more).get<bool>();
    return out;
}

// ---------------------------------------------------------------------------------------------
// HubSpot

std::vector<FieldSpec> HubSpotProvider::credential_fields() const {
    return {described(FieldSpec::password("access_token", "integrations.field.access_token"),
                      "integrations.help.hubspot_access_token", "pat-...")};
}

std::expected<void, IntegrationError> HubSpotProvider::test_connection(const SyncContext& context) const {
    auto token = credential(context, "access_token");
    if (!token) return std::unexpected(token.error());
    auto answer =
        get(hubspot::base_url(context.config) + "/account-info/v3/details", {"Authorization: Bearer " + *token}, false);
    if (!answer) return std::unexpected(answer.error());
    if (answer->ok()) return {};
    // A 401 is reported as bad credentials, so that a refused token can be told from other
    // failures of the service.
    if (answer->status == 401) {
        return std::unexpected(IntegrationError::invalid_credentials("HubSpot wees het access-token af (401)"));
    }
    return std::unexpected(IntegrationError::provider(failed("HubSpot /account-info", *answer)));
}

std::expected<SyncOutcome, IntegrationError> HubSpotProvider::sync(const SyncContext& context) const {
    auto token = credential(context, "access_token");
    if (!token) return std::unexpected(token.error());
    const std::string base = hubspot::base_url(context.config);
    SyncOutcome outcome;
    std::optional<std::string> after;
    // Holds the `after` values already named. If the pages name A, B and then A again, the second
    // A fails to insert and the run ends with an error, after the records of that page were
    // stored.
    std::set<std::string, std::less<>> seen;
    PageBudget budget(context.limits);
    for (;;) {
        // Every run reads the whole list again: a bound reached leaves the rest to the next run.
        if (!budget.take()) {
            outcome.cap = budget.reached();
            break;
        }
        // A property read in hubspot_page has to be listed here as well. `after` is text from the
        // service and is therefore encoded before it joins the query.
        std::string url =
            base + "/crm/v3/objects/companies?limit=100&properties=name,domain,phone,city,country,zip,address,vat_id";
        if (after) url += "&after=" + url_encode(*after);
        auto answer = get(url, {"Authorization: Bearer " + *token}, false);
        if (!answer) return std::unexpected(answer.error());
        if (!answer->ok()) return std::unexpected(IntegrationError::provider(failed("HubSpot /companies", *answer)));
        auto page = parse_answer(answer->body);
        if (!page) return std::unexpected(page.error());
        // Parsing fails only on the body as a whole; single odd entries are left out by the page
        // reader and do not stop the run.
        const CrmPage read = hubspot_page(*page);
        if (!read.has_entries) break;
        for (const CrmRelationRecord& record : read.records) {
            auto upserted = upsert_relation(context, "hubspot", record);
            if (!upserted) return std::unexpected(upserted.error());
            count(outcome, *upserted);
        }
        if (!read.next_after) break;
        // A service that names a page it already sent as the next one would be read forever.
        if (!seen.insert(*read.next_after).second)
            return std::unexpected(IntegrationError::provider("HubSpot /companies named a page it had already sent"));
        after = read.next_after;
    }
    return outcome;
}

// ---------------------------------------------------------------------------------------------
// Pipedrive

std::vector<FieldSpec> PipedriveProvider::credential_fields() const {
    return {described(FieldSpec::password("api_token", "integrations.field.api_token"),
                      "integrations.help.pipedrive_api_token", "Pipedrive API-token")};
}

std::vector<FieldSpec> PipedriveProvider::config_fields() const {
    return {described(FieldSpec::text("company_domain", "integrations.field.company_domain"),
                      "integrations.help.pipedrive_company_domain", "uwbedrijf")};
}

std::expected<void, IntegrationError> PipedriveProvider::test_connection(const SyncContext& context) const {
    auto token = credential(context, "api_token");
    if (!token) return std::unexpected(token.error());
    auto base = pipedrive_address(context.config);
    if (!base) return std::unexpected(base.error());
    // The token stands in the query, so it is URL-encoded and the request is marked as having a
    // secret URL.
    auto answer = get(*base + "/users/me?api_token=" + url_encode(*token), {}, true);
    if (!answer) return std::unexpected(answer.error());
    if (answer->ok()) return {};
    if (answer->status == 401) {
        return std::unexpected(IntegrationError::invalid_credentials("Pipedrive wees het API-token af (401)"));
    }
    return std::unexpected(IntegrationError::provider(failed("Pipedrive /users/me", *answer)));
}

std::expected<SyncOutcome, IntegrationError> PipedriveProvider::sync(const SyncContext& context) const {
    auto token = credential(context, "api_token");
    if (!token) return std::unexpected(token.error());
    auto base = pipedrive_address(context.config);
    if (!base) return std::unexpected(base.error());
    SyncOutcome outcome;
    PageBudget budget(context.limits);
    // The step must equal the `limit` in the URL. With 1200 organisations the requests start at 0,
    // 500 and 1000, and the third answer is expected to say that no more follow. A smaller step
    // would read entries twice, a larger one would skip some.
    for (std::uint64_t start = 0;; start += 500) {
        if (!budget.take()) {
            // Reaching the bound is no error: the outcome keeps its counts and `cap` tells which
            // bound ended the run.
            outcome.cap = budget.reached();
            break;
        }
        auto answer = get(
            *base + "/organizations?api_token=" + url_encode(*token) + "&start=" + std::to_string(start) + "&limit=500",
            {}, true);
        if (!answer) return std::unexpected(answer.error());
        if (!answer->ok()) {
            return std::unexpected(IntegrationError::provider(failed("Pipedrive /organizations", *answer)));
        }
        auto page = parse_answer(answer->body);
        if (!page) return std::unexpected(page.error());
        const CrmPage read = pipedrive_page(*page);
        if (!read.has_entries) break;
        for (const CrmRelationRecord& record : read.records) {
            auto upserted = upsert_relation(context, "pipedrive", record);
            if (!upserted) return std::unexpected(upserted.error());
            count(outcome, *upserted);
        }
        // start grows on every round, so this loop needs no record of pages seen; it ends at this
        // flag, at an empty page, at the budget or at an error.
        if (!read.more) break;
    }
    return outcome;
}

}  // namespace integrations::crm
