#include "modules/ledger/totals.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "modules/ledger/line_conditions.hpp"
#include "modules/ledger/public/totals.hpp"
#include "modules/ledger/public/writer.hpp"
#include "modules/ledger/stored_amounts.hpp"
#include "sql/pragmas.hpp"
#include "sql/repository_support.hpp"

namespace ledger::totals {

namespace {

using core::Decimal;
using core::DomainError;
using core::DomainResult;
using storage_sqlite::support::lift;

// A row with a period is a company whose totals are being built in steps, as far as that period.
constexpr std::string_view kept_sql = "SELECT 1 FROM ledger_totals_kept WHERE company_id = ?1 AND built_year IS NULL";
constexpr std::string_view state_sql = "SELECT built_year, built_period FROM ledger_totals_kept WHERE company_id = ?1";
constexpr std::string_view mark_sql =
    "INSERT OR REPLACE INTO ledger_totals_kept (company_id, built_year, built_period) VALUES (?1, ?2, ?3)";
constexpr std::string_view forget_sql = "DELETE FROM ledger_totals_kept WHERE company_id = ?1";
constexpr std::string_view clear_company_sql = "DELETE FROM ledger_totals WHERE company_id = ?1";
// A statement of the posted lines the totals count, each with its booking's year and period;
// `join` says how SQLite joins (CROSS JOIN holds it to the bookings first), `where` which
// bookings and lines.
std::string lines_sql(std::string_view join, std::string_view where) {
    return fmt::format(
        "SELECT t.fiscal_year, t.period_number, tl.account_id, tl.debit_credit, tl.base_amount, tl.amount "
        "FROM transactions t {} transaction_lines tl ON tl.company_id = t.company_id AND tl.transaction_id = t.id "
        "WHERE t.company_id = ?1 AND t.is_posted = 1{}",
        join, where);
}
const std::string booking_lines_sql = lines_sql("JOIN", " AND t.id >= ?2 AND t.id <= ?3");
// The year's bookings first, then their lines, as the ledger's reads walk them.
const std::string company_lines_sql = lines_sql("CROSS JOIN", "");
const std::string period_lines_sql = lines_sql("CROSS JOIN", " AND t.fiscal_year = ?2 AND t.period_number = ?3");
const std::string group_lines_sql = lines_sql(
    "CROSS JOIN", " AND t.fiscal_year = ?2 AND t.period_number = ?3 AND tl.account_id = ?4 AND tl.debit_credit = ?5");
constexpr std::string_view group_columns =
    "lines, unreadable, total, total_lines, total_top, bounded, bounded_lines, bounded_top";
constexpr std::string_view read_group_sql =
    "SELECT lines, unreadable, total, total_lines, total_top, bounded, bounded_lines, bounded_top FROM "
    "ledger_totals WHERE company_id = ?1 AND fiscal_year = ?2 AND period_number = ?3 AND account_id = ?4 AND "
    "debit_credit = ?5";
constexpr std::string_view write_group_sql =
    "INSERT OR REPLACE INTO ledger_totals (company_id, fiscal_year, period_number, account_id, debit_credit, lines, "
    "unreadable, total, total_lines, total_top, bounded, bounded_lines, bounded_top) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
    "?7, ?8, ?9, ?10, ?11, ?12, ?13)";
constexpr std::string_view update_group_sql =
    "UPDATE ledger_totals SET lines = ?6, unreadable = ?7, total = ?8, total_lines = ?9, total_top = ?10, bounded = "
    "?11, bounded_lines = ?12, bounded_top = ?13 WHERE company_id = ?1 AND fiscal_year = ?2 AND period_number = ?3 "
    "AND account_id = ?4 AND debit_credit = ?5";
constexpr std::string_view drop_group_sql =
    "DELETE FROM ledger_totals WHERE company_id = ?1 AND fiscal_year = ?2 AND period_number = ?3 AND account_id = "
    "?4 AND debit_credit = ?5";

// The sum of some lines' counted amounts as the ledger's aggregate makes it (its scale the
// largest of theirs), with the number of lines and of those at the sum's scale.
struct Sum {
    Decimal value;
    std::int64_t lines = 0;
    std::int64_t top = 0;
    friend bool operator==(const Sum&, const Sum&) = default;
};

// Adds (sign 1) or takes out (sign -1) one line; false when the sum cannot follow exactly (a
// range left, a scale no longer known), and the group is summed again from its lines.
bool put(Sum& sum, const Decimal& amount, int sign) {
    const std::uint32_t scale = sum.value.scale();
    if (sign > 0) {
        const auto next = sum.value.checked_add(amount);
        if (!next || next->scale() != std::max(scale, amount.scale())) return false;
        if (amount.scale() > scale) {
            sum.top = 1;
        } else if (amount.scale() == scale) {
            ++sum.top;
        }
        ++sum.lines;
        sum.value = *next;
        return true;
    }
    if (sum.lines == 0 || amount.scale() > scale) return false;
    const auto next = sum.value.checked_sub(amount);
    if (!next || next->scale() != scale) return false;
    --sum.lines;
    if (amount.scale() == scale) --sum.top;
    if (sum.lines == 0) {
        if (!next->is_zero()) return false;
        sum = Sum{};
        return true;
    }
    if (sum.top == 0) return false;
    sum.value = *next;
    return true;
}

struct Group {
    std::int64_t lines = 0;
    std::int64_t unreadable = 0;
    Sum total;
    Sum bounded;
    friend bool operator==(const Group&, const Group&) = default;
};

// The line's counted amount, or nullopt when its own amount does not read.
std::optional<Decimal> counted_of(const sqlite::Value& base_amount, const sqlite::Value& amount) {
    auto counted = reads::counted_line(base_amount, amount);
    if (!counted) return std::nullopt;
    return *counted;
}

bool put_line(Group& group, const std::optional<Decimal>& counted, int sign) {
    group.lines += sign;
    if (!counted) {
        group.unreadable += sign;
        return group.unreadable >= 0;
    }
    if (!put(group.total, *counted, sign)) return false;
    if (counted->abs() > largest_line_amount()) return true;
    return put(group.bounded, *counted, sign);
}

// A line as the statements above hand it over: its group and counted amount.
struct KeyedLine {
    GroupKey key;
    std::optional<Decimal> counted;
};

KeyedLine keyed_line(const sqlite::Row& row) {
    return {GroupKey{row.get_at<std::int64_t>(0).value_or(0), row.get_at<std::int64_t>(1).value_or(0),
                     row.get_at<std::string>(2).value_or(""), row.get_at<std::string>(3).value_or("")},
            counted_of(row.at(4), row.at(5))};
}

// Sums the lines of a statement per group. A group whose sums leave the range counts one
// unreadable line more, so that reads go to its lines.
template <class... P>
DomainResult<std::map<GroupKey, Group>> summed(sqlite::Connection& connection, std::string_view sql,
                                               const P&... params) {
    std::map<GroupKey, Group> groups;
    auto walked = lift(connection.for_each_row(
        sql,
        [&](const sqlite::Row& row) {
            KeyedLine line = keyed_line(row);
            Group& group = groups[line.key];
            if (group.unreadable > 0) {
                ++group.lines;
            } else if (!put_line(group, line.counted, 1)) {
                group.unreadable = 1;
            }
            return true;
        },
        params...));
    if (!walked) return std::unexpected(std::move(walked.error()));
    return groups;
}

// Whether the group's row is known to be stored. A stored row is changed in place, which spares
// the delete and insert of a replacement and the company test that every inserted row runs.
enum class Stored { unknown, yes };

DomainResult<void> write_group(sqlite::Connection& connection, std::string_view company_id, const GroupKey& key,
                               const Group& group, Stored stored = Stored::unknown) {
    const auto& [year, period, account, side] = key;
    if (group.lines == 0) {
        auto dropped = lift(connection.execute(drop_group_sql, company_id, year, period, account, side));
        if (!dropped) return std::unexpected(std::move(dropped.error()));
        return {};
    }
    auto written = lift(connection.execute(stored == Stored::yes ? update_group_sql : write_group_sql, company_id, year,
                                           period, account, side, group.lines, group.unreadable,
                                           group.total.value.to_string(), group.total.lines, group.total.top,
                                           group.bounded.value.to_string(), group.bounded.lines, group.bounded.top));
    if (!written) return std::unexpected(std::move(written.error()));
    return {};
}

// A stored group as its row holds it; nullopt for a row whose sums do not read.
std::optional<Group> group_of(const sqlite::Row& row, std::size_t first) {
    Group group;
    group.lines = row.get_at<std::int64_t>(first).value_or(0);
    group.unreadable = row.get_at<std::int64_t>(first + 1).value_or(0);
    const auto total = Decimal::parse(row.get_at<std::string>(first + 2).value_or(""));
    const auto bounded = Decimal::parse(row.get_at<std::string>(first + 5).value_or(""));
    if (!total || !bounded) return std::nullopt;
    group.total = {*total, row.get_at<std::int64_t>(first + 3).value_or(0),
                   row.get_at<std::int64_t>(first + 4).value_or(0)};
    group.bounded = {*bounded, row.get_at<std::int64_t>(first + 6).value_or(0),
                     row.get_at<std::int64_t>(first + 7).value_or(0)};
    return group;
}

DomainResult<void> sum_group_again(sqlite::Connection& connection, std::string_view company_id, const GroupKey& key) {
    const auto& [year, period, account, side] = key;
    auto groups = summed(connection, group_lines_sql, company_id, year, period, account, side);
    if (!groups) return std::unexpected(std::move(groups.error()));
    const auto found = groups->find(key);
    return write_group(connection, company_id, key, found == groups->end() ? Group{} : found->second);
}

// What ledger_totals_kept holds for a company: no row (its totals are not in use), a row without
// a period (in use), or the last period a build in steps has summed.
struct KeptState {
    bool row = false;
    std::optional<PeriodKey> built;
};

DomainResult<KeptState> kept_state(sqlite::Connection& connection, std::string_view company_id) {
    auto row = lift(connection.query_optional(state_sql, company_id));
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return KeptState{};
    const auto year = (*row)->get_at<std::optional<std::int64_t>>(0);
    const auto period = (*row)->get_at<std::optional<std::int64_t>>(1);
    if (!year || !period) return std::unexpected(DomainError::storage("unreadable state of the company's totals"));
    if (!*year) return KeptState{true, std::nullopt};
    return KeptState{true, PeriodKey{**year, period->value_or(0)}};
}

DomainResult<bool> is_kept(sqlite::Connection& connection, std::string_view company_id) {
    auto row = lift(connection.query_optional(kept_sql, company_id));
    if (!row) return std::unexpected(std::move(row.error()));
    return row->has_value();
}

}  // namespace

DomainResult<Upkeep> Upkeep::open(sqlite::Connection& connection, std::string_view company_id) {
    auto state = kept_state(connection, company_id);
    if (!state) return std::unexpected(std::move(state.error()));
    if (!state->row) return Upkeep(connection, std::string(company_id), State::unkept, {});
    if (!state->built) return Upkeep(connection, std::string(company_id), State::kept, {});
    return Upkeep(connection, std::string(company_id), State::building, *state->built);
}

DomainResult<void> Upkeep::remove(std::int64_t first, std::int64_t last) { return apply(first, last, -1); }

DomainResult<void> Upkeep::add(std::int64_t first, std::int64_t last) { return apply(first, last, 1); }

bool Upkeep::keeps(const GroupKey& key) const {
    switch (state_) {
        case State::kept: return true;
        case State::building: return PeriodKey{std::get<0>(key), std::get<1>(key)} <= built_;
        case State::unkept: return false;
    }
    return false;
}

DomainResult<void> Upkeep::apply(std::int64_t first, std::int64_t last, int sign) {
    if (state_ == State::unkept) return {};
    Changes changes;
    auto walked = lift(connection_->for_each_row(
        booking_lines_sql,
        [&](const sqlite::Row& row) {
            KeyedLine line = keyed_line(row);
            changes[std::move(line.key)].push_back(std::move(line.counted));
            return true;
        },
        company_id_, first, last));
    if (!walked) return std::unexpected(std::move(walked.error()));
    return apply_changes(changes, sign);
}

DomainResult<void> Upkeep::add_written(std::span<const ledger::Transaction> bookings, std::span<const bool> posted) {
    if (state_ == State::unkept) return {};
    Changes changes;
    for (std::size_t i = 0; i < bookings.size(); ++i) {
        if (i < posted.size() && !posted[i]) continue;
        const ledger::Transaction& booking = bookings[i];
        for (const auto& line : booking.lines) {
            // Each amount is stored as its own text, which reads back as the same decimal: the
            // line counts here as it does read from its row.
            changes[GroupKey{booking.fiscal_year, booking.period_number, line.account_id,
                             std::string(formats::to_string(line.debit_credit))}]
                .push_back(reads::counted_amount(line.base_amount, line.amount));
        }
    }
    return apply_changes(changes, 1);
}

DomainResult<void> Upkeep::apply_changes(const Changes& changes, int sign) {
    for (const auto& [key, amounts] : changes) {
        // A period the build has not reached yet is summed from its lines when it gets there.
        if (!keeps(key) || again_.contains(key)) continue;
        const auto& [year, period, account, side] = key;
        auto row = lift(connection_->query_optional(read_group_sql, company_id_, year, period, account, side));
        if (!row) return std::unexpected(std::move(row.error()));
        std::optional<Group> group = *row ? group_of(**row, 0) : std::optional<Group>(Group{});
        bool exact = group && group->unreadable == 0;
        for (const auto& amount : amounts) {
            if (!exact) break;
            exact = put_line(*group, amount, sign);
        }
        if (!exact || group->unreadable != 0) {
            // Summed from the lines once they stand as the change leaves them.
            again_.insert(key);
            continue;
        }
        if (auto written = write_group(*connection_, company_id_, key, *group, *row ? Stored::yes : Stored::unknown);
            !written) {
            return written;
        }
    }
    return {};
}

DomainResult<void> Upkeep::finish() {
    // Built by the maintenance, outside the booking's write: a booking never waits for the
    // sum of the whole books.
    if (state_ == State::unkept) return {};
    // A change of lines outside the bookings taken out has taken the company out of use: its
    // totals no longer follow the lines, and stay out of use until they are built again.
    auto still = kept_state(*connection_, company_id_);
    if (!still) return std::unexpected(std::move(still.error()));
    if (!still->row) {
        again_.clear();
        return {};
    }
    for (const auto& key : again_) {
        if (auto summed_again = sum_group_again(*connection_, company_id_, key); !summed_again) return summed_again;
    }
    again_.clear();
    const bool building = state_ == State::building;
    auto marked = lift(connection_->execute(mark_sql, company_id_,
                                            building ? sqlite::Value(built_.first) : sqlite::Value(nullptr),
                                            building ? sqlite::Value(built_.second) : sqlite::Value(nullptr)));
    if (!marked) return std::unexpected(std::move(marked.error()));
    return {};
}

namespace {

// Whether the totals hold everything the filter narrows by; a date bound is met period by period.
bool answers(const reads::LineFilter& filter, reads::Grouping grouping) {
    const bool keyed = grouping == reads::Grouping::total || grouping == reads::Grouping::account ||
                       grouping == reads::Grouping::period;
    return keyed && !filter.first_transaction && !filter.last_transaction && !filter.relation_id &&
           !filter.relation_required && !filter.invoice_ref_required && !filter.journal_id &&
           !filter.opening_excluded && !filter.opening_items_kept && filter.posting == reads::Posting::posted &&
           filter.reversals == reads::Reversals::included;
}

// The filter's conditions on the year and period of kept rows named tl.
void append_period_conditions(line_conditions::BoundStatement& s, const reads::LineFilter& filter) {
    if (filter.fiscal_year) s.text += " AND tl.fiscal_year = " + s.bind(std::int64_t{*filter.fiscal_year});
    if (filter.before_fiscal_year)
        s.text += " AND tl.fiscal_year < " + s.bind(std::int64_t{*filter.before_fiscal_year});
    if (filter.first_period) s.text += " AND tl.period_number >= " + s.bind(std::int64_t{*filter.first_period});
    if (filter.last_period) s.text += " AND tl.period_number <= " + s.bind(std::int64_t{*filter.last_period});
}

// The kept rows of the filter, written as the ledger's line reads write their conditions.
line_conditions::BoundStatement totals_statement(const reads::LineFilter& filter, bool bounded) {
    line_conditions::BoundStatement s;
    s.text = fmt::format(
        "SELECT tl.fiscal_year, tl.period_number, tl.account_id, tl.debit_credit, tl.lines, tl.unreadable, tl.{} "
        "FROM ledger_totals tl WHERE tl.company_id = ",
        bounded ? "bounded" : "total");
    s.text += s.bind(filter.company_id);
    append_period_conditions(s, filter);
    line_conditions::append_account_conditions(s, filter);
    if (filter.side) s.text += " AND tl.debit_credit = " + s.bind(std::string(formats::to_string(*filter.side)));
    s.text += " AND tl.lines > 0";
    return s;
}

// fiscal year, period number.
using PeriodKey = std::pair<std::int64_t, std::int64_t>;

// How a date bound meets the posted bookings of one period.
enum class Cut { whole, outside, split };

// The first and last date of each kept period's posted bookings, each found at one end of
// idx_transactions_period_date: two index probes a period, no booking read.
line_conditions::BoundStatement period_dates_statement(const reads::LineFilter& filter) {
    line_conditions::BoundStatement s;
    const std::string company = s.bind(filter.company_id);
    const std::string bookings = fmt::format(
        "FROM transactions t WHERE t.company_id = {} AND t.fiscal_year = k.fiscal_year AND t.period_number = "
        "k.period_number AND t.is_posted = 1",
        company);
    s.text = fmt::format(
        "SELECT k.fiscal_year, k.period_number, (SELECT MIN(t.date) {0}), (SELECT MAX(t.date) {0}) FROM (SELECT "
        "DISTINCT tl.fiscal_year, tl.period_number FROM ledger_totals tl WHERE tl.company_id = {1}",
        bookings, company);
    append_period_conditions(s, filter);
    s.text += ") k";
    return s;
}

// A stored date against a bound as the line reads compare them (text by its bytes); nullopt for
// a value that is no text, whose order the lines alone can tell.
std::optional<int> compared(const sqlite::Value& date, const std::optional<std::string>& bound) {
    const auto* text = std::get_if<std::string>(&date);
    if (!text) return std::nullopt;
    if (!bound) return 0;
    return text->compare(*bound);
}

// Every kept period of the filter and how its date bounds meet the period's bookings.
DomainResult<std::map<PeriodKey, Cut>> period_cuts(sqlite::Connection& connection, const reads::LineFilter& filter) {
    const line_conditions::BoundStatement statement = period_dates_statement(filter);
    auto rows = lift(connection.query_values(statement.text, statement.params));
    if (!rows) return std::unexpected(std::move(rows.error()));
    const std::optional<std::string> from = filter.from ? std::optional(filter.from->to_string()) : std::nullopt;
    const std::optional<std::string> to = filter.to ? std::optional(filter.to->to_string()) : std::nullopt;
    std::map<PeriodKey, Cut> cuts;
    for (const auto& row : *rows) {
        const auto first_from = compared(row.at(2), from);
        const auto last_from = compared(row.at(3), from);
        const auto first_to = compared(row.at(2), to);
        const auto last_to = compared(row.at(3), to);
        Cut cut = Cut::split;
        if (first_from && last_from && first_to && last_to) {
            if ((from && *last_from < 0) || (to && *first_to > 0)) {
                cut = Cut::outside;
            } else if (*first_from >= 0 && *last_to <= 0) {
                cut = Cut::whole;
            }
        }
        cuts.emplace(PeriodKey{row.get_at<std::int64_t>(0).value_or(0), row.get_at<std::int64_t>(1).value_or(0)}, cut);
    }
    return cuts;
}

// The grouping's key of a balance: account id, period number, or none.
using BalanceKey = std::pair<std::int64_t, std::string>;

BalanceKey balance_key(reads::Grouping grouping, std::int64_t period_number, const std::string& account_id) {
    switch (grouping) {
        case reads::Grouping::account: return {0, account_id};
        case reads::Grouping::period: return {period_number, ""};
        default: return {0, ""};
    }
}

// The balance of `key` in `groups`, made with its key field set when it is new.
reads::Balance& group_of_key(std::map<BalanceKey, reads::Balance>& groups, reads::Grouping grouping,
                             const BalanceKey& key) {
    auto [place, fresh] = groups.try_emplace(key);
    reads::Balance& balance = place->second;
    if (fresh) {
        if (grouping == reads::Grouping::account) balance.account_id = key.second;
        if (grouping == reads::Grouping::period) balance.period_number = static_cast<std::int32_t>(key.first);
    }
    return balance;
}

// Adds a part's sum to a side as the lines' aggregate would have summed it whole; false when the
// sum leaves the range or its scale is not the larger of the two.
bool add_exactly(Decimal& side, const Decimal& sum) {
    const auto added = side.checked_add(sum);
    if (!added || added->scale() != std::max(side.scale(), sum.scale())) return false;
    side = *added;
    return true;
}

}  // namespace

DomainResult<std::optional<std::vector<reads::Balance>>> balances(sqlite::Connection& connection,
                                                                  const reads::LineFilter& filter,
                                                                  reads::Grouping grouping,
                                                                  const LineBalances& read_lines) {
    using Answer = std::optional<std::vector<reads::Balance>>;
    if (!answers(filter, grouping)) return Answer{};
    // The mark, the rows, the booking dates and the lines of cut periods come from one snapshot: a
    // write between them could not be seen by some only.
    auto snapshot = lift(sqlite::Transaction::begin(connection));
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    auto kept = is_kept(connection, filter.company_id);
    if (!kept) return std::unexpected(std::move(kept.error()));
    if (!*kept) return Answer{};
    const bool dated = filter.from || filter.to;
    std::map<PeriodKey, Cut> cuts;
    if (dated) {
        auto found = period_cuts(connection, filter);
        if (!found) return std::unexpected(std::move(found.error()));
        cuts = std::move(*found);
    }
    const line_conditions::BoundStatement statement =
        totals_statement(filter, filter.oversized == reads::Oversized::left_out);
    auto rows = lift(connection.query_values(statement.text, statement.params));
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::map<BalanceKey, reads::Balance> groups;
    std::set<PeriodKey> split;
    for (const auto& row : *rows) {
        if (dated) {
            const PeriodKey period{row.get_at<std::int64_t>(0).value_or(0), row.get_at<std::int64_t>(1).value_or(0)};
            const auto cut = cuts.find(period);
            // A period the probe did not see (none of its rows was there) has its lines read.
            if (cut != cuts.end() && cut->second == Cut::outside) continue;
            if (cut == cuts.end() || cut->second == Cut::split) {
                split.insert(period);
                continue;
            }
        }
        if (row.get_at<std::int64_t>(5).value_or(1) != 0) return Answer{};
        const auto sum = Decimal::parse(row.get_at<std::string>(6).value_or(""));
        if (!sum) return Answer{};
        reads::Balance& balance = group_of_key(
            groups, grouping,
            balance_key(grouping, row.get_at<std::int64_t>(1).value_or(0), row.get_at<std::string>(2).value_or("")));
        Decimal& side = row.get_at<std::string>(3).value_or("") == "Debit" ? balance.debit : balance.credit;
        if (!add_exactly(side, *sum)) return Answer{};
        balance.line_count += row.get_at<std::int64_t>(4).value_or(0);
    }
    for (const auto& [year, period] : split) {
        reads::LineFilter part = filter;
        part.fiscal_year = static_cast<std::int32_t>(year);
        part.first_period = static_cast<std::int32_t>(period);
        part.last_period = static_cast<std::int32_t>(period);
        // A part that fails is read again whole from the lines, which answer the failure as they give it.
        auto sums = read_lines(part);
        if (!sums) return Answer{};
        for (const auto& line_sum : *sums) {
            reads::Balance& balance =
                group_of_key(groups, grouping, balance_key(grouping, line_sum.period_number, line_sum.account_id));
            if (!add_exactly(balance.debit, line_sum.debit) || !add_exactly(balance.credit, line_sum.credit)) {
                return Answer{};
            }
            balance.line_count += line_sum.line_count;
        }
    }
    std::vector<reads::Balance> out;
    out.reserve(groups.size());
    for (auto& [key, balance] : groups) out.push_back(std::move(balance));
    return Answer{std::move(out)};
}

DomainResult<void> forget(sqlite::Connection& connection, std::string_view company_id) {
    auto done = lift(connection.execute(forget_sql, company_id));
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

}  // namespace ledger::totals

namespace ledger {

using core::DomainResult;
using storage_sqlite::support::lift;

DomainResult<void> rebuild_company_totals(sqlite::Connection& connection, std::string_view company_id) {
    auto groups = totals::summed(connection, totals::company_lines_sql, company_id);
    if (!groups) return std::unexpected(std::move(groups.error()));
    auto cleared = lift(connection.execute(totals::clear_company_sql, company_id));
    if (!cleared) return std::unexpected(std::move(cleared.error()));
    for (const auto& [key, group] : *groups) {
        if (auto written = totals::write_group(connection, company_id, key, group); !written) return written;
    }
    auto marked = lift(connection.execute(totals::mark_sql, company_id, nullptr, nullptr));
    if (!marked) return std::unexpected(std::move(marked.error()));
    return {};
}

namespace {

constexpr std::string_view unknown_company = "company_id does not reference an existing company";

bool unknown_company_error(const core::DomainError& error) {
    return error.to_string().find(unknown_company) != std::string::npos;
}

}  // namespace

DomainResult<void> rebuild_totals(sqlite::Pool& pool) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto transaction = lift(sqlite::Transaction::begin_immediate(**connection));
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    // A company without bookings has nothing to sum: the background maintenance builds its totals
    // after its first.
    auto companies = lift((*connection)->query("SELECT DISTINCT company_id FROM transactions ORDER BY company_id"));
    if (!companies) return std::unexpected(std::move(companies.error()));
    for (const std::string_view table : {"DELETE FROM ledger_totals", "DELETE FROM ledger_totals_kept"}) {
        auto cleared = lift((*connection)->execute(table));
        if (!cleared) return std::unexpected(std::move(cleared.error()));
    }
    for (const auto& row : *companies) {
        const std::string id = row.get_at<std::string>(0).value_or("");
        if (auto opened = lift((*connection)->execute("SAVEPOINT company_totals")); !opened) {
            return std::unexpected(std::move(opened.error()));
        }
        auto rebuilt = rebuild_company_totals(**connection, id);
        // Bookings of a company without a row in `companies` are nobody's books: the totals'
        // company trigger refuses them, and they stay read line by line.
        if (!rebuilt && !unknown_company_error(rebuilt.error())) return rebuilt;
        if (!rebuilt) {
            if (auto undone = lift((*connection)->execute("ROLLBACK TO company_totals")); !undone) {
                return std::unexpected(std::move(undone.error()));
            }
        }
        if (auto released = lift((*connection)->execute("RELEASE company_totals")); !released) {
            return std::unexpected(std::move(released.error()));
        }
    }
    return lift(transaction->commit());
}

namespace {

// The companies the bookings name, walked along the primary key (company_id first): each step
// seeks the next company after the last, one seek per company instead of a read of every booking.
constexpr std::string_view unbuilt_companies_sql =
    "WITH RECURSIVE named(company_id) AS (SELECT (SELECT company_id FROM transactions ORDER BY company_id LIMIT 1) "
    "UNION ALL SELECT (SELECT t.company_id FROM transactions t WHERE t.company_id > named.company_id ORDER BY "
    "t.company_id LIMIT 1) FROM named WHERE named.company_id IS NOT NULL) "
    "SELECT named.company_id FROM named WHERE named.company_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM "
    "ledger_totals_kept k WHERE k.company_id = named.company_id AND k.built_year IS NULL) ORDER BY named.company_id";
constexpr std::string_view next_period_sql =
    "SELECT fiscal_year, period_number FROM transactions WHERE company_id = ?1 AND (fiscal_year, period_number) > "
    "(?2, ?3) ORDER BY fiscal_year, period_number LIMIT 1";
constexpr std::string_view clear_period_sql =
    "DELETE FROM ledger_totals WHERE company_id = ?1 AND fiscal_year = ?2 AND period_number = ?3";

}  // namespace

DomainResult<std::vector<std::string>> companies_without_totals(sqlite::Pool& pool) {
    auto rows = lift(pool.query(unbuilt_companies_sql));
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<std::string> ids;
    ids.reserve(rows->size());
    for (const auto& row : *rows) ids.push_back(row.get_at<std::string>(0).value_or(""));
    return ids;
}

DomainResult<bool> build_totals_step(sqlite::Pool& pool, std::string_view company_id, std::int64_t lines) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    sqlite::Connection& db = **connection;
    auto transaction = lift(sqlite::Transaction::begin_immediate(db));
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    auto state = totals::kept_state(db, company_id);
    if (!state) return std::unexpected(std::move(state.error()));
    if (state->row && !state->built) return true;
    // Before the first period of any year.
    totals::PeriodKey built{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()};
    if (state->built) {
        built = *state->built;
    } else {
        // Whatever totals the company still holds were not kept: the build starts from nothing.
        auto cleared = lift(db.execute(totals::clear_company_sql, company_id));
        if (!cleared) return std::unexpected(std::move(cleared.error()));
    }
    std::int64_t summed = 0;
    bool complete = false;
    // At least one period per step, so that every step moves on.
    for (;;) {
        auto next = lift(db.query_optional(next_period_sql, company_id, built.first, built.second));
        if (!next) return std::unexpected(std::move(next.error()));
        if (!*next) {
            complete = true;
            break;
        }
        const totals::PeriodKey period{(*next)->get_at<std::int64_t>(0).value_or(0),
                                       (*next)->get_at<std::int64_t>(1).value_or(0)};
        auto groups = totals::summed(db, totals::period_lines_sql, company_id, period.first, period.second);
        if (!groups) return std::unexpected(std::move(groups.error()));
        auto cleared = lift(db.execute(clear_period_sql, company_id, period.first, period.second));
        if (!cleared) return std::unexpected(std::move(cleared.error()));
        for (const auto& [key, group] : *groups) {
            if (auto written = totals::write_group(db, company_id, key, group); !written) {
                return std::unexpected(std::move(written.error()));
            }
            summed += group.lines;
        }
        built = period;
        if (summed >= lines) break;
    }
    auto marked =
        lift(db.execute(totals::mark_sql, company_id, complete ? sqlite::Value(nullptr) : sqlite::Value(built.first),
                        complete ? sqlite::Value(nullptr) : sqlite::Value(built.second)));
    if (!marked) return std::unexpected(std::move(marked.error()));
    if (auto committed = lift(transaction->commit()); !committed) return std::unexpected(std::move(committed.error()));
    // Every step reads periods no later step reads again, and the maintenance borrows a
    // connection each second while a build lasts, so the memory policy never finds it idle: on
    // books of millions of lines it kept its whole cache share for the minutes of the build.
    sqlite::release_memory(db);
    return complete;
}

