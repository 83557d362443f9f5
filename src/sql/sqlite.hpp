#pragma once
// A thin RAII layer over the SQLite C library: connections, cached prepared statements,
// positional parameters, rows decoded by column name, and transactions.

#include <sqlite3.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"

namespace sqlite {

// A failure of the access layer: SQLite's own message (Database) kept apart from every other cause (Other).
struct Error {
    enum class Kind { Database, Other };
    Kind kind = Kind::Other;
    int code = 0;         // SQLite's extended result code for Database, 0 otherwise
    std::string message;  // SQLite's own text for Database; the display text for Other

    // Returns the display form: "error returned from database: (code: N) <message>" or the plain text.
    [[nodiscard]] std::string to_string() const;
    // Returns a Database error with SQLite's code and message.
    [[nodiscard]] static Error database(int code, std::string message);
    // Returns an Other error with the given display text.
    [[nodiscard]] static Error other(std::string message);
};

template <class T>
using Result = std::expected<T, Error>;

using Blob = std::vector<std::uint8_t>;
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

// One decoded result row; owns its values; cheap to move, safe to read from any thread.
class Row {
public:
    // Builds a row from shared column names and its values (same length).
    Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values);

    // Returns the value of the first column named exactly `column`, decoded as T; errors (Other) on
    // a missing column, NULL for a non-optional T, a mismatched type or a text that does not parse.
    template <class T>
    [[nodiscard]] Result<T> get(std::string_view column) const;
    // Returns the value at position `index` decoded as T; errors as get().
    template <class T>
    [[nodiscard]] Result<T> get_at(std::size_t index) const;

    // Returns the raw value at position `index` (precondition: index < size()).
    [[nodiscard]] const Value& at(std::size_t index) const;
    // Returns the number of columns.
    [[nodiscard]] std::size_t size() const;
    // Returns the name of column `index` (precondition: index < size()).
    [[nodiscard]] std::string_view column_name(std::size_t index) const;
    // Returns the position of the first column named exactly `column`, if any.
    [[nodiscard]] std::optional<std::size_t> index_of(std::string_view column) const;

private:
    friend class Connection;  // refills one row in place while it streams a result
    [[nodiscard]] std::string_view name_or_index(std::size_t index) const;

    std::shared_ptr<const std::vector<std::string>> names_;
    std::vector<Value> values_;
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class>
inline constexpr bool always_false = false;

// Non-template binders; each returns SQLite's error for the statement on failure.
[[nodiscard]] Result<void> bind_null(sqlite3_stmt* stmt, int index);
[[nodiscard]] Result<void> bind_int64(sqlite3_stmt* stmt, int index, std::int64_t value);
[[nodiscard]] Result<void> bind_double(sqlite3_stmt* stmt, int index, double value);
[[nodiscard]] Result<void> bind_text(sqlite3_stmt* stmt, int index, std::string_view value);
[[nodiscard]] Result<void> bind_blob(sqlite3_stmt* stmt, int index, std::span<const std::uint8_t> value);
[[nodiscard]] Result<void> bind_value(sqlite3_stmt* stmt, int index, const Value& value);

// Binds one parameter of any accepted type at position `index` (1-based).
template <class T>
[[nodiscard]] Result<void> bind_one(sqlite3_stmt* stmt, int index, const T& value) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, std::nullptr_t>) {
        return bind_null(stmt, index);
    } else if constexpr (std::is_same_v<U, bool>) {
        return bind_int64(stmt, index, value ? 1 : 0);
    } else if constexpr (std::is_integral_v<U>) {
        if constexpr (std::is_unsigned_v<U> && sizeof(U) >= sizeof(std::int64_t)) {
            if (value > static_cast<U>(std::numeric_limits<std::int64_t>::max())) {
                return std::unexpected(
                    Error::other("integer parameter out of range for SQLite: " + std::to_string(value)));
            }
        }
        return bind_int64(stmt, index, static_cast<std::int64_t>(value));
    } else if constexpr (std::is_floating_point_v<U>) {
        return bind_double(stmt, index, static_cast<double>(value));
    } else if constexpr (std::is_same_v<U, Blob> || std::is_same_v<U, std::span<const std::uint8_t>>) {
        return bind_blob(stmt, index, std::span<const std::uint8_t>(value));
    } else if constexpr (std::is_same_v<U, Value>) {
        return bind_value(stmt, index, value);
    } else if constexpr (IsOptional<U>::value) {
        if (!value) return bind_null(stmt, index);
        return bind_one(stmt, index, *value);
    } else if constexpr (std::is_same_v<U, core::Decimal> || std::is_same_v<U, core::Date>) {
        return bind_text(stmt, index, value.to_string());
    } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
        return bind_text(stmt, index, std::string_view(value));
    } else {
        static_assert(always_false<U>, "unsupported SQLite parameter type");
    }
}

