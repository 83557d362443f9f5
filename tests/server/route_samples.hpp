#pragma once
// Requests sampled from a route's own shape, so that a walk of the route table gets past the
// decoders: a query and a body of the members the route declares, with the companies and the row
// it names.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/gate.hpp"
#include "support/api_fixture.hpp"

namespace route_samples {

using nlohmann::ordered_json;

inline const api::RecordShape* find_record(const api::RouteShape& shape, std::string_view name) {
    for (const auto& record : shape.records) {
        if (record.name == name) return &record;
    }
    return nullptr;
}

inline ordered_json sample(const api::RouteShape& shape, std::string_view key, std::string_view form, int depth,
                           std::string_view company);

// A tagged variant's first alternative, from the shape's note ("an object whose `type` names one
// of "account" (Account), ..."): its record's sample with the tag set; null when the note says
// no such thing, so the decoder's refusal shows.
inline ordered_json variant_sample(const api::RouteShape& shape, std::string_view note, int depth,
                                   std::string_view company) {
    constexpr std::string_view lead = "an object whose `";
    if (!note.starts_with(lead)) return nullptr;
    const std::size_t tag_end = note.find('`', lead.size());
    const std::size_t text_begin = note.find('"', tag_end);
    const std::size_t text_end = note.find('"', text_begin + 1);
    const std::size_t form_begin = note.find('(', text_end);
    const std::size_t form_end = note.find(')', form_begin);
    if (tag_end == std::string_view::npos || form_end == std::string_view::npos) return nullptr;
    ordered_json value = sample(shape, "", note.substr(form_begin + 1, form_end - form_begin - 1), depth + 1, company);
    if (!value.is_object()) return nullptr;
    value[std::string(note.substr(lead.size(), tag_end - lead.size()))] =
        std::string(note.substr(text_begin + 1, text_end - text_begin - 1));
    return value;
}

// A value of `form` that its decoder takes: the first text of an enumeration, every required
// member of a record (a tagged variant's first alternative), an empty list.
inline ordered_json sample(const api::RouteShape& shape, std::string_view key, std::string_view form, int depth = 0,
                           std::string_view company = "default") {
    if (key == "company_id") return std::string(company);
    if (form == "text") return "x";
    if (form == "flag") return false;
    if (form == "integer") return 1;
    if (form == "number") return 1.0;
    if (form == "decimal") return "1.00";
    if (form == "date") return "2026-01-01";
    if (form.starts_with("list of ") || form.starts_with("pair of ")) return ordered_json::array();
    if (const auto* record = find_record(shape, form); record && depth < 8) {
        if (!record->values.empty()) return record->values.front();
        if (!record->note.empty()) return variant_sample(shape, record->note, depth, company);
        ordered_json object = ordered_json::object();
        for (const auto& member : record->members) {
            if (member.presence == "required") {
                object[member.key] = sample(shape, member.key, member.form, depth + 1, company);
            }
        }
        return object;
    }
    return ordered_json::object();
}

inline std::string query_text(const ordered_json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

// Which companies a request names: the query's `company_id`, and the company at every place the
// route declares for one (a path part, a body member, another query value). By default
// "default", the company every caller here may open.
struct NamedCompanies {
    std::string query = "default";
    std::string named = "default";
    std::optional<std::string> second;  // the second company's, when it differs from `named`
    std::optional<std::string> row;     // the id of the row named, instead of "1" and "x"
};

// The places the route declares a company at, the first and the second.
inline std::vector<std::pair<api::CompanyPlace, bool>> declared_places(const api::Route& route) {
    std::vector<std::pair<api::CompanyPlace, bool>> places;
    if (!route.access.company.is_request_company()) places.emplace_back(route.access.company, false);
    if (route.access.second_company) places.emplace_back(route.access.second_company->place, true);
    return places;
}

// The request `credential` sends to `route`: path parameters "1" (a company's id:
// `companies.named`), the query's and the body's required members sampled from the shape, and
// each declared company at its place.
inline api::Request sampled_request(const api::Route& route,
                                    std::optional<std::pair<std::string, std::string>> credential,
                                    const NamedCompanies& companies = {}) {
    const api::RouteShape shape = route.shape ? route.shape() : api::RouteShape{};
    const auto places = declared_places(route);
    auto company_at = [&](bool second) { return second && companies.second ? *companies.second : companies.named; };
    std::string path;
    for (std::size_t i = 0; i < route.path.size();) {
        if (route.path[i] == ':' || route.path[i] == '*') {
            const std::size_t end = std::min(route.path.find('/', i), route.path.size());
            const std::string_view name = std::string_view(route.path).substr(i + 1, end - i - 1);
            std::string value =
                route.path.starts_with("/api/v1/companies/") ? companies.named : companies.row.value_or("1");
            for (const auto& [place, second] : places) {
                if (place.source == api::CompanyPlace::Source::Path && place.name == name) value = company_at(second);
            }
            path += value;
            i = end;
        } else {
            path += route.path[i++];
        }
    }
    std::string query = "company_id=" + companies.query;
    for (const auto& [place, second] : places) {
        if (place.source == api::CompanyPlace::Source::Query)
            query += "&" + std::string(place.name) + "=" + company_at(second);
    }
    if (shape.query) {
        if (const auto* record = find_record(shape, *shape.query)) {
            for (const auto& member : record->members) {
                if (member.key == "company_id" || member.presence != "required") continue;
                if (member.key == "id" && companies.row) {
                    query += "&id=" + *companies.row;
                    continue;
                }
                query +=
                    "&" + member.key + "=" + query_text(sample(shape, member.key, member.form, 0, companies.named));
            }
        }
    }
    std::vector<std::pair<std::string, std::string>> headers;
    if (credential) headers.push_back(std::move(*credential));
    std::string body;
    if (shape.body == "multipart upload") {
        headers.emplace_back("content-type", "multipart/form-data; boundary=XX");
        body = "--XX\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n\r\nx\r\n--XX--\r\n";
    } else if (shape.body == "raw bytes") {
        body = "x";
    } else if (shape.body) {
        headers.emplace_back("content-type", "application/json");
        ordered_json value = sample(shape, "", *shape.body, 0, companies.named);
        if (companies.row && value.is_object() && value.contains("id")) value["id"] = *companies.row;
        for (const auto& [place, second] : places) {
            if (place.source == api::CompanyPlace::Source::Body && value.is_object()) {
                value[std::string(place.name)] = company_at(second);
            }
        }
        body = value.dump();
    }
    return apitest::make_request(std::string(api::method_name(route.method)), path + "?" + query, std::move(headers),
                                 std::move(body));
}

// The route as its method and path.
inline std::string guarded_route_name(const api::Route& route) {
    return std::string(api::method_name(route.method)) + " " + route.path;
}

}  // namespace route_samples
