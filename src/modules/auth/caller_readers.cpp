/*
 * Answers who a caller is from the account tables and passes the answers to the framework as a
 * table of function pointers. The session and key lookups keep three outcomes apart: a failed
 * statement is an error, a missing row is an empty optional, and a found row is a filled record.
 * Digests and the current time come in as arguments; nothing here hashes or reads a clock.
 */
#include "modules/auth/caller_readers.hpp"

#include <array>
#include <string_view>

#include "http/caller_directory.hpp"
#include "sql/row_reader.hpp"

namespace routes::auth::caller_readers {

namespace {

// The tables the readers below read, every one of which the access generation's triggers watch.
constexpr std::array<std::string_view, 4> read_tables{"users", "sessions", "api_keys", "user_companies"};

// Reads an integer column as a truth value; NULL is false.
sqlite::Result<bool> flag_at(const sqlite::Row& row, std::size_t index) {
    // Read as optional because a comparison with NULL yields NULL in SQL: a session without an
    // expires_at gives NULL for "expires_at > ?2" and so counts as not live.
    auto value = row.get_at<std::optional<std::int64_t>>(index);
    if (!value) return std::unexpected(std::move(value.error()));
    return value->value_or(0) != 0;
}

// The one definition of a session's state, looked up by the sessions key with its user.
sqlite::Result<std::optional<api::SessionRecord>> session(sqlite::Pool& pool, std::string_view digest,
                                                          std::string_view now) {
    // An expired session or an inactive user still gives a row, with the flag false, so the caller
    // can tell these from an unknown digest. The inner join drops a session whose user row is
    // gone. The CASE gives NULL for an expires_at that is not stored as text, so column 4 is
    // either text or NULL.
    auto row = pool.query_optional(
        "SELECT u.id, s.expires_at > ?2, s.verified, u.active, "
        "CASE WHEN typeof(s.expires_at) = 'text' THEN s.expires_at END "
        "FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.id = ?1",
        digest, now);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<api::SessionRecord>();
    api::SessionRecord record;
    auto user = (*row)->get_at<std::string>(0);
    if (!user) return std::unexpected(std::move(user.error()));
    record.user_id = std::move(*user);
    // Each index is the column's position in the SELECT above; reordering the columns means
    // changing these too.
    for (auto [index, flag] : {std::pair{1u, &record.live}, {2u, &record.verified}, {3u, &record.active}}) {
        auto value = flag_at(**row, index);
        if (!value) return std::unexpected(std::move(value.error()));
        *flag = *value;
    }
    auto expires_at = (*row)->get_at<std::optional<std::string>>(4);
    if (!expires_at) return std::unexpected(std::move(expires_at.error()));
    record.expires_at = std::move(*expires_at);
    return std::optional<api::SessionRecord>(std::move(record));
}

// Key and owner must both be active. An unknown key, a disabled key and a disabled owner all give
// the same empty result.
sqlite::Result<std::optional<api::KeyRecord>> active_key(sqlite::Pool& pool, std::string_view digest) {
    auto row = pool.query_optional(
        "SELECT ak.id, ak.company_id, ak.user_id FROM api_keys ak JOIN users u ON ak.user_id = u.id "
        "WHERE ak.key_hash = ?1 AND ak.active = 1 AND u.active = 1",
        digest);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<api::KeyRecord>();
    api::KeyRecord record;
    for (auto [index, text] : {std::pair{0u, &record.key_id}, {1u, &record.company_id}, {2u, &record.owner}}) {
        auto value = (*row)->get_at<std::string>(index);
        if (!value) return std::unexpected(std::move(value.error()));
        *text = std::move(*value);
    }
    return std::optional<api::KeyRecord>(std::move(record));
}

// The statement has no ORDER BY, so the order of the ids is not promised.
sqlite::Result<std::vector<std::string>> company_ids(sqlite::Pool& pool, std::string_view user_id) {
    auto rows = pool.query("SELECT company_id FROM user_companies WHERE user_id = ?1", user_id);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return ::sql::read_values<std::string>(*rows);
}

constexpr std::string_view generation_query = "SELECT generation FROM access_generation WHERE id = 1";

// Shared by the pool and connection readers. Empty means either that row 1 is missing or that its
// generation is NULL.
sqlite::Result<std::optional<std::int64_t>> generation_of(const sqlite::Result<std::optional<sqlite::Row>>& row) {
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::int64_t>();
    return (*row)->get_at<std::optional<std::int64_t>>(0);
}

sqlite::Result<std::optional<std::int64_t>> access_generation(sqlite::Pool& pool) {
    return generation_of(pool.query_optional(generation_query));
}

// Reads on the caller's own connection, so within an open transaction it sees that transaction's
// uncommitted changes.
sqlite::Result<std::optional<std::int64_t>> access_generation_on(sqlite::Connection& connection) {
    return generation_of(connection.query_optional(generation_query));
}

// An expires_at equal to now counts as expired, just as in the live test of session(). A NULL
// expires_at makes the condition NULL, so that row stays. Deleting no row is still a success.
sqlite::Result<void> remove_expired_session(sqlite::Pool& pool, std::string_view digest, std::string_view now) {
    // Judged again in the statement: a session renewed since it was read stays.
    auto removed = pool.execute("DELETE FROM sessions WHERE id = ?1 AND NOT (expires_at > ?2)", digest, now);
    if (!removed) return std::unexpected(std::move(removed.error()));
    return {};
}

}  // namespace

// The readers have internal linkage, so this table is how other code reaches them.
void provide() {
    api::provide_account_readers(api::AccountReaders{.session = &session,
                                                     .active_key = &active_key,
                                                     .company_ids = &company_ids,
                                                     .access_generation = &access_generation,
                                                     .access_generation_on = &access_generation_on,
                                                     .remove_expired_session = &remove_expired_session,
                                                     .tables = read_tables});
}

}  // namespace routes::auth::caller_readers
