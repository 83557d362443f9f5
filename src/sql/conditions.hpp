#pragma once
// Statements grown from the filters a caller gives. Only the conditions present enter the text, so
// SQLite plans each shape of a list with the indexes its conditions can use; a condition written
// as "(?2 = 0 OR column = ?3)" is planned once for every value and reads every row of the company.
// Values are only ever bound to '?' markers, never written into the text; the texts themselves
// (conditions, column and direction names) come from the caller's own source.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace storage_sqlite {

// One SQL text and the values bound, in order, to its bare '?' markers.
struct BoundStatement {
    std::string sql;
    std::vector<sqlite::Value> values;
    bool markers_match = true;  // false when a condition's markers and values differed in number
};

// Returns the value as the SQL layer binds it: integers (bool as 0/1) as integers, dates and
// amounts as their text, anything that reads as a string_view as text.
template <class T>
[[nodiscard]] sqlite::Value to_value(const T& value) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, sqlite::Value>) {
        return value;
    } else if constexpr (std::is_same_v<U, bool>) {
        return static_cast<std::int64_t>(value ? 1 : 0);
    } else if constexpr (std::is_integral_v<U>) {
        static_assert(!(std::is_unsigned_v<U> && sizeof(U) >= sizeof(std::int64_t)),
                      "64-bit unsigned values may not fit an SQLite integer");
        return static_cast<std::int64_t>(value);
    } else if constexpr (std::is_same_v<U, core::Date> || std::is_same_v<U, core::Decimal>) {
        return value.to_string();
    } else {
        static_assert(std::is_convertible_v<const U&, std::string_view>, "unsupported condition value");
        return std::string(std::string_view(value));
    }
}

// Conditions joined by AND. Each is a fixed text from the caller's source whose bare '?' markers
// (never numbered ones) take the values given with it, in order. Cheap to copy.
class Conditions {
public:
    // Adds `condition`, its markers bound to `values` in order; a count that differs from the
    // markers' marks the statements built from these conditions as failing to run.
    template <class... V>
    Conditions& add(std::string_view condition, const V&... values) {
        append(condition, sizeof...(V));
        (values_.push_back(to_value(values)), ...);
        return *this;
    }

    // Adds `condition` with every one of its markers bound to *value when `value` holds one;
    // nothing otherwise.
    template <class T>
    Conditions& add_if(const std::optional<T>& value, std::string_view condition) {
        if (!value) return *this;
        const std::size_t markers = marker_count(condition).value_or(0);
        append(condition, markers);
        for (std::size_t i = 0; i < markers; ++i) values_.push_back(to_value(*value));
        return *this;
    }

    // Adds `condition` (a text without markers) when `present`; nothing otherwise.
    Conditions& add_when(bool present, std::string_view condition);

    // Returns " WHERE c1 AND c2 ..." in the order added, or "" when there is none.
    [[nodiscard]] std::string where() const;
    // Returns the values in marker order.
    [[nodiscard]] std::span<const sqlite::Value> values() const { return values_; }
    // Returns whether every condition was given as many values as it has markers, and none was numbered.
    [[nodiscard]] bool markers_match() const { return markers_match_; }

    // Returns the number of '?' in `text`, or nullopt when one is numbered ("?1"): a numbered
    // marker would not take the next value in order. A '?' inside a quoted literal counts too.
    [[nodiscard]] static std::optional<std::size_t> marker_count(std::string_view text);

private:
    void append(std::string_view condition, std::size_t value_count);

    std::string text_;
    std::vector<sqlite::Value> values_;
    bool markers_match_ = true;
};

// Returns "<head><conditions.where()><tail>" bound to the conditions' values followed by
// `tail_values` (for the tail's own markers, such as LIMIT ? OFFSET ?).
[[nodiscard]] BoundStatement bind_statement(std::string_view head, const Conditions& conditions,
                                            std::string_view tail = {}, std::vector<sqlite::Value> tail_values = {});

// Runs the statement; returns its rows. Other error, without running, when its markers and values
// differed in number; otherwise the SQL layer's errors.
[[nodiscard]] sqlite::Result<std::vector<sqlite::Row>> query_rows(sqlite::Connection& connection,
                                                                  const BoundStatement& statement);
// As query_rows on a connection borrowed from `pool` for the call.
[[nodiscard]] sqlite::Result<std::vector<sqlite::Row>> query_rows(sqlite::Pool& pool, const BoundStatement& statement);

// Runs a statement whose first row holds one integer (a COUNT(*)); returns it, Other error when
// there is no row or no integer, and the errors of query_rows.
[[nodiscard]] sqlite::Result<std::int64_t> query_count(sqlite::Connection& connection, const BoundStatement& statement);
// As query_count on a connection borrowed from `pool` for the call.
[[nodiscard]] sqlite::Result<std::int64_t> query_count(sqlite::Pool& pool, const BoundStatement& statement);

}  // namespace storage_sqlite
