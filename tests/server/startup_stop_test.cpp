// How the real executable stops and answers under pressure: SIGTERM and the restart route finish
// the requests under way and the queued rows first, a request that would run for ever keeps the
// stop within its grace, and writes waiting for a lock held elsewhere stall no read.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "modules/auth/public/password.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/date.hpp"
#include "modules/groups/public/seed.hpp"
#include "seeded_database.hpp"
#include "server/first_admin.hpp"
#include "server/seed.hpp"
#include "shared/settings.hpp"
#include "sql/sqlite.hpp"
#include "startup_process.hpp"
#include "support/free_port.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace startup_process;

// A settings save: a write whose audit row the request log appends in the background after the
// answer. A query field makes each row's details its own.
std::string setting_save(const std::string& session, int n, bool keep_alive) {
    const std::string body = R"({"key":"stop_check_)" + std::to_string(n) + R"(","value":"v"})";
    return "POST /api/v1/settings?company_id=default&n=stop_" + std::to_string(n) +
           " HTTP/1.1\r\nHost: x\r\nx-session-id: " + session + (keep_alive ? "" : "\r\nConnection: close") +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Reads one answer (head and its Content-Length body) from `fd`; empty when the connection ended
// first.
std::string read_answer(int fd) {
    std::string answer;
    char buffer[4096];
    for (;;) {
        const auto head_end = answer.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            std::smatch length;
            const std::string head = answer.substr(0, head_end);
            const std::size_t body =
                std::regex_search(head, length, std::regex(R"((?:^|\r\n)content-length: *(\d+))", std::regex::icase))
                    ? std::stoul(length[1].str())
                    : 0;
            if (answer.size() >= head_end + 4 + body) return answer;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return {};
        answer.append(buffer, static_cast<std::size_t>(n));
    }
}

// SIGTERM ended the process at once: audit rows of answered writes still queued were lost and a
// request under way got no answer. Now the listener closes, the requests under way are answered,
// the queued rows are written, the log is checkpointed and the process exits with 0.
TEST_F(StartupProcess, SigtermFinishesTheRequestsUnderWayAndTheQueuedRowsThenExitsZero) {
    auto env = base_env();
    env["ADMIN_PASSWORD"] = "stop-pw";
    env["CORVANTA_STOP_GRACE_SECONDS"] = "10";
    const fs::path log = dir.path() / "corvanta.log";
    auto process = start_serving(env, log);
    const std::string session = log_in(port, "stop-pw");
    ASSERT_FALSE(session.empty()) << read_file(log);

    // A request whose head has arrived and whose body has not when the signal comes.
    const int slow = connect_to(port);
    ASSERT_GE(slow, 0);
    const std::string slow_request = setting_save(session, 0, false);
    const std::size_t cut = slow_request.size() - 5;
    ASSERT_TRUE(send_all(slow, slow_request.substr(0, cut)));

    // Clients writing over keep-alive connections; the signal comes while they write.
    constexpr int clients = 6;
    std::atomic<int> next{1};
    std::atomic<bool> stop_sending{false};
    std::mutex answered_mutex;
    std::vector<int> answered;
    std::vector<std::thread> writers;
    for (int c = 0; c < clients; ++c) {
        writers.emplace_back([&] {
            int fd = -1;
            while (!stop_sending) {
                if (fd < 0 && (fd = connect_to(port)) < 0) return;  // the listener is gone
                const int n = next++;
                if (!send_all(fd, setting_save(session, n, true))) {
                    ::close(fd);
                    fd = -1;
                    continue;
                }
                const std::string answer = read_answer(fd);
                if (answer.starts_with("HTTP/1.1 200")) {
                    std::lock_guard lock(answered_mutex);
                    answered.push_back(n);
                }
                if (answer.empty() || answer.find("\r\nconnection: close") != std::string::npos ||
                    answer.find("\r\nConnection: close") != std::string::npos) {
                    ::close(fd);
                    fd = -1;
                }
            }
            if (fd >= 0) ::close(fd);
        });
    }
    while (next.load() < 60) std::this_thread::sleep_for(5ms);
    const auto signalled = std::chrono::steady_clock::now();
    process->signal(SIGTERM);
    std::this_thread::sleep_for(300ms);
    // The request under way is still read and answered.
    EXPECT_TRUE(send_all(slow, slow_request.substr(cut)));
    const std::string slow_answer = read_answer(slow);
    ::close(slow);
    EXPECT_TRUE(slow_answer.starts_with("HTTP/1.1 200")) << slow_answer;
    if (slow_answer.starts_with("HTTP/1.1 200")) answered.push_back(0);

    const auto status = process->wait_exit(40s);
    stop_sending = true;
    for (auto& w : writers) w.join();
    EXPECT_EQ(status, 0) << process->err() << read_file(log);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 35s);
    const std::string text = read_file(log);
    EXPECT_NE(text.find("SIGTERM received: stopping gracefully"), std::string::npos) << text;
    EXPECT_NE(text.find("INFO corvanta: Stopped"), std::string::npos) << text;
    EXPECT_EQ(http(port, "GET", "/"), "") << "the listener is closed";

    // The clean stop leaves no log to replay.
    std::error_code ec;
    const auto wal_size = fs::file_size(dir.path() / "data" / "corvanta.db-wal", ec);
    if (!ec) {
        EXPECT_EQ(wal_size, 0u);
    }

    // Every answered write has its audit row.
    ASSERT_GT(answered.size(), 50u);
    auto db = sqlite::Connection::open((dir.path() / "data" / "corvanta.db").string());
    ASSERT_TRUE(db.has_value());
    std::set<int> logged;
    auto rows = db->query("SELECT details FROM audit_log WHERE action = 'POST' AND entity_type = 'settings'");
    ASSERT_TRUE(rows.has_value());
    for (const auto& row : *rows) {
        std::smatch found;
        const std::string details = row.get_at<std::string>(0).value_or("");
        if (std::regex_search(details, found, std::regex(R"(n=stop_(\d+))"))) logged.insert(std::stoi(found[1].str()));
    }
    std::vector<int> missing;
    for (const int n : answered) {
        if (!logged.contains(n)) missing.push_back(n);
    }
    EXPECT_TRUE(missing.empty()) << missing.size() << " of " << answered.size() << " answered writes have no row";
}

