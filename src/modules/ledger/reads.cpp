#include "modules/ledger/public/reads.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <compare>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>
#include <utility>

#include <sqlite3.h>

#include "core/hash_places.hpp"
#include "core/large_blocks.hpp"
#include "modules/ledger/line_conditions.hpp"
#include "modules/ledger/public/writer.hpp"
#include "modules/ledger/stored_amounts.hpp"
#include "modules/ledger/totals.hpp"
#include "modules/ledger/walk_statements.hpp"
#include "shared/records_json.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace ledger::reads {

namespace {

using storage_sqlite::support::lift;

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

constexpr std::string_view out_of_range_text = "A ledger total exceeds the range of exact decimals";

core::DomainError out_of_range() { return core::DomainError::storage(std::string(out_of_range_text)); }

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

// Adds one line to a counted sum; the reason when the sum fails with it.
std::expected<void, std::string> add_counted(core::Decimal& total,
                                             const std::expected<core::Decimal, std::string>& counted,
                                             bool leave_out_oversized) {
    if (!counted) return std::unexpected(counted.error());
    if (leave_out_oversized && counted->abs() > largest_line_amount()) return {};
    auto sum = total.checked_add(*counted);
    if (!sum) return std::unexpected(std::string(out_of_range_text));
    total = *sum;
    return {};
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
        return fail_sum(*state, out_of_range_text);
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

// ---- The filter as SQL ---------------------------------------------------------------------

// The FROM and WHERE of the filtered lines; every value is bound, only fixed texts are written.
using Statement = line_conditions::BoundStatement;
using line_conditions::append_account_conditions;

Statement where_of(const LineFilter& filter) {
    Statement s;
    // CROSS JOIN fixes the order when a year narrows the bookings: the year's bookings first (from
    // the year index), then their lines. The sampled statistics otherwise favour walking every
    // line of the company by account and looking each booking up, several times slower.
    s.text = filter.fiscal_year
                 ? " FROM transactions t CROSS JOIN transaction_lines tl ON tl.company_id = t.company_id "
                   "AND tl.transaction_id = t.id"
                 : " FROM transaction_lines tl JOIN transactions t ON t.company_id = tl.company_id "
                   "AND t.id = tl.transaction_id";
    s.text += " WHERE t.company_id = " + s.bind(filter.company_id);
    if (filter.fiscal_year) s.text += " AND t.fiscal_year = " + s.bind(std::int64_t{*filter.fiscal_year});
    if (filter.before_fiscal_year) s.text += " AND t.fiscal_year < " + s.bind(std::int64_t{*filter.before_fiscal_year});
    if (filter.first_period && filter.last_period && *filter.first_period == *filter.last_period) {
        // One period as an equality, so that an index can go on to the booking's date within it.
        s.text += " AND t.period_number = " + s.bind(std::int64_t{*filter.first_period});
    } else {
        if (filter.first_period) s.text += " AND t.period_number >= " + s.bind(std::int64_t{*filter.first_period});
        if (filter.last_period) s.text += " AND t.period_number <= " + s.bind(std::int64_t{*filter.last_period});
    }
    if (filter.from) s.text += " AND t.date >= " + s.bind(filter.from->to_string());
    if (filter.to) s.text += " AND t.date <= " + s.bind(filter.to->to_string());
    if (filter.first_transaction) s.text += " AND tl.transaction_id >= " + s.bind(*filter.first_transaction);
    if (filter.last_transaction) s.text += " AND tl.transaction_id <= " + s.bind(*filter.last_transaction);
    append_account_conditions(s, filter);
    if (filter.relation_id) s.text += " AND tl.relation_id = " + s.bind(*filter.relation_id);
    if (filter.relation_required) s.text += " AND tl.relation_id IS NOT NULL";
    if (filter.invoice_ref_required) s.text += " AND tl.invoice_ref IS NOT NULL AND tl.invoice_ref <> ''";
    if (filter.journal_id) s.text += " AND t.journal_id = " + s.bind(*filter.journal_id);
    if (filter.opening_excluded) {
        s.text +=
            " AND NOT EXISTS (SELECT 1 FROM journals j WHERE j.company_id = t.company_id "
            "AND j.id = t.journal_id AND j.journal_type = 'Opening')";
    }
    if (filter.side) s.text += " AND tl.debit_credit = " + s.bind(std::string(storage_sqlite::to_string(*filter.side)));
    if (filter.posting == Posting::posted) s.text += " AND t.is_posted = 1";
    if (filter.reversals == Reversals::excluded) {
        s.text +=
            " AND t.reverses_id IS NULL AND NOT EXISTS (SELECT 1 FROM transactions r "
            "WHERE r.company_id = t.company_id AND r.reverses_id = t.id)";
    }
    return s;
}

std::string_view key_of(Grouping grouping) {
    switch (grouping) {
        case Grouping::total: return "NULL";
        case Grouping::account: return "tl.account_id";
        case Grouping::period: return "t.period_number";
        case Grouping::relation: return "tl.relation_id";
        case Grouping::transaction: return "tl.transaction_id";
    }
    return "NULL";
}

// One side of one group as the statement sums it; the group's key stays in the row.
struct SideSum {
    DebitCredit debit_credit = DebitCredit::Debit;
    core::Decimal total;
    std::int64_t lines = 0;
};
constexpr auto describe_columns(sql::ColumnsTag<SideSum>) {
    using R = SideSum;
    return sql::columns<R>(sql::column("debit_credit", &R::debit_credit), sql::column("total", &R::total),
                           sql::column("lines", &R::lines));
}

template <class Row>
core::DomainResult<std::vector<Row>> run(sqlite::Pool& pool, const Statement& statement) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto rows = lift((*connection)->query_values(statement.text, statement.params));
    if (!rows) return std::unexpected(std::move(rows.error()));
    return lift(sql::read_rows<Row>(*rows));
}

bool same_key(const sqlite::Value& a, const sqlite::Value& b) { return a == b; }

// Sets the grouping's key field of `balance` from the statement's key value.
void set_key(Balance& balance, Grouping grouping, const sqlite::Value& key) {
    const auto text = [&]() -> std::optional<std::string> {
        if (const auto* s = std::get_if<std::string>(&key)) return *s;
        return std::nullopt;
    };
    const auto integer = [&]() -> std::int64_t {
        if (const auto* i = std::get_if<std::int64_t>(&key)) return *i;
        return 0;
    };
    switch (grouping) {
        case Grouping::total: break;
        case Grouping::account: balance.account_id = text().value_or(""); break;
        case Grouping::period: balance.period_number = static_cast<std::int32_t>(integer()); break;
        case Grouping::relation: balance.relation_id = text(); break;
        case Grouping::transaction: balance.transaction_id = integer(); break;
    }
}

}  // namespace

