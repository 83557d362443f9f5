/*
 * Turns a report configuration into a table of ledger sums with variance columns, totals and Dutch
 * insight sentences, and writes that table as JSON. A run validates the configuration, settles the
 * date range, refuses too many columns, and only then lays the columns out and fills one ledger
 * query. The column list ties the steps together: its condition columns match the returned sums by
 * order, and its difference and percentage columns hold the indexes of the two cells they compare.
 * Variance cells, totals, sorting and insights are worked out here after the query, in that order,
 * because each step reads what the one before it filled in.
 */
#include "modules/custom_reports/public/engine.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/date.hpp"
#include "core/text.hpp"
#include "modules/analysis/public/line_values.hpp"

namespace custom_reports {

namespace {

using core::Decimal;

// Indexed by month minus one. The labels serve both the column headings and the period names in
// the insight sentences.
constexpr std::array<std::string_view, 12> month_labels{"jan", "feb", "mrt", "apr", "mei", "jun",
                                                        "jul", "aug", "sep", "okt", "nov", "dec"};

// A sum that does not fit gives back the left operand, so a running total stays at the last value
// that fitted.
Decimal plus(const Decimal& a, const Decimal& b) {
    auto sum = a.checked_add(b);
    return sum ? *sum : a;
}

// A difference that does not fit gives back the left operand unchanged, so callers need no error
// path.
Decimal minus(const Decimal& a, const Decimal& b) {
    auto difference = a.checked_sub(b);
    return difference ? *difference : a;
}

// (c - p) / |p| x 100; the largest decimal when there is nothing to compare with.
Decimal percentage_change(const Decimal& current, const Decimal& previous) {
    // The zero test comes before the division. The same largest value is returned when the
    // division or the multiplication by 100 does not fit.
    if (previous.is_zero()) return Decimal::max_value();
    // Dividing by the absolute value lets the sign follow the direction of the change. From -200
    // to -100 gives 100 / 200 x 100 = 50, a rise, where dividing by -200 would give a fall.
    auto quotient = minus(current, previous).checked_div(previous.abs());
    auto scaled = quotient ? quotient->checked_mul(Decimal::from_integer(100)) : std::nullopt;
    return scaled ? *scaled : Decimal::max_value();
}

using ledger::reads::DateWindow;

// Both ends of a window are inclusive, so the last day must be the real one for that month and
// year, leap years included.
DateWindow month_window(std::int32_t year, unsigned month) {
    return {year, month, 1, year, month, core::Date::days_in_month(year, month)};
}

// Takes a quarter from 1 to 4. Quarter 3 gives first = 2 x 3 + 1 = 7 and last = 9, so the window
// runs from 1 July to 30 September.
DateWindow quarter_window(std::int32_t year, unsigned quarter) {
    const unsigned first = (quarter - 1) * 3 + 1;
    const unsigned last = first + 2;
    return {year, first, 1, year, last, core::Date::days_in_month(year, last)};
}

DateWindow year_window(std::int32_t year) { return {year, 1, 1, year, 12, 31}; }

// Money as the Dutch sentence writes it: two places, a decimal comma.
std::string money_nl(const Decimal& value) {
    // The padding below works on the text with its decimal point, so the comma is put in last. No
    // thousands separator is added.
    std::string text = value.round_dp(2).to_string();
    auto point = text.find('.');
    if (point == std::string::npos) {
        text += ".00";
    } else {
        // Fills up to two places: "12.5" has 4 - 2 - 1 = 1 digit after the point, so one zero is
        // added. The min keeps the unsigned subtraction from wrapping if there are more than two
        // digits.
        text.append(2 - std::min<std::size_t>(2, text.size() - point - 1), '0');
    }
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

// A value that is not finite or cannot be converted becomes zero, and a zero threshold holds
// nothing back.
Decimal threshold_of(double value) {
    auto converted = std::isfinite(value) ? Decimal::from_f64(value) : std::nullopt;
    return converted ? *converted : Decimal();
}

// Needs the current and the previous condition column to be the last two in the list, in that
// order. With fewer than two columns the index subtraction would wrap.
void add_variance(std::vector<ReportColumn>& columns, std::string difference_label, std::string percentage_label) {
    // Both indexes are taken before the first push, since each push moves the end of the list.
    const std::size_t current = columns.size() - 2;
    const std::size_t previous = columns.size() - 1;
    columns.push_back({std::move(difference_label), ReportColumn::Kind::difference, {}, current, previous});
    columns.push_back({std::move(percentage_label), ReportColumn::Kind::percentage, {}, current, previous});
}

}  // namespace

// Returns the error key of the first rule that is broken, or nothing when the configuration
// passes. It looks only at the configuration itself and does not check that the ids in it exist.
std::optional<std::string> validate(const ReportConfig& config) {
    if (const auto* group = std::get_if<RowSpec::AccountGroup>(&config.rows.value)) {
        if (group->level < 1 || group->level > 5) return "error.report.invalid_account_group_level";
    }
    if (const auto* dimension = std::get_if<RowSpec::Dimension>(&config.rows.value)) {
        if (core::trim(dimension->dimension_id).empty()) return "error.report.empty_dimension_id";
    }
    const auto& filter = config.filter;
    if (filter.account_range && (filter.account_range->first.empty() || filter.account_range->second.empty())) {
        return "error.report.invalid_account_range";
    }
    if (filter.date_range && (filter.date_range->from.empty() || filter.date_range->to.empty())) {
        return "error.report.invalid_date_range";
    }
    for (const auto& entry : filter.dimension_filters) {
        if (entry.dimension_id.empty() || entry.value_ids.empty()) return "error.report.invalid_dimension_filter";
    }
    // Shared by both comparison layouts. Equality is tested first, so 1800 against 1800 is
    // reported as equal years and not as an invalid year.
    auto years = [](std::int32_t current, std::int32_t previous) -> std::optional<std::string> {
        if (current == previous) return "error.report.comparison_years_equal";
        if (current < 1900 || previous < 1900) return "error.report.invalid_comparison_year";
        return std::nullopt;
    };
    if (const auto* c = std::get_if<ColumnSpec::Comparison>(&config.columns.value)) {
        if (auto refused = years(c->current_year, c->previous_year)) return refused;
    }
    if (const auto* c = std::get_if<ColumnSpec::PeriodComparison>(&config.columns.value)) {
        if (auto refused = years(c->current_year, c->previous_year)) return refused;
    }
    // Thresholds and top_n are checked only when insights are on, so a configuration with insights
    // off may carry values that would be refused otherwise.
    if (config.insights.enabled) {
        if (config.insights.percent_threshold < 0) return "error.report.insight_percent_negative";
        if (config.insights.amount_threshold < 0) return "error.report.insight_amount_negative";
        if (config.insights.top_n == 0) return "error.report.insight_top_n_zero";
    }
    return std::nullopt;
}

// A comparison takes its range from its two years and ignores the filter's date range. The other
// layouts use the filter's range, or the whole current year when there is none.
std::pair<std::string, std::string> effective_date_range(const ReportConfig& config, std::int32_t current_year) {
    // The years may come in either order. 2024 compared with 2021 gives 2021-01-01 to 2024-12-31,
    // which also spans the years in between; the column windows pick out the two that are
    // compared.
    auto whole_years = [](std::int32_t a, std::int32_t b) {
        return std::pair{fmt::format("{:04}-01-01", std::min(a, b)), fmt::format("{:04}-12-31", std::max(a, b))};
    };
    if (const auto* c = std::get_if<ColumnSpec::Comparison>(&config.columns.value)) {
        return whole_years(c->current_year, c->previous_year);
    }
    if (const auto* c = std::get_if<ColumnSpec::PeriodComparison>(&config.columns.value)) {
        return whole_years(c->current_year, c->previous_year);
    }
    if (config.filter.date_range) return {config.filter.date_range->from, config.filter.date_range->to};
    return {fmt::format("{:04}-01-01", current_year), fmt::format("{:04}-12-31", current_year)};
}

namespace {

// The span of a period column run: the indexes of its first and last period, each counted as one
// number (months since year 0, quarters likewise, or the year).
struct PeriodSpan {
    std::int64_t first = 0;
    std::int64_t last = 0;
};

PeriodSpan period_span(const ColumnSpec::Period& period, std::string_view from, std::string_view to,
                       std::int32_t current_year) {
    // Each end falls back on its own when its text does not parse: the start to 1 January and the
    // end to 31 December of the current year.
    const auto start = core::Date::parse(from).value_or(*core::Date::from_ymd(current_year, 1, 1));
    const auto end = core::Date::parse(to).value_or(*core::Date::from_ymd(current_year, 12, 31));
    auto index = [&](const core::Date& date) -> std::int64_t {
        switch (period.granularity) {
            // The month is counted from zero so that division and remainder can undo the index
            // later. March 2024 is 2024 x 12 + 2 = 24290, and 24290 / 12 = 2024 with remainder 2,
            // month 3 again.
            case Granularity::month: return std::int64_t{date.year()} * 12 + (date.month() - 1);
            // May 2024 gives 2024 x 4 + 4 / 3 = 8097, which reads back as year 2024 with remainder
            // 1, the second quarter.
            case Granularity::quarter: return std::int64_t{date.year()} * 4 + (date.month() - 1) / 3;
            case Granularity::year: return date.year();
        }
        return 0;
    };
    return {index(start), index(end)};
}

// The condition columns of one compared period and the variance pair after them when asked.
std::uint64_t compared_width(bool include_variance) { return include_variance ? 4 : 2; }

}  // namespace

// Works out by arithmetic how many columns report_columns would make, so a very long range can be
// refused before anything is built. The two must change together: a new layout or an extra column
// in one needs the same in the other.
std::uint64_t report_column_count(const ColumnSpec& spec, std::string_view from, std::string_view to,
                                  std::int32_t current_year) {
    if (std::holds_alternative<ColumnSpec::Total>(spec.value)) return 1;
    if (const auto* period = std::get_if<ColumnSpec::Period>(&spec.value)) {
        const PeriodSpan span = period_span(*period, from, to, current_year);
        // An end before the start gives no columns, and testing for it keeps the cast to unsigned
        // from wrapping. November 2023 to February 2024 is 24289 - 24286 + 1 = 4 month columns.
        return span.last < span.first ? 0 : static_cast<std::uint64_t>(span.last - span.first) + 1;
    }
    if (const auto* comparison = std::get_if<ColumnSpec::Comparison>(&spec.value)) {
        return compared_width(comparison->include_variance);
    }
    if (const auto* pc = std::get_if<ColumnSpec::PeriodComparison>(&spec.value)) {
        // A comparison by month with variance takes 12 x 4 = 48 columns, and by quarter without it
        // 4 x 2 = 8.
        const std::uint64_t periods = pc->granularity == Granularity::month     ? 12
                                      : pc->granularity == Granularity::quarter ? 4
                                                                                : 1;
        return periods * compared_width(pc->include_variance);
    }
    return 0;
}

namespace {

// Takes a range that is already settled, so the check and the columns built afterwards work from
// the same dates. A count equal to the bound still passes.
std::optional<std::string> refuse_columns(const ColumnSpec& spec, std::string_view from, std::string_view to,
                                          std::int32_t current_year) {
    if (report_column_count(spec, from, to, current_year) <= max_report_columns) return std::nullopt;
    return core::key_text("error.report.too_many_columns", {{"max", std::to_string(max_report_columns)}});
}

}  // namespace

// Makes the column check without a database and without running the report. It does not call
// validate. The outcome can depend on today's UTC year when the configuration gives no dates.
std::optional<std::string> refuse_oversized(const ReportConfig& config) {
    const std::int32_t current_year = core::clock::today_utc().year();
    const auto [from, to] = effective_date_range(config, current_year);
    return refuse_columns(config.columns, from, to, current_year);
}

// The period loop is as long as the range asks for, so the column bound must be checked before
// this is called. The order made here is the order of the cells in each row and in the totals.
std::vector<ReportColumn> report_columns(const ColumnSpec& spec, std::string_view from, std::string_view to,
                                         std::int32_t current_year) {
    std::vector<ReportColumn> columns;
    // The two zeros fill the index fields, which are read only for difference and percentage
    // columns.
    auto condition = [&](std::string label, std::optional<DateWindow> window) {
        columns.push_back({std::move(label), ReportColumn::Kind::condition, window, 0, 0});
    };
    if (std::holds_alternative<ColumnSpec::Total>(spec.value)) {
        // The total column has no window of its own; the query's from and to are the only dates
        // given for it.
        condition("Totaal", std::nullopt);
    } else if (const auto* period = std::get_if<ColumnSpec::Period>(&spec.value)) {
        const PeriodSpan span = period_span(*period, from, to, current_year);
        // Windows cover whole periods even when the range starts or ends inside one: from 15
        // January the first month window still opens on 1 January. The exact range goes to the
        // query separately.
        for (std::int64_t i = span.first; i <= span.last; ++i) {
            switch (period->granularity) {
                case Granularity::month: {
                    const auto year = static_cast<std::int32_t>(i / 12);
                    const auto month = static_cast<unsigned>(i % 12) + 1;
                    condition(fmt::format("{}-{:04}", month_labels[month - 1], year), month_window(year, month));
                    break;
                }
                case Granularity::quarter: {
                    const auto year = static_cast<std::int32_t>(i / 4);
                    const auto quarter = static_cast<unsigned>(i % 4) + 1;
                    condition(fmt::format("Q{} {:04}", quarter, year), quarter_window(year, quarter));
                    break;
                }
                case Granularity::year:
                    condition(fmt::format("{:04}", i), year_window(static_cast<std::int32_t>(i)));
                    break;
            }
        }
    } else if (const auto* comparison = std::get_if<ColumnSpec::Comparison>(&spec.value)) {
        condition(fmt::format("{}", comparison->current_year), year_window(comparison->current_year));
        condition(fmt::format("{}", comparison->previous_year), year_window(comparison->previous_year));
        // Must follow the two condition calls, because add_variance refers to the last two
        // columns.
        if (comparison->include_variance) add_variance(columns, "\u0394", "%");
    } else if (const auto* pc = std::get_if<ColumnSpec::PeriodComparison>(&spec.value)) {
        // One period in both years. The label stays without a year here because the variance
        // headings use it bare.
        struct ComparisonPeriod {
            std::string label;
            DateWindow current;
            DateWindow previous;
        };
        std::vector<ComparisonPeriod> periods;
        switch (pc->granularity) {
            case Granularity::month:
                for (unsigned m = 1; m <= 12; ++m) {
                    periods.push_back({std::string(month_labels[m - 1]), month_window(pc->current_year, m),
                                       month_window(pc->previous_year, m)});
                }
                break;
            case Granularity::quarter:
                for (unsigned q = 1; q <= 4; ++q) {
                    periods.push_back({fmt::format("Q{}", q), quarter_window(pc->current_year, q),
                                       quarter_window(pc->previous_year, q)});
                }
                break;
            case Granularity::year:
                periods.push_back({"Jaar", year_window(pc->current_year), year_window(pc->previous_year)});
                break;
        }
        // Each period puts its columns side by side. January of 2024 against 2023 with variance
        // gives jan-2024, jan-2023, Δ-jan and %-jan at indexes 0 to 3, and February starts at 4.
        for (auto& p : periods) {
            condition(fmt::format("{}-{:04}", p.label, pc->current_year), p.current);
            condition(fmt::format("{}-{:04}", p.label, pc->previous_year), p.previous);
            if (pc->include_variance) add_variance(columns, "\u0394-" + p.label, "%-" + p.label);
        }
    }
    return columns;
}

// Compares the current and previous cell of each pair in each row, and keeps the changes that
// reach the thresholds. The columns must be the ones report_columns made for this spec, since the
// pairs are found by position. Layouts without a comparison yield no pairs and so no insights.
std::vector<Insight> derive_insights(const ColumnSpec& spec, const std::vector<ReportColumn>& columns,
                                     const std::vector<ReportRow>& rows, const InsightConfig& config) {
    struct Pair {
        std::size_t current;
        std::size_t previous;
        std::string label;
    };
    std::vector<Pair> pairs;
    if (std::holds_alternative<ColumnSpec::Comparison>(spec.value)) {
        if (columns.size() >= 2) pairs.push_back({0, 1, "jaar"});
    } else if (const auto* pc = std::get_if<ColumnSpec::PeriodComparison>(&spec.value)) {
        std::vector<std::string> labels;
        switch (pc->granularity) {
            case Granularity::month: labels.assign(month_labels.begin(), month_labels.end()); break;
            case Granularity::quarter: labels = {"Q1", "Q2", "Q3", "Q4"}; break;
            case Granularity::year: labels = {"jaar"}; break;
        }
        if (columns.size() >= 2) {
            std::size_t i = 0;
            std::size_t next_label = 0;
            // Steps from one pair of condition columns to the next, past the variance columns
            // between them. With variance the pairs are (0, 1), (4, 5) and so on; without it (0,
            // 1), (2, 3). The labels advance in step, one for each pair.
            while (true) {
                pairs.push_back({i, i + 1, next_label < labels.size() ? labels[next_label] : std::string("?")});
                ++next_label;
                std::size_t j = i + 2;
                while (j < columns.size() && columns[j].kind != ReportColumn::Kind::condition) ++j;
                // Ends the walk when no two columns are left to form a pair, which keeps i + 1
                // inside the list.
                if (j + 1 >= columns.size()) break;
                i = j;
            }
        }
    }
    const Decimal amount_threshold = threshold_of(config.amount_threshold);
    const Decimal percent_threshold = threshold_of(config.percent_threshold);
    std::vector<Insight> found;
    for (const auto& row : rows) {
        for (const auto& pair : pairs) {
            // A row with fewer cells than columns counts the absent ones as zero.
            const Decimal current = pair.current < row.cells.size() ? row.cells[pair.current] : Decimal();
            const Decimal previous = pair.previous < row.cells.size() ? row.cells[pair.previous] : Decimal();
            const Decimal delta = minus(current, previous);
            // Both thresholds must be reached, and a value equal to a threshold is kept. With 100
            // and 10, a move from 1000 to 1050 falls short on the amount, while 1000 to 1150
            // passes with 150 and 15%.
            if (delta.abs() < amount_threshold) continue;
            std::optional<Decimal> pct;
            // With nothing in the previous year there is no percentage, so only the amount
            // threshold applies. The empty pct then selects the sentence about a new item below.
            if (!previous.is_zero()) {
                pct = percentage_change(current, previous);
                if (pct->abs() < percent_threshold) continue;
            }
            // The zero test keeps a delta of zero out of the decreases, whatever sign it carries.
            const bool decrease = delta.is_negative() && !delta.is_zero();
            // The change and its percentage are written without a sign because the word "lager" or
            // "hoger" gives the direction. The two amounts in brackets keep theirs.
            std::string sentence =
                pct ? fmt::format("{} is in {} €{} ({}%) {} dan vorig jaar (nu €{}, was €{}).", row.label, pair.label,
                                  money_nl(delta.abs()), pct->abs().round_dp(0).to_string(),
                                  decrease ? "lager" : "hoger", money_nl(current), money_nl(previous))
                    : fmt::format("{} heeft in {} een nieuwe post van €{} (vorig jaar nog €0).", row.label, pair.label,
                                  money_nl(current));
            found.push_back({row.code, row.label, pair.label, current, previous, delta, pct, std::move(sentence),
                             decrease ? "decrease" : "increase"});
        }
    }
    // Puts the largest change first, up or down alike. The stable sort leaves equal changes in row
    // order, and within a row in period order.
    std::stable_sort(found.begin(), found.end(),
                     [](const Insight& a, const Insight& b) { return a.delta.abs() > b.delta.abs(); });
    // Cuts after the sort so that the largest changes remain. The limit covers the whole report,
    // not each row or period.
    if (found.size() > config.top_n) found.resize(config.top_n);
    return found;
}

// Runs the whole report. Refusals and failed reads alike come back as validation errors, and no
// partial result is returned.
core::DomainResult<ReportResult> run_custom_report(sqlite::Pool& pool, std::string_view company_id,
                                                   const ReportConfig& config) {
    if (auto refused = validate(config)) return std::unexpected(core::DomainError::validation(std::move(*refused)));
    // The year is read once and passed on, so the range, the column check and the columns agree
    // even when a run crosses New Year.
    const std::int32_t current_year = core::clock::today_utc().year();
    const auto [from, to] = effective_date_range(config, current_year);
    if (auto refused = refuse_columns(config.columns, from, to, current_year)) {
        return std::unexpected(core::DomainError::validation(std::move(*refused)));
    }
    const auto columns = report_columns(config.columns, from, to, current_year);
    ledger::reads::ReportSumsQuery query;
    query.company_id = std::string(company_id);
    // The last branch takes any row kind not named before it, so a new kind must get its own
    // branch or it will be summed by journal.
    std::visit(
        [&](const auto& spec) {
            using S = std::decay_t<decltype(spec)>;
            if constexpr (std::is_same_v<S, RowSpec::Account>) {
                query.rows = ledger::reads::ReportRows::account;
            } else if constexpr (std::is_same_v<S, RowSpec::AccountGroup>) {
                query.rows = ledger::reads::ReportRows::account_group;
                query.group_level = spec.level;
            } else if constexpr (std::is_same_v<S, RowSpec::Dimension>) {
                query.rows = ledger::reads::ReportRows::dimension;
            } else {
                query.rows = ledger::reads::ReportRows::journal;
            }
        },
        config.rows.value);
    // The ledger is asked only for the condition columns. Their order matters, since the sums come
    // back by position and are matched to the columns again below.
    for (const auto& column : columns) {
        if (column.kind == ReportColumn::Kind::condition) query.columns.push_back(column.window);
    }
    // The cast goes by number, so the two enums must keep their measures at the same values.
    // Reordering one of them would silently sum something else.
    query.measure = static_cast<ledger::reads::ReportMeasure>(config.measure);
    query.from = from;
    query.to = to;
    const auto& filter = config.filter;
    query.account_range = filter.account_range;
    query.account_ids = filter.account_ids;
    query.journal_ids = filter.journal_ids;
    query.relation_ids = filter.relation_ids;
    // The analysis module owns the tags: it names the lines, and the ledger sums them.
    // A failed read is refused as the report's own error, as a failed sum is below.
    auto refused_read = [](const core::DomainError& error) {
        return std::unexpected(core::DomainError::validation("query: " + error.text()));
    };
    // Rows by dimension need to know which lines carry which value, so these are read before the
    // sums are asked for.
    if (const auto* dimension = std::get_if<RowSpec::Dimension>(&config.rows.value)) {
        auto tagged = analysis::line_values::dimension_lines(pool, company_id, dimension->dimension_id);
        if (!tagged) return refused_read(tagged.error());
        query.value_rows = std::move(*tagged);
    }
    // Each filter entry becomes a line set of its own, with the values inside one entry looked up
    // together.
    for (const auto& entry : filter.dimension_filters) {
        if (entry.value_ids.empty()) continue;
        auto tagged = analysis::line_values::lines_with_values(pool, company_id, entry.dimension_id, entry.value_ids);
        if (!tagged) return refused_read(tagged.error());
        query.line_sets.push_back(std::move(*tagged));
    }
    const bool descending = config.sort.direction == SortDirection::desc;
    switch (config.sort.by) {
        case SortBy::label:
            query.order = descending ? ledger::reads::ReportOrder::label_desc : ledger::reads::ReportOrder::label_asc;
            break;
        case SortBy::code:
            query.order = descending ? ledger::reads::ReportOrder::code_desc : ledger::reads::ReportOrder::code_asc;
            break;
        // Row totals are known only after the fetch, so the rows are sorted by total further down.
        // Asking for label order here makes rows with equal totals stay in label order, in both
        // directions.
        case SortBy::total: query.order = ledger::reads::ReportOrder::label_asc; break;
    }
    // One row past the bound tells a report that is too long from one that just fits.
    query.row_limit = max_report_rows + 1;
    auto fetched = ledger::reads::report_sums(pool, query);
    // A failed query is refused as the report's own error, with the database's message.
    if (!fetched) return std::unexpected(core::DomainError::validation("query: " + fetched.error().text()));
    // A report that is too long is refused as a whole and not cut short, since its totals would
    // otherwise leave rows out.
    if (fetched->size() > max_report_rows) {
        return std::unexpected(core::DomainError::validation(
            core::key_text("error.report.too_many_rows", {{"max", std::to_string(max_report_rows)}})));
    }

    ReportResult result;
    for (const auto& column : columns) result.columns.push_back(column.label);
    result.totals.assign(columns.size(), Decimal());
    // Fills the variance cells from the condition cells, which must already be set. It serves the
    // rows and the totals alike.
    auto derive = [&](std::vector<Decimal>& cells) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const auto& column = columns[i];
            if (column.kind == ReportColumn::Kind::difference) {
                cells[i] = minus(cells[column.current], cells[column.previous]);
            } else if (column.kind == ReportColumn::Kind::percentage) {
                cells[i] = percentage_change(cells[column.current], cells[column.previous]);
            }
        }
    };
    for (auto& row : *fetched) {
        ReportRow out;
        out.code = std::move(row.code);
        out.label = std::move(row.label);
        out.cells.assign(columns.size(), Decimal());
        std::size_t sum = 0;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].kind != ReportColumn::Kind::condition) continue;
            // The sums hold condition columns only, so they have their own counter. With current,
            // previous, difference and percentage for each period, the column at index 4 reads the
            // sum at index 2. A missing sum counts as zero.
            const std::int64_t cents = sum < row.cents.size() ? row.cents[sum] : 0;
            ++sum;
            // The ledger counts in cents: 12345 with scale 2 becomes 123.45. A value that cannot
            // be converted becomes zero.
            out.cells[i] = Decimal::from_scaled(cents, 2).value_or(Decimal());
            result.totals[i] = plus(result.totals[i], out.cells[i]);
        }
        derive(out.cells);
        result.rows.push_back(std::move(out));
    }
    // Percentages of the totals are worked out from the totals, not added up from the rows. Rows
    // going from 100 to 150 and from 300 to 300 show 50% and 0%, while the total goes from 400 to
    // 450, which is 12.5%.
    derive(result.totals);
    if (config.sort.by == SortBy::total) {
        // Adds the condition columns only. Differences and percentages would distort the figure,
        // and in a comparison the total is the current and previous amounts together.
        auto row_total = [&](const ReportRow& row) {
            Decimal total;
            for (std::size_t i = 0; i < columns.size(); ++i) {
                if (columns[i].kind == ReportColumn::Kind::condition) total = plus(total, row.cells[i]);
            }
            return total;
        };
        std::stable_sort(result.rows.begin(), result.rows.end(), [&](const ReportRow& a, const ReportRow& b) {
            // Descending order swaps the operands instead of negating the result, because the sort
            // needs a strict comparison that is false for equal rows.
            return descending ? row_total(b) < row_total(a) : row_total(a) < row_total(b);
        });
    }
    // Comes after the sort, so insights with equal changes follow the final row order.
    if (config.insights.enabled)
        result.insights = derive_insights(config.columns, columns, result.rows, config.insights);
    return result;
}

