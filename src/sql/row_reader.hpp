#pragma once
// Rows read through one column table per record: each record names its columns once, and that
// table both reads result rows into the record and writes the record's SELECT list, so no column
// is decoded by hand and the two cannot drift apart.
//
// USAGE
//
// Beside the record, in its own namespace (found by argument-dependent lookup):
//
//     struct Account {
//         std::string company_id, id, description;
//         AccountType account_type;                // a json::enumeration: stored by name
//         core::Decimal opening;                   // stored as text; unreadable text fails the row
//         std::optional<std::string> category;     // NULL reads as nullopt
//         std::optional<std::string> rgs_code;
//     };
//     constexpr auto describe_columns(sql::ColumnsTag<Account>) {
//         using R = Account;
//         return sql::columns<R>(sql::column("company_id", &R::company_id), sql::column("id", &R::id),
//                                sql::column("description", &R::description),
//                                sql::column("account_type", &R::account_type),
//                                sql::column("opening", &R::opening),
//                                sql::column("category", &R::category).tolerant(),
//                                sql::column("rgs_code", &R::rgs_code));
//     }
//
// Then, in the store:
//
//     const std::string sql = "SELECT " + std::string(sql::select_list<Account>()) + " FROM accounts ...";
//     auto rows = connection.query(sql, company_id);                  // sqlite::Result<std::vector<Row>>
//     auto accounts = sql::read_rows<Account>(*rows);                 // sqlite::Result<std::vector<Account>>
//     auto one = sql::read_row<Account>(row);                         // sqlite::Result<Account>
//     auto maybe = sql::read_optional_row<Account>(optional_row);     // Result<std::optional<Account>>
//     auto count = sql::read_value<std::int64_t>(row);                // the first column of a row
//
// Columns are found by name, so `SELECT *` works as well as the select list; rows of one query
// share their column names, and read_rows looks the positions up once.
//
// Member types: std::string, integers (range-checked), bool (0/1), double, sqlite::Blob,
// core::Decimal, core::Date and core::DateTime (stored as text), enumerations described by
// json::enumeration (stored by their exact name), and std::optional of each (NULL is nullopt).
// A stored text that does not parse is a failure of the row, never a zero or default value:
//   Decimal, Date, DateTime: "Invalid <label> in DB: <reason>"
//   enumeration:             "Unknown <label> in DB: <text>"
// where <label> is the column name with '_' read as ' ' unless `.labelled("...")` names it, and
// `.refused_as("Invalid rate: ")` replaces everything before the reason or text.
//
// Column options:
//   .tolerant()         (optional members only) a missing column, a value of another storage
//                       class (a number in a text column) or a text that does not parse reads
//                       as nullopt: for columns that later migrations added or that older rows
//                       filled loosely.
//   .labelled(text)     the label used in refusal texts ("date" for "effective_date").
//   .refused_as(prefix) the whole text before the reason or the stored text in refusals.
//   .read_by(function)  `sqlite::Result<M> f(const sqlite::Value&, std::string_view column)`
//                       replaces the built-in decoding for columns with a rule of their own; a
//                       module's public face gives `core::DomainResult<M> f(...)` instead, whose
//                       refusal text becomes the row's refusal.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "json/record.hpp"
#include "sql/sqlite.hpp"

namespace sql {

// The lookup key of a column table: `describe_columns(ColumnsTag<T>)` is found by argument-dependent lookup.
template <class T>
struct ColumnsTag {};

// A decoder of one stored value into M; `column` names the column in error texts.
template <class M>
using ColumnReader = sqlite::Result<M> (*)(const sqlite::Value& value, std::string_view column);

// The same decoder as a public face declares it; its error's text is the refusal.
template <class M>
using DomainColumnReader = core::DomainResult<M> (*)(const sqlite::Value& value, std::string_view column);

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
}  // namespace detail

// How refusals of a column read: "<kind> <label> in DB: " unless `prefix` is given.
struct Refusal {
    std::string_view label{};   // empty: the column name with '_' read as ' '
    std::string_view prefix{};  // non-empty: the whole text before the reason or stored text
};

// One column of a record's table (see the comment at the top).
template <class R, class M>
struct Column {
    using record_type = R;
    using value_type = M;

    std::string_view name;
    M R::*pointer;
    Refusal refusal{};
    bool lenient = false;
    ColumnReader<M> reader = nullptr;
    DomainColumnReader<M> domain_reader = nullptr;

