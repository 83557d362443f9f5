/*
 * Runs the SQL behind sign-in and user accounts: reading user rows, counting failed passwords,
 * opening and ending sessions, protecting the second-factor secret and creating the first
 * administrator. Database errors generally come back as DomainError values inside the expected
 * result, so control flows by early return. Functions taking a Pool find their own connection,
 * while those taking a Connection run inside whatever transaction the caller holds on it. A
 * session length goes from the setting through parse_session_hours and session_expiry_text into a
 * row keyed by a digest, and the clear id is handed back once. Failed logins and open_session
 * share the counter and lock columns of the user row.
 */
#include "modules/auth/accounts.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/date.hpp"
#include "core/hook.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "json/encode.hpp"
#include "modules/auth/public/company_names.hpp"
#include "modules/auth/public/password.hpp"
#include "modules/auth/public/users.hpp"
#include "modules/groups/public/group_checks.hpp"
#include "shared/seal.hpp"
#include "shared/settings.hpp"
#include "sql/id_list.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace routes::auth {

using storage_sqlite::id_list;

namespace {

core::DomainError storage(const sqlite::Error& error) { return storage_error_from_db(error); }

// Sealing and opening must pass the same text, so the prefix has to stay stable while sealed
// values are stored. For user "u1" it is "totp_secret:u1", which ties a sealed secret to its
// owner.
std::string totp_associated_data(std::string_view user_id) { return "totp_secret:" + std::string(user_id); }

}  // namespace

// An id without a row is a success holding an empty optional, so callers must test the result and
// then the optional inside it.
core::DomainResult<std::optional<UserNames>> user_names(sqlite::Pool& pool, std::string_view user_id) {
    auto row = pool.query_optional("SELECT username, display_name FROM users WHERE id = ?1", user_id);
    if (!row) return std::unexpected(storage(row.error()));
    auto names = sql::read_optional_row<UserNames>(*row);
    if (!names) return std::unexpected(storage(names.error()));
    return std::move(*names);
}

// Ids without a row are simply absent from the map, and a repeated id yields one entry. The
// transparent comparator lets callers look up by string_view without building a string.
core::DomainResult<std::map<std::string, UserNames, std::less<>>> names_of_users(
    sqlite::Pool& pool, std::span<const std::string> user_ids) {
    std::map<std::string, UserNames, std::less<>> names;
    if (user_ids.empty()) return names;
    // The ids travel as one JSON array that json_each unfolds, so the statement text is the same
    // for two ids or two thousand and SQLite's limit on bound parameters does not matter.
    auto rows = pool.query("SELECT id, username, display_name FROM users WHERE id IN (SELECT value FROM json_each(?1))",
                           id_list(user_ids));
    if (!rows) return std::unexpected(storage(rows.error()));
    for (const auto& row : *rows) {
        // The positions follow the SELECT list and must change with it. One unreadable column
        // fails the whole call rather than leaving a user out unnoticed.
        auto id = row.get_at<std::string>(0);
        auto username = row.get_at<std::string>(1);
        auto display_name = row.get_at<std::string>(2);
        if (!id) return std::unexpected(storage(id.error()));
        if (!username) return std::unexpected(storage(username.error()));
        if (!display_name) return std::unexpected(storage(display_name.error()));
        names.emplace(std::move(*id), UserNames{std::move(*username), std::move(*display_name)});
    }
    return names;
}

core::DomainResult<std::vector<std::string>> active_user_emails(sqlite::Pool& pool,
                                                                std::span<const std::string> user_ids) {
    std::vector<std::string> emails;
    if (user_ids.empty()) return emails;
    // DISTINCT folds accounts that share an address, so the result can be shorter than the list of
    // ids. Inactive users and empty addresses are filtered out here.
    auto rows = pool.query(
        "SELECT DISTINCT email FROM users WHERE id IN (SELECT value FROM json_each(?1)) AND active = 1 AND email IS "
        "NOT NULL AND email <> '' ORDER BY email",
        id_list(user_ids));
    if (!rows) return std::unexpected(storage(rows.error()));
    for (const auto& row : *rows) {
        // An address of another type is no address to write to.
        if (auto email = row.get_at<std::string>(0)) emails.push_back(std::move(*email));
    }
    return emails;
}

