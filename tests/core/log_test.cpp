/*
 * Covers the logger from the layout of a line, through level names and filter directives, to the
 * sinks that receive events. The filter and the sink are global, so tests that log through the
 * free functions first create a CaptureSink, which installs its own pair and puts the former one
 * back when destroyed. The file tests call a file sink directly, then install one globally to see
 * the filter and the file work together.
 */
#include "core/log.hpp"

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using core::DateTime;
using core::log::Filter;
using core::log::Level;

TEST(LogLine, FormatMatchesTheFileLayout) {
    // 2025-03-01T08:15:02.123456Z
    const DateTime at = DateTime::from_unix(1740816902, 123'456'789);
    // The level is right-aligned to five characters, which is why INFO follows two spaces and
    // ERROR one. Nanoseconds are cut to microseconds, not rounded: 123,456,789 prints as .123456,
    // and 999 further down prints as .000000.
    EXPECT_EQ(core::log::format_line(Level::Info, "corvanta", "Corvanta v0.95.33 starting...", at),
              "2025-03-01T08:15:02.123456Z  INFO corvanta: Corvanta v0.95.33 starting...\n");
    EXPECT_EQ(core::log::format_line(Level::Error, "corvanta_storage_sqlite", "x", DateTime::from_unix(0)),
              "1970-01-01T00:00:00.000000Z ERROR corvanta_storage_sqlite: x\n");
    EXPECT_EQ(core::log::format_line(Level::Warn, "a::b", "w", DateTime::from_unix(0, 999)),
              "1970-01-01T00:00:00.000000Z  WARN a::b: w\n");
    EXPECT_EQ(core::log::format_line(Level::Debug, "t", "d", DateTime::from_unix(0, 1000)),
              "1970-01-01T00:00:00.000001Z DEBUG t: d\n");
    // A line break in the message is written as it is, so one event can span several lines of the
    // file.
    EXPECT_EQ(core::log::format_line(Level::Trace, "t", "first\nsecond", DateTime::from_unix(0)),
              "1970-01-01T00:00:00.000000Z TRACE t: first\nsecond\n");
    // The last argument turns on colour; the escape codes enclose the padded level, not just its
    // name.
    EXPECT_EQ(core::log::format_line(Level::Info, "t", "m", DateTime::from_unix(0), true),
              "1970-01-01T00:00:00.000000Z \x1b[32m INFO\x1b[0m t: m\n");
}

TEST(LogLevel, NamesParseCaseInsensitively) {
    EXPECT_EQ(core::log::parse_level("warn"), Level::Warn);
    EXPECT_EQ(core::log::parse_level("TRACE"), Level::Trace);
    EXPECT_EQ(core::log::parse_level("Info"), Level::Info);
    // Only the five level names parse. "off" has a meaning in filter directives but is not a level
    // an event can have.
    EXPECT_EQ(core::log::parse_level("warning"), std::nullopt);
    EXPECT_EQ(core::log::parse_level("off"), std::nullopt);
}

TEST(LogFilter, Directives) {
    struct Probe {
        Level level;
        const char* target;
        bool passes;
    };
    struct Case {
        const char* directives;
        std::vector<Probe> probes;
    };
    // A directive lets through its own level and the more severe ones. With
    // "info,corvanta_storage_sqlite=debug", a debug event from corvanta_storage_sqlite::migrate
    // matches the named target and passes, while one from corvanta falls back to the bare "info"
    // and is dropped. A named target can also narrow the default: under "debug,noisy=error" a
    // warning from noisy is dropped.
    const Case cases[] = {
        {"info", {{Level::Error, "corvanta", true}, {Level::Info, "x::y", true}, {Level::Debug, "corvanta", false}}},
        {"warn", {{Level::Warn, "corvanta", true}, {Level::Info, "corvanta", false}}},
        {"", {{Level::Error, "corvanta", false}}},
        {"off", {{Level::Error, "corvanta", false}}},
        {"info,corvanta_storage_sqlite=debug",
         {{Level::Debug, "corvanta_storage_sqlite", true},
          {Level::Trace, "corvanta_storage_sqlite", false},
          {Level::Debug, "corvanta_storage_sqlite::migrate", true},
          {Level::Debug, "corvanta", false},
          {Level::Info, "corvanta", true}}},
        // A target covers paths below it, not names that merely start the same.
        {"corvanta=debug",
         {{Level::Debug, "corvanta", true},
          {Level::Debug, "corvanta::server", true},
          {Level::Error, "corvanta_api", false},
          {Level::Error, "other", false}}},
        // A bare target lets every level through; nothing else is logged.
        {"integrations", {{Level::Trace, "integrations", true}, {Level::Error, "corvanta", false}}},
        // The most specific directive decides, in either order.
        {"corvanta_api::routes=off,corvanta_api=trace",
         {{Level::Error, "corvanta_api::routes::journal", false}, {Level::Trace, "corvanta_api::auth", true}}},
        {"debug,noisy=error",
         {{Level::Warn, "noisy", false}, {Level::Error, "noisy", true}, {Level::Debug, "quiet", true}}},
        {" warn , corvanta = trace ,", {{Level::Trace, "corvanta", true}, {Level::Info, "other", false}}},
        {"info,debug", {{Level::Debug, "x", true}}},  // the later one for the same target wins
        {"ERROR", {{Level::Error, "x", true}, {Level::Warn, "x", false}}},
    };
    for (const auto& c : cases) {
        const auto filter = Filter::parse(c.directives);
        // Stops the test here on a failed parse, since the probes below dereference the filter.
        ASSERT_TRUE(filter.has_value()) << c.directives;
        for (const auto& p : c.probes)
            EXPECT_EQ(filter->allows(p.level, p.target), p.passes)
                << "'" << c.directives << "' " << core::log::level_name(p.level) << " " << p.target;
    }
}

