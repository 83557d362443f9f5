/*
 * Sets each account's planned month amounts against what the ledger booked, picks the accounts
 * whose spending up to a month reaches a percentage of their budget, and words the Dutch mail that
 * lists them. compute_variance builds a JSON table from the database, and select_budget_alerts
 * reads that same table back without touching the database; over_budget_lines runs the two in that
 * order. The caller hands the resulting rows to budget_alert_text and can take the percentage from
 * alert_threshold. Amounts cross the JSON as decimal text, so no binary floating point enters the
 * sums.
 */
#include <algorithm>
#include <array>
#include <map>

#include "core/date.hpp"
#include "modules/budgets/public/budgets.hpp"
#include "modules/ledger/public/reads.hpp"
#include "shared/mail/texts.hpp"
#include "shared/settings.hpp"
#include "sql/repository_support.hpp"

namespace budgets {

namespace {

using core::Decimal;

// Sums stay exact; a sum beyond the decimal range keeps its last value rather than wrapping.
void add_to(Decimal& total, const Decimal& amount) {
    if (auto sum = total.checked_add(amount)) total = *sum;
}

// Returns a minus b, or `a` unchanged when the result would leave the decimal range.
Decimal difference(const Decimal& a, const Decimal& b) {
    auto d = a.checked_sub(b);
    return d ? *d : a;
}

// A stored amount read exactly as written; text that is no decimal counts as 0.
Decimal stored_amount(std::string_view text) {
    auto parsed = Decimal::parse(text);
    return parsed ? *parsed : Decimal();
}

// A JSON member read as a decimal: a missing member or one that is no text is "0"; a text that
// is no decimal is 0.
Decimal json_decimal(const json::Value& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return Decimal();
    return stored_amount(found->get<std::string>());
}

// A missing member or one of another type gives an empty text; numbers are not converted.
std::string json_text(const json::Value& object, std::string_view key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The first `count` characters (UTF-8 code points) of a text.
std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
        // Steps over the lead byte, then over its continuation bytes (10xxxxxx), so the cut never
        // falls inside a character: one "é" moves `end` by two but counts once.
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return std::string(text.substr(0, end));
}

// Counts the bytes that start a character: "€5" is four bytes but two characters. Padding by byte
// length would leave columns with accented text too narrow.
std::size_t char_count(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A text already wider than `width` comes back uncut, so a caller that needs a fixed column must
// shorten it first.
std::string pad_right(std::string text, std::size_t width) {
    const std::size_t length = char_count(text);
    if (length < width) text.append(width - length, ' ');
    return text;
}

std::string pad_left(std::string text, std::size_t width) {
    const std::size_t length = char_count(text);
    if (length < width) text.insert(0, width - length, ' ');
    return text;
}

// A money figure with exactly two places.
std::string two_places(const Decimal& value) {
    std::string text = value.round_dp(2).to_string();
    const auto point = text.find('.');
    if (point == std::string::npos) return text + ".00";
    // Fills up the missing places: "12.5" has one digit after the point and gains one zero,
    // "12.50". The min keeps the unsigned subtraction from wrapping below zero.
    text.append(2 - std::min<std::size_t>(2, text.size() - point - 1), '0');
    return text;
}

// Accounts whose number begins with 8 are revenue: credits count up there.
bool credit_normal(std::string_view account_id) { return !account_id.empty() && account_id.front() == '8'; }

using Months = std::array<Decimal, 12>;

}  // namespace

// Builds {year, items}, with one item per account that has a budget row or a ledger line, each
// holding twelve months and the totals. Variance is budget minus actual, so it turns negative once
// more is booked than planned. With `account_id` set, both reads are narrowed to that account; a
// failed read ends the call with its error.
core::DomainResult<json::Value> compute_variance(sqlite::Pool& pool, std::string_view company_id, std::int32_t year,
                                                 const std::optional<std::string>& account_id) {
    std::map<std::string, Months, std::less<>> planned;
    std::map<std::string, Months, std::less<>> booked;
    {
        std::string sql = "SELECT account_id, month, amount FROM budgets WHERE company_id = ?1 AND fiscal_year = ?2";
        sqlite::Result<std::vector<sqlite::Row>> rows =
            account_id ? pool.query(sql + " AND account_id = ?3", company_id, year, *account_id)
                       : pool.query(sql, company_id, year);
        if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
        for (const auto& row : *rows) {
            auto account = row.get_at<std::string>(0);
            auto month = row.get_at<std::int64_t>(1);
            auto amount = row.get_at<std::string>(2);
            // Skips rows with an unreadable column; the month check also guards the array index
            // below.
            if (!account || !month || !amount || *month < 1 || *month > 12) continue;
            // Assigns rather than adds: if an account and month occur twice, the later row wins.
            planned[*account][static_cast<std::size_t>(*month - 1)] = stored_amount(*amount);
        }
    }
    ledger::reads::LineFilter filter;
    filter.company_id = std::string(company_id);
    filter.fiscal_year = year;
    filter.first_period = 1;
    filter.last_period = 12;
    filter.in_chart_only = true;
    if (account_id) filter.accounts.push_back(*account_id);
    auto lines = ledger::reads::lines(pool, filter);
    if (!lines) return std::unexpected(std::move(lines.error()));
    for (const auto& line : *lines) {
        // The period becomes an array index below, so the range is checked here as well as in the
        // filter.
        if (line.period_number < 1 || line.period_number > 12) continue;
        // True when the line raises the account's figure: a debit on 4000 (true != false) or a
        // credit on 8000 (false != true). A credit on 4000 gives false != false and is subtracted.
        const bool counts_up = (line.side == ledger::reads::DebitCredit::Debit) != credit_normal(line.account_id);
        Decimal signed_value = counts_up ? line.value : difference(Decimal(), line.value);
        add_to(booked[line.account_id][static_cast<std::size_t>(line.period_number - 1)], signed_value);
    }
    auto accounts = ledger::reads::accounts(pool, company_id);
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    std::map<std::string, std::string, std::less<>> descriptions;
    for (const auto& account : *accounts) descriptions[account.id] = account.description;

    // The union of both key sets, so an account with only a budget or only bookings still gets an
    // item. The map's order makes the items ascend by account id as text; the bool carries no
    // meaning.
    std::map<std::string, bool, std::less<>> ids;
    for (const auto& [id, months] : planned) ids[id] = true;
    for (const auto& [id, months] : booked) ids[id] = true;
    json::Value items = json::Value::array();
    // Stands in for the side an account lacks; it must outlive the loop body's references to it.
    const Months zeros{};
    for (const auto& [id, present] : ids) {
        const auto p = planned.find(id);
        const auto b = booked.find(id);
        const Months& budget = p == planned.end() ? zeros : p->second;
        const Months& actual = b == booked.end() ? zeros : b->second;
        Decimal budget_total;
        Decimal actual_total;
        json::Value months = json::Value::array();
        for (std::size_t m = 0; m < 12; ++m) {
            add_to(budget_total, budget[m]);
            add_to(actual_total, actual[m]);
            json::Value entry = json::Value::object();
            entry["month"] = static_cast<int>(m + 1);
            // Written as text because json_decimal reads only text members; a JSON number here
            // would count as 0 in select_budget_alerts.
            entry["budget"] = budget[m].to_string();
            entry["actual"] = actual[m].to_string();
            entry["variance"] = difference(budget[m], actual[m]).to_string();
            months.push_back(std::move(entry));
        }
        json::Value item = json::Value::object();
        item["account_id"] = id;
        const auto description = descriptions.find(id);
        item["description"] = description == descriptions.end() ? std::string() : description->second;
        item["months"] = std::move(months);
        item["budget_total"] = budget_total.to_string();
        item["actual_total"] = actual_total.to_string();
        item["variance_total"] = difference(budget_total, actual_total).to_string();
        items.push_back(std::move(item));
    }
    json::Value answer = json::Value::object();
    answer["year"] = year;
    answer["items"] = std::move(items);
    return answer;
}

// Adds up months 1 to `through` of each item and keeps those whose actual is at least `threshold`
// percent of budget, highest percentage first. Malformed items or months are skipped, and a table
// without an items array gives no rows.
std::vector<BudgetAlertRow> select_budget_alerts(const json::Value& variance, unsigned through,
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
                // Widening `through` to the signed type avoids a mixed signed and unsigned
                // comparison.
                if (number < 1 || number > static_cast<std::int64_t>(through)) continue;
                add_to(budget, json_decimal(entry, "budget"));
                add_to(actual, json_decimal(entry, "actual"));
            }
        }
        // A percentage needs a positive budget: zero cannot be divided by and a negative one would
        // flip the sign. Accounts with bookings but no budget therefore never appear.
        if (budget.is_zero() || budget.is_negative()) continue;
        // 330 booked against 300 gives 33000 / 300 = 110. Multiplying first avoids enlarging a
        // rounded quotient; a result outside the decimal range drops the account.
        const auto scaled = actual.checked_mul(hundred);
        const auto pct = scaled ? scaled->checked_div(budget) : std::nullopt;
        // Compares the unrounded percentage, and equality counts: at a threshold of 100, exactly
        // 100 is listed, while 99.96 is not, though it would round to 100.0.
        if (!pct || *pct < threshold) continue;
        rows.push_back({json_text(item, "account_id"), json_text(item, "description"), budget.round_dp(2),
                        actual.round_dp(2), pct->round_dp(1)});
    }
    // Sorts on the percentage already rounded to one place; the stable sort leaves ties in the
    // table's account order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const BudgetAlertRow& a, const BudgetAlertRow& b) { return a.pct > b.pct; });
    return rows;
}

