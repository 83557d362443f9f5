/*
 * Answers the reports' questions about one company by filling a ledger line filter, handing it to
 * the ledger's reads and reshaping the rows into report records. Small helpers build the filters
 * shared by several reads and fold balances per period into twelve figures. Names, mail counts and
 * recurring templates come from other modules, the templates through a hook that has to be
 * installed first. A failed read is passed up with its own error, and a sum outside the decimal
 * range fails the call instead of giving a wrong figure.
 */
#include "modules/reports/store.hpp"

#include <utility>

#include "core/hook.hpp"
#include "modules/companies/public/directory.hpp"
#include "modules/ledger/public/reads.hpp"
#include "modules/mailbox/public/inbox_counts.hpp"
#include "modules/relations/public/lookup.hpp"
#include "modules/reports/public/recurring_templates.hpp"
#include "shared/records_json.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace reports::store {

namespace {

using storage_sqlite::support::lift;
namespace reads = ledger::reads;

// Being constinit, the hook is ready before any dynamic initialisation runs, so a reader may be
// registered that early. The lambda answers until then: a missing reader is an error, not an empty
// list of templates.
constinit core::Hook<RecurringTemplatesReader> recurring_templates_reader{
    [] { return core::DomainError::internal("no reader of recurring templates is installed"); }};

// The accounts the liquidity figures count: cash and bank.
const std::vector<std::string> liquid_prefixes{"10", "11"};

// The one error for every checked sum or difference below that has no result.
core::DomainError out_of_range() {
    return core::DomainError::storage("A report total exceeds the range of exact decimals");
}

// Limits by company, year and dates alone; a caller such as relation_lines adds its account and
// relation conditions to the returned filter.
reads::LineFilter window_filter(std::string_view company_id, const LineWindow& window) {
    reads::LineFilter filter;
    filter.company_id = std::string(company_id);
    filter.fiscal_year = window.fiscal_year;
    filter.from = window.from;
    filter.to = window.to;
    // A line stored above the largest bookable amount cannot fail a report.
    filter.oversized = reads::Oversized::left_out;
    return filter;
}

// Sets no time bound: each caller adds its own, be it a year, a period range or a last day.
reads::LineFilter liquid_filter(std::string_view company_id) {
    reads::LineFilter filter;
    filter.company_id = std::string(company_id);
    filter.account_prefixes = liquid_prefixes;
    filter.in_chart_only = true;
    filter.oversized = reads::Oversized::left_out;
    return filter;
}

// Per period 1..12 the balance of the filtered lines: credit minus debit when
// `credit_positive`, else debit minus credit.
core::DomainResult<Months> period_figures(sqlite::Pool& pool, reads::LineFilter filter, bool credit_positive) {
    // Replaces any period range the caller set. The bounds also protect the array index below,
    // since period 0 or 13 would fall outside the twelve figures.
    filter.first_period = 1;
    filter.last_period = 12;
    auto groups = reads::balances(pool, filter, reads::Grouping::period);
    if (!groups) return std::unexpected(std::move(groups.error()));
    // Value-initialised, so a period for which the ledger returns no group keeps this starting
    // figure.
    Months months{};
    for (const auto& group : *groups) {
        // With debit 100 and credit 250 the figure is 150 when `credit_positive`, else -150.
        auto net = credit_positive ? group.credit.checked_sub(group.debit) : group.debit.checked_sub(group.credit);
        if (!net) return std::unexpected(out_of_range());
        // Period 1 lands at index 0 and period 12 at index 11. This assigns and does not add, so
        // it relies on one group per period.
        months[static_cast<std::size_t>(group.period_number - 1)] = *net;
    }
    return months;
}

}  // namespace

core::DomainResult<std::vector<AccountRow>> list_accounts(sqlite::Pool& pool, std::string_view company_id,
                                                          std::optional<AccountType> type) {
    // The limit goes into the read itself; the result does not tell whether it was reached.
    auto found = reads::accounts(pool, company_id, type, account_limit);
    if (!found) return std::unexpected(std::move(found.error()));
    std::vector<AccountRow> rows;
    rows.reserve(found->size());
    for (auto& account : *found) {
        rows.push_back(AccountRow{std::move(account.id), std::move(account.description), account.account_type,
                                  std::move(account.category)});
    }
    return rows;
}

