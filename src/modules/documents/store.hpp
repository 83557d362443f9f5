#pragma once
// All SQL of the stored documents, and the reading of a document's content wherever it lies (the
// row's `data`, or its file in the documents folder; that read is declared in public/contents.hpp,
// as other modules make it too). Every operation takes its own pooled connection for one
// statement; safe to call from many threads at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "modules/documents/public/contents.hpp"
#include "modules/documents/public/upload_budget.hpp"
#include "sql/pool.hpp"

namespace documents {

// A new document row as the upload writes it. Under database storage `data` holds the content
// and `storage_path` is nullopt; under folder storage `data` is empty and `storage_path` names
// the file already written.
struct NewDocument {
    std::string id;
    std::string company_id;
    std::optional<std::int64_t> transaction_id;
    std::string filename;
    std::string mime_type;
    std::int64_t size_bytes = 0;
    std::string data;
    std::optional<std::string> storage_path;
    std::optional<std::string> uploaded_by;
};

// One row of the listing: everything but the content and where it lies.
struct DocumentListItem {
    std::string id;
    std::optional<std::int64_t> transaction_id;
    std::string filename;
    std::string mime_type;
    std::int64_t size_bytes = 0;
    std::string uploaded_at;
};

}  // namespace documents

namespace documents::store {

// Inserts the row, stamped with the clock's time, unless its file would pass one of the day's
// upload limits for the company and `user_id` (judged in the same immediate transaction; the
// refusal is returned and nothing inserted). Storage error with the database's text (the company
// trigger's included).
[[nodiscard]] core::DomainResult<upload_budget::Refusal> insert_counted(sqlite::Pool& pool, const NewDocument& document,
                                                                        std::string_view user_id,
                                                                        const upload_budget::DailyLimits& limits);

// Returns the company's documents, all or those of one transaction, newest first; never `data`.
// Storage error with the database's text.
[[nodiscard]] core::DomainResult<std::vector<DocumentListItem>> list(sqlite::Pool& pool, std::string_view company_id,
                                                                     std::optional<std::int64_t> transaction_id);

// Deletes the company's document `id` and returns the storage path its row named (nullopt for a
// database-stored one), or nullopt-in-nullopt when no row matched. The row goes in this call;
// the caller removes the file afterwards, so no row is ever left without its file.
[[nodiscard]] core::DomainResult<std::optional<std::optional<std::string>>> remove(sqlite::Pool& pool,
                                                                                   std::string_view company_id,
                                                                                   std::string_view id);

}  // namespace documents::store
