#pragma once
// Reading a stored document's content wherever it lies (the row's `data`, or its file in the
// documents folder), for other modules that hand documents on. Takes its own pooled connection;
// safe to call from many threads at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace documents {

// A document with its content, read back from the row or from its file.
struct StoredDocument {
    std::string id;
    std::string company_id;
    std::optional<std::int64_t> transaction_id;
    std::string filename;
    std::string mime_type;  // as declared by the uploader; not to be trusted for serving
    std::string content;
};

}  // namespace documents

namespace documents::store {

// Returns the company's document `id` with its content, or nullopt when the company has no such
// document. A folder-stored content is read only from inside the documents folder the company's
// `document_storage_path` names (canonical path checked); a file outside it, missing or
// unreadable is the storage error "Failed to read document file: ...". Reads the whole file.
[[nodiscard]] core::DomainResult<std::optional<StoredDocument>> fetch(sqlite::Pool& pool, std::string_view company_id,
                                                                      std::string_view id);

// Returns the company's documents in upload order (time, then storing order) as rows of the
// columns id, transaction_id, filename. Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<sqlite::Row>> listed_by_upload(sqlite::Pool& pool,
                                                                            std::string_view company_id);

// Returns the company's documents attached to a booking, by booking id, then upload time and
// storing order, as rows of the columns id, transaction_id, filename. Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<sqlite::Row>> listed_by_booking(sqlite::Pool& pool,
                                                                             std::string_view company_id);

}  // namespace documents::store
