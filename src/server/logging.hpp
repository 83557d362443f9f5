#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/version.hpp"

// The process log: one filter, one output (the file `corvanta.log` or, when that cannot be
// opened, standard output), set up once at start-up on top of core::log.
namespace server {

// Target of the lines that start-up and the background loops write.
inline constexpr std::string_view log_target = "corvanta";

// The release this executable is.
inline constexpr std::string_view version = core::release_version;

// Returns the log directory: the directory part of the database path when `database_url` is set
// and begins with "sqlite:" (the working directory for a bare file name), when it exists or can
// be created; else `appdata`/Corvanta when `appdata` is set; else `working_dir`. Creates
// directories; never fails.
[[nodiscard]] std::filesystem::path choose_log_directory(const std::optional<std::string>& database_url,
                                                         const std::optional<std::string>& appdata,
                                                         const std::filesystem::path& working_dir);

// Where the log went.
struct LogSetup {
    bool to_file = false;
    std::filesystem::path file;  // set when to_file
};

// Installs the process-wide filter (from the log-filter variable; "info" when unset, not UTF-8
// or not parsing; an empty value lets nothing through) and the output, then logs the banner
// "Corvanta v0.95.33 starting...". Reads the environment; never fails; call once.
LogSetup init_logging();

}  // namespace server
