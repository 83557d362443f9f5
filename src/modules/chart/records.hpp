#pragma once
// The records of the chart module: the queries of the ledger routes and the booked-line entry,
// the chart-of-accounts template documents with their summaries and apply counts, and the
// account rule records with the bodies and queries of the rule routes. Plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "modules/ledger/public/accounts.hpp"
#include "sql/row_reader.hpp"

namespace chart {

// Query of the account list; absent fields take the defaults of the route.
struct LedgerListQuery {
    std::optional<std::string> search;
    std::optional<std::string> account_type;
    std::optional<std::string> category;
    std::optional<std::uint32_t> page;
    std::optional<std::uint32_t> per_page;
    std::optional<std::string> sort_by;
    std::optional<std::string> sort_dir;
};
constexpr auto describe(json::Tag<LedgerListQuery>) {
    using R = LedgerListQuery;
    return json::record<R>("LedgerListQuery", json::optional("search", &R::search),
                           json::optional("account_type", &R::account_type), json::optional("category", &R::category),
                           json::optional("page", &R::page), json::optional("per_page", &R::per_page),
                           json::optional("sort_by", &R::sort_by), json::optional("sort_dir", &R::sort_dir));
}

// Query of "/balance"; an absent fiscal year means the company's current one.
struct LedgerBalanceQuery {
    std::optional<std::string> id;
    std::optional<std::int32_t> fiscal_year;
    std::optional<std::uint8_t> up_to_period;
};
constexpr auto describe(json::Tag<LedgerBalanceQuery>) {
    using R = LedgerBalanceQuery;
    return json::record<R>("LedgerBalanceQuery", json::optional("id", &R::id),
                           json::optional("fiscal_year", &R::fiscal_year),
                           json::optional("up_to_period", &R::up_to_period));
}

// Query of "/entries"; an absent fiscal year means the company's current one.
struct LedgerEntriesQuery {
    std::optional<std::string> id;
    std::optional<std::int32_t> fiscal_year;
    std::optional<std::uint32_t> page;
    std::optional<std::uint32_t> per_page;
};
constexpr auto describe(json::Tag<LedgerEntriesQuery>) {
    using R = LedgerEntriesQuery;
    return json::record<R>("LedgerEntriesQuery", json::optional("id", &R::id),
                           json::optional("fiscal_year", &R::fiscal_year), json::optional("page", &R::page),
                           json::optional("per_page", &R::per_page));
}

// One booked line of an account with its transaction's journal, date and description.
using LedgerEntry = ::ledger::AccountEntry;

// A text in up to four languages; results write only the languages present.
struct I18nString {
    std::string nl;
    std::optional<std::string> en;
    std::optional<std::string> de;
    std::optional<std::string> fr;
};
constexpr auto describe(json::Tag<I18nString>) {
    using R = I18nString;
    return json::record<R>("I18nString", json::required("nl", &R::nl),
                           json::optional("en", &R::en).left_out_of_results_when_absent(),
                           json::optional("de", &R::de).left_out_of_results_when_absent(),
                           json::optional("fr", &R::fr).left_out_of_results_when_absent());
}

// One account row of a template; account_type is checked only by the table when applied.
struct TemplateAccount {
    std::string id;
    I18nString description;
    std::string account_type;
    std::optional<std::string> default_vat_code;
    std::optional<std::string> rgs_code;
    std::optional<std::string> category;
};
constexpr auto describe(json::Tag<TemplateAccount>) {
    using R = TemplateAccount;
    return json::record<R>("TemplateAccount", json::required("id", &R::id),
                           json::required("description", &R::description),
                           json::required("account_type", &R::account_type),
                           json::optional("default_vat_code", &R::default_vat_code).left_out_of_results_when_absent(),
                           json::optional("rgs_code", &R::rgs_code).left_out_of_results_when_absent(),
                           json::optional("category", &R::category).left_out_of_results_when_absent());
}

// One journal row of a template; journal_type is checked only by the table when applied.
struct TemplateJournal {
    std::string id;
    std::string description;
    std::string journal_type;
};
constexpr auto describe(json::Tag<TemplateJournal>) {
    using R = TemplateJournal;
    return json::record<R>("TemplateJournal", json::required("id", &R::id),
                           json::required("description", &R::description),
                           json::required("journal_type", &R::journal_type));
}

// A chart-of-accounts template document.
struct Template {
    std::string schema_version;
    std::string id;
    I18nString name;
    I18nString description;
    std::optional<std::string> icon;
    std::string country;
    std::optional<std::int32_t> tax_year_min;
    std::vector<std::string> branches;
    std::vector<TemplateAccount> accounts;
    std::vector<TemplateJournal> journals;
    std::vector<std::string> default_widgets;
    std::optional<std::string> extends;
};
constexpr auto describe(json::Tag<Template>) {
    using R = Template;
    return json::record<R>(
        "Template", json::required("schema_version", &R::schema_version), json::required("id", &R::id),
        json::required("name", &R::name), json::required("description", &R::description),
        json::optional("icon", &R::icon).left_out_of_results_when_absent(), json::required("country", &R::country),
        json::optional("tax_year_min", &R::tax_year_min).left_out_of_results_when_absent(),
        json::defaulted("branches", &R::branches), json::required("accounts", &R::accounts),
        json::required("journals", &R::journals), json::defaulted("default_widgets", &R::default_widgets),
        json::optional("extends", &R::extends).left_out_of_results_when_absent());
}

// One template in the list: all nine keys always written.
struct TemplateSummary {
    std::string id;
    I18nString name;
    I18nString description;
    std::optional<std::string> icon;
    std::string country;
    std::optional<std::int32_t> tax_year_min;
    std::vector<std::string> branches;
    std::int64_t account_count = 0;
    std::int64_t journal_count = 0;
};
constexpr auto describe(json::Tag<TemplateSummary>) {
    using R = TemplateSummary;
    return json::record<R>("TemplateSummary", json::required("id", &R::id), json::required("name", &R::name),
                           json::required("description", &R::description), json::optional("icon", &R::icon),
                           json::required("country", &R::country), json::optional("tax_year_min", &R::tax_year_min),
                           json::required("branches", &R::branches), json::required("account_count", &R::account_count),
                           json::required("journal_count", &R::journal_count));
}

// Query of the template list.
struct CoaTemplatesQuery {
    std::optional<std::string> country;
};
constexpr auto describe(json::Tag<CoaTemplatesQuery>) {
    using R = CoaTemplatesQuery;
    return json::record<R>("CoaTemplatesQuery", json::optional("country", &R::country));
}

// Body of the template apply.
struct ApplyBody {
    std::string template_id;
    std::optional<std::vector<std::string>> selected_account_ids;
};
constexpr auto describe(json::Tag<ApplyBody>) {
    using R = ApplyBody;
    return json::record<R>("ApplyBody", json::required("template_id", &R::template_id),
                           json::optional("selected_account_ids", &R::selected_account_ids));
}

// What one apply created and found existing, with the template's suggested widgets.
struct ApplyResult {
    std::int64_t accounts_created = 0;
    std::int64_t accounts_skipped_existing = 0;
    std::int64_t journals_created = 0;
    std::int64_t journals_skipped_existing = 0;
    std::vector<std::string> default_widgets;
};
constexpr auto describe(json::Tag<ApplyResult>) {
    using R = ApplyResult;
    return json::record<R>("ApplyResult", json::required("accounts_created", &R::accounts_created),
                           json::required("accounts_skipped_existing", &R::accounts_skipped_existing),
                           json::required("journals_created", &R::journals_created),
                           json::required("journals_skipped_existing", &R::journals_skipped_existing),
                           json::required("default_widgets", &R::default_widgets));
}

// A suggestion rule: an account-number prefix and the annual-report section it proposes.
struct SuggestionRuleDto {
    std::optional<std::int64_t> id;
    std::string scope;
    std::optional<std::string> company_id;
    std::string prefix;
    std::string account_type;
    std::string section_label;
    std::int64_t priority = 0;
    std::optional<std::string> notes;
};
constexpr auto describe(json::Tag<SuggestionRuleDto>) {
    using R = SuggestionRuleDto;
    return json::record<R>(
        "SuggestionRuleDto", json::optional("id", &R::id),
        json::required("scope", &R::scope).noted("\"global\" (every company) or \"company\" (needs `company_id`)"),
        json::optional("company_id", &R::company_id).left_out_of_results_when_absent(),
        json::required("prefix", &R::prefix), json::defaulted("account_type", &R::account_type, "any"),
        json::required("section_label", &R::section_label), json::defaulted("priority", &R::priority),
        json::optional("notes", &R::notes).left_out_of_results_when_absent());
}
constexpr auto describe_columns(sql::ColumnsTag<SuggestionRuleDto>) {
    using R = SuggestionRuleDto;
    return sql::columns<R>(sql::column("id", &R::id), sql::column("scope", &R::scope),
                           sql::column("company_id", &R::company_id), sql::column("prefix", &R::prefix),
                           sql::column("account_type", &R::account_type),
                           sql::column("section_label", &R::section_label), sql::column("priority", &R::priority),
                           sql::column("notes", &R::notes));
}

// An exclusion rule: an account-number prefix or description keyword left out of the report.
struct ExclusionRuleDto {
    std::optional<std::int64_t> id;
    std::string scope;
    std::optional<std::string> company_id;
    std::string match_type;
    std::string pattern;
    std::string target_scope;
    std::optional<std::string> notes;
};
constexpr auto describe(json::Tag<ExclusionRuleDto>) {
    using R = ExclusionRuleDto;
    return json::record<R>(
        "ExclusionRuleDto", json::optional("id", &R::id),
        json::required("scope", &R::scope).noted("\"global\" (every company) or \"company\" (needs `company_id`)"),
        json::optional("company_id", &R::company_id).left_out_of_results_when_absent(),
        json::required("match_type", &R::match_type)
            .noted("\"keyword\" (in the account's description) or \"prefix\" (of its number)"),
        json::required("pattern", &R::pattern),
        json::defaulted("target_scope", &R::target_scope, "pl_all")
            .noted("which accounts the rule leaves out: \"pl_all\" (profit and loss), \"balance_all\" (balance "
                   "sheet) or \"all\"; any other text leaves none out"),
        json::optional("notes", &R::notes).left_out_of_results_when_absent());
}
constexpr auto describe_columns(sql::ColumnsTag<ExclusionRuleDto>) {
    using R = ExclusionRuleDto;
    return sql::columns<R>(sql::column("id", &R::id), sql::column("scope", &R::scope),
                           sql::column("company_id", &R::company_id), sql::column("match_type", &R::match_type),
                           sql::column("pattern", &R::pattern), sql::column("target_scope", &R::target_scope),
                           sql::column("notes", &R::notes));
}

// Query of the two rule lists.
struct RulesListQuery {
    std::optional<std::string> scope;
    std::optional<std::uint32_t> page;
    std::optional<std::uint32_t> per_page;
};
constexpr auto describe(json::Tag<RulesListQuery>) {
    using R = RulesListQuery;
    return json::record<R>(
        "RulesListQuery",
        json::optional("scope", &R::scope)
            .noted("\"company\", \"global\" or \"all\" (both, as when left out); any other text is refused"),
        json::optional("page", &R::page).noted("from 1; 0 reads as 1"),
        json::optional("per_page", &R::per_page).noted("left out: 500, at most 500"));
}

// Query of the rule update and delete routes.
struct RuleItemQuery {
    bool allow_global = false;
};
constexpr auto describe(json::Tag<RuleItemQuery>) {
    using R = RuleItemQuery;
    return json::record<R>("RuleItemQuery", json::defaulted("allow_global", &R::allow_global));
}

// Body of the promotion to global.
struct PromoteBody {
    std::string kind;
    std::vector<std::int64_t> rule_ids;
};
constexpr auto describe(json::Tag<PromoteBody>) {
    using R = PromoteBody;
    return json::record<R>("PromoteBody", json::required("kind", &R::kind).noted("\"suggestion\" or \"exclusion\""),
                           json::required("rule_ids", &R::rule_ids));
}

inline std::vector<std::string> default_copy_kinds() { return {"suggestion", "exclusion"}; }

// Body of the copy between companies. The route reads both companies, judged; they stay required
// here so that a body leaving either out is refused rather than copied from or into the request's.
struct CopyBody {
    std::string source_company_id;
    std::string target_company_id;
    std::vector<std::int64_t> rule_ids;
    std::vector<std::string> kinds;
};
constexpr auto describe(json::Tag<CopyBody>) {
    using R = CopyBody;
    return json::record<R>("CopyBody", json::required("source_company_id", &R::source_company_id),
                           json::required("target_company_id", &R::target_company_id),
                           json::defaulted("rule_ids", &R::rule_ids),
                           json::defaulted_by("kinds", &R::kinds, &default_copy_kinds));
}

// Query of the export.
struct RulesExportQuery {
    bool include_global = false;
    std::optional<std::string> kind;
};
constexpr auto describe(json::Tag<RulesExportQuery>) {
    using R = RulesExportQuery;
    return json::record<R>("RulesExportQuery", json::defaulted("include_global", &R::include_global),
                           json::optional("kind", &R::kind));
}

// The two rule lists of an import (an export document fits as it stands).
struct ImportData {
    std::vector<SuggestionRuleDto> suggestions;
    std::vector<ExclusionRuleDto> exclusions;
};
constexpr auto describe(json::Tag<ImportData>) {
    using R = ImportData;
    return json::record<R>("ImportData", json::defaulted("suggestions", &R::suggestions),
                           json::defaulted("exclusions", &R::exclusions));
}

// Body of the import. The route reads its company, judged; `company_id` stays here because a body
// that names none means more than the request's company: each entry keeps its own.
struct ImportBody {
    std::optional<std::string> company_id;
    std::string mode;
    ImportData data;
};
constexpr auto describe(json::Tag<ImportBody>) {
    using R = ImportBody;
    return json::record<R>("ImportBody", json::optional("company_id", &R::company_id),
                           json::defaulted("mode", &R::mode, "merge"), json::required("data", &R::data));
}

// A rule changed: {"updated": true} or {"deleted": true}, the other key left out.
struct ChangedAnswer {
    std::optional<bool> updated;
    std::optional<bool> deleted;
};
constexpr auto describe(json::Tag<ChangedAnswer>) {
    using R = ChangedAnswer;
    return json::record<R>("ChangedAnswer", json::optional("updated", &R::updated).left_out_of_results_when_absent(),
                           json::optional("deleted", &R::deleted).left_out_of_results_when_absent());
}

// A template applied to a company, with what it created and skipped.
struct AppliedTemplateAnswer {
    std::string status = "applied";
    std::string template_id;
    ApplyResult result;
};
constexpr auto describe(json::Tag<AppliedTemplateAnswer>) {
    using R = AppliedTemplateAnswer;
    return json::record<R>("AppliedTemplateAnswer", json::required("status", &R::status),
                           json::required("template_id", &R::template_id), json::required("result", &R::result));
}

// The number of company rules made global.
struct PromotedAnswer {
    std::uint64_t promoted = 0;
};
constexpr auto describe(json::Tag<PromotedAnswer>) {
    return json::record<PromotedAnswer>("PromotedAnswer", json::required("promoted", &PromotedAnswer::promoted));
}

// The numbers of rules copied from one company to another.
struct CopiedAnswer {
    std::uint64_t copied_suggestions = 0;
    std::uint64_t copied_exclusions = 0;
};
constexpr auto describe(json::Tag<CopiedAnswer>) {
    using R = CopiedAnswer;
    return json::record<R>("CopiedAnswer", json::required("copied_suggestions", &R::copied_suggestions),
                           json::required("copied_exclusions", &R::copied_exclusions));
}

// The rules export document.
struct RulesExportAnswer {
    std::int64_t version = 1;
    std::string exported_at;
    std::string exported_from_company;
    bool include_global = false;
    std::vector<SuggestionRuleDto> suggestions;
    std::vector<ExclusionRuleDto> exclusions;
};
constexpr auto describe(json::Tag<RulesExportAnswer>) {
    using R = RulesExportAnswer;
    return json::record<R>(
        "RulesExportAnswer", json::required("version", &R::version), json::required("exported_at", &R::exported_at),
        json::required("exported_from_company", &R::exported_from_company),
        json::required("include_global", &R::include_global), json::required("suggestions", &R::suggestions),
        json::required("exclusions", &R::exclusions));
}

// The numbers of rules an import wrote, and the mode it ran in.
struct ImportedAnswer {
    std::int64_t imported_suggestions = 0;
    std::int64_t imported_exclusions = 0;
    std::string mode;
};
constexpr auto describe(json::Tag<ImportedAnswer>) {
    using R = ImportedAnswer;
    return json::record<R>("ImportedAnswer", json::required("imported_suggestions", &R::imported_suggestions),
                           json::required("imported_exclusions", &R::imported_exclusions),
                           json::required("mode", &R::mode));
}

// The numbers of built-in global rules put back.
struct RestoredAnswer {
    std::int64_t restored_suggestions = 0;
    std::int64_t restored_exclusions = 0;
};
constexpr auto describe(json::Tag<RestoredAnswer>) {
    using R = RestoredAnswer;
    return json::record<R>("RestoredAnswer", json::required("restored_suggestions", &R::restored_suggestions),
                           json::required("restored_exclusions", &R::restored_exclusions));
}

}  // namespace chart
