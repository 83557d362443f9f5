#pragma once
// What the three payroll services share: one month's totals, the month a run books, the payroll
// journal draft of a month, the storing of the monthly event, the reading of the Nmbrs SOAP
// answer, and the run that ties them together once a provider has asked its service.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/decimal.hpp"
#include "modules/integrations/public/integrations.hpp"

namespace integrations::payroll {

// One month's totals of one payroll administration; amounts as the service gives them.
struct PayrollSummary {
    core::Decimal gross_salary;
    core::Decimal employer_social_contributions;
    core::Decimal employer_pension_contribution;
    core::Decimal holiday_allowance_accrual;
    core::Decimal wage_tax;
    core::Decimal total_pension_contribution;  // employer and employee share
    core::Decimal net_salary;
    std::int32_t year = 0;
    std::uint32_t employee_count = 0;
    std::uint8_t month = 1;
};

// The month a run books.
struct PayrollPeriod {
    std::int32_t year = 0;
    std::uint8_t month = 1;
    friend bool operator==(const PayrollPeriod&, const PayrollPeriod&) = default;
};

// Returns the month after a readable "YYYY-MM" cursor, else the month before `today`'s month.
[[nodiscard]] PayrollPeriod next_period(const std::optional<std::string>& cursor, std::chrono::sys_days today);
// As above with today's date in the books' time zone (core::books_date).
[[nodiscard]] PayrollPeriod next_period(const std::optional<std::string>& cursor);

// Returns "YYYY-MM" (the year plain, the month in two digits).
[[nodiscard]] std::string cursor_text(PayrollPeriod period);

// Returns the payroll journal of the month: up to nine lines (costs debit, liabilities credit),
// those with both sides zero left out, dated the month's last day; never any issue.
[[nodiscard]] SuggestedBooking build_booking(const PayrollSummary& summary, const PayrollBookingConfig& config,
                                             std::string_view provider_kind);

// Returns the account configuration, every default when it does not decode.
[[nodiscard]] PayrollBookingConfig booking_config(const json::Value& config);

// Returns the account configuration of a run with each account the configuration does not name
// itself (as a text) taken from the company's chart: the first of its role's accounts
// (payroll_account_roles) that the chart holds, the default where it holds none (saving the
// integration refuses that, but the chart may change since). Storage when the chart cannot be
// read.
[[nodiscard]] Result<PayrollBookingConfig> fitted_config(const SyncContext& context);

// Reads a non-negative JSON integer as a count (low 32 bits); 0 for anything else.
[[nodiscard]] std::uint32_t json_count(const json::Value& object, std::string_view key);

// Stores the month as a 'pending_review' event "payroll.monthly" unless stored before, by this
// integration or by another of the company reading the same administration of the same service
// (deleted ones included) whose draft waits or is booked: a month is drafted once. Returns 1 for
// a new row, 0 for a month stored before; Storage when a read or the insert fails.
[[nodiscard]] Result<std::size_t> store_monthly_event(const SyncContext& context, std::string_view provider_kind,
                                                      std::string_view external_id, std::string_view payload,
                                                      const SuggestedBooking& booking);

// Returns the run's outcome for a month the service has not got yet: nothing stored, the cursor
// kept, the note "integrations.payroll.period_not_available".
[[nodiscard]] SyncOutcome period_not_available(const SyncContext& context);

// Builds, stores and reports one month: the outcome moves the cursor to the month whether the
// row is new (processed) or was stored before (skipped). Storage when storing fails.
[[nodiscard]] Result<SyncOutcome> book_month(const SyncContext& context, std::string_view provider_kind,
                                             std::string_view administration_id, const PayrollSummary& summary,
                                             std::string_view payload);

// The answer keys of a JSON service's seven monthly totals.
struct SummaryKeys {
    const char* gross;
    const char* social;
    const char* employer_pension;
    const char* holiday;
    const char* wage_tax;
    const char* pension_total;
    const char* net;
};

// Loket's monthly-totals keys.
inline constexpr SummaryKeys loket_keys{"grossSalary",
                                        "employerSocialContributions",
                                        "employerPensionContribution",
                                        "holidayAllowanceAccrual",
                                        "wageTax",
                                        "totalPensionContribution",
                                        "netSalary"};
// Employes' pay-run totals keys.
inline constexpr SummaryKeys employes_keys{
    "grossWages", "employerContributions", "employerPension", "holidayPayReservation",
    "payrollTax", "pensionTotal",          "netPayable"};

// Returns the month's totals of a JSON answer read by parse_provider_json (each amount by
// json_decimal, absent ones zero) and its "employeeCount", dated `period`.
[[nodiscard]] PayrollSummary summary_of(const json::Value& answer, const SummaryKeys& keys, PayrollPeriod period);

// What a Nmbrs journal answer holds: whether a journal entry was present, and the totals.
struct ScannedJournal {
    bool has_journal = false;
    PayrollSummary summary;
};

// Reads a Nmbrs journal answer by local element names; the last value of each element wins.
// Provider "parse XML: ..." for a document that is not well-formed or declares a DOCTYPE (no
// entity of a provider's making is ever expanded), "XML unescape: ..." for a reference that is
// not one of the predefined entities or a valid character.
[[nodiscard]] Result<ScannedJournal> scan_journal(std::string_view document);

}  // namespace integrations::payroll