// Keeps debit and credit apart, leaving the sign to the caller. An account without a group has no
// entry, so a missing key means no lines in the window. The transparent comparator allows lookups
// by string_view.
core::DomainResult<std::map<std::string, Sums, std::less<>>> account_sums(sqlite::Pool& pool,
                                                                          std::string_view company_id,
                                                                          const LineWindow& window) {
    auto groups = reads::balances(pool, window_filter(company_id, window), reads::Grouping::account);
    if (!groups) return std::unexpected(std::move(groups.error()));
    std::map<std::string, Sums, std::less<>> sums;
    for (auto& group : *groups) sums.emplace(std::move(group.account_id), Sums{group.debit, group.credit});
    return sums;
}

// Joins two reads in memory: the lines keep the order of the first, and the second supplies names
// by relation id.
core::DomainResult<std::vector<RelationLine>> relation_lines(sqlite::Pool& pool, std::string_view company_id,
                                                             const LineWindow& window, std::string_view pattern) {
    reads::LineFilter filter = window_filter(company_id, window);
    filter.relation_required = true;
    filter.account_like = std::string(pattern);
    auto found = reads::lines(pool, filter, reads::LineOrder::relation_date);
    if (!found) return std::unexpected(std::move(found.error()));
    auto names = relations::lookup::names(pool, company_id);
    if (!names) return std::unexpected(std::move(names.error()));
    std::map<std::string, std::optional<std::string>, std::less<>> name_of;
    for (auto& [id, name] : *names) name_of.emplace(id, std::move(name));
    std::vector<RelationLine> lines;
    lines.reserve(found->size());
    for (auto& line : *found) {
        std::string relation_id = line.relation_id.value_or("");
        // Looked up before the id is moved into the row. An unknown relation and one without a
        // name both end as nullopt; a found name is copied because several lines may share it.
        auto name = name_of.find(relation_id);
        lines.push_back(RelationLine{std::move(relation_id), name == name_of.end() ? std::nullopt : name->second,
                                     std::move(line.date), line.value, line.side});
    }
    return lines;
}

core::DomainResult<std::optional<std::string>> company_name(sqlite::Pool& pool, std::string_view company_id) {
    return companies::company_name(pool, company_id);
}

core::DomainResult<Months> monthly_totals(sqlite::Pool& pool, std::string_view company_id, std::int32_t fiscal_year,
                                          std::string_view prefix, bool credit_positive) {
    reads::LineFilter filter;
    filter.company_id = std::string(company_id);
    filter.fiscal_year = fiscal_year;
    filter.account_type = AccountType::ProfitLoss;
    filter.account_prefixes = {std::string(prefix)};
    // Keeps opening journals out of the monthly result, even where they are booked in periods 1 to
    // 12.
    filter.opening_excluded = true;
    filter.oversized = reads::Oversized::left_out;
    return period_figures(pool, std::move(filter), credit_positive);
}

core::DomainResult<core::Decimal> liquid_opening(sqlite::Pool& pool, std::string_view company_id,
                                                 std::int32_t fiscal_year) {
    // The two filters do not overlap, so no line counts twice: for 2024, one takes the years
    // before 2024 and the other only period 0 of 2024. Adding the figures of liquid_movements
    // gives the balance after period 12, for example 500 opening, -200 and 300 moved, 600 at the
    // end.
    reads::LineFilter earlier = liquid_filter(company_id);
    earlier.before_fiscal_year = fiscal_year;
    reads::LineFilter opening = liquid_filter(company_id);
    opening.fiscal_year = fiscal_year;
    opening.first_period = 0;
    opening.last_period = 0;
    auto before = reads::total(pool, earlier);
    if (!before) return std::unexpected(std::move(before.error()));
    auto start = reads::total(pool, opening);
    if (!start) return std::unexpected(std::move(start.error()));
    auto first = before->net();
    if (!first) return std::unexpected(out_of_range());
    auto second = start->net();
    if (!second) return std::unexpected(out_of_range());
    // Both parts may fit the decimal range while their sum does not, hence a third check.
    auto sum = first->checked_add(*second);
    if (!sum) return std::unexpected(out_of_range());
    return *sum;
}

