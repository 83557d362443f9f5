/*
 * Turns account lists, debit and credit sums and booked lines into the report answers, from the
 * trial balance to the liquidity forecast. The reports that add up money share one pattern: a
 * local `Exact` does the arithmetic while lines and totals are collected together, and its flag
 * decides at the end between the answer and one range error. Account reports keep the order of the
 * list they get, while the relation reports take their order from a map keyed by relation id. Some
 * functions build on others: `aging` on `age_bucket`, `comparison` on `percentage_change`,
 * `missing_bookings` on its sorter, and `forecast` on `template_liquidity_effect` and
 * `advance_run_date`.
 */
#include "modules/reports/rules.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace reports::rules {

namespace {

// The one error for a set `failed` flag, so the reports that use `Exact` fail with the same text.
core::DomainError out_of_range() {
    return core::DomainError::storage("A report total exceeds the range of exact decimals");
}

// Exact arithmetic that remembers whether any step left the decimal range; the caller checks
// `failed` once at the end instead of after every step.
class Exact {
public:
    // Once set, `failed` stays set. Returning `a` merely gives the caller a usable value to go on
    // with; figures computed after a failure are meaningless and must not be returned.
    core::Decimal plus(const core::Decimal& a, const core::Decimal& b) {
        auto sum = a.checked_add(b);
        if (!sum) {
            failed = true;
            return a;
        }
        return *sum;
    }
    core::Decimal minus(const core::Decimal& a, const core::Decimal& b) {
        auto difference = a.checked_sub(b);
        if (!difference) {
            failed = true;
            return a;
        }
        return *difference;
    }
    // When the sum does not fit, `total` keeps its old value and only the flag tells that an
    // amount is missing from it.
    void add(core::Decimal& total, const core::Decimal& amount) { total = plus(total, amount); }

    bool failed = false;
};

// Returns a pointer into the caller's map, or null when the account has no sums. The map's
// transparent `std::less<>` lets a string_view search it without building a string.
const Sums* find(const SumsByAccount& sums, std::string_view account_id) {
    auto found = sums.find(account_id);
    return found == sums.end() ? nullptr : &found->second;
}

bool starts_with_liquid(std::string_view id) { return id.starts_with("10") || id.starts_with("11"); }

// `BySign` means that the number decides nothing; `profit_loss` then replaces it with one of the
// other two before it places the line.
enum class ResultSide { Revenue, Expense, BySign };

// The side of the profit and loss an account belongs to, by the numbering the shipped charts,
// the monthly trend and the annual report's default sections follow: turnover in the 8s, the
// financial income in 90 to 93; purchases and costs in the 4s to 7s, the financial charges in 94
// to 97. A quarter of credit notes keeps its turnover under revenue, negative, rather than
// passing it off as a cost. An account outside those ranges has no known kind and goes by the
// sign of its balance.
ResultSide result_side(std::string_view id) {
    // The size test has to come first, since indexing a string_view is not bounds-checked. An id
    // such as "8" or "A100" ends here.
    if (id.size() < 2 || id[0] < '0' || id[0] > '9' || id[1] < '0' || id[1] > '9') return ResultSide::BySign;
    if (id[0] == '8') return ResultSide::Revenue;
    if (id[0] >= '4' && id[0] <= '7') return ResultSide::Expense;
    if (id[0] == '9' && id[1] <= '3') return ResultSide::Revenue;
    // Relies on the test above having taken 90 to 93, so this one catches 94 to 97; "98" and "99"
    // fall through to the sign.
    if (id[0] == '9' && id[1] <= '7') return ResultSide::Expense;
    return ResultSide::BySign;
}

}  // namespace

std::vector<std::string> month_labels() {
    return {"jan", "feb", "mrt", "apr", "mei", "jun", "jul", "aug", "sep", "okt", "nov", "dec"};
}

