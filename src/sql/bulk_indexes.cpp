#include "sql/bulk_indexes.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "sql/pragmas.hpp"
#include "sql/repository_support.hpp"

namespace sqlite {

namespace {

constexpr std::string_view plain_indexes =
    "SELECT s.name, s.sql FROM sqlite_schema s JOIN pragma_index_list(?1) l ON l.name = s.name "
    "WHERE s.type = 'index' AND s.tbl_name = ?1 AND s.sql IS NOT NULL AND l.origin = 'c' AND l.\"unique\" = 0 "
    "ORDER BY s.rowid";
constexpr std::string_view trigger_statement =
    "SELECT sql FROM sqlite_schema WHERE type = 'trigger' AND name = ?1 AND sql IS NOT NULL";
constexpr std::string_view has_statistics =
    "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table' AND name = 'sqlite_stat1'";
constexpr std::string_view statistics_of = "SELECT stat FROM sqlite_stat1 WHERE tbl = ?1 AND idx = ?2";
constexpr std::string_view restore_statistics = "INSERT INTO sqlite_stat1 (tbl, idx, stat) VALUES (?1, ?2, ?3)";

// Building an index sorts the rows of its table, and with one sorting thread and one sorted list
// in memory that sort was most of the build. SQLite hands the sort to worker threads only when
// it sorts in runs it may write out, which it does when temporary storage is a file; a run holds
// as much as the page cache. So the builds sort in runs of a few MiB on several threads; each
// run is written to an unnamed temporary file, from which the threads merge them.
constexpr std::int64_t sort_run_kib = 4096;
constexpr unsigned max_sort_threads = 4;

// Switches the connection to sorting in runs on worker threads; the scope puts back what it had
// before. A connection whose temporary storage cannot change now (its temporary database is in
// use) is left as it is and builds with one thread.
Result<PragmaScope> sort_on_threads(Connection& connection) {
    auto scope = PragmaScope::save(connection, {"temp_store", "cache_spill", "cache_size", "threads"});
    if (!scope) return scope;
    auto page_size = read_pragma(connection, "page_size");
    if (!page_size) return std::unexpected(std::move(page_size.error()));
    const std::int64_t cache = scope->saved("cache_size").value_or(0);
    const std::int64_t cache_pages = cache >= 0 ? cache : -cache * 1024 / std::max<std::int64_t>(*page_size, 1);
    // cache_spill reads the larger of the spill threshold and the pages the cache holds; below
    // the cache's size the threshold changes nothing, and SQLite's own one is 1.
    const std::int64_t spill = scope->saved("cache_spill").value_or(0);
    if (spill > 0 && spill <= cache_pages) scope->put_back_as("cache_spill", 1);

    if (!scope->set("temp_store", 1)) return scope;
    const unsigned threads = std::min(max_sort_threads, std::max(1u, std::thread::hardware_concurrency()));
    // The smaller cache sizes the runs; the pages the write has changed stay in memory rather
    // than being written out early to make room.
    Result<void> done = scope->set("cache_spill", std::max<std::int64_t>(cache_pages, 1));
    if (done) done = scope->set("cache_size", -sort_run_kib);
    if (done) done = scope->set("threads", threads);
    if (done) return scope;
    if (auto restored = scope->restore(); !restored) return std::unexpected(std::move(restored.error()));
    return std::unexpected(std::move(done.error()));
}

Result<bool> statistics_kept(Connection& connection) {
    auto row = connection.query_optional(has_statistics);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return false;
    auto count = (*row)->get_at<std::int64_t>(0);
    if (!count) return std::unexpected(std::move(count.error()));
    return *count > 0;
}

}  // namespace

Result<std::vector<SetAsideIndex>> set_aside_indexes(Connection& connection, std::string_view table) {
    auto rows = connection.query(plain_indexes, table);
    if (!rows) return std::unexpected(std::move(rows.error()));
    auto with_statistics = statistics_kept(connection);
    if (!with_statistics) return std::unexpected(std::move(with_statistics.error()));
    std::vector<SetAsideIndex> indexes;
    indexes.reserve(rows->size());
    for (const auto& row : *rows) {
        SetAsideIndex index;
        auto name = row.get_at<std::string>(0);
        if (!name) return std::unexpected(std::move(name.error()));
        auto sql = row.get_at<std::string>(1);
        if (!sql) return std::unexpected(std::move(sql.error()));
        index.name = std::move(*name);
        index.table = std::string(table);
        index.sql = std::move(*sql);
        if (*with_statistics) {
            // Dropping an index deletes its figures with it.
            auto stat = connection.query_optional(statistics_of, index.table, index.name);
            if (!stat) return std::unexpected(std::move(stat.error()));
            if (*stat) {
                auto text = (*stat)->get_at<std::optional<std::string>>(0);
                if (!text) return std::unexpected(std::move(text.error()));
                index.stat = std::move(*text);
            }
        }
        indexes.push_back(std::move(index));
    }
    for (const auto& index : indexes) {
        auto dropped = connection.execute("DROP INDEX " + storage_sqlite::support::quoted_identifier(index.name));
        if (!dropped) return std::unexpected(std::move(dropped.error()));
    }
    return indexes;
}

namespace {

// Builds the indexes and puts their figures back, with the connection's settings as they are.
Result<void> build_all(Connection& connection, std::span<const SetAsideIndex> indexes) {
    bool statistics_restored = false;
    for (const auto& index : indexes) {
        auto built = connection.execute(index.sql);
        if (!built) return std::unexpected(std::move(built.error()));
        if (index.stat) {
            auto restored = connection.execute(restore_statistics, index.table, index.name, *index.stat);
            if (!restored) return std::unexpected(std::move(restored.error()));
            statistics_restored = true;
        }
    }
    // Other connections read the figures when they next load the changed schema; this one has
    // the new indexes in memory already and reads them only when told to.
    if (statistics_restored) {
        auto reloaded = connection.execute("ANALYZE sqlite_schema");
        if (!reloaded) return std::unexpected(std::move(reloaded.error()));
    }
    return {};
}

}  // namespace

Result<void> rebuild_indexes(Connection& connection, std::span<const SetAsideIndex> indexes) {
    if (indexes.empty()) return {};
    auto sorting = sort_on_threads(connection);
    if (!sorting) return std::unexpected(std::move(sorting.error()));
    auto built = build_all(connection, indexes);
    // The settings come back whether or not the builds succeeded; a failed build is the answer.
    auto restored = sorting->restore();
    if (!built) return built;
    return restored;
}

Result<std::vector<SetAsideTrigger>> set_aside_triggers(Connection& connection,
                                                        std::span<const std::string_view> names) {
    std::vector<SetAsideTrigger> triggers;
    triggers.reserve(names.size());
    for (const auto name : names) {
        auto row = connection.query_optional(trigger_statement, name);
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) continue;
        auto sql = (*row)->get_at<std::string>(0);
        if (!sql) return std::unexpected(std::move(sql.error()));
        triggers.push_back({std::string(name), std::move(*sql)});
    }
    for (const auto& trigger : triggers) {
        auto dropped = connection.execute("DROP TRIGGER " + storage_sqlite::support::quoted_identifier(trigger.name));
        if (!dropped) return std::unexpected(std::move(dropped.error()));
    }
    return triggers;
}

Result<void> restore_triggers(Connection& connection, std::span<const SetAsideTrigger> triggers) {
    for (const auto& trigger : triggers) {
        // Run once, so not kept among the connection's cached statements.
        if (auto made = connection.execute_script(trigger.sql); !made) return std::unexpected(std::move(made.error()));
    }
    return {};
}

}  // namespace sqlite
