#pragma once
// The year-end close and its reopen. Both run under one lock per company and year (in this
// process), so two closes of one year cannot both write the generated bookings. The ids of the
// bookings a close generates are recorded with the company, and the reopen removes exactly
// those.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace yearend {

// What the caller asks of a close; the accounts replace the settings when given (even empty).
struct CloseRequest {
    std::string company_id;
    std::int32_t year = 0;
    std::optional<std::string> result_account_id;
    std::optional<std::string> capital_account_id;
    bool skip_opening_balance = false;
};

// The outcome of a close, in the answer's order.
struct CloseOutcome {
    std::string status;  // "closed" or "already_closed"
    std::int32_t year = 0;
    bool reused_memo = false;
    bool reused_opening = false;
    core::Decimal net_result;
    std::int64_t result_booking_id = 0;
    std::int32_t next_year = 0;
    bool opening_balance_generated = false;
};

// Closes the year: its periods made when missing, the result booking (unless an earlier close's still exists), every
// period of the year Closed, the next year's periods, the opening booking (unless skipped or present), all in one
// IMMEDIATE transaction, then an audit row. No booking lands between the figures read and the year closed, and a
// close that fails leaves the books as they were. Both bookings go through the booking rules: a closed period 12
// refuses the result booking (PeriodClosed). Refused before anything is written: a year whose days leave 1..9999
// (refuse_days_out_of_range, with the next year's first day), and, inside the transaction, while the year before holds
// bookings and is not closed (Validation "error.yearend.previous_year_open|year=<Y-1>"). Errors: those, Storage, the
// booking rules' errors. Thread-safe; serialised per company and year. With the result account on the balance sheet the
// opening booking carries, on the result account, what the profit-and-loss accounts hold after the result booking, so
// the result account opens at zero and the capital account carries the result.
[[nodiscard]] core::DomainResult<CloseOutcome> close_year(sqlite::Pool& pool, const CloseRequest& request);

// The outcome of a reopen.
struct ReopenOutcome {
    enum class Kind { AlreadyOpen, ConfirmRequired, Reopened } kind = Kind::AlreadyOpen;
    std::int32_t year = 0;
    std::int64_t filed_periods = 0;
    std::int64_t periods_reopened = 0;
    std::int64_t bookings_removed = 0;
};

// Reopens the year: refused as a close is for a year whose days leave 1..9999 (without the next
// year's), and (Validation "error.yearend.reopen_next_closed") while the next year has a closed period; nothing to do
// without a closed period; asks for confirmation when VAT returns of the year are filed. Otherwise removes the bookings
// recorded by the year's close and sets its periods Open in one transaction, then appends an audit row. Thread-safe;
// serialised with the close of the same company and year.
[[nodiscard]] core::DomainResult<ReopenOutcome> reopen_year(sqlite::Pool& pool, std::string_view company_id,
                                                            std::int32_t year, bool confirm_filed);

// Net result of a year's posted profit-and-loss lines (credit minus debit); Storage on failure.
[[nodiscard]] core::DomainResult<core::Decimal> year_net_result(sqlite::Pool& pool, std::string_view company_id,
                                                                std::int32_t year);

}  // namespace yearend