core::DomainResult<TrialBalance> trial_balance(std::string company_id, core::Date date,
                                               std::span<const AccountRow> accounts, const SumsByAccount& sums) {
    Exact exact;
    TrialBalance answer{std::move(company_id), date, {}, {}, {}};
    for (const auto& account : accounts) {
        const Sums* account_sums = find(sums, account.id);
        // Tests the two totals and not their difference: an account with 100 debit and 100 credit
        // stays on the list with balance zero, while one without bookings is dropped.
        if (!account_sums || (account_sums->debit.is_zero() && account_sums->credit.is_zero())) continue;
        exact.add(answer.total_debit, account_sums->debit);
        exact.add(answer.total_credit, account_sums->credit);
        answer.lines.push_back(TrialBalanceLine{account.id, account.description, account.account_type,
                                                account_sums->debit, account_sums->credit,
                                                exact.minus(account_sums->debit, account_sums->credit)});
    }
    // The flag covers both totals and the balance of each line, so one check suffices before the
    // answer leaves.
    if (exact.failed) return std::unexpected(out_of_range());
    return answer;
}

core::DomainResult<BalanceSheet> balance_sheet(std::string company_id, core::Date date,
                                               std::span<const AccountRow> accounts, const SumsByAccount& sums,
                                               std::string_view result_account) {
    Exact exact;
    BalanceSheet answer{std::move(company_id), date, {}, {}, {}, {}};
    // The year's result, credit minus debit: what the profit-and-loss accounts hold plus what the
    // result account holds itself (a close or a hand booking moves the result there). Counted
    // once, however the account is typed, so a closed year shows it at zero.
    core::Decimal result;
    // Stays empty when the result account is not among the listed accounts, which makes the result
    // line fall back to its fixed name.
    std::optional<std::string> result_description;
    for (const auto& account : accounts) {
        const bool is_result_account = account.id == result_account;
        // Taken before the sums are looked up, because a result account without bookings must
        // still lend its name to the result line.
        if (is_result_account) result_description = account.description;
        const Sums* account_sums = find(sums, account.id);
        if (!account_sums) continue;
        const core::Decimal balance = exact.minus(account_sums->debit, account_sums->credit);
        if (is_result_account || account.account_type == AccountType::ProfitLoss) {
            // `balance` is debit minus credit, so subtracting it gives credit minus debit.
            // Turnover with balance -500 makes the result 500, and costs with balance 300 bring it
            // to 200, a profit.
            result = exact.minus(result, balance);
            // Without this step a result account typed as a balance account would also get an
            // ordinary line below and be counted twice.
            continue;
        }
        if (account.account_type != AccountType::Balance || balance.is_zero()) continue;
        // A credit balance is negative here. Both the line and the total take it without sign, so
        // the two sides can be compared as positive totals.
        if (balance.is_negative()) {
            answer.liabilities.push_back(BalanceSheetLine{account.id, account.description, balance.abs()});
            exact.add(answer.total_liabilities, balance.abs());
        } else {
            answer.assets.push_back(BalanceSheetLine{account.id, account.description, balance});
            exact.add(answer.total_assets, balance);
        }
    }
    if (!result.is_zero()) {
        // A profit is owed to the owners, a loss stands against them; the line keeps the id order
        // of its side.
        const bool profit = !result.is_negative();
        std::vector<BalanceSheetLine>& side = profit ? answer.liabilities : answer.assets;
        // Finds the first line with a greater id, compared byte by byte. This gives a sorted side
        // only if `accounts` came in ascending id order, as the lines are not sorted here. With no
        // greater id the result line goes last.
        const auto place = std::find_if(side.begin(), side.end(), [&](const BalanceSheetLine& line) {
            return std::string_view(line.account_id) > result_account;
        });
        side.insert(place,
                    BalanceSheetLine{std::string(result_account),
                                     result_description.value_or(std::string(result_line_description)), result.abs()});
        // The result must also enter its side's total. With assets of 1000 and other liabilities
        // of 800, a profit of 200 brings both sides to 1000.
        exact.add(profit ? answer.total_liabilities : answer.total_assets, result.abs());
    }
    if (exact.failed) return std::unexpected(out_of_range());
    return answer;
}

