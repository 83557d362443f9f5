#pragma once
// The pure rules of the companies module: reserved ids, workflow states, which companies a
// caller sees, the VAT deadline count, the scenario's id and name, the key figures of a
// comparison and the texts written into audit details. No I/O; safe from any thread.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "modules/companies/records.hpp"

namespace companies {

// Returns true when the text is exactly "system" ignoring ASCII case (six characters).
[[nodiscard]] bool is_system_company_id(std::string_view id) noexcept;

// Returns true when the text equals one of the eight workflow states byte for byte.
[[nodiscard]] bool is_workflow_status(std::string_view status) noexcept;

// Returns the list item of a company row: unreadable columns became nullopt; is_scenario is true
// for any integer other than 0 and workflow_status falls back to "active".
[[nodiscard]] Company company_from_row(const CompanyRow& row);

// The companies a caller may see in the list and the dashboard: all of them or a set of ids.
struct VisibleCompanies {
    bool all = false;
    std::set<std::string, std::less<>> ids;

    // Returns true when the company is shown.
    [[nodiscard]] bool contains(std::string_view id) const { return all || ids.contains(id); }
};

// Returns the set of a non-administrator: the listed companies, or only "default" when the list
// is empty (the gate's rule for users without a company list).
[[nodiscard]] VisibleCompanies visible_from_list(const std::vector<std::string>& listed);

// Returns the whole days from `today` to the nearest quarterly VAT deadline on or after it
// (31 January, 30 April, 31 July, 31 October, then 31 January of the next year); 0 on a deadline.
[[nodiscard]] std::int64_t next_vat_deadline_days(const core::Date& today);

// The nearest quarterly VAT deadline on or after a day: the days to it (as next_vat_deadline_days)
// and the first day of the quarter whose return it is for.
struct VatDeadline {
    std::int64_t days = 0;
    core::Date quarter_start;
};
[[nodiscard]] VatDeadline next_vat_deadline(const core::Date& today);

// Returns the text with every '|' replaced by ';' and then every '&' by '+', so that it stays
// one parameter of a translation key.
[[nodiscard]] std::string sanitize_key_parameter(std::string_view text);

// Returns the text between double quotes, with '"' and '\' escaped by a backslash.
[[nodiscard]] std::string quote_text(std::string_view text);

// Returns "None" or "Some(" + quote_text(value) + ")": how audit details name an optional user.
[[nodiscard]] std::string optional_text(const std::optional<std::string>& value);

// Returns the scenario company id: the parent id, "__scn_" and the UTC time as "%Y%m%d_%H%M%S".
[[nodiscard]] std::string scenario_id(std::string_view parent_id, const core::DateTime& at);

// Returns the scenario name: the parent's name, " — " (em dash) and the label.
[[nodiscard]] std::string scenario_name(std::string_view parent_name, std::string_view label);

// Returns the scenario creation audit details: "label='<label>' tables=[\"t:n\", ...]".
[[nodiscard]] std::string scenario_audit_details(std::string_view label,
                                                 const std::vector<std::pair<std::string, std::int64_t>>& copied);

// Returns the list entry of a scenario row; the creator's name is the display name, else the
// user name, else the creator's id, else none.
[[nodiscard]] ScenarioSummary scenario_from_row(const ScenarioSummaryRow& row);

// One booked line as the comparison reads it: account and side texts as stored, and the amount
// the line counts with in the base currency.
struct AmountLine {
    std::string account_id;
    std::string side;
    core::Decimal amount;
};

// The three sums of a comparison.
struct FigureSums {
    core::Decimal net_result;
    core::Decimal total_assets;
    core::Decimal total_liabilities;
};

// Returns credit minus debit over the profit-and-loss lines, and the positive and (as magnitude)
// negative per-account balances (debit minus credit) of the balance lines; sides other than
// "Debit"/"Credit" are ignored; nullopt when a sum overflows.
[[nodiscard]] std::optional<FigureSums> figure_sums(const std::vector<AmountLine>& profit_loss_lines,
                                                    const std::vector<AmountLine>& balance_lines);

}  // namespace companies