    // The same column, read as nullopt when missing, of another storage class or unparsable.
    [[nodiscard]] constexpr Column tolerant() const {
        static_assert(detail::is_optional<M>::value, "only an optional member can be read tolerantly");
        Column copy = *this;
        copy.lenient = true;
        return copy;
    }
    // The same column, named `text` in refusal texts.
    [[nodiscard]] constexpr Column labelled(std::string_view text) const {
        Column copy = *this;
        copy.refusal.label = text;
        return copy;
    }
    // The same column, its refusals starting with `prefix` (followed by the reason or stored text).
    [[nodiscard]] constexpr Column refused_as(std::string_view prefix) const {
        Column copy = *this;
        copy.refusal.prefix = prefix;
        return copy;
    }
    // The same column, decoded by `function` instead of by its member type.
    [[nodiscard]] constexpr Column read_by(ColumnReader<M> function) const {
        Column copy = *this;
        copy.reader = function;
        return copy;
    }
    // The same, by a decoder that refuses with a domain error.
    [[nodiscard]] constexpr Column read_by(DomainColumnReader<M> function) const {
        Column copy = *this;
        copy.domain_reader = function;
        return copy;
    }
};

// Returns the column `name` read into `pointer`.
template <class R, class M>
[[nodiscard]] constexpr Column<R, M> column(std::string_view name, M R::*pointer) {
    return {name, pointer};
}

// The column table of record R: its columns in SELECT-list order.
template <class R, class... Cs>
struct Columns {
    using record_type = R;
    static constexpr std::size_t size = sizeof...(Cs);
    std::tuple<Cs...> members;
};

// Returns the table of R's columns.
template <class R, class... Cs>
[[nodiscard]] constexpr Columns<R, Cs...> columns(Cs... members) {
    static_assert((std::is_same_v<typename Cs::record_type, R> && ...), "every column must belong to the record");
    return {{members...}};
}

// A record with a column table.
template <class T>
concept RowRecord = requires {
    describe_columns(ColumnsTag<T>{});
};

// The column table of T.
template <RowRecord T>
inline constexpr auto column_table = describe_columns(ColumnsTag<T>{});

