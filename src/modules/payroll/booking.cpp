/*
 * Turns one month of payroll totals into a journal draft that waits for review. next_period picks
 * the month from the cursor or the date, summary_of (JSON) or scan_journal (XML) turns a service's
 * answer into a PayrollSummary, and book_month takes it from there: accounts from fitted_config,
 * lines from build_booking, one row through store_monthly_event. The functions keep no state
 * between calls; what carries over from run to run is the cursor in the outcome and the stored
 * event. An advanced cursor makes the next run go on with the following month, a kept one makes it
 * ask again.
 */
#include "modules/payroll/booking.hpp"

#include <fmt/format.h>
#include <charconv>

#include <algorithm>
#include <limits>
#include <vector>

#include "core/books_zone.hpp"
#include "core/clock.hpp"
#include "core/date.hpp"
#include "formats/xml/reader.hpp"

namespace integrations::payroll {

namespace {

// Ordinary whole-number reading: an optional leading "+" (or "-" for signed types), digits only.
template <class T>
std::optional<T> whole_number(std::string_view text) {
    // from_chars accepts a minus for signed types but no plus, so the plus is taken off here; a
    // lone "+" is then empty and refused.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both checks are needed: the error covers no digits and overflow (300 for a std::uint8_t),
    // the end pointer covers trailing characters such as "12a", which from_chars alone would read
    // as 12.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// Nothing compares the cursor with today, so the month returned can be one that is still running
// or lies ahead; period_not_available is the outcome that leaves the cursor standing for a month
// without an answer.
PayrollPeriod next_period(const std::optional<std::string>& cursor, std::chrono::sys_days today) {
    if (cursor) {
        const std::string_view text = *cursor;
        const std::size_t dash = text.find('-');
        // Exactly one dash is accepted. "2024-03-01" and a negative year such as "-5-03" have two,
        // count as unreadable and fall through to the date below.
        if (dash != std::string_view::npos && text.find('-', dash + 1) == std::string_view::npos) {
            const auto year = whole_number<std::int32_t>(text.substr(0, dash));
            const auto month = whole_number<std::uint8_t>(text.substr(dash + 1));
            if (year && month && *month >= 1 && *month <= 12) {
                // December rolls over: "2024-12" gives 2025 month 1, while "2024-03" gives 2024
                // month 4.
                if (*month == 12) return PayrollPeriod{*year + 1, 1};
                return PayrollPeriod{*year, static_cast<std::uint8_t>(*month + 1)};
            }
        }
    }
    const std::chrono::year_month_day date(today);
    const auto year = static_cast<std::int32_t>(static_cast<int>(date.year()));
    const auto month = static_cast<unsigned>(date.month());
    // In January the month before lies in the previous year: 2025-01-10 gives 2024 month 12.
    if (month == 1) return PayrollPeriod{year - 1, 12};
    return PayrollPeriod{year, static_cast<std::uint8_t>(month - 1)};
}

PayrollPeriod next_period(const std::optional<std::string>& cursor) {
    // The month before today's in the books' time zone: a first run just after midnight on New
    // Year's Day books December, not November.
    const core::Date today = core::books_date(core::clock::now());
    return next_period(cursor, std::chrono::sys_days(std::chrono::days(today.days_since_epoch())));
}

// next_period must be able to read this text back, so the single dash between year and month has
// to stay: 2024 month 3 becomes "2024-03".
std::string cursor_text(PayrollPeriod period) { return fmt::format("{}-{:02}", period.year, period.month); }

// The holiday accrual and the employer's social contributions each stand on both sides and cancel
// out. The draft therefore balances when gross salary plus employer pension equals wage tax plus
// total pension plus net salary: 3000 + 200 debit against 700 + 300 + 2200 credit. The amounts are
// taken as given and the sums are not compared here.
SuggestedBooking build_booking(const PayrollSummary& summary, const PayrollBookingConfig& config,
                               std::string_view provider_kind) {
    SuggestedBooking booking;
    // The day comes from the calendar, leap years included: February 2024 is dated 2024-02-29.
    booking.date = fmt::format("{:04}-{:02}-{:02}", summary.year, summary.month,
                               core::Date::days_in_month(summary.year, summary.month));
    booking.description = fmt::format("Loonjournaal {} {:02}/{:04} ({} werknemers)", provider_kind, summary.month,
                                      summary.year, summary.employee_count);
    // Accounts and amounts are references into config and summary, so a Row must not outlive this
    // call; the lines pushed below are what is returned.
    struct Row {
        const std::string& account;
        const char* description;
        const core::Decimal& amount;
        bool debit;
    };
    const std::vector<Row> rows = {
        {config.bruto_loon_account_id, "Brutoloon", summary.gross_salary, true},
        {config.sociale_lasten_kosten_account_id, "Sociale lasten werkgever", summary.employer_social_contributions,
         true},
        {config.pensioen_kosten_account_id, "Pensioenpremie werkgever", summary.employer_pension_contribution, true},
        {config.vakantiegeld_kosten_account_id, "Reservering vakantiegeld", summary.holiday_allowance_accrual, true},
        {config.loonheffing_account_id, "Loonheffing", summary.wage_tax, false},
        {config.pensioen_te_betalen_account_id, "Pensioen te betalen", summary.total_pension_contribution, false},
        {config.netto_te_betalen_account_id, "Netto loon te betalen", summary.net_salary, false},
        {config.vakantiegeld_reservering_account_id, "Vakantiegeld reservering", summary.holiday_allowance_accrual,
         false},
        {config.sociale_lasten_te_betalen_account_id, "Sociale lasten te betalen",
         summary.employer_social_contributions, false},
    };
    for (const Row& row : rows) {
        if (row.amount.is_zero()) continue;
        booking.lines.push_back(SuggestedLine{row.account, row.debit ? row.amount : core::Decimal{},
                                              row.debit ? core::Decimal{} : row.amount, row.description, std::nullopt,
                                              std::nullopt});
    }
    return booking;
}

PayrollBookingConfig booking_config(const json::Value& config) {
    return config_or_fallback<PayrollBookingConfig>(config);
}

// Works on a copy of the configuration and fills in only the roles it leaves open, so an account
// the company chose itself is kept even when the chart does not hold it.
Result<PayrollBookingConfig> fitted_config(const SyncContext& context) {
    // What decoded from the configuration's own texts stands; a record that fell back whole
    // names nothing of its own.
    const bool decodes = decode_config<PayrollBookingConfig>(context.config).has_value() && context.config.is_object();
    json::Value fitted = decodes ? context.config : json::Value::object();
    // Only a text counts as named; a key holding null or a number is treated like a missing one
    // and can be overwritten below.
    const auto named = [&](std::string_view key) {
        const auto found = fitted.find(key);
        return found != fitted.end() && found->is_string();
    };
    const std::vector<AccountRole> roles = payroll_account_roles();
    std::vector<std::string> wanted;
    for (const AccountRole& role : roles) {
        // The candidates of all open roles are gathered first so that the chart is asked once.
        if (!named(role.member)) wanted.insert(wanted.end(), role.accounts.begin(), role.accounts.end());
    }
    // With every role named the database is not needed, so this return comes before the pool
    // check.
    if (wanted.empty()) return booking_config(fitted);
    if (!context.integrations.pool) return std::unexpected(IntegrationError::storage("no database"));
    auto held = accounts_in_chart(*context.integrations.pool, context.company_id, wanted);
    if (!held) return std::unexpected(std::move(held.error()));
    for (const AccountRole& role : roles) {
        if (named(role.member)) continue;
        for (const std::string& account : role.accounts) {
            // The order of role.accounts is the order of preference: with candidates A, B, C and a
            // chart holding B and C, B is taken. When none is held the key stays unset and
            // booking_config supplies the default.
            if (std::find(held->begin(), held->end(), account) == held->end()) continue;
            fitted[role.member] = account;
            break;
        }
    }
    return booking_config(fitted);
}

// A negative number, a fraction, a number written as text and a missing key all give 0.
std::uint32_t json_count(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return 0;
    const auto found = object.find(key);
    if (found == object.end()) return 0;
    if (found->is_number_unsigned()) return static_cast<std::uint32_t>(found->get<std::uint64_t>());
    if (found->is_number_integer()) {
        const auto value = found->get<std::int64_t>();
        return value < 0 ? 0 : static_cast<std::uint32_t>(value);
    }
    return 0;
}

// Year and month come from the period asked for, not from the answer; book_month later builds the
// cursor and the external id from them.
PayrollSummary summary_of(const json::Value& answer, const SummaryKeys& keys, PayrollPeriod period) {
    PayrollSummary summary;
    summary.gross_salary = json_decimal(answer, keys.gross);
    summary.employer_social_contributions = json_decimal(answer, keys.social);
    summary.employer_pension_contribution = json_decimal(answer, keys.employer_pension);
    summary.holiday_allowance_accrual = json_decimal(answer, keys.holiday);
    summary.wage_tax = json_decimal(answer, keys.wage_tax);
    summary.total_pension_contribution = json_decimal(answer, keys.pension_total);
    summary.net_salary = json_decimal(answer, keys.net);
    summary.employee_count = json_count(answer, "employeeCount");
    summary.year = period.year;
    summary.month = period.month;
    return summary;
}

Result<std::size_t> store_monthly_event(const SyncContext& context, std::string_view provider_kind,
                                        std::string_view external_id, std::string_view payload,
                                        const SuggestedBooking& booking) {
    if (!context.integrations.pool) return std::unexpected(IntegrationError::storage("no database"));
    // Another integration of the same employer's administration (one made again, or a second
    // one) would book the month a second time.
    auto elsewhere = drafted_elsewhere(*context.integrations.pool, context.company_id, context.integration_id,
                                       provider_kind, external_id, "payroll.monthly");
    if (!elsewhere) return std::unexpected(std::move(elsewhere.error()));
    // Zero is also what a month stored before gives, so book_month reports it as skipped and still
    // moves the cursor on.
    if (*elsewhere) return std::size_t{0};
    EventRow row;
    row.integration_id = context.integration_id;
    row.company_id = context.company_id;
    row.provider = std::string(provider_kind);
    row.external_id = std::string(external_id);
    row.event_type = "payroll.monthly";
    row.payload_json = std::string(payload);
    row.suggested_lines_json = suggestion_text(booking);
    row.match_status = "pending_review";
    return insert_events(*context.integrations.pool, std::span<const EventRow>(&row, 1));
}

// The unchanged cursor makes the next run ask for the same month again; without a cursor that run
// works the month out from its own date.
SyncOutcome period_not_available(const SyncContext& context) {
    SyncOutcome outcome;
    outcome.new_cursor = context.cursor;
    outcome.note = "integrations.payroll.period_not_available";
    return outcome;
}

// The month is read from the summary, so its year and month must be set before the call.
Result<SyncOutcome> book_month(const SyncContext& context, std::string_view provider_kind,
                               std::string_view administration_id, const PayrollSummary& summary,
                               std::string_view payload) {
    const PayrollPeriod period{summary.year, summary.month};
    auto config = fitted_config(context);
    if (!config) return std::unexpected(std::move(config.error()));
    const SuggestedBooking booking = build_booking(summary, *config, provider_kind);
    // The same administration and month must always give the same text, because drafted_elsewhere
    // looks for an earlier draft by it: administration "A1" in March 2024 gives "A1-2024-03".
    const std::string external_id = fmt::format("{}-{}-{:02}", administration_id, period.year, period.month);
    auto stored = store_monthly_event(context, provider_kind, external_id, payload, booking);
    if (!stored) return std::unexpected(stored.error());
    SyncOutcome outcome;
    outcome.new_cursor = cursor_text(period);
    outcome.events_processed = *stored > 0 ? 1 : 0;
    outcome.events_skipped = *stored > 0 ? 0 : 1;
    return outcome;
}

// Totals are picked up wherever their element stands, inside a journal element or not, and
// has_journal is tracked apart from them. Year and month keep their defaults, so the caller has to
// fill them in before book_month.
Result<ScannedJournal> scan_journal(std::string_view document) {
    ScannedJournal scanned;
    PayrollSummary& summary = scanned.summary;
    // The answer comes from outside: no document type, so no entity of the sender's making.
    xml::Reader reader(document, xml::Reader::default_max_depth, xml::Doctype::Refuse);
    xml::Event event;
    std::string current;
    for (;;) {
        if (auto read = reader.next_into(event); !read) {
            const std::string& text = read.error().text;
            // The kind of error is told from the reader's wording, so rewording its messages can
            // change the prefix returned here.
            const bool reference =
                text.find("entity") != std::string::npos || text.find("character reference") != std::string::npos;
            return std::unexpected(IntegrationError::provider((reference ? "XML unescape: " : "parse XML: ") + text));
        }
        if (event.kind == xml::EventKind::Eof) break;
        if (event.kind == xml::EventKind::Start) {
            current = std::string(xml::local_name(event.name));
            // An empty element such as <Journal/> does not count as a journal being present.
            if ((current == "JournalEntry" || current == "Journal") && !event.empty) {
                scanned.has_journal = true;
            }
            continue;
        }
        if (event.kind == xml::EventKind::End) {
            // Forgetting the name keeps the whitespace between elements from being read as a value
            // of the element just closed.
            current.clear();
            continue;
        }
        if (current.empty()) continue;
        // A value inside CDATA is not taken.
        if (event.cdata) continue;
        const std::string_view text = event.text;
        if (current == "EmployeeCount") {
            // Text that is no whole number, a negative one included, sets the count to 0 and does
            // not fail the scan.
            summary.employee_count = whole_number<std::uint32_t>(text).value_or(0);
            continue;
        }
        core::Decimal* target = nullptr;
        if (current == "GrossWages") target = &summary.gross_salary;
        if (current == "EmployerSocSec") target = &summary.employer_social_contributions;
        if (current == "EmployerPension") target = &summary.employer_pension_contribution;
        if (current == "HolidayAllowance") target = &summary.holiday_allowance_accrual;
        if (current == "WageTax") target = &summary.wage_tax;
        if (current == "PensionTotal") target = &summary.total_pension_contribution;
        if (current == "NetWages") target = &summary.net_salary;
        // An unreadable amount becomes zero and replaces an earlier value of the same element;
        // build_booking then leaves out the lines of that amount.
        if (target != nullptr) *target = core::Decimal::parse(text).value_or(core::Decimal{});
    }
    return scanned;
}

}  // namespace integrations::payroll