core::DomainResult<ProfitLoss> profit_loss(std::string company_id, core::Date from_date, core::Date to_date,
                                           std::span<const AccountRow> accounts, const SumsByAccount& sums) {
    Exact exact;
    ProfitLoss answer{std::move(company_id), from_date, to_date, {}, {}, {}, {}, {}};
    for (const auto& account : accounts) {
        if (account.account_type != AccountType::ProfitLoss) continue;
        const Sums* account_sums = find(sums, account.id);
        if (!account_sums) continue;
        const core::Decimal balance = exact.minus(account_sums->debit, account_sums->credit);
        if (balance.is_zero()) continue;
        ResultSide side = result_side(account.id);
        // Only an account whose number decides nothing gets here with `BySign`; a credit balance
        // makes it revenue and a debit balance expense, so its amount comes out positive.
        if (side == ResultSide::BySign) side = balance.is_negative() ? ResultSide::Revenue : ResultSide::Expense;
        // Revenue flips the sign of debit minus credit. Account 8000 with 500 credit shows 500;
        // with 200 debit from credit notes it shows -200 and lowers the revenue total.
        const bool revenue = side == ResultSide::Revenue;
        ProfitLossLine line{account.id, account.description, revenue ? balance.negated() : balance, account.category};
        if (revenue) {
            // The amount is added before the line is moved into the list, since a moved-from line
            // should no longer be read.
            exact.add(answer.total_revenue, line.amount);
            answer.revenue.push_back(std::move(line));
        } else {
            exact.add(answer.total_expenses, line.amount);
            answer.expenses.push_back(std::move(line));
        }
    }
    // The choice of side does not change this figure: a cost account with a credit balance of 50
    // enters as an expense of -50, which raises the net result by 50 just as revenue of 50 would.
    answer.net_result = exact.minus(answer.total_revenue, answer.total_expenses);
    if (exact.failed) return std::unexpected(out_of_range());
    return answer;
}

core::DomainResult<OpenBalances> open_balances(bool creditors, std::int32_t fiscal_year,
                                               std::span<const RelationLine> lines) {
    struct Relation {
        std::optional<std::string> name;
        Sums sums;
    };
    Exact exact;
    // The ordered map both gathers the scattered lines of a relation and yields the ascending id
    // order of the answer.
    std::map<std::string, Relation, std::less<>> relations;
    for (const auto& line : lines) {
        auto found = relations.find(line.relation_id);
        // The name comes from the first line seen for a relation; a different name on a later line
        // is ignored.
        if (found == relations.end())
            found = relations.emplace(line.relation_id, Relation{line.relation_name, {}}).first;
        Sums& sums = found->second.sums;
        exact.add(line.debit_credit == DebitCredit::Debit ? sums.debit : sums.credit, line.amount);
    }
    OpenBalances answer{creditors ? "creditors" : "debtors", fiscal_year, {}, {}};
    for (auto& [id, relation] : relations) {
        const Sums& sums = relation.sums;
        // The sign follows the kind of relation, so an amount still owed is positive in both
        // reports: a debtor with 300 debit and 100 credit has 200 open. An overpaid relation comes
        // out negative and is kept, which lowers the total.
        const core::Decimal balance =
            creditors ? exact.minus(sums.credit, sums.debit) : exact.minus(sums.debit, sums.credit);
        if (balance.is_zero()) continue;
        exact.add(answer.total_open, balance);
        answer.items.push_back(OpenBalanceItem{id, std::move(relation.name), sums.debit, sums.credit, balance});
    }
    if (exact.failed) return std::unexpected(out_of_range());
    return answer;
}

// The upper bounds are inclusive and the order of the tests does the rest: 30 gives 0, 31 gives 1,
// 90 gives 2 and 91 gives 3.
int age_bucket(std::int64_t age_days) noexcept {
    if (age_days <= 30) return 0;
    if (age_days <= 60) return 1;
    if (age_days <= 90) return 2;
    return 3;
}

