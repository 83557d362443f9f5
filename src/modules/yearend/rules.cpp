/*
 * Folds stored lines into sums and turns those sums into booking lines, without reading or keeping
 * anything outside its arguments. Signs differ by step: `net_result` yields credit minus debit,
 * the sign `result_lines` takes, while the balance maps hold debit minus credit, which
 * `opening_lines` takes. `with_result_hold` and `relation_balances` fit between the folding and
 * the opening lines: one adjusts the map to carry, the other splits accounts of it per relation. A
 * sum that leaves the decimal range ends the calculation with an error, so no partial total is
 * returned.
 */
#include "modules/yearend/rules.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/date.hpp"
#include "core/text.hpp"
#include "modules/ledger/public/periods.hpp"

namespace yearend {

namespace {

using core::Decimal;
using core::DomainError;
using core::DomainResult;
using formats::DebitCredit;
using ledger::TransactionLine;

DomainError out_of_range() { return DomainError::validation("Year totals exceed the supported amount range"); }

// Sets only the fields every line here shares; the rest keep their defaults, and `opening_lines`
// adds the relation afterwards. Callers pass an amount without sign, since `side` carries the
// direction.
TransactionLine make_line(std::int64_t number, std::string_view account, std::string description, Decimal amount,
                          DebitCredit side, const core::Date& date) {
    TransactionLine line;
    line.line_nr = number;
    line.account_id = std::string(account);
    line.effective_date = date;
    line.description = std::move(description);
    line.amount = amount;
    line.debit_credit = side;
    return line;
}

}  // namespace

// Sums both sides apart and subtracts once at the end: credits of 1000 and debits of 600 give 400,
// a profit. Either total can overflow even where the difference would fit. No rows give zero.
DomainResult<Decimal> net_result(const std::vector<LineRow>& rows) {
    Decimal debit;
    Decimal credit;
    for (const auto& row : rows) {
        if (!row.debit_credit) continue;
        // The comparison is exact, case included; any other text yields a null pointer and the row
        // counts on neither side.
        Decimal* total = *row.debit_credit == "Debit" ? &debit : *row.debit_credit == "Credit" ? &credit : nullptr;
        if (!total) continue;
        auto sum = total->checked_add(row.amount);
        if (!sum) return std::unexpected(out_of_range());
        *total = *sum;
    }
    auto net = credit.checked_sub(debit);
    if (!net) return std::unexpected(out_of_range());
    return *net;
}

DomainResult<std::map<std::string, Decimal>> balances(const std::vector<LineRow>& rows) {
    std::map<std::string, Decimal> result;
    for (const auto& row : rows) {
        // The first row of an account creates its entry at zero, and an account whose rows cancel
        // out stays in the map with zero.
        Decimal& balance = result[row.account_id];
        const Decimal& amount = row.amount;
        // A row without a side counts as credit here, whereas `net_result` passes it over.
        const bool debit = row.debit_credit && *row.debit_credit == "Debit";
        auto next = debit ? balance.checked_add(amount) : balance.checked_sub(amount);
        if (!next) return std::unexpected(out_of_range());
        balance = *next;
    }
    return result;
}

// For a profit of 400 the result booking leaves the result account at +400 and the profit-and-loss
// rows sum to -400, so the account is carried at zero.
DomainResult<std::map<std::string, Decimal>> with_result_hold(std::map<std::string, Decimal> balance_sheet,
                                                              std::string_view result_account,
                                                              const std::vector<LineRow>& profit_loss_rows) {
    auto held = balances(profit_loss_rows);
    if (!held) return std::unexpected(std::move(held.error()));
    // An account absent from the balance sheet gets an entry at zero here, so the held result is
    // carried even then.
    Decimal& carried = balance_sheet[std::string(result_account)];
    for (const auto& [account, balance] : *held) {
        auto next = carried.checked_add(balance);
        if (!next) return std::unexpected(out_of_range());
        carried = *next;
    }
    return balance_sheet;
}

// Both lines carry the same unsigned amount, so they balance. A net of zero takes the first branch
// and still gives two lines, of zero; a net of -250 debits the capital account 250 and credits the
// result account 250.
std::vector<TransactionLine> result_lines(const Decimal& net, std::int32_t year, std::string_view result_account,
                                          std::string_view capital_account, const core::Date& date) {
    const std::string y = std::to_string(year);
    if (!net.is_negative()) {
        return {make_line(1, result_account, "Result " + y, net, DebitCredit::Debit, date),
                make_line(2, capital_account, "Result " + y + " to equity", net, DebitCredit::Credit, date)};
    }
    const Decimal loss = net.negated();
    return {make_line(1, capital_account, "Loss " + y, loss, DebitCredit::Debit, date),
            make_line(2, result_account, "Loss " + y + " to equity", loss, DebitCredit::Credit, date)};
}

DomainResult<RelationBalances> relation_balances(const std::vector<LineRow>& rows,
                                                 const std::vector<std::string>& accounts) {
    RelationBalances result;
    for (const auto& row : rows) {
        if (!row.relation_id || std::find(accounts.begin(), accounts.end(), row.account_id) == accounts.end()) {
            continue;
        }
        // Reached only past the filter, so an account without a relation on any row gets no entry
        // and `opening_lines` opens it with a single line.
        Decimal& balance = result[row.account_id][*row.relation_id];
        // Must choose the side as `balances` does; otherwise the remainder `opening_lines`
        // computes would hold the difference.
        const bool debit = row.debit_credit && *row.debit_credit == "Debit";
        auto next = debit ? balance.checked_add(row.amount) : balance.checked_sub(row.amount);
        if (!next) return std::unexpected(out_of_range());
        balance = *next;
    }
    return result;
}

// Dereferencing the result is sound only while every error return of the other overload lies
// behind a match in `by_relation`, which is empty here. A new failure there needs handling here
// too.
std::vector<TransactionLine> opening_lines(const std::map<std::string, Decimal>& balances, const core::Date& date) {
    // Without relation accounts no sum is made that could overflow.
    return *opening_lines(balances, {}, date);
}

DomainResult<std::vector<TransactionLine>> opening_lines(const std::map<std::string, Decimal>& balances,
                                                         const RelationBalances& by_relation, const core::Date& date) {
    static const Decimal smallest = *Decimal::parse("0.001");
    std::vector<TransactionLine> lines;
    const auto add = [&](const std::string& account, const Decimal& balance,
                         const std::optional<std::string>& relation) {
        if (balance.abs() < smallest) return;
        // Numbering by the lines already added leaves no gap where a small balance was skipped.
        auto line = make_line(static_cast<std::int64_t>(lines.size()) + 1, account, "Opening balance", balance.abs(),
                              balance.is_negative() ? DebitCredit::Credit : DebitCredit::Debit, date);
        line.relation_id = relation;
        lines.push_back(std::move(line));
    };
    for (const auto& [account, balance] : balances) {
        const auto split = by_relation.find(account);
        if (split == by_relation.end()) {
            add(account, balance, std::nullopt);
            continue;
        }
        // With a balance of 500 and relations owing 300 and 250, the remainder is -50: a credit of
        // 50 without relation, then debits of 300 and 250, which again add up to 500.
        Decimal without_relation = balance;
        for (const auto& [relation, owed] : split->second) {
            auto rest = without_relation.checked_sub(owed);
            if (!rest) return std::unexpected(out_of_range());
            without_relation = *rest;
        }
        add(account, without_relation, std::nullopt);
        for (const auto& [relation, owed] : split->second) add(account, owed, relation);
    }
    return lines;
}

DomainResult<void> refuse_days_out_of_range(std::int32_t year, unsigned start_month, bool with_next_year) {
    // A start month outside 1 to 12 is taken as January rather than refused.
    const unsigned month = start_month >= 1 && start_month <= 12 ? start_month : 1;
    // Days named by their parts, the years in 64 bits, so that the years next to the ends of the
    // 32-bit range are named as they are and never wrap.
    struct DayParts {
        std::int64_t year = 0;
        unsigned month = 1;
        unsigned day = 1;
    };
    const auto first_day = [&](std::int64_t fiscal_year) {
        const ledger::periods::CalendarMonth first = ledger::periods::period_month(fiscal_year, month, 1);
        return DayParts{first.year, first.month, 1};
    };
    const ledger::periods::CalendarMonth last = ledger::periods::period_month(year, month, 12);
    // The order of this list decides which day the error names when several are out of range.
    std::vector<DayParts> days = {DayParts{last.year, last.month, core::Date::days_in_month(last.year, last.month)},
                                  first_day(year)};
    // Widened before adding, so the largest 32-bit year does not overflow. Year 9999 from January
    // passes without this day and is refused with it.
    if (with_next_year) days.push_back(first_day(static_cast<std::int64_t>(year) + 1));
    for (const DayParts& day : days) {
        if (day.year >= first_year && day.year <= last_year) continue;
        return std::unexpected(
            DomainError::validation(core::key_text("error.invalid_date", {{"year", std::to_string(day.year)},
                                                                          {"month", std::to_string(day.month)},
                                                                          {"day", std::to_string(day.day)}})));
    }
    return {};
}

}  // namespace yearend