core::DomainResult<std::vector<std::string>> active_user_ids_by_email(sqlite::Pool& pool, std::string_view email) {
    auto rows =
        pool.query("SELECT id FROM users WHERE active = 1 AND email IS NOT NULL AND lower(email) = lower(?1)", email);
    if (!rows) return std::unexpected(storage(rows.error()));
    std::vector<std::string> ids;
    for (const auto& row : *rows) {
        auto id = row.get_at<std::string>(0);
        if (!id) return std::unexpected(storage(id.error()));
        ids.push_back(std::move(*id));
    }
    return ids;
}

// Looks only at the user's own company list; access gained through groups is not considered here.
core::DomainResult<bool> user_lists_company(sqlite::Pool& pool, std::string_view user_id, std::string_view company_id) {
    auto row =
        pool.query_optional("SELECT 1 FROM user_companies WHERE user_id = ?1 AND company_id = ?2", user_id, company_id);
    if (!row) return std::unexpected(storage(row.error()));
    // The outer result is known to be good at this point, so this asks the inner optional whether
    // a row was found.
    return row->has_value();
}

// Writes up to two rows, so a caller that needs both or neither must hold a transaction on this
// connection. OR IGNORE passes over a pair that breaks a uniqueness rule, but in SQLite it does
// not excuse a foreign key violation.
core::DomainResult<void> list_company_for_user(sqlite::Connection& connection, std::string_view user_id,
                                               std::string_view company_id) {
    auto listed = connection.query_optional("SELECT 1 FROM user_companies WHERE user_id = ?1 LIMIT 1", user_id);
    if (!listed) return std::unexpected(storage(listed.error()));
    // The first explicit entry also records "default": adding "acme" to an empty list leaves
    // "default" and "acme", while adding it to a list holding "beta" leaves "beta" and "acme".
    if (!*listed) {
        auto kept = connection.execute(
            "INSERT OR IGNORE INTO user_companies (user_id, company_id) VALUES (?1, 'default')", user_id);
        if (!kept) return std::unexpected(storage(kept.error()));
    }
    auto added = connection.execute("INSERT OR IGNORE INTO user_companies (user_id, company_id) VALUES (?1, ?2)",
                                    user_id, company_id);
    if (!added) return std::unexpected(storage(added.error()));
    return {};
}

core::DomainResult<std::string> stored_username(sqlite::Pool& pool, std::string_view user_id) {
    auto row = pool.query_optional("SELECT username FROM users WHERE id = ?1", user_id);
    if (!row) return std::unexpected(storage(row.error()));
    // Callers are expected to hold the id of an existing user, so a missing row is a failure here,
    // where user_names would return an empty optional.
    if (!*row) return std::unexpected(core::DomainError::storage("Query returned no rows"));
    auto username = (*row)->get_at<std::string>(0);
    if (!username) return std::unexpected(storage(username.error()));
    return std::move(*username);
}

core::DomainResult<std::string> stored_password_hash(sqlite::Pool& pool, std::string_view user_id) {
    auto row = pool.query_optional("SELECT password_hash FROM users WHERE id = ?1", user_id);
    if (!row) return std::unexpected(storage(row.error()));
    if (!*row) return std::unexpected(core::DomainError::storage("Query returned no rows"));
    auto hash = (*row)->get_at<std::string>(0);
    if (!hash) return std::unexpected(storage(hash.error()));
    return std::move(*hash);
}

// Counts every row, inactive users included, unlike count_active_users.
core::DomainResult<std::int64_t> count_users(sqlite::Pool& pool) {
    auto rows = pool.query("SELECT COUNT(*) FROM users");
    if (!rows) return std::unexpected(storage(rows.error()));
    if (rows->empty()) return 0;
    auto count = (*rows)[0].get_at<std::int64_t>(0);
    if (!count) return std::unexpected(storage(count.error()));
    return *count;
}

