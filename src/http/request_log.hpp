#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/app_state.hpp"
#include "http/http.hpp"
#include "http/lib.hpp"
#include "shared/audit_chain.hpp"
#include "sql/pool.hpp"

// The request log: one chained audit row for every successful POST/PUT/DELETE under "/api/v1/"
// outside "/api/v1/audit" and "/api/v1/auth", committed by one writer thread before the answer
// goes out (the rows of the requests that wait meanwhile share one commit), unless the handler
// wrote that same row inside its own change (Response::audit_row_written). A change whose row
// cannot be written is not answered as a success.
namespace api {

// What is captured from a request before the handler runs.
struct RequestLogEntry {
    std::string method;
    std::string path;
    std::string raw_query;
    std::string user;     // the session's user, "unknown" or "api-or-anon"
    std::string company;  // the company the route judged (Context::company_id); before the answer,
                          // the first decoded company_id, or "default"
    std::string entity_type;
    std::string entity_id;
};

// Returns true when a request with this method, path and response status is logged.
[[nodiscard]] bool request_log_qualifies(std::string_view method, std::string_view path, std::uint16_t status) noexcept;

// Returns the captured values of a request (company, entity type and id derived) from its scope:
// the user is the caller's session user; "unknown" for a request that named a session the gate
// found no valid caller for (public paths only); else "api-or-anon". No I/O.
[[nodiscard]] RequestLogEntry capture_request_log(const Request& request, const RequestScope& scope);

// The same for the request a handler is answering, from its context, with the company the route
// judged (Context::company_id): the row the request log writes after the answer.
[[nodiscard]] RequestLogEntry capture_request_log(const Context& ctx);

// The same for a request no gate has seen (its query decoded here, an anonymous caller).
[[nodiscard]] RequestLogEntry capture_request_log(const Request& request);

// Returns the details text: method, ' ', path, '?', the first 120 characters of the query with
// secret-bearing values redacted.
[[nodiscard]] std::string request_log_details(const RequestLogEntry& entry);

// The chained audit row of the entry: company, user, method as the action, entity type and id,
// and request_log_details as the details. Pure.
[[nodiscard]] audit_chain::Entry request_log_row(const RequestLogEntry& entry);

// The request log's row of the request a handler answers, for the handler to append inside its
// own change; none when the request log would not log the request at all. No I/O.
[[nodiscard]] std::vector<audit_chain::Entry> request_log_rows(const Context& ctx);

// Returns `response` marked as the answer of a change that appended request_log_rows itself:
// the request log adds no second row.
[[nodiscard]] Response with_request_row_written(Response response);

// Appends the chained audit row of the entry; a failed append is logged, and the calling thread's
// next wait_for_own_rows reports it. Called by a job the shared writer runs, it only collects the
// row, which the writer appends with the rest of its round.
void write_request_log(sqlite::Pool& pool, const RequestLogEntry& entry);

// Runs a job in the background.
using BackgroundRunner = std::function<void(std::function<void()>)>;
// Returns the process-wide runner: one writer thread behind a queue of at most 4096 jobs; a job
// offered to a full queue runs on the caller's thread. Thread-safe; jobs run in the order given.
// The rows write_request_log is asked for while the writer runs a round of queued jobs are
// appended together when the round ends: one transaction, one commit, in the order given.
[[nodiscard]] BackgroundRunner detached_thread_runner();

// Waits until the job the calling thread last gave the runner of detached_thread_runner has run
// and its round's rows are written; at once when it gave none since it last waited. Returns false
// when a row of that job, or one the thread wrote itself since it last waited, was not written.
[[nodiscard]] bool wait_for_own_rows();

// Waits until every job given to the runner of detached_thread_runner before the call has run and
// its rows are written, or until `deadline`; returns true when nothing given before the call is
// left. For a stop: the rows of answered requests are written before the process ends. Thread-safe.
[[nodiscard]] bool drain_background_writes(std::chrono::steady_clock::time_point deadline);

// The request-log layer: captures the request with its scope, hands it to `next`, and when the
// answer qualifies ends the thread's shared reads, runs write_request_log through `runner` with
// its own share of the pool and waits for it (wait_for_own_rows: with detached_thread_runner,
// until the row is committed); returns the answer unchanged, or, when the row was not written,
// 500 "error.storage" saying that the change was stored without it. Thread-safe.
[[nodiscard]] Response request_log_middleware(const AppState& state, Request& request, const RequestScope& scope,
                                              const Handler& next, const BackgroundRunner& runner);

}  // namespace api
