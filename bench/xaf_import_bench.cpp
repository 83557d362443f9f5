// Re-import of a whole year of audit file: 1,000,000 transaction lines (250,000 four-line
// bookings on 200 accounts in four journals) written once as XAF 3.2 by the project's writer,
// then (a) read into the audit-file record and (b) read and imported into an empty company of a
// fresh database in one transaction through the booking gate. Reported as MB/s of the file and
// lines/s. Target for (b): at least 20 MB/s.
//
// CORVANTA_XAF_BENCH_LINES overrides the number of lines (a multiple of 4) for a quick run.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench_files.hpp"
#include "formats/audit_file/clair_reader.hpp"
#include "formats/audit_file/xaf_writer.hpp"
#include "http/module_registry.hpp"
#include "modules/imports/audit_import.hpp"
#include "server/module_list.hpp"
#include "server_heap_main.hpp"
#include "sql/migrate.hpp"
#include "sql/pool.hpp"

namespace {

constexpr int accounts = 200;

std::int64_t line_count() {
    if (const char* text = std::getenv("CORVANTA_XAF_BENCH_LINES")) {
        const long long n = std::atoll(text);
        if (n >= 4) return n - n % 4;
    }
    return 1'000'000;
}

core::Decimal amount(std::int64_t n) { return *core::Decimal::from_scaled(100 + (n * 7919) % 999'900, 2); }

xaf::AuditFileContent year_of_books(std::int64_t lines) {
    xaf::AuditFileContent c;
    c.header = {2025, "2025-01-01", "2025-12-31", "EUR", "2026-01-10", "Corvanta bench", "1"};
    c.company_ident = "bench";
    c.company_name = "Bench BV";
    for (int a = 0; a < accounts; ++a) {
        const bool balance = a < accounts / 2;
        c.ledger_accounts.push_back({std::to_string(balance ? 1000 + a : 8000 + a),
                                     "Rekening " + std::to_string(a),
                                     balance ? xaf::AccountType::Balance : xaf::AccountType::ProfitLoss,
                                     {},
                                     {}});
    }
    for (int r = 0; r < 50; ++r) {
        xaf::AuditFileRelation relation;
        relation.id = "R" + std::to_string(r);
        relation.name = "Relatie " + std::to_string(r);
        relation.street_address = {"Straat " + std::to_string(r), "Utrecht", "3511AA", "NL"};
        c.relations.push_back(std::move(relation));
    }
    c.journals = {{"VK", "Verkoop", xaf::JournalType::Sales},
                  {"IK", "Inkoop", xaf::JournalType::Purchase},
                  {"BNK", "Bank", xaf::JournalType::Bank},
                  {"MEM", "Memoriaal", xaf::JournalType::Memorial}};
    const std::int64_t bookings = lines / 4;
    c.transactions.reserve(static_cast<std::size_t>(bookings));
    for (std::int64_t b = 0; b < bookings; ++b) {
        const auto month = static_cast<unsigned>(b * 12 / bookings) + 1;
        const core::Date date = *core::Date::from_ymd(2025, month, 1 + static_cast<unsigned>(b % 28));
        xaf::AuditFileTransaction t;
        // The transactions of a journal stand together, as in a file.
        t.journal_id = c.journals[static_cast<std::size_t>(b * 4 / bookings)].id;
        t.nr = b + 1;
        t.description = "Boeking " + std::to_string(b);
        t.period_number = static_cast<std::uint8_t>(month);
        t.date = date;
        const core::Decimal first = amount(b);
        const core::Decimal second = amount(b + 1);
        const auto add = [&](std::int64_t nr, int account, const core::Decimal& value, xaf::DebitCredit side) {
            xaf::AuditFileLine l;
            l.line_nr = nr;
            l.account_id = c.ledger_accounts[static_cast<std::size_t>(account)].id;
            l.description = t.description;
            l.effective_date = date;
            l.amount = value;
            l.debit_credit = side;
            if (nr == 1) l.relation_id = "R" + std::to_string(b % 50);
            t.lines.push_back(std::move(l));
        };
        add(1, static_cast<int>(b % 100), first, xaf::DebitCredit::Debit);
        add(2, static_cast<int>((b + 7) % 100), second, xaf::DebitCredit::Debit);
        add(3, 100 + static_cast<int>(b % 100), first, xaf::DebitCredit::Credit);
        add(4, 100 + static_cast<int>((b + 3) % 100), second, xaf::DebitCredit::Credit);
        c.transactions.push_back(std::move(t));
    }
    return c;
}

// The file, written once per run.
const std::string& audit_file() {
    static const std::string bytes = [] {
        auto input = xaf::export_of(year_of_books(line_count()));
        if (!input) std::abort();
        std::string out;
        if (!xaf::write_xaf(out, *input)) std::abort();
        return out;
    }();
    return bytes;
}

void report(benchmark::State& state) {
    const auto bytes = static_cast<std::int64_t>(audit_file().size());
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(line_count()) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_ReadXaf(benchmark::State& state) {
    const std::string& bytes = audit_file();
    for (auto _ : state) {
        auto content = xaf::read_audit_file(bytes);
        if (!content) state.SkipWithError(content.error().to_string().c_str());
        benchmark::DoNotOptimize(content);
    }
    report(state);
}

// Installs every module, as the server's start does: the import checks the company of its rows
// against the live companies, which the companies module hands to the ledger when installed.
void install_every_module() {
    static const bool installed = [] {
        api::ModuleRegistry modules;
        server::install_modules(modules);
        return true;
    }();
    (void)installed;
}

void BM_ImportXaf(benchmark::State& state) {
    install_every_module();
    const std::string& bytes = audit_file();
    for (auto _ : state) {
        state.PauseTiming();
        const auto path = bench_support::fresh_path("xaf_import");
        std::shared_ptr<sqlite::Pool> pool;
        {
            auto opened = sqlite::Pool::open(path.string());
            if (!opened) std::abort();
            pool = *opened;
        }
        storage_sqlite::migrate(*pool);
        // The company the file comes into, as the import route finds it.
        if (!pool->execute("INSERT INTO companies (id, name) VALUES ('bench', 'Bench BV')")) std::abort();
        state.ResumeTiming();

        auto content = xaf::read_audit_file(bytes);
        if (!content) {
            state.SkipWithError(content.error().to_string().c_str());
            break;
        }
        auto written = imports::import_audit_file(*pool, "bench", *content, "keep_existing");
        if (!written) state.SkipWithError(written.error().to_string().c_str());

        state.PauseTiming();
        pool.reset();
        bench_support::remove_database(path);
        state.ResumeTiming();
    }
    report(state);
}

}  // namespace

BENCHMARK(BM_ReadXaf)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImportXaf)->Unit(benchmark::kMillisecond)->Iterations(1);
int main(int argc, char** argv) { return bench_support::run_with_server_heap(argc, argv); }
