#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/caller_directory.hpp"
#include "sql/pool.hpp"

// The callers resolved by earlier requests, kept so that a steady stream of requests does not
// look the same session, memberships and keys up again each time. What is kept belongs to one
// pool and one access generation: the number the accounts' tables keep, which every change to
// the tables a caller is judged by (api::caller_tables: sessions, users, keys, company lists,
// groups, memberships and grants) moves in its own transaction (triggers, so raw SQL moves it too). A request reads
// that number once and uses only what was kept under the same number, so every change counts from the next request on.
// All functions are thread-safe.
namespace api::caller_cache {

// A valid session as it was read: its record (the expiry text included) and its user's memberships.
struct KeptSession {
    SessionRecord record;
    std::vector<Membership> memberships;
};

// Returns the access generation of the database behind `pool`; nullopt when it cannot be read
// (nothing is kept or used then).
[[nodiscard]] std::optional<std::int64_t> generation(sqlite::Pool& pool);

// Returns the session kept under `digest` for this pool and generation; null when none is.
[[nodiscard]] std::shared_ptr<const KeptSession> find_session(sqlite::Pool& pool, std::int64_t generation,
                                                              std::string_view digest);

// Keeps `session` under `digest`, read at `generation` or later; what was kept under another
// pool or generation is dropped first.
void keep_session(sqlite::Pool& pool, std::int64_t generation, std::string_view digest, KeptSession session);

// Returns the verdict kept under `question` for this pool and generation; nullopt when none is.
[[nodiscard]] std::optional<bool> find_verdict(sqlite::Pool& pool, std::int64_t generation, std::string_view question);

// Keeps whether `question` (a key asked of a user in a company, as the caller words it) held,
// as read at `generation` or later; what was kept under another pool or generation is dropped first.
void keep_verdict(sqlite::Pool& pool, std::int64_t generation, std::string_view question, bool held);

}  // namespace api::caller_cache
