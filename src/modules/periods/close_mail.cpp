#include "modules/periods/close_mail.hpp"

#include <algorithm>
#include <map>

#include "http/error.hpp"
#include "modules/ledger/public/periods.hpp"
#include "shared/mail/texts.hpp"
#include "shared/settings.hpp"

namespace periods {

namespace {

using core::Decimal;
using core::DomainError;

// Sums stay exact; a sum beyond the decimal range keeps its last value rather than wrapping.
void add_to(Decimal& total, const Decimal& amount) {
    if (auto sum = total.checked_add(amount)) total = *sum;
}

// A JSON member read as a decimal: a missing member or one that is no text is "0"; a text
// that is no decimal is 0.
Decimal json_decimal(const nlohmann::ordered_json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return Decimal();
    auto parsed = Decimal::parse(found->get<std::string>());
    return parsed ? *parsed : Decimal();
}

std::string json_text(const nlohmann::ordered_json& object, std::string_view key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The first `count` characters (UTF-8 code points) of a text.
std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return std::string(text.substr(0, end));
}

}  // namespace

std::vector<BudgetAlertRow> select_budget_alerts(const nlohmann::ordered_json& variance, unsigned through,
                                                 const Decimal& threshold) {
    std::vector<BudgetAlertRow> rows;
    const auto items = variance.is_object() ? variance.find("items") : variance.end();
    if (!variance.is_object() || items == variance.end() || !items->is_array()) return rows;
    const Decimal hundred = Decimal::from_integer(100);
    for (const auto& item : *items) {
        if (!item.is_object()) continue;
        Decimal budget;
        Decimal actual;
        if (const auto months = item.find("months"); months != item.end() && months->is_array()) {
            for (const auto& entry : *months) {
                if (!entry.is_object()) continue;
                const auto month = entry.find("month");
                if (month == entry.end() || !month->is_number_integer()) continue;
                const auto number = month->get<std::int64_t>();
                if (number < 1 || number > static_cast<std::int64_t>(through)) continue;
                add_to(budget, json_decimal(entry, "budget"));
                add_to(actual, json_decimal(entry, "actual"));
            }
        }
        if (budget.is_zero() || budget.is_negative()) continue;
        const auto scaled = actual.checked_mul(hundred);
        const auto pct = scaled ? scaled->checked_div(budget) : std::nullopt;
        if (!pct || *pct < threshold) continue;
        rows.push_back({json_text(item, "account_id"), json_text(item, "description"), budget.round_dp(2),
                        actual.round_dp(2), pct->round_dp(1)});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const BudgetAlertRow& a, const BudgetAlertRow& b) { return a.pct > b.pct; });
    return rows;
}

std::pair<std::string, std::string> budget_alert_text(std::int32_t year, unsigned period,
                                                      const std::vector<BudgetAlertRow>& rows) {
    const std::string when = std::string(routes::email::dutch_month_name(period)) + " " + std::to_string(year);
    std::string subject = "Corvanta - Budget-overschrijding t/m " + when;
    std::string body =
        "Beste,\n\nHieronder staan de rekeningen die YTD t/m " + when + " over de ingestelde budget-drempel zijn:\n\n";
    for (const auto& row : rows) {
        body += "  " + row.account_id + "  " + first_chars(row.description, 40) + "  " + row.pct.to_string() +
                "% gebruikt (begroot € " + row.budget.to_string() + ", werkelijk € " + row.actual.to_string() + ")\n";
    }
    body += "\nDe volledige afwijkingstabel staat op /budget.html\n";
    return {std::move(subject), std::move(body)};
}

core::DomainResult<nlohmann::ordered_json> budget_variance(sqlite::Pool&, std::string_view, std::int32_t) {
    return std::unexpected(DomainError::validation("error.budgets_unavailable"));
}

std::int32_t current_fiscal_year(sqlite::Pool& pool, std::string_view company_id, const core::Date& today) {
    const unsigned start = ::ledger::periods::start_month_of(pool, company_id);
    return today.month() >= start ? today.year() : today.year() - 1;
}

std::string run_budget_alert(sqlite::Pool& pool, std::string_view company_id, std::int32_t year, std::uint8_t period,
                             const routes::email::Sender& send) {
    const auto threshold_text = storage_sqlite::get_setting(pool, company_id, "budget_alert_threshold_pct", "100");
    const auto parsed = Decimal::parse(threshold_text);
    const Decimal threshold = parsed ? *parsed : Decimal::from_integer(100);
    auto variance = budget_variance(pool, company_id, year);
    if (!variance) return "failed: " + variance.error().debug_string();
    const auto rows = select_budget_alerts(*variance, period, threshold);
    if (rows.empty()) return "nothing_to_alert (0 within budget)";
    const std::string recipient = storage_sqlite::get_setting(pool, company_id, "notification_email", "");
    if (recipient.empty()) {
        return "failed: " + DomainError::validation("error.notification_email_missing").debug_string();
    }
    const auto [subject, body] = budget_alert_text(year, period, rows);
    if (auto sent = send(pool, recipient, subject, body); !sent) {
        return "failed: " + DomainError::storage("email failed: " + sent.error()).debug_string();
    }
    return "sent " + std::to_string(rows.size()) + " to " + recipient;
}

}  // namespace periods
