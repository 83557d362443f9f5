#include "modules/periods/close_mail.hpp"

#include <algorithm>
#include <map>

#include "http/error.hpp"
#include "modules/ledger/public/periods.hpp"
#include "shared/mail/texts.hpp"
#include "shared/settings.hpp"

namespace periods {

std::int32_t current_fiscal_year(sqlite::Pool& pool, std::string_view company_id, const core::Date& today) {
    const unsigned start = ::ledger::periods::start_month_of(pool, company_id);
    return today.month() >= start ? today.year() : today.year() - 1;
}

std::string run_budget_alert(sqlite::Pool& pool, std::string_view company_id, std::int32_t year, std::uint8_t period,
                             const routes::email::Sender& send) {
    auto rows =
        ::budgets::over_budget_lines(pool, company_id, year, period, ::budgets::alert_threshold(pool, company_id));
    if (!rows) return "failed: " + rows.error().debug_string();
    if (rows->empty()) return "nothing_to_alert (0 within budget)";
    const std::string recipient = storage_sqlite::get_setting(pool, company_id, "notification_email", "");
    if (recipient.empty()) {
        return "failed: " + core::DomainError::validation("error.notification_email_missing").debug_string();
    }
    auto days = ::ledger::periods::year_days(pool, company_id, year);
    if (!days) return "failed: " + days.error().debug_string();
    const auto [subject, body] = budget_alert_text(*days, period, *rows);
    if (auto sent = send(pool, recipient, subject, body); !sent) {
        return "failed: " + core::DomainError::storage("email failed: " + sent.error()).debug_string();
    }
    return "sent " + std::to_string(rows->size()) + " to " + recipient;
}

}  // namespace periods
