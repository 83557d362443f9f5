#pragma once
// Where a ledger account belongs in the annual report: proposals from the account's RGS code, its
// category and the account suggestion rules; reclassification hints from keywords in its
// description, weighted by the year's posted balance; and the automatic mapping of every account
// that has no section yet. Sections are always found by label among the company's own sections
// (compared after Unicode lower-casing); a label the company has no section for yields nothing.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "http/lib.hpp"
#include "json/query.hpp"
#include "json/record.hpp"
#include "modules/ledger/public/records.hpp"
#include "sql/pool.hpp"

namespace annual_report {

// Body of the automatic assignment: a JSON object whose `company_id` is the route's company.
struct AutoAssignBody {};
constexpr auto describe(json::Tag<AutoAssignBody>) { return json::record<AutoAssignBody>("AutoAssignBody"); }

// One description keyword rule: the section label and its lower-case keywords, tried in order.
struct KeywordRule {
    std::string_view section_label;
    std::span<const std::string_view> keywords;
};

// A keyword rule that matched: its label and the first of its keywords found.
struct KeywordMatch {
    std::string_view section_label;
    std::string_view keyword;
};

// Returns the company's whole chart by id (byte order), read through the ledger page by page on
// pooled connections; Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<ledger::LedgerAccount>> chart_accounts(std::shared_ptr<sqlite::Pool> pool,
                                                                                    std::string_view company);

// Returns the section label of the longest RGS prefix the code begins with (byte for byte; the
// earlier row on equal length); nullopt when none fits. Pure.
[[nodiscard]] std::optional<std::string_view> rgs_section_label(std::string_view rgs_code);

// Returns the first keyword rule, in table order, one of whose keywords occurs in the already
// lower-cased description, with the first such keyword; nullopt when none. Pure.
[[nodiscard]] std::optional<KeywordMatch> keyword_section(std::string_view lowered_description);

// Returns the section label the first character of an account id points to (ASCII digits only);
// nullopt for an empty id or another first character. Pure.
[[nodiscard]] std::optional<std::string_view> first_digit_section_label(std::string_view account_id);

// Returns the section labels, in order of preference, that an account's category points to, as
// the shipped charts name their categories (compared trimmed and lower-cased), narrowed by words
// of the already lower-cased description; empty for a category no rule knows. Pure.
[[nodiscard]] std::span<const std::string_view> category_section_labels(std::string_view category,
                                                                        std::string_view lowered_description);

}  // namespace annual_report

namespace routes::annual_report {

// GET "/suggest-mappings": for each account of the company, in id order, one proposed section
// (RGS code "high", category "medium", suggestion rule "medium"/"low") keyed by account id. Reads
// only.
[[nodiscard]] api::HandlerResult suggest_mappings(api::Context& ctx);

// GET "/reclassify-suggestions": accounts whose description points to another section of the
// company, with the year's posted net balance, largest absolute balance first. Reads only.
[[nodiscard]] api::HandlerResult reclassify_suggestions(api::Context& ctx,
                                                        api::Query<json::OptionalFiscalYearQuery> query);

// POST "/auto-assign-mappings": maps every account without a section to the section its RGS code,
// its category, description keywords (profit-and-loss accounts only) or first digit point to, and
// an account a fixed asset's depreciation accumulates on to the section of the asset's account,
// in one transaction; Validation "error.annual_report.no_sections" when the company has no section.
[[nodiscard]] api::HandlerResult auto_assign_mappings(api::Context& ctx,
                                                      api::Json<::annual_report::AutoAssignBody> body);

}  // namespace routes::annual_report