std::vector<std::string> user_group_names(sqlite::Pool& pool, std::string_view user_id) {
    auto names = permissions::groups_store::user_group_names(pool, user_id);
    return names ? std::move(*names) : std::vector<std::string>();
}

core::DomainResult<std::vector<std::string>> user_company_ids(sqlite::Pool& pool, std::string_view user_id) {
    auto ids = api::user_company_ids(pool, user_id);
    if (!ids) return std::unexpected(storage(ids.error()));
    return std::move(*ids);
}

// The digest has no salt, so equal texts give equal digests and a stored token can be found by
// plain equality, as open_invitation does.
std::string hash_token(std::string_view text) { return core::sha256_hex(text); }

namespace {

// open_invitation obtains company names through this hook, which keeps SQL on company tables out
// of this code. The lambda makes the error for a call while no reader is installed.
core::Hook<CompanyNameRead> company_name_read{
    [] { return core::DomainError::internal("company names cannot be read"); }};

}  // namespace

void install_company_name_read(CompanyNameRead read) { company_name_read.install(std::move(read)); }

// Expects the digest from hash_token, not the clear token. The checks run in order, so an
// invitation both used and expired is reported as used. This only reads: marking the invitation as
// used is left to the caller that accepts it.
core::DomainResult<Invitation> open_invitation(sqlite::Pool& pool, std::string_view token_digest) {
    auto row = pool.query_optional(
        "SELECT company_id, email, display_name, group_ids_json, expires_at, used_at FROM user_invites WHERE token = "
        "?1",
        token_digest);
    if (!row) return std::unexpected(storage_error_from_db(row.error()));
    if (!*row) return std::unexpected(core::DomainError::validation("error.invite.unknown_token"));
    auto invitation = sql::read_row<Invitation>(**row);
    if (!invitation) return std::unexpected(storage_error_from_db(invitation.error()));
    if (invitation->used_at) return std::unexpected(core::DomainError::validation("error.invite.already_used"));
    // This compares texts, which matches time order only while both sides share one format and
    // offset. An expiry equal to the current text still passes.
    if (invitation->expires_at < api::current_time_text()) {
        return std::unexpected(core::DomainError::validation("error.invite.expired"));
    }
    // The name is not part of the SELECT and is filled in last, so a refused invitation costs no
    // company lookup.
    auto name = company_name_read.call(pool, invitation->company_id);
    if (!name) return std::unexpected(std::move(name.error()));
    invitation->company_name = std::move(*name);
    return std::move(*invitation);
}

// Each matching user row counts once, even if its id is repeated in the list; unknown ids add
// nothing.
core::DomainResult<std::int64_t> count_active_users(sqlite::Connection& connection,
                                                    std::span<const std::string> user_ids) {
    if (user_ids.empty()) return 0;
    auto row = connection.query_optional(
        "SELECT COUNT(*) FROM users WHERE active = 1 AND id IN (SELECT value FROM json_each(?1))", id_list(user_ids));
    if (!row) return std::unexpected(storage(row.error()));
    return storage_sqlite::support::count_value(*row);
}

core::DomainResult<std::int64_t> active_administrators(sqlite::Connection& connection, std::string_view except_user) {
    auto members = permissions::groups_store::installation_administrators(connection);
    if (!members) return std::unexpected(std::move(members.error()));
    // With members a, b and c, of whom c is inactive, excepting a leaves b and c and the count is
    // 1. Erasing an id that is no member changes nothing.
    std::erase(*members, except_user);
    return count_active_users(connection, *members);
}

core::DomainResult<bool> is_last_admin(sqlite::Connection& connection, std::string_view user_id) {
    auto members = permissions::groups_store::installation_administrators(connection);
    if (!members) return std::unexpected(std::move(members.error()));
    // Membership has to be tested first: with no other active administrator, the count below would
    // be zero for an ordinary user too. The user's own active flag is not looked at.
    if (std::ranges::find(*members, user_id) == members->end()) return false;
    auto others = active_administrators(connection, user_id);
    if (!others) return std::unexpected(std::move(others.error()));
    return *others == 0;
}

