#include "http/request_log.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "http/api_router.hpp"
#include "http/caller_cache.hpp"
#include "http/caller_directory.hpp"
#include "http/error.hpp"
#include "http/lib.hpp"
#include "json/query.hpp"
#include "shared/audit_chain.hpp"
#include "sql/file_health.hpp"

namespace api {

namespace {

// The part of request_log_qualifies known before the answer.
bool request_may_be_logged(std::string_view method, std::string_view path) noexcept {
    if (method != "POST" && method != "PUT" && method != "DELETE") return false;
    if (!path.starts_with("/api/v1/")) return false;
    return !path.starts_with("/api/v1/audit") && !path.starts_with("/api/v1/auth");
}

}  // namespace

bool request_log_qualifies(std::string_view method, std::string_view path, std::uint16_t status) noexcept {
    return status >= 200 && status <= 299 && request_may_be_logged(method, path);
}

namespace {

RequestLogEntry capture(const Request& request, const Caller& caller, const json::DecodedQuery& query) {
    RequestLogEntry entry;
    entry.method = request.method;
    entry.path = request.path.empty() ? std::string("/") : request.path;
    entry.raw_query = request.query;
    if (caller.has_session() && caller.user_id) {
        entry.user = *caller.user_id;
    } else if (caller.kind == Caller::Kind::Anonymous && readable_header(request.headers, "x-session-id")) {
        entry.user = "unknown";
    } else {
        entry.user = "api-or-anon";
    }
    // The same decoded company the gate checked and the handler worked on.
    const auto companies = json::query_company_ids(query);
    entry.company = companies.empty() ? std::string("default") : companies.front();
    std::string_view rest = entry.path;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = rest.find('/', start);
        segments.push_back(rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    entry.entity_type = segments.size() > 2 ? std::string(segments[2]) : std::string();
    entry.entity_id = segments.size() > 3 ? std::string(segments[3]) : std::string("-");
    return entry;
}

}  // namespace

RequestLogEntry capture_request_log(const Request& request, const RequestScope& scope) {
    return capture(request, scope.caller, scope.query);
}

RequestLogEntry capture_request_log(const Context& ctx) {
    RequestLogEntry entry = capture(ctx.request(), ctx.caller(), ctx.query());
    // The company the route judged: a body's or a path's where the route names it there.
    if (!ctx.company_id().empty()) entry.company = ctx.company_id();
    return entry;
}

RequestLogEntry capture_request_log(const Request& request) {
    return capture_request_log(request, anonymous_scope(request));
}

std::string request_log_details(const RequestLogEntry& entry) {
    return entry.method + " " + entry.path + "?" + core::first_chars(redact_query(entry.raw_query), 120);
}

audit_chain::Entry request_log_row(const RequestLogEntry& entry) {
    return audit_chain::Entry{.company_id = entry.company,
                              .user_id = entry.user,
                              .action = entry.method,
                              .entity_type = entry.entity_type,
                              .entity_id = entry.entity_id,
                              .details = request_log_details(entry)};
}

std::vector<audit_chain::Entry> request_log_rows(const Context& ctx) {
    const auto entry = capture_request_log(ctx);
    if (!request_log_qualifies(entry.method, entry.path, 200)) return {};
    return {request_log_row(entry)};
}

namespace detail {

namespace {

// Whether `company` exists, as kept under the access generation (the companies' table moves it,
// see CompanyReaders::tables) or read and kept. The number is the one standing now, not the
// request's own: that was read at its head, before a body that may have taken long to arrive.
// The question begins with a character no caller's question does, so it shares the verdicts
// without meeting one of them.
sqlite::Result<bool> company_exists_as_kept(const Context& ctx, std::string_view company) {
    std::string question(1, '\0');
    question.append("company:").append(company);
    return caller_cache::verdict_or_read(ctx.pool(), caller_cache::generation(ctx.pool()), question,
                                         [&] { return company_readers().exists(ctx.pool(), company); });
}

}  // namespace

// Judged once every company the route names was, so the company asked about is the very one the
// row is filed under (capture_request_log's), the body's included. A route that makes its company
// would name one that does not exist yet, and a purge one that is gone or about to go: they
// declare it, and file their rows themselves.
std::optional<Response> refuse_unfiled_write(const Context& ctx) {
    const Access* access = ctx.access();
    if (access == nullptr || access->scope == Access::Scope::Open || access->company_made_or_removed) {
        return std::nullopt;
    }
    if (!request_may_be_logged(ctx.request().method, ctx.request().path)) return std::nullopt;
    const std::string company = capture_request_log(ctx).company;
    auto exists = company_exists_as_kept(ctx, company);
    if (!exists) return routes::into_error_response(storage_error_from_db(exists.error()));
    if (*exists) return std::nullopt;
    const ErrorAnswer refused = invalid_company_answer();
    return Response::json(refused.status, error_body(refused));
}

}  // namespace detail

Response with_request_row_written(Response response) {
    response.audit_row_written = true;
    return response;
}

namespace {

// The rows the writer thread collects while it runs one round of jobs: appended together when
// the round ends, one commit for the lot, in the order the jobs gave them. Each row carries the
// place of the job that gave it, so that the request waiting for that job learns whether its row
// was kept.
class CollectedRows {
public:
    // The place of the job whose rows `add` collects from now on.
    void set_place(std::uint64_t place) noexcept { place_ = place; }

