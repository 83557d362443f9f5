/*
 * Keeps document rows in the database and brings a document's content back from the row or from
 * its file. An upload writes its file first, if it uses the folder, and then calls insert_counted,
 * which judges the day's budget and inserts under one write lock. fetch lets the row's
 * storage_path decide where the content is read from, and remove hands that path back so the
 * caller can delete the file. Every statement that reads or deletes is bound to the company, so
 * another company's id looks like a missing one.
 */
#include "modules/documents/store.hpp"

#include <span>
#include <variant>

#include "core/clock.hpp"
#include "modules/documents/folder.hpp"
#include "shared/settings.hpp"
#include "sql/conditions.hpp"
#include "sql/repository_support.hpp"

namespace documents::store {
namespace {

using storage_sqlite::support::storage_error;

// The span owns nothing: it points into the given text, which must outlive the statement it is
// bound to.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A stored value as text: a blob's bytes, a text's UTF-8 bytes, anything else as empty.
std::string content_of(const sqlite::Value& value) {
    // A null or a number gives empty content rather than an error, so a row without usable data
    // still downloads, as an empty file.
    if (const auto* blob = std::get_if<sqlite::Blob>(&value)) return {blob->begin(), blob->end()};
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return {};
}

core::DomainError unreadable_row(const sqlite::Error& error) { return storage_error(error); }

}  // namespace

// The result has three outcomes the caller must tell apart: an error, a refusal given as a value,
// and Refusal::None once the row is committed. On the first two no row is there, so
// upload_document removes the file it wrote before the call.
core::DomainResult<upload_budget::Refusal> insert_counted(sqlite::Pool& pool, const NewDocument& document,
                                                          std::string_view user_id,
                                                          const upload_budget::DailyLimits& limits) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    // The write lock is taken before the count, so two uploads cannot both count the same use and
    // both fit. With a limit of 100 bytes and 90 used, two files of 8 bytes would each pass alone;
    // here the second one counts 98 and is refused. The transaction is declared after the
    // connection and so is destroyed before it.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(storage_error(transaction.error()));
    // The size comes from size_bytes and not from data, which is empty when the content went to
    // the folder. upload_document sets it from the length of the received file, so it is not
    // negative and the cast keeps its value.
    auto counted = upload_budget::judge(**connection, document.company_id, user_id,
                                        static_cast<std::uint64_t>(document.size_bytes), limits);
    if (!counted) return std::unexpected(std::move(counted.error()));
    if (*counted != upload_budget::Refusal::None) return *counted;
    auto done =
        (*connection)
            ->execute(
                "INSERT INTO documents (id, company_id, transaction_id, filename, mime_type, size_bytes, "
                "data, storage_path, uploaded_by, uploaded_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                document.id, document.company_id, document.transaction_id, document.filename, document.mime_type,
                document.size_bytes, bytes_of(document.data), document.storage_path, document.uploaded_by,
                core::clock::now_sql_text());
    if (!done) return std::unexpected(storage_error(done.error()));
    if (auto committed = transaction->commit(); !committed) return std::unexpected(storage_error(committed.error()));
    return upload_budget::Refusal::None;
}

// The company condition always applies; the transaction condition is added only when an id is
// given. Rows with the same uploaded_at come in no set order.
core::DomainResult<std::vector<DocumentListItem>> list(sqlite::Pool& pool, std::string_view company_id,
                                                       std::optional<std::int64_t> transaction_id) {
    storage_sqlite::Conditions conditions;
    conditions.add("company_id = ?", company_id);
    conditions.add_if(transaction_id, "transaction_id = ?");
    auto rows = storage_sqlite::query_rows(
        pool, storage_sqlite::bind_statement(
                  "SELECT id, transaction_id, filename, mime_type, size_bytes, uploaded_at FROM documents", conditions,
                  " ORDER BY uploaded_at DESC"));
    if (!rows) return std::unexpected(storage_error(rows.error()));
    std::vector<DocumentListItem> items;
    items.reserve(rows->size());
    for (const sqlite::Row& row : *rows) {
        DocumentListItem item;
        auto id = row.get<std::string>("id");
        auto transaction = row.get<std::optional<std::int64_t>>("transaction_id");
        auto filename = row.get<std::string>("filename");
        auto mime_type = row.get<std::string>("mime_type");
        auto size = row.get<std::int64_t>("size_bytes");
        auto uploaded_at = row.get<std::string>("uploaded_at");
        // One unreadable column fails the whole listing, so a caller never takes a shortened list
        // for the full one.
        if (!id) return std::unexpected(unreadable_row(id.error()));
        if (!transaction) return std::unexpected(unreadable_row(transaction.error()));
        if (!filename) return std::unexpected(unreadable_row(filename.error()));
        if (!mime_type) return std::unexpected(unreadable_row(mime_type.error()));
        if (!size) return std::unexpected(unreadable_row(size.error()));
        if (!uploaded_at) return std::unexpected(unreadable_row(uploaded_at.error()));
        item.id = std::move(*id);
        item.transaction_id = *transaction;
        item.filename = std::move(*filename);
        item.mime_type = std::move(*mime_type);
        item.size_bytes = *size;
        item.uploaded_at = std::move(*uploaded_at);
        items.push_back(std::move(item));
    }
    return items;
}

