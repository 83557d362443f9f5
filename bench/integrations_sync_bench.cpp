// One synchronisation run of 10,000 payments from a provider service on loopback into draft
// bookings (fetch over HTTP, exact amounts, a suggestion per event, the events stored, the run
// recorded), beside the bare insert of the same 10,000 event rows, built beforehand, in one
// transaction. The run should stay within three times the bare insert; compare the two times.
//
// Set TMPDIR to a memory file system (e.g. /dev/shm) to keep the disk out of the figures.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_files.hpp"
#include "core/crypto.hpp"
#include "modules/integrations/public/integrations.hpp"
#include "sql/migrate.hpp"
#include "sql/pool.hpp"

namespace {

// Times two ways of filling integration_events from the same payment ids and amounts. Both
// benchmarks build their own Setup: a migrated temporary database with one company and one
// integration, whose config points at a loopback HTTP service. The first calls
// run_integration_sync, for which PaymentsProvider fetches the page, turns each payment into a row
// and stores the batch. The second writes prepared rows through one pooled connection. Each
// iteration first empties the tables with the clock paused. The constant here ties together the
// page size, the stored count that is checked and the item rate.
constexpr int events = 10'000;

using bench_support::fresh_path;
using bench_support::remove_database;

// The service's one answer: every payment of the page, amounts as JSON numbers.
std::string events_page() {
    std::string body = R"({"events":[)";
    for (int i = 0; i < events; ++i) {
        if (i > 0) body += ',';
        // Amounts repeat every 990 payments and need no zero padding, since the fraction runs from
        // 10 to 99. Payment 0 is 10.10, payment 95 is 105.15, payment 989 is 999.99 and payment
        // 990 is 10.10 again.
        body += R"({"id":"tr_)" + std::to_string(i) + R"(","amount":)" + std::to_string(10 + i % 990) + "." +
                std::to_string(10 + i % 90) + R"(,"description":"Bestelling )" + std::to_string(i) +
                R"(","status":"paid"})";
    }
    return body + R"(],"next":"tr_)" + std::to_string(events - 1) + "\"}";
}

// Answers every connection on 127.0.0.1 with the same JSON body, then closes it.
class LoopbackService {
public:
    // The port is left at zero, so the kernel picks a free one and getsockname reads it back for
    // url(). The thread starts last, once the body, listener and port are set. Because listen has
    // already succeeded, a client may connect before serve() reaches its first poll.
    explicit LoopbackService(std::string body) : body_(std::move(body)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::abort();
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The flag must be set before the join, or serve() would loop for ever. The listener is closed
    // only after the join, because the thread polls and accepts on it until then.
    ~LoopbackService() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    // Handles one connection at a time: wait, accept, read the request head, send the answer,
    // close. The head is not parsed, so the path and headers asked for make no difference to the
    // answer.
    void serve() {
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            // The 20 ms timeout bounds how long an idle thread takes to notice stop_. A timeout
            // gives 0 and an error a negative number; both go back to the loop condition.
            if (::poll(&waiting, 1, 20) <= 0) continue;
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            std::string head;
            char buffer[4096];
            // The blank line that ends the head may be split over two reads, so the search runs
            // over all the text gathered so far and not over the latest buffer alone.
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                head.append(buffer, static_cast<std::size_t>(got));
            }
            const std::string answer =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body_.size()) +
                "\r\nConnection: close\r\n\r\n" + body_;
            // The answer is several hundred kilobytes, so one send may take only part of it and
            // the loop goes on from the first unsent byte. MSG_NOSIGNAL turns a client that has
            // gone away into an error return; without it SIGPIPE could end the whole benchmark.
            for (std::size_t sent = 0; sent < answer.size();) {
                const ssize_t wrote = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (wrote <= 0) break;
                sent += static_cast<std::size_t>(wrote);
            }
            ::close(client);
        }
    }

    std::string body_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    // Written by the destroying thread and read by the serving one, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A payment provider as the real ones are built: the framework's client, exact amounts, one
