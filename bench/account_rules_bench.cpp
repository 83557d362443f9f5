// The server's memory while twelve clients at once read every rule of a company that holds
// 100,000 of them: each client walks the company's suggestion rules page by page, as the list
// answers them (the default page first, then `page` after `page` until the total is read), over
// HTTP through the production assembly. A list that answered every rule at once built the whole
// answer in memory for each reader, some 14 MB of JSON here and many times that as records.
//
// The figures: the resident size before the reads (rss_before_MB) and the largest seen during them
// (rss_peak_MB, sampled every millisecond; the bound is 500 MB), the rules the clients read in all
// (rules_read: 12 times 100,000, every rule once per client), the pages (pages), the largest answer
// (largest_answer_KB) and any answer that was not a 200 (other_answers: 0).
//
// Beside them, one client alone: every page of the rules in turn against the one export of the
// same rules, in one run on one server, each priced in the server's CPU (the process's CPU less
// the client thread's own): pages_cpu_s, export_cpu_s and their ratio pages_per_export (at most 3;
// a list that counted every rule and skipped every rule before the page for each page cost some
// fifty times the export), with the server CPU of page 1 and of page 100 (page1_cpu_ms,
// page100_cpu_ms, alike when a page's cost does not grow with its number).
//
// Environment: TMPDIR (where the database lives).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_rules.hpp"
#include "bench_served.hpp"
#include "bench_server.hpp"
#include "core/log.hpp"
#include "http_load.hpp"
#include "server_heap_main.hpp"
#include "sql/pool.hpp"

