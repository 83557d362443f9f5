// Statement upload throughput: a CAMT.053 file and an MT940 file of 100,000 entries each read,
// matched and staged as the upload does it (reader, matching context and matcher, duplicate
// keys, one write transaction of INSERT OR IGNORE), beside a raw SQLite insert of the same
// staging rows in one transaction. Items are entries; compare items/s of the three.
//
// Set TMPDIR to a memory file system (e.g. /dev/shm) to keep the disk out of the figures.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_files.hpp"
#include "formats/bank/camt053.hpp"
#include "formats/bank/mt940.hpp"
#include "modules/bank/routes.hpp"
#include "modules/bank/rules.hpp"
#include "modules/bank/store.hpp"
#include "sql/migrate.hpp"
#include "sql/pool.hpp"

namespace {

constexpr int entries = 100'000;

using bench_support::fresh_path;
using bench_support::remove_database;

// A migrated database with company "acme" and a few relations for the matcher to look through.
std::shared_ptr<sqlite::Pool> prepared_database(const std::filesystem::path& path) {
    auto pool = sqlite::Pool::open(path.string());
    if (!pool) std::abort();
    storage_sqlite::migrate(**pool);
    if (!(*pool)->execute_script("INSERT INTO companies (id, name) VALUES ('acme', 'Acme');"
                                 "INSERT INTO relations (company_id, id, name) VALUES ('acme', 'R1', 'Jansen BV'), "
                                 "('acme', 'R2', 'Bakkerij De Korenschoof'), ('acme', 'R3', 'Pietersen')")) {
        std::abort();
    }
    return *pool;
}

std::string day_of(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "2024-%02d-%02d", 1 + (i / 28) % 12, 1 + i % 28);
    return text;
}

std::string amount_of(int i) { return std::to_string(1 + i % 5000) + "." + std::to_string(10 + i % 90); }

std::string camt_file() {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Document "
        "xmlns=\"urn:iso:std:iso:20022:tech:xsd:camt.053.001.02\"><BkToCstmrStmt><GrpHdr><MsgId>1</MsgId>"
        "<CreDtTm>2024-12-31T08:00:00</CreDtTm></GrpHdr><Stmt><Id>S1</Id><CreDtTm>2024-12-31T08:00:00</CreDtTm>"
        "<Acct><Id><IBAN>NL91ABNA0417164300</IBAN></Id><Ccy>EUR</Ccy></Acct>"
        "<Bal><Tp><CdOrPrtry><Cd>OPBD</Cd></CdOrPrtry></Tp><Amt Ccy=\"EUR\">0.00</Amt><CdtDbtInd>CRDT</CdtDbtInd>"
        "<Dt><Dt>2024-01-01</Dt></Dt></Bal>";
    xml.reserve(static_cast<std::size_t>(entries) * 520);
    for (int i = 0; i < entries; ++i) {
        const bool credit = i % 3 == 0;
        xml += "<Ntry><Amt Ccy=\"EUR\">" + amount_of(i) + "</Amt><CdtDbtInd>" + (credit ? "CRDT" : "DBIT") +
               "</CdtDbtInd><Sts>BOOK</Sts><BookgDt><Dt>" + day_of(i) + "</Dt></BookgDt><ValDt><Dt>" + day_of(i) +
               "</Dt></ValDt><BkTxCd/><NtryDtls><TxDtls><RltdPties><Dbtr><Nm>Klant " + std::to_string(i % 97) +
               "</Nm></Dbtr><DbtrAcct><Id><IBAN>NL02ABNA0123456789</IBAN></Id></DbtrAcct><Cdtr><Nm>Leverancier " +
               std::to_string(i % 89) +
               "</Nm></Cdtr><CdtrAcct><Id><IBAN>NL20INGB0001234567</IBAN></Id></CdtrAcct></RltdPties><RmtInf>"
               "<Ustrd>Factuur " +
               std::to_string(i) + "</Ustrd><Ustrd>klant " + std::to_string(i % 97) +
               "</Ustrd></RmtInf></TxDtls></NtryDtls></Ntry>";
    }
    xml += "</Stmt></BkToCstmrStmt></Document>";
    return xml;
}

std::string mt940_file() {
    std::string text = ":20:STARTUMSE\r\n:25:NL91ABNA0417164300\r\n:28C:1/1\r\n:60F:C240101EUR0,00\r\n";
    text.reserve(static_cast<std::size_t>(entries) * 160);
    for (int i = 0; i < entries; ++i) {
        const std::string day = day_of(i);
        std::string amount = amount_of(i);
        amount[amount.find('.')] = ',';
        text += ":61:" + day.substr(2, 2) + day.substr(5, 2) + day.substr(8, 2) + (i % 3 == 0 ? "C" : "D") + amount +
                "NTRFNONREF\r\n:86:/TRTP/SEPA OVERBOEKING\r\n/IBAN/NL20INGB0001234567\r\n/NAME/Klant " +
                std::to_string(i % 97) + "\r\n/REMI/Factuur " + std::to_string(i) + "\r\n";
    }
    text += ":62F:C241231EUR0,00\r\n";
    return text;
}