// One request for the year 2147483647 made the multi-year report list years until memory ran
// out, and the depreciation schedule walk years for ever: the handler burnt a core after its
// client had gone, and SIGTERM waited for it. Both are refused where the query is decoded, the
// client that gives up leaves nothing at work, and the stop takes no longer than its grace.
TEST_F(StartupProcess, YearAtTheEndOfTheIntegerRangeIsRefusedAndTheStopKeepsItsGrace) {
    auto env = base_env();
    env["ADMIN_PASSWORD"] = "year-pw";
    env["CORVANTA_STOP_GRACE_SECONDS"] = "3";
    const fs::path log = dir.path() / "corvanta.log";
    auto process = start_serving(env, log);
    const std::string session = log_in(port, "year-pw");
    ASSERT_FALSE(session.empty()) << read_file(log);

    auto ask = [&](const std::string& method, const std::string& target, const std::string& body) {
        const int fd = connect_to(port);
        if (fd < 0) return std::string();
        timeval limit{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const std::string request = method + " " + target + " HTTP/1.1\r\nHost: x\r\nx-session-id: " + session +
                                    "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        std::string answer = send_all(fd, request) ? read_answer(fd) : std::string();
        ::close(fd);
        return answer;
    };
    const std::string asset = ask(
        "POST", "/api/v1/annual-report/fixed-assets?company_id=default",
        R"({"company_id":"default","description":"Bureau","purchase_date":"2024-07-15","purchase_price":"1000.00"})");
    ASSERT_TRUE(asset.starts_with("HTTP/1.1 200")) << asset;

    const auto asked = std::chrono::steady_clock::now();
    const std::string schedule =
        ask("POST", "/api/v1/annual-report/fixed-assets/calculate-depreciation?company_id=default&year=2147483647", "");
    const std::string years =
        ask("GET", "/api/v1/annual-report/multi-year?company_id=default&fiscal_year=2147483647", "");
    EXPECT_TRUE(schedule.starts_with("HTTP/1.1 400")) << schedule;
    EXPECT_NE(schedule.find("expected a year from 1 to 9999"), std::string::npos) << schedule;
    EXPECT_TRUE(years.starts_with("HTTP/1.1 400")) << years;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 15s);

    // A client that sends the schedule's request and leaves at once.
    const int gone = connect_to(port);
    ASSERT_GE(gone, 0);
    EXPECT_TRUE(
        send_all(gone,
                 "POST /api/v1/annual-report/fixed-assets/calculate-depreciation?company_id=default&year=2147483647"
                 " HTTP/1.1\r\nHost: x\r\nx-session-id: " +
                     session + "\r\nContent-Length: 0\r\n\r\n"));
    ::close(gone);
    std::this_thread::sleep_for(200ms);

    const auto signalled = std::chrono::steady_clock::now();
    process->signal(SIGTERM);
    EXPECT_EQ(process->wait_exit(40s), 0) << process->err() << read_file(log);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 15s);
    EXPECT_NE(read_file(log).find("INFO corvanta: Stopped"), std::string::npos) << read_file(log);
}