const core::Decimal& counted_amount(const std::optional<core::Decimal>& base_amount, const core::Decimal& amount) {
    return base_amount ? *base_amount : amount;
}

std::expected<core::Decimal, std::string> counted_line(const sqlite::Value& base_amount, const sqlite::Value& amount) {
    return counted_stored(base_amount, amount);
}

core::DomainResult<core::Decimal> Balance::net() const {
    auto difference = debit.checked_sub(credit);
    if (!difference) return std::unexpected(out_of_range());
    return *difference;
}

namespace {

// The filtered lines' balances as the statement sums them on the connection.
core::DomainResult<std::vector<Balance>> line_balances(sqlite::Connection& connection, const LineFilter& filter,
                                                       Grouping grouping) {
    Statement statement = where_of(filter);
    const std::string key(key_of(grouping));
    statement.text =
        "SELECT " + key + " AS group_key, tl.debit_credit, ledger_counted_sum(tl.base_amount, tl.amount, " +
        std::string(filter.oversized == Oversized::left_out ? "1" : "0") + ") AS total, COUNT(*) AS lines" +
        statement.text + " GROUP BY " +
        (grouping == Grouping::total ? std::string("tl.debit_credit") : key + ", tl.debit_credit ORDER BY " + key);
    auto rows = lift(connection.query_values(statement.text, statement.params));
    if (!rows) return std::unexpected(std::move(rows.error()));
    auto sides = lift(sql::read_rows<SideSum>(*rows));
    if (!sides) return std::unexpected(std::move(sides.error()));
    std::vector<Balance> out;
    const sqlite::Value* last_key = nullptr;
    for (std::size_t i = 0; i < sides->size(); ++i) {
        const sqlite::Value& key_value = (*rows)[i].at(0);
        if (!last_key || !same_key(*last_key, key_value)) {
            Balance balance;
            set_key(balance, grouping, key_value);
            out.push_back(std::move(balance));
        }
        last_key = &key_value;
        SideSum& side = (*sides)[i];
        Balance& balance = out.back();
        (side.debit_credit == DebitCredit::Debit ? balance.debit : balance.credit) = side.total;
        balance.line_count += side.lines;
    }
    return out;
}

}  // namespace