// Read, match, key and stage as the upload route does, on a fresh database each iteration.
template <class Read>
void upload(benchmark::State& state, const std::string& bytes, Read read) {
    for (auto _ : state) {
        state.PauseTiming();
        const auto path = fresh_path("bank_upload");
        auto pool = prepared_database(path);
        state.ResumeTiming();
        auto file = read(bytes);
        if (!file) {
            state.SkipWithError(file.error().to_string().c_str());
            break;
        }
        const auto matches = routes::bank::match_statements(*pool, "acme", *file);
        if (!matches) {
            state.SkipWithError("matching failed");
            break;
        }
        const auto keys = routes::bank::staging_keys("acme", *file);
        if (!bank_store::insert_staging_lines(*pool, "acme", *file, *matches, keys)) {
            state.SkipWithError("staging failed");
        }
        state.PauseTiming();
        pool.reset();
        remove_database(path);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * entries);
}

void BM_UploadCamt053(benchmark::State& state) {
    const std::string bytes = camt_file();
    upload(state, bytes, [](const std::string& b) {
        return import_export::bank::camt053::parse(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
    });
}

void BM_UploadMt940(benchmark::State& state) {
    const std::string bytes = mt940_file();
    upload(state, bytes, [](const std::string& b) { return import_export::bank::mt940::parse(b); });
}

// The same staging rows (texts and keys computed beforehand) inserted with one prepared
// statement in one transaction straight through the SQLite C interface.
void BM_RawSqliteStaging(benchmark::State& state) {
    auto file = import_export::bank::mt940::parse(mt940_file());
    if (!file) std::abort();
    const auto context_path = fresh_path("bank_context");
    const auto matches = routes::bank::match_statements(*prepared_database(context_path), "acme", *file);
    if (!matches) std::abort();
    remove_database(context_path);
    struct Row {
        std::string date, amount, direction, description, name, iban, account, key;
    };
    std::vector<Row> rows;
    const auto keys = routes::bank::staging_keys("acme", *file);
    std::size_t k = 0;
    for (const auto& e : file->statements[0].entries) {
        rows.push_back({e.date().to_string(), e.amount().to_string(),
                        std::string(import_export::bank::to_string(e.credit_debit())), std::string(e.description()),
                        std::string(e.counterparty_name().value_or("")),
                        std::string(e.counterparty_iban().value_or("")), (*matches)[0][k].account_id.value_or(""),
                        keys[k]});
        ++k;
    }
    for (auto _ : state) {
        state.PauseTiming();
        const auto path = fresh_path("bank_raw");
        prepared_database(path).reset();
        sqlite3* db = nullptr;
        if (sqlite3_open(path.string().c_str(), &db) != SQLITE_OK) std::abort();
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;", nullptr, nullptr, nullptr);
        state.ResumeTiming();
        sqlite3_stmt* stmt = nullptr;
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db,
                           "INSERT OR IGNORE INTO bank_staging_lines (company_id, statement_date, amount, "
                           "debit_credit, description, counterparty_name, counterparty_iban, bank_account_iban, "
                           "suggested_account_id, suggested_relation_id, suggested_invoice_ref, dedup_hash) VALUES "
                           "('acme', ?1, ?2, ?3, ?4, ?5, ?6, 'NL91ABNA0417164300', ?7, NULL, NULL, ?8)",
                           -1, &stmt, nullptr);
        bool ok = true;
        for (const auto& row : rows) {
            const std::string* texts[] = {&row.date, &row.amount, &row.direction, &row.description,
                                          &row.name, &row.iban,   &row.account,   &row.key};
            for (int i = 0; i < 8; ++i) {
                sqlite3_bind_text(stmt, i + 1, texts[i]->data(), static_cast<int>(texts[i]->size()), SQLITE_STATIC);
            }
            ok = ok && sqlite3_step(stmt) == SQLITE_DONE;
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!ok) state.SkipWithError("raw insert failed");
        state.PauseTiming();
        sqlite3_close(db);
        remove_database(path);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * entries);
}

// The readers alone, to tell reading from matching and staging.
void BM_ReadCamt053(benchmark::State& state) {
    const std::string bytes = camt_file();
    for (auto _ : state) {
        auto file = import_export::bank::camt053::parse(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        if (!file) state.SkipWithError(file.error().to_string().c_str());
        benchmark::DoNotOptimize(file);
    }
    state.SetItemsProcessed(state.iterations() * entries);
}

void BM_ReadMt940(benchmark::State& state) {
    const std::string bytes = mt940_file();
    for (auto _ : state) {
        auto file = import_export::bank::mt940::parse(bytes);
        if (!file) state.SkipWithError(file.error().to_string().c_str());
        benchmark::DoNotOptimize(file);
    }
    state.SetItemsProcessed(state.iterations() * entries);
}

}  // namespace

BENCHMARK(BM_ReadCamt053)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadMt940)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UploadCamt053)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UploadMt940)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawSqliteStaging)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
