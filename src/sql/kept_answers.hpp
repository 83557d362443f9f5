#pragma once
// Answers of reads kept in memory while a pool's database has no new commit: a read answers what
// the same read answered last as long as the pool's commit watch (sql/pool_watch.hpp) shows the
// database unchanged since. Any commit, by any connection of any process, drops everything a
// table keeps; so does a read of another pool.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "sql/commit_watch.hpp"
#include "sql/pool.hpp"

namespace storage_sqlite {

using KeptStamp = sqlite::CommitWatch::Header;

// The database's stamp as the calling thread's watch reads it now; nullopt when it cannot be had
// (no write-ahead log, a watch that fails): nothing is kept or used then.
[[nodiscard]] std::optional<KeptStamp> kept_stamp(sqlite::Pool& pool);

// The bound of one table: at most `companies` companies, each with at most `bytes_per_company`
// bytes of kept answers (an answer larger than that is never kept). Zero companies keeps nothing.
struct KeptBound {
    std::size_t companies = 0;
    std::size_t bytes_per_company = 0;
};

// What a table keeps now.
struct KeptUse {
    std::size_t companies = 0;
    std::size_t answers = 0;
    std::size_t bytes = 0;
};

// One table of kept answers by company and key, all read from one pool at one stamp. A full
// table starts again empty rather than choosing what to drop. Thread-safe.
class KeptAnswers {
public:
    // Sets the bound and drops what is kept (it may not fit the new one).
    void set_bound(KeptBound bound) noexcept;
    [[nodiscard]] KeptBound bound() const noexcept;
    // Whether anything may be kept (the bound names a company).
    [[nodiscard]] bool in_use() const noexcept { return companies_bound_.load(std::memory_order_relaxed) > 0; }

    // The answer kept for `key` of `company` at `stamp`, null when none.
    [[nodiscard]] std::shared_ptr<const void> find(sqlite::Pool& pool, const KeptStamp& stamp, std::string_view company,
                                                   const std::string& key) const;
    // Keeps `value` (about `bytes` of memory) for `key` of `company`, read at `stamp`, within the bound.
    void keep(sqlite::Pool& pool, const KeptStamp& stamp, std::string_view company, const std::string& key,
              std::shared_ptr<const void> value, std::size_t bytes);
    // Drops everything kept.
    void clear() noexcept;
    [[nodiscard]] KeptUse use() const;

private:
    struct Answer {
        std::shared_ptr<const void> value;
        std::size_t bytes = 0;
    };
    struct Company {
        std::size_t bytes = 0;
        std::unordered_map<std::string, Answer> answers;
    };
    // Whether what is kept was read from `of` at `stamp`; with `mutex_` held.
    [[nodiscard]] bool serves(const std::weak_ptr<sqlite::Pool>& of, const KeptStamp& stamp) const;

    std::atomic<std::size_t> companies_bound_{0};
    std::atomic<std::size_t> bytes_bound_{0};
    mutable std::shared_mutex mutex_;
    std::weak_ptr<sqlite::Pool> pool_;
    KeptStamp stamp_{};
    std::unordered_map<std::string, Company> companies_;
};

namespace detail {

// The answer kept in `table` under `key` at the stamp before the read, else `read_fresh()` (which
// reads as the database stands after that stamp), kept only when the stamp after it is still the
// same, so what is kept is never older than the stamp it is kept under.
template <class T, class Answer, class ReadFresh, class BytesOf>
[[nodiscard]] Answer kept_or_fresh(KeptAnswers& table, sqlite::Pool& pool, std::string_view company,
                                   const std::string& key, ReadFresh&& read_fresh, BytesOf&& bytes_of) {
    const std::optional<KeptStamp> before = table.in_use() ? kept_stamp(pool) : std::nullopt;
    if (before) {
        if (auto found = table.find(pool, *before, company, key)) return Answer(*static_cast<const T*>(found.get()));
    }
    Answer answer = read_fresh();
    if (!answer || !before || kept_stamp(pool) != before) return answer;
    const std::size_t bytes = bytes_of(*answer);
    table.keep(pool, *before, company, key, std::make_shared<const T>(*answer), bytes);
    return answer;
}

}  // namespace detail

// The answer of `read` (called with a connection of `pool`, returning std::expected<T, E>), from
// `table` when it was read before with no commit since; `key` names the read and its arguments
// and must differ for reads of another type T. The read runs on a connection acquired after the
// stamp (which ends a read scope's older snapshot), so what is kept is never older than the stamp
// it is kept under; it is kept only when the stamp after it is still the same. `bytes_of` says
// about how much memory a T holds; `lift` turns a pool error into an E.
template <class T, class Read, class BytesOf, class Lift>
[[nodiscard]] auto kept_or_read(KeptAnswers& table, sqlite::Pool& pool, std::string_view company,
                                const std::string& key, Read&& read, BytesOf&& bytes_of, Lift&& lift)
    -> decltype(read(std::declval<sqlite::Connection&>())) {
    using Answer = decltype(read(std::declval<sqlite::Connection&>()));
    return detail::kept_or_fresh<T, Answer>(
        table, pool, company, key,
        [&]() -> Answer {
            auto connection = pool.acquire();
            if (!connection) return std::unexpected(lift(std::move(connection.error())));
            return read(**connection);
        },
        bytes_of);
}

// As kept_or_read, for a `read()` that reads through `pool` itself (several reads, each taking
// the request's shared read transaction): that transaction, which may have begun before the
// stamp, is ended first.
template <class T, class Read, class BytesOf>
[[nodiscard]] auto kept_or_read_through(KeptAnswers& table, sqlite::Pool& pool, std::string_view company,
                                        const std::string& key, Read&& read, BytesOf&& bytes_of) -> decltype(read()) {
    using Answer = decltype(read());
    return detail::kept_or_fresh<T, Answer>(
        table, pool, company, key,
        [&]() -> Answer {
            pool.end_shared_reads();
            return read();
        },
        bytes_of);
}

}  // namespace storage_sqlite