TEST(LogFilter, BadLevelAfterEqualsRejectsTheWholeValue) {
    EXPECT_FALSE(Filter::parse("corvanta=verbose").has_value());
    EXPECT_FALSE(Filter::parse("info,corvanta=dbug").has_value());
    // A level with nothing before the "=" is refused as well, rather than read as a default for
    // all targets.
    EXPECT_FALSE(Filter::parse("=info").has_value());
    // The error holds just the directive that failed, not the whole value.
    EXPECT_EQ(Filter::parse("info,corvanta=dbug").error(), "corvanta=dbug");

    // set_filter falls back to "info" for a value that does not parse.
    core::log::CaptureSink capture;
    // The capture starts out at "trace", so debug being off afterwards shows that the bad value
    // did replace the filter. The capture also undoes this change when the test ends.
    core::log::set_filter("corvanta=verbose");
    EXPECT_TRUE(core::log::enabled(Level::Info, "corvanta"));
    EXPECT_FALSE(core::log::enabled(Level::Debug, "corvanta"));
}

TEST(LogFilter, MaxLevel) {
    EXPECT_EQ(Filter::parse("info")->max_level(), Level::Info);
    // The result is the most verbose level that some target can pass, here trace because of "a"
    // alone. It is empty when no event can pass.
    EXPECT_EQ(Filter::parse("warn,a=trace")->max_level(), Level::Trace);
    EXPECT_EQ(Filter::parse("off")->max_level(), std::nullopt);
    EXPECT_EQ(Filter::parse("")->max_level(), std::nullopt);
}

TEST(LogCapture, CapturesFilteredEventsAndRestores) {
    {
        core::log::CaptureSink capture("info");
        core::log::info("corvanta", "Corvanta v{} starting...", "0.95.33");
        core::log::debug("corvanta", "hidden {}", 1);
        core::log::error("corvanta_storage_sqlite", "Storage error: {}", "disk I/O error");
        // This call takes finished text, so braces in it are not read as format fields.
        core::log::write(Level::Warn, "integrations", "raw {not a format}");
        // Captured lines leave out the time and the padding of the level, which lets them be
        // compared exactly.
        EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                       "INFO corvanta: Corvanta v0.95.33 starting...",
                                       "ERROR corvanta_storage_sqlite: Storage error: disk I/O error",
                                       "WARN integrations: raw {not a format}",
                                   }));
        EXPECT_TRUE(capture.contains("disk I/O"));
        EXPECT_FALSE(capture.contains("hidden"));
        ASSERT_EQ(capture.records().size(), 3u);
        EXPECT_EQ(capture.records()[1].level, Level::Error);
        EXPECT_EQ(capture.messages().front(), "Corvanta v0.95.33 starting...");
        {
            // The inner capture takes over both sink and filter. Its block has to end before the
            // next event, which must reach the outer capture again.
            core::log::CaptureSink inner;  // default "trace": everything
            core::log::trace("x", "deep");
            EXPECT_EQ(inner.messages(), std::vector<std::string>{"deep"});
        }
        core::log::info("corvanta", "after inner");
        EXPECT_TRUE(capture.contains("after inner"));
        EXPECT_FALSE(core::log::enabled(Level::Trace, "x"));  // outer filter back in place
        capture.clear();
        EXPECT_TRUE(capture.lines().empty());
    }
}

