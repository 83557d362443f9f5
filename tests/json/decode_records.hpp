/*
 * Defines plain structs and, beside each, a describe overload that maps the struct's members to
 * JSON names and decoding rules. Decoding starts from a target type: json::decode_body<T> works
 * from the description for T, and nested records, enumerations and tagged variants bring their
 * own. The helpers at the end turn a decode into a string, so a table of bodies can be compared
 * with expected refusals. The structs hold no logic; what happens to missing or null members is
 * chosen in the descriptions, not by the member initialisers.
 */
#pragma once
// Small test-only records shared by the decode tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/decode.hpp"

namespace decode_test {

// One member "v" of type T, required; the whole record is named "One".
template <class T>
struct One {
    // The braces value-initialise v, so a scalar T starts at zero instead of being indeterminate.
    T v{};
};
// The Tag parameter carries only a type. Since its template argument lives in decode_test,
// argument-dependent lookup finds this overload from code in namespace json. The return type is
// deduced, so the definition must come before any use that needs that type.
template <class T>
constexpr auto describe(json::Tag<One<T>>) {
    return json::record<One<T>>("One", json::required("v", &One<T>::v));
}

// A function rather than a constant: the description stores just its address and so can stay
// constexpr, while the std::string is built at run time.
inline std::string default_target_scope() { return "pl_all"; }

struct Exclusion {
    std::optional<std::int64_t> id;
    std::string scope;
    std::optional<std::string> company_id;
    std::string match_type;
    std::string pattern;
    std::string target_scope;
    std::optional<std::string> notes;
};
constexpr auto describe(json::Tag<Exclusion>) {
    using R = Exclusion;
    // The first argument is the record's own name and need not match the struct's. Member order
    // matters too, because a body in array form is read by position: the first element goes to id,
    // the second to scope.
    return json::record<R>("ExclusionRuleDto", json::optional("id", &R::id).omissible(),
                           json::required("scope", &R::scope), json::optional("company_id", &R::company_id).omissible(),
                           json::required("match_type", &R::match_type), json::required("pattern", &R::pattern),
                           json::defaulted_by("target_scope", &R::target_scope, &default_target_scope),
                           json::optional("notes", &R::notes).omissible());
}

struct Checklist {
    std::optional<std::string> company_id;
    std::optional<bool> completed;
    std::optional<bool> marked_na;
    std::optional<std::string> notes;
};
constexpr auto describe(json::Tag<Checklist>) {
    using R = Checklist;
    // Unlike the optional members of Exclusion, these four are not marked omissible(), so both
    // forms of optional member are covered.
    return json::record<R>("ChecklistStepBody", json::optional("company_id", &R::company_id),
                           json::optional("completed", &R::completed), json::optional("marked_na", &R::marked_na),
                           json::optional("notes", &R::notes));
}

struct SetupBody {
    std::string username;
    std::string password;
    std::optional<std::string> display_name;
};
constexpr auto describe(json::Tag<SetupBody>) {
    using R = SetupBody;
    return json::record<R>("SetupBody", json::required("username", &R::username),
                           json::required("password", &R::password),
                           json::optional("display_name", &R::display_name).omissible());
}

struct Empty {};
// A record with no members, the smallest description possible.
constexpr auto describe(json::Tag<Empty>) { return json::record<Empty>("TotpSetupBody"); }

struct Dimension {
    std::string id;
    // Tristate keeps an absent member apart from an explicit null, which std::optional would merge
    // into one empty state.
    json::Tristate<std::string> description;
    std::int64_t sort_order = 0;
    // The initialiser is false but the description's default is true, so a decoded body that
    // leaves active out differs from a default-constructed Dimension. That makes it visible that
    // the default was really applied.
    bool active = false;
};
constexpr auto describe(json::Tag<Dimension>) {
    using R = Dimension;
    return json::record<R>("UpdateDimensionPayload", json::required("id", &R::id),
                           json::tristate("description", &R::description).omissible(),
                           json::defaulted("sort_order", &R::sort_order), json::defaulted("active", &R::active, true));
}

struct Integration {
    std::string provider;
    nlohmann::ordered_json credentials;
    nlohmann::ordered_json config;
    // Starts at 0, while the description supplies 15 for a body without the member.
    std::int64_t sync_interval_minutes = 0;
};
constexpr auto describe(json::Tag<Integration>) {
    using R = Integration;
    // A default-constructed ordered_json is null, not an object, so the default for config comes
    // from a function.
    return json::record<R>("CreatePayload", json::required("provider", &R::provider),
                           json::required("credentials", &R::credentials),
                           json::defaulted_by("config", &R::config, &json::empty_object),
                           json::defaulted("sync_interval_minutes", &R::sync_interval_minutes, 15));
}

struct ReorderItem {
    std::int64_t id = 0;
    std::int64_t sort_order = 0;
};
constexpr auto describe(json::Tag<ReorderItem>) {
    return json::record<ReorderItem>("ReorderItem", json::required("id", &ReorderItem::id),
                                     json::required("sort_order", &ReorderItem::sort_order));
}
struct Reorder {
    std::optional<std::string> company_id;
    std::vector<ReorderItem> items;
};
constexpr auto describe(json::Tag<Reorder>) {
    return json::record<Reorder>("ReorderBody", json::optional("company_id", &Reorder::company_id),
                                 json::required("items", &Reorder::items));
}

struct Filter {
    std::optional<std::pair<std::string, std::string>> account_range;
    std::vector<std::string> ids;
};
constexpr auto describe(json::Tag<Filter>) {
    return json::record<Filter>("ReportFilter", json::optional("account_range", &Filter::account_range).omissible(),
                                json::defaulted("ids", &Filter::ids));
}

enum class DebitCredit { Debit, Credit };
constexpr auto describe(json::Tag<DebitCredit>) {
    // The quoted text is what JSON carries, independent of the enumerator's spelling: capitalised
    // here, lower case for SortBy and Granularity.
    return json::enumeration<DebitCredit>("DebitCredit",
                                          {{"Debit", DebitCredit::Debit}, {"Credit", DebitCredit::Credit}});
}
enum class SortBy { Label, Total, Code };
constexpr auto describe(json::Tag<SortBy>) {
    return json::enumeration<SortBy>("SortBy",
                                     {{"label", SortBy::Label}, {"total", SortBy::Total}, {"code", SortBy::Code}});
}
struct Line {
    DebitCredit debit_credit = DebitCredit::Debit;
    SortBy by = SortBy::Label;
};
constexpr auto describe(json::Tag<Line>) {
    return json::record<Line>("Line", json::required("debit_credit", &Line::debit_credit),
                              json::defaulted("by", &Line::by, SortBy::Label));
}

enum class Granularity { Month, Quarter, Year };
constexpr auto describe(json::Tag<Granularity>) {
    return json::enumeration<Granularity>(
        "Granularity", {{"month", Granularity::Month}, {"quarter", Granularity::Quarter}, {"year", Granularity::Year}});
}

struct RowSpec {
    struct Account {};
    struct AccountGroup {
        // Eight unsigned bits hold 0 to 255, so a level of 256 or -1 has no representation here.
        std::uint8_t level = 0;
    };
    struct Dimension {
        std::string dimension_id;
    };
    struct Journal {};
    // Inside RowSpec, Dimension means the nested struct, not decode_test::Dimension. A
    // default-constructed RowSpec holds Account, the first alternative.
    std::variant<Account, AccountGroup, Dimension, Journal> value;
};
constexpr auto describe(json::Tag<RowSpec::Account>) { return json::record<RowSpec::Account>("Account"); }
constexpr auto describe(json::Tag<RowSpec::AccountGroup>) {
    return json::record<RowSpec::AccountGroup>("AccountGroup", json::required("level", &RowSpec::AccountGroup::level));
}
constexpr auto describe(json::Tag<RowSpec::Dimension>) {
    return json::record<RowSpec::Dimension>("Dimension",
                                            json::required("dimension_id", &RowSpec::Dimension::dimension_id));
}
constexpr auto describe(json::Tag<RowSpec::Journal>) { return json::record<RowSpec::Journal>("Journal"); }
constexpr auto describe(json::Tag<RowSpec>) {
    // The "type" member picks the alternative and the remaining members fill it:
    // {"type":"account_group","level":2} gives an AccountGroup with level 2. Alternatives are
    // bound by type, so each text must stay paired with its struct.
    return json::tagged<RowSpec>("RowSpec", "type", &RowSpec::value, json::alternative<RowSpec::Account>("account"),
                                 json::alternative<RowSpec::AccountGroup>("account_group"),
                                 json::alternative<RowSpec::Dimension>("dimension"),
                                 json::alternative<RowSpec::Journal>("journal"));
}

struct ColumnSpec {
    struct Total {};
    struct Comparison {
        std::int32_t current_year = 0;
        std::int32_t previous_year = 0;
        bool include_variance = false;
    };
    struct Period {
        Granularity granularity = Granularity::Month;
    };
    std::variant<Total, Period, Comparison> value;
};
constexpr auto describe(json::Tag<ColumnSpec::Total>) { return json::record<ColumnSpec::Total>("Total"); }
constexpr auto describe(json::Tag<ColumnSpec::Period>) {
    return json::record<ColumnSpec::Period>("Period", json::required("granularity", &ColumnSpec::Period::granularity));
}
constexpr auto describe(json::Tag<ColumnSpec::Comparison>) {
    using C = ColumnSpec::Comparison;
    return json::record<C>("Comparison", json::required("current_year", &C::current_year),
                           json::required("previous_year", &C::previous_year),
                           json::defaulted("include_variance", &C::include_variance));
}
constexpr auto describe(json::Tag<ColumnSpec>) {
    return json::tagged<ColumnSpec>(
        "ColumnSpec", "type", &ColumnSpec::value, json::alternative<ColumnSpec::Total>("total"),
        json::alternative<ColumnSpec::Period>("period"), json::alternative<ColumnSpec::Comparison>("comparison"));
}

struct Report {
    // Both members are tagged variants, so one body exercises two separate "type" choices at
    // different paths.
    RowSpec rows;
    ColumnSpec columns;
};
constexpr auto describe(json::Tag<Report>) {
    return json::record<Report>("ReportConfig", json::required("rows", &Report::rows),
                                json::required("columns", &Report::columns));
}

// The refusal text of a body for T ("" when it decodes).
template <class T>
std::string failure_text(std::string_view body) {
    auto result = json::decode_body<T>(body);
    return result ? std::string() : result.error().to_string();
}

// One body and the refusal text expected for it.
struct Case {
    std::string body;
    std::string expected;  // the failure text; "" when the body decodes
};

// Expects each body's refusal text for T, tracing the body on a mismatch.
template <class T>
void check_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // The trace lasts for one loop pass, so a failure shows only its own body. EXPECT_EQ does
        // not stop the test, and later cases still run.
        SCOPED_TRACE(c.body);
        EXPECT_EQ(failure_text<T>(c.body), c.expected);
    }
}

}  // namespace decode_test