namespace detail {

// Refusal texts (row_reader.cpp).
[[nodiscard]] sqlite::Error invalid_value(const Refusal& refusal, std::string_view column, std::string_view reason);
[[nodiscard]] sqlite::Error unknown_name(const Refusal& refusal, std::string_view column, std::string_view text);

[[nodiscard]] sqlite::Result<core::Decimal> stored_decimal(const sqlite::Value& value, std::string_view column,
                                                           const Refusal& refusal);
[[nodiscard]] sqlite::Result<core::Date> stored_date(const sqlite::Value& value, std::string_view column,
                                                     const Refusal& refusal);
[[nodiscard]] sqlite::Result<core::DateTime> stored_date_time(const sqlite::Value& value, std::string_view column,
                                                              const Refusal& refusal);

template <json::EnumerationType E>
[[nodiscard]] sqlite::Result<E> stored_enumeration(const sqlite::Value& value, std::string_view column,
                                                   const Refusal& refusal) {
    const auto named = [&](std::string_view text) -> sqlite::Result<E> {
        constexpr auto& desc = json::description<E>;
        for (std::size_t i = 0; i < desc.names.size(); ++i) {
            if (desc.names[i] == text) return desc.values[i];
        }
        return std::unexpected(unknown_name(refusal, column, text));
    };
    // A stored name is looked up where it lies; only a value of another class is converted.
    if (const auto* held = std::get_if<std::string>(&value)) return named(*held);
    auto text = sqlite::detail::decode_text(value, column);
    if (!text) return std::unexpected(std::move(text.error()));
    return named(*text);
}

// Decodes one stored value as M (see the member types at the top).
template <class M>
[[nodiscard]] sqlite::Result<M> decode_value(const sqlite::Value& value, std::string_view column,
                                             const Refusal& refusal) {
    if constexpr (is_optional<M>::value) {
        if (std::holds_alternative<std::nullptr_t>(value)) return M{};
        auto inner = decode_value<typename M::value_type>(value, column, refusal);
        if (!inner) return std::unexpected(std::move(inner.error()));
        return M{std::move(*inner)};
    } else {
        if (std::holds_alternative<std::nullptr_t>(value)) {
            return std::unexpected(sqlite::detail::unexpected_null(column));
        }
        if constexpr (std::is_same_v<M, core::Decimal>) {
            return stored_decimal(value, column, refusal);
        } else if constexpr (std::is_same_v<M, core::Date>) {
            return stored_date(value, column, refusal);
        } else if constexpr (std::is_same_v<M, core::DateTime>) {
            return stored_date_time(value, column, refusal);
        } else if constexpr (json::EnumerationType<M>) {
            return stored_enumeration<M>(value, column, refusal);
        } else {
            return sqlite::detail::decode<M>(value, column);
        }
    }
}

// The storage class a tolerant read of T accepts: integers for integer members, text otherwise.
template <class T>
[[nodiscard]] bool natural_class(const sqlite::Value& value) {
    if constexpr (std::is_integral_v<T>) {
        return std::holds_alternative<std::int64_t>(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        return std::holds_alternative<double>(value) || std::holds_alternative<std::int64_t>(value);
    } else if constexpr (std::is_same_v<T, sqlite::Blob>) {
        return std::holds_alternative<sqlite::Blob>(value);
    } else {
        return std::holds_alternative<std::string>(value);
    }
}

// The value of a domain decoder, its refusal carried by its text.
template <class M>
[[nodiscard]] sqlite::Result<M> from_domain(core::DomainResult<M> decoded) {
    if (!decoded) return std::unexpected(sqlite::Error::other(decoded.error().text()));
    return std::move(*decoded);
}

// Reads one column of `row` found at `index` (nullopt: the row lacks it) into `record`.
template <class R, class M>
[[nodiscard]] sqlite::Result<void> read_column(const Column<R, M>& column, const sqlite::Row& row,
                                               std::optional<std::size_t> index, R& record) {
    if (!index) {
        if constexpr (is_optional<M>::value) {
            if (column.lenient) {
                record.*column.pointer = M{};
                return {};
            }
        }
        return std::unexpected(sqlite::detail::missing_column(column.name));
    }
    const sqlite::Value& value = row.at(*index);
    if constexpr (is_optional<M>::value) {
        if (column.lenient && !std::holds_alternative<std::nullptr_t>(value) &&
            !natural_class<typename M::value_type>(value)) {
            record.*column.pointer = M{};
            return {};
        }
    }
    if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, std::optional<std::string>>) {
        // A text read as text: copied once into the record, as decode_text would give it.
        if (column.reader == nullptr && column.domain_reader == nullptr) {
            if (const auto* text = std::get_if<std::string>(&value)) {
                record.*column.pointer = *text;
                return {};
            }
        }
    }
    auto decoded = column.reader != nullptr          ? column.reader(value, column.name)
                   : column.domain_reader != nullptr ? from_domain(column.domain_reader(value, column.name))
                                                     : decode_value<M>(value, column.name, column.refusal);
    if (!decoded) {
        if constexpr (is_optional<M>::value) {
            if (column.lenient) {
                record.*column.pointer = M{};
                return {};
            }
        }
        return std::unexpected(std::move(decoded.error()));
    }
    record.*column.pointer = std::move(*decoded);
    return {};
}

// The positions of T's columns in rows shaped like `row`.
template <RowRecord T>
[[nodiscard]] std::array<std::optional<std::size_t>, std::remove_cvref_t<decltype(column_table<T>)>::size> positions(
    const sqlite::Row& row) {
    std::array<std::optional<std::size_t>, std::remove_cvref_t<decltype(column_table<T>)>::size> found{};
    std::size_t i = 0;
    std::apply([&](const auto&... c) { ((found[i++] = row.index_of(c.name)), ...); }, column_table<T>.members);
    return found;
}

template <RowRecord T, std::size_t N>
[[nodiscard]] sqlite::Result<T> read_at(const sqlite::Row& row, const std::array<std::optional<std::size_t>, N>& at) {
    T record{};
    sqlite::Result<void> read{};
    std::size_t i = 0;
    // Stops at the first failing column, in table order; the fold short-circuits on &&.
    std::apply(
        [&](const auto&... c) { (void)(((read = read_column(c, row, at[i++], record)), read.has_value()) && ...); },
        column_table<T>.members);
    if (!read) return std::unexpected(std::move(read.error()));
    return record;
}

template <RowRecord T>
[[nodiscard]] constexpr std::size_t select_list_length() {
    std::size_t length = 0;
    std::apply([&](const auto&... c) { ((length += c.name.size() + 2), ...); }, column_table<T>.members);
    return length >= 2 ? length - 2 : 0;
}

template <RowRecord T>
[[nodiscard]] constexpr std::array<char, select_list_length<T>() + 1> make_select_list() {
    std::array<char, select_list_length<T>() + 1> text{};
    std::size_t at = 0;
    bool first = true;
    auto append = [&](std::string_view name) {
        if (!first) {
            text[at++] = ',';
            text[at++] = ' ';
        }
        first = false;
        for (const char ch : name) text[at++] = ch;
    };
    std::apply([&](const auto&... c) { (append(c.name), ...); }, column_table<T>.members);
    return text;
}

template <RowRecord T>
inline constexpr auto select_list_text = make_select_list<T>();

}  // namespace detail