core::DomainResult<Aging> aging(std::string type, bool creditors, std::int32_t fiscal_year, core::Date today,
                                std::span<const RelationLine> lines) {
    Exact exact;
    std::map<std::string, AgingItem, std::less<>> relations;
    // The side that raises what is owed: credit for creditors, debit for debtors. Amounts on the
    // other side are negated.
    const DebitCredit positive = creditors ? DebitCredit::Credit : DebitCredit::Debit;
    for (const auto& line : lines) {
        auto found = relations.find(line.relation_id);
        if (found == relations.end()) {
            found =
                relations.emplace(line.relation_id, AgingItem{line.relation_id, line.relation_name, {}, {}, {}, {}, {}})
                    .first;
        }
        AgingItem& item = found->second;
        const core::Decimal amount = line.debit_credit == positive ? line.amount : line.amount.negated();
        // An unreadable date gives age 0 and so the first bucket, which keeps the amount in the
        // relation's total.
        const core::Date booked = core::Date::parse(line.date).value_or(today);
        // The order must match the numbers `age_bucket` returns, since its result is used directly
        // as the index.
        const std::array<core::Decimal*, 4> buckets{&item.bucket_0_30, &item.bucket_31_60, &item.bucket_61_90,
                                                    &item.bucket_90_plus};
        exact.add(*buckets[static_cast<std::size_t>(age_bucket(today.days_since_epoch() - booked.days_since_epoch()))],
                  amount);
        exact.add(item.total, amount);
    }
    Aging answer{std::move(type), fiscal_year, today, {}, {}};
    for (auto& [id, item] : relations) {
        // Judged on the total alone. An old invoice of 100 in the last bucket and a recent payment
        // of -100 in the first cancel out, and neither amount reaches the column totals.
        if (item.total.is_zero()) continue;
        exact.add(answer.totals.bucket_0_30, item.bucket_0_30);
        exact.add(answer.totals.bucket_31_60, item.bucket_31_60);
        exact.add(answer.totals.bucket_61_90, item.bucket_61_90);
        exact.add(answer.totals.bucket_90_plus, item.bucket_90_plus);
        exact.add(answer.totals.total, item.total);
        answer.items.push_back(std::move(item));
    }
    if (exact.failed) return std::unexpected(out_of_range());
    return answer;
}

std::string percentage_change(const core::Decimal& difference, const core::Decimal& base) {
    if (base.is_zero()) return "0.0";
    // Multiplying before dividing keeps the digits of the ratio. When either step does not fit,
    // the answer is "0.0" and not an error, so the percentage cannot make a comparison fail.
    auto scaled = difference.checked_mul(core::Decimal::from_integer(100));
    auto ratio = scaled ? scaled->checked_div(base) : std::nullopt;
    if (!ratio) return "0.0";
    // Cut to one place by dropping digits: first to at most one place, then padded to exactly one.
    const core::Decimal cut = ratio->round_dp(1, core::Decimal::RoundingMode::TowardZero);
    auto exact_one = cut.rescale(1, core::Decimal::RoundingMode::TowardZero);
    std::string text = exact_one ? exact_one->to_string() : cut.to_string();
    // Cutting can drop the sign with the digits: a difference of -1 on a base of 3000 is -0.033
    // percent, cut to zero, and must read "-0.0".
    if (ratio->is_negative() && !text.starts_with('-')) text.insert(0, "-");
    return text;
}

core::DomainResult<Comparison> comparison(std::int32_t year1, std::int32_t year2, std::span<const AccountRow> accounts,
                                          const SumsByAccount& sums1, const SumsByAccount& sums2) {
    Exact exact;
    Comparison answer{"comparison", year1, year2, {}, {}};
    // Stands in for a year in which the account has no sums, so the code below needs no separate
    // case. The references `a` and `b` may point to it, so it has to outlive the loop body.
    const Sums none{};
    for (const auto& account : accounts) {
        const Sums* first = find(sums1, account.id);
        const Sums* second = find(sums2, account.id);
        const Sums& a = first ? *first : none;
        const Sums& b = second ? *second : none;
        if (a.debit.is_zero() && a.credit.is_zero() && b.debit.is_zero() && b.credit.is_zero()) continue;
        exact.add(answer.totals.year1_debit, a.debit);
        exact.add(answer.totals.year1_credit, a.credit);
        exact.add(answer.totals.year2_debit, b.debit);
        exact.add(answer.totals.year2_credit, b.credit);
        const core::Decimal balance1 = exact.minus(a.debit, a.credit);
        const core::Decimal balance2 = exact.minus(b.debit, b.credit);
        const core::Decimal difference = exact.minus(balance2, balance1);
        // The percentage is measured against the first year: balances of 200 and 250 give a
        // difference of 50 and "25.0". An account with a zero balance in the first year shows
        // "0.0", whatever the difference.
        answer.lines.push_back(ComparisonLine{account.id, account.description, account.account_type, a.debit, a.credit,
                                              balance1, b.debit, b.credit, balance2, difference,
                                              percentage_change(difference, balance1)});
    }
    if (exact.failed) return std::unexpected(out_of_range());
    return answer;
}