// The answer describes the moment of the read. A caller about to demote or remove someone should
// use the Connection overload inside the transaction of that change.
core::DomainResult<bool> is_last_admin(sqlite::Pool& pool, std::string_view user_id) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage(connection.error()));
    return is_last_admin(**connection, user_id);
}

// Any text that is not a plain number falls back to 24: "+8" gives 8 and "-1" gives -1, but "12h",
// " 48", "-" and the empty text give 24. Zero and negative values are passed on, and
// session_expiry_text turns them into an expiry that is not in the future.
std::int64_t parse_session_hours(std::string_view text) noexcept {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return 24;
    // Checking each character also refuses a second sign, as in "+-5", since only one was stripped
    // above.
    for (char c : digits) {
        if (c < '0' || c > '9') return 24;
    }
    // Read as unsigned magnitude so that the most negative value still fits.
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // An error here means the digits exceed an unsigned 64-bit integer.
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return 24;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > max + 1) return 24;
        // The magnitude 9223372036854775808 has no positive signed counterpart, so it cannot go
        // through the cast and negation below and is returned directly.
        if (magnitude == max + 1) return std::numeric_limits<std::int64_t>::min();
        return -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > max) return 24;
    return static_cast<std::int64_t>(magnitude);
}

core::DomainResult<std::string> session_expiry_text(std::int64_t hours) {
    // Beyond about 8000 years either way the RFC 3339 text would leave four-digit years, and
    // text comparison of expiries would stop ordering them: refuse instead of overflowing.
    constexpr std::int64_t limit_hours = 8000LL * 366 * 24;
    const core::DateTime now = core::clock::now();
    // The bound must be checked before the multiplication by 3600, because parse_session_hours can
    // return any signed 64-bit value. At the limit, 70272000 hours become 252979200000 seconds,
    // which fits easily.
    if (hours > limit_hours || hours < -limit_hours) {
        return std::unexpected(core::DomainError::validation("error.auth.invalid_session_duration"));
    }
    const core::DateTime expiry = now.add_seconds(hours * 3600);
    // The bound on hours is not enough alone: 8000 years of 366 days are about 8016 calendar
    // years, so a start in 2025 would end beyond 9999.
    const std::int32_t year = expiry.date().year();
    if (year < 1 || year > 9999) {
        return std::unexpected(core::DomainError::validation("error.auth.invalid_session_duration"));
    }
    return expiry.to_rfc3339();
}

core::DomainResult<std::string> new_session_expiry(sqlite::Pool& pool) {
    // The scope is fixed at "default", so the user's own company has no influence on session
    // length. The fallback "24" matches the one in parse_session_hours; change them together.
    const std::string setting = storage_sqlite::get_setting(pool, "default", "session_duration_hours", "24");
    return session_expiry_text(parse_session_hours(setting));
}

// Unlike open_session, this leaves the failure count and any lock untouched and does not check for
// a lock.
core::DomainResult<std::string> insert_session(sqlite::Pool& pool, std::string_view user_id,
                                               std::string_view expires_at, bool verified) {
    // The row keeps only the digest of this id, so the returned value is the one chance to give it
    // to the client.
    std::string session_id = core::uuid_v4();
    auto inserted = pool.execute("INSERT INTO sessions (id, user_id, expires_at, verified) VALUES (?1, ?2, ?3, ?4)",
                                 api::credential_digest(session_id), user_id, expires_at,
                                 static_cast<std::int64_t>(verified ? 1 : 0));
    if (!inserted) return std::unexpected(storage(inserted.error()));
    return session_id;
}

core::DomainResult<std::size_t> delete_expired_sessions(sqlite::Pool& pool, std::string_view now) {
    // `now` must be written in the same text format as session_expiry_text, or the comparison
    // loses its meaning. A session expiring exactly at `now` stays.
    auto deleted = pool.execute("DELETE FROM sessions WHERE expires_at < ?1", now);
    if (!deleted) return std::unexpected(storage(deleted.error()));
    return *deleted;
}