// Decoders of one raw value; `column` names the column in error texts.
[[nodiscard]] Result<std::int64_t> decode_int64(const Value& value, std::string_view column);
[[nodiscard]] Result<double> decode_double(const Value& value, std::string_view column);
[[nodiscard]] Result<std::string> decode_text(const Value& value, std::string_view column);
[[nodiscard]] Result<Blob> decode_blob(const Value& value, std::string_view column);
[[nodiscard]] Result<core::Decimal> decode_decimal(const Value& value, std::string_view column);
[[nodiscard]] Result<core::Date> decode_date(const Value& value, std::string_view column);
[[nodiscard]] Error unexpected_null(std::string_view column);
[[nodiscard]] Error decode_error(std::string_view column, std::string_view reason);

template <class T>
[[nodiscard]] Result<T> decode(const Value& value, std::string_view column) {
    if constexpr (IsOptional<T>::value) {
        if (std::holds_alternative<std::nullptr_t>(value)) return T{};
        auto inner = decode<typename T::value_type>(value, column);
        if (!inner) return std::unexpected(std::move(inner.error()));
        return T{std::move(*inner)};
    } else {
        if (std::holds_alternative<std::nullptr_t>(value)) return std::unexpected(unexpected_null(column));
        if constexpr (std::is_same_v<T, std::int64_t>) {
            return decode_int64(value, column);
        } else if constexpr (std::is_same_v<T, bool>) {
            auto v = decode_int64(value, column);
            if (!v) return std::unexpected(std::move(v.error()));
            return *v != 0;
        } else if constexpr (std::is_integral_v<T>) {
            auto v = decode_int64(value, column);
            if (!v) return std::unexpected(std::move(v.error()));
            if (*v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                (*v > 0 &&
                 static_cast<std::uint64_t>(*v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
                return std::unexpected(decode_error(column, "integer out of range: " + std::to_string(*v)));
            }
            return static_cast<T>(*v);
        } else if constexpr (std::is_same_v<T, double>) {
            return decode_double(value, column);
        } else if constexpr (std::is_same_v<T, std::string>) {
            return decode_text(value, column);
        } else if constexpr (std::is_same_v<T, Blob>) {
            return decode_blob(value, column);
        } else if constexpr (std::is_same_v<T, core::Decimal>) {
            return decode_decimal(value, column);
        } else if constexpr (std::is_same_v<T, core::Date>) {
            return decode_date(value, column);
        } else if constexpr (std::is_same_v<T, Value>) {
            return value;
        } else {
            static_assert(always_false<T>, "unsupported SQLite column type");
        }
    }
}

[[nodiscard]] Error missing_column(std::string_view column);
[[nodiscard]] Error missing_index(std::size_t index, std::size_t size);

}  // namespace detail

template <class T>
Result<T> Row::get(std::string_view column) const {
    const auto index = index_of(column);
    if (!index) return std::unexpected(detail::missing_column(column));
    return detail::decode<T>(values_[*index], column);
}

template <class T>
Result<T> Row::get_at(std::size_t index) const {
    if (index >= values_.size()) return std::unexpected(detail::missing_index(index, values_.size()));
    return detail::decode<T>(values_[index], name_or_index(index));
}

class Connection;

// How a connection's statement cache has served: statements found there, and statements prepared
// (a miss, or a text outside the cache's reach).
struct StatementCacheCounts {
    std::uint64_t hits = 0;
    std::uint64_t prepared = 0;
};

// A prepared statement borrowed from a connection's cache; resets itself when it goes out of scope.
class StatementLease {
public:
    StatementLease() = default;
    explicit StatementLease(sqlite3_stmt* stmt) : stmt_(stmt) {}
    StatementLease(StatementLease&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
    StatementLease& operator=(StatementLease&& other) noexcept;
    StatementLease(const StatementLease&) = delete;
    StatementLease& operator=(const StatementLease&) = delete;
    ~StatementLease();

    // Returns the statement; null for an SQL text that holds no statement.
    [[nodiscard]] sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// The size, in bytes, a write-ahead log is cut back to when it is restarted after a full checkpoint: without a
// limit the -wal file keeps the size of its largest burst for good.
inline constexpr std::int64_t journal_size_limit_bytes = 64 * 1024 * 1024;

// One open database connection (move-only, owns the handle); use from one thread at a time.
class Connection {
public:
    // Opens (creating when missing) the file at `path` with WAL, foreign keys on, a 10 s busy time-out, the journal
    // size limit, ANALYZE bounded to a sample of each index and the SQL function search_like(value, pattern) (LIKE
    // over Unicode case-folded texts: what every search of names uses); Database error on failure.
    [[nodiscard]] static Result<Connection> open(const std::string& path);

    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs every statement of `sql` in order without parameters; stops at and returns the first error.
    [[nodiscard]] Result<void> execute_script(std::string_view sql);

    // Runs one statement with ?1..?n bound to `params`; returns the number of changed rows.
    template <class... P>
    [[nodiscard]] Result<std::size_t> execute(std::string_view sql, const P&... params) {
        auto stmt = prepare_bound(sql, params...);
        if (!stmt) return std::unexpected(std::move(stmt.error()));
        return step_execute(stmt->get());
    }

    // Runs one statement with ?1..?n bound to `params`; returns all result rows.
    template <class... P>
    [[nodiscard]] Result<std::vector<Row>> query(std::string_view sql, const P&... params) {
        auto stmt = prepare_bound(sql, params...);
        if (!stmt) return std::unexpected(std::move(stmt.error()));
        return step_query(stmt->get(), std::numeric_limits<std::size_t>::max());
    }

    // Runs one statement with ?1..?n bound to `params`; returns its first row, or nullopt when there is none.
    template <class... P>
    [[nodiscard]] Result<std::optional<Row>> query_optional(std::string_view sql, const P&... params) {
        auto stmt = prepare_bound(sql, params...);
        if (!stmt) return std::unexpected(std::move(stmt.error()));
        auto rows = step_query(stmt->get(), 1);
        if (!rows) return std::unexpected(std::move(rows.error()));
        if (rows->empty()) return std::optional<Row>{};
        return std::optional<Row>{std::move(rows->front())};
    }

    // Runs one statement with ?1..?n bound to `params` and hands its result rows to `each` one at a
    // time, in order, without collecting them: the Row passed is refilled for the next row, so it
    // is valid during the call only. `each` returns false to stop early. Returns the number of rows
    // handed over; Database error when a step fails (rows before it were handed over).
    template <class... P>
    [[nodiscard]] Result<std::size_t> for_each_row(std::string_view sql, const std::function<bool(const Row&)>& each,
                                                   const P&... params) {
        auto stmt = prepare_bound(sql, params...);
        if (!stmt) return std::unexpected(std::move(stmt.error()));
        return step_each(stmt->get(), each);
    }

    // Runs one statement with a runtime list of parameters bound as ?1..?n; returns the changed row count.
    [[nodiscard]] Result<std::size_t> execute_values(std::string_view sql, std::span<const Value> params);
    // Runs one statement with a runtime list of parameters bound as ?1..?n; returns all result rows.
    [[nodiscard]] Result<std::vector<Row>> query_values(std::string_view sql, std::span<const Value> params);

    // Returns the rowid of the last successful INSERT on this connection.
    [[nodiscard]] std::int64_t last_insert_rowid() const;
    // Returns true while a transaction is open on this connection.
    [[nodiscard]] bool in_transaction() const;
    // Returns how many rows the statements this connection completed have inserted, changed or
    // deleted since it was opened, those of triggers included (sqlite3_total_changes64).
    [[nodiscard]] std::int64_t total_changes() const;
    // Returns whether `sql` (one statement; prepared into the cache) leaves the database as it is
    // (sqlite3_stmt_readonly); a text without a statement counts as reading. Prepare errors as is.
    [[nodiscard]] Result<bool> reads_only(std::string_view sql);
    // Returns how often execute/query found their statement cached and how often they prepared one.
    [[nodiscard]] StatementCacheCounts statement_cache_counts() const;
    // Returns the raw handle (still owned by this connection).
    [[nodiscard]] sqlite3* handle();

private:
    struct Impl;
    explicit Connection(std::unique_ptr<Impl> impl);

    // Returns the cached (or newly prepared) statement for `sql`, reset and with bindings cleared.
    [[nodiscard]] Result<StatementLease> prepare(std::string_view sql);
    [[nodiscard]] Result<std::size_t> step_execute(sqlite3_stmt* stmt);
    [[nodiscard]] Result<std::vector<Row>> step_query(sqlite3_stmt* stmt, std::size_t limit);
    [[nodiscard]] Result<std::size_t> step_each(sqlite3_stmt* stmt, const std::function<bool(const Row&)>& each);
    [[nodiscard]] Result<void> check_parameter_count(sqlite3_stmt* stmt, int given) const;

    template <class... P>
    [[nodiscard]] Result<StatementLease> prepare_bound(std::string_view sql, const P&... params) {
        auto stmt = prepare(sql);
        if (!stmt) return stmt;
        if (stmt->get() == nullptr) {
            if constexpr (sizeof...(P) == 0)
                return stmt;
            else
                return std::unexpected(Error::other("parameters given for an SQL text without a statement"));
        }
        if (auto checked = check_parameter_count(stmt->get(), static_cast<int>(sizeof...(P))); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
        int index = 0;
        Result<void> bound{};
        // Stops binding at the first failure; the fold short-circuits on &&.
        (void)((bound = detail::bind_one(stmt->get(), ++index, params), bound.has_value()) && ...);
        if (!bound) return std::unexpected(std::move(bound.error()));
        return stmt;
    }

    std::unique_ptr<Impl> impl_;
};

// An open transaction on a connection; rolls back on destruction unless committed (move-only).
class Transaction {
public:
    // Starts a deferred transaction ("BEGIN"); the connection must outlive the transaction.
    [[nodiscard]] static Result<Transaction> begin(Connection& connection);
    // Starts a write transaction at once ("BEGIN IMMEDIATE"), waiting up to the busy time-out.
    [[nodiscard]] static Result<Transaction> begin_immediate(Connection& connection);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&& other) noexcept;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    // Commits; errors when already finished or when COMMIT fails (the transaction is then rolled back).
    [[nodiscard]] Result<void> commit();
    // Rolls back; errors when already finished or when ROLLBACK fails.
    [[nodiscard]] Result<void> rollback();
    // Returns the connection the transaction runs on.
    [[nodiscard]] Connection& connection();

private:
    explicit Transaction(Connection& connection) : connection_(&connection) {}

    Connection* connection_ = nullptr;
    bool active_ = false;
};

}  // namespace sqlite
