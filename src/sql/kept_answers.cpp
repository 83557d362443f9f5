/*
 * Holds type-erased answers by company and key, all belonging to the one pool and stamp the table
 * remembers. A lookup takes the lock shared and answers only for that same pool and stamp. Storing
 * takes it exclusively, and a different pool or stamp empties the table first, so answers of two
 * stamps never sit side by side.
 */
#include "sql/kept_answers.hpp"

#include <mutex>

#include "sql/pool_watch.hpp"

namespace storage_sqlite {

namespace {

// Whether two weak pointers name one live pool (its own control block: a pool opened later at
// the same address is another one).
bool same_kept_pool(const std::weak_ptr<sqlite::Pool>& a, const std::weak_ptr<sqlite::Pool>& b) {
    // Two empty pointers also compare as equal owners; the expired test is what turns away a table
    // that has kept nothing yet.
    return !a.owner_before(b) && !b.owner_before(a) && !a.expired();
}

}  // namespace

std::optional<KeptStamp> kept_stamp(sqlite::Pool& pool) {
    thread_local sqlite::PoolWatch watch;
    sqlite::CommitWatch* const commits = watch.of(pool);
    if (!commits) return std::nullopt;
    auto read = commits->stamp();
    if (!read) {
        watch.drop();
        return std::nullopt;
    }
    return *read;
}

void KeptAnswers::set_bound(KeptBound bound) noexcept {
    bytes_bound_.store(bound.bytes_per_company, std::memory_order_relaxed);
    companies_bound_.store(bound.companies, std::memory_order_relaxed);
    clear();
}

KeptBound KeptAnswers::bound() const noexcept {
    return KeptBound{companies_bound_.load(std::memory_order_relaxed), bytes_bound_.load(std::memory_order_relaxed)};
}

bool KeptAnswers::serves(const std::weak_ptr<sqlite::Pool>& of, const KeptStamp& stamp) const {
    return stamp_ == stamp && same_kept_pool(pool_, of);
}

std::shared_ptr<const void> KeptAnswers::find(sqlite::Pool& pool, const KeptStamp& stamp, std::string_view company,
                                              const std::string& key) const {
    const auto of = pool.weak_from_this();
    std::shared_lock lock(mutex_);
    if (!serves(of, stamp)) return nullptr;
    const auto held = companies_.find(std::string(company));
    if (held == companies_.end()) return nullptr;
    const auto found = held->second.answers.find(key);
    // The copied shared_ptr keeps the answer alive for the caller even if the table is emptied
    // right after the lock is released.
    return found == held->second.answers.end() ? nullptr : found->second.value;
}

void KeptAnswers::keep(sqlite::Pool& pool, const KeptStamp& stamp, std::string_view company, const std::string& key,
                       std::shared_ptr<const void> value, std::size_t bytes) {
    const KeptBound limit = bound();
    if (limit.companies == 0 || bytes > limit.bytes_per_company) return;
    const auto of = pool.weak_from_this();
    std::unique_lock lock(mutex_);
    if (!serves(of, stamp)) {
        pool_ = of;
        stamp_ = stamp;
        companies_.clear();
    }
    std::string name(company);
    // With a bound of 2 and companies A and B held, a first answer for C empties the table, while
    // another key for A leaves it alone.
    if (!companies_.contains(name) && companies_.size() >= limit.companies) companies_.clear();
    Company& held = companies_[std::move(name)];
    if (auto old = held.answers.find(key); old != held.answers.end()) {
        held.bytes -= old->second.bytes;
        held.answers.erase(old);
    }
    // A replaced answer's bytes are already taken off here. With a bound of 100 and 80 held, 30 of
    // them under this key, a new 40 makes 90 and fits; under a new key it makes 120 and empties
    // this company only.
    if (held.bytes + bytes > limit.bytes_per_company) {
        held.answers.clear();
        held.bytes = 0;
    }
    held.answers.emplace(key, Answer{std::move(value), bytes});
    held.bytes += bytes;
}

void KeptAnswers::clear() noexcept {
    std::unique_lock lock(mutex_);
    companies_.clear();
}

KeptUse KeptAnswers::use() const {
    std::shared_lock lock(mutex_);
    KeptUse out;
    out.companies = companies_.size();
    for (const auto& [name, held] : companies_) {
        out.answers += held.answers.size();
        out.bytes += held.bytes;
    }
    return out;
}

}  // namespace storage_sqlite