core::DomainResult<Months> liquid_movements(sqlite::Pool& pool, std::string_view company_id, std::int32_t fiscal_year) {
    reads::LineFilter filter = liquid_filter(company_id);
    filter.fiscal_year = fiscal_year;
    // False means debit minus credit, so money coming in is positive: debit 300 and credit 500
    // give -200. Opening journals are not filtered out here, unlike in monthly_totals.
    return period_figures(pool, std::move(filter), false);
}

core::DomainResult<core::Decimal> liquid_balance_on(sqlite::Pool& pool, std::string_view company_id, core::Date day) {
    reads::LineFilter filter = liquid_filter(company_id);
    // No fiscal year is set, so the date alone decides which lines count.
    filter.to = day;
    auto sums = reads::total(pool, filter);
    if (!sums) return std::unexpected(std::move(sums.error()));
    auto net = sums->net();
    if (!net) return std::unexpected(out_of_range());
    return *net;
}

core::DomainResult<std::vector<OpenItemLine>> open_item_lines(sqlite::Pool& pool, std::string_view company_id) {
    reads::LineFilter filter;
    filter.company_id = std::string(company_id);
    filter.account_prefixes = {"13", "16"};
    filter.in_chart_only = true;
    filter.invoice_ref_required = true;
    // Only a lower bound, and no fiscal year, so invoices from earlier years are included.
    filter.first_period = 1;
    filter.opening_excluded = true;
    // The invoices still open when the books were opened (an imported year) are open items too.
    filter.opening_items_kept = true;
    auto found = reads::lines(pool, filter);
    if (!found) return std::unexpected(std::move(found.error()));
    std::vector<OpenItemLine> lines;
    lines.reserve(found->size());
    for (auto& line : *found) {
        // Side and amount stay separate, and lines sharing an invoice reference are not netted
        // here.
        lines.push_back(OpenItemLine{std::move(line.account_id), line.invoice_ref.value_or(""), line.side, line.value,
                                     std::move(line.effective_date)});
    }
    return lines;
}

core::DomainResult<std::vector<RecurringTemplate>> recurring_templates(sqlite::Pool& pool,
                                                                       std::string_view company_id) {
    // Runs whichever reader is installed; its rows become records here, and a row that cannot be
    // read fails the whole call.
    auto rows = recurring_templates_reader.call(pool, company_id);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return lift(sql::read_rows<RecurringTemplate>(*rows));
}

core::DomainResult<std::vector<JournalPeriodCount>> journal_period_counts(sqlite::Pool& pool,
                                                                          std::string_view company_id,
                                                                          std::int32_t fiscal_year) {
    auto found = reads::journal_period_counts(pool, company_id, fiscal_year);
    if (!found) return std::unexpected(std::move(found.error()));
    std::vector<JournalPeriodCount> counts;
    counts.reserve(found->size());
    for (auto& count : *found) {
        // The journal type leaves as text, while the period is passed on as it came, including
        // when it is absent.
        counts.push_back(JournalPeriodCount{std::move(count.journal_id), std::move(count.description),
                                            std::string(formats::to_string(count.journal_type)), count.period_number,
                                            count.count});
    }
    return counts;
}

core::DomainResult<std::int64_t> pending_mail_count(sqlite::Pool& pool, std::string_view company_id) {
    // The status is passed as text, so this literal has to match the mailbox's own spelling.
    return mailbox::inbox_counts::in_status(pool, company_id, "pending", false);
}

}  // namespace reports::store

namespace reports {

// Sits outside the store namespace but sets the hook that recurring_templates calls, and returns
// whatever the hook's install gives back.
RecurringTemplatesReader register_recurring_templates_reader(RecurringTemplatesReader reader) noexcept {
    return store::recurring_templates_reader.install(reader);
}

}  // namespace reports
