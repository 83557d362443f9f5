// The limits on a server's work and its calls into the application: open connections per
// address and in all (with the process's descriptor limit they stay under), the spool folder of large bodies, the head
// check and the handlers run, each turning a failure into an answer; and the date every answer's head carries.
#include "server/http_server_parts.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "http/error.hpp"
#include "json/decode.hpp"
#include "server/private_folder.hpp"

namespace server {

api::Response body_too_large() { return api::Response::text(413, json::reject_too_large().text); }

api::Response body_too_slow() {
    return api::Response::text(408, "Request Timeout: the request body did not arrive in time");
}

api::Response body_not_kept() {
    // The cause is logged where it happened; the answer never names the spool folder.
    return api::Response::json(
        500, api::error_body(api::classify_error(core::DomainError::storage("request body not spooled"))));
}

std::string_view http_date_now() {
    thread_local std::time_t cached_second = 0;
    thread_local std::array<char, 32> cached{};
    thread_local std::size_t cached_len = 0;
    const auto now = static_cast<std::time_t>(core::clock::now().unix_seconds());
    if (now != cached_second) {
        static constexpr std::array<std::string_view, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        std::tm tm{};
        gmtime_r(&now, &tm);
        auto end = fmt::format_to_n(cached.data(), cached.size(), "{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT",
                                    days[static_cast<std::size_t>(tm.tm_wday)], tm.tm_mday,
                                    months[static_cast<std::size_t>(tm.tm_mon)], tm.tm_year + 1900, tm.tm_hour,
                                    tm.tm_min, tm.tm_sec);
        cached_len = std::min(end.size, cached.size());
        cached_second = now;
    }
    return {cached.data(), cached_len};
}

bool HttpServer::Impl::enter_peer(const std::string& address) {
    std::lock_guard lock(peers_mutex);
    std::size_t& open = peers[address];
    if (options.max_connections_per_address != 0 && open >= options.max_connections_per_address) {
        if (open == 0) peers.erase(address);
        return false;
    }
    ++open;
    return true;
}

void HttpServer::Impl::leave_peer(const std::string& address) {
    std::lock_guard lock(peers_mutex);
    auto it = peers.find(address);
    if (it != peers.end() && --it->second == 0) peers.erase(it);
}

HttpServer::Impl::EntryChoice HttpServer::Impl::enter_connection(
    const std::shared_ptr<OpenConnection>& connection, const std::vector<const OpenConnection*>& passed_over) {
    std::lock_guard lock(connections_mutex);
    if (connection_cap == 0 || connections.size() < connection_cap) {
        connections.emplace(connection.get(), connection);
        return {Entry::Admitted, nullptr, false};
    }
    // A few addresses holding idle sockets, or requests whose bodies hardly move, would otherwise
    // use up every descriptor and stop the server answering anyone: one makes room. The counts
    // are read where they are kept, under their lock (taken after the table's, as nowhere else
    // takes both).
    std::lock_guard peers_lock(peers_mutex);
    const auto held_by = [&](const std::string& address) {
        const auto found = peers.find(address);
        return found == peers.end() ? std::size_t{0} : found->second;
    };
    // An address at its share takes no place of another's: it may only trade one of its own.
    const bool at_share = connection_share != 0 && held_by(connection->address()) > connection_share;
    const auto now = OpenConnection::clock::now();
    // The order of giving way: an address over its share (its quiet ones first, then its busy
    // ones), then a quiet connection, then a body arriving for too long; the one quiet (or
    // arriving) the longest first within each.
    std::shared_ptr<OpenConnection> chosen;
    int chosen_rank = 0;
    OpenConnection::clock::rep chosen_since = 0;
    for (const auto& [key, open] : connections) {
        if (open->evicting()) continue;
        if (at_share && open->address() != connection->address()) continue;
        if (std::find(passed_over.begin(), passed_over.end(), open.get()) != passed_over.end()) continue;
        const bool over_share = connection_share != 0 && held_by(open->address()) > connection_share;
        const bool quiet = open->closable(now, options.body_stall);
        int rank = 0;
        if (over_share) {
            rank = quiet ? 0 : 1;
        } else if (quiet) {
            rank = 2;
        } else if (open->body_held(now, options.body_hold)) {
            rank = 3;
        } else {
            continue;
        }
        const auto since = quiet ? open->quiet_since() : rank == 3 ? open->body_began() : 0;
        if (!chosen || rank < chosen_rank || (rank == chosen_rank && since < chosen_since)) {
            chosen = open;
            chosen_rank = rank;
            chosen_since = since;
        }
    }
    if (!chosen || !chosen->start_eviction()) return {Entry::Refused, nullptr, false};
    return {Entry::Evict, std::move(chosen), chosen_rank <= 1};
}

void HttpServer::Impl::admit_connection(const std::shared_ptr<OpenConnection>& connection) {
    std::lock_guard lock(connections_mutex);
    connections.emplace(connection.get(), connection);
}

asio::awaitable<bool> HttpServer::Impl::take_place(const std::shared_ptr<OpenConnection>& connection) {
    // A connection chosen may have taken a request since the table looked: it declines, and the
    // next is asked. The newcomer enters only once one has closed: the cap is passed only while
    // a closed connection is on its way out of the table, never for good.
    constexpr int asked_at_most = 4;
    std::vector<const OpenConnection*> passed_over;
    auto ex = co_await asio::this_coro::executor;
    for (int asked = 0; asked < asked_at_most; ++asked) {
        EntryChoice choice = enter_connection(connection, passed_over);
        if (choice.entry == Entry::Admitted) co_return true;
        if (choice.entry == Entry::Refused) co_return false;
        struct Wait {
            explicit Wait(const asio::any_io_executor& executor) : timer(executor) {}
            asio::steady_timer timer;
            std::optional<bool> closed;
        };
        auto wait = std::make_shared<Wait>(ex);
        // A connection that does not answer in time counts as declined.
        wait->timer.expires_after(std::chrono::seconds(2));
        choice.victim->evict(choice.force, [wait, ex](bool closed) {
            asio::post(ex, [wait, closed] {
                if (wait->closed) return;
                wait->closed = closed;
                wait->timer.cancel();
            });
        });
        if (!wait->closed) (void)co_await wait->timer.async_wait(use_tuple);
        if (wait->closed.value_or(false)) {
            admit_connection(connection);
            co_return true;
        }
        if (!wait->closed) {
            // Its answer may still come; it is passed over all the same.
            wait->closed = false;
        }
        passed_over.push_back(choice.victim.get());
    }
    co_return false;
}

void HttpServer::Impl::leave_connection(const OpenConnection& connection) {
    std::lock_guard lock(connections_mutex);
    connections.erase(&connection);
}

std::uint64_t raise_descriptor_limit() noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max()
                                           : static_cast<std::uint64_t>(limit.rlim_cur);
}

