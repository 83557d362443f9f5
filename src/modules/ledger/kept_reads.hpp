#pragma once
// The read face's answers kept in memory while the database has no new commit: a read of the
// chart, a period place or the kept totals' sums answers what the same read answered last, as
// long as the pool's commit watch shows the database unchanged since that read. Any commit, by
// any connection of any process, drops everything kept; so does another pool.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/domain_error.hpp"
#include "sql/commit_watch.hpp"
#include "sql/pool.hpp"
#include "sql/repository_support.hpp"

namespace ledger::kept_reads {

using Stamp = sqlite::CommitWatch::Header;

// Whether anything may be kept now (the bound names at least one company).
[[nodiscard]] bool in_use() noexcept;

// The database's stamp as the calling thread's watch reads it now; nullopt when it cannot be had
// (no write-ahead log, a watch that fails), and nothing is kept or used then.
[[nodiscard]] std::optional<Stamp> stamp(sqlite::Pool& pool);

// The answer kept for `key` of `company` at `stamp`, null when none.
[[nodiscard]] std::shared_ptr<const void> find(sqlite::Pool& pool, const Stamp& stamp, std::string_view company,
                                               const std::string& key);

// Keeps `value` (about `bytes` of memory) for `key` of `company`, read at `stamp`, within the bound.
void keep(sqlite::Pool& pool, const Stamp& stamp, std::string_view company, const std::string& key,
          std::shared_ptr<const void> value, std::size_t bytes);

// The answer of `read` (called with a connection of `pool`), from memory when it was read before
// with no commit since; `key` names the read and its arguments, and holds a mark of the answer's
// type T so that two reads of other types never share it. The read runs on a connection acquired
// after the stamp, so its snapshot is never older than the stamp it is kept under; it is kept
// only when the stamp after it is still the same. `bytes_of` says about how much a T holds.
template <class T, class Read, class BytesOf>
[[nodiscard]] core::DomainResult<T> kept_or_read(sqlite::Pool& pool, std::string_view company, const std::string& key,
                                                 Read&& read, BytesOf&& bytes_of) {
    const std::optional<Stamp> before = in_use() ? stamp(pool) : std::nullopt;
    if (before) {
        if (auto found = find(pool, *before, company, key)) return *static_cast<const T*>(found.get());
    }
    auto connection = storage_sqlite::support::lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    core::DomainResult<T> answer = read(**connection);
    if (!answer || !before) return answer;
    if (stamp(pool) != before) return answer;
    const std::size_t bytes = bytes_of(*answer);
    keep(pool, *before, company, key, std::make_shared<const T>(*answer), bytes);
    return answer;
}

}  // namespace ledger::kept_reads