// A JSON POST of the signed-in session, head and body in one piece, the connection closed after.
std::string json_post(const std::string& session, const std::string& target, const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\nHost: x\r\nx-session-id: " + session +
           "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// A booking of today on the demo books, as a client sends it: small, with its head.
std::string booking_request(const std::string& session, int n) {
    const core::Date today = core::Date::today_local();
    const std::string date = today.to_string();
    const std::string line =
        R"("effective_date":")" + date + R"(","description":"lock )" + std::to_string(n) + R"(","amount":"10.00")";
    const std::string body = R"({"company_id":"default","id":0,"journal_id":"MEMO","description":"lock )" +
                             std::to_string(n) + R"(","period_number":)" + std::to_string(today.month()) +
                             R"(,"fiscal_year":)" + std::to_string(today.year()) + R"(,"date":")" + date +
                             R"(","lines":[{"line_nr":1,"account_id":"40100","debit_credit":"Debit",)" + line +
                             R"(},{"line_nr":2,"account_id":"11001","debit_credit":"Credit",)" + line + "}]}";
    return json_post(session, "/api/v1/journals/book?force=true", body);
}

// Another process holding the write lock for longer than the busy time-out: writes waiting for it
// took every handler thread and pooled connection, so even the public version read waited for the
// lock; later the bookings run on the network threads held the handler places while they waited,
// and six of them stalled the reads again. Reads now go on however many writes wait (ten here,
// bookings and other writes), and each write that gives up answers 503 with a key of its own (a
// broken disk stays 500 "error.storage").
TEST_F(StartupProcess, WriteLockHeldElsewhereStallsNoReadAndWritesAnswer503) {
    auto env = base_env();
    env["ADMIN_PASSWORD"] = "lock-pw";
    const fs::path log = dir.path() / "corvanta.log";
    auto process = start_serving(env, log);
    const std::string session = log_in(port, "lock-pw");
    ASSERT_FALSE(session.empty());
    {
        const int fd = connect_to(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(
            send_all(fd, json_post(session, "/api/v1/demo/seed?company_id=default", R"({"company_id":"default"})")));
        const std::string seeded = read_answer(fd);
        ::close(fd);
        ASSERT_TRUE(seeded.starts_with("HTTP/1.1 200")) << seeded.substr(0, 300);
        const int check = connect_to(port);
        ASSERT_GE(check, 0);
        ASSERT_TRUE(send_all(check, booking_request(session, 0)));
        const std::string booked = read_answer(check);
        ::close(check);
        ASSERT_TRUE(booked.starts_with("HTTP/1.1 200")) << booked.substr(0, 300);
    }

    auto holder = sqlite::Connection::open((dir.path() / "data" / "corvanta.db").string());
    ASSERT_TRUE(holder.has_value());
    ASSERT_TRUE(holder->execute_script("BEGIN IMMEDIATE"));

    // Ten writes, more than the server has handler threads or pooled connections: eight
    // bookings (run on the network threads, their writes handed to the write threads) and two
    // setting saves (run on the write threads whole).
    constexpr int writes = 10;
    std::vector<std::string> write_answers(writes);
    std::atomic<int> writes_answered{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < writes; ++i) {
        writers.emplace_back([&, i] {
            const int fd = connect_to(port);
            if (fd < 0) return;
            const std::string request =
                i < 8 ? booking_request(session, i + 1) : setting_save(session, 1000 + i, false);
            if (send_all(fd, request)) write_answers[i] = read_answer(fd);
            ++writes_answered;
            ::close(fd);
        });
    }
    std::this_thread::sleep_for(1s);  // the writes are waiting for the lock now

    // Several reads, one after the other, each answered while every write still waits.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string public_read = http(port, "GET", "/api/v1/settings/version");
        const int fd = connect_to(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, "GET /api/v1/settings?company_id=default HTTP/1.1\r\nHost: x\r\nx-session-id: " +
                                     session + "\r\nConnection: close\r\n\r\n"));
        const std::string signed_in_read = read_answer(fd);
        ::close(fd);
        EXPECT_EQ(writes_answered.load(), 0) << "the reads waited as long as the writes";
        EXPECT_TRUE(public_read.starts_with("HTTP/1.1 200")) << public_read;
        EXPECT_TRUE(signed_in_read.starts_with("HTTP/1.1 200")) << signed_in_read.substr(0, 300);
    }

    for (auto& w : writers) w.join();
    ASSERT_TRUE(holder->execute_script("ROLLBACK"));
    for (const std::string& answer : write_answers) {
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 503")) << answer.substr(0, 300);
        EXPECT_NE(answer.find(R"("error_key":"error.database_busy")"), std::string::npos) << answer;
        EXPECT_NE(header(answer, "retry-after"), std::nullopt);
    }
    // Once the lock is free, writes go through again.
    for (const std::string& request : {setting_save(session, 2000, false), booking_request(session, 2000)}) {
        const int again = connect_to(port);
        ASSERT_GE(again, 0);
        ASSERT_TRUE(send_all(again, request));
        EXPECT_TRUE(read_answer(again).starts_with("HTTP/1.1 200"));
        ::close(again);
    }
}

