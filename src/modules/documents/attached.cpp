/*
 * Stores a document with its bytes directly in the `documents` table through one parameterised
 * INSERT on the connection it is given.
 */
#include "modules/documents/public/attached.hpp"

#include "modules/documents/signature.hpp"
#include "sql/repository_support.hpp"

namespace documents::store {

core::DomainResult<void> insert_attached(sqlite::Connection& connection, std::string_view company_id,
                                         const AttachedDocument& document) {
    // The size is taken from the same blob that is bound as `data`, so the two columns agree;
    // `document.data` is dereferenced unchecked and must point to a blob.
    auto inserted = connection.execute(
        "INSERT INTO documents (id, company_id, transaction_id, filename, mime_type, size_bytes, data, uploaded_at, "
        "uploaded_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        document.id, company_id, document.transaction_id, fit_file_name(document.filename), document.mime_type,
        static_cast<std::int64_t>(document.data->size()), *document.data, document.uploaded_at, document.uploaded_by);
    if (!inserted) return std::unexpected(storage_sqlite::support::storage_error(inserted.error()));
    return {};
}

}  // namespace documents::store