// The opening balance itself is not in the result: opening 100 with movements 10 and -30 starts
// the list with 110 and 80. The span's fixed extent guarantees twelve entries.
core::DomainResult<std::vector<core::Decimal>> running_balances(const core::Decimal& opening,
                                                                std::span<const core::Decimal, 12> movements) {
    Exact exact;
    std::vector<core::Decimal> values;
    values.reserve(12);
    core::Decimal running = opening;
    for (const auto& movement : movements) {
        running = exact.plus(running, movement);
        values.push_back(running);
    }
    if (exact.failed) return std::unexpected(out_of_range());
    return values;
}

std::vector<MissingBookingItem> missing_bookings(std::int32_t fiscal_year, unsigned elapsed,
                                                 std::span<const JournalPeriodCount> rows) {
    struct Journal {
        std::string id;
        std::string description;
        std::string type;
        // Zero-filled, so a month for which no row arrives counts as empty.
        std::array<std::int64_t, 12> counts{};
    };
    std::vector<Journal> journals;
    for (const auto& row : rows) {
        // The statement orders its rows by journal, so one journal's rows come together.
        if (journals.empty() || journals.back().id != row.journal_id)
            journals.push_back(Journal{row.journal_id, {}, {}, {}});
        Journal& journal = journals.back();
        journal.type = row.journal_type;
        journal.description = row.description.value_or("");
        // A row without a period, or with one outside 1 to 12, still registers its journal but
        // counts nothing. That is how a journal without bookings can show up as dormant.
        if (row.period_number && *row.period_number >= 1 && *row.period_number <= 12) {
            journal.counts[static_cast<std::size_t>(*row.period_number - 1)] = row.tx_count;
        }
    }
    std::vector<MissingBookingItem> items;
    for (const auto& journal : journals) {
        std::int64_t total = 0;
        for (auto count : journal.counts) total += count;
        // The total covers twelve months, not just the elapsed ones. A journal booked only in
        // month 9 is therefore not dormant when six months have elapsed; it gets six empty-month
        // items.
        if (total == 0) {
            items.push_back(MissingBookingItem{"dormant_journal", journal.id, journal.description, journal.type,
                                               std::nullopt, fiscal_year});
            // A dormant journal gets this single item instead of one for each empty month.
            continue;
        }
        // The second bound keeps the index inside the array when `elapsed` is above 12; with
        // `elapsed` 0 no month is reported.
        for (unsigned period = 1; period <= elapsed && period <= 12; ++period) {
            if (journal.counts[period - 1] != 0) continue;
            items.push_back(MissingBookingItem{"empty_month", journal.id, journal.description, journal.type,
                                               static_cast<std::int64_t>(period), fiscal_year});
        }
    }
    sort_missing_bookings(items);
    return items;
}

void sort_missing_bookings(std::vector<MissingBookingItem>& items) {
    std::stable_sort(items.begin(), items.end(), [](const MissingBookingItem& a, const MissingBookingItem& b) {
        const std::int64_t period_a = a.period_number.value_or(0);
        const std::int64_t period_b = b.period_number.value_or(0);
        // Items without a period count as 0 and so end up behind months 12 to 1.
        if (period_a != period_b) return period_a > period_b;
        return a.journal_type < b.journal_type;
    });
}

std::optional<core::Date> advance_run_date(core::Date date, std::string_view interval,
                                           std::optional<std::int64_t> day) noexcept {
    if (interval == "weekly") return date.add_days(7);
    const std::int32_t months = interval == "quarterly" ? 3 : interval == "yearly" ? 12 : 1;
    // Counts months from year 0 so that a step can cross the year end. November 2024 plus 3 gives
    // 24301, which splits into year 2025 and month 2.
    const std::int64_t total = static_cast<std::int64_t>(date.year()) * 12 + (date.month() - 1) + months;
    // Integer division in C++ rounds toward zero, so negative totals need this shift to round
    // down; otherwise the month below would leave 1 to 12.
    const std::int64_t year = total >= 0 ? total / 12 : (total - 11) / 12;
    const unsigned month = static_cast<unsigned>(total - year * 12) + 1;
    // Must come before the year is narrowed to 32 bits for `from_ymd`.
    if (year < core::Date::min_year || year > core::Date::max_year) return std::nullopt;
    // Without a fixed day a lowered day sticks: 31 January leads to 28 February and then 28 March.
    // With `day` 31 the run after February is on 31 March again.
    std::int64_t wanted = day.value_or(date.day());
    wanted = std::clamp<std::int64_t>(wanted, 1, 31);
    for (auto d = static_cast<unsigned>(wanted); d >= 1; --d) {
        if (auto target = core::Date::from_ymd(static_cast<std::int32_t>(year), month, d)) return target;
    }
    return date.add_days(30);
}

