// The CRM services' page readers and the Pipedrive address check on any bytes.
// fuzz-links: corvanta_module_crm corvanta_module_relations corvanta_module_integrations
//
// Input: the whole text is a company domain and, when it parses as JSON, a page of either CRM.
// Its bytes also write pages of known records.
//
// Properties:
//   - the page is read by the one provider-JSON reader, which takes exactly the JSON texts the
//     JSON library takes that nest at most max_provider_answer_depth deep and gives its tree;
//   - every record read from any page is an entry of that page: its id and name are the
//     entry's, and there are never more records than entries; a page goes on only with the
//     text (HubSpot) or the true flag (Pipedrive) the page holds;
//   - a generated page of known records reads back exactly, in order, without the entries that
//     lack an id or a name, empty texts read as none, and its next page as written;
//   - an accepted company domain gives "https://<one DNS label>.pipedrive.com/api/v1".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "modules/crm/providers.hpp"
#include "provider_answer.hpp"

namespace {

using namespace integrations;
using namespace integrations::crm;

bool entry_holds(const json::Value& list, const CrmRelationRecord& record, bool integer_ids) {
    for (const json::Value& entry : list) {
        if (!entry.is_object()) continue;
        const auto id = entry.find("id");
        if (id == entry.end()) continue;
        const bool same_id = integer_ids ? id->is_number_integer() && id->dump() == record.external_id
                                         : id->is_string() && id->get<std::string>() == record.external_id;
        if (!same_id) continue;
        const json::Value* holder = &entry;
        if (!integer_ids) {
            const auto properties = entry.find("properties");
            if (properties == entry.end() || !properties->is_object()) continue;
            holder = &*properties;
        }
        const auto name = holder->find("name");
        if (name != holder->end() && name->is_string() && name->get<std::string>() == record.name) return true;
    }
    return false;
}

void check_any_page(const json::Value& page, std::string_view input) {
    const CrmPage hubspot = hubspot_page(page);
    if (hubspot.has_entries) {
        const json::Value& results = page["results"];
        if (hubspot.records.size() > results.size()) fuzz::fail("no more records than entries", input, "hubspot");
        for (const CrmRelationRecord& record : hubspot.records) {
            if (!entry_holds(results, record, false))
                fuzz::fail("a record is an entry of the page", input, record.external_id);
        }
        if (hubspot.next_after) {
            const json::Value::json_pointer next("/paging/next/after");
            if (page.at(next).get<std::string>() != *hubspot.next_after)
                fuzz::fail("next page as held", input, "hubspot");
        }
    } else if (!hubspot.records.empty() || hubspot.next_after) {
        fuzz::fail("a page without entries ends the list", input, "hubspot");
    }
    const CrmPage pipedrive = pipedrive_page(page);
    if (pipedrive.has_entries) {
        const json::Value& data = page["data"];
        if (pipedrive.records.size() > data.size()) fuzz::fail("no more records than entries", input, "pipedrive");
        for (const CrmRelationRecord& record : pipedrive.records) {
            if (!entry_holds(data, record, true))
                fuzz::fail("a record is an entry of the page", input, record.external_id);
            for (const auto* text : {&record.email, &record.phone}) {
                if (*text && (*text)->empty()) fuzz::fail("a first value is never empty", input, record.external_id);
            }
        }
        if (pipedrive.more) {
            const json::Value::json_pointer more("/additional_data/pagination/more_items_in_collection");
            if (page.at(more) != true) fuzz::fail("more only when the page says so", input, "pipedrive");
        }
    } else if (!pipedrive.records.empty() || pipedrive.more) {
        fuzz::fail("a page without entries ends the list", input, "pipedrive");
    }
}

std::string piece(std::string_view input, std::size_t at) {
    std::string text;
    for (std::size_t i = at; i < input.size() && i < at + 6; ++i) {
        const auto c = static_cast<unsigned char>(input[i]);
        if (c < 0x80) text += static_cast<char>(c);  // the JSON writer wants UTF-8
    }
    return text;
}

void check_known_pages(std::string_view input) {
    json::Value hubspot = json::Value::object();
    hubspot["results"] = json::Value::array();
    json::Value pipedrive = json::Value::object();
    pipedrive["data"] = json::Value::array();
    std::vector<CrmRelationRecord> hubspot_expected;
    std::vector<CrmRelationRecord> pipedrive_expected;
    // A first entry of each, so that no page is empty.
    hubspot["results"].push_back(json::Value{{"id", "first"}, {"properties", {{"name", "First"}, {"zip", "1234"}}}});
    hubspot_expected.push_back(CrmRelationRecord{"first", "First", {}, {}, {}, {}, {}, "1234", {}, {}});
    pipedrive["data"].push_back(json::Value{{"id", 0}, {"name", "First"}, {"phone", {{{"value", "06"}}}}});
    pipedrive_expected.push_back(CrmRelationRecord{"0", "First", {}, "06", {}, {}, {}, {}, {}, {}});
    for (std::size_t at = 0; at + 6 <= input.size() && at < 96; at += 6) {
        const std::string text = piece(input, at);
        const std::size_t index = at / 6;
        const auto kind = static_cast<unsigned char>(input[at]) % 4;  // 0: no name, 1: empty texts, else full
        json::Value company = json::Value::object();
        company["id"] = "c" + std::to_string(index);
        company["properties"] = json::Value::object();
        if (kind != 0) company["properties"]["name"] = text;
        company["properties"]["city"] = kind == 1 ? std::string() : text;
        company["properties"]["vat_id"] = nullptr;
        hubspot["results"].push_back(company);
        if (kind != 0) {
            CrmRelationRecord record;
            record.external_id = "c" + std::to_string(index);
            record.name = text;
            if (kind != 1 && !text.empty()) record.city = text;
            hubspot_expected.push_back(record);
        }
        json::Value organisation = json::Value::object();
        const std::int64_t id = static_cast<std::int64_t>(index) * 7919 - 40;
        if (kind == 0) {
            organisation["id"] = std::uint64_t{1} << 63;  // beyond a signed id: skipped
        } else {
            organisation["id"] = id;
        }
        organisation["name"] = text;
        organisation["email"] = json::Value::array();
        organisation["email"].push_back(json::Value{{"value", ""}, {"primary", true}});
        organisation["email"].push_back(json::Value{{"value", text + "@x"}});
        organisation["website"] = kind == 1 ? std::string() : text;
        pipedrive["data"].push_back(organisation);
        if (kind != 0) {
            CrmRelationRecord record;
            record.external_id = std::to_string(id);
            record.name = text;
            record.email = text + "@x";
            record.website = kind == 1 ? std::string() : text;
            pipedrive_expected.push_back(record);
        }
    }
    const std::string after = piece(input, 0);
    hubspot["paging"] = json::Value{{"next", {{"after", after}}}};
    const bool more = !input.empty() && input.back() % 2 == 0;
    pipedrive["additional_data"] = json::Value{{"pagination", {{"more_items_in_collection", more}}}};

    const auto same = [](const CrmRelationRecord& a, const CrmRelationRecord& b) {
        return a.external_id == b.external_id && a.name == b.name && a.email == b.email && a.phone == b.phone &&
               a.website == b.website && a.street == b.street && a.city == b.city && a.postal_code == b.postal_code &&
               a.country == b.country && a.tax_ident == b.tax_ident;
    };
    const CrmPage read_hubspot = hubspot_page(hubspot);
    bool exact = read_hubspot.records.size() == hubspot_expected.size() && read_hubspot.next_after == after;
    for (std::size_t i = 0; exact && i < hubspot_expected.size(); ++i)
        exact = same(read_hubspot.records[i], hubspot_expected[i]);
    if (!exact) fuzz::fail("a known HubSpot page reads back", input, hubspot.dump());
    const CrmPage read_pipedrive = pipedrive_page(pipedrive);
    exact = read_pipedrive.records.size() == pipedrive_expected.size() && read_pipedrive.more == more;
    for (std::size_t i = 0; exact && i < pipedrive_expected.size(); ++i) {
        exact = same(read_pipedrive.records[i], pipedrive_expected[i]);
    }
    if (!exact) fuzz::fail("a known Pipedrive page reads back", input, pipedrive.dump());
}

void check_domain(std::string_view input) {
    json::Value config = json::Value::object();
    config["company_domain"] = std::string(input);
    const auto address = pipedrive_address(config);
    if (!address) return;
    static constexpr std::string_view prefix = "https://";
    static constexpr std::string_view suffix = ".pipedrive.com/api/v1";
    if (!address->starts_with(prefix) || !address->ends_with(suffix)) fuzz::fail("the API address", input, *address);
    const std::string label = address->substr(prefix.size(), address->size() - prefix.size() - suffix.size());
    bool plain = !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-';
    for (const char c : label) {
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
    }
    if (!plain || label != input) fuzz::fail("an accepted domain is one DNS label", input, *address);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_domain(input);
    check_known_pages(input);
    const std::optional<json::Value> page = fuzz::read_as_answer(input);
    if (!page) return 0;
    check_any_page(*page, input);
    return 0;
}
