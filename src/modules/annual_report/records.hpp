#pragma once
// The bodies and queries of the annual-report configuration routes with their member tables.
// Optional fields read absent or null as none. The company is the route's (the request's, or a
// body's `company_id`), judged by the framework, so the records leave it out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace annual_report {

// Query of the section list: one company, optionally one report group.
struct SectionsQuery {
    std::optional<std::string> parent;
};
constexpr auto describe(json::Tag<SectionsQuery>) {
    using R = SectionsQuery;
    return json::record<R>("SectionsQuery", json::optional("parent", &R::parent));
}

// Body of the section create. `company_id` is the route's company, judged there from the object
// form; the member stays so the array form keeps its positions, and nothing reads it.
struct CreateSectionBody {
    std::optional<std::string> company_id;
    std::string parent;
    std::string label;
    std::optional<std::int64_t> sort_order;
    std::optional<bool> show_detail;
    std::optional<bool> calculated;
    std::optional<std::string> calculated_formula;
};
constexpr auto describe(json::Tag<CreateSectionBody>) {
    using R = CreateSectionBody;
    return json::record<R>("CreateSectionBody", json::optional("company_id", &R::company_id),
                           json::required("parent", &R::parent), json::required("label", &R::label),
                           json::optional("sort_order", &R::sort_order), json::optional("show_detail", &R::show_detail),
                           json::optional("calculated", &R::calculated),
                           json::optional("calculated_formula", &R::calculated_formula));
}

// Body of the section update: every field but the id keeps the stored value when absent.
struct UpdateSectionBody {
    std::int64_t id = 0;
    std::optional<std::string> parent;
    std::optional<std::string> label;
    std::optional<std::int64_t> sort_order;
    std::optional<bool> show_detail;
    std::optional<bool> calculated;
    std::optional<std::string> calculated_formula;
};
constexpr auto describe(json::Tag<UpdateSectionBody>) {
    using R = UpdateSectionBody;
    return json::record<R>("UpdateSectionBody", json::required("id", &R::id), json::optional("parent", &R::parent),
                           json::optional("label", &R::label), json::optional("sort_order", &R::sort_order),
                           json::optional("show_detail", &R::show_detail), json::optional("calculated", &R::calculated),
                           json::optional("calculated_formula", &R::calculated_formula));
}

// One position of a reorder.
struct ReorderItem {
    std::int64_t id = 0;
    std::int64_t sort_order = 0;
};
constexpr auto describe(json::Tag<ReorderItem>) {
    using R = ReorderItem;
    return json::record<R>("ReorderItem", json::required("id", &R::id), json::required("sort_order", &R::sort_order));
}

// Body of the section reorder.
struct ReorderBody {
    std::vector<ReorderItem> items;
};
constexpr auto describe(json::Tag<ReorderBody>) {
    using R = ReorderBody;
    return json::record<R>("ReorderBody", json::required("items", &R::items));
}

// Query of a section's mapping list.
struct SectionAccountsQuery {
    std::int64_t section_id = 0;
};
constexpr auto describe(json::Tag<SectionAccountsQuery>) {
    using R = SectionAccountsQuery;
    return json::record<R>("SectionAccountsQuery", json::required("section_id", &R::section_id));
}

// Query of the mapping delete.
struct SectionAccountQuery {
    std::int64_t section_id = 0;
    std::string account_id;
};
constexpr auto describe(json::Tag<SectionAccountQuery>) {
    using R = SectionAccountQuery;
    return json::record<R>("SectionAccountQuery", json::required("section_id", &R::section_id),
                           json::required("account_id", &R::account_id));
}

// Body of the single mapping add.
struct AddSectionAccountBody {
    std::int64_t section_id = 0;
    std::string account_id;
    std::optional<std::string> sub_label;
    std::optional<std::int64_t> sort_order;
};
constexpr auto describe(json::Tag<AddSectionAccountBody>) {
    using R = AddSectionAccountBody;
    return json::record<R>("AddSectionAccountBody", json::required("section_id", &R::section_id),
                           json::required("account_id", &R::account_id), json::optional("sub_label", &R::sub_label),
                           json::optional("sort_order", &R::sort_order));
}