// Returns the record read from `row` by column name; the first column (in table order) that is
// missing, NULL for a non-optional member, of a mismatched type or unparsable fails it (Other).
// Pure; safe from any thread.
template <RowRecord T>
[[nodiscard]] sqlite::Result<T> read_row(const sqlite::Row& row) {
    return detail::read_at<T>(row, detail::positions<T>(row));
}

// Returns every row read as read_row does, in order; the first row that fails fails the list.
// Rows of one result share their column names: the positions are looked up once.
template <RowRecord T>
[[nodiscard]] sqlite::Result<std::vector<T>> read_rows(const std::vector<sqlite::Row>& rows) {
    std::vector<T> records;
    if (rows.empty()) return records;
    records.reserve(rows.size());
    const auto at = detail::positions<T>(rows.front());
    for (const auto& row : rows) {
        auto record = detail::read_at<T>(row, at);
        if (!record) return std::unexpected(std::move(record.error()));
        records.push_back(std::move(*record));
    }
    return records;
}

// Reads the rows of one streamed result (Connection::for_each_row) one at a time, as read_rows
// reads a list: the column positions are looked up at the first row and kept for the rest.
template <RowRecord T>
class RowDecoder {
public:
    // Returns the record read from `row` as read_row does.
    [[nodiscard]] sqlite::Result<T> operator()(const sqlite::Row& row) {
        if (!at_) at_ = detail::positions<T>(row);
        return detail::read_at<T>(row, *at_);
    }

private:
    std::optional<decltype(detail::positions<T>(std::declval<const sqlite::Row&>()))> at_;
};

// Returns the record read from the row when there is one, nullopt when there is none.
template <RowRecord T>
[[nodiscard]] sqlite::Result<std::optional<T>> read_optional_row(const std::optional<sqlite::Row>& row) {
    if (!row) return std::optional<T>{};
    auto record = read_row<T>(*row);
    if (!record) return std::unexpected(std::move(record.error()));
    return std::optional<T>{std::move(*record)};
}

// Returns T's column names joined by ", " in table order, for SELECT lists; static storage.
template <RowRecord T>
[[nodiscard]] constexpr std::string_view select_list() {
    return std::string_view(detail::select_list_text<T>.data(), detail::select_list_text<T>.size() - 1);
}

// Returns the column at `index` (default: the first) of `row` decoded as V, with the same types
// and refusal texts as table columns; errors on a missing column.
template <class V>
[[nodiscard]] sqlite::Result<V> read_value(const sqlite::Row& row, std::size_t index = 0) {
    if (index >= row.size()) return std::unexpected(sqlite::detail::missing_index(index, row.size()));
    return detail::decode_value<V>(row.at(index), row.column_name(index), Refusal{});
}

// Returns the first column of the row decoded as V; an error when there is no row (a query such
// as COUNT(*) always yields one).
template <class V>
[[nodiscard]] sqlite::Result<V> read_value(const std::optional<sqlite::Row>& row) {
    if (!row) return std::unexpected(sqlite::Error::other("the query returned no row"));
    return read_value<V>(*row);
}

// Returns the first column of every row decoded as V, in row order; the first row that does not
// decode is the error.
template <class V>
[[nodiscard]] sqlite::Result<std::vector<V>> read_values(const std::vector<sqlite::Row>& rows) {
    std::vector<V> values;
    values.reserve(rows.size());
    for (const auto& row : rows) {
        auto value = read_value<V>(row);
        if (!value) return std::unexpected(std::move(value.error()));
        values.push_back(std::move(*value));
    }
    return values;
}

}  // namespace sql