core::DomainResult<FailedLogin> record_failed_login(sqlite::Pool& pool, std::string_view user_id) {
    // One statement counts and locks: concurrent failures cannot read the same count and each
    // write back one more, which lost updates and kept the lock from ever firing.
    const std::string lock_until = core::clock::now().add_seconds(900).to_rfc3339();
    // In SQLite the SET expressions see the old row and RETURNING sees the new one, hence the
    // repeated + 1. A stored 4 becomes 5, locked_until takes ?2 and the second column is 1; a
    // stored 3 becomes 4 and the old locked_until stays. The count does not restart when a lock
    // runs out, so a failure after that moves 5 to 6 and locks again, unless open_session has
    // cleared it.
    auto row = pool.query_optional(
        "UPDATE users SET failed_login_attempts = COALESCE(failed_login_attempts, 0) + 1, "
        "locked_until = CASE WHEN COALESCE(failed_login_attempts, 0) + 1 >= 5 THEN ?2 ELSE locked_until END "
        "WHERE id = ?1 RETURNING failed_login_attempts, locked_until = ?2",
        user_id, lock_until);
    if (!row) return std::unexpected(storage(row.error()));
    if (!*row) return std::unexpected(core::DomainError::storage("Query returned no rows"));
    auto count = (*row)->get_at<std::int64_t>(0);
    if (!count) return std::unexpected(storage(count.error()));
    // The comparison yields NULL when no lock is stored, so the column is read as optional. NULL
    // and 0 both mean that this failure set no lock.
    auto locked = (*row)->get_at<std::optional<std::int64_t>>(1);
    if (!locked) return std::unexpected(storage(locked.error()));
    FailedLogin failed;
    failed.count = *count;
    if (locked->value_or(0) != 0) failed.locked_until = lock_until;
    return failed;
}

core::DomainResult<std::int64_t> end_sessions(sqlite::Connection& connection, std::string_view user_id,
                                              std::optional<std::string_view> keep_session_id) {
    // Pass the clear id the client holds: it is digested here to match the stored form. Passing a
    // digest would match no row, and the session meant to be kept would end as well.
    auto deleted = keep_session_id ? connection.execute("DELETE FROM sessions WHERE user_id = ?1 AND id != ?2", user_id,
                                                        api::credential_digest(*keep_session_id))
                                   : connection.execute("DELETE FROM sessions WHERE user_id = ?1", user_id);
    if (!deleted) return std::unexpected(storage(deleted.error()));
    return static_cast<std::int64_t>(*deleted);
}

core::DomainResult<std::int64_t> end_sessions(sqlite::Pool& pool, std::string_view user_id,
                                              std::optional<std::string_view> keep_session_id) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage(connection.error()));
    return end_sessions(**connection, user_id, keep_session_id);
}

// With 100 stored, step 101 is accepted while 100 and 99 are refused; with nothing stored yet, the
// first step is accepted.
core::DomainResult<bool> accept_totp_step(sqlite::Pool& pool, std::string_view user_id, std::int64_t step) {
    // Compare and set in one statement: of two requests with the same code only one moves the
    // step forward.
    auto updated = pool.execute(
        "UPDATE users SET totp_last_step = ?2 WHERE id = ?1 AND (totp_last_step IS NULL OR totp_last_step < ?2)",
        user_id, step);
    if (!updated) return std::unexpected(storage(updated.error()));
    // No changed row means false, which covers an unknown user as well as a step already used.
    return *updated > 0;
}

core::DomainResult<bool> verify_password_or_dummy(std::string_view password,
                                                  std::optional<std::string_view> stored_hash) {
    if (stored_hash) return verify_password(password, *stored_hash);
    // An unknown user costs one Argon2 run too, so the answer's timing does not tell which
    // user names exist. The dummy hash is made once, from a random text nobody knows.
    static const std::optional<std::string> dummy = []() -> std::optional<std::string> {
        auto hashed = hash_password(core::uuid_v4());
        return hashed ? std::optional<std::string>(std::move(*hashed)) : std::nullopt;
    }();
    if (!dummy) return std::unexpected(core::DomainError::internal("Password hashing failed"));
    // Run only for its cost: the outcome of the comparison is dropped, and the answer stays false
    // even if the password matched the dummy.
    auto ignored = verify_password(password, *dummy);
    if (!ignored) return std::unexpected(std::move(ignored.error()));
    return false;
}

