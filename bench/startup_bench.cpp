// Start-up on large books: the server's first answer after a start, and opening the pool,
// replaying every migration and running the start-up seeders against databases of 250,000 and
// 1,000,000 bookings of three lines each (about 0.3 and 1.2 GB). Each database is built once with bulk inserts in one
// transaction and kept under build/bench-data/, so later runs time only the start-up itself.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench_server.hpp"
#include "http/module_registry.hpp"
#include "modules/groups/public/seed.hpp"
#include "server/database.hpp"
#include "server/module_list.hpp"
#include "server/seed.hpp"
#include "server_heap_main.hpp"
#include "shared/settings.hpp"
#include "sql/file_health.hpp"
#include "sql/migrate.hpp"
#include "sql/pool.hpp"

namespace {

namespace fs = std::filesystem;

// The two sizes the start is held to: a firm's books of some years, and the growth.
constexpr std::int64_t small_books = 250'000;
constexpr std::int64_t large_books = 1'000'000;
constexpr int lines_per_booking = 3;

void check(int rc, sqlite3* db, const char* what) {
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
    std::fprintf(stderr, "startup_bench: %s failed: %s\n", what, sqlite3_errmsg(db));
    std::abort();
}

void exec(sqlite3* db, const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); }

// Fills a migrated database with the books of one company: `bookings` sales invoices of three
// lines each, 100,000 a year from 2015, with the indexes in place as a live installation has them.
void fill(const std::string& path, std::int64_t bookings) {
    sqlite3* db = nullptr;
    check(sqlite3_open(path.c_str(), &db), db, "open");
    exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = OFF; PRAGMA cache_size = -262144;");
    exec(db, "BEGIN");
    exec(db, "INSERT OR IGNORE INTO companies (id, name) VALUES ('acme', 'Acme Handel B.V.')");
    exec(db,
         "INSERT OR IGNORE INTO journals (company_id, id, description, journal_type) VALUES "
         "('acme', 'VERK', 'Verkoopboek', 'Sales')");
    for (const char* account : {"1300", "8000", "1600"}) {
        const std::string sql =
            "INSERT OR IGNORE INTO ledger_accounts (company_id, id, description, account_type) VALUES ('acme', '" +
            std::string(account) + "', 'Rekening " + account + "', 'Balance')";
        exec(db, sql.c_str());
    }
    sqlite3_stmt* header = nullptr;
    sqlite3_stmt* line = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO transactions (company_id, id, journal_id, description, period_number, "
                             "fiscal_year, date) VALUES ('acme', ?1, 'VERK', ?2, ?3, ?4, ?5)",
                             -1, &header, nullptr),
          db, "prepare header");
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, doc_ref, "
                             "effective_date, description, amount, debit_credit, relation_id, invoice_ref) "
                             "VALUES ('acme', ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                             -1, &line, nullptr),
          db, "prepare line");
    constexpr std::array<const char*, lines_per_booking> accounts{"1300", "8000", "1600"};
    constexpr std::array<const char*, lines_per_booking> amounts{"121.00", "100.00", "21.00"};
    constexpr std::array<const char*, lines_per_booking> sides{"Debit", "Credit", "Credit"};
    char text[96];
    char date[32];
    char reference[32];
    char relation[32];
    for (std::int64_t id = 1; id <= bookings; ++id) {
        const int year = 2015 + static_cast<int>((id - 1) / 100'000);
        const int month = 1 + static_cast<int>((id / 8'334) % 12);
        const int day = 1 + static_cast<int>(id % 28);
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, day);
        std::snprintf(text, sizeof text, "Factuur %lld levering artikelen en diensten volgens order",
                      static_cast<long long>(id));
        std::snprintf(reference, sizeof reference, "F%04d-%06lld", year, static_cast<long long>(id % 1'000'000));
        std::snprintf(relation, sizeof relation, "DEB%05lld", static_cast<long long>(id % 5'000));
        sqlite3_bind_int64(header, 1, id);
        sqlite3_bind_text(header, 2, text, -1, SQLITE_STATIC);
        sqlite3_bind_int(header, 3, month);
        sqlite3_bind_int(header, 4, year);
        sqlite3_bind_text(header, 5, date, -1, SQLITE_STATIC);
        check(sqlite3_step(header), db, "insert header");
        sqlite3_reset(header);
        for (int nr = 0; nr < lines_per_booking; ++nr) {
            sqlite3_bind_int64(line, 1, id);
            sqlite3_bind_int(line, 2, nr + 1);
            sqlite3_bind_text(line, 3, accounts[nr], -1, SQLITE_STATIC);
            sqlite3_bind_text(line, 4, reference, -1, SQLITE_STATIC);
            sqlite3_bind_text(line, 5, date, -1, SQLITE_STATIC);
            sqlite3_bind_text(line, 6, text, -1, SQLITE_STATIC);
            sqlite3_bind_text(line, 7, amounts[nr], -1, SQLITE_STATIC);
            sqlite3_bind_text(line, 8, sides[nr], -1, SQLITE_STATIC);
            if (nr == 0) {
                sqlite3_bind_text(line, 9, relation, -1, SQLITE_STATIC);
                sqlite3_bind_text(line, 10, reference, -1, SQLITE_STATIC);
            } else {
                sqlite3_bind_null(line, 9);
                sqlite3_bind_null(line, 10);
            }
            check(sqlite3_step(line), db, "insert line");
            sqlite3_reset(line);
        }
    }
    sqlite3_finalize(header);
    sqlite3_finalize(line);
    exec(db, "COMMIT");
    exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
}

// The cached database of `bookings` bookings, built on first use; aborts the run when it cannot be
// built. The largest keeps the name earlier runs cached it under.
std::string books_of(std::int64_t bookings) {
    const fs::path folder = bench_server::data_folder();
    const fs::path file = folder / (bookings == large_books ? std::string("startup_1m.db")
                                                            : "startup_" + std::to_string(bookings / 1000) + "k.db");
    if (fs::exists(file)) {
        // A file cached by an earlier build takes the migrations that came since once, here,
        // so no timed start pays for them.
        auto pool = sqlite::Pool::open(file.string());
        if (!pool) std::abort();
        storage_sqlite::migrate(**pool);
        return file.string();
    }
    fs::create_directories(folder);
    const fs::path partial = file.string() + ".partial";
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(partial.string() + suffix);
    const auto started = std::chrono::steady_clock::now();
    {
        auto pool = sqlite::Pool::open(partial.string());
        if (!pool) std::abort();
        storage_sqlite::migrate(**pool);
    }
    fill(partial.string(), bookings);
    fs::rename(partial, file);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "startup_bench: built %s (%.0f MB) in %.1f s\n", file.c_str(),
                 static_cast<double>(fs::file_size(file)) / 1e6, seconds);
    return file.string();
}

const std::string& large_database() {
    static const std::string path = books_of(large_books);
    return path;
}

// Installs every module and hands their permission catalogue over, as start-up does first.
void install_every_module() {
    api::ModuleRegistry modules;
    server::install_modules(modules);
    if (!server::hand_permission_catalogue(modules)) std::abort();
}

// What the server does before it listens, the check of the whole file aside: install the
// modules, open the pool, migrate, then the seeders that run at every start. The orphan count
// runs once the server listens (below, alone), as does the file's check (timed below, alone).
void start_without_check(const std::string& path) {
    install_every_module();
    auto pool = server::connect_pool("sqlite:" + path);
    if (!pool) std::abort();
    storage_sqlite::migrate(**pool);
    if (!server::ensure_default_company(**pool, "default", "Mijn Administratie")) std::abort();
    if (!server::ensure_default_company(**pool, "system", "System")) std::abort();
    (void)server::seed_bank_profiles(**pool);
    (void)storage_sqlite::seed_settings(**pool);
    (void)permissions::seed::seed_permissions(**pool);
}

// The read system calls this process has made so far (SQLite reads a page per call), from
// /proc/self/io; 0 where that cannot be read.
std::int64_t read_calls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value) {
        if (key == "syscr:") return value;
    }
    return 0;
}

