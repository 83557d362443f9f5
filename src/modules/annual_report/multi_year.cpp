/*
 * Answers the comparison of several fiscal years side by side, built from the report's configured
 * sections and the ledger's account balances. The handler fixes the list of years first, and from
 * then on position i in a list of figures means the i-th year. It walks the fixed groups, their
 * sections and the accounts mapped to them, turning signs to the report's convention and adding up
 * per section and per group. Amounts stay exact decimals until they are written as text at the
 * end.
 */
#include <algorithm>
#include <array>
#include <map>

#include "core/clock.hpp"
#include "core/decimal.hpp"
#include "modules/annual_report/routes.hpp"
#include "modules/ledger/public/accounts.hpp"
#include "sql/repository_support.hpp"

namespace {

using core::Decimal;
using core::DomainError;
using storage_sqlite::support::storage_error;

// One block of the comparison: key is matched against the parent column of the sections, label is
// what the reader sees, and credit_positive decides whether ledger balances are negated.
struct ReportGroup {
    std::string_view key;
    std::string_view label;
    bool credit_positive;  // liabilities, revenue and financial items show credit minus debit
};

// The report's own sign convention, so a section shows here what it shows in the report.
constexpr std::array<ReportGroup, 6> compared_groups = {{
    {"balance_assets", "Activa", false},
    {"balance_liabilities", "Passiva", true},
    {"pl_revenue", "Netto-omzet", true},
    {"pl_cost_of_sales", "Kostprijs van de omzet", false},
    {"pl_expenses", "Bedrijfskosten", false},
    {"pl_financial", "Financiele baten en lasten", true},
}};

// A sum that would overflow keeps the left operand, so one extreme balance cannot fail the whole
// comparison.
Decimal add(const Decimal& left, const Decimal& right) { return left.checked_add(right).value_or(left); }

}  // namespace

namespace routes::annual_report {

// Rounds only when there are more than two decimals, so an amount stored as 5 stays "5" and is not
// padded.
std::string amount_text(const Decimal& amount) {
    Decimal shown = amount.scale() > 2 ? amount.round_dp(2) : amount;
    // Rounding can leave a zero that still carries a minus sign: -0.001 becomes -0.00. Negating it
    // drops the sign before the text is made.
    if (shown.is_zero() && shown.is_negative()) shown = shown.negated();
    return shown.to_string();
}

// Oldest year first, 5 years by default and kept between 2 and 10. With last 2024 and no count the
// list is 2020 to 2024; a count of 1 still gives 2023 and 2024.
std::vector<std::int32_t> year_list(std::int32_t last, std::optional<std::int32_t> years) {
    const std::int32_t count = std::clamp(years.value_or(5), 2, 10);
    std::vector<std::int32_t> list;
    // Counted by position, not by comparing years: a last year at the end of the integer range
    // would never be passed.
    for (std::int32_t back = count - 1; back >= 0; --back) list.push_back(last - back);
    return list;
}

api::HandlerResult multi_year(api::Context& ctx, api::Query<::annual_report::MultiYearQuery> query) {
    const std::string company(ctx.company_id());
    const std::vector<std::int32_t> years =
        year_list(query->fiscal_year.value_or(core::clock::today_utc().year()), query->years);
    // The year figures come from the ledger's own account balance: posted lines only, base amounts
    // where stored, the same figure every report of that year shows.
    const ledger::LedgerRepository ledger(ctx.state().pool);
    // Balances per account, one figure per year in the order of years. An account mapped to
    // several sections is read from the ledger once and then served from here.
    std::map<std::string, std::vector<Decimal>, std::less<>> balances;
    const auto balances_of = [&](const std::string& account) -> core::DomainResult<const std::vector<Decimal>*> {
        if (auto found = balances.find(account); found != balances.end()) return &found->second;
        std::vector<Decimal> per_year;
        for (std::int32_t year : years) {
            auto balance = ledger.account_balance(company, account, year, std::nullopt);
            if (balance) {
                per_year.push_back(balance->balance);
            } else if (balance.error().kind() == DomainError::Kind::NotFound) {
                per_year.push_back(Decimal{});  // a mapping left behind by a removed account adds nothing
            } else {
                return std::unexpected(std::move(balance.error()));
            }
        }
        // The pointer stays valid while more accounts are added, because a std::map does not move
        // its elements on insertion.
        return &balances.emplace(account, std::move(per_year)).first->second;
    };
    json::Value parents = json::Value::array();
    for (const ReportGroup& group : compared_groups) {
        auto sections = ctx.pool().query(
            "SELECT id, sort_order, label, calculated FROM annual_report_sections WHERE company_id = ?1 AND parent = "
            "?2 ORDER BY sort_order, id",
            company, group.key);
        if (!sections) return std::unexpected(storage_error(sections.error()));
        std::vector<Decimal> totals(years.size());
        json::Value section_list = json::Value::array();
        for (const auto& section : *sections) {
            // Calculated sections are left out of both the list and the group totals; only
            // sections with their own mapped accounts count.
            if (section.get_at<std::int64_t>(3).value_or(0) != 0) continue;
            const std::int64_t id = section.get_at<std::int64_t>(0).value_or(0);
            auto accounts = ctx.pool().query(
                "SELECT account_id FROM annual_report_section_accounts WHERE section_id = ?1 AND company_id = ?2", id,
                company);
            if (!accounts) return std::unexpected(storage_error(accounts.error()));
            std::vector<Decimal> values(years.size());
            for (const auto& row : *accounts) {
                auto per_year = balances_of(row.get_at<std::string>(0).value_or(""));
                if (!per_year) return std::unexpected(std::move(per_year.error()));
                for (std::size_t i = 0; i < years.size(); ++i) {
                    const Decimal& net = (**per_year)[i];
                    // Ledger balances are debit minus credit. A revenue account at -1000 is
                    // therefore shown as 1000, while an expense account at 400 stays 400.
                    values[i] = add(values[i], group.credit_positive ? net.negated() : net);
                }
            }
            json::Value texts = json::Value::array();
            for (std::size_t i = 0; i < years.size(); ++i) {
                // Totals add the unrounded section values. Two sections of 0.004 each show as
                // 0.00, while their total of 0.008 shows as 0.01.
                totals[i] = add(totals[i], values[i]);
                texts.push_back(amount_text(values[i]));
            }
            json::Value item = json::Value::object();
            item["label"] = section.get_at<std::string>(2).value_or("");
            item["values"] = std::move(texts);
            section_list.push_back(std::move(item));
        }
        json::Value total_texts = json::Value::array();
        for (const Decimal& total : totals) total_texts.push_back(amount_text(total));
        json::Value entry = json::Value::object();
        entry["parent"] = group.key;
        entry["label"] = group.label;
        entry["sections"] = std::move(section_list);
        entry["totals_per_year"] = std::move(total_texts);
        parents.push_back(std::move(entry));
    }
    // The years go out in the same order as the figures, which is how a reader matches a value to
    // its year.
    json::Value year_values = json::Value::array();
    for (std::int32_t year : years) year_values.push_back(year);
    json::Value answer = json::Value::object();
    answer["fiscal_years"] = std::move(year_values);
    answer["parents"] = std::move(parents);
    return api::json_response(answer);
}

}  // namespace routes::annual_report
