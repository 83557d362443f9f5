/*
 * Works out when a recurring template books next and turns its stored lines into a ledger
 * transaction, without touching the database. Date texts pass through run_date_of before they
 * count as run dates, and advance_run_date steps from one such date to the following one. Lines
 * travel as JSON text: lines_text writes it, lines_value reads it back loosely as any JSON, and
 * build_transaction decodes it strictly into typed lines. Expected failures come back as values in
 * the result, so a caller has to test it before using the date or transaction.
 */
#include "modules/templates/rules.hpp"

#include <algorithm>

#include "core/decimal.hpp"
#include "core/text.hpp"
#include "json/decode.hpp"
#include "json/encode.hpp"

namespace templates {

std::optional<core::Date> advance_run_date(const core::Date& from, std::string_view interval,
                                           std::optional<std::int32_t> recurring_day) {
    if (interval == "weekly") return from.add_days(7);
    // An unknown or misspelt interval is no error here: it falls through to the one-month step,
    // the same as "monthly".
    const std::int32_t step = interval == "quarterly" ? 3 : interval == "yearly" ? 12 : 1;
    // Counts months from year 0 with January as 0, so the year carries over by plain division.
    // 2024-11-30 quarterly gives 2024 * 12 + 10 + 3 = 24301, which is year 2025, remainder 1, so
    // February; day 30 is then lowered to 28.
    const std::int64_t months = static_cast<std::int64_t>(from.year()) * 12 + (from.month() - 1) + step;
    const auto year = static_cast<std::int32_t>(months / 12);
    const auto month = static_cast<unsigned>(months % 12 + 1);
    // Clamped while still signed, since a negative day cast to unsigned would become a huge number
    // and end up as the month's last day. Passing recurring_day keeps the wish across short
    // months: 31 gives 28 February and then 31 March, while without it the 28 carries on.
    const std::int32_t wanted = std::clamp(recurring_day.value_or(static_cast<std::int32_t>(from.day())), 1, 31);
    const unsigned day = std::min(static_cast<unsigned>(wanted), core::Date::days_in_month(year, month));
    return core::Date::from_ymd(year, month, day);
}

core::DomainResult<core::Date> run_date_of(std::string_view template_id, std::string_view text) {
    // Only the one written form: the due query compares the stored texts, so "2024-1-5" or a
    // signed year would be taken as due (or never) by the wrong order. A start before 1900 would
    // have each run book a thousand occurrences in years no books cover.
    auto date = core::Date::parse(text);
    if (date && date->year() >= first_run_year && date->year() <= last_run_year && date->to_string() == text) {
        return *date;
    }
    return std::unexpected(core::DomainError::validation(
        core::key_text("error.template.invalid_next_run_date", {{"template", core::as_key_parameter(template_id)},
                                                                {"date", core::as_key_parameter(text)},
                                                                {"min", std::to_string(first_run_year) + "-01-01"},
                                                                {"max", std::to_string(last_run_year) + "-12-31"}})));
}

std::string lines_text(const std::vector<TemplateLine>& lines) { return json::to_json_string(lines); }

nlohmann::ordered_json lines_value(std::string_view text) {
    // The null callback and the false turn exceptions off: malformed text comes back as a
    // discarded value, which the next line maps to JSON null.
    auto parsed = nlohmann::ordered_json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return nullptr;
    return parsed;
}

core::DomainResult<ledger::Transaction> build_transaction(std::string_view company_id, std::string_view template_id,
                                                          std::string_view journal_id, std::string_view lines,
                                                          const core::Date& date) {
    auto decoded = json::decode_text<std::vector<TemplateLine>>(lines);
    if (!decoded) {
        return std::unexpected(core::DomainError::storage("template lines invalid: " + decoded.error().to_string()));
    }
    ledger::Transaction transaction;
    transaction.company_id = std::string(company_id);
    transaction.journal_id = std::string(journal_id);
    transaction.description = "Vaste boeking \u2014 " + std::string(template_id);
    transaction.date = date;
    transaction.fiscal_year = date.year();
    transaction.period_number = static_cast<std::uint8_t>(date.month());
    std::int64_t number = 0;
    for (const TemplateLine& line : *decoded) {
        ledger::TransactionLine booked;
        // Line numbers start at 1 and follow the order of the stored list; an empty list gives a
        // transaction without lines.
        booked.line_nr = ++number;
        if (line.debit_credit == "Debit") {
            booked.debit_credit = formats::DebitCredit::Debit;
        } else if (line.debit_credit == "Credit") {
            booked.debit_credit = formats::DebitCredit::Credit;
        } else {
            return std::unexpected(core::DomainError::validation("invalid debit_credit '" + line.debit_credit +
                                                                 "' in template " + std::string(template_id)));
        }
        // A line without an amount books 0, whereas an amount that is present but does not parse
        // fails the whole transaction.
        auto amount = core::Decimal::parse(line.amount.value_or("0"));
        if (!amount) {
            return std::unexpected(core::DomainError::validation("invalid amount in template " +
                                                                 std::string(template_id) + ": " + amount.error()));
        }
        booked.amount = *amount;
        booked.account_id = line.account_id;
        booked.description = line.description;
        booked.effective_date = date;
        booked.relation_id = line.relation_id;
        transaction.lines.push_back(std::move(booked));
    }
    return transaction;
}

}  // namespace templates