core::DomainResult<std::vector<Balance>> balances(sqlite::Pool& pool, const LineFilter& filter, Grouping grouping) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    // Sums per account and period come from the kept totals where they answer exactly as the
    // lines; the periods a date bound cuts are summed from their lines in the same snapshot.
    auto kept = totals::balances(**connection, filter, grouping,
                                 [&](const LineFilter& part) { return line_balances(**connection, part, grouping); });
    if (!kept) return std::unexpected(std::move(kept.error()));
    if (*kept) return std::move(**kept);
    return line_balances(**connection, filter, grouping);
}

core::DomainResult<Balance> total(sqlite::Pool& pool, const LineFilter& filter) {
    auto groups = balances(pool, filter, Grouping::total);
    if (!groups) return std::unexpected(std::move(groups.error()));
    if (groups->empty()) return Balance{};
    return std::move(groups->front());
}

namespace {

struct LineRow {
    std::int64_t transaction_id = 0;
    std::int64_t line_nr = 0;
    std::string account_id;
    std::optional<std::string> doc_ref;
    std::string effective_date;
    std::string description;
    core::Decimal amount;
    std::optional<core::Decimal> base_amount;
    DebitCredit side = DebitCredit::Debit;
    std::optional<std::string> relation_id;
    std::optional<std::string> invoice_ref;
    std::string journal_id;
    std::string date;
    std::int64_t fiscal_year = 0;
    std::int64_t period_number = 0;
    bool posted = true;
};
constexpr auto describe_columns(sql::ColumnsTag<LineRow>) {
    using R = LineRow;
    return sql::columns<R>(sql::column("transaction_id", &R::transaction_id), sql::column("line_nr", &R::line_nr),
                           sql::column("account_id", &R::account_id), sql::column("doc_ref", &R::doc_ref),
                           sql::column("effective_date", &R::effective_date),
                           sql::column("description", &R::description),
                           sql::column("amount", &R::amount).read_by(&read_amount),
                           sql::column("base_amount", &R::base_amount).read_by(&read_base_amount),
                           sql::column("debit_credit", &R::side), sql::column("relation_id", &R::relation_id),
                           sql::column("invoice_ref", &R::invoice_ref), sql::column("journal_id", &R::journal_id),
                           sql::column("date", &R::date), sql::column("fiscal_year", &R::fiscal_year),
                           sql::column("period_number", &R::period_number), sql::column("is_posted", &R::posted));
}

}  // namespace