// suggested booking per payment, the rows stored through insert_events.
class PaymentsProvider final : public integrations::IntegrationProvider {
public:
    // The same text stands in the provider column of the integration that Setup inserts and of the
    // rows that sync builds; change them together.
    std::string_view kind() const noexcept override { return "mollie"; }
    std::string_view api_version() const noexcept override { return "v2"; }
    std::string_view docs_url() const noexcept override { return "https://example.invalid"; }
    std::vector<integrations::FieldSpec> credential_fields() const override { return {}; }
    std::vector<integrations::FieldSpec> config_fields() const override { return {}; }
    bool supports_sandbox() const noexcept override { return false; }
    std::expected<void, integrations::IntegrationError> test_connection(
        const integrations::SyncContext&) const override {
        return {};
    }
    // Each step that can fail returns its error at once. All rows are built in memory before the
    // single insert_events call, so a failed fetch or parse stores nothing.
    std::expected<integrations::SyncOutcome, integrations::IntegrationError> sync(
        const integrations::SyncContext& context) const override {
        auto client = integrations::http_client(std::chrono::seconds{15});
        if (!client) return std::unexpected(client.error());
        const std::string key = context.credentials.value("api_key", "");
        auto answer =
            client->get(integrations::base_url(context.config, "https://api.example.invalid/v2") + "/payments",
                        {"Authorization: Bearer " + key});
        if (!answer) return std::unexpected(answer.error());
        auto page = integrations::parse_provider_json(answer->body);
        if (!page) return std::unexpected(page.error());
        // The account settings and the reasons text are the same for every payment, so they are
        // worked out once, outside the loop.
        const auto config = integrations::config_or_fallback<integrations::MollieBookingConfig>(context.config);
        const std::string reasons = integrations::match_reasons_text(integrations::no_match().reasons);
        std::vector<integrations::EventRow> rows;
        rows.reserve(events);
        for (const auto& event : (*page)["events"]) {
            const core::Decimal amount = integrations::json_decimal(event, "amount");
            integrations::SuggestedBooking booking;
            booking.date = "2026-03-15";
            booking.description = event.value("description", "");
            // The amount is the debit of the bank line and the credit of the revenue line, so the
            // booking balances: 105.15 gives 105.15 against 0, then 0 against 105.15. An account
            // missing from the config becomes an empty id.
            booking.lines.push_back({config.bank_mollie_account_id.value_or(""), amount, core::Decimal{}, "Mollie",
                                     std::nullopt, std::nullopt});
            booking.lines.push_back({config.default_revenue_account_id.value_or(""), core::Decimal{}, amount, "Omzet",
                                     std::nullopt, std::nullopt});
            integrations::EventRow row;
            row.integration_id = context.integration_id;
            row.company_id = context.company_id;
            row.provider = "mollie";
            row.external_id = event["id"].get<std::string>();
            row.event_type = "payment.paid";
            row.payload_json = json::dump(event);
            row.match_confidence = "none";
            row.match_reasons_json = reasons;
            row.suggested_lines_json = integrations::suggestion_text(booking);
            row.match_status = "pending_review";
            rows.push_back(std::move(row));
        }
        auto stored = integrations::insert_events(*context.integrations.pool, rows);
        if (!stored) return std::unexpected(stored.error());
        integrations::SyncOutcome outcome;
        // The count reported is what insert_events returned, not rows.size(); BM_SyncIntoDrafts
        // compares it with the expected number.
        outcome.events_processed = *stored;
        return outcome;
    }
};

struct Setup {
    std::filesystem::path path = fresh_path("integrations_sync");
    std::shared_ptr<sqlite::Pool> pool;
    std::shared_ptr<integrations::IntegrationsContext> context = std::make_shared<integrations::IntegrationsContext>();
    // Member initialisers run before the constructor body, so the service is already listening
    // when its url() is written into the integration's config.
    std::unique_ptr<LoopbackService> service = std::make_unique<LoopbackService>(events_page());

