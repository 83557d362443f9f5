#include "modules/ledger/stored_amounts.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <variant>

#include <sqlite3.h>

#include "modules/ledger/public/line_filter.hpp"
#include "modules/ledger/public/writer.hpp"

namespace ledger::reads {

namespace {

// ---- The one rule for a stored amount --------------------------------------------------------

// A stored amount text as a decimal once the blanks around it are dropped (older writers padded
// amounts).
std::expected<core::Decimal, std::string> amount_text(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return core::Decimal::parse(text);
}

std::expected<core::Decimal, std::string> real_amount(double value) {
    if (auto decimal = core::Decimal::from_f64(value)) return *decimal;
    return std::unexpected(std::string("Invalid decimal: a number beyond the decimal range"));
}

// A stored amount as a decimal: such text, an integer, or a real converted exactly as far as it
// goes; anything else (NULL, a blob, unreadable text) is the reason it does not read. The
// aggregate below reads SQLite's values by the same cases.
std::expected<core::Decimal, std::string> stored_amount(const sqlite::Value& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return amount_text(*text);
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return core::Decimal::from_integer(*integer);
    if (const auto* real = std::get_if<double>(&value)) return real_amount(*real);
    if (std::holds_alternative<std::nullptr_t>(value)) return std::unexpected(std::string("Invalid decimal: empty"));
    return std::unexpected(std::string("Invalid decimal: not a number"));
}

std::expected<core::Decimal, std::string> stored_amount(sqlite3_value* value) {
    switch (sqlite3_value_type(value)) {
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
            return amount_text(std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value))));
        }
        case SQLITE_INTEGER: return core::Decimal::from_integer(sqlite3_value_int64(value));
        case SQLITE_FLOAT: return real_amount(sqlite3_value_double(value));
        case SQLITE_NULL: return std::unexpected(std::string("Invalid decimal: empty"));
        default: return std::unexpected(std::string("Invalid decimal: not a number"));
    }
}

std::string invalid_amount(std::string_view reason) { return "Invalid amount in DB: " + std::string(reason); }

}  // namespace

sqlite::Result<core::Decimal> read_amount(const sqlite::Value& value, std::string_view) {
    auto amount = stored_amount(value);
    if (!amount) return std::unexpected(sqlite::Error::other(invalid_amount(amount.error())));
    return *amount;
}

sqlite::Result<std::optional<core::Decimal>> read_base_amount(const sqlite::Value& value, std::string_view) {
    auto amount = stored_amount(value);
    if (!amount) return std::optional<core::Decimal>{};
    return std::optional<core::Decimal>(*amount);
}

