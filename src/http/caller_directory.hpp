#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sql/pool.hpp"

// What the framework reads of accounts and groups to resolve and judge a caller, and of the
// companies to judge where a write's audit row can be filed. The tables belong to the modules
// that own them (the accounts: users, sessions, API keys and company lists; the groups: groups,
// memberships and their keys; the companies), which hand their readers over at install; the
// framework has no SQL on them. Each reader runs one query; database failures come back as is.
namespace api {

// A stored session as the gate judges it, looked up by the digest of its id.
struct SessionRecord {
    std::string user_id;
    bool live = false;      // it expires after the moment asked about
    bool verified = false;  // its second factor is done
    bool active = false;    // its user is active
    // The stored expiry when it is text, which `live` compares as SQLite does (byte by byte);
    // nullopt otherwise, and such a session is judged afresh at every request.
    std::optional<std::string> expires_at;
};

// An active API key of an active user, looked up by its digest.
struct KeyRecord {
    std::string key_id;
    std::string company_id;  // the one company it reaches
    std::string owner;       // its user
};

// One of a user's group memberships, for the flags the gate derives from them.
struct Membership {
    std::string company_id;
    std::string group_name;
    bool system = false;  // a seeded group, not one a company named itself
};

// The readers of the accounts' tables.
struct AccountReaders {
    // The session stored under `digest`, judged at `now` (RFC 3339 text); nullopt when none.
    sqlite::Result<std::optional<SessionRecord>> (*session)(sqlite::Pool& pool, std::string_view digest,
                                                            std::string_view now) = nullptr;
    // The active key of an active user stored under `digest`; nullopt when none.
    sqlite::Result<std::optional<KeyRecord>> (*active_key)(sqlite::Pool& pool, std::string_view digest) = nullptr;
    // The company ids of the user's company list, in database order.
    sqlite::Result<std::vector<std::string>> (*company_ids)(sqlite::Pool& pool, std::string_view user_id) = nullptr;
    // The number every change to the tables a caller is judged by moves (see http/caller_cache.hpp);
    // nullopt when the database keeps none.
    sqlite::Result<std::optional<std::int64_t>> (*access_generation)(sqlite::Pool& pool) = nullptr;
    // The same number read on `connection`, outside any pool (the watch of http/caller_cache).
    sqlite::Result<std::optional<std::int64_t>> (*access_generation_on)(sqlite::Connection& connection) = nullptr;
    // Removes the session stored under `digest` when it is not live at `now` (as `session`
    // judges it), so a clock set back later cannot make it live again; nothing otherwise.
    sqlite::Result<void> (*remove_expired_session)(sqlite::Pool& pool, std::string_view digest,
                                                   std::string_view now) = nullptr;
    // Every table the readers above judge a caller by (the access generation's own left out):
    // each must move the access generation on every insert, update and delete.
    std::span<const std::string_view> tables{};
};

// The readers of the groups' tables.
struct GroupReaders {
    // The user's memberships of groups that exist, in every company.
    sqlite::Result<std::vector<Membership>> (*memberships)(sqlite::Pool& pool, std::string_view user_id) = nullptr;
    // Whether the user is in the seeded Admin group of "default".
    sqlite::Result<bool> (*in_installation_admin_group)(sqlite::Pool& pool, std::string_view user_id) = nullptr;
    // Whether one of the user's groups in `company_id` holds `key`.
    sqlite::Result<bool> (*holds_in)(sqlite::Pool& pool, std::string_view user_id, std::string_view company_id,
                                     std::string_view key) = nullptr;
    // Whether one of the user's groups in any company holds `key`.
    sqlite::Result<bool> (*holds_anywhere)(sqlite::Pool& pool, std::string_view user_id,
                                           std::string_view key) = nullptr;
    // The distinct keys the user's groups hold in `company_id`.
    sqlite::Result<std::vector<std::string>> (*keys_in)(sqlite::Pool& pool, std::string_view user_id,
                                                        std::string_view company_id) = nullptr;
    // Whether `key` is one of the catalogue's keys.
    sqlite::Result<bool> (*in_catalogue)(sqlite::Pool& pool, std::string_view key) = nullptr;
    // Every key of the catalogue.
    sqlite::Result<std::vector<std::string>> (*catalogue)(sqlite::Pool& pool) = nullptr;
    // Every table the readers above read: each must move the access generation on every
    // insert, update and delete.
    std::span<const std::string_view> tables{};
};

// The reader of the companies' table.
struct CompanyReaders {
    // Whether a company of exactly this id exists.
    sqlite::Result<bool> (*exists)(sqlite::Pool& pool, std::string_view company_id) = nullptr;
    // Every table `exists` reads: each must move the access generation on every insert, update
    // and delete, since its answer is kept under that number.
    std::span<const std::string_view> tables{};
};

// Takes the accounts' readers; the accounts module calls it at install, before any request.
// Not thread-safe against lookups under way.
void provide_account_readers(const AccountReaders& readers) noexcept;

// Takes the groups' readers; the groups module calls it at install, before any request.
// Not thread-safe against lookups under way.
void provide_group_readers(const GroupReaders& readers) noexcept;

// Takes the companies' reader; the companies module calls it at install, before any request.
// Not thread-safe against lookups under way.
void provide_company_readers(const CompanyReaders& readers) noexcept;

// Returns the accounts' readers; a reader not handed over answers an error.
[[nodiscard]] const AccountReaders& account_readers() noexcept;

// Returns the groups' readers; a reader not handed over answers an error.
[[nodiscard]] const GroupReaders& group_readers() noexcept;

// Returns the companies' reader; a reader not handed over answers an error.
[[nodiscard]] const CompanyReaders& company_readers() noexcept;

// Returns the tables a caller is judged by, as the handed readers declare them: the accounts', the
// groups' then the companies', in their order. A kept caller is only as fresh as these tables'
// triggers on the access generation (see http/caller_cache.hpp).
[[nodiscard]] std::vector<std::string_view> caller_tables();

}  // namespace api
