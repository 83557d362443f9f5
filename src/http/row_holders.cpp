/*
 * Keeps the process-wide list of holder declarations and answers from it whether a row may be
 * deleted. Three factories wrap a statement or a list of settings into the callables a declaration
 * carries. A delete first goes through first_row_holder or require_unnamed, which ask the
 * declarations without a release, and then through release_named, which runs the others. Storage
 * failures come back as errors, so a failed lookup is never taken for an unnamed row.
 */
#include "http/row_holders.hpp"

#include <utility>

#include "core/text.hpp"
#include "shared/settings.hpp"
#include "sql/repository_support.hpp"

namespace api {

namespace {

// The declarations handed over at start-up; nullopt until then.
std::optional<std::vector<HolderDeclaration>>& installed_holders() {
    // The outer optional tells "not handed over yet" from "handed over, but empty": an empty list
    // answers that nothing names the row, while nullopt makes the question fail.
    static std::optional<std::vector<HolderDeclaration>> holders;
    return holders;
}

// Every question fails until start-up has handed over the declarations, rather than answer that
// nothing names a row.
core::DomainError no_holders_known(std::string_view named) {
    return core::DomainError::internal("No module has said which rows name others",
                                       {"a delete of a " + std::string(named) + " was refused"});
}

}  // namespace

HolderReader holder_by_query(std::string entity, std::string sql) {
    return [entity = std::move(entity), sql = std::move(sql)](
               sqlite::Connection& connection, std::string_view company_id,
               std::string_view id) -> core::DomainResult<std::optional<RowHolder>> {
        auto row = connection.query_optional(sql, company_id, id);
        if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
        // Two layers: the outer result was a failed query, this inner one is a query that found no
        // row.
        if (!*row) return std::nullopt;
        auto holder_id = (*row)->get_at<std::string>(0);
        if (!holder_id) return std::unexpected(storage_sqlite::support::storage_error(holder_id.error()));
        // The reader may be called many times, so entity is copied out of the closure; only the
        // freshly read id is moved.
        return RowHolder{entity, std::move(*holder_id)};
    };
}

HolderReader holder_by_settings(std::vector<SettingNaming> settings) {
    // The vector is owned by the closure, but its keys and built-in values are views, so their
    // text must outlive the reader.
    return [settings = std::move(settings)](sqlite::Connection& connection, std::string_view company_id,
                                            std::string_view id) -> core::DomainResult<std::optional<RowHolder>> {
        for (const auto& [key, built_in] : settings) {
            // With built-in "1000", a delete of "1000" skips this setting; a delete of "2000" is
            // held if the setting reads "2000".
            if (id == built_in) continue;
            if (storage_sqlite::get_setting(connection, company_id, key, built_in) == id) {
                return RowHolder{"Setting", std::string(key)};
            }
        }
        return std::nullopt;
    };
}

HolderRelease release_by_statement(std::string sql) {
    return [sql = std::move(sql)](sqlite::Connection& connection, std::string_view company_id,
                                  std::string_view id) -> core::DomainResult<void> {
        auto done = connection.execute(sql, company_id, id);
        if (!done) return std::unexpected(storage_sqlite::support::storage_error(done.error()));
        return {};
    };
}

void use_row_holders(std::span<const HolderDeclaration> declarations) {
    // Replaces the whole earlier list, which would leave a loop still walking it with dangling
    // references.
    installed_holders() = std::vector<HolderDeclaration>(declarations.begin(), declarations.end());
}

core::DomainResult<std::optional<RowHolder>> first_row_holder(sqlite::Connection& connection, std::string_view named,
                                                              std::string_view company_id, std::string_view id) {
    const auto& holders = installed_holders();
    if (!holders) return std::unexpected(no_holders_known(named));
    for (const HolderDeclaration& declaration : *holders) {
        if (declaration.named != named || declaration.release) continue;
        auto holder = declaration.first_holder(connection, company_id, id);
        // Stops on an error or on a found holder; only a successful empty answer moves on to the
        // next declaration.
        if (!holder || *holder) return holder;
    }
    return std::nullopt;
}

core::DomainResult<void> release_named(sqlite::Connection& connection, std::string_view named,
                                       std::string_view company_id, std::string_view id) {
    const auto& holders = installed_holders();
    if (!holders) return std::unexpected(no_holders_known(named));
    for (const HolderDeclaration& declaration : *holders) {
        if (declaration.named != named || !declaration.release) continue;
        // Releases that ran before a failing one are not undone here; that is left to the caller's
        // transaction.
        if (auto released = declaration.release(connection, company_id, id); !released) return released;
    }
    return {};
}

core::DomainError still_named(const RowHolder& holder, std::string_view key) {
    return core::DomainError::validation(core::key_text(key, {{"entity", holder.entity}, {"id", holder.id}}));
}

// Runs no release, so rows the delete takes along still need release_named.
core::DomainResult<void> require_unnamed(sqlite::Connection& connection, std::string_view named,
                                         std::string_view company_id, std::string_view id) {
    auto holder = first_row_holder(connection, named, company_id, id);
    if (!holder) return std::unexpected(std::move(holder.error()));
    if (*holder) return std::unexpected(still_named(**holder));
    return {};
}

}  // namespace api