// One mapping of a bulk request; its company defaults to the body's.
struct BulkMappingItem {
    std::int64_t section_id = 0;
    std::optional<std::string> company_id;
    std::string account_id;
    std::optional<std::string> sub_label;
    std::optional<std::int64_t> sort_order;
};
constexpr auto describe(json::Tag<BulkMappingItem>) {
    using R = BulkMappingItem;
    return json::record<R>("BulkMappingItem", json::required("section_id", &R::section_id),
                           json::optional("company_id", &R::company_id), json::required("account_id", &R::account_id),
                           json::optional("sub_label", &R::sub_label), json::optional("sort_order", &R::sort_order));
}

// Body of the bulk mapping.
struct BulkMappingBody {
    std::vector<BulkMappingItem> mappings;
};
constexpr auto describe(json::Tag<BulkMappingBody>) {
    using R = BulkMappingBody;
    return json::record<R>("BulkMappingBody", json::required("mappings", &R::mappings));
}

}  // namespace annual_report

namespace annual_report {

// Body of the stakeholder create.
struct CreateStakeholderBody {
    std::string name;
    std::optional<std::string> role;
    std::optional<std::string> share_pct;
    std::optional<std::string> capital_account_id;
    std::optional<std::string> current_account_id;
    std::optional<std::string> interest_rate_pct;
    std::optional<std::int64_t> sort_order;
};
constexpr auto describe(json::Tag<CreateStakeholderBody>) {
    using R = CreateStakeholderBody;
    return json::record<R>(
        "CreateStakeholderBody", json::required("name", &R::name), json::optional("role", &R::role),
        json::optional("share_pct", &R::share_pct)
            .noted("percent of the result, decimal text; absent: \"100.00\" for an owner, a partner of any kind "
                   "and a shareholder (his part of a dividend decided), \"0.00\" for a board member and a member"),
        json::optional("capital_account_id", &R::capital_account_id),
        json::optional("current_account_id", &R::current_account_id),
        json::optional("interest_rate_pct", &R::interest_rate_pct), json::optional("sort_order", &R::sort_order));
}

// Body of the stakeholder update: every field but the id keeps the stored value when absent.
struct UpdateStakeholderBody {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> role;
    std::optional<std::string> share_pct;
    std::optional<std::string> capital_account_id;
    std::optional<std::string> current_account_id;
    std::optional<std::string> interest_rate_pct;
    std::optional<std::int64_t> sort_order;
};
constexpr auto describe(json::Tag<UpdateStakeholderBody>) {
    using R = UpdateStakeholderBody;
    return json::record<R>("UpdateStakeholderBody", json::required("id", &R::id), json::optional("name", &R::name),
                           json::optional("role", &R::role), json::optional("share_pct", &R::share_pct),
                           json::optional("capital_account_id", &R::capital_account_id),
                           json::optional("current_account_id", &R::current_account_id),
                           json::optional("interest_rate_pct", &R::interest_rate_pct),
                           json::optional("sort_order", &R::sort_order));
}

}  // namespace annual_report

namespace annual_report {

// Query of the template application.
struct ApplyTemplateQuery {
    std::string legal_form;
};
constexpr auto describe(json::Tag<ApplyTemplateQuery>) {
    using R = ApplyTemplateQuery;
    return json::record<R>(
        "ApplyTemplateQuery",
        json::required("legal_form", &R::legal_form)
            .noted("one of \"eenmanszaak\", \"vof\", \"maatschap\", \"cv\", \"bv\", \"nv\", \"stichting\", "
                   "\"vereniging\", \"cooperatie\"; sets the texts that depend on it"));
}

}  // namespace annual_report

namespace annual_report {

// Query of the multi-year comparison.
struct MultiYearQuery {
    std::optional<std::int32_t> fiscal_year;
    std::optional<std::int32_t> years;
};
constexpr auto describe(json::Tag<MultiYearQuery>) {
    using R = MultiYearQuery;
    return json::record<R>("MultiYearQuery", json::optional("fiscal_year", &R::fiscal_year),
                           json::optional("years", &R::years));
}

}  // namespace annual_report

namespace annual_report {

// Query of the configuration export.
struct ConfigExportQuery {
    std::optional<bool> include_global_rules;
};
constexpr auto describe(json::Tag<ConfigExportQuery>) {
    using R = ConfigExportQuery;
    return json::record<R>("ConfigExportQuery", json::optional("include_global_rules", &R::include_global_rules));
}

}  // namespace annual_report
