#include "sql/page_query.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sql/commit_watch.hpp"
#include "sql/pool_watch.hpp"

namespace storage_sqlite {

sqlite::Result<PaginatedResult<sqlite::Row>> query_page(sqlite::Connection& connection, std::string_view count_head,
                                                        std::string_view page_head, const Conditions& conditions,
                                                        const PaginationParams& params,
                                                        std::span<const SortColumn> sort_columns,
                                                        std::string_view default_column) {
    const std::string_view column = sort_column(params.sort_by, sort_columns, default_column);
    const std::string_view direction = to_sql(sort_direction(params.sort_dir, SortDirection::Ascending, "desc"));
    const BoundStatement count_sql = bind_statement(count_head, conditions);
    const BoundStatement page_sql = bind_statement(
        page_head, conditions, " ORDER BY " + std::string(column) + " " + std::string(direction) + " LIMIT ? OFFSET ?",
        {static_cast<std::int64_t>(params.per_page), page_offset(params)});
    PaginatedResult<sqlite::Row> page;
    page.page = params.page;
    page.per_page = params.per_page;
    auto total = query_count(connection, count_sql);
    if (!total) return std::unexpected(std::move(total.error()));
    page.total = *total;
    auto rows = query_rows(connection, page_sql);
    if (!rows) return std::unexpected(std::move(rows.error()));
    page.items = std::move(*rows);
    return page;
}

namespace {

using Stamp = sqlite::CommitWatch::Header;
using Key = std::vector<sqlite::Value>;

// Lists kept at most, and pages of one list whose last row is kept at most: a full table starts
// again empty rather than choosing.
constexpr std::size_t most_lists = 256;
constexpr std::size_t most_pages = 4096;

// Whether two weak pointers name one pool (its own control block: a pool opened later at the
// same address is another one).
bool same_pool(const std::weak_ptr<sqlite::Pool>& a, const std::weak_ptr<sqlite::Pool>& b) {
    return !a.owner_before(b) && !b.owner_before(a) && !a.expired();
}

// The watch of one pool's database for the calling thread.
class ThreadWatch {
public:
    // The database's stamp now; nullopt when it cannot be had (nothing is kept or used then).
    std::optional<Stamp> stamp(sqlite::Pool& pool) {
        sqlite::CommitWatch* watch = watch_.of(pool);
        if (!watch) return std::nullopt;
        auto read = watch->stamp();
        if (!read) {
            watch_.drop();
            return std::nullopt;
        }
        return *read;
    }

private:
    sqlite::PoolWatch watch_;
};

ThreadWatch& thread_watch() {
    thread_local ThreadWatch instance;
    return instance;
}

// What is known of one list at one stamp: its count, and the key of each page's last row.
struct Trail {
    std::int64_t total = 0;
    std::map<std::uint32_t, Key> last_keys;
};

// What a page read finds kept: the count, and the key of the last row of an earlier page.
struct Found {
    std::int64_t total = 0;
    std::optional<std::pair<std::uint32_t, Key>> before;
};

// The trails of one pool's lists, all read at one stamp: any other stamp drops them all.
class Trails {
public:
    // What is kept of `list` at `stamp` for reading page `page`: its count, and the nearest page
    // before it whose last row is known; nullopt when nothing is kept.
    std::optional<Found> find(sqlite::Pool& pool, const Stamp& stamp, const std::string& list,
                              std::uint32_t page) const {
        std::lock_guard lock(mutex_);
        if (!serves(pool.weak_from_this(), stamp)) return std::nullopt;
        auto found = trails_.find(list);
        if (found == trails_.end()) return std::nullopt;
        Found kept{found->second.total, std::nullopt};
        const auto& last_keys = found->second.last_keys;
        if (auto known = last_keys.lower_bound(page); known != last_keys.begin()) {
            --known;
            kept.before.emplace(known->first, known->second);
        }
        return kept;
    }

    // Keeps the count of `list` at `stamp`, and the key of page `page`'s last row when it has one.
    void keep(sqlite::Pool& pool, const Stamp& stamp, const std::string& list, std::int64_t total, std::uint32_t page,
              std::optional<Key> last_key) {
        const auto of = pool.weak_from_this();
        std::lock_guard lock(mutex_);
        if (!serves(of, stamp)) {
            pool_ = of;
            stamp_ = stamp;
            trails_.clear();
        }
        if (trails_.size() >= most_lists && !trails_.contains(list)) trails_.clear();
        Trail& trail = trails_[list];
        trail.total = total;
        if (!last_key) return;
        if (trail.last_keys.size() >= most_pages) trail.last_keys.clear();
        trail.last_keys.insert_or_assign(page, std::move(*last_key));
    }

private:
    // Whether what is kept was read from `of` at `stamp`; with `mutex_` held.
    [[nodiscard]] bool serves(const std::weak_ptr<sqlite::Pool>& of, const Stamp& stamp) const {
        return stamp_ == stamp && same_pool(pool_, of);
    }