namespace {

// ledger_counted_sum(base_amount, amount, leave_out_oversized): the exact sum of a group's lines
// by counted_amount, lines above the largest bookable amount left out when the third argument is
// not 0. An amount that does not read, or a sum beyond the decimal range, fails the statement.
struct CountedSum {
    core::Decimal total;
    bool failed = false;
    char reason[120];
};

// Marks the aggregate's state failed with the reason (cut to its buffer), for the final call to raise.
template <class State>
void fail_sum(State& state, std::string_view reason) {
    state.failed = true;
    const std::size_t length = std::min(reason.size(), sizeof state.reason - 1);
    std::memcpy(state.reason, reason.data(), length);
    state.reason[length] = '\0';
}

// The amount a line counts with from its stored (base_amount, amount), as SQLite's values or a
// row's, or the reason its own amount does not read. A base amount that does not read (NULL
// among them) leaves the line's own amount.
template <class Stored>
std::expected<core::Decimal, std::string> counted_stored(const Stored& base_amount, const Stored& amount) {
    auto own = stored_amount(amount);
    if (!own) return std::unexpected(invalid_amount(own.error()));
    std::optional<core::Decimal> base;
    if (auto read = stored_amount(base_amount)) base = *read;
    return counted_amount(base, *own);
}

void counted_sum_step(sqlite3_context* context, int, sqlite3_value** arguments) {
    // SQLite hands out zeroed memory on the first row of a group: a zero total, not failed.
    auto* state = static_cast<CountedSum*>(sqlite3_aggregate_context(context, sizeof(CountedSum)));
    if (!state) {
        sqlite3_result_error_nomem(context);
        return;
    }
    if (state->failed) return;
    auto added =
        add_counted(state->total, counted_stored(arguments[0], arguments[1]), sqlite3_value_int64(arguments[2]) != 0);
    if (!added) fail_sum(*state, added.error());
}

void counted_sum_final(sqlite3_context* context) {
    auto* state = static_cast<CountedSum*>(sqlite3_aggregate_context(context, 0));
    if (state && state->failed) {
        sqlite3_result_error(context, state->reason, -1);
        return;
    }
    const std::string text = state ? state->total.to_string() : std::string("0");
    sqlite3_result_text(context, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// ledger_counted_cents(base_amount, amount, sign): see stored_amounts.hpp. The state lives in
// SQLite's zeroed aggregate memory like CountedSum's.
struct CountedCents {
    std::int64_t total = 0;
    bool failed = false;
    char reason[120];
};

// The cents of an amount, half away from zero; nullopt when they leave 64 bits.
std::optional<std::int64_t> whole_cents(const core::Decimal& amount) {
    const auto cents = amount.rescale(2, core::Decimal::RoundingMode::HalfAwayFromZero);
    if (!cents || cents->coefficient_high() != 0 ||
        cents->coefficient_low() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    const auto units = static_cast<std::int64_t>(cents->coefficient_low());
    return cents->is_negative() ? -units : units;
}

void counted_cents_step(sqlite3_context* context, int, sqlite3_value** arguments) {
    auto* state = static_cast<CountedCents*>(sqlite3_aggregate_context(context, sizeof(CountedCents)));
    if (!state) {
        sqlite3_result_error_nomem(context);
        return;
    }
    const std::int64_t sign = sqlite3_value_int64(arguments[2]);
    if (state->failed || sign == 0) return;
    const auto counted = counted_stored(arguments[0], arguments[1]);
    if (!counted) return fail_sum(*state, counted.error());
    if (counted->abs() > largest_line_amount()) return;
    const auto cents = whole_cents(*counted);
    std::int64_t sum = 0;
    if (!cents || __builtin_mul_overflow(*cents, sign < 0 ? -1 : 1, &sum) ||
        __builtin_add_overflow(state->total, sum, &state->total)) {
        return fail_sum(*state, total_out_of_range);
    }
}

// ledger_amount_near(amount, target): see stored_amounts.hpp.
void amount_near(sqlite3_context* context, int, sqlite3_value** arguments) {
    auto target = stored_amount(arguments[1]);
    if (!target) {
        const std::string reason = "Invalid amount to look for: " + target.error();
        sqlite3_result_error(context, reason.c_str(), -1);
        return;
    }
    auto amount = stored_amount(arguments[0]);
    static const core::Decimal half_cent = *core::Decimal::from_scaled(5, 3);
    const auto difference = amount ? amount->checked_sub(*target) : std::nullopt;
    sqlite3_result_int(context, difference && difference->abs() < half_cent ? 1 : 0);
}

void counted_cents_final(sqlite3_context* context) {
    auto* state = static_cast<CountedCents*>(sqlite3_aggregate_context(context, 0));
    if (state && state->failed) {
        sqlite3_result_error(context, state->reason, -1);
        return;
    }
    sqlite3_result_int64(context, state ? state->total : 0);
}

}  // namespace

const core::Decimal& counted_amount(const std::optional<core::Decimal>& base_amount, const core::Decimal& amount) {
    return base_amount ? *base_amount : amount;
}

std::expected<core::Decimal, std::string> counted_line(const sqlite::Value& base_amount, const sqlite::Value& amount) {
    return counted_stored(base_amount, amount);
}

std::expected<void, std::string> add_counted(core::Decimal& total,
                                             const std::expected<core::Decimal, std::string>& counted,
                                             bool leave_out_oversized) {
    if (!counted) return std::unexpected(counted.error());
    if (leave_out_oversized && counted->abs() > largest_line_amount()) return {};
    auto sum = total.checked_add(*counted);
    if (!sum) return std::unexpected(std::string(total_out_of_range));
    total = *sum;
    return {};
}

namespace {

using ScalarFunction = void (*)(sqlite3_context*, int, sqlite3_value**);
using FinalFunction = void (*)(sqlite3_context*);

// Makes one deterministic function of the ledger known to the connection: a scalar one, or an
// aggregate of step and final.
sqlite::Result<void> register_function(sqlite::Connection& connection, const char* name, int arguments,
                                       ScalarFunction scalar, ScalarFunction step, FinalFunction final) {
    const int code =
        sqlite3_create_function_v2(connection.handle(), name, arguments, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                   scalar, step, final, nullptr);
    if (code != SQLITE_OK) return std::unexpected(sqlite::Error::database(code, sqlite3_errmsg(connection.handle())));
    return {};
}

}  // namespace

sqlite::Result<void> register_counted_sum(sqlite::Connection& connection) {
    return register_function(connection, "ledger_counted_sum", 3, nullptr, &counted_sum_step, &counted_sum_final);
}

sqlite::Result<void> register_amount_near(sqlite::Connection& connection) {
    return register_function(connection, "ledger_amount_near", 2, &amount_near, nullptr, nullptr);
}

sqlite::Result<void> register_counted_cents(sqlite::Connection& connection) {
    return register_function(connection, "ledger_counted_cents", 3, nullptr, &counted_cents_step, &counted_cents_final);
}

}  // namespace ledger::reads
