#pragma once
// Every statement of the bank routes: staging lines (insert, list, count, dismiss, the claim of
// a line being booked), the CSV profile of an upload, and the lines behind the open items.
// Each call takes its own pooled connection; safe from many threads at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/domain_error.hpp"
#include "formats/bank/csv_statement.hpp"
#include "formats/bank/statement.hpp"
#include "modules/bank/records.hpp"
#include "modules/bank/rules.hpp"
#include "sql/pool.hpp"

namespace bank_store {

// Inserts one staging line per entry (statements and entries in file order, `keys` in the same
// order) in one write transaction; a key already present for the company is skipped. Any failed
// insert rolls the whole upload back and is returned as Storage with the database's message.
[[nodiscard]] core::DomainResult<void> insert_staging_lines(sqlite::Pool& pool, std::string_view company_id,
                                                            const import_export::bank::BankStatementFile& file,
                                                            const std::vector<std::string>& keys);

// Returns the company's unbooked lines, newest import first, then latest date, then highest id.
[[nodiscard]] core::DomainResult<std::vector<routes::bank::StagingLine>> list_staging(sqlite::Pool& pool,
                                                                                      std::string_view company_id);

// Returns the number of the company's unbooked lines.
[[nodiscard]] core::DomainResult<std::int64_t> count_staging(sqlite::Pool& pool, std::string_view company_id);

// Sets one unbooked line of the company aside; returns the rows changed (0 or 1).
[[nodiscard]] core::DomainResult<std::size_t> dismiss_line(sqlite::Pool& pool, std::string_view company_id,
                                                           std::int64_t id);

// Returns the layout of the stored profile `profile_id`; nullopt when there is none or it
// cannot be read (the caller then uses the built-in layout).
[[nodiscard]] std::optional<import_export::bank::csv_bank::CsvLayout> profile_layout(sqlite::Pool& pool,
                                                                                     std::string_view profile_id);

// What the claim of a bank line found among the staging rows of its key and occurrences.
struct Claim {
    enum class State {
        None,           // no staging row has the key: a line typed by hand
        Claimed,        // `id` moved from 'unbooked' to 'booked', its transaction still to be set
        AlreadyBooked,  // rows exist, none unbooked, at least one booked
        Dismissed,      // rows exist, all dismissed
    };
    State state = State::None;
    std::int64_t id = 0;
};

// Claims the first unbooked staging row of the line whose plain key is `base_key` (the row of
// the first occurrence still waiting) with a conditional update, so of two concurrent requests
// only one gets it. Storage on failure.
[[nodiscard]] core::DomainResult<Claim> claim_line(sqlite::Pool& pool, std::string_view company_id,
                                                   std::string_view base_key);

// Records the transaction that booked a claimed row.
[[nodiscard]] core::DomainResult<void> finish_claim(sqlite::Pool& pool, std::int64_t id, std::int64_t transaction_id);

// Gives a claimed row back (its booking failed): 'unbooked' again when no transaction was set.
[[nodiscard]] core::DomainResult<void> release_claim(sqlite::Pool& pool, std::int64_t id);

// Returns the company's lines on accounts beginning with `prefix` that carry an invoice
// reference, outside period 0 and opening journals, of `relation_id` only when given.
[[nodiscard]] core::DomainResult<std::vector<routes::bank::OpenItemLine>> open_item_lines(
    sqlite::Pool& pool, std::string_view company_id, std::string_view prefix,
    const std::optional<std::string>& relation_id);

// Returns (id, name) of every relation of the company.
[[nodiscard]] core::DomainResult<std::vector<std::pair<std::string, std::string>>> relation_names(
    sqlite::Pool& pool, std::string_view company_id);

}  // namespace bank_store