core::DomainResult<std::vector<Line>> lines(sqlite::Pool& pool, const LineFilter& filter, LineOrder order) {
    Statement statement = where_of(filter);
    statement.text =
        "SELECT tl.transaction_id, tl.line_nr, tl.account_id, tl.doc_ref, tl.effective_date, tl.description, "
        "tl.amount, tl.base_amount, tl.debit_credit, tl.relation_id, tl.invoice_ref, t.journal_id, t.date, "
        "t.fiscal_year, t.period_number, t.is_posted" +
        statement.text +
        (order == LineOrder::booking ? " ORDER BY tl.transaction_id, tl.line_nr"
                                     : " ORDER BY tl.relation_id, t.date, tl.transaction_id, tl.line_nr");
    auto rows = run<LineRow>(pool, statement);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<Line> out;
    out.reserve(rows->size());
    for (auto& row : *rows) {
        Line line;
        line.value = counted_amount(row.base_amount, row.amount);
        line.transaction_id = row.transaction_id;
        line.line_nr = row.line_nr;
        line.account_id = std::move(row.account_id);
        line.doc_ref = std::move(row.doc_ref);
        line.effective_date = std::move(row.effective_date);
        line.description = std::move(row.description);
        line.amount = row.amount;
        line.base_amount = row.base_amount;
        line.side = row.side;
        line.relation_id = std::move(row.relation_id);
        line.invoice_ref = std::move(row.invoice_ref);
        line.journal_id = std::move(row.journal_id);
        line.date = std::move(row.date);
        line.fiscal_year = static_cast<std::int32_t>(row.fiscal_year);
        line.period_number = static_cast<std::int32_t>(row.period_number);
        line.posted = row.posted;
        out.push_back(std::move(line));
    }
    return out;
}

namespace {

// One posted line of a foreign item as the statement reads it; its two amounts are read raw, as
// ledger_counted_sum reads them.
struct ForeignLine {
    std::string account_id;
    std::optional<std::string> relation_id;
    std::optional<std::string> invoice_ref;
    std::string currency;
    DebitCredit debit_credit = DebitCredit::Debit;
};
constexpr auto describe_columns(sql::ColumnsTag<ForeignLine>) {
    using R = ForeignLine;
    return sql::columns<R>(sql::column("account_id", &R::account_id), sql::column("relation_id", &R::relation_id),
                           sql::column("invoice_ref", &R::invoice_ref), sql::column("currency", &R::currency),
                           sql::column("debit_credit", &R::debit_credit));
}
constexpr std::size_t foreign_amount_column = 5;
constexpr std::size_t foreign_base_column = 6;

// The four sums of an item in the order the grouped statement raised their failures: Credit
// before Debit, the booking's currency before base.
enum ForeignSum : std::uint8_t { foreign_credit_sum, base_credit_sum, foreign_debit_sum, base_debit_sum };

// The parts of an item's key; an absent relation or invoice reference differs from an empty one.
struct ItemKey {
    std::string_view account_id;
    std::optional<std::string_view> relation_id;
    std::optional<std::string_view> invoice_ref;
    std::string_view currency;

    friend bool operator==(const ItemKey&, const ItemKey&) = default;
};

ItemKey key_of(const ForeignLine& line) {
    return ItemKey{.account_id = line.account_id,
                   .relation_id = line.relation_id,
                   .invoice_ref = line.invoice_ref,
                   .currency = line.currency};
}

// The item's key hashed part by part, an absent part apart from an empty one.
std::size_t item_hash(const ItemKey& key) {
    std::size_t hash = 0;
    const auto mix = [&](std::size_t part) { hash = core::mixed_hash(hash, part); };
    const auto mix_optional = [&](const std::optional<std::string_view>& part) {
        mix(part ? std::hash<std::string_view>{}(*part) : 0x51ed27ULL);
    };
    mix(std::hash<std::string_view>{}(key.account_id));
    mix_optional(key.relation_id);
    mix_optional(key.invoice_ref);
    mix(std::hash<std::string_view>{}(key.currency));
    return hash;
}

// SQLite's order of the key (BINARY: bytes, absent first), which the items are answered in.
bool item_before(const ItemKey& a, const ItemKey& b) {
    return std::tie(a.account_id, a.relation_id, a.invoice_ref, a.currency) <
           std::tie(b.account_id, b.relation_id, b.invoice_ref, b.currency);
}

// The head of an item's key in bytes that compare as item_before compares the keys, kept beside
// the item's place so that the sort reads one flat list instead of the items themselves, which lie
// anywhere in memory. Each part is written 0 when absent, else 1, its bytes with a 0 written as
// 0 255, and 0 0: no key's bytes begin another's, so two heads (padded with zeros) that differ
// order their keys, and only heads that are equal leave the order to the whole keys.
struct SortHead {
    static constexpr std::size_t size = 48;
    // The bytes eight at a time, the first one highest: compared as numbers (the array's own
    // order), they order as the bytes do, in a sixth of memcmp's steps.
    std::array<std::uint64_t, size / 8> words{};
    std::uint32_t at = 0;