DomainResult<bool> build_missing_totals(sqlite::Pool& pool, std::int64_t lines_per_step) {
    auto companies = companies_without_totals(pool);
    if (!companies) return std::unexpected(std::move(companies.error()));
    bool half_built = false;
    for (const std::string& id : *companies) {
        auto step = build_totals_step(pool, id, lines_per_step);
        if (!step && unknown_company_error(step.error())) continue;
        if (!step) return std::unexpected(std::move(step.error()));
        half_built = half_built || !*step;
    }
    return half_built;
}

namespace {

std::string group_text(const std::optional<totals::Group>& group) {
    if (!group) return "none";
    if (group->unreadable != 0) return fmt::format("{}/unreadable {}", group->lines, group->unreadable);
    return fmt::format("{}/{}/{}", group->lines, group->total.value.to_string(), group->bounded.value.to_string());
}

}  // namespace

DomainResult<TotalsCheck> check_totals(sqlite::Pool& pool, std::string_view company_id) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto snapshot = lift(sqlite::Transaction::begin(**connection));
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    TotalsCheck check;
    auto kept = totals::is_kept(**connection, company_id);
    if (!kept) return std::unexpected(std::move(kept.error()));
    check.kept = *kept;
    if (!check.kept) return check;
    auto counted = totals::summed(**connection, totals::company_lines_sql, company_id);
    if (!counted) return std::unexpected(std::move(counted.error()));
    std::map<totals::GroupKey, std::optional<totals::Group>> stored;
    auto walked = lift(
        (*connection)
            ->for_each_row(
                fmt::format("SELECT fiscal_year, period_number, account_id, debit_credit, {} FROM ledger_totals WHERE "
                            "company_id = ?1",
                            totals::group_columns),
                [&](const sqlite::Row& row) {
                    stored[totals::GroupKey{
                        row.get_at<std::int64_t>(0).value_or(0), row.get_at<std::int64_t>(1).value_or(0),
                        row.get_at<std::string>(2).value_or(""), row.get_at<std::string>(3).value_or("")}] =
                        totals::group_of(row, 4);
                    return true;
                },
                company_id));
    if (!walked) return std::unexpected(std::move(walked.error()));
    auto differ = [&](const totals::GroupKey& key, const std::optional<totals::Group>& kept_group,
                      const std::optional<totals::Group>& line_group) {
        const auto& [year, period, account, side] = key;
        check.differences.push_back({year, period, account, side, group_text(kept_group), group_text(line_group)});
    };
    for (const auto& [key, group] : stored) {
        const auto found = counted->find(key);
        if (found == counted->end()) {
            differ(key, group, std::nullopt);
        } else if (!group || !(*group == found->second)) {
            differ(key, group, found->second);
        }
    }
    for (const auto& [key, group] : *counted) {
        if (!stored.contains(key)) differ(key, std::nullopt, group);
    }
    std::sort(check.differences.begin(), check.differences.end(), [](const auto& a, const auto& b) {
        return std::tie(a.fiscal_year, a.period_number, a.account_id, a.side) <
               std::tie(b.fiscal_year, b.period_number, b.account_id, b.side);
    });
    return check;
}

DomainResult<bool> totals_kept(sqlite::Pool& pool, std::string_view company_id) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    return totals::is_kept(**connection, company_id);
}

DomainResult<void> forget_totals(sqlite::Pool& pool, std::string_view company_id) {
    auto done = lift(pool.execute(totals::forget_sql, company_id));
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

}  // namespace ledger