std::size_t connection_share_for(std::size_t connection_cap) noexcept {
    // A few addresses each at their share still leave most of the cap to everyone else.
    if (connection_cap == 0) return 0;
    return std::max<std::size_t>(connection_cap / 8, 1);
}

std::chrono::steady_clock::time_point HttpServer::Impl::body_due(std::chrono::steady_clock::time_point started,
                                                                 std::uint64_t received) const noexcept {
    if (options.body_min_rate == 0) return std::chrono::steady_clock::time_point::max();
    // Whole seconds per body_min_rate bytes, the remainder in microseconds: no overflow below
    // exabytes.
    const auto earned =
        std::chrono::seconds(received / options.body_min_rate) +
        std::chrono::microseconds((received % options.body_min_rate) * 1'000'000 / options.body_min_rate);
    return started + options.body_grace + std::chrono::duration_cast<std::chrono::steady_clock::duration>(earned);
}

std::size_t connection_cap_for(std::uint64_t descriptor_limit) noexcept {
    if (descriptor_limit == 0) return 0;
    // Kept back: the database (its file, log and shared memory for each pooled connection, the
    // lock), backups and restores, spooled bodies and files being sent, outside calls, the log,
    // and the descriptors of connections not yet closed for a newcomer.
    const std::uint64_t kept = std::max<std::uint64_t>(64, descriptor_limit / 4);
    const std::uint64_t cap = descriptor_limit > 2 * kept ? descriptor_limit - kept : descriptor_limit / 2;
    return static_cast<std::size_t>(std::min<std::uint64_t>(cap, std::numeric_limits<std::size_t>::max()));
}

