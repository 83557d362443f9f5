// The XAF 3.2 export of a company with 1,000,000 transaction lines (500,000 two-line bookings
// over four journals in one fiscal year, every tenth booked in dollars with its euro amounts):
// as the download runs it (streamed a window of bookings at a time into a temporary file), whole
// in memory, and the gathering of the records and the writer over them apart. Reports MB/s of
// XAF written, transaction lines per second and the process's peak resident set so far. Targets:
// at least 50 MB/s, and a peak below 200 MB for the download when run alone
// (--benchmark_filter=BM_XafExport/). Measured, never asserted.
//
// The books are built once per run in a temporary database.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_books.hpp"
#include "http/spooled_download.hpp"
#include "modules/exports/audit_content.hpp"
#include "server_heap_main.hpp"

namespace {

constexpr std::int64_t bookings = 500'000;
constexpr std::int64_t lines = 2 * bookings;

struct Books {
    std::filesystem::path dir;
    std::shared_ptr<sqlite::Pool> pool;
    ~Books() {
        pool.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

Books& books() {
    static Books built = [] {
        Books b;
        b.dir = std::filesystem::temp_directory_path() / ("corvanta_xaf_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(b.dir);
        b.pool = bench_books::seeded_pool(b.dir, "bench-session");
        const char* script =
            "BEGIN IMMEDIATE;"
            "INSERT INTO journals (company_id, id, description, journal_type) VALUES "
            "('default', 'BANK', 'Bank', 'Bank'), ('default', 'INK', 'Inkoop', 'Purchase'), "
            "('default', 'MEMO', 'Memoriaal', 'Memorial'), ('default', 'VERK', 'Verkoop', 'Sales');"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199) "
            "INSERT INTO ledger_accounts (company_id, id, description, account_type) "
            "SELECT 'default', CAST(1000 + i * 10 AS TEXT), 'Rekening ' || i, "
            "CASE WHEN i < 100 THEN 'Balance' ELSE 'ProfitLoss' END FROM n;"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999) "
            "INSERT INTO relations (company_id, id, name, email, street_address_street, street_address_city) "
            "SELECT 'default', 'R' || i, 'Relatie & Zn ' || i, 'r' || i || '@example.com', 'Straat ' || i, "
            "'Utrecht' FROM n;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500000) "
            "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date, "
            "currency) SELECT 'default', i, CASE i % 4 WHEN 0 THEN 'BANK' WHEN 1 THEN 'INK' WHEN 2 THEN 'MEMO' "
            "ELSE 'VERK' END, 'Boeking ' || i || ' <omschrijving>', 1 + i % 12, 2024, "
            "printf('2024-%02d-%02d', 1 + i % 12, 1 + i % 28), CASE WHEN i % 10 = 0 THEN 'USD' ELSE 'EUR' END "
            "FROM n;"
            "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, doc_ref, "
            "effective_date, description, amount, debit_credit, relation_id, invoice_ref, base_amount) "
            "SELECT 'default', t.id, s.nr, CAST(1000 + ((t.id * 7 + s.nr) % 200) * 10 AS TEXT), "
            "'D' || t.id, t.date, 'Regel ' || s.nr, printf('%d.%02d', 1 + t.id % 9999, t.id % 100), "
            "CASE s.nr WHEN 1 THEN 'Debit' ELSE 'Credit' END, CASE WHEN s.nr = 1 THEN 'R' || (t.id % 1000) END, "
            "CASE WHEN s.nr = 1 THEN 'F' || t.id END, "
            "CASE WHEN t.currency = 'USD' THEN printf('%d.%02d', 1 + t.id % 8999, t.id % 100) END "
            "FROM transactions t, (SELECT 1 AS nr UNION ALL SELECT 2) s WHERE t.company_id = 'default';"
            "COMMIT;";
        if (!b.pool->execute_script(script)) std::abort();
        return b;
    }();
    return built;
}

void report(benchmark::State& state, std::size_t bytes) {
    state.counters["MB/s"] = benchmark::Counter(
        static_cast<double>(bytes) * static_cast<double>(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}

double peak_resident_mb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The export as the download runs it: written into a spooled download, which moves to a
// temporary file past 8 MiB.
void BM_XafExport(benchmark::State& state) {
    Books& b = books();
    std::size_t bytes = 0;
    for (auto _ : state) {
        api::SpooledDownload download(std::size_t{8} << 20);
        auto written = exports::write_audit_file(*b.pool, "default", 2024, download);
        if (!written) {
            state.SkipWithError(written.error().text().c_str());
            return;
        }
        bytes = download.size();
        api::Response response;
        download.answer(response);
        benchmark::DoNotOptimize(response.file);
    }
    report(state, bytes);
    state.counters["peak_RSS_MB"] = peak_resident_mb();
}
BENCHMARK(BM_XafExport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The whole file in memory, as the accountant package takes it.
void BM_XafExportWhole(benchmark::State& state) {
    Books& b = books();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto file = exports::build_audit_file(*b.pool, "default", 2024);
        if (!file) {
            state.SkipWithError(file.error().text().c_str());
            return;
        }
        bytes = file->size();
        benchmark::DoNotOptimize(file->data());
    }
    report(state, bytes);
    state.counters["peak_RSS_MB"] = peak_resident_mb();
}
BENCHMARK(BM_XafExportWhole)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The reads alone: the records the writer takes.
void BM_XafGather(benchmark::State& state) {
    Books& b = books();
    for (auto _ : state) {
        auto gathered = exports::gather_audit_file(*b.pool, "default", 2024);
        if (!gathered) {
            state.SkipWithError(gathered.error().text().c_str());
            return;
        }
        benchmark::DoNotOptimize(gathered->journals.data());
    }
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_XafGather)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The writer alone over records gathered once.
void BM_XafWrite(benchmark::State& state) {
    Books& b = books();
    auto gathered = exports::gather_audit_file(*b.pool, "default", 2024);
    if (!gathered) {
        state.SkipWithError(gathered.error().text().c_str());
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out;
        if (!xaf::write_xaf(out, *gathered)) {
            state.SkipWithError("write failed");
            return;
        }
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    report(state, bytes);
}
BENCHMARK(BM_XafWrite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench_support::run_with_server_heap(argc, argv); }