    void add(sqlite::Pool& pool, audit_chain::Entry row) {
        // The time stamp is the moment the job ran, as when each row was written on its own.
        audit_chain::StampedEntry stamped{std::move(row), core::clock::now_sql_text()};
        if (groups_.empty() || groups_.back().pool.get() != &pool) {
            groups_.push_back(Group{pool.shared_from_this(), {}, {}});
        }
        groups_.back().rows.push_back(std::move(stamped));
        groups_.back().places.push_back(place_);
    }

    // Appends every collected row, pool by pool in order, and returns the places of the jobs whose
    // rows were not written. A batch that fails is written row by row, so one bad row costs no
    // other; a row that still fails is logged.
    std::vector<std::uint64_t> write() {
        std::vector<std::uint64_t> lost;
        for (Group& group : groups_) {
            auto batch = audit_chain::try_append_all(*group.pool, group.rows);
            // A stop of the writes (a log past its bound) refuses the rows' commit as well, for as
            // long as it takes a checkpoint to empty the log: the changes they record were taken,
            // so the rows wait for that a while rather than go missing from the trail.
            for (int tries = 0; !batch && tries < 40 && sqlite::writes_stopped(group.pool->path()); ++tries) {
                if (!group.pool->empty_log_past_bound()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                batch = audit_chain::try_append_all(*group.pool, group.rows);
            }
            if (batch) continue;
            for (std::size_t i = 0; i < group.rows.size(); ++i) {
                const audit_chain::Entry& row = group.rows[i].entry;
                auto one = audit_chain::try_append(*group.pool, row.company_id, view_of(row.user_id), row.action,
                                                   row.entity_type, row.entity_id, view_of(row.details),
                                                   group.rows[i].timestamp);
                if (!one) {
                    core::log::error("corvanta::audit", "request log row not written ({} {} {}/{}): {}",
                                     core::escape_control(audit_chain::clip_text(row.company_id)),
                                     core::escape_control(audit_chain::clip_text(row.action)),
                                     core::escape_control(audit_chain::clip_text(row.entity_type)),
                                     core::escape_control(audit_chain::clip_text(row.entity_id)),
                                     core::escape_control(one.error().to_string()));
                    lost.push_back(group.places[i]);
                }
            }
        }
        groups_.clear();
        return lost;
    }

private:
    static std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
        return text ? std::optional<std::string_view>(*text) : std::nullopt;
    }

    struct Group {
        std::shared_ptr<sqlite::Pool> pool;
        std::vector<audit_chain::StampedEntry> rows;
        std::vector<std::uint64_t> places;  // of the job that gave each row
    };
    std::vector<Group> groups_;
    std::uint64_t place_ = 0;
};

// Set on the writer thread while it runs a round of jobs.
thread_local CollectedRows* collecting = nullptr;

// Set when a row this thread wrote itself, outside a round of the writer, was not written; taken
// by the thread's next wait_for_own_rows.
thread_local bool own_row_lost = false;

}  // namespace

void write_request_log(sqlite::Pool& pool, const RequestLogEntry& entry) {
    if (collecting != nullptr) {
        collecting->add(pool, request_log_row(entry));
        return;
    }
    // Not on the writer (a runner that runs the job at once, or a full queue): the row is written
    // here, with the same retries, and its outcome kept for the thread's wait.
    CollectedRows rows;
    rows.add(pool, request_log_row(entry));
    if (!rows.write().empty()) own_row_lost = true;
}

namespace {

// One writer thread behind a bounded queue. A thread per row let a flood of writes start threads
// without limit (and glibc a heap arena for each); one writer also appends the chained rows in the
// order the answers were given. When the queue is full the job runs on the caller's thread, so a
// row is never dropped and the queue never grows past its bound. The writer takes every job
// queued (up to a round's bound) at once and writes their rows in one transaction: under load
// one commit serves many requests, and the write lock is held for one round at most.
class RequestLogWriter {
public:
    static constexpr std::size_t capacity = 4096;
    static constexpr std::size_t round_size = 256;

    // Queues the job; returns its place in the order of every job queued (the number the writer
    // has finished once its rows are written), or nullopt when it was not taken.
    std::optional<std::uint64_t> offer(std::function<void()>& job) {
        std::uint64_t place = 0;
        {
            std::lock_guard lock(mutex_);
            if (!started_) {
                try {
                    std::thread([this] { drain(); }).detach();
                } catch (...) {
                    return std::nullopt;
                }
                started_ = true;
            }
            if (jobs_.size() >= capacity) return std::nullopt;
            jobs_.push_back(std::move(job));
            place = ++offered_;
        }
        ready_.notify_one();
        return place;
    }

    // Waits until the job at `place` (offer's answer) has run and its round's rows are written;
    // returns false when a row of that job was not written (or the job failed).
    bool wait_for(std::uint64_t place) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return finished_ >= place; });
        return lost_.erase(place) == 0;
    }

