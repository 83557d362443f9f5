#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/date.hpp"

// The process-wide logger: one filter, one sink, used from every thread. Messages are written
// unchanged (a message with a line break spans lines); callers pass untrusted values through
// core::escape_control first.
namespace core::log {

// Levels from most to least severe.
enum class Level { Error, Warn, Info, Debug, Trace };

// Returns the upper-case name: "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
[[nodiscard]] std::string_view level_name(Level level) noexcept;

// Returns the level for "error".."trace" (ASCII case-insensitive); nullopt for anything else.
[[nodiscard]] std::optional<Level> parse_level(std::string_view name) noexcept;

// Receives each event that passes the filter; called concurrently from any thread, so it must
// be thread-safe itself and write each line in one piece.
using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

// A parsed level filter: comma-separated directives, each a level ("error".."trace", "off")
// for all targets, "target=level" for a target and the targets below it ("target::..."), or a
// bare target letting all its levels through. The most specific matching directive decides;
// an event that no directive matches is dropped. Immutable once built; thread-safe.
class Filter {
public:
    // Returns the filter, or an error text naming the first bad directive (e.g. "a=loud").
    [[nodiscard]] static std::expected<Filter, std::string> parse(std::string_view directives);

    // Returns true when an event of this level and target passes.
    [[nodiscard]] bool allows(Level level, std::string_view target) const noexcept;

    // Returns the most verbose level any directive can let through; nullopt when none can.
    [[nodiscard]] std::optional<Level> max_level() const noexcept;

private:
    struct Directive {
        std::string target;  // empty: every target
        int level;           // -1 = off, else static_cast<int>(Level)
    };
    std::vector<Directive> directives_;  // most specific (longest target) first
};

// Returns one log line ending in "\n": "2025-03-01T08:15:02.123456Z  INFO corvanta: message"
// (UTC time with microseconds, level right-aligned to five, target, ": ", message unchanged);
// with colour the level is wrapped in ANSI colour codes.
[[nodiscard]] std::string format_line(Level level, std::string_view target, std::string_view message,
                                      const DateTime& at, bool colour = false);

// Writes the event to the current sink when the filter lets it through. Never fails.
void write(Level level, std::string_view target, std::string_view message);

// Returns true when the current filter lets this level and target through. Cheap when the
// level is above everything the filter allows.
[[nodiscard]] bool enabled(Level level, std::string_view target) noexcept;

// Replaces the process-wide sink (default: standard error); an empty Sink discards events.
void set_sink(Sink sink);

// Replaces the filter by the parsed directives; a text that does not parse gives "info".
void set_filter(std::string_view directives);

// Replaces the filter.
void set_filter(Filter filter);

// Returns a sink writing formatted lines to standard error, one write() per line.
[[nodiscard]] Sink stderr_sink(bool colour = false);

// Returns a sink writing formatted lines to standard output, one write() per line.
[[nodiscard]] Sink stdout_sink(bool colour = false);

// Opens (creating, appending, never truncating) the file and returns a sink writing formatted
// lines without colour, unbuffered; nullopt when the file cannot be opened. The file stays open
// while any copy of the sink lives. A line that cannot be written is lost.
[[nodiscard]] std::optional<Sink> file_sink(const std::filesystem::path& path);

// For tests: while alive, replaces sink and filter (default filter "trace": everything) and
// records every event; the destructor restores the previous sink and filter. Thread-safe;
// not to be nested across threads.
class CaptureSink {
public:
    struct Record {
        Level level;
        std::string target;
        std::string message;
    };

    explicit CaptureSink(std::string_view filter = "trace");
    ~CaptureSink();
    CaptureSink(const CaptureSink&) = delete;
    CaptureSink& operator=(const CaptureSink&) = delete;

    // Returns each captured event as "LEVEL target: message" (level without padding, e.g.
    // "INFO corvanta: started"), in order.
    [[nodiscard]] std::vector<std::string> lines() const;

    // Returns the captured events in order.
    [[nodiscard]] std::vector<Record> records() const;

    // Returns the messages alone, in order.
    [[nodiscard]] std::vector<std::string> messages() const;

    // Returns true when any captured message contains the text.
    [[nodiscard]] bool contains(std::string_view text) const;

    // Forgets what was captured so far.
    void clear();

private:
    struct State;
    std::shared_ptr<State> state_;
    std::shared_ptr<const void> saved_;
};

// Formats and writes at the given level when enabled; nothing is formatted otherwise.
template <class... Args>
void log_at(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (!enabled(level, target)) return;
    write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

// Formats and writes at ERROR when enabled; the message is built only when it will be written.
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log_at(Level::Error, target, format, std::forward<Args>(args)...);
}

// Formats and writes at WARN when enabled.
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log_at(Level::Warn, target, format, std::forward<Args>(args)...);
}

// Formats and writes at INFO when enabled.
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log_at(Level::Info, target, format, std::forward<Args>(args)...);
}

// Formats and writes at DEBUG when enabled.
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log_at(Level::Debug, target, format, std::forward<Args>(args)...);
}

// Formats and writes at TRACE when enabled.
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log_at(Level::Trace, target, format, std::forward<Args>(args)...);
}

}  // namespace core::log
