#pragma once
// The API served over HTTP in the bench's own process, and a sampler of a figure while it serves.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "bench_api.hpp"
#include "bench_books.hpp"
#include "server/app.hpp"
#include "server/http_server.hpp"
#include "server/startup.hpp"
#include "sql/pool.hpp"

namespace bench_served {

// The server as start-up assembles it, on a loopback port, over a fresh seeded database in a
// folder of its own under TMPDIR (named after `name`) that `fill` adds to before it serves; the
// folder goes when it ends. Throws when any step fails: a bench has nothing to measure then.
struct ServedBooks {
    ServedBooks(std::string_view name, std::string_view session_id, const std::function<void(sqlite::Pool&)>& fill) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / ("corvanta_" + std::string(name) + "_XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        dir = pattern;
        pool = bench_books::seeded_pool(dir, session_id);
        fill(*pool);
        auto api = bench_api::assembled_api(pool);
        server::ServeDirs dirs{dir.string(), dir.string()};
        auto app = server::build_application(std::move(api.handler), dirs);
        server::ServeOptions serve;
        serve.admit = server::build_admission(std::move(api.admit));
        serve.writes_on_lane = std::move(api.writes_on_lane);
        serve.handler_threads = server::handler_threads_for(pool->max_connections());
        serve.write_handler_threads = server::write_handler_threads_for(pool->max_connections());
        serve.inline_handlers = serve.handler_threads;
        auto started = server::HttpServer::start("127.0.0.1", 0, std::move(app), serve);
        if (!started) throw std::runtime_error(started.error().to_string());
        http = std::move(*started);
    }
    ~ServedBooks() {
        http.reset();
        pool.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    ServedBooks(const ServedBooks&) = delete;
    ServedBooks& operator=(const ServedBooks&) = delete;

    std::filesystem::path dir;
    std::shared_ptr<sqlite::Pool> pool;
    std::unique_ptr<server::HttpServer> http;
};

// Reads `figure` every millisecond on a thread of its own, from its making until stop() (or its
// end), and keeps the largest value read.
class PeakSampler {
public:
    explicit PeakSampler(std::function<std::int64_t()> figure)
        : figure_(std::move(figure)), peak_(figure_()), thread_([this] {
              while (!done_) {
                  const std::int64_t now = figure_();
                  if (now > peak_) peak_ = now;
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~PeakSampler() { stop(); }
    PeakSampler(const PeakSampler&) = delete;
    PeakSampler& operator=(const PeakSampler&) = delete;

    // Ends the sampling; the largest value read stays.
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
    }
    [[nodiscard]] std::int64_t peak() const { return peak_; }

private:
    std::function<std::int64_t()> figure_;
    std::atomic<bool> done_{false};
    std::atomic<std::int64_t> peak_;
    std::thread thread_;
};

}  // namespace bench_served
