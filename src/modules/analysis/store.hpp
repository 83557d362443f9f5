#pragma once
// The statements on the module's own tables: analysis_dimensions, analysis_values,
// transaction_line_analysis and time_entries. Every statement is limited to one company. The
// database's keys, company triggers and foreign keys refuse duplicates, unknown companies and
// references still in use; their failures come back as Storage errors that the API classifies.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "modules/analysis/records.hpp"
#include "sql/pool.hpp"

namespace analysis::store {

// The company's dimensions by sort order, then code (byte order).
[[nodiscard]] core::DomainResult<std::vector<Dimension>> list_dimensions(sqlite::Pool& pool,
                                                                         std::string_view company_id);
// Inserts a dimension with the given id; code and name are stored as given.
[[nodiscard]] core::DomainResult<void> insert_dimension(sqlite::Pool& pool, std::string_view company_id,
                                                        std::string_view id, const DimensionPayload& payload);
// Applies a change (absent fields kept) and stamps `updated_at`; NotFound when the company holds
// no dimension of the id.
[[nodiscard]] core::DomainResult<void> update_dimension(sqlite::Pool& pool, std::string_view company_id,
                                                        const UpdateDimensionPayload& change,
                                                        std::string_view updated_at);
// Deletes a dimension with its values unless a row of another module names one of the values
// (api::still_named, "error.in_use"), asked under the delete's write lock; false when the company
// has no such dimension.
[[nodiscard]] core::DomainResult<bool> delete_dimension(sqlite::Pool& pool, std::string_view company_id,
                                                        std::string_view id);

// The company's values by code: one dimension's when `dimension_id` is not empty, archived ones
// only when asked.
[[nodiscard]] core::DomainResult<std::vector<Value>> list_values(sqlite::Pool& pool, std::string_view company_id,
                                                                 std::string_view dimension_id, bool include_archived);
// Inserts a value with the given id; code and name are stored as given.
[[nodiscard]] core::DomainResult<void> insert_value(sqlite::Pool& pool, std::string_view company_id,
                                                    std::string_view id, const ValuePayload& payload);
// Applies a change (absent fields kept, null clears) and stamps `updated_at`; NotFound when the
// company holds no value of the id.
[[nodiscard]] core::DomainResult<void> update_value(sqlite::Pool& pool, std::string_view company_id,
                                                    const UpdateValuePayload& change, std::string_view updated_at);
// Deletes a value unless a line's tag or a row of another module names it (Validation
// "error.analysis.value.in_use" naming the first, a tag as entity "LineTag" and id
// "<transaction>/<line>/<dimension>"), asked under the delete's write lock; false when the
// company has no such value.
[[nodiscard]] core::DomainResult<bool> delete_value(sqlite::Pool& pool, std::string_view company_id,
                                                    std::string_view id);
// How many distinct transactions and lines carry the value.
[[nodiscard]] core::DomainResult<ValueUsage> value_usage(sqlite::Pool& pool, std::string_view company_id,
                                                         std::string_view value_id);

// The tags of one line, by the dimension's sort order and code.
[[nodiscard]] core::DomainResult<std::vector<LineTag>> line_tags(sqlite::Pool& pool, std::string_view company_id,
                                                                 std::int64_t transaction_id, std::int64_t line_nr);
// The tags of every line of a transaction, by line, then as line_tags.
[[nodiscard]] core::DomainResult<std::vector<TransactionTag>> transaction_tags(sqlite::Pool& pool,
                                                                               std::string_view company_id,
                                                                               std::int64_t transaction_id);
// What a write naming a value judges of it: its dimension, its parent, its status and whether
// its dimension is active.
struct ValueFacts {
    std::string dimension_id;
    std::optional<std::string> parent_id;
    std::string status;
    bool dimension_active = false;
};

// Returns the facts of the company's value; nullopt when the company has none of that id.
// Storage on failure.
[[nodiscard]] core::DomainResult<std::optional<ValueFacts>> value_facts(sqlite::Pool& pool, std::string_view company_id,
                                                                        std::string_view value_id);

// Sets (or replaces) the tags in order inside one transaction: all are stored or none. A tag
// naming a value the company lacks, of another dimension than the tag's, archived, or of an
// inactive dimension is refused naming its value at `<list_member>/<index>/value_id` ("value_id"
// when `list_member` is empty): api::unknown_reference or api::wrong_kind_of_reference.
[[nodiscard]] core::DomainResult<void> set_tags(sqlite::Pool& pool, std::string_view company_id,
                                                std::string_view list_member, const std::vector<TagItem>& tags);
// Removes one tag; NotFound ("LineTag", "<transaction>/<line>/<dimension>") when the line has no
// tag in that dimension.
[[nodiscard]] core::DomainResult<void> remove_tag(sqlite::Pool& pool, std::string_view company_id,
                                                  std::int64_t transaction_id, std::int64_t line_nr,
                                                  std::string_view dimension_id);

// The filters of the entry list and summary, used as sent.
struct EntryFilter {
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::string> action;
};
// Entries, latest date and highest id first, at most `limit` (already clamped).
[[nodiscard]] core::DomainResult<std::vector<TimeEntryRow>> list_entries(sqlite::Pool& pool,
                                                                         std::string_view company_id,
                                                                         const EntryFilter& filter, std::int64_t limit);
// Minutes and entries per action within the date bounds, largest sum first.
[[nodiscard]] core::DomainResult<std::vector<ActionTotalRow>> action_totals(sqlite::Pool& pool,
                                                                            std::string_view company_id,
                                                                            const EntryFilter& filter);
// An entry to record: the recording user (none for an API key), the trimmed action, its
// minutes, the note as sent and the day of the work.
struct NewEntry {
    std::optional<std::string> user_id;
    std::string action;
    std::int64_t minutes = 0;
    std::optional<std::string> note;
    std::string entry_date;
};
// Inserts an entry; returns the id the database assigned.
[[nodiscard]] core::DomainResult<std::int64_t> insert_entry(sqlite::Pool& pool, std::string_view company_id,
                                                            const NewEntry& entry);
// The recording user of an entry of the company: nullopt when there is no such entry, an empty
// inner optional when the entry has no user.
[[nodiscard]] core::DomainResult<std::optional<std::optional<std::string>>> entry_owner(sqlite::Pool& pool,
                                                                                        std::string_view company_id,
                                                                                        std::int64_t id);
// Tags each of the `lines` (line numbers) of booking `to` as the line of the same number of
// booking `from` is tagged, on the caller's connection (inside its transaction). Storage on
// failure.
[[nodiscard]] core::DomainResult<void> copy_line_tags(sqlite::Connection& connection, std::string_view company_id,
                                                      std::int64_t from, std::int64_t to,
                                                      std::span<const std::int64_t> lines);
// Deletes an entry; false when the company has no such entry.
[[nodiscard]] core::DomainResult<bool> delete_entry(sqlite::Pool& pool, std::string_view company_id, std::int64_t id);

}  // namespace analysis::store