// An empty optional means no such document for this company, which the download answers as not
// found; errors are kept for rows or files that exist but cannot be read.
core::DomainResult<std::optional<StoredDocument>> fetch(sqlite::Pool& pool, std::string_view company_id,
                                                        std::string_view id) {
    auto row = pool.query_optional(
        "SELECT id, company_id, transaction_id, filename, mime_type, data, storage_path FROM documents "
        "WHERE id = ?1 AND company_id = ?2",
        std::string(id), std::string(company_id));
    if (!row) return std::unexpected(storage_error(row.error()));
    if (!*row) return std::optional<StoredDocument>{};
    const sqlite::Row& found = **row;
    StoredDocument document;
    auto filename = found.get<std::string>("filename");
    auto mime_type = found.get<std::string>("mime_type");
    auto transaction = found.get<std::optional<std::int64_t>>("transaction_id");
    auto storage_path = found.get<std::optional<std::string>>("storage_path");
    if (!filename) return std::unexpected(unreadable_row(filename.error()));
    if (!mime_type) return std::unexpected(unreadable_row(mime_type.error()));
    if (!transaction) return std::unexpected(unreadable_row(transaction.error()));
    if (!storage_path) return std::unexpected(unreadable_row(storage_path.error()));
    document.id = std::string(id);
    document.company_id = std::string(company_id);
    document.transaction_id = *transaction;
    document.filename = std::move(*filename);
    document.mime_type = std::move(*mime_type);
    // The row decides, not the company's present "document_storage" setting, so documents stored
    // before a change of that setting are still read from where they lie. The root folder,
    // however, is the one set now, not the one in use at upload.
    if (*storage_path) {
        const std::string root =
            storage_sqlite::get_setting(pool, company_id, "document_storage_path", folder::default_root);
        auto content = folder::read_file(root, company_id, **storage_path);
        // The row exists, so a file that cannot be read is a storage error and not a missing
        // document.
        if (!content) {
            return std::unexpected(core::DomainError::storage("Failed to read document file: " + content.error()));
        }
        document.content = std::move(*content);
    } else {
        const auto index = found.index_of("data");
        if (index) document.content = content_of(found.at(*index));
    }
    return document;
}

core::DomainResult<std::optional<std::optional<std::string>>> remove(sqlite::Pool& pool, std::string_view company_id,
                                                                     std::string_view id) {
    // One statement: the row that goes is the row whose path is returned, even under a
    // concurrent delete of the same document.
    auto row = pool.query_optional("DELETE FROM documents WHERE id = ?1 AND company_id = ?2 RETURNING storage_path",
                                   std::string(id), std::string(company_id));
    if (!row) return std::unexpected(storage_error(row.error()));
    // The outer optional tells whether a row was deleted, the inner one whether it named a file.
    // Flattening the two would make a document kept in the database look like one that was not
    // found.
    if (!*row) return std::optional<std::optional<std::string>>{};
    auto path = (*row)->get<std::optional<std::string>>("storage_path");
    // A path that is no text names no file this module wrote: the row is gone, no file to remove.
    return std::optional<std::optional<std::string>>{path.value_or(std::nullopt)};
}

}  // namespace documents::store
