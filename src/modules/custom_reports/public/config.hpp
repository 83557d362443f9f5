/*
 * Declares the value types of a report definition and, for each, a constexpr describe overload
 * that binds JSON member names to fields. Row and column kinds are variants, written with a "type"
 * member that names the alternative held. Decoding settles only the shape of the data: validate
 * judges the rules on the values, so a decoded configuration still has to be judged before it is
 * relied on. Saved reports hold this JSON, which makes the member names and enumeration texts
 * below a storage format: renaming one breaks the reading of reports already stored.
 */
#pragma once
// The configuration of a user-defined report: what its rows and columns are, which amount is
// summed, which lines take part, the order of the rows and whether insights are derived. Decoded
// from request bodies and from a saved report's stored JSON, written back as compact JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "json/record.hpp"

namespace custom_reports {

// What the rows of a report are.
struct RowSpec {
    struct Account {};
    struct AccountGroup {
        // At level 2, for instance, accounts 4000 and 4010 fall in one group, 40. The default of 0
        // lies outside the range, so a group built in code without a level does not pass validate.
        std::uint8_t level = 0;  // leading characters of the account id, 1..5
    };
    struct Dimension {
        std::string dimension_id;
    };
    struct Journal {};
    // A default-constructed RowSpec holds the first alternative, Account, so the order here
    // decides the default.
    std::variant<Account, AccountGroup, Dimension, Journal> value;
};

enum class Granularity { month, quarter, year };

// What the columns of a report are.
struct ColumnSpec {
    struct Total {};
    struct Period {
        Granularity granularity = Granularity::month;
    };
    // Two whole years side by side; effective_date_range takes its dates from these years and not
    // from the filter's range.
    struct Comparison {
        std::int32_t current_year = 0;
        std::int32_t previous_year = 0;
        bool include_variance = false;
    };
    // The same two years split by granularity, so the column count grows with it: months give up
    // to twelve per year before any variance columns.
    struct PeriodComparison {
        Granularity granularity = Granularity::month;
        std::int32_t current_year = 0;
        std::int32_t previous_year = 0;
        bool include_variance = false;
    };
    std::variant<Total, Period, Comparison, PeriodComparison> value;
};

enum class Measure { debit_minus_credit, credit_minus_debit, debit_total, credit_total, line_count };
enum class SortBy { label, total, code };
enum class SortDirection { asc, desc };

// Both ends are required in JSON, so a saved range is never half open; when a run gives only one
// date, run_report fills the other end before it builds this.
struct DateRange {
    std::string from;
    std::string to;
};

struct DimensionFilter {
    std::string dimension_id;
    std::vector<std::string> value_ids;
};

// Which lines take part; every absent part restricts nothing.
struct ReportFilter {
    // One optional pair, so both bounds are present or neither is. check_named_rows does not look
    // the bounds up, unlike the id lists below, so they need not be accounts that exist.
    std::optional<std::pair<std::string, std::string>> account_range;
    std::optional<std::vector<std::string>> account_ids;
    std::optional<std::vector<std::string>> journal_ids;
    std::optional<DateRange> date_range;
    std::optional<std::vector<std::string>> relation_ids;
    // Empty stands for no restriction here, where the other parts use an absent optional.
    std::vector<DimensionFilter> dimension_filters;
};

struct SortSpec {
    SortBy by = SortBy::label;
    SortDirection direction = SortDirection::asc;
};

// The defaults stand twice, here for values built in code and in describe for members missing from
// the JSON; change both together, or the two ways give different thresholds.
struct InsightConfig {
    bool enabled = false;
    double percent_threshold = 20.0;
    double amount_threshold = 100.0;
    // Caps the findings after they are ordered by size of change, so 5 keeps the five largest.
    std::uint32_t top_n = 5;
};

// Only rows and columns are required in JSON, so {"rows": {"type": "account"}, "columns": {"type":
// "total"}} is a complete configuration: debit minus credit, no filter, sorted by label ascending,
// no insights.
struct ReportConfig {
    RowSpec rows;
    ColumnSpec columns;
    Measure measure = Measure::debit_minus_credit;
    ReportFilter filter;
    SortSpec sort;
    InsightConfig insights;
};

// Returns nullopt for an acceptable configuration, else the translation key of the first rule it
// breaks (account group level, dimension id, account range, date range, dimension filter,
// comparison years, insight thresholds, in that order). Pure.
[[nodiscard]] std::optional<std::string> validate(const ReportConfig& config);

constexpr auto describe(json::Tag<RowSpec::Account>) { return json::record<RowSpec::Account>("Account"); }
constexpr auto describe(json::Tag<RowSpec::AccountGroup>) {
    return json::record<RowSpec::AccountGroup>("AccountGroup", json::required("level", &RowSpec::AccountGroup::level));
}
constexpr auto describe(json::Tag<RowSpec::Dimension>) {
    return json::record<RowSpec::Dimension>("Dimension",
                                            json::required("dimension_id", &RowSpec::Dimension::dimension_id));
}
constexpr auto describe(json::Tag<RowSpec::Journal>) { return json::record<RowSpec::Journal>("Journal"); }
// The "type" text selects the alternative, and the chosen record describes the remaining members;
// a new row kind needs an entry both in the variant and here.
constexpr auto describe(json::Tag<RowSpec>) {
    return json::tagged<RowSpec>("RowSpec", "type", &RowSpec::value, json::alternative<RowSpec::Account>("account"),
                                 json::alternative<RowSpec::AccountGroup>("account_group"),
                                 json::alternative<RowSpec::Dimension>("dimension"),
                                 json::alternative<RowSpec::Journal>("journal"));
}

// The quoted texts are the stored form: an enumerator can be renamed in code, but changing its
// text loses the match with reports already saved.
constexpr auto describe(json::Tag<Granularity>) {
    return json::enumeration<Granularity>(
        "Granularity", {{"month", Granularity::month}, {"quarter", Granularity::quarter}, {"year", Granularity::year}});
}
constexpr auto describe(json::Tag<Measure>) {
    return json::enumeration<Measure>("Measure", {{"debit_minus_credit", Measure::debit_minus_credit},
                                                  {"credit_minus_debit", Measure::credit_minus_debit},
                                                  {"debit_total", Measure::debit_total},
                                                  {"credit_total", Measure::credit_total},
                                                  {"line_count", Measure::line_count}});
}
constexpr auto describe(json::Tag<SortBy>) {
    return json::enumeration<SortBy>("SortBy",
                                     {{"label", SortBy::label}, {"total", SortBy::total}, {"code", SortBy::code}});
}
constexpr auto describe(json::Tag<SortDirection>) {
    return json::enumeration<SortDirection>("SortDirection",
                                            {{"asc", SortDirection::asc}, {"desc", SortDirection::desc}});
}

constexpr auto describe(json::Tag<ColumnSpec::Total>) { return json::record<ColumnSpec::Total>("Total"); }
constexpr auto describe(json::Tag<ColumnSpec::Period>) {
    return json::record<ColumnSpec::Period>("Period", json::required("granularity", &ColumnSpec::Period::granularity));
}
constexpr auto describe(json::Tag<ColumnSpec::Comparison>) {
    using R = ColumnSpec::Comparison;
    return json::record<R>("Comparison", json::required("current_year", &R::current_year),
                           json::required("previous_year", &R::previous_year),
                           json::defaulted("include_variance", &R::include_variance));
}
constexpr auto describe(json::Tag<ColumnSpec::PeriodComparison>) {
    using R = ColumnSpec::PeriodComparison;
    return json::record<R>("PeriodComparison", json::required("granularity", &R::granularity),
                           json::required("current_year", &R::current_year),
                           json::required("previous_year", &R::previous_year),
                           json::defaulted("include_variance", &R::include_variance));
}
constexpr auto describe(json::Tag<ColumnSpec>) {
    return json::tagged<ColumnSpec>(
        "ColumnSpec", "type", &ColumnSpec::value, json::alternative<ColumnSpec::Total>("total"),
        json::alternative<ColumnSpec::Period>("period"), json::alternative<ColumnSpec::Comparison>("comparison"),
        json::alternative<ColumnSpec::PeriodComparison>("period_comparison"));
}

constexpr auto describe(json::Tag<DateRange>) {
    return json::record<DateRange>("DateRange", json::required("from", &DateRange::from),
                                   json::required("to", &DateRange::to));
}
constexpr auto describe(json::Tag<DimensionFilter>) {
    return json::record<DimensionFilter>("DimensionFilter",
                                         json::required("dimension_id", &DimensionFilter::dimension_id),
                                         json::required("value_ids", &DimensionFilter::value_ids));
}
// Members are also read by position in the array form, so a new part belongs after the last one
// and has to be omissible or defaulted, or shorter arrays already written stop decoding.
constexpr auto describe(json::Tag<ReportFilter>) {
    using R = ReportFilter;
    // Every part restricts nothing when absent, so the array form may stop after any of them.
    return json::record<R>("ReportFilter", json::optional("account_range", &R::account_range).omissible(),
                           json::optional("account_ids", &R::account_ids).omissible(),
                           json::optional("journal_ids", &R::journal_ids).omissible(),
                           json::optional("date_range", &R::date_range).omissible(),
                           json::optional("relation_ids", &R::relation_ids).omissible(),
                           json::defaulted("dimension_filters", &R::dimension_filters));
}
constexpr auto describe(json::Tag<SortSpec>) {
    return json::record<SortSpec>("SortSpec", json::defaulted("by", &SortSpec::by, SortBy::label),
                                  json::defaulted("direction", &SortSpec::direction, SortDirection::asc));
}
constexpr auto describe(json::Tag<InsightConfig>) {
    using R = InsightConfig;
    return json::record<R>("InsightConfig", json::defaulted("enabled", &R::enabled),
                           json::defaulted("percent_threshold", &R::percent_threshold, 20.0),
                           json::defaulted("amount_threshold", &R::amount_threshold, 100.0),
                           json::defaulted("top_n", &R::top_n, 5));
}
// New settings belong in the defaulted group: a required one would make each report saved without
// it fail to decode when it is run.
constexpr auto describe(json::Tag<ReportConfig>) {
    using R = ReportConfig;
    return json::record<R>("ReportConfig", json::required("rows", &R::rows), json::required("columns", &R::columns),
                           json::defaulted("measure", &R::measure, Measure::debit_minus_credit),
                           json::defaulted("filter", &R::filter), json::defaulted("sort", &R::sort),
                           json::defaulted("insights", &R::insights));
}

}  // namespace custom_reports
