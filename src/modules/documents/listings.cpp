/*
 * Lists a company's documents without selecting their bytes, either all of them by age or just
 * those tied to a booking.
 */
#include "modules/documents/public/contents.hpp"
#include "sql/repository_support.hpp"

namespace documents::store {

// Documents with an equal `uploaded_at` fall back to `rowid`, which keeps their order stable
// between calls.
core::DomainResult<std::vector<sqlite::Row>> listed_by_upload(sqlite::Pool& pool, std::string_view company_id) {
    return storage_sqlite::support::lift(pool.query(
        "SELECT id, transaction_id, filename FROM documents WHERE company_id = ?1 ORDER BY uploaded_at ASC, rowid ASC",
        company_id));
}

// Rows of one booking come out adjacent, so a caller can group them in one pass.
core::DomainResult<std::vector<sqlite::Row>> listed_by_booking(sqlite::Pool& pool, std::string_view company_id) {
    return storage_sqlite::support::lift(pool.query(
        "SELECT id, transaction_id, filename FROM documents WHERE company_id = ?1 AND transaction_id IS NOT NULL "
        "ORDER BY transaction_id, uploaded_at, rowid",
        company_id));
}

}  // namespace documents::store