core::DomainResult<std::string> open_session(sqlite::Pool& pool, std::string_view user_id, std::string_view expires_at,
                                             bool verified, bool refuse_when_locked) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage(connection.error()));
    // Taking the write lock before the check below closes a race: a concurrent record_failed_login
    // either has committed and its lock is seen, or it waits until this session is committed.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(storage(transaction.error()));
    sqlite::Connection& db = transaction->connection();
    if (refuse_when_locked) {
        // A NULL or past locked_until matches no row, so only a lock still running refuses the
        // login.
        auto row = db.query_optional("SELECT locked_until FROM users WHERE id = ?1 AND locked_until > ?2", user_id,
                                     api::current_time_text());
        if (!row) return std::unexpected(storage(row.error()));
        if (*row) return std::unexpected(core::DomainError::auth_failed("error.auth.rate_limited"));
    }
    // This must follow the lock check, since it erases the very value that the check reads.
    auto cleared = db.execute("UPDATE users SET failed_login_attempts = 0, locked_until = NULL WHERE id = ?1", user_id);
    if (!cleared) return std::unexpected(storage(cleared.error()));
    // The insert repeats insert_session because that one works on the pool and would write outside
    // this transaction.
    std::string session_id = core::uuid_v4();
    auto inserted = db.execute("INSERT INTO sessions (id, user_id, expires_at, verified) VALUES (?1, ?2, ?3, ?4)",
                               api::credential_digest(session_id), user_id, expires_at,
                               static_cast<std::int64_t>(verified ? 1 : 0));
    if (!inserted) return std::unexpected(storage(inserted.error()));
    // The id is returned only after the commit, so a client never receives one whose row was not
    // stored.
    auto committed = transaction->commit();
    if (!committed) return std::unexpected(storage(committed.error()));
    return session_id;
}

namespace {

// Reads the schema through the caller's connection and reports a failed probe as an error, where
// users_have_role_column turns it into false. Guessing here could drop the role or name a column
// that does not exist.
core::DomainResult<bool> has_role_column(sqlite::Connection& connection) {
    auto row = connection.query_optional("SELECT COUNT(*) FROM pragma_table_info('users') WHERE name = 'role'");
    if (!row) return std::unexpected(storage(row.error()));
    auto count = storage_sqlite::support::count_value(*row);
    if (!count) return std::unexpected(std::move(count.error()));
    return *count > 0;
}

}  // namespace

// Without the column user.role is ignored. Writes the user row alone: company and group links are
// the caller's work, and password_hash must already be a hash.
core::DomainResult<void> insert_user(sqlite::Connection& connection, const NewUser& user) {
    auto role_column = has_role_column(connection);
    if (!role_column) return std::unexpected(std::move(role_column.error()));
    auto inserted =
        *role_column
            ? connection.execute(
                  "INSERT INTO users (id, username, password_hash, display_name, role) VALUES (?1, ?2, ?3, ?4, ?5)",
                  user.id, user.username, user.password_hash, user.display_name, user.role)
            : connection.execute(
                  "INSERT INTO users (id, username, password_hash, display_name) VALUES (?1, ?2, ?3, ?4)", user.id,
                  user.username, user.password_hash, user.display_name);
    if (!inserted) return std::unexpected(storage(inserted.error()));
    return {};
}

