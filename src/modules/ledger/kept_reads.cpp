#include "modules/ledger/kept_reads.hpp"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "modules/ledger/public/kept_reads.hpp"
#include "sql/pool_watch.hpp"

namespace ledger {

namespace {

std::atomic<std::size_t> kept_companies{0};
std::atomic<std::size_t> kept_bytes_per_company{0};

}  // namespace

void keep_reads_within(KeptReadsBound bound) noexcept {
    kept_bytes_per_company.store(bound.bytes_per_company, std::memory_order_relaxed);
    kept_companies.store(bound.companies, std::memory_order_relaxed);
}

KeptReadsBound kept_reads_bound() noexcept {
    return KeptReadsBound{kept_companies.load(std::memory_order_relaxed),
                          kept_bytes_per_company.load(std::memory_order_relaxed)};
}

}  // namespace ledger

namespace ledger::kept_reads {

namespace {

// Whether two weak pointers name one live pool (its own control block: a pool opened later at
// the same address is another one).
bool same_kept_pool(const std::weak_ptr<sqlite::Pool>& a, const std::weak_ptr<sqlite::Pool>& b) {
    return !a.owner_before(b) && !b.owner_before(a) && !a.expired();
}

struct KeptAnswer {
    std::shared_ptr<const void> value;
    std::size_t bytes = 0;
};

struct CompanyAnswers {
    std::size_t bytes = 0;
    std::unordered_map<std::string, KeptAnswer> answers;
};

// Everything kept, all of it read from one pool at one stamp: another stamp or pool drops it
// all. A full table starts again empty rather than choosing what to drop.
class KeptAnswers {
public:
    std::shared_ptr<const void> find(sqlite::Pool& pool, const Stamp& stamp, std::string_view company,
                                     const std::string& key) const {
        const auto of = pool.weak_from_this();
        std::shared_lock lock(mutex_);
        if (stamp_ != stamp || !same_kept_pool(pool_, of)) return nullptr;
        const auto held = companies_.find(std::string(company));
        if (held == companies_.end()) return nullptr;
        const auto found = held->second.answers.find(key);
        return found == held->second.answers.end() ? nullptr : found->second.value;
    }

    void keep(sqlite::Pool& pool, const Stamp& stamp, std::string_view company, const std::string& key,
              std::shared_ptr<const void> value, std::size_t bytes) {
        const KeptReadsBound bound = kept_reads_bound();
        if (bound.companies == 0 || bytes > bound.bytes_per_company) return;
        const auto of = pool.weak_from_this();
        std::unique_lock lock(mutex_);
        if (stamp_ != stamp || !same_kept_pool(pool_, of)) {
            pool_ = of;
            stamp_ = stamp;
            companies_.clear();
        }
        std::string name(company);
        if (!companies_.contains(name) && companies_.size() >= bound.companies) companies_.clear();
        CompanyAnswers& answers = companies_[std::move(name)];
        if (auto old = answers.answers.find(key); old != answers.answers.end()) {
            answers.bytes -= old->second.bytes;
            answers.answers.erase(old);
        }
        if (answers.bytes + bytes > bound.bytes_per_company) {
            answers.answers.clear();
            answers.bytes = 0;
        }
        answers.answers.emplace(key, KeptAnswer{std::move(value), bytes});
        answers.bytes += bytes;
    }

private:
    mutable std::shared_mutex mutex_;
    std::weak_ptr<sqlite::Pool> pool_;
    Stamp stamp_{};
    std::unordered_map<std::string, CompanyAnswers> companies_;
};

KeptAnswers& kept_answers() {
    static KeptAnswers instance;
    return instance;
}

}  // namespace

bool in_use() noexcept { return kept_companies.load(std::memory_order_relaxed) > 0; }

std::optional<Stamp> stamp(sqlite::Pool& pool) {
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

std::shared_ptr<const void> find(sqlite::Pool& pool, const Stamp& stamp, std::string_view company,
                                 const std::string& key) {
    return kept_answers().find(pool, stamp, company, key);
}

void keep(sqlite::Pool& pool, const Stamp& stamp, std::string_view company, const std::string& key,
          std::shared_ptr<const void> value, std::size_t bytes) {
    kept_answers().keep(pool, stamp, company, key, std::move(value), bytes);
}

}  // namespace ledger::kept_reads