// Drops the database's pages from the operating system's cache, as after a reboot; the pages
// are clean after the checkpoint that built the file, so the kernel lets them go.
void evict_from_page_cache(const std::string& path) {
    for (const char* suffix : {"", "-wal"}) {
        const int fd = ::open((path + suffix).c_str(), O_RDONLY);
        if (fd < 0) continue;
        (void)::fdatasync(fd);
        (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// Waits until the check a start began beside it on `path` has spoken, so the next start is timed
// alone and no check is left running when a later one is measured.
void wait_for_file_check(const std::string& path) {
    while (sqlite::file_check(path) == sqlite::FileCheck::Running) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Milliseconds from starting the server (the corvanta executable beside the bench) on `database`
// until it first answers a request; the server is stopped afterwards, whatever it still does
// beside the serving (the check of the file goes on for seconds on large books). Negative when it
// did not answer within two minutes.
double first_answer_ms(const fs::path& database) {
    const std::uint16_t port = bench_server::free_port();
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = bench_server::start(database, port, true);
    double answered = -1;
    for (int tries = 0; tries < 60'000; ++tries) {
        if (bench_server::request(port, "GET", "/api/v1/settings/version").status != 0) {
            answered = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    bench_server::stop(child);
    return answered;
}

// The server itself started on books of state.range(0) bookings with a cold page cache (as after
// a reboot), then again with the pages cached (a restart), beside a restart on an empty
// database, in turn in one run, each timed to its first answer with nothing waited for before:
// the check of the whole file a start begins reads beside the serving server, and the server
// must answer within 3x of the empty restart at every size while it does.
void BM_FirstAnswerAgainstEmptyRestart(benchmark::State& state) {
    if (!fs::exists(bench_server::executable())) {
        state.SkipWithError("the corvanta executable is not built beside the bench");
        return;
    }
    const fs::path folder = bench_server::data_folder() / ("first_answer_" + std::to_string(::getpid()));
    const fs::path books = folder / "books" / "corvanta.db";
    const fs::path empty = folder / "empty" / "corvanta.db";
    fs::remove_all(folder);
    fs::create_directories(books.parent_path());
    fs::create_directories(empty.parent_path());
    fs::copy_file(books_of(state.range(0)), books);
    // The first start in a folder makes its key and first user: every start timed is a restart.
    if (first_answer_ms(books) < 0 || first_answer_ms(empty) < 0) {
        fs::remove_all(folder);
        state.SkipWithError("the server did not answer within two minutes");
        return;
    }
    double cold = 0;
    double warm = 0;
    double restart = 0;
    for (auto _ : state) {
        restart += first_answer_ms(empty);
        evict_from_page_cache(books.string());
        cold += first_answer_ms(books);
        warm += first_answer_ms(books);
    }
    const auto rounds = static_cast<double>(state.iterations());
    state.counters["file_MB"] = static_cast<double>(fs::file_size(books)) / 1e6;
    state.counters["cold_ms"] = cold / rounds;
    state.counters["warm_ms"] = warm / rounds;
    state.counters["empty_restart_ms"] = restart / rounds;
    state.counters["cold_x_empty"] = restart > 0 ? cold / restart : 0;
    state.counters["warm_x_empty"] = restart > 0 ? warm / restart : 0;
    fs::remove_all(folder);
}
BENCHMARK(BM_FirstAnswerAgainstEmptyRestart)
    ->Arg(small_books)
    ->Arg(large_books)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// What the server does before it listens, in this process, with a cold page cache: the read
// system calls on the way show whether a statement before the listening reads the books. The
// check the start begins is left to finish alone before the next start.
void BM_ReadsBeforeListening(benchmark::State& state) {
    const std::string path = books_of(state.range(0));
    std::int64_t reads = 0;
    for (auto _ : state) {
        evict_from_page_cache(path);
        const std::int64_t before = read_calls();
        start_without_check(path);
        reads += read_calls() - before;
    }
    state.counters["reads_before_listen"] = static_cast<double>(reads) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReadsBeforeListening)->Arg(small_books)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The check of the whole file that runs beside the serving server, from its start until it has
// passed: how long backups wait before they prune again after a start.
void BM_FileCheckBesideTheServer(benchmark::State& state) {
    const std::string path = books_of(state.range(0));
    for (auto _ : state) {
        evict_from_page_cache(path);
        auto pool = server::connect_pool("sqlite:" + path);
        if (!pool) std::abort();
        server::check_database_in_background(*pool);
        wait_for_file_check(path);
        if (sqlite::file_check(path) != sqlite::FileCheck::Sound) std::abort();
    }
}
BENCHMARK(BM_FileCheckBesideTheServer)
    ->Arg(small_books)
    ->Arg(large_books)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

void BM_StartupOnLargeBooks(benchmark::State& state) {
    const std::string& path = large_database();
    for (auto _ : state) start_without_check(path);
}
BENCHMARK(BM_StartupOnLargeBooks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The migration replay alone, on an open pool.
void BM_MigrationReplayOnLargeBooks(benchmark::State& state) {
    const std::string& path = large_database();
    auto pool = sqlite::Pool::open(path);
    if (!pool) std::abort();
    for (auto _ : state) storage_sqlite::migrate(**pool);
}
BENCHMARK(BM_MigrationReplayOnLargeBooks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The parts of the start-up after the migrations, one by one, on an open pool.
void BM_OrphanCheckOnLargeBooks(benchmark::State& state) {
    const std::string& path = large_database();
    auto pool = sqlite::Pool::open(path);
    if (!pool) std::abort();
    for (auto _ : state) benchmark::DoNotOptimize(server::count_orphan_rows(**pool));
}
BENCHMARK(BM_OrphanCheckOnLargeBooks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SeedersOnLargeBooks(benchmark::State& state) {
    const std::string& path = large_database();
    auto pool = sqlite::Pool::open(path);
    if (!pool) std::abort();
    install_every_module();
    for (auto _ : state) {
        if (!server::ensure_default_company(**pool, "default", "Mijn Administratie")) std::abort();
        if (!server::ensure_default_company(**pool, "system", "System")) std::abort();
        (void)server::seed_bank_profiles(**pool);
        (void)storage_sqlite::seed_settings(**pool);
        (void)permissions::seed::seed_permissions(**pool);
    }
}
BENCHMARK(BM_SeedersOnLargeBooks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same start-up on a fresh, empty database (a first installation).
void BM_StartupOnEmptyDatabase(benchmark::State& state) {
    const fs::path path = fs::temp_directory_path() / ("corvanta_startup_bench_" + std::to_string(::getpid()) + ".db");
    for (auto _ : state) {
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
        start_without_check(path.string());
    }
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
}
BENCHMARK(BM_StartupOnEmptyDatabase)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The server itself (the corvanta executable beside this bench) started on a copy of the large
// books: how long until it listens, and its resident size then and after a rest, during which
// its background work (the check of the books, the maintenance) runs as it would for a firm.
void BM_ServerResidentAfterStart(benchmark::State& state) {
    if (!fs::exists(bench_server::executable())) {
        state.SkipWithError("the corvanta executable is not built beside the bench");
        return;
    }
    const fs::path copy = bench_server::data_folder() / "startup_1m_server" / "books.db";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(copy.parent_path());
        fs::create_directories(copy.parent_path());
        fs::copy_file(large_database(), copy);
        const std::uint16_t port = bench_server::free_port();
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        const pid_t child = bench_server::start(copy, port, true);
        const bool up = bench_server::wait_until_listening(port);
        const double listen_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        state.PauseTiming();
        const std::string pid = std::to_string(child);
        const long at_listen = bench_support::status_kib(pid, "VmRSS:");
        if (up) bench_support::report_resting_size("corvanta on the large books, from the moment it listens", pid);
        const long at_rest = bench_support::status_kib(pid, "VmRSS:");
        bench_server::stop(child);
        fs::remove_all(copy.parent_path());
        state.ResumeTiming();
        if (!up) {
            state.SkipWithError("the server did not listen within two minutes");
            return;
        }
        state.counters["listen_ms"] = listen_ms;
        state.counters["rss_listening_MB"] = static_cast<double>(at_listen) / 1024;
        state.counters["rss_at_rest_MB"] = static_cast<double>(at_rest) / 1024;
    }
}
BENCHMARK(BM_ServerResidentAfterStart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