    // Waits until every job offered before the call has run and its rows are written, or until
    // the deadline; returns whether all of them are done.
    bool flush(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        const std::uint64_t target = offered_;
        return done_.wait_until(lock, deadline, [&] { return finished_ >= target; });
    }

private:
    [[noreturn]] void drain() {
        std::vector<std::function<void()>> round;
        while (true) {
            // The places of this round's jobs follow the last one finished, in queue order.
            std::uint64_t first = 0;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !jobs_.empty(); });
                const std::size_t count = std::min(jobs_.size(), round_size);
                first = finished_ + 1;
                round.clear();
                for (std::size_t i = 0; i < count; ++i) {
                    round.push_back(std::move(jobs_.front()));
                    jobs_.pop_front();
                }
            }
            std::vector<std::uint64_t> lost;
            CollectedRows rows;
            collecting = &rows;
            for (std::size_t i = 0; i < round.size(); ++i) {
                rows.set_place(first + i);
                try {
                    round[i]();
                } catch (...) {
                    // The job may not have given its row: its request is not told it was kept.
                    lost.push_back(first + i);
                }
            }
            collecting = nullptr;
            try {
                const std::vector<std::uint64_t> refused = rows.write();
                lost.insert(lost.end(), refused.begin(), refused.end());
            } catch (...) {
                // Which rows were kept is not known: none of the round's requests is told they were.
                for (std::size_t i = 0; i < round.size(); ++i) lost.push_back(first + i);
            }
            const std::size_t ran = round.size();
            round.clear();
            {
                std::lock_guard lock(mutex_);
                finished_ += ran;
                for (const std::uint64_t place : lost) lost_.insert(place);
                // A place nobody waits for (a job of no request) is not kept for ever.
                while (lost_.size() > capacity) lost_.erase(lost_.begin());
            }
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable done_;
    std::deque<std::function<void()>> jobs_;
    std::uint64_t offered_ = 0;     // jobs ever queued
    std::uint64_t finished_ = 0;    // of those, run with their rows written
    std::set<std::uint64_t> lost_;  // finished places whose rows were not written, until waited for
    bool started_ = false;
};

RequestLogWriter& shared_writer() {
    // Never destroyed: the writer thread may still be running while the process exits.
    static RequestLogWriter* const writer = new RequestLogWriter();
    return *writer;
}

// The place of the last job this thread gave the shared writer, until it waited for it.
thread_local std::uint64_t own_place = 0;

}  // namespace

BackgroundRunner detached_thread_runner() {
    return [](std::function<void()> job) {
        if (const auto place = shared_writer().offer(job)) {
            own_place = *place;
        } else {
            job();
        }
    };
}

bool wait_for_own_rows() {
    bool written = !std::exchange(own_row_lost, false);
    if (own_place != 0) written = shared_writer().wait_for(std::exchange(own_place, 0)) && written;
    return written;
}

bool drain_background_writes(std::chrono::steady_clock::time_point deadline) { return shared_writer().flush(deadline); }

namespace {

// The answer of a change that was stored while its audit row was not: no success for a change
// the trail does not hold, and no "try again" either (a 503 would invite the change a second time).
Response change_without_row(const Request& request) {
    core::log::error("corvanta::audit", "change stored without its audit row, answered 500: {} {}",
                     core::escape_control(audit_chain::clip_text(request.method)),
                     core::escape_control(audit_chain::clip_text(request.path)));
    const ErrorAnswer answer{500,
                             "The change was stored, but its audit row could not be written \xE2\x80\x94 see server "
                             "logs",
                             "error.storage", json::Value::object()};
    return Response::json(answer.status, error_body(answer));
}

}  // namespace

Response request_log_middleware(const AppState& state, Request& request, const RequestScope& scope, const Handler& next,
                                const BackgroundRunner& runner) {
    // Reads and most requests are never logged: nothing to capture for them.
    if (!request_may_be_logged(request.method, request.path)) return next(request);
    RequestLogEntry entry = capture_request_log(request, scope);
    Response response = next(request);
    // A handler that wrote the row inside its own change has logged the request already.
    if (request_log_qualifies(entry.method, entry.path, response.status) && !response.audit_row_written) {
        if (!response.audit_company.empty()) entry.company = response.audit_company;
        // The wait for the row must not hold a connection the writer may need: a pool whose every
        // connection is held by a request waiting for its row would leave the writer none.
        if (state.pool) state.pool->end_shared_reads();
        // Only this request's own row counts toward its answer, not one the thread gave before.
        own_place = 0;
        own_row_lost = false;
        runner([pool = state.pool, entry = std::move(entry)] { write_request_log(*pool, entry); });
        // The answer goes once the row is committed: a change answered before its row was kept
        // lost the row to a kill just after the answer, a gap in the trail the chain cannot show.
        // The requests that wait meanwhile share the writer's next round: one commit serves many.
        if (!wait_for_own_rows()) return change_without_row(request);
    }
    return response;
}

}  // namespace api