TEST(LogCapture, ArgumentsAreNotFormattedWhenDisabled) {
    int formatted = 0;
    core::log::CaptureSink capture("warn");
    const auto describe = [&formatted] {
        ++formatted;
        return std::string("x");
    };
    // C++ evaluates arguments before the call, so describe() would run even for a dropped event;
    // the enabled() check is what skips it. Only the warning below raises the count.
    if (core::log::enabled(Level::Debug, "t")) core::log::debug("t", "{}", describe());
    core::log::warn("t", "{}", describe());
    EXPECT_EQ(formatted, 1);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"x"});
}

TEST(LogCapture, ConcurrentWritersKeepWholeLines) {
    core::log::CaptureSink capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            // The thread number is captured by value because the loop goes on changing t while the
            // threads run.
            for (int i = 0; i < 200; ++i) core::log::info("corvanta", "thread {} line {}", t, i);
        });
    for (auto& th : threads) th.join();
    const auto messages = capture.messages();
    // Eight threads with 200 events each make 1600; a smaller count would mean that events were
    // lost. All threads are joined before the messages are read.
    ASSERT_EQ(messages.size(), 1600u);
    for (const auto& m : messages) EXPECT_TRUE(m.starts_with("thread ")) << m;
}

// Gives each test an empty directory and removes it afterwards, also when an assertion ends the
// test early. The process id in the name keeps test processes running at the same time apart.
class LogFile : public testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("corvanta_log_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Reads the bytes unchanged. A file that cannot be opened gives an empty string, so callers
    // must check for text they expect.
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::filesystem::path dir_;
};

TEST_F(LogFile, AppendsFormattedLinesAcrossOpens) {
    const auto path = dir_ / "corvanta.log";
    // Each round opens the same path anew and writes two events, the second with a line break, so
    // three lines a round and six in all. If opening emptied the file, only three would remain.
    for (int start = 0; start < 2; ++start) {
        auto sink = core::log::file_sink(path);
        ASSERT_TRUE(sink.has_value());
        (*sink)(Level::Info, "corvanta", "Corvanta v0.95.33 starting...");
        (*sink)(Level::Error, "corvanta_storage_sqlite", "statement failed:\nALTER TABLE x");
    }
    const std::string text = read(path);
    std::vector<std::string> lines;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u) << text;
    EXPECT_TRUE(text.ends_with("\n"));
    for (int start = 0; start < 2; ++start) {
        const auto& banner = lines[static_cast<std::size_t>(start * 3)];
        // The time of writing is not known, so only its shape is checked: a stamp such as
        // 2025-03-01T08:15:02.123456Z has 27 characters, with the "Z" at index 26.
        ASSERT_EQ(banner.size(), 27u + std::string("  INFO corvanta: Corvanta v0.95.33 starting...").size());
        EXPECT_EQ(banner[4], '-');
        EXPECT_EQ(banner[10], 'T');
        EXPECT_EQ(banner[19], '.');
        EXPECT_EQ(banner[26], 'Z');
        EXPECT_TRUE(banner.ends_with("Z  INFO corvanta: Corvanta v0.95.33 starting..."));
        EXPECT_TRUE(lines[static_cast<std::size_t>(start * 3 + 1)].ends_with(
            " ERROR corvanta_storage_sqlite: statement failed:"));
        // The second half of a split message carries no time or level of its own.
        EXPECT_EQ(lines[static_cast<std::size_t>(start * 3 + 2)], "ALTER TABLE x");
    }
}

TEST_F(LogFile, UnopenablePathGivesNoSink) {
    EXPECT_FALSE(core::log::file_sink(dir_ / "missing" / "corvanta.log").has_value());
    // The temporary stream closes at the end of the statement, leaving a regular file where the
    // next path needs a directory.
    std::ofstream(dir_ / "file") << "x";
    EXPECT_FALSE(core::log::file_sink(dir_ / "file" / "corvanta.log").has_value());
}

TEST_F(LogFile, GlobalSinkReceivesFilteredEvents) {
    const auto path = dir_ / "global.log";
    {
        core::log::CaptureSink guard("warn");  // restores sink and filter at the end
        auto sink = core::log::file_sink(path);
        ASSERT_TRUE(sink.has_value());
        // Replaces the sink of the guard, which must already exist so that the earlier sink and
        // filter are the ones restored.
        core::log::set_sink(*sink);
        core::log::info("corvanta", "not written");
        core::log::warn("corvanta", "written {}", 1);
        // An empty filter lets nothing through, so even the error below must not reach the file.
        core::log::set_filter("");
        core::log::error("corvanta", "nothing at all");
    }
    const std::string text = read(path);
    EXPECT_NE(text.find(" WARN corvanta: written 1\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("not written"), std::string::npos);
    EXPECT_EQ(text.find("nothing at all"), std::string::npos);
}

}  // namespace