    SortHead(const ItemKey& key, std::uint32_t place) : at(place) {
        std::array<unsigned char, size> bytes{};
        std::size_t length = 0;
        const auto put = [&](unsigned char byte) {
            if (length < size) bytes[length++] = byte;
        };
        // A key's bytes are copied run by run between its zero bytes, which are rare: byte by
        // byte, building the heads took as long as sorting them.
        const auto put_part = [&](const std::optional<std::string_view>& part) {
            if (!part) return put(0);
            put(1);
            for (std::string_view rest = *part; !rest.empty() && length < size;) {
                const std::size_t run = std::min(rest.find('\0'), rest.size());
                const std::size_t copied = std::min(run, size - length);
                std::memcpy(bytes.data() + length, rest.data(), copied);
                length += copied;
                if (run == rest.size()) break;
                put(0);
                put(255);
                rest.remove_prefix(run + 1);
            }
            put(0);
            put(0);
        };
        put_part(key.account_id);
        put_part(key.relation_id);
        put_part(key.invoice_ref);
        put_part(key.currency);
        for (std::size_t word = 0; word < words.size(); ++word) {
            std::memcpy(&words[word], bytes.data() + word * 8, 8);
            if constexpr (std::endian::native == std::endian::little) words[word] = std::byteswap(words[word]);
        }
    }
};

// One item while its lines are summed: the parts of its key lie one after another in the kept
// text from `key_at`, `lengths` long; `failed` holds a bit per sum that failed.
struct ForeignGroup {
    static constexpr std::uint8_t no_relation = 1;
    static constexpr std::uint8_t no_invoice_ref = 2;

    std::size_t key_at = 0;
    std::array<std::uint32_t, 4> lengths{};
    std::uint8_t absent = 0;
    std::uint8_t failed = 0;
    std::array<core::Decimal, 4> sums{};  // by ForeignSum
};

}  // namespace

struct ForeignItems::Kept {
    core::LargeString keys;  // the groups' key parts, one after another
    core::LargeVector<ForeignGroup> groups;
    core::LargeVector<std::uint32_t> order;  // the groups' places in the order of their key

    // Returns the key of `group`, whose parts stay valid until `keys` grows.
    ItemKey key(const ForeignGroup& group) const {
        const char* at = keys.data() + group.key_at;
        const auto next = [&](std::size_t part) {
            const std::string_view view(at, group.lengths[part]);
            at += view.size();
            return view;
        };
        ItemKey key;
        key.account_id = next(0);
        if (const std::string_view relation = next(1); (group.absent & ForeignGroup::no_relation) == 0) {
            key.relation_id = relation;
        }
        if (const std::string_view invoice = next(2); (group.absent & ForeignGroup::no_invoice_ref) == 0) {
            key.invoice_ref = invoice;
        }
        key.currency = next(3);
        return key;
    }

