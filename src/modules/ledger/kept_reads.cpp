/*
 * Holds the one table of kept ledger answers and converts its bound and use figures between the
 * storage types and the ledger's public ones. The table is built on the first call and shared by
 * all later ones.
 */
#include "modules/ledger/kept_reads.hpp"

#include "modules/ledger/public/kept_reads.hpp"

namespace ledger {

storage_sqlite::KeptAnswers& kept_reads::table() noexcept {
    static storage_sqlite::KeptAnswers instance;
    return instance;
}

void keep_reads_within(KeptReadsBound bound) noexcept {
    kept_reads::table().set_bound(storage_sqlite::KeptBound{bound.companies, bound.bytes_per_company});
}

KeptReadsBound kept_reads_bound() noexcept {
    const storage_sqlite::KeptBound bound = kept_reads::table().bound();
    return KeptReadsBound{bound.companies, bound.bytes_per_company};
}

KeptReadsUse kept_reads_use() {
    const storage_sqlite::KeptUse use = kept_reads::table().use();
    return KeptReadsUse{use.companies, use.answers, use.bytes};
}

}  // namespace ledger
