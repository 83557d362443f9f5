#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The process environment as start-up reads it, and the environment file `config.env` that is
// laid over it before anything else happens.
namespace server {

// The database URL used when `DATABASE_URL` is unset.
inline constexpr std::string_view default_database_url = "sqlite:./data/corvanta.db";

// The variable that holds the log filter directives (default "info").
inline constexpr const char* log_filter_variable = "CORVANTA_LOG";

// One name/value pair of the environment file.
struct EnvPair {
    std::string name;
    std::string value;
};

// Returns the value of the variable when it is set and valid UTF-8; nullopt otherwise.
[[nodiscard]] std::optional<std::string> env_text(const char* name);

// Returns the pairs of an environment file's text, in file order: lines split on "\n" (a "\r"
// before it dropped), trimmed; empty lines, "#" comments and lines without "=" skipped; name and
// value split at the first "=" and trimmed. Lines with an empty name or a NUL are skipped. Pure.
[[nodiscard]] std::vector<EnvPair> parse_env_file(std::string_view text);

// Returns the directory of the running executable; nullopt when it cannot be determined.
[[nodiscard]] std::optional<std::filesystem::path> executable_dir();

// Returns the environment file to read: "config.env" beside the executable when that entry
// exists, else in the working directory when it exists; nullopt when neither does.
[[nodiscard]] std::optional<std::filesystem::path> find_config_env();

// Reads the environment file (when there is one, it is readable and valid UTF-8) and sets each
// pair in the process environment, replacing existing values. Silent; never fails. Call before
// any other thread starts: it changes the environment.
void load_config_env();

// Returns `DATABASE_URL` when set and valid UTF-8, else the default URL.
[[nodiscard]] std::string database_url();

// Returns the database file path of a URL (the same rule the pool opens it with).
[[nodiscard]] std::string database_path_from_url(std::string_view url);

// Returns why the server does not serve a database URL, naming what it takes: one that begins
// with a scheme other than "sqlite:" ("postgres://host/db": two or more letters, digits, "+",
// "-" or "." and a ":"; a one-letter drive name is a path), which would otherwise be taken as a
// relative file path, and one that names no file. nullopt for "sqlite:" with a path and for a
// plain file path. Pure.
[[nodiscard]] std::optional<std::string> database_url_refusal(std::string_view url);

// Returns the single-user flag of a `CORVANTA_SINGLE_USER` value: on only for "1", "true",
// "yes" or "on" exactly (lower case) after trimming white space. Pure.
[[nodiscard]] bool parse_single_user(std::optional<std::string_view> value) noexcept;

// Returns the single-user flag from the environment.
[[nodiscard]] bool single_user_enabled();

// Returns whether outside services may be stood in for by loopback fakes: `CORVANTA_ALLOW_FAKE_SERVICES`
// is "1" after trimming white space; off for anything else or when unset.
[[nodiscard]] bool fake_services_enabled();

// Returns the bound of a graceful stop from `CORVANTA_STOP_GRACE_SECONDS`: whole seconds 1..600;
// 20 s when unset or anything else.
[[nodiscard]] std::chrono::seconds stop_grace();

// Returns `ADMIN_PASSWORD` when set, valid UTF-8 and not empty (untrimmed); nullopt otherwise.
[[nodiscard]] std::optional<std::string> admin_password();

}  // namespace server
