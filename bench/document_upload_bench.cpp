// What a 20 MB upload costs the server over loopback HTTP, in the server's CPU (the process's CPU
// less the client thread's own), each beside its yardstick in the same run.
//
// BM_BodyReadBesideBareBeast: a 20 MB body to the server's HTTP/1.1 listener (spooled to a file as
// it arrives, the application answering at once) against Beast's own composed read of the same
// body into a file on a bare Beast server, the way the listener read an announced body before it
// kept the body's least rate (body_cpu_ms, bare_cpu_ms, body_per_bare: at most 1; the listener's
// own head and answer are in it). The least rate is in force, as start-up sets it. A listener
// that resumed a coroutine for every piece of the body read cost about twice its composed read.
//
// BM_UploadAfterTwentyStoredThatDay: a 20 MB document through the production assembly (POST
// /api/v1/documents) on a day with no upload against one after twenty documents of 20 MB were
// stored that day (first_cpu_ms, after_twenty_cpu_ms, after_twenty_per_first: about 1 when the
// day's upload budget reads no stored file's bytes), and after the same twenty with the index of
// the documents' days and sizes dropped, as the budget read them before it (without_index_cpu_ms,
// without_index_per_first). Three uploads each, the mean.
//
// Environment: TMPDIR (where the databases and the spooled bodies live).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "bare_servers.hpp"
#include "bench_served.hpp"
#include "bench_server.hpp"
#include "core/log.hpp"
#include "http_load.hpp"
#include "server/http_server.hpp"
#include "server_heap_main.hpp"
#include "sql/pool.hpp"

namespace {

constexpr std::size_t body_bytes = 20u * 1024 * 1024;
constexpr int uploads = 3;
constexpr int stored_before = 20;
constexpr std::string_view session_id = "bench-session-upload-0123456789";

// The server CPU of `send` (run on the calling thread): the process's CPU less this thread's.
template <class Send>
double server_cpu_ms(const Send& send) {
    const auto process_before = bench_load::process_cpu_time();
    const auto thread_before = bench_load::thread_cpu_time();
    send();
    const auto spent =
        (bench_load::process_cpu_time() - process_before) - (bench_load::thread_cpu_time() - thread_before);
    return std::chrono::duration<double, std::milli>(spent).count();
}

// The network threads of the body read's yardstick (bench_bare::BodyServer: Beast's composed read
// of an announced body into a file), as many as the listener measured beside it has handlers.
constexpr unsigned bare_threads = 4;

// A folder of its own under TMPDIR, removed at its end.
struct TempFolder {
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvanta_upload_bench_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::filesystem::path path;
};

void BM_BodyReadBesideBareBeast(benchmark::State& state) {
    core::log::set_filter("error");
    const std::string body(body_bytes, 'b');
    for (auto _ : state) {
        TempFolder folder;
        server::ServeOptions serve;
        serve.spool_parent = folder.path.string();
        serve.handler_threads = 4;
        auto started = server::HttpServer::start(
            "127.0.0.1", 0,
            [](api::Request& request) { return api::Response::text(200, std::to_string(request.body.size())); }, serve);
        if (!started) throw std::runtime_error(started.error().to_string());
        const std::unique_ptr<server::HttpServer> listener = std::move(*started);
        bench_bare::BodyServer bare(folder.path, bare_threads);
        double listener_ms = 0;
        double bare_ms = 0;
        int other = 0;
        for (int i = 0; i < uploads; ++i) {
            listener_ms += server_cpu_ms([&] {
                // The application answers the size of the body it was handed: all of it.
                const auto answer = bench_server::request(listener->port(), "POST", "/upload",
                                                          "content-type: application/octet-stream\r\n", body, true);
                if (answer.status != 200 || answer.body != std::to_string(body_bytes)) ++other;
            });
            bare_ms += server_cpu_ms([&] {
                if (bench_server::request(bare.port(), "POST", "/upload", "content-type: application/octet-stream\r\n",
                                          body)
                        .status != 200)
                    ++other;
            });
        }
        state.counters["body_cpu_ms"] = listener_ms / uploads;
        state.counters["bare_cpu_ms"] = bare_ms / uploads;
        state.counters["body_per_bare"] = listener_ms / bare_ms;
        state.counters["other_answers"] = other;
    }
}
BENCHMARK(BM_BodyReadBesideBareBeast)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A day's budget no upload of the bench reaches, and `stored` documents of 20 MB stored today;
// without the index of the documents' days and sizes unless `day_index`.
bench_served::ServedBooks upload_server(int stored, bool day_index = true) {
    return {"document_upload_bench", session_id, [stored, day_index](sqlite::Pool& pool) {
                if (!day_index) {
                    if (auto dropped = pool.execute("DROP INDEX idx_documents_day_sizes"); !dropped) {
                        throw std::runtime_error(dropped.error().to_string());
                    }
                }
                const auto run = [&](std::string_view sql, const auto&... values) {
                    if (auto done = pool.execute(sql, values...); !done) {
                        throw std::runtime_error(done.error().to_string());
                    }
                };
                run("INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', "
                    "'client_upload_daily_bytes', '1099511627776')");
                for (int i = 0; i < stored; ++i) {
                    run("INSERT INTO documents (id, company_id, filename, mime_type, size_bytes, data, uploaded_at, "
                        "uploaded_by) VALUES (?1, 'default', 'stored.pdf', 'application/pdf', ?2, zeroblob(?2), "
                        "datetime('now'), 'u_admin')",
                        "stored-" + std::to_string(i), static_cast<std::int64_t>(body_bytes));
                }
            }};
}

// The mean server CPU of `uploads` document uploads of 20 MB; counts an answer that was no 200.
double mean_upload_ms(std::uint16_t port, const std::string& body, int& other) {
    const std::string head =
        "x-session-id: " + std::string(session_id) + "\r\ncontent-type: multipart/form-data; boundary=XB\r\n";
    double total = 0;
    for (int i = 0; i < uploads; ++i) {
        total += server_cpu_ms([&] {
            if (bench_server::request(port, "POST", "/api/v1/documents?company_id=default", head, body).status != 200)
                ++other;
        });
    }
    return total / uploads;
}

void BM_UploadAfterTwentyStoredThatDay(benchmark::State& state) {
    core::log::set_filter("error");
    std::string body =
        "--XB\r\nContent-Disposition: form-data; name=\"file\"; filename=\"scan.pdf\"\r\nContent-Type: "
        "application/pdf\r\n\r\n%PDF-1.4\n";
    body.resize(body.size() + body_bytes - 9, 'p');
    body += "\r\n--XB--\r\n";
    for (auto _ : state) {
        int other = 0;
        double first = 0;
        double after_twenty = 0;
        {
            const bench_served::ServedBooks server = upload_server(0);
            first = mean_upload_ms(server.http->port(), body, other);
        }
        double without_index = 0;
        {
            const bench_served::ServedBooks server = upload_server(stored_before);
            after_twenty = mean_upload_ms(server.http->port(), body, other);
        }
        {
            const bench_served::ServedBooks server = upload_server(stored_before, false);
            without_index = mean_upload_ms(server.http->port(), body, other);
        }
        state.counters["first_cpu_ms"] = first;
        state.counters["after_twenty_cpu_ms"] = after_twenty;
        state.counters["after_twenty_per_first"] = after_twenty / first;
        state.counters["without_index_cpu_ms"] = without_index;
        state.counters["without_index_per_first"] = without_index / first;
        state.counters["other_answers"] = other;
    }
}
BENCHMARK(BM_UploadAfterTwentyStoredThatDay)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench_support::run_with_server_heap(argc, argv); }