core::DomainResult<core::Decimal> template_liquidity_effect(std::string_view lines) {
    // The last argument turns exceptions off, so unreadable text comes back as a discarded value,
    // tested next.
    const auto document = nlohmann::json::parse(lines, nullptr, false);
    if (document.is_discarded() || !document.is_array()) return core::Decimal();
    Exact exact;
    core::Decimal effect;
    for (const auto& element : document) {
        if (!element.is_object()) continue;
        const auto account = element.find("account_id");
        // The type test must precede `get_ref`, which throws on a value that is not a string.
        if (account == element.end() || !account->is_string() ||
            !starts_with_liquid(account->get_ref<const std::string&>())) {
            continue;
        }
        // A line that names no amount text books nothing; one whose text does not read is a fault.
        core::Decimal amount;
        if (const auto given = element.find("amount"); given != element.end() && given->is_string()) {
            const auto& text = given->get_ref<const std::string&>();
            const auto read = core::Decimal::parse(text);
            // One unreadable amount on a liquid account fails the whole template; lines on other
            // accounts are skipped before their amount is looked at.
            if (!read) return std::unexpected(core::DomainError::storage("Invalid amount in DB: '" + text + "'"));
            amount = *read;
        }
        // A line without a readable side counts as debit. When a side is given, only the exact
        // text "Debit" is debit.
        bool debit = true;
        if (const auto side = element.find("debit_credit"); side != element.end() && side->is_string()) {
            debit = side->get_ref<const std::string&>() == "Debit";
        }
        // Lines between two liquid accounts cancel out: 500 debit on 1100 and 500 credit on 1000
        // have effect 0.
        effect = debit ? exact.plus(effect, amount) : exact.minus(effect, amount);
    }
    if (exact.failed) return std::unexpected(out_of_range());
    return effect;
}

// The lower bound matters to `forecast`, which computes `weeks - 1` in unsigned arithmetic and
// would wrap at 0.
std::uint32_t forecast_weeks(std::optional<std::uint32_t> requested) noexcept {
    const std::uint32_t weeks = requested.value_or(12);
    return std::clamp<std::uint32_t>(weeks, 1, 52);
}