HttpServer::Impl::~Impl() {
    std::lock_guard lock(spool_mutex);
    if (spool_folder.empty()) return;
    std::error_code ignored;
    if (options.spool_folder.empty()) {
        std::filesystem::remove_all(spool_folder, ignored);
    } else {
        (void)empty_folder(spool_folder);
    }
}

std::expected<void, std::string> HttpServer::Impl::make_private_folder(const std::string& folder) {
    return server::make_private_folder(folder);
}

std::expected<void, std::string> HttpServer::Impl::empty_folder(const std::string& folder) {
    return server::empty_folder(folder);
}

void HttpServer::Impl::prepare_fixed_spool() {
    if (options.spool_folder.empty()) return;
    auto made = make_private_folder(options.spool_folder);
    if (!made) {
        core::log::error(log_target, "spool folder not ready: {}", made.error());
        return;
    }
    if (auto emptied = empty_folder(options.spool_folder); !emptied) {
        core::log::error(log_target, "spool folder not emptied: {}", emptied.error());
    }
    std::lock_guard lock(spool_mutex);
    spool_folder = options.spool_folder;
}

std::expected<SpoolFile, std::string> HttpServer::Impl::open_spool() {
    std::string folder;
    {
        std::lock_guard lock(spool_mutex);
        if (spool_folder.empty() && !options.spool_folder.empty()) {
            if (auto made = make_private_folder(options.spool_folder); !made) return std::unexpected(made.error());
            spool_folder = options.spool_folder;
        }
        if (spool_folder.empty()) {
            std::string parent = options.spool_parent;
            if (parent.empty()) {
                const char* tmp = std::getenv("TMPDIR");
                parent = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
            }
            std::string pattern = parent + "/corvanta-bodies-XXXXXX";
            if (::mkdtemp(pattern.data()) == nullptr) {
                return std::unexpected(fmt::format("{}: {}", parent, std::strerror(errno)));
            }
            spool_folder = std::move(pattern);
        }
        folder = spool_folder;
    }
    return SpoolFile::create(folder);
}

api::Response HttpServer::Impl::invoke(api::Request& request) noexcept {
    try {
        return app(request);
    } catch (const std::exception& e) {
        core::log::error(log_target, "request handler failed: {}", e.what());
    } catch (...) {
        core::log::error(log_target, "request handler failed");
    }
    try {
        return api::Response::text(500, "Internal Server Error");
    } catch (...) {
        return api::Response{};
    }
}

std::optional<api::Response> HttpServer::Impl::try_quick(api::Request& request) noexcept {
    if (!options.quick_handler) return std::nullopt;
    try {
        return options.quick_handler(request);
    } catch (...) {
        return std::nullopt;
    }
}

[[nodiscard]] bool HttpServer::Impl::writes_on_lane(const api::Request& request) const {
    if (options.inline_handlers == 0 || !writers || !options.writes_on_lane) return false;
    try {
        return options.writes_on_lane(request);
    } catch (...) {
        return false;
    }
}

[[nodiscard]] bool HttpServer::Impl::runs_here(const api::Request& request) const noexcept {
    if (options.inline_handlers == 0) return false;
    const std::string_view method = request.method;
    return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

HttpServer::Impl::Admitted HttpServer::Impl::admit_now(const api::Request& head) noexcept {
    Admitted out;
    out.body_limit = options.max_body_bytes;
    if (!options.admit) return out;
    try {
        BodyAdmission judged = options.admit(head);
        out.body_limit = std::min(judged.body_limit, std::max(options.max_body_bytes, options.max_spooled_body_bytes));
        if (judged.refused) {
            api::Request bodiless = head;
            out.refusal = invoke(bodiless);
        } else {
            out.verdict = std::move(judged.verdict);
        }
    } catch (...) {
        out.refusal = api::Response::text(500, "Internal Server Error");
    }
    return out;
}

}  // namespace server
