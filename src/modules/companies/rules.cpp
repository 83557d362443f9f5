#include "modules/companies/rules.hpp"

#include <algorithm>
#include <map>

#include "modules/vat/public/filing.hpp"

namespace companies {

bool is_system_company_id(std::string_view id) noexcept {
    constexpr std::string_view system = "system";
    if (id.size() != system.size()) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        char c = id[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != system[i]) return false;
    }
    return true;
}

bool is_workflow_status(std::string_view status) noexcept {
    return std::find(workflow_statuses.begin(), workflow_statuses.end(), status) != workflow_statuses.end();
}

Company company_from_row(const CompanyRow& row) {
    Company company;
    company.id = row.id;
    company.name = row.name;
    company.created_at = row.created_at;
    company.parent_company_id = row.parent_company_id;
    company.is_scenario = row.is_scenario.has_value() && *row.is_scenario != 0;
    company.scenario_label = row.scenario_label;
    company.workflow_status = row.workflow_status.value_or("active");
    company.workflow_status_at = row.workflow_status_at;
    company.workflow_note = row.workflow_note;
    return company;
}

VisibleCompanies visible_from_list(const std::vector<std::string>& listed) {
    VisibleCompanies visible;
    if (listed.empty()) {
        visible.ids.insert("default");
    } else {
        visible.ids.insert(listed.begin(), listed.end());
    }
    return visible;
}

VatDeadline next_vat_deadline(const core::Date& today) {
    const auto next = vat::filing::next_deadline(today, vat::filing::Frequency::Quarterly);
    return VatDeadline{next.days, next.period.first_day().value_or(today)};
}

std::int64_t next_vat_deadline_days(const core::Date& today) { return next_vat_deadline(today).days; }

std::string sanitize_key_parameter(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '|', ';');
    std::replace(out.begin(), out.end(), '&', '+');
    return out;
}

std::string quote_text(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string optional_text(const std::optional<std::string>& value) {
    if (!value) return "None";
    return "Some(" + quote_text(*value) + ")";
}

std::string scenario_id(std::string_view parent_id, const core::DateTime& at) {
    // "YYYY-MM-DD HH:MM:SS" becomes "YYYYMMDD_HHMMSS".
    std::string stamp;
    for (const char c : at.to_sql_text()) {
        if (c == ' ') {
            stamp.push_back('_');
        } else if (c != '-' && c != ':') {
            stamp.push_back(c);
        }
    }
    return std::string(parent_id) + "__scn_" + stamp;
}

std::string scenario_name(std::string_view parent_name, std::string_view label) {
    return std::string(parent_name) + " \xE2\x80\x94 " + std::string(label);
}

std::string scenario_audit_details(std::string_view label,
                                   const std::vector<std::pair<std::string, std::int64_t>>& copied) {
    std::string details = "label='" + std::string(label) + "' tables=[";
    bool first = true;
    for (const auto& [table, rows] : copied) {
        if (!first) details += ", ";
        first = false;
        details += quote_text(table + ":" + std::to_string(rows));
    }
    details += "]";
    return details;
}

ScenarioSummary scenario_from_row(const ScenarioSummaryRow& row) {
    ScenarioSummary summary;
    summary.id = row.id;
    summary.name = row.name;
    summary.parent_company_id = row.parent_company_id;
    summary.label = row.scenario_label;
    summary.note = row.scenario_note;
    summary.created_at = row.scenario_created_at;
    summary.created_by = row.scenario_created_by;
    if (row.creator_display_name) {
        summary.created_by_name = row.creator_display_name;
    } else if (row.creator_username) {
        summary.created_by_name = row.creator_username;
    } else {
        summary.created_by_name = row.scenario_created_by;
    }
    return summary;
}

namespace {

bool add_into(core::Decimal& sum, const core::Decimal& amount) {
    auto next = sum.checked_add(amount);
    if (!next) return false;
    sum = *next;
    return true;
}

}  // namespace

std::optional<FigureSums> figure_sums(const std::vector<AmountLine>& profit_loss_lines,
                                      const std::vector<AmountLine>& balance_lines) {
    core::Decimal debit = core::Decimal::from_integer(0);
    core::Decimal credit = core::Decimal::from_integer(0);
    for (const auto& line : profit_loss_lines) {
        if (line.side == "Debit") {
            if (!add_into(debit, line.amount)) return std::nullopt;
        } else if (line.side == "Credit") {
            if (!add_into(credit, line.amount)) return std::nullopt;
        }
    }
    auto net = credit.checked_sub(debit);
    if (!net) return std::nullopt;

    std::map<std::string, core::Decimal, std::less<>> balances;
    for (const auto& line : balance_lines) {
        auto [at, inserted] = balances.try_emplace(line.account_id, core::Decimal::from_integer(0));
        const core::Decimal& amount = line.amount;
        std::optional<core::Decimal> next;
        if (line.side == "Debit") {
            next = at->second.checked_add(amount);
        } else if (line.side == "Credit") {
            next = at->second.checked_sub(amount);
        } else {
            continue;
        }
        if (!next) return std::nullopt;
        at->second = *next;
    }
    FigureSums sums{*net, core::Decimal::from_integer(0), core::Decimal::from_integer(0)};
    for (const auto& [account, balance] : balances) {
        if (balance.is_zero()) continue;
        if (balance.is_negative()) {
            if (!add_into(sums.total_liabilities, balance.abs())) return std::nullopt;
        } else if (!add_into(sums.total_assets, balance)) {
            return std::nullopt;
        }
    }
    return sums;
}

}  // namespace companies