    // Appends a group of `key` with no sums yet; returns its place.
    std::uint32_t add(const ItemKey& key) {
        ForeignGroup group{.key_at = keys.size(),
                           .lengths = {},
                           .absent = static_cast<std::uint8_t>((key.relation_id ? 0 : ForeignGroup::no_relation) |
                                                               (key.invoice_ref ? 0 : ForeignGroup::no_invoice_ref)),
                           .failed = 0,
                           .sums = {}};
        const std::array<std::string_view, 4> parts{key.account_id, key.relation_id.value_or(std::string_view{}),
                                                    key.invoice_ref.value_or(std::string_view{}), key.currency};
        for (std::size_t part = 0; part < parts.size(); ++part) {
            group.lengths[part] = static_cast<std::uint32_t>(parts[part].size());
            keys.append(parts[part]);
        }
        groups.push_back(group);
        return static_cast<std::uint32_t>(groups.size() - 1);
    }
};

ForeignItems::ForeignItems(std::unique_ptr<const Kept> kept) : kept_(std::move(kept)) {}
ForeignItems::ForeignItems(ForeignItems&&) noexcept = default;
ForeignItems& ForeignItems::operator=(ForeignItems&&) noexcept = default;
ForeignItems::~ForeignItems() = default;

std::size_t ForeignItems::size() const { return kept_ ? kept_->order.size() : 0; }

ForeignItem ForeignItems::at(std::size_t index) const {
    const ForeignGroup& group = kept_->groups[kept_->order[index]];
    const ItemKey key = kept_->key(group);
    return ForeignItem{.account_id = std::string(key.account_id),
                       .relation_id = std::optional<std::string>(key.relation_id),
                       .invoice_ref = std::optional<std::string>(key.invoice_ref),
                       .currency = std::string(key.currency),
                       .foreign_debit = group.sums[foreign_debit_sum],
                       .foreign_credit = group.sums[foreign_credit_sum],
                       .base_debit = group.sums[base_debit_sum],
                       .base_credit = group.sums[base_credit_sum]};
}

namespace {

// The foreign items summed as their lines stream in, in whatever order they come.
class ForeignSummer {
public:
    // Adds one line of the statement; a line that does not decode is kept as the failure to
    // report after the sums', which failed the grouped statement before any row was decoded.
    void add(const sqlite::Row& row) {
        auto line = decode_(row);
        if (!line) {
            if (!unread_) unread_ = std::move(line.error());
            return;
        }
        const ItemKey key = key_of(*line);
        std::uint32_t at =
            places_.place_of(item_hash(key), [&](std::uint32_t held) { return kept_.key(kept_.groups[held]) == key; });
        if (at == kept_.groups.size()) at = kept_.add(key);
        static const sqlite::Value no_base_amount = nullptr;
        const bool debit = line->debit_credit == DebitCredit::Debit;
        const sqlite::Value& amount = row.at(foreign_amount_column);
        add_to(at, debit ? foreign_debit_sum : foreign_credit_sum, no_base_amount, amount);
        add_to(at, debit ? base_debit_sum : base_credit_sum, row.at(foreign_base_column), amount);
    }

    // Returns the items in the order of their key, or the failure the grouped statement had: its
    // first failed sum in key order.
    core::DomainResult<ForeignItems> finish() && {
        places_ = {};
        const auto& groups = kept_.groups;
        core::LargeVector<SortHead> heads;
        heads.reserve(groups.size());
        for (std::uint32_t at = 0; at < groups.size(); ++at) heads.emplace_back(kept_.key(groups[at]), at);
        std::sort(heads.begin(), heads.end(), [&](const SortHead& a, const SortHead& b) {
            if (const auto order = a.words <=> b.words; order != 0) return order < 0;
            return item_before(kept_.key(groups[a.at]), kept_.key(groups[b.at]));
        });
        kept_.order.reserve(heads.size());
        for (const SortHead& head : heads) kept_.order.push_back(head.at);
        heads = {};
        for (const std::uint32_t at : kept_.order) {
            if (groups[at].failed == 0) continue;
            for (const ForeignSum sum : {foreign_credit_sum, base_credit_sum, foreign_debit_sum, base_debit_sum}) {
                if ((groups[at].failed & (1U << sum)) == 0) continue;
                // Cut as the aggregate's reason buffer cuts it.
                std::string reason = reasons_.at({at, sum}).substr(0, sizeof(CountedSum::reason) - 1);
                return std::unexpected(
                    storage_sqlite::support::storage_error(sqlite::Error::database(SQLITE_ERROR, std::move(reason))));
            }
        }
        if (unread_) return std::unexpected(storage_sqlite::support::storage_error(*unread_));
        return ForeignItems(std::make_unique<const ForeignItems::Kept>(std::move(kept_)));
    }

private:
    void add_to(std::uint32_t at, ForeignSum sum, const sqlite::Value& base_amount, const sqlite::Value& amount) {
        ForeignGroup& group = kept_.groups[at];
        const auto bit = static_cast<std::uint8_t>(1U << sum);
        if ((group.failed & bit) != 0) return;
        auto added = add_counted(group.sums[sum], counted_stored(base_amount, amount), false);
        if (added) return;
        group.failed |= bit;
        reasons_.emplace(std::pair{at, sum}, std::move(added.error()));
    }

