/*
 * Sets up the process log at start-up: the filter first, then a log directory and the output in
 * it, and last the banner, which so passes through both. The directory comes from the database
 * path where possible, with fallbacks behind it. A failure on the way leads to the next choice and
 * is not reported to the caller.
 */
#include "server/logging.hpp"

#include <system_error>

#include "core/log.hpp"
#include "server/config.hpp"
#include "sql/pool.hpp"

namespace server {

namespace fs = std::filesystem;

namespace {

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    // The link itself is looked at, not its target, so a dangling symlink counts as existing; a
    // path that cannot be examined counts as absent.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::optional<fs::path> directory_of_database(const std::optional<std::string>& database_url,
                                              const fs::path& working_dir) {
    std::string path = ".";
    if (database_url && database_url->starts_with("sqlite:")) path = sqlite::path_from_url(*database_url);
    const fs::path db(path);
    // An empty path or a root has no last component to remove.
    if (!db.has_filename()) return std::nullopt;
    const fs::path parent = db.parent_path();
    // "app.db" has an empty parent and gives `working_dir`, while "data/app.db" goes on with
    // "data". The initial "." also ends here, so an unset URL or another scheme yields
    // `working_dir`.
    if (parent.empty()) return working_dir;
    if (entry_exists(parent)) return parent;
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return std::nullopt;
    return parent;
}

}  // namespace

fs::path choose_log_directory(const std::optional<std::string>& database_url, const std::optional<std::string>& appdata,
                              const fs::path& working_dir) {
    if (auto dir = directory_of_database(database_url, working_dir)) return *dir;
    if (appdata) return fs::path(*appdata) / "Corvanta";
    return working_dir.empty() ? fs::path(".") : working_dir;
}

LogSetup init_logging() {
    const auto filter_text = env_text(log_filter_variable);
    if (!filter_text) {
        core::log::set_filter("info");
    } else {
        auto parsed = core::log::Filter::parse(*filter_text);
        if (parsed) {
            core::log::set_filter(std::move(*parsed));
        } else {
            core::log::set_filter("info");
        }
    }

    std::error_code ec;
    fs::path working_dir = fs::current_path(ec);
    if (ec) working_dir = ".";
    const fs::path dir = choose_log_directory(env_text("DATABASE_URL"), env_text("APPDATA"), working_dir);
    // The error is not looked at: without a usable directory the file cannot be opened, and the
    // log goes to standard output.
    fs::create_directories(dir, ec);

    LogSetup setup;
    const fs::path file = dir / "corvanta.log";
    if (auto sink = core::log::file_sink(file)) {
        core::log::set_sink(std::move(*sink));
        setup.to_file = true;
        setup.file = file;
    } else {
        const auto no_color = env_text("NO_COLOR");
        // An empty NO_COLOR counts as unset and keeps the colours.
        core::log::set_sink(core::log::stdout_sink(!(no_color && !no_color->empty())));
    }
    core::log::info(log_target, "Corvanta v{} starting...", version);
    return setup;
}

}  // namespace server