core::DomainResult<std::vector<BudgetAlertRow>> over_budget_lines(sqlite::Pool& pool, std::string_view company_id,
                                                                  std::int32_t year, unsigned through,
                                                                  const Decimal& threshold) {
    // Forces the month into 1 to 12: 0 becomes 1 and 13 becomes 12.
    const unsigned month = std::clamp(through, 1u, 12u);
    auto variance = compute_variance(pool, company_id, year, std::nullopt);
    if (!variance) return std::unexpected(std::move(variance.error()));
    return select_budget_alerts(*variance, month, threshold);
}

// Returns subject and body. `month` is a period number, so the calendar month and year come from
// that period's start date: a period 7 starting on 2025-01-01 is named January 2025 even in fiscal
// year 2024. Without such a period or a readable date, the number itself and the fiscal year are
// used.
std::pair<std::string, std::string> budget_alert_text(const ledger::periods::YearDays& days, unsigned month,
                                                      const std::vector<BudgetAlertRow>& rows) {
    unsigned named_month = month;
    std::int32_t named_year = days.fiscal_year;
    // Checking for at least 1 first keeps `month - 1` from wrapping on the unsigned value.
    if (month >= 1 && month <= days.periods.size()) {
        const auto& period = days.periods[month - 1];
        if (const auto first = core::Date::parse(period.start_date)) {
            named_month = first->month();
            named_year = first->year();
        }
    }
    const std::string when =
        std::string(routes::email::dutch_month_name(named_month)) + " " + std::to_string(named_year);
    std::string subject = "Corvanta - Budget-overschrijding t/m " + when;
    std::string body =
        "Beste,\n\nHieronder staan de rekeningen die YTD t/m " + when + " over de ingestelde budget-drempel zijn:\n\n";
    // Keeps the order of `rows`. The description is cut to 40 characters before padding so that
    // the later columns line up; longer account ids or amounts are printed whole and shift their
    // line.
    for (const auto& row : rows) {
        body += "  " + pad_right(row.account_id, 8) + "  " + pad_right(first_chars(row.description, 40), 40) + "  " +
                row.pct.to_string() + "% gebruikt  (begroot € " + pad_left(two_places(row.budget), 10) +
                ", werkelijk € " + pad_left(two_places(row.actual), 10) + ")\n";
    }
    body += "\n\nBekijk de volledige variantie-tabel op /budget.html in je Corvanta-installatie.\n";
    return {std::move(subject), std::move(body)};
}

// Gives the company's alert percentage, 100 when the setting's text is no decimal. A value of 80
// lists accounts from 80% of their budget onward.
Decimal alert_threshold(sqlite::Pool& pool, std::string_view company_id) {
    const auto parsed =
        Decimal::parse(storage_sqlite::get_setting(pool, company_id, "budget_alert_threshold_pct", "100"));
    return parsed ? *parsed : Decimal::from_integer(100);
}

}  // namespace budgets
