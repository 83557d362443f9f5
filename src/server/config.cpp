/*
 * Turns process environment variables into typed start-up settings, after laying the pairs of an
 * optional `config.env` over them. load_config_env finds, reads and parses that file and writes
 * its pairs with setenv, so it must run before the getters for the file to count. The getters
 * share no state but the environment and read it afresh on each call, through env_text. Unusable
 * values fall back to a default or nullopt without a message; only database_url_refusal words a
 * reason.
 */
#include "server/config.hpp"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/text.hpp"
#include "sql/pool.hpp"

namespace server {

namespace fs = std::filesystem;

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!core::is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::vector<EnvPair> parse_env_file(std::string_view text) {
    std::vector<EnvPair> pairs;
    std::size_t start = 0;
    // `<=` lets the last line end without a newline: for "A=1" end is 3, start becomes 4 and the
    // loop stops. Empty text makes one pass over an empty line.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = core::trim(line);
        if (line.empty() || line.front() == '#') continue;
        // Quotes and a later "#" stay in the value: `A="x=1" # n` gives the value `"x=1" # n`.
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view name = core::trim(line.substr(0, eq));
        const std::string_view value = core::trim(line.substr(eq + 1));
        // Such a pair cannot be an environment variable; it is skipped rather than set half.
        if (name.empty() || name.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos) {
            continue;
        }
        // Repeated names are all kept; load_config_env sets them in order, so the last one wins.
        pairs.push_back({std::string(name), std::string(value)});
    }
    return pairs;
}

std::optional<fs::path> executable_dir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty() || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

namespace {

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    // The link itself is looked at, so a dangling `config.env` link beside the executable still
    // counts and keeps the working directory from being tried.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

std::optional<fs::path> find_config_env() {
    if (auto dir = executable_dir()) {
        fs::path candidate = *dir / "config.env";
        if (entry_exists(candidate)) return candidate;
    }
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (!ec) {
        fs::path candidate = cwd / "config.env";
        if (entry_exists(candidate)) return candidate;
    }
    return std::nullopt;
}

void load_config_env() {
    const auto path = find_config_env();
    if (!path) return;
    std::error_code ec;
    if (fs::is_directory(*path, ec)) return;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One invalid byte rejects the whole file before any variable is set, so it is never applied
    // in part.
    if (in.bad() || !core::is_valid_utf8(text)) return;
    for (const auto& pair : parse_env_file(text)) ::setenv(pair.name.c_str(), pair.value.c_str(), 1);
}

std::string database_url() {
    // A variable set to nothing is still set: `DATABASE_URL=` yields an empty URL here, not the
    // default.
    if (auto url = env_text("DATABASE_URL")) return *url;
    return std::string(default_database_url);
}

std::string database_path_from_url(std::string_view url) { return sqlite::path_from_url(url); }

std::optional<std::string> database_url_refusal(std::string_view url) {
    constexpr std::string_view taken =
        "it takes \"sqlite:\" followed by a file path (as sqlite:./data/corvanta.db or sqlite:/srv/corvanta/books.db) "
        "or a plain file path";
    const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::size_t end = 0;
    if (!url.empty() && is_letter(url.front())) {
        end = 1;
        while (end < url.size() && (is_letter(url[end]) || (url[end] >= '0' && url[end] <= '9') || url[end] == '+' ||
                                    url[end] == '-' || url[end] == '.')) {
            ++end;
        }
    }
    const std::string shown = "DATABASE_URL \"" + core::escape_control(url) + "\"";
    if (end >= 2 && end < url.size() && url[end] == ':' && url.substr(0, end) != "sqlite") {
        return shown + " names a database this server does not serve: " + std::string(taken);
    }
    if (database_path_from_url(url).empty()) return shown + " names no database file: " + std::string(taken);
    return std::nullopt;
}

bool parse_single_user(std::optional<std::string_view> value) noexcept {
    if (!value) return false;
    const std::string_view word = core::trim(*value);
    return word == "1" || word == "true" || word == "yes" || word == "on";
}

bool single_user_enabled() {
    const auto value = env_text("CORVANTA_SINGLE_USER");
    // The view points into `value`, which outlives the call.
    return parse_single_user(value ? std::optional<std::string_view>(*value) : std::nullopt);
}

bool fake_services_enabled() {
    const auto value = env_text("CORVANTA_ALLOW_FAKE_SERVICES");
    return value && core::trim(*value) == "1";
}

std::chrono::seconds stop_grace() {
    constexpr std::chrono::seconds fallback{20};
    const auto value = env_text("CORVANTA_STOP_GRACE_SECONDS");
    if (!value) return fallback;
    unsigned seconds = 0;
    const char* end = value->data() + value->size();
    // The whole text must be digits: "30s" stops before the end, while " 30", "-5", an empty value
    // and a number too large for unsigned fail to parse.
    if (auto [ptr, ec] = std::from_chars(value->data(), end, seconds); ec != std::errc{} || ptr != end) return fallback;
    if (seconds < 1 || seconds > 600) return fallback;
    return std::chrono::seconds(seconds);
}

std::optional<std::string> admin_password() {
    auto value = env_text("ADMIN_PASSWORD");
    if (!value || value->empty()) return std::nullopt;
    return value;
}

}  // namespace server
