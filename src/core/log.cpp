/*
 * Each event passes enabled(), which tests an atomic level ceiling before it locks anything and
 * asks the filter; write() then copies the sink pointer under the mutex and calls the sink after
 * releasing it. Sink and filter sit behind shared pointers to const, so a replacement swaps a
 * pointer while threads holding the old object finish with it. Descriptor sinks build the line
 * with format_line and hand it to write_all. CaptureSink saves the current pair, installs its own
 * and puts the saved pair back when destroyed.
 */
#include "core/log.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include "core/clock.hpp"

namespace core::log {
namespace {

// One below Level::Error, which is 0, so the test "level <= off_level" fails for every level.
constexpr int off_level = -1;

// Line breaks are not trimmed. The result is a view into the caller's buffer and must not outlive
// it.
std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Folds only A to Z, byte by byte, so the locale has no influence and non-ASCII bytes must match
// exactly.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A level name or "off"; nullopt for anything else.
std::optional<int> parse_directive_level(std::string_view name) {
    if (iequals(name, "off")) return off_level;
    if (auto level = parse_level(name)) return static_cast<int>(*level);
    return std::nullopt;
}

// A directive's target covers the target itself and the paths below it ("a" covers "a::b",
// not "ab").
bool covers(std::string_view directive, std::string_view target) {
    if (directive.empty()) return true;
    if (!target.starts_with(directive)) return false;
    // The prefix test above guarantees that target is at least as long as directive, so substr
    // cannot throw.
    return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

// Writes the whole buffer, retrying short writes; a failure loses the line.
void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            // A signal arrived before anything was written: the same bytes are tried again.
            if (errno == EINTR) continue;
            return;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The descriptor is captured by value and not closed here; it stays the caller's. The time is read
// when the sink runs.
Sink fd_sink(int fd, bool colour) {
    return [fd, colour](Level level, std::string_view target, std::string_view message) {
        write_all(fd, format_line(level, target, message, clock::now(), colour));
    };
}

// Process-wide logger state. The mutex only guards swapping the pointers; events are formatted
// and written outside it.
struct Global {
    std::mutex mutex;
    std::shared_ptr<const Sink> sink = std::make_shared<const Sink>(fd_sink(STDERR_FILENO, false));
    // Dereferenced unchecked, which holds because "info" is a valid level name.
    std::shared_ptr<const Filter> filter = std::make_shared<const Filter>(*Filter::parse("info"));
    // Numeric copy of the filter's max_level(), read without the lock. The initial value must
    // agree with the "info" filter above.
    std::atomic<int> max_level{static_cast<int>(Level::Info)};

    void install_filter(std::shared_ptr<const Filter> f) {
        const auto max = f->max_level();
        // Filter and ceiling change under one lock, so two concurrent installs cannot leave one's
        // filter beside the other's ceiling.
        std::lock_guard lock(mutex);
        filter = std::move(f);
        max_level.store(max ? static_cast<int>(*max) : off_level, std::memory_order_relaxed);
    }
};

// Never destroyed: threads may still log while static objects are torn down at exit.
Global& global() {
    static Global* const g = new Global;
    return *g;
}

// What CaptureSink puts back. Its header only knows a pointer to const void, yet the shared
// pointer still deletes it as a Saved.
struct Saved {
    std::shared_ptr<const Sink> sink;
    std::shared_ptr<const Filter> filter;
};

}  // namespace

std::string_view level_name(Level level) noexcept {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "TRACE";
}

// Compares with level_name(), so the printed names are the accepted ones; "off" is left to
// parse_directive_level.
std::optional<Level> parse_level(std::string_view name) noexcept {
    for (Level l : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace})
        if (iequals(name, level_name(l))) return l;
    return std::nullopt;
}

std::expected<Filter, std::string> Filter::parse(std::string_view directives) {
    Filter filter;
    std::size_t start = 0;
    // With "a," the second pass starts at 2, equal to the size, finds an empty item and moves
    // start to 3, which ends the loop. A text without directives gives a filter that drops
    // everything.
    while (start <= directives.size()) {
        std::size_t comma = directives.find(',', start);
        if (comma == std::string_view::npos) comma = directives.size();
        const std::string_view item = trim_ascii(directives.substr(start, comma - start));
        start = comma + 1;
        if (item.empty()) continue;
        Directive d;
        // Splits at the first '=', so "a=b=c" has the level text "b=c" and is refused.
        if (const auto eq = item.find('='); eq != std::string_view::npos) {
            const std::string_view target = trim_ascii(item.substr(0, eq));
            const auto level = parse_directive_level(trim_ascii(item.substr(eq + 1)));
            if (target.empty() || !level) return std::unexpected(std::string(item));
            d = {std::string(target), *level};
        } else if (const auto level = parse_directive_level(item)) {
            d = {std::string(), *level};
        } else {
            // A word that is no level name is taken as a target, so a misspelt level such as "inf"
            // is not reported as an error.
            d = {std::string(item), static_cast<int>(Level::Trace)};
        }
        // A later directive for the same target replaces the earlier one.
        std::erase_if(filter.directives_, [&](const Directive& x) { return x.target == d.target; });
        filter.directives_.push_back(std::move(d));
    }
    // Longest target first lets allows() stop at its first match; the empty target comes last. Two
    // different targets covering the same path differ in length, so ties never affect the outcome.
    std::stable_sort(filter.directives_.begin(), filter.directives_.end(),
                     [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
    return filter;
}

bool Filter::allows(Level level, std::string_view target) const noexcept {
    // The first match decides even when it refuses: with "a=off,trace" an error for "a::b" is
    // tested as 0 <= -1 and dropped.
    for (const Directive& d : directives_)
        if (covers(d.target, target)) return static_cast<int>(level) <= d.level;
    return false;
}

std::optional<Level> Filter::max_level() const noexcept {
    int max = off_level;
    // An upper bound over all targets: "a=debug,warn" gives max(3, 1) = 3, Debug, although other
    // targets stop at Warn.
    for (const Directive& d : directives_) max = std::max(max, d.level);
    if (max == off_level) return std::nullopt;
    return static_cast<Level>(max);
}

std::string format_line(Level level, std::string_view target, std::string_view message, const DateTime& at,
                        bool colour) {
    const Date day = at.date();
    // The remainder of a negative time is negative, so a day is added: -1 becomes 86399, which
    // prints as 23:59:59 of the day before.
    const std::int64_t sod = ((at.unix_seconds() % 86400) + 86400) % 86400;
    // Padded before colouring, since the escape bytes would otherwise count towards the width.
    std::string level_text = fmt::format("{:>5}", level_name(level));
    if (colour) {
        std::string_view code = "\x1b[35m";
        switch (level) {
            case Level::Error: code = "\x1b[31m"; break;
            case Level::Warn: code = "\x1b[33m"; break;
            case Level::Info: code = "\x1b[32m"; break;
            case Level::Debug: code = "\x1b[34m"; break;
            case Level::Trace: code = "\x1b[35m"; break;
        }
        level_text = fmt::format("{}{}\x1b[0m", code, level_text);
    }
    return fmt::format("{}T{:02}:{:02}:{:02}.{:06}Z {} {}: {}\n", day.to_string(), sod / 3600, sod / 60 % 60, sod % 60,
                       at.nanoseconds() / 1000, level_text, target, message);
}

bool enabled(Level level, std::string_view target) noexcept {
    Global& g = global();
    // Higher numbers are more verbose: under a ceiling of Info (2), Debug (3) is rejected here
    // without a lock.
    if (static_cast<int>(level) > g.max_level.load(std::memory_order_relaxed)) return false;
    std::shared_ptr<const Filter> filter;
    {
        std::lock_guard lock(g.mutex);
        // The copy keeps the filter alive if another thread replaces it after the lock is
        // released.
        filter = g.filter;
    }
    return filter->allows(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
    try {
        // Repeated although log_at has already asked, because write() can also be called directly.
        if (!enabled(level, target)) return;
        std::shared_ptr<const Sink> sink;
        {
            std::lock_guard lock(global().mutex);
            sink = global().sink;
        }
        // Runs outside the mutex, so a slow sink holds up no other thread's lookup and a sink may
        // itself call set_sink without deadlock.
        if (sink && *sink) (*sink)(level, target, message);
    } catch (...) {
        // Logging never fails the code that logs: the line is lost.
    }
}

void set_sink(Sink sink) {
    auto next = std::make_shared<const Sink>(std::move(sink));
    std::lock_guard lock(global().mutex);
    global().sink = std::move(next);
}

void set_filter(std::string_view directives) {
    auto parsed = Filter::parse(directives);
    if (!parsed) parsed = Filter::parse("info");
    set_filter(std::move(*parsed));
}

void set_filter(Filter filter) { global().install_filter(std::make_shared<const Filter>(std::move(filter))); }

Sink stderr_sink(bool colour) { return fd_sink(STDERR_FILENO, colour); }

Sink stdout_sink(bool colour) { return fd_sink(STDOUT_FILENO, colour); }

std::optional<Sink> file_sink(const std::filesystem::path& path) {
    // O_APPEND places each write at the current end of the file; O_CLOEXEC keeps the descriptor
    // from programs started with exec.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return std::nullopt;
    // The descriptor lives as long as any copy of the sink.
    auto handle = std::shared_ptr<int>(new int(fd), [](int* p) {
        ::close(*p);
        delete p;
    });
    // std::function requires a copyable callable, hence the shared handle: copies use one
    // descriptor.
    return Sink([handle](Level level, std::string_view target, std::string_view message) {
        write_all(*handle, format_line(level, target, message, clock::now(), false));
    });
}

// Shared with the installed sink, so a thread still inside that sink after the destructor has run
// writes to live memory.
struct CaptureSink::State {
    mutable std::mutex mutex;
    std::vector<Record> records;
};

CaptureSink::CaptureSink(std::string_view filter) : state_(std::make_shared<State>()) {
    Global& g = global();
    {
        std::lock_guard lock(g.mutex);
        saved_ = std::make_shared<const Saved>(Saved{g.sink, g.filter});
    }
    // Installed before the filter, so events that only the new filter admits do not reach the
    // previous sink. The lock above is already released, as set_sink takes the same non-recursive
    // mutex.
    set_sink([state = state_](Level level, std::string_view target, std::string_view message) {
        std::lock_guard lock(state->mutex);
        state->records.push_back({level, std::string(target), std::string(message)});
    });
    set_filter(filter);
}

CaptureSink::~CaptureSink() {
    const auto* saved = static_cast<const Saved*>(saved_.get());
    Global& g = global();
    {
        std::lock_guard lock(g.mutex);
        g.sink = saved->sink;
    }
    // Goes through install_filter so that the level ceiling is restored too. Nested captures must
    // end in reverse order, since each puts back what it found.
    g.install_filter(saved->filter);
}

std::vector<std::string> CaptureSink::lines() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    out.reserve(state_->records.size());
    for (const Record& r : state_->records)
        out.push_back(fmt::format("{} {}: {}", level_name(r.level), r.target, r.message));
    return out;
}

std::vector<CaptureSink::Record> CaptureSink::records() const {
    std::lock_guard lock(state_->mutex);
    return state_->records;
}

std::vector<std::string> CaptureSink::messages() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    out.reserve(state_->records.size());
    for (const Record& r : state_->records) out.push_back(r.message);
    return out;
}

// Searches the message only, case-sensitively; level and target are not looked at.
bool CaptureSink::contains(std::string_view text) const {
    std::lock_guard lock(state_->mutex);
    return std::any_of(state_->records.begin(), state_->records.end(),
                       [&](const Record& r) { return r.message.find(text) != std::string::npos; });
}

void CaptureSink::clear() {
    std::lock_guard lock(state_->mutex);
    state_->records.clear();
}

}  // namespace core::log