// The restart route ended the process 500 ms after its answer, whatever was under way. It stops
// the same way as SIGTERM now (the request under way answered, its row written) and then starts
// again in the same process.
TEST_F(StartupProcess, RestartFinishesTheRequestsUnderWayBeforeTheFreshStart) {
    auto env = base_env();
    env["ADMIN_PASSWORD"] = "restart-pw";
    const fs::path log = dir.path() / "corvanta.log";
    auto process = start_serving(env, log);
    const std::string session = log_in(port, "restart-pw");
    ASSERT_FALSE(session.empty());

    const int slow = connect_to(port);
    ASSERT_GE(slow, 0);
    const std::string slow_request = setting_save(session, 7, false);
    const std::size_t cut = slow_request.size() - 3;
    ASSERT_TRUE(send_all(slow, slow_request.substr(0, cut)));

    const int restart = connect_to(port);
    ASSERT_GE(restart, 0);
    ASSERT_TRUE(send_all(restart, "POST /api/v1/settings/restart HTTP/1.1\r\nHost: x\r\nx-session-id: " + session +
                                      "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"));
    const std::string restart_answer = read_answer(restart);
    ::close(restart);
    EXPECT_TRUE(restart_answer.starts_with("HTTP/1.1 200")) << restart_answer;
    ASSERT_TRUE(process->wait_for_log(log, "Stopping: no new connections", 0, 30s)) << read_file(log);
    EXPECT_TRUE(send_all(slow, slow_request.substr(cut)));
    const std::string slow_answer = read_answer(slow);
    ::close(slow);
    EXPECT_TRUE(slow_answer.starts_with("HTTP/1.1 200")) << slow_answer;

    // The same process starts again and serves.
    ASSERT_TRUE(process->wait_for_log(log, "Open http://", 1, 60s)) << read_file(log) << process->err();
    ASSERT_TRUE(listening(port));
    EXPECT_TRUE(process->running());
    const std::string text = read_file(log);
    EXPECT_LT(text.find("INFO corvanta: Stopped"), text.rfind("starting...")) << text;
    EXPECT_TRUE(http(port, "GET", "/").starts_with("HTTP/1.1 200"));
    auto db = sqlite::Connection::open((dir.path() / "data" / "corvanta.db").string());
    ASSERT_TRUE(db.has_value());
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM audit_log WHERE details LIKE '%n=stop_7%'"), 1);
}

}  // namespace