namespace {

constexpr unsigned readers = 12;
constexpr int rules = 100'000;
constexpr std::string_view session_id = "bench-session-rules-0123456789";

// The server as start-up assembles it over a fresh seeded database holding the rules.
bench_served::ServedBooks rules_server() {
    return {"account_rules_bench", session_id, [](sqlite::Pool& pool) { bench_rules::add_company_rules(pool, rules); }};
}

// What the clients of one run count: the answers that were not a 200 and the largest answer.
struct Tally {
    std::atomic<std::int64_t> other{0};
    std::atomic<std::size_t> largest{0};
    void saw(std::size_t bytes) {
        for (std::size_t was = largest; bytes > was && !largest.compare_exchange_weak(was, bytes);) {}
    }
};

// Serves the rules and runs `readers` clients at once, each as `client(port, head, tally)`, the
// resident size sampled meanwhile; sets the figures both benches give.
template <class Client>
void twelve_clients(benchmark::State& state, const Client& client) {
    const bench_served::ServedBooks server = rules_server();
    const std::uint16_t port = server.http->port();
    const std::string head = "x-session-id: " + std::string(session_id) + "\r\n";
    const long before_kib = bench_support::status_kib("self", "VmRSS:");
    bench_served::PeakSampler resident([] { return bench_support::status_kib("self", "VmRSS:"); });
    Tally tally;
    std::vector<std::thread> clients;
    for (unsigned i = 0; i < readers; ++i) clients.emplace_back([&] { client(port, head, tally); });
    for (auto& running : clients) running.join();
    resident.stop();
    state.counters["rss_before_MB"] = static_cast<double>(before_kib) / 1024;
    state.counters["rss_peak_MB"] = static_cast<double>(resident.peak()) / 1024;
    state.counters["largest_answer_KB"] = static_cast<double>(tally.largest.load()) / 1024;
    state.counters["other_answers"] = static_cast<double>(tally.other.load());
}

void BM_TwelveReadersOfAHundredThousandRules(benchmark::State& state) {
    core::log::set_filter("error");
    for (auto _ : state) {
        std::atomic<std::int64_t> read{0};
        std::atomic<std::int64_t> pages{0};
        twelve_clients(state, [&](std::uint16_t port, const std::string& head, Tally& tally) {
            std::int64_t seen = 0;
            // The first request names no page, as a caller that knows of none sends it.
            for (int page = 1;; ++page) {
                const std::string target = "/api/v1/account-rules/suggestions?scope=company" +
                                           (page == 1 ? std::string() : "&page=" + std::to_string(page));
                const auto answer = bench_server::request(port, "GET", target, head, {}, true);
                ++pages;
                if (answer.status != 200) {
                    ++tally.other;
                    return;
                }
                tally.saw(answer.body.size());
                const auto body = nlohmann::json::parse(answer.body, nullptr, false);
                if (body.is_discarded() || !body.contains("items")) {
                    ++tally.other;
                    return;
                }
                const auto count = static_cast<std::int64_t>(body["items"].size());
                seen += count;
                if (count == 0 || seen >= body.value("total", std::int64_t{0})) break;
            }
            read += seen;
        });
        state.counters["rules_read"] = static_cast<double>(read.load());
        state.counters["pages"] = static_cast<double>(pages.load());
    }
}
BENCHMARK(BM_TwelveReadersOfAHundredThousandRules)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The same company's rules as twelve export documents at once (the export is one document, not
// paged): the same figures, for the price of a document that holds every rule.
void BM_TwelveExportsOfAHundredThousandRules(benchmark::State& state) {
    core::log::set_filter("error");
    for (auto _ : state) {
        twelve_clients(state, [](std::uint16_t port, const std::string& head, Tally& tally) {
            const auto answer =
                bench_server::request(port, "GET", "/api/v1/account-rules/export?kind=suggestion", head, {}, false);
            if (answer.status != 200) ++tally.other;
            tally.saw(answer.bytes);
        });
    }
}
BENCHMARK(BM_TwelveExportsOfAHundredThousandRules)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The server CPU of `read` (run on the calling thread): the process's CPU less this thread's.
template <class Read>
double server_cpu_seconds(const Read& read) {
    const auto process_before = bench_load::process_cpu_time();
    const auto thread_before = bench_load::thread_cpu_time();
    read();
    const auto spent =
        (bench_load::process_cpu_time() - process_before) - (bench_load::thread_cpu_time() - thread_before);
    return std::chrono::duration<double>(spent).count();
}

// One client reads every page in turn, after the export of the same rules, on one server.
void BM_EveryPageInTurnBesideTheExport(benchmark::State& state) {
    core::log::set_filter("error");
    for (auto _ : state) {
        const bench_served::ServedBooks server = rules_server();
        const std::uint16_t port = server.http->port();
        const std::string head = "x-session-id: " + std::string(session_id) + "\r\n";
        std::int64_t other = 0;
        std::int64_t read = 0;
        int pages = 0;
        std::map<int, double> page_cpu;
        const double export_cpu = server_cpu_seconds([&] {
            const auto answer =
                bench_server::request(port, "GET", "/api/v1/account-rules/export?kind=suggestion", head, {}, false);
            if (answer.status != 200) ++other;
        });
        const double pages_cpu = server_cpu_seconds([&] {
            for (int page = 1;; ++page) {
                const std::string target = "/api/v1/account-rules/suggestions?scope=company" +
                                           (page == 1 ? std::string() : "&page=" + std::to_string(page));
                bench_server::Answer answer;
                page_cpu[page] =
                    server_cpu_seconds([&] { answer = bench_server::request(port, "GET", target, head, {}, true); });
                ++pages;
                const auto body = nlohmann::json::parse(answer.body, nullptr, false);
                if (answer.status != 200 || body.is_discarded() || !body.contains("items")) {
                    ++other;
                    return;
                }
                const auto count = static_cast<std::int64_t>(body["items"].size());
                read += count;
                if (count == 0 || read >= body.value("total", std::int64_t{0})) break;
            }
        });
        state.counters["export_cpu_s"] = export_cpu;
        state.counters["pages_cpu_s"] = pages_cpu;
        state.counters["pages_per_export"] = pages_cpu / export_cpu;
        state.counters["page1_cpu_ms"] = page_cpu[1] * 1000;
        state.counters["page100_cpu_ms"] = page_cpu[100] * 1000;
        state.counters["pages"] = pages;
        state.counters["rules_read"] = static_cast<double>(read);
        state.counters["other_answers"] = static_cast<double>(other);
    }
}
BENCHMARK(BM_EveryPageInTurnBesideTheExport)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench_support::run_with_server_heap(argc, argv); }
