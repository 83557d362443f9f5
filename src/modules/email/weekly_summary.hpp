#pragma once
// The weekly summary mail: one company's previous calendar week (bookings, receipts, result)
// mailed to its configured recipient, by the hourly pass on the company's weekday or on request.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/date.hpp"
#include "shared/mail.hpp"
#include "shared/mail/texts.hpp"
#include "sql/pool.hpp"

namespace routes::email {

// Returns the Monday and Sunday of the calendar week before the week of `today`. Pure.
[[nodiscard]] std::pair<core::Date, core::Date> previous_week(const core::Date& today);

// Returns the weekday index a `weekly_summary_day` names ("monday" 0 … "sunday" 6, any letter
// case); anything else is Monday. Pure.
[[nodiscard]] unsigned summary_weekday(std::string_view setting);

// Returns the figures of the company's week before `today`: bookings outside opening journals,
// their debit total and profit-and-loss result in base amounts, receipts received in the week
// and all pending. Error "Storage error: ..." when the debit, receipt or result query fails (a
// failed count counts as zero); the sum's error text for an unreadable amount or a total beyond
// the decimal range.
[[nodiscard]] std::expected<WeeklySummaryFigures, std::string> weekly_summary_figures(sqlite::Pool& pool,
                                                                                      std::string_view company_id,
                                                                                      const core::Date& today);

// Sends the company's summary to `recipient` when given and not empty, else to its
// `weekly_summary_recipient`, else its `accountant_email`; stores the send time afterwards.
// Returns the recipient used; error "error.weekly_summary.no_recipient" (nothing queried), a
// storage text or the sender's text. Blocks for the SMTP exchange; thread-safe.
[[nodiscard]] std::expected<std::string, std::string> send_weekly_summary(sqlite::Pool& pool,
                                                                          std::string_view company_id,
                                                                          std::optional<std::string_view> recipient,
                                                                          const core::Date& today,
                                                                          const Sender& send = &send_mail);

// One pass: when `smtp_host` of "default" is set, each company with `weekly_summary_enabled`
// "true" whose weekday is today's and whose last send is 23 hours old or more (or unreadable)
// gets its summary; outcomes are logged, a failing company never stops the pass.
void run_weekly_summary_pass(sqlite::Pool& pool, const core::Date& today, const core::DateTime& now,
                             const Sender& send = &send_mail);

}  // namespace routes::email
