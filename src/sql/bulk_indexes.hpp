#pragma once
// Large writes into an indexed table: its plain indexes are taken off for the write and built
// once afterwards, inside the same transaction. Building an index sorts the rows once and fills
// its pages in order, which costs a fraction of updating it row by row. Row triggers whose test
// the writer can make once for all its rows are set aside the same way.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sql/sqlite.hpp"

namespace sqlite {

// One index taken off its table: what builds it again and what the query planner knew of it.
struct SetAsideIndex {
    std::string name;
    std::string table;
    std::string sql;                  // the CREATE INDEX statement as the schema holds it
    std::optional<std::string> stat;  // its sqlite_stat1 figures, when the database has them
};

// Drops the plain indexes of `table` (made by CREATE INDEX, not UNIQUE: leaving one off never
// lets a row in that it would refuse) and returns them in schema order. The connection must hold
// an open write transaction, and rebuild_indexes must run on it before it commits; a rollback
// brings the indexes back as well. Database error on failure.
[[nodiscard]] Result<std::vector<SetAsideIndex>> set_aside_indexes(Connection& connection, std::string_view table);

// Builds the indexes again in the given order, puts their planner figures back and has this
// connection's planner read them; same open transaction as set_aside_indexes. The builds sort on
// up to four worker threads in runs kept in temporary files (the connection's temp_store,
// cache_size, cache_spill and threads are changed for them and put back, also after a failure).
// Database error on failure, after which the caller rolls back.
[[nodiscard]] Result<void> rebuild_indexes(Connection& connection, std::span<const SetAsideIndex> indexes);

// One trigger taken off its table: its name and the CREATE TRIGGER statement as the schema holds
// it, so the trigger made again is the one the migrations made, word for word.
struct SetAsideTrigger {
    std::string name;
    std::string sql;
};

// Drops the named triggers the schema holds (a name it lacks is passed over) and returns them in
// the order named. The connection must hold an open write transaction, and restore_triggers must
// run on it before it commits; a rollback brings the triggers back as well. Rows written
// meanwhile are not tested by them: the caller tests them itself. Database error on failure.
[[nodiscard]] Result<std::vector<SetAsideTrigger>> set_aside_triggers(Connection& connection,
                                                                      std::span<const std::string_view> names);

// Makes the triggers again from their statements, in the given order, on the same open
// transaction as set_aside_triggers. Database error on failure, after which the caller rolls back.
[[nodiscard]] Result<void> restore_triggers(Connection& connection, std::span<const SetAsideTrigger> triggers);

}  // namespace sqlite
