/*
 * Computes a company's figures for the previous calendar week, mails them and records the send
 * time. run_weekly_summary_pass picks the companies that are due and calls send_weekly_summary,
 * which the request handler also calls directly; that function gets its numbers from
 * weekly_summary_figures. The setting `weekly_summary_last_sent_at` links the runs: a successful
 * send writes it and the next pass reads it to avoid a repeat. Weekdays are indexes with Monday as
 * 0 throughout.
 */
#include "modules/email/weekly_summary.hpp"

#include <vector>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "modules/companies/public/directory.hpp"
#include "modules/ledger/public/reads.hpp"
#include "modules/mailbox/public/inbox_counts.hpp"
#include "shared/settings.hpp"

namespace routes::email {
namespace {

constexpr std::string_view loop_target = "weekly_summary_loop";

}  // namespace

std::pair<core::Date, core::Date> previous_week(const core::Date& today) {
    // Going back by the weekday index reaches this week's Monday, and 7 more days the one before:
    // a Wednesday (2) goes back 9 days. Should the date arithmetic fail, `today` stands in, so the
    // function always returns a pair.
    const core::Date start = today.add_days(-static_cast<std::int64_t>(today.weekday()) - 7).value_or(today);
    return {start, start.add_days(6).value_or(start)};
}

unsigned summary_weekday(std::string_view setting) {
    const std::string day = core::to_lower(setting);
    constexpr std::string_view names[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
    for (unsigned i = 0; i < 7; ++i) {
        if (day == names[i]) return i;
    }
    // Must stay within the same 0 to 6 numbering as Date::weekday(), since the pass compares the
    // two directly.
    return 0;
}

std::expected<WeeklySummaryFigures, std::string> weekly_summary_figures(sqlite::Pool& pool, std::string_view company_id,
                                                                        const core::Date& today) {
    WeeklySummaryFigures figures;
    figures.company_id = std::string(company_id);
    std::tie(figures.week_start, figures.week_end) = previous_week(today);
    const std::string company(company_id);
    // The inbox count takes the week's bounds as text, while the ledger reads take the dates
    // themselves.
    const std::string start = figures.week_start.to_string();
    const std::string end = figures.week_end.to_string();

    // Opening balances are no activity of the week; drafts and bookings without a journal row
    // count.
    auto count = ::ledger::reads::activity_count(pool, company_id, figures.week_start, figures.week_end);
    // A failed count ends the call like every other failed read here, so no summary shows a zero
    // that was never counted.
    if (!count) return std::unexpected(count.error().to_string());
    figures.transaction_count = *count;
    ::ledger::reads::LineFilter week;
    // Common base of the two ledger totals below. Each copies it and adds its own restriction, so
    // the debit side set for the first does not narrow the second.
    week.company_id = company;
    week.from = figures.week_start;
    week.to = figures.week_end;
    week.opening_excluded = true;
    week.posting = ::ledger::reads::Posting::with_drafts;
    ::ledger::reads::LineFilter debits = week;
    debits.side = formats::DebitCredit::Debit;
    auto debit_total = ::ledger::reads::total(pool, debits);
    if (!debit_total) return std::unexpected(debit_total.error().to_string());
    figures.total_debit = debit_total->debit;
    auto received = mailbox::inbox_counts::received_between(pool, company, start, end);
    if (!received) return std::unexpected(received.error().to_string());
    // Takes no dates: this is what is pending now, whichever week it arrived in.
    auto pending = mailbox::inbox_counts::in_status(pool, company, "pending", false);
    if (!pending) return std::unexpected(pending.error().to_string());
    figures.received_count = *received;
    figures.pending_count = *pending;
    ::ledger::reads::LineFilter results = week;
    results.account_type = formats::AccountType::ProfitLoss;
    auto totals = ::ledger::reads::total(pool, results);
    if (!totals) return std::unexpected(totals.error().to_string());
    // The split is by side, not by account: credits on profit-and-loss accounts are revenue,
    // debits are costs. Credits of 1500 and debits of 900 give a result of 600, and a correction
    // debited to a revenue account raises the costs instead of lowering the revenue.
    figures.revenue = totals->credit;
    figures.costs = totals->debit;
    auto result = figures.revenue.checked_sub(figures.costs);
    if (!result) return std::unexpected(std::string("the week's result is beyond the decimal range"));
    figures.result = *result;
    return figures;
}

std::expected<std::string, std::string> send_weekly_summary(sqlite::Pool& pool, std::string_view company_id,
                                                            std::optional<std::string_view> recipient,
                                                            const core::Date& today, const Sender& send) {
    using storage_sqlite::get_setting;
    std::string to = recipient && !recipient->empty() ? std::string(*recipient) : std::string();
    // Each setting is read only while no address has been found, so a named recipient overrides
    // both.
    if (to.empty()) to = get_setting(pool, company_id, "weekly_summary_recipient", "");
    if (to.empty()) to = get_setting(pool, company_id, "accountant_email", "");
    if (to.empty()) return std::unexpected(std::string("error.weekly_summary.no_recipient"));
    const std::string company_name = get_setting(pool, company_id, "company_name", company_id);
    auto figures = weekly_summary_figures(pool, company_id, today);
    if (!figures) return std::unexpected(figures.error());
    const MailText mail = weekly_summary_mail_body(company_name, *figures);
    if (auto sent = send(pool, to, mail.subject, mail.body); !sent) return std::unexpected(sent.error());
    // The mail is out; a failed note of it only means a later pass of the day may send again.
    if (auto noted =
            storage_sqlite::write_setting(pool, company_id, "weekly_summary_last_sent_at",
                                          core::clock::now().to_rfc3339(), "Last weekly summary send (ISO timestamp)");
        !noted) {
        core::log::warn(loop_target, "weekly_summary_loop: company={} send time not stored: {}",
                        core::escape_control(company_id), noted.error().to_string());
    }
    return to;
}

void run_weekly_summary_pass(sqlite::Pool& pool, const core::Date& today, const core::DateTime& now,
                             const Sender& send) {
    using storage_sqlite::get_setting;
    // The mail server is looked up under "default", not per company, so without one the pass ends
    // before it lists any company.
    if (get_setting(pool, "default", "smtp_host", "").empty()) return;
    auto ids = companies::company_ids(pool);
    if (!ids) {
        core::log::warn(loop_target, "weekly_summary_loop: failed to list companies: {}", ids.error().text());
        return;
    }
    for (const std::string& company : *ids) {
        // Only the exact text "true" switches the summary on; "True" or "1" leaves the company
        // out.
        if (get_setting(pool, company, "weekly_summary_enabled", "false") != "true") continue;
        if (summary_weekday(get_setting(pool, company, "weekly_summary_day", "monday")) != today.weekday()) continue;
        const std::string last = get_setting(pool, company, "weekly_summary_last_sent_at", "");
        // 82,800 seconds are 23 hours: after a send at 09:00 the hourly passes skip the company
        // until 08:00 the next day, when the weekday no longer matches. A send on request writes
        // the same setting and so also holds back the pass. A time that does not parse does not
        // block.
        if (auto sent_at = core::DateTime::parse_rfc3339(last);
            sent_at && now.unix_seconds() - sent_at->unix_seconds() < 82'800) {
            continue;
        }
        // No recipient is passed, so the company's settings decide the address.
        auto sent = send_weekly_summary(pool, company, std::nullopt, today, send);
        if (sent) {
            core::log::info(loop_target, "weekly_summary_loop: company={} sent to {}", core::escape_control(company),
                            core::escape_control(*sent));
        } else {
            // A failed send leaves the last send time as it was, so the next pass on the same day
            // tries this company again.
            core::log::warn(loop_target, "weekly_summary_loop: company={} send failed: {}",
                            core::escape_control(company), core::escape_control(sent.error()));
        }
    }
}

}  // namespace routes::email
