#pragma once
// The module's own statements beside the public store: row decoding, the last-sync update and the
// run rows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "modules/integrations/public/integrations.hpp"

namespace integrations {

// Decodes one row holding the sixteen integration columns, by name: Config "config_json parse:
// ..." for configuration that is not JSON, Storage for any other column.
[[nodiscard]] Result<Integration> integration_from_row(const sqlite::Row& row);

// Writes the last-sync columns by id: with an error key (the cursor kept unless a new one is
// given: a run stopped at a bound), with a new cursor, or neither. A failure is ignored: the run row still records the
// outcome.
void update_sync_state(sqlite::Pool& pool, std::string_view id, std::string_view at, std::string_view status,
                       const std::optional<std::string>& error_key, const std::optional<std::string>& new_cursor);

// One row of integration_runs.
struct RunRow {
    std::string id;
    std::string integration_id;
    std::string company_id;
    std::string started_at;
    std::string finished_at;
    std::string status;
    std::int64_t events_processed = 0;
    std::optional<std::string> error;
    std::string trigger;
};

// Inserts the run row; a failure is logged at WARN and otherwise ignored.
void insert_run(sqlite::Pool& pool, const RunRow& run);

// Returns the seven-key run object of a row holding id, started_at, finished_at, status,
// events_processed, error and trigger.
[[nodiscard]] json::Value run_row_to_json(const sqlite::Row& row);

}  // namespace integrations