    Setup() {
        // The fake service stands in for the provider, as on a server started with
        // CORVANTA_ALLOW_FAKE_SERVICES=1.
        integrations::allow_fake_services(true);
        auto opened = sqlite::Pool::open(path.string());
        if (!opened) std::abort();
        pool = *opened;
        storage_sqlite::migrate(*pool);
        context->pool = pool;
        // Must be filled before encrypt_credentials below, which takes the key from this context.
        context->master_key.fill(0x42);
        auto registry = std::make_shared<integrations::Registry>();
        registry->register_provider(std::make_shared<PaymentsProvider>());
        context->registry = registry;
        auto blob = integrations::encrypt_credentials(context->master_key, R"({"api_key":"live_bench"})");
        const std::string config = R"({"mock_base_url":")" + service->url() +
                                   R"(","bank_mollie_account_id":"1100","default_revenue_account_id":"8000"})";
        // The order matters: blob is tested first because the second insert dereferences it, and
        // the company is inserted before the integration that names it.
        if (!blob || !pool->execute("INSERT INTO companies (id, name) VALUES ('acme', 'Acme')") ||
            !pool->execute("INSERT INTO integrations (id, company_id, provider, name, credentials_encrypted, "
                           "config_json, created_at, updated_at) VALUES ('bench', 'acme', 'mollie', 'Shop', ?1, ?2, "
                           "'2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')",
                           *blob, config)) {
            std::abort();
        }
    }
    // The service goes first, which joins its thread. The pool is held both here and in the
    // context, so both are let go before the database files are removed.
    ~Setup() {
        service.reset();
        pool.reset();
        context.reset();
        remove_database(path);
    }

    // Every iteration stores the same external ids, tr_0 to tr_9999. Without this, later
    // iterations would meet the rows of earlier ones and work on a filled table.
    void clear() {
        if (!pool->execute("DELETE FROM integration_events") || !pool->execute("DELETE FROM integration_runs")) {
            std::abort();
        }
    }
};

void BM_SyncIntoDrafts(benchmark::State& state) {
    Setup setup;
    for (auto _ : state) {
        state.PauseTiming();
        setup.clear();
        state.ResumeTiming();
        auto outcome = integrations::run_integration_sync(*setup.pool, *setup.context, "bench", "acme", "manual");
        // A run that fails or stores another number of events is marked as an error, so a short
        // run cannot pass for a fast one. The outcome is tested before it is dereferenced.
        if (!outcome || outcome->events_processed != events) state.SkipWithError("the run stored too little");
    }
    state.SetItemsProcessed(state.iterations() * events);
}
BENCHMARK(BM_SyncIntoDrafts)->Unit(benchmark::kMillisecond);

void BM_RawInsertOfTheSameRows(benchmark::State& state) {
    Setup setup;
    // The rows as the run stores them, made before the clock runs.
    struct Row {
        std::string id, external_id, payload, suggestion;
    };
    std::vector<Row> rows;
    rows.reserve(events);
    for (int i = 0; i < events; ++i) {
        // The same formula as in events_page(), so row i carries the amount of payment i in both
        // benchmarks.
        const std::string amount = std::to_string(10 + i % 990) + "." + std::to_string(10 + i % 90);
        // The ids and JSON texts are made here so that the timed loop pays only for the database
        // work.
        rows.push_back({core::uuid_v4(), "tr_" + std::to_string(i),
                        R"({"id":"tr_)" + std::to_string(i) + R"(","amount":)" + amount + "}",
                        R"({"date":"2026-03-15","description":"x","lines":[{"account_id":"1100","debit":")" + amount +
                            R"(","credit":"0","description":"Mollie"},{"account_id":"8000","debit":"0","credit":")" +
                            amount + R"(","description":"Omzet"}],"issues":[]})"});
    }
    for (auto _ : state) {
        state.PauseTiming();
        setup.clear();
        state.ResumeTiming();
        auto connection = setup.pool->acquire();
        if (!connection) std::abort();
        // One transaction around all the inserts means one commit per iteration instead of one per
        // row. The transaction is declared after the connection, so it is destroyed first, and
        // both are gone before the next clear().
        auto transaction = sqlite::Transaction::begin_immediate(**connection);
        if (!transaction) std::abort();
        for (const Row& row : rows) {
            auto done = (*connection)
                            ->execute(
                                "INSERT INTO integration_events (id, integration_id, company_id, provider, "
                                "external_id, event_type, payload_json, processed_at, match_confidence, "
                                "match_reasons_json, suggested_lines_json, match_status) VALUES (?1, 'bench', 'acme', "
                                "'mollie', ?2, 'payment.paid', ?3, '2026-03-15T00:00:00+00:00', 'none', "
                                "'[{\"i18n_key\":\"match.reason.no_match\",\"detail\":null}]', ?4, 'pending_review')",
                                row.id, row.external_id, row.payload, row.suggestion);
            if (!done) std::abort();
        }
        // The commit is inside the timed part, so its cost counts towards the bare insert.
        if (!transaction->commit()) std::abort();
    }
    state.SetItemsProcessed(state.iterations() * events);
}
BENCHMARK(BM_RawInsertOfTheSameRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
