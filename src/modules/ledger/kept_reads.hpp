#pragma once
// The read face's answers kept in memory while the database has no new commit
// (sql/kept_answers.hpp): the chart, a period place and the kept totals' sums answer what the
// same read answered last while the pool's commit watch shows the database unchanged.

#include <string>
#include <string_view>
#include <utility>

#include "core/domain_error.hpp"
#include "sql/kept_answers.hpp"
#include "sql/pool.hpp"
#include "sql/repository_support.hpp"

namespace ledger::kept_reads {

// The ledger's table of kept answers, bound by ledger::keep_reads_within.
[[nodiscard]] storage_sqlite::KeptAnswers& table() noexcept;

// Whether anything may be kept now.
[[nodiscard]] inline bool in_use() noexcept { return table().in_use(); }

// The answer of `read` (on a connection of `pool`) kept under `key` for `company`, or read now
// (see storage_sqlite::kept_or_read); `bytes_of` says about how much memory a T holds.
template <class T, class Read, class BytesOf>
[[nodiscard]] core::DomainResult<T> kept_or_read(sqlite::Pool& pool, std::string_view company, const std::string& key,
                                                 Read&& read, BytesOf&& bytes_of) {
    return storage_sqlite::kept_or_read<T>(
        table(), pool, company, key, std::forward<Read>(read), std::forward<BytesOf>(bytes_of),
        [](const auto& error) { return storage_sqlite::support::storage_error(error); });
}

}  // namespace ledger::kept_reads