    ForeignItems::Kept kept_;
    core::HashPlaces places_;  // the groups' places by the hash of their key
    // Each failed sum's reason by group and sum; rare, so kept apart from the groups.
    std::map<std::pair<std::uint32_t, ForeignSum>, std::string> reasons_;
    sql::RowDecoder<ForeignLine> decode_;
    std::optional<sqlite::Error> unread_;
};

}  // namespace

// The lines stream in and are summed per item in a hash: grouped in the statement, SQLite
// sorted every line of every item first, and that sort cost more than the reading. The
// bookings lead in the order of their key within each year (the ORDER BY holds the plan to
// that index, and costs no sort), each one's lines after it: led by the bookings in date
// order, as sampled statistics chose, the pages were read out of order and again once the
// books outgrew the page cache. A line with another side than Debit or Credit fails the read
// when its side is decoded: the writer stores no such line, and a guess would move money
// between sides. A line counts only on an account of the chart (read_chart), looked up as the
// lines come.
extern const std::string_view foreign_lines_sql =
    "SELECT tl.account_id, tl.relation_id, tl.invoice_ref, t.currency, tl.debit_credit, tl.amount, "
    "tl.base_amount "
    "FROM transactions t CROSS JOIN transaction_lines tl ON tl.company_id = t.company_id AND "
    "tl.transaction_id = t.id "
    "WHERE t.company_id = ?1 AND (tl.account_id LIKE '13%' OR tl.account_id LIKE '16%') "
    "AND tl.invoice_ref IS NOT NULL AND tl.invoice_ref <> '' "
    "AND t.currency IS NOT NULL AND t.currency <> '' AND t.currency <> ?2 AND t.is_posted = 1 "
    "AND (t.fiscal_year < ?3 OR (t.fiscal_year = ?3 AND t.period_number <= ?4)) "
    "ORDER BY t.fiscal_year, t.id";

core::DomainResult<ForeignItems> foreign_items(sqlite::Pool& pool, std::string_view company_id,
                                               std::string_view base_currency, std::int32_t fiscal_year,
                                               std::int32_t last_period) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto snapshot = lift(sqlite::Transaction::begin(**connection));
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    auto chart = read_chart(**connection, company_id);
    if (!chart) return std::unexpected(storage_sqlite::support::storage_error(chart.error()));
    ForeignSummer summer;
    const auto each = [&](const sqlite::Row& row) {
        // Only lines on an account of the chart count; a line's account column is text.
        const auto* account = std::get_if<std::string>(&row.at(0));
        if (account != nullptr && chart->contains(*account)) summer.add(row);
        return true;
    };
    auto streamed = (*connection)
                        ->for_each_row(foreign_lines_sql, each, company_id, base_currency, std::int64_t{fiscal_year},
                                       std::int64_t{last_period});
    if (!streamed) return std::unexpected(storage_sqlite::support::storage_error(streamed.error()));
    return std::move(summer).finish();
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