// Returns false, with nothing written, when any user exists, active or not; that makes it fit to
// call on every start.
core::DomainResult<bool> create_first_administrator(sqlite::Pool& pool, std::string_view username,
                                                    std::string_view password_hash) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage(connection.error()));
    // The user and its links are written together: an administrator left without them could sign
    // in to nothing, and with users no longer empty no later start would make them.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(storage(transaction.error()));
    sqlite::Connection& db = transaction->connection();
    // Counting under the write lock keeps two simultaneous starts from both finding zero: the
    // second waits, then counts 1 and returns false.
    auto count = db.query_optional("SELECT COUNT(*) FROM users");
    if (!count) return std::unexpected(storage(count.error()));
    // COUNT(*) without grouping yields a row even for an empty table. A missing row is treated as
    // an error and not as zero, because zero would create an administrator.
    if (!*count) return std::unexpected(storage(sqlite::Error::other("no row from the user count")));
    auto users = (*count)->get_at<std::int64_t>(0);
    if (!users) return std::unexpected(storage(users.error()));
    if (*users != 0) return false;

    // The fields are filled by position: id, username, password hash, display name, role. All are
    // texts, so a swapped pair would still compile.
    const NewUser user{core::uuid_v4(), std::string(username), std::string(password_hash), "Administrator", "Admin"};
    if (auto inserted = insert_user(db, user); !inserted) return std::unexpected(std::move(inserted.error()));
    auto listed =
        db.execute("INSERT OR IGNORE INTO user_companies (user_id, company_id) VALUES (?1, 'default')", user.id);
    if (!listed) return std::unexpected(storage(listed.error()));
    // The group membership is what makes the user an administrator for active_administrators and
    // is_last_admin; neither of them reads the role text.
    auto grouped = permissions::groups_store::join_system_group(db, "default", user.id, "Admin");
    if (!grouped) return std::unexpected(std::move(grouped.error()));
    if (auto committed = transaction->commit(); !committed) return std::unexpected(storage(committed.error()));
    return true;
}

bool users_have_role_column(sqlite::Pool& pool) {
    auto rows = pool.query("SELECT COUNT(*) FROM pragma_table_info('users') WHERE name = 'role'");
    if (!rows || rows->empty()) return false;
    auto count = (*rows)[0].get_at<std::int64_t>(0);
    return count && *count > 0;
}

// The result opens only through open_totp_secret with the same user id and master key, so a sealed
// value cannot be copied to another user's row.
core::DomainResult<std::string> seal_totp_secret(const api::AppState& state, std::string_view user_id,
                                                 std::string_view secret_base32) {
    if (!state.integrations_context)
        return std::unexpected(core::DomainError::internal("TOTP sealing key unavailable"));
    auto sealed = seal_text(state.integrations_context->master_key, secret_base32, totp_associated_data(user_id));
    if (!sealed) return std::unexpected(core::DomainError::internal("TOTP secret sealing failed: " + sealed.error()));
    return std::move(*sealed);
}

core::DomainResult<std::string> open_totp_secret(const api::AppState& state, std::string_view user_id,
                                                 std::string_view stored) {
    // This test comes before the key check, so a clear value can be read even when no key is
    // available.
    if (!is_sealed_text(stored)) return std::string(stored);
    if (!state.integrations_context)
        return std::unexpected(core::DomainError::internal("TOTP sealing key unavailable"));
    auto plain = open_text(state.integrations_context->master_key, stored, totp_associated_data(user_id));
    if (!plain) return std::unexpected(core::DomainError::internal("TOTP secret unreadable: " + plain.error()));
    return std::move(*plain);
}

core::DomainResult<LoginUser> signed_in_user(sqlite::Pool& pool, std::string id, std::string username,
                                             std::string display_name, std::optional<std::string> locale) {
    // Both reads need `id`, so they must stay ahead of the return, which moves it into the result.
    // A failed company read fails the call, whereas a failed group read only leaves the group list
    // empty.
    auto companies = user_company_ids(pool, id);
    if (!companies) return std::unexpected(std::move(companies.error()));
    std::vector<std::string> groups = user_group_names(pool, id);
    return LoginUser{std::move(id),     std::move(username),   std::move(display_name),
                     std::move(groups), std::move(*companies), std::move(locale)};
}

}  // namespace routes::auth