    mutable std::mutex mutex_;
    std::weak_ptr<sqlite::Pool> pool_;
    Stamp stamp_{};
    std::unordered_map<std::string, Trail> trails_;
};

Trails& trails() {
    static Trails instance;
    return instance;
}

// Appends `value` to `out` so that no two lists of values give the same text.
void append_value(std::string& out, const sqlite::Value& value) {
    out += static_cast<char>('0' + value.index());
    const auto sized = [&out](const void* data, std::size_t size) {
        out += std::to_string(size);
        out += ':';
        out.append(static_cast<const char*>(data), size);
    };
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        out += std::to_string(*integer);
        out += ';';
    } else if (const auto* real = std::get_if<double>(&value)) {
        sized(real, sizeof *real);
    } else if (const auto* text = std::get_if<std::string>(&value)) {
        sized(text->data(), text->size());
    } else if (const auto* blob = std::get_if<sqlite::Blob>(&value)) {
        sized(blob->data(), blob->size());
    }
}

// The key of `row` in `key_columns`; nullopt when one is missing or NULL.
std::optional<Key> key_of(const sqlite::Row& row, std::span<const std::string_view> key_columns) {
    Key key;
    key.reserve(key_columns.size());
    for (const std::string_view column : key_columns) {
        const auto index = row.index_of(column);
        if (!index || std::holds_alternative<std::nullptr_t>(row.at(*index))) return std::nullopt;
        key.push_back(row.at(*index));
    }
    return key;
}

// The page's rows, the rows after `after` (all of them without one) skipping `skip`.
BoundStatement rows_after(std::string_view page_head, const Conditions& conditions, const std::string& order,
                          std::span<const std::string_view> key_columns, const Key* after, std::int64_t limit,
                          std::int64_t skip) {
    if (after == nullptr) {
        return bind_statement(page_head, conditions, " ORDER BY " + order + " ASC LIMIT ? OFFSET ?", {limit, skip});
    }
    BoundStatement statement;
    statement.sql += page_head;
    const std::string where = conditions.where();
    statement.sql += where.empty() ? " WHERE " : where + " AND ";
    statement.sql += "(" + order + ") > (";
    for (std::size_t i = 0; i < key_columns.size(); ++i) statement.sql += i == 0 ? "?" : ", ?";
    statement.sql += ") ORDER BY " + order + " ASC LIMIT ? OFFSET ?";
    statement.values.assign(conditions.values().begin(), conditions.values().end());
    statement.values.insert(statement.values.end(), after->begin(), after->end());
    statement.values.emplace_back(limit);
    statement.values.emplace_back(skip);
    statement.markers_match = conditions.markers_match();
    return statement;
}

}  // namespace

sqlite::Result<PaginatedResult<sqlite::Row>> query_keyed_page(sqlite::Pool& pool, std::string_view count_head,
                                                              std::string_view page_head, const Conditions& conditions,
                                                              const PaginationParams& params,
                                                              std::span<const std::string_view> key_columns) {
    std::string order;
    for (const std::string_view column : key_columns) {
        if (!order.empty()) order += ", ";
        order += column;
    }
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    const bool ascending =
        sort_direction(params.sort_dir, SortDirection::Ascending, "desc") == SortDirection::Ascending;
    const auto before =
        ascending && params.page > 0 && !key_columns.empty() ? thread_watch().stamp(pool) : std::nullopt;
    if (!before) return query_page(**connection, count_head, page_head, conditions, params, {}, order);

    std::string list(count_head);
    list += '\0';
    list += page_head;
    list += conditions.where();
    list += '\0';
    list += order;
    list += '\0';
    list += std::to_string(params.per_page);
    for (const auto& value : conditions.values()) append_value(list, value);
    const std::optional<Found> trail = trails().find(pool, *before, list, params.page);

    PaginatedResult<sqlite::Row> page;
    page.page = params.page;
    page.per_page = params.per_page;
    if (trail) {
        page.total = trail->total;
    } else {
        auto total = query_count(**connection, bind_statement(count_head, conditions));
        if (!total) return std::unexpected(std::move(total.error()));
        page.total = *total;
    }
    // The nearest page before this one whose last row is known: the rows continue after it.
    const Key* after = nullptr;
    std::int64_t skip = page_offset(params);
    if (trail && trail->before) {
        after = &trail->before->second;
        skip -= static_cast<std::int64_t>(trail->before->first) * params.per_page;
    }
    auto rows = query_rows(**connection, rows_after(page_head, conditions, order, key_columns, after,
                                                    static_cast<std::int64_t>(params.per_page), skip));
    if (!rows) return std::unexpected(std::move(rows.error()));
    page.items = std::move(*rows);
    // Two equal stamps around the reads: nothing was committed meanwhile, so the count, the kept
    // key and the rows are of one state of the database, the one the stamp names.
    const auto after_reads = thread_watch().stamp(pool);
    if (after_reads != before) {
        if (trail) return query_page(**connection, count_head, page_head, conditions, params, {}, order);
        return page;
    }
    std::optional<Key> last_key;
    if (!page.items.empty()) last_key = key_of(page.items.back(), key_columns);
    trails().keep(pool, *before, list, page.total, params.page, std::move(last_key));
    return page;
}

}  // namespace storage_sqlite
