#pragma once
// The storage object of older callers: the repositories of several modules over one pool. The
// bookings part is the ledger's (public/bookings.hpp: reading and guarded removal); writing a
// booking goes through the ledger's writer, never through this object.

#include <memory>

#include "modules/ledger/public/bookings.hpp"
#include "modules/ledger/public/journals.hpp"
#include "modules/ledger/store.hpp"
#include "modules/periods/store.hpp"
#include "modules/relations/store.hpp"
#include "modules/vat/store.hpp"
#include "shared/settings.hpp"
#include "sql/pool.hpp"

namespace storage_sqlite {

// Owns a shared handle of the pool; cheap to copy; safe to use from many threads at once.
class SqliteStorage : public ::ledger::JournalRepository,
                      public TransactionStore,
                      public PeriodRepository,
                      public SettingsStore,
                      public VatRepository,
                      public LedgerRepository,
                      public RelationRepository {
public:
    explicit SqliteStorage(std::shared_ptr<sqlite::Pool> pool)
        : ::ledger::JournalRepository(pool),
          TransactionStore(pool),
          PeriodRepository(pool),
          SettingsStore(pool),
          VatRepository(pool),
          LedgerRepository(pool),
          RelationRepository(pool),
          pool_(std::move(pool)) {}

    // Returns the pool the repositories share.
    [[nodiscard]] const std::shared_ptr<sqlite::Pool>& pool() const { return pool_; }

private:
    std::shared_ptr<sqlite::Pool> pool_;
};

}  // namespace storage_sqlite
