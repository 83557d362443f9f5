// The room large downloads take on the disk, and account rules imported twice. Twenty clients at
// once (the export's rate limit for one caller) export every suggestion rule of a company that
// holds 100,000 of them (some 4.5 MB of JSON each, written to a file past 1 MB): without a bound
// forty exports took 2 GB on the database's own disk, where a full disk stops every company's
// writes. The files of every download together hold at most the spool bound
// (CORVANTA_SPOOL_MAX_BYTES; 64 MB here, below what twenty exports take): an export that would
// pass it is answered 503 and writes nothing.
//
// The figures: the bound (bound_MB), the most the downloads' files held at once (spooled_peak_MB,
// sampled every millisecond; never above the bound), the exports answered whole (answered) and
// refused (refused_503; together 20, nothing else: other_answers 0, other_status the last such
// status), and what the files hold half a second after every answer was read (spooled_after_MB: 0).
// The import: one document of 9,000 company rules imported into the company twice; the first
// stores them all (first_stored), the second none (second_stored: 0), each in `first_s` and
// `second_s` seconds.
//
// Environment: TMPDIR (where the database and the downloads' files live).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_rules.hpp"
#include "bench_served.hpp"
#include "bench_server.hpp"
#include "core/log.hpp"
#include "http/spooled_download.hpp"
#include "server_heap_main.hpp"
#include "sql/pool.hpp"

namespace {

// As many as the export's rate limit lets one caller make at once.
constexpr unsigned exporters = 20;
constexpr int rules = 100'000;
constexpr std::uint64_t bound = 64ULL * 1024 * 1024;
constexpr std::string_view session_id = "bench-session-spool-0123456789";

void BM_TwentyExportsUnderTheSpoolBound(benchmark::State& state) {
    core::log::set_filter("error");
    const std::uint64_t before = api::spool_bound();
    api::set_spool_bound(bound);
    for (auto _ : state) {
        const bench_served::ServedBooks server{"spool_bound_bench", session_id,
                                               [](sqlite::Pool& pool) { bench_rules::add_company_rules(pool, rules); }};
        const std::uint16_t port = server.http->port();
        const std::string head = "x-session-id: " + std::string(session_id) + "\r\n";
        bench_served::PeakSampler spooled([] { return static_cast<std::int64_t>(api::spooled_bytes()); });
        std::atomic<int> answered{0};
        std::atomic<int> refused{0};
        std::atomic<int> other{0};
        std::atomic<int> last_other{0};
        std::vector<std::thread> clients;
        for (unsigned i = 0; i < exporters; ++i) {
            clients.emplace_back([&] {
                const auto answer =
                    bench_server::request(port, "GET", "/api/v1/account-rules/export?kind=suggestion", head, {}, false);
                if (answer.status == 200) {
                    ++answered;
                } else if (answer.status == 503) {
                    ++refused;
                } else {
                    ++other;
                    last_other = answer.status;
                }
            });
        }
        for (auto& client : clients) client.join();
        spooled.stop();
        // The last answers' files go once the server has let go of their connections.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        state.counters["bound_MB"] = static_cast<double>(bound) / (1024 * 1024);
        state.counters["spooled_peak_MB"] = static_cast<double>(spooled.peak()) / (1024 * 1024);
        state.counters["spooled_after_MB"] = static_cast<double>(api::spooled_bytes()) / (1024 * 1024);
        state.counters["answered"] = answered.load();
        state.counters["refused_503"] = refused.load();
        state.counters["other_answers"] = other.load();
        state.counters["other_status"] = last_other.load();
    }
    api::set_spool_bound(before);
}
BENCHMARK(BM_TwentyExportsUnderTheSpoolBound)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void no_rules(sqlite::Pool&) {}

void BM_TheSameDocumentImportedTwice(benchmark::State& state) {
    core::log::set_filter("error");
    nlohmann::json suggestions = nlohmann::json::array();
    for (int i = 0; i < 9'000; ++i) {
        suggestions.push_back({{"scope", "company"},
                               {"prefix", std::to_string(100000 + i)},
                               {"account_type", "any"},
                               {"section_label", "Sectie " + std::to_string(i % 40)},
                               {"priority", i % 100},
                               {"notes", "Eigen regel " + std::to_string(i)}});
    }
    const std::string body =
        nlohmann::json{{"company_id", "default"}, {"data", {{"version", 1}, {"suggestions", suggestions}}}}.dump();
    for (auto _ : state) {
        const bench_served::ServedBooks server{"spool_import_bench", session_id, no_rules};
        const std::uint16_t port = server.http->port();
        const std::string head = "x-session-id: " + std::string(session_id) + "\r\ncontent-type: application/json\r\n";
        const auto import_once = [&](const char* stored, const char* seconds) {
            const auto started = std::chrono::steady_clock::now();
            const auto answer = bench_server::request(port, "POST", "/api/v1/account-rules/import?company_id=default",
                                                      head, body, true);
            state.counters[seconds] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            const auto parsed = nlohmann::json::parse(answer.body, nullptr, false);
            state.counters[stored] =
                answer.status == 200 && !parsed.is_discarded() ? parsed.value("imported_suggestions", -1) : -1;
        };
        import_once("first_stored", "first_s");
        import_once("second_stored", "second_s");
    }
}
BENCHMARK(BM_TheSameDocumentImportedTwice)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench_support::run_with_server_heap(argc, argv); }