// Amounts are written as text, which keeps their decimals exact where a JSON number might be read
// as a binary float. The cells and totals follow the order of the columns array.
json::Value serialize(const ReportResult& result) {
    auto decimals = [](const std::vector<Decimal>& values) {
        json::Value out = json::Value::array();
        for (const auto& value : values) out.push_back(value.to_string());
        return out;
    };
    json::Value out = json::Value::object();
    out["columns"] = result.columns;
    json::Value rows = json::Value::array();
    for (const auto& row : result.rows) {
        json::Value item = json::Value::object();
        item["code"] = row.code;
        item["label"] = row.label;
        item["cells"] = decimals(row.cells);
        rows.push_back(std::move(item));
    }
    out["rows"] = std::move(rows);
    out["totals"] = decimals(result.totals);
    json::Value insights = json::Value::array();
    for (const auto& insight : result.insights) {
        json::Value item = json::Value::object();
        item["row_code"] = insight.row_code;
        item["row_label"] = insight.row_label;
        item["period_label"] = insight.period_label;
        item["current"] = insight.current.to_string();
        item["previous"] = insight.previous.to_string();
        item["delta"] = insight.delta.to_string();
        // Null marks a change from zero, where no percentage exists, and differs from a percentage
        // of zero.
        item["pct"] = insight.pct ? json::Value(insight.pct->to_string()) : json::Value(nullptr);
        item["sentence_nl"] = insight.sentence_nl;
        item["direction"] = insight.direction;
        insights.push_back(std::move(item));
    }
    out["insights"] = std::move(insights);
    return out;
}

}  // namespace custom_reports
