#include "modules/email/routes.hpp"

#include "core/clock.hpp"
#include "core/domain_error.hpp"
#include "core/text.hpp"
#include "http/error.hpp"
#include "modules/email/public/monthly_pl.hpp"
#include "modules/email/weekly_summary.hpp"
#include "shared/mail.hpp"
#include "shared/settings.hpp"

namespace routes::email {
namespace {

// Mailing figures to an address of the caller's choosing is an export of them.
constexpr std::string_view report_export = "report.export";

struct SentAnswer {
    std::string status;
    std::string to;
};
constexpr auto describe(json::Tag<SentAnswer>) {
    return json::record<SentAnswer>("SentAnswer", json::required("status", &SentAnswer::status),
                                    json::required("to", &SentAnswer::to));
}

// A send that failed for want of a mail server is the installation's set-up, and one that failed
// on an address (given or stored) is that address's, both answered as such; any other failure is
// the send's own.
core::DomainError send_failure(std::string_view reason) {
    if (reason == not_configured_text) return core::DomainError::validation("error.email.not_configured");
    if (auto refused = address_refusal(reason)) return std::move(*refused);
    return core::DomainError::storage("Email failed: " + std::string(reason));
}

std::optional<std::string_view> recipient_of(const std::optional<std::string>& to) {
    if (!to || to->empty()) return std::nullopt;
    return *to;
}

}  // namespace

api::HandlerResult send_monthly_pl(api::Context& ctx, api::Json<SendMonthlyPlBody> body) {
    const std::string& company = ctx.company_id();  // "report.export" judged there by the route
    // Client mistakes are answered as such, before anything is read.
    if (!recipient_of(body->to) && storage_sqlite::get_setting(ctx.pool(), company, "accountant_email", "").empty()) {
        return std::unexpected(core::DomainError::validation("error.email.no_recipient"));
    }
    if (body->month < 1 || body->month > 12) {
        return std::unexpected(core::DomainError::validation(
            core::key_text("error.invalid_month", {{"month", std::to_string(body->month)}})));
    }
    auto sent = send_monthly_pl_mail(ctx.pool(), company, body->year, body->month, recipient_of(body->to));
    if (!sent) return std::unexpected(send_failure(sent.error().to_string()));
    return api::record_response(SentAnswer{"sent", *sent});
}

api::HandlerResult send_weekly_summary_handler(api::Context& ctx, api::Json<SendWeeklySummaryBody> body) {
    const std::string& company = ctx.company_id();  // "report.export" judged there by the route
    auto sent = send_weekly_summary(ctx.pool(), company, recipient_of(body->to), core::clock::today_local());
    if (!sent) {
        if (sent.error() == "error.weekly_summary.no_recipient") {
            return std::unexpected(core::DomainError::validation(sent.error()));
        }
        return std::unexpected(send_failure(sent.error()));
    }
    return api::record_response(SentAnswer{"sent", *sent});
}

}  // namespace routes::email

api::Router routes::email::router() {
    api::Router r;
    r.post("/send-monthly-pl", &send_monthly_pl)
        .needs(report_export)
        .company_from(api::in_body())
        .describe(
            "Mails the profit and loss of one month to `to`, else to the company's accountant, and answers the address "
            "used.")
        .answers<SentAnswer>();
    r.post("/send-weekly-summary", &send_weekly_summary_handler)
        .needs(report_export)
        .company_from(api::in_body())
        .describe(
            "Mails the summary of last week (bookings, receipts, result) to `to`, else the configured recipient, and "
            "answers the address.")
        .answers<SentAnswer>();
    return r;
}
