#include "server/startup.hpp"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "http/api_router.hpp"
#include "http/app_state.hpp"
#include "http/graceful_stop.hpp"
#include "http/module_registry.hpp"
#include "http/rate_limiter.hpp"
#include "http/request_log.hpp"
#include "modules/backups/public/files.hpp"
#include "modules/custom_reports/public/kept_lists.hpp"
#include "modules/groups/public/seed.hpp"
#include "modules/ledger/public/kept_reads.hpp"
#include "modules/ledger/public/maintenance.hpp"
#include "modules/ledger/public/totals.hpp"
#include "modules/reports/public/kept_reports.hpp"
#include "server/app.hpp"
#include "server/backup.hpp"
#include "server/config.hpp"
#include "server/database.hpp"
#include "server/first_admin.hpp"
#include "server/logging.hpp"
#include "server/loops.hpp"
#include "server/master_key.hpp"
#include "server/module_list.hpp"
#include "server/restore.hpp"
#include "server/seed.hpp"
#include "shared/integrations_registry.hpp"
#include "shared/mail.hpp"
#include "shared/settings.hpp"
#include "sql/file_health.hpp"
#include "sql/migrate.hpp"

namespace server {

namespace {

// Ends the process at once: the reason goes to standard error, never to the log. The
// background loops are detached threads, so static destructors must not run under them.
[[noreturn]] void fatal(std::string_view message, std::string_view detail) {
    std::string line(message);
    line += ": ";
    line += detail;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(nullptr);
    std::_Exit(101);
}

constexpr std::string_view usage_line = "Usage: corvanta [--version | --help]\n";

constexpr std::string_view help_text =
    "\n"
    "Serves the bookkeeping API under /api/v1/ on http://127.0.0.1:8080 (PORT and CORVANTA_BIND\n"
    "change the port and the address), with the database DATABASE_URL (default\n"
    "sqlite:./data/corvanta.db, its folder made). The log corvanta.log goes in the folder of the\n"
    "database DATABASE_URL names, or in the working folder while DATABASE_URL is unset. The\n"
    "settings come from the environment, with a config.env beside the executable or in the\n"
    "working folder laid over it; the README names them all.\n"
    "\n"
    "  --version  print the release and stop\n"
    "  --help     print this text and stop\n";

void print(std::FILE* to, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
}

// How long the stop's checkpoint waits for the readers of the log: as long as a connection waits
// for a lock, but not at all while the check of the whole file runs (it reads for seconds on
// large books, and a truncating checkpoint cannot finish before it ends).
std::chrono::milliseconds quiet_checkpoint_wait(const std::string& database_path) {
    return sqlite::file_check(database_path) == sqlite::FileCheck::Running ? std::chrono::milliseconds{0}
                                                                           : schedule::wal_checkpoint_quiet_wait;
}

// How often freed heap pages are handed back to the kernel (apply_memory_policy).
constexpr auto memory_trim_interval = std::chrono::seconds(10);

// The bound of the books' reads the ledger keeps between commits (apply_memory_policy).
constexpr std::size_t kept_reads_companies = 32;
constexpr std::size_t kept_reads_bytes_per_company = 512 * 1024;
constexpr std::size_t kept_lists_bytes_per_company = 256 * 1024;
constexpr std::size_t kept_trial_balances_bytes_per_company = 256 * 1024;

// The pool whose idle connections' page caches the policy frees (keep_memory_of).
std::mutex kept_pool_mutex;
std::weak_ptr<sqlite::Pool> kept_pool;

// The stop signals: blocked in every thread (the mask is inherited, so this runs before any
// thread starts) and taken by watch_stop_signals alone.
sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// Turns SIGTERM and SIGINT into a graceful stop: the requests under way and the queued audit rows
// are finished before the process exits. Before the server serves there is nothing to wait for,
// and at a second signal the operator will not wait: the process ends at once (128 + signal, as a
// shell reports a signal's end); the database's own journal keeps every write whole.
void watch_stop_signals() {
    std::thread([] {
        const sigset_t set = stop_signals();
        for (bool asked = false;;) {
            int signal_number = 0;
            if (::sigwait(&set, &signal_number) != 0) continue;
            const char* name = signal_number == SIGTERM ? "SIGTERM" : "SIGINT";
            if (asked) {
                core::log::warn(log_target, "{} received again: stopping at once", name);
                std::fflush(nullptr);
                std::_Exit(128 + signal_number);
            }
            asked = true;
            core::log::info(log_target, "{} received: stopping gracefully", name);
            // The stop waits for requests; this thread stays free for a second signal.
            std::thread([signal_number] {
                if (api::request_graceful_stop({})) return;
                // Not serving yet (or a restart's stop already under way): nothing to wait for here.
                core::log::info(log_target, "No graceful stop possible now: stopping at once");
                std::fflush(nullptr);
                std::_Exit(128 + signal_number);
            }).detach();
        }
    }).detach();
}

// Counts the orphan rows and takes the planner's statistics afresh off the start path: on a
// large database both read the books, the count took most of the start, and nothing waits for
// either (the count only warns; the statistics the migrations left serve until then).
void check_books_in_background(const std::shared_ptr<sqlite::Pool>& pool) noexcept {
    try {
        std::thread([pool] {
            report_orphan_rows(*pool);
            if (auto measured = storage_sqlite::refresh_statistics(*pool); !measured) {
                core::log::warn(log_target, "planner statistics not refreshed: {}", measured.error().to_string());
            }
        }).detach();
    } catch (const std::exception& e) {
        // Only a warning and fresher statistics are lost; the server serves as it would after them.
        core::log::warn(log_target, "orphan-row count not started: {}", e.what());
    }
}

// Frees the page caches of the kept pool's connections idle for at least `idle_for` and hands
// the heap's free pages back to the kernel. A connection keeps every page it read (up to its
// share of the pool's cache) for as long as the pool keeps it: after a report over large books
// that was most of what the server held at rest.
void give_back_memory(std::chrono::steady_clock::duration idle_for) noexcept {
    std::shared_ptr<sqlite::Pool> pool;
    {
        std::lock_guard lock(kept_pool_mutex);
        pool = kept_pool.lock();
    }
    if (pool) pool->release_idle_memory(idle_for);
    pool.reset();
    malloc_trim(0);
}

}  // namespace

void bound_kept_reads() noexcept {
    // The chart, the period places and the kept totals' sums the reports read answer from memory
    // until the next commit: at most 32 companies of 512 KiB each, 16 MiB in all. A chart of a
    // few hundred accounts with a year's sums by account holds well under 100 KiB.
    ledger::keep_reads_within(ledger::KeptReadsBound{kept_reads_companies, kept_reads_bytes_per_company});
    // Likewise the rows of the saved-report lists: at most 32 companies of 256 KiB, 8 MiB in all.
    custom_reports::keep_lists_within(storage_sqlite::KeptBound{kept_reads_companies, kept_lists_bytes_per_company});
    // And the trial balances the report route answered: at most 32 companies of 256 KiB, 8 MiB in all.
    reports::keep_trial_balances_within(
        storage_sqlite::KeptBound{kept_reads_companies, kept_trial_balances_bytes_per_company});
}

void apply_memory_policy() noexcept {
    // What the policy is for: a server a small firm runs beside its other programs should hold
    // about its working set at rest, not the peak of the largest report it served, and requests
    // in a row should reuse the heap instead of having the kernel fault fresh pages in for each.
    //
    // SQLite frees its per-statement memory and a request its buffers when answered. With glibc's
    // defaults each of those frees shrank an arena's top (madvise) or unmapped a large block, and
    // the next request faulted the same pages in again: that, not the queries, was most of an
    // authenticated request. So blocks up to 32 MiB come from the heap and an arena keeps up to
    // 32 MiB free at its top: a report over 100,000 lines runs within that again and again
    // without a fault. The top of every arena but the main one goes back only at a free that
    // leaves more than that there, never through malloc_trim below; at 64 MiB, what three
    // arenas kept at their tops was most of the resident size at rest after large requests.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
    // glibc gives every thread that allocates under contention an arena of its own (up to eight
    // per core): with network, worker and loop threads that is dozens of heaps, each keeping
    // the freed memory of its own bursts. A few shared arenas keep the process near its working
    // set; the request path allocates little under a lock.
    mallopt(M_ARENA_MAX, 4);
    bound_kept_reads();
    // What a burst leaves free in an arena's middle between chunks still in use (and at the
    // main arena's top) goes back to the kernel within seconds of it: kept, the resident size
    // stayed at the largest request's peak. malloc_trim releases only whole free pages, and
    // costs next to nothing when there are none.
    try {
        std::thread([] {
            for (;;) {
                std::this_thread::sleep_for(memory_trim_interval);
                // A connection idle for a whole interval gives its pages up; the busy ones keep
                // theirs, so a run of requests stays fast.
                give_back_memory(memory_trim_interval);
            }
        }).detach();
    } catch (const std::exception& e) {
        // The server serves as before; only the memory of its bursts is kept.
        core::log::warn(log_target, "heap trim not started: {}", e.what());
    }
}

void keep_memory_of(const std::shared_ptr<sqlite::Pool>& pool) noexcept {
    std::lock_guard lock(kept_pool_mutex);
    kept_pool = pool;
}

unsigned handler_threads_for(std::size_t connections) noexcept {
    // Every handler borrows a pooled connection. With more handler threads than connections the
    // surplus threads queue on the pool in arrival order, and once anyone queues every borrower
    // must queue and be woken in turn: on eight cores over a pool of five that hand-over cut an
    // authenticated route to a seventh of its rate. Threads beyond the pool add nothing but that.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::clamp<std::size_t>(connections, 1, cores));
}

unsigned write_handler_threads_for(std::size_t connections) noexcept {
    // Each write handler holds a connection while it waits for the write lock: held by another
    // process, that wait lasts the busy time-out. Two connections stay for the reads (and the
    // request log's writer) however many writes wait; the database takes one writer at a time
    // in any case.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::clamp<std::size_t>(connections > 2 ? connections - 2 : 1, 1, cores));
}

CommandLine read_command_line(std::span<const char* const> arguments) {
    CommandLine line;
    for (const char* argument : arguments) {
        const std::string_view text = argument != nullptr ? argument : "";
        CommandLine::Action asked = CommandLine::Action::Refuse;
        if (text == "--version") asked = CommandLine::Action::PrintVersion;
        if (text == "--help") asked = CommandLine::Action::PrintHelp;
        if (asked == CommandLine::Action::Refuse) return {CommandLine::Action::Refuse, std::string(text)};
        // "--version --help" prints the help: it says everything the version line does not.
        if (line.action != CommandLine::Action::PrintHelp) line.action = asked;
    }
    return line;
}

int run(int argc, char** argv) {
    // Before anything is read or made: an operator asking for the version in some folder found a
    // server started there, with a data folder and a log of its own.
    const CommandLine asked =
        read_command_line(std::span<const char* const>(argv, static_cast<std::size_t>(std::max(argc, 1))).subspan(1));
    switch (asked.action) {
        case CommandLine::Action::Serve: break;
        case CommandLine::Action::PrintVersion:
            print(stdout, fmt::format("corvanta {}\n", core::release_version));
            return 0;
        case CommandLine::Action::PrintHelp: print(stdout, fmt::format("{}{}", usage_line, help_text)); return 0;
        case CommandLine::Action::Refuse:
            print(stderr,
                  fmt::format("corvanta: unknown argument '{}'\n{}", core::escape_control(asked.refused), usage_line));
            return 2;
    }
    const sigset_t blocked = stop_signals();
    ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    apply_memory_policy();
    // At a file-size limit (ulimit -f) the kernel's default for SIGXFSZ ends the process in the
    // middle of an upload, a backup or a log line. Ignored, the write fails with EFBIG and the
    // code around it answers or logs that error like any other full disk.
    ::signal(SIGXFSZ, SIG_IGN);
    // Everything this process creates (database, -wal/-shm, log, backups, key, folders) holds
    // password hashes, the audit trail or secrets: owner-only from the start.
    ::umask(077);
    load_config_env();
    watch_stop_signals();
    const LogSetup log = init_logging();
    if (log.to_file) restrict_to_owner(log.file);

    // The modules first: a build whose permission keys do not add up stops before it touches the
    // data, and the catalogue seeded below is assembled from their declarations.
    const api::ModuleRegistry& modules = installed_modules();
    if (auto handed = hand_permission_catalogue(modules); !handed) {
        fatal("Failed to assemble the permission catalogue", handed.error().to_string_alternate());
    }

    const std::string url = database_url();
    // Before anything is made: another kind of URL would be read as a relative file path, and
    // the server would serve from a folder named after it without a word.
    if (auto refused = database_url_refusal(url)) fatal("Failed to connect to database", *refused);
    const std::string database_path = database_path_from_url(url);
    const std::filesystem::path data_folder = prepare_data_folder(url);

    // Before anything moves or opens the file: a restore activated under a second server
    // would leave that one writing into the file set aside.
    if (auto held = hold_database(database_path); !held) fatal("The database is held by another server", held.error());
    // Held: no other server of this database uses its temp folder.
    use_own_temp_folder(database_path);
    // A restore whose sealed values no key here opens would stop this start and every later one.
    (void)refuse_restore_no_key_opens(database_path, master_key_path(database_path));
    const RestoreResult restore = activate_pending_restore(database_path);
    if (restore.outcome == RestoreOutcome::LiveMissing) {
        // Opening now would create an empty database where the user's data was.
        fatal("Restore activation failed", "the database set aside could not be put back: " + restore.detail);
    }

    hold_recorded_damage(database_path, restore.outcome == RestoreOutcome::Activated);

    if (std::error_code ec; std::filesystem::exists(pending_restore_path(database_path), ec)) {
        // Left in place (refused, or the live database could not be set aside): the router refuses
        // every change while it lies there, as a later start may still activate it.
        core::log::warn(log_target,
                        "A restore still waits in {}: changes are refused until a start activates it or it is removed",
                        core::escape_control(pending_restore_path(database_path).string()));
    }

    // By the file itself, once the restore has put the file in place that the pool opens: a
    // hard link reaches it by a name of its own, past the lock file.
    if (auto held = hold_database_file(database_path); !held) {
        fatal("The database is held by another server", held.error());
    }
    auto connected = connect_pool(url);
    if (!connected) fatal("Failed to connect to database", connected.error().to_string());
    std::shared_ptr<sqlite::Pool> pool = std::move(*connected);
    // Beside everything that follows, the serving included.
    check_database_in_background(pool);
    keep_memory_of(pool);
    const std::size_t pool_connections = pool->max_connections();
    // Files left by an earlier version may still be readable by everyone. Only now, with the
    // database open for writing: a start that fails leaves every mode as the operator set it.
    if (!data_folder.empty()) restrict_to_owner(data_folder);
    for (const char* suffix : {"", "-wal", "-shm"}) restrict_to_owner(database_path + suffix);

    storage_sqlite::migrate(*pool);
    storage_sqlite::check_tenant_triggers(*pool, company_tables());
    if (restore.outcome == RestoreOutcome::Activated) {
        // The restored books bring their own booking counts; they are taken again from the
        // bookings, so a list never shows a total the books do not hold. The image's own counts
        // stay when that fails: they were kept by the same triggers.
        if (auto counted = ledger::recount_bookings(*pool); !counted) {
            core::log::error(log_target, "Counting the restored bookings failed: {}", counted.error().to_string());
        }
        // Their per-period totals likewise; when that fails the image's own stay, kept by the same writer.
        if (auto rebuilt = ledger::rebuild_totals(*pool); !rebuilt) {
            core::log::error(log_target, "Summing the restored books failed: {}", rebuilt.error().to_string());
        }
    }

    if (auto made = ensure_default_company(*pool, "default", "Mijn Administratie"); !made) {
        fatal("Failed to create default company", made.error().text());
    }
    if (auto made = ensure_default_company(*pool, "system", "System"); !made) {
        fatal("Failed to create system company", made.error().text());
    }
    // These seeders are repeated at every start; a failure is retried at the next one.
    if (auto seeded = seed_bank_profiles(*pool); !seeded) {
        core::log::error(log_target, "Seeding the bank profiles failed: {}", seeded.error().text());
    }
    if (auto seeded = storage_sqlite::seed_settings(*pool); !seeded) {
        core::log::error(log_target, "Seeding the settings failed: {}", seeded.error().to_string());
    }
    if (auto seeded = permissions::seed::seed_permissions(*pool); !seeded) {
        core::log::error(log_target, "Seeding the permissions failed: {}", seeded.error().to_string());
    }
    // No backup or staging runs yet: a temporary file in the backup folder, or a staged copy
    // beside the database, is one a crash cut short.
    remove_unfinished_backups_at_start(*pool, database_path);
    ::backups::remove_unfinished_staging(database_path);

    const auto admin = run_first_admin_step(*pool, url);
    if (!admin) fatal(admin.error().message, admin.error().detail);

    if (auto taken = take_over_restored_key(*pool, database_path, master_key_path(database_path), restore); !taken) {
        fatal("Taking over the restored master key failed", taken.error());
    }
    auto key = ensure_master_key(*pool, master_key_path(database_path));
    if (!key && key.error().kind == integrations::IntegrationError::Kind::Config) {
        fatal("The integrations master key is missing", key.error().text);
    }
    if (!key) fatal("integraties: master-key initialisatie mislukt", key.error().debug_string());
    // Stored SMTP passwords are sealed under the same key.
    routes::email::set_credential_key(*key);

    auto registry = std::make_shared<const integrations::Registry>(
        integrations::build_integration_registry(modules.integration_providers()));
    const integrations::IntegrationsContext loop_context{pool, *key, registry};
    integrations::allow_fake_services(fake_services_enabled());
    if (integrations::fake_services_allowed()) {
        core::log::warn(log_target,
                        "Fake services allowed (CORVANTA_ALLOW_FAKE_SERVICES): integrations may talk to loopback "
                        "stand-ins named in their settings");
    }

    api::AppState state;
    state.pool = pool;
    state.login_limiter = std::make_shared<api::RateLimiter>(5, 15);
    const auto limiter_of = [](api::Budget budget) {
        const api::BudgetSize size = api::budget_size(budget);
        return std::make_shared<api::RateLimiter>(size.calls, size.window_minutes);
    };
    state.action_limiter = limiter_of(api::Budget::Actions);
    state.test_mail_limiter = limiter_of(api::Budget::TestMails);
    state.integrations_context = std::make_shared<const integrations::IntegrationsContext>(
        integrations::IntegrationsContext{pool, *key, registry});
    state.public_paths = modules.public_paths();
    state.started_at = std::chrono::steady_clock::now();
    state.single_user = single_user_enabled();
    state.pending_restore_file = pending_restore_path(database_path);
    const auto shared_state = std::make_shared<const api::AppState>(std::move(state));
    // The migrations and seeders are done: a log left large by the last run (or by this start's
    // own writes) is emptied before any request comes in, as far as no reader holds it. One that
    // does (the check of the file, a tool of the operator's in another process) would hold the
    // start for the whole wait, without a word: the start copies what it can and goes on, and
    // the checkpoint loop empties the log once the readers let go.
    if (!checkpoint_wal(*pool, std::chrono::milliseconds{0})) {
        core::log::info(log_target,
                        "The write-ahead log was not emptied at the start: a reader holds it (this start's check of "
                        "the file, or another process). Serving without waiting; later checkpoints empty it");
    }
    // From here on, under any load, no write is taken while the log is past its bound.
    pool->hold_log_bound();
    start_background_loops(pool, database_path, loop_context, shared_state, modules.loops());

    if (shared_state->single_user) {
        core::log::info(log_target, "Single-user mode enabled (CORVANTA_SINGLE_USER): login screen will be bypassed");
    }
    api::ApiService api = api::build_api_service(shared_state, modules.router());
    ServeOptions options;
    options.admit = build_admission(std::move(api.admit));
    options.writes_on_lane = std::move(api.writes_on_lane);
    options.handler_threads = handler_threads_for(pool_connections);
    options.write_handler_threads = write_handler_threads_for(pool_connections);
    // Reads run on the network thread that read them while a handler place is free: no thread
    // hand-off for most requests. Held within the handler threads' places, and the server keeps
    // a network thread free of them.
    options.inline_handlers = options.handler_threads;
    // Beside the database rather than in $TMPDIR: a body is the same data the database takes,
    // and the folder is one known place, emptied at every start, not one more per process.
    options.spool_folder = spool_folder_for(database_path).string();

    // What the start read (the migrations' checks; on a first start in this folder the search
    // of every table for sealed values) serves no request: its pages and heap go back before the
    // server listens, not a trim interval after.
    give_back_memory(std::chrono::steady_clock::duration::zero());

    ServeControl control;
    control.on_listening = [pool] { check_books_in_background(pool); };
    control.first_steps = *admin;
    control.stop_grace = stop_grace();
    auto served = serve(listen_config_from_env(), std::move(api.handler), std::move(options), std::move(control));
    if (served && !api::drain_background_writes(served->deadline)) {
        core::log::warn(log_target, "Stopping: queued audit rows not written by the time limit");
    }
    // The server has stopped taking requests: leave the database without a log to replay (a
    // check still reading leaves it for the next start to replay: the stop does not wait for it).
    (void)checkpoint_wal(*pool, quiet_checkpoint_wait(database_path));
    if (!served) fatal(served.error().message, served.error().detail);
    core::log::info(log_target, "Stopped");
    std::fflush(nullptr);
    // A restart replaces the process here; it returns only when that failed.
    if (served->after) served->after();
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace server