core::DomainResult<Forecast> forecast(const ForecastInput& input, std::span<const OpenItemLine> lines,
                                      std::span<const RecurringTemplate> templates) {
    struct OpenItem {
        Sums sums;
        std::optional<std::string> date;
    };
    Exact exact;
    // Lines with the same account and invoice reference form one item, so a payment reduces the
    // invoice it refers to.
    std::map<std::pair<std::string, std::string>, OpenItem> items;
    for (const auto& line : lines) {
        OpenItem& item = items[{line.account_id, line.invoice_ref}];
        exact.add(line.debit_credit == DebitCredit::Debit ? item.sums.debit : item.sums.credit, line.amount);
        // Dates are compared as text, which finds the latest one as long as they are written year
        // first with fixed widths.
        if (!item.date || line.effective_date > *item.date) item.date = line.effective_date;
    }

    const std::uint32_t weeks = input.weeks;
    const std::int64_t today = input.today.days_since_epoch();
    std::vector<core::Decimal> receipts(weeks);
    std::vector<core::Decimal> payments(weeks);
    // Gives the zero-based week of a day that must not lie before today. Later days are held in
    // the last week: with 12 weeks, day 84 would give index 12 and is put in 11.
    const auto week_of = [&](std::int64_t day) {
        return static_cast<std::size_t>(std::min<std::int64_t>((day - today) / 7, weeks - 1));
    };
    // Real ledgers are far inside this; beyond it a settlement date leaves the calendar.
    if (std::llabs(input.payment_days) > 100'000'000) {
        return std::unexpected(core::DomainError::validation("payment_days moves the expected dates off the calendar"));
    }
    const core::Decimal smallest = *core::Decimal::from_scaled(1, 2);
    for (const auto& [key, item] : items) {
        const auto date = item.date ? core::Date::parse(*item.date) : std::nullopt;
        // An item whose date does not read is left out of the forecast, unlike in `aging`, where
        // such a date counts as today.
        if (!date) continue;
        const core::Decimal open = exact.minus(item.sums.debit, item.sums.credit).abs();
        if (open < smallest) continue;
        const auto expected = date->add_days(input.payment_days);
        if (!expected) {
            return std::unexpected(
                core::DomainError::validation("payment_days moves the expected dates off the calendar"));
        }
        // An expected date in the past moves to today, so overdue items fall in the first week.
        // Without this a negative day count could turn into a huge index.
        const std::size_t week = week_of(std::max(expected->days_since_epoch(), today));
        // The sign was dropped above, so the account id alone picks the side: ids beginning "16"
        // are payments, other ids receipts.
        auto& target = key.first.starts_with("16") ? payments : receipts;
        exact.add(target[week], open);
    }

    const std::int64_t horizon = today + 7 * static_cast<std::int64_t>(weeks);
    for (const auto& recurring : templates) {
        const auto next = core::Date::parse(recurring.next_run_date);
        if (!next) continue;
        auto effect = template_liquidity_effect(recurring.lines);
        // An unreadable template amount fails the whole forecast, whereas an unreadable run date
        // above merely skips that template.
        if (!effect) return std::unexpected(std::move(effect.error()));
        if (effect->is_zero()) continue;
        const std::string interval = recurring.recurrence_interval.value_or("monthly");
        std::optional<core::Date> run = next;
        // Ends at the horizon, when the next date leaves the calendar, or after 100 runs. Runs
        // before today use up visits too but book nothing; a weekly template needs at most 53
        // visits from today through 52 weeks.
        for (int visited = 0; run && visited < 100 && run->days_since_epoch() <= horizon; ++visited) {
            if (run->days_since_epoch() >= today) {
                const std::size_t week = week_of(run->days_since_epoch());
                if (effect->is_negative()) {
                    exact.add(payments[week], effect->abs());
                } else {
                    exact.add(receipts[week], *effect);
                }
            }
            run = advance_run_date(*run, interval, recurring.recurring_day);
        }
    }

    Forecast answer{input.starting_balance, input.today, weeks, input.payment_days, {}};
    core::Decimal running = input.starting_balance;
    for (std::uint32_t n = 1; n <= weeks; ++n) {
        const core::Decimal net = exact.minus(receipts[n - 1], payments[n - 1]);
        // Each week starts from the ending balance of the one before. With 1000 at the start,
        // receipts of 300 and payments of 500 leave 800 for week 2 to start from.
        running = exact.plus(running, net);
        // Week n ends 7 times n days after today, so the weeks run from today and not from a fixed
        // weekday.
        const auto ending = input.today.add_days(7 * static_cast<std::int64_t>(n));
        if (!ending) return std::unexpected(core::DomainError::validation("The forecast leaves the calendar"));
        answer.items.push_back(ForecastWeek{n, *ending, receipts[n - 1], payments[n - 1], net, running});
    }
    if (exact.failed) return std::unexpected(out_of_range());
    return answer;
}

std::string local_rfc3339(const core::DateTime& at) {
    std::string text = core::format_local(at, "%Y-%m-%dT%H:%M:%S");
    const std::uint32_t nanos = at.nanoseconds();
    if (nanos != 0) {
        // The coarser unit is tested first, because whole milliseconds also divide by 1000.
        // 5,000,000 nanoseconds give ".005", where the padding keeps the value right, and
        // 250,500,000 give ".250500".
        if (nanos % 1'000'000 == 0) {
            text += fmt::format(".{:03}", nanos / 1'000'000);
        } else if (nanos % 1'000 == 0) {
            text += fmt::format(".{:06}", nanos / 1'000);
        } else {
            text += fmt::format(".{:09}", nanos);
        }
    }
    std::string offset = core::format_local(at, "%z");
    // `%z` writes the offset without a colon, so "+0100" becomes "+01:00"; text of another length
    // is left as it is.
    if (offset.size() == 5) offset.insert(3, ":");
    return text + offset;
}

}  // namespace reports::rules
