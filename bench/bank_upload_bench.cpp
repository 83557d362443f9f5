// Statement upload throughput: a CAMT.053 file and an MT940 file of 100,000 entries each read,
// matched and staged as the upload does it (reader, matching context and matcher, duplicate
// keys, one write transaction of INSERT OR IGNORE), beside a raw SQLite insert of the same
// staging rows in one transaction. Items are entries; compare items/s of the three.
//
// Booking a statement: the 2,000 staged lines of one statement booked by one request as the
// booking route books them (each line its own booking through the ledger's writer with the mark
// of its staged line, all in one write transaction), beside the same 2,000 bookings through the
// writer alone, each in a transaction of its own (as a booking route commits them) and all in
// one. Items are lines; the route's time per line is held to 1.5 times the writer's.
//
// The index of staged lines by company and day: a statement's upload (2,000 lines of CAMT.053)
// and its booking each on the schema as migrated and without that index, so the index's price on
// staging stands beside what it saves the booking. Items are lines.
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
#include "modules/bank/booking.hpp"
#include "modules/bank/routes.hpp"
#include "modules/bank/rules.hpp"
#include "modules/bank/store.hpp"
#include "modules/ledger/public/periods.hpp"
#include "modules/ledger/public/totals.hpp"
#include "modules/ledger/public/writer.hpp"
#include "sql/migrate.hpp"
#include "sql/pool.hpp"

namespace {

constexpr int entries = 100'000;
constexpr int statement_lines = 2'000;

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

std::string camt_file(int count = entries) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Document "
        "xmlns=\"urn:iso:std:iso:20022:tech:xsd:camt.053.001.02\"><BkToCstmrStmt><GrpHdr><MsgId>1</MsgId>"
        "<CreDtTm>2024-12-31T08:00:00</CreDtTm></GrpHdr><Stmt><Id>S1</Id><CreDtTm>2024-12-31T08:00:00</CreDtTm>"
        "<Acct><Id><IBAN>NL91ABNA0417164300</IBAN></Id><Ccy>EUR</Ccy></Acct>"
        "<Bal><Tp><CdOrPrtry><Cd>OPBD</Cd></CdOrPrtry></Tp><Amt Ccy=\"EUR\">0.00</Amt><CdtDbtInd>CRDT</CdtDbtInd>"
        "<Dt><Dt>2024-01-01</Dt></Dt></Bal>";
    xml.reserve(static_cast<std::size_t>(count) * 520);
    for (int i = 0; i < count; ++i) {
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

std::string mt940_file(int count = entries) {
    std::string text = ":20:STARTUMSE\r\n:25:NL91ABNA0417164300\r\n:28C:1/1\r\n:60F:C240101EUR0,00\r\n";
    text.reserve(static_cast<std::size_t>(count) * 160);
    for (int i = 0; i < count; ++i) {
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

// The schema without the index of staged lines by company and day, as it stood before booking
// looked its lines up by day.
void drop_day_index(sqlite::Pool& pool) {
    if (!pool.execute_script("DROP INDEX idx_bank_staging_company_date")) std::abort();
}

// Read, match, key and stage as the upload route does, on a fresh database each iteration; a
// file of `count` entries, staged with the index by day or (`day_index` false) without it.
template <class Read>
void upload(benchmark::State& state, const std::string& bytes, Read read, int count = entries, bool day_index = true) {
    for (auto _ : state) {
        state.PauseTiming();
        const auto path = fresh_path("bank_upload");
        auto pool = prepared_database(path);
        if (!day_index) drop_day_index(*pool);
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
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_UploadCamt053(benchmark::State& state) {
    const std::string bytes = camt_file();
    upload(state, bytes, [](const std::string& b) {
        return import_export::bank::camt053::parse(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
    });
}

// One statement's upload, with the index by day and without it.
void upload_statement(benchmark::State& state, bool day_index) {
    static const std::string bytes = camt_file(statement_lines);
    upload(
        state, bytes,
        [](const std::string& b) {
            return import_export::bank::camt053::parse(
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
        },
        statement_lines, day_index);
}

void BM_UploadCamt053Statement(benchmark::State& state) { upload_statement(state, true); }
void BM_UploadCamt053StatementWithoutDayIndex(benchmark::State& state) { upload_statement(state, false); }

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

// The staging database with the books a statement is booked into: a bank journal, the bank and
// counter accounts, the periods of 2024 and the totals in use, as the maintenance leaves them.
std::shared_ptr<sqlite::Pool> books_database(const std::filesystem::path& path) {
    auto pool = prepared_database(path);
    if (!pool->execute_script(
            "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('acme', '1100', "
            "'Bank', 'Balance'), ('acme', '4000', 'Kosten', 'ProfitLoss');"
            "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'BNK', 'Bank', "
            "'Bank')")) {
        std::abort();
    }
    if (!ledger::PeriodRepository(pool).ensure_fiscal_periods("acme", 2024)) std::abort();
    if (!ledger::build_totals_step(*pool, "acme", 1)) std::abort();
    return pool;
}

// A statement of `statement_lines` lines and the request that books each of them on 4000.
struct Statement {
    import_export::bank::BankStatementFile file;
    routes::bank::BookRequest request;
};

const Statement& statement() {
    static const Statement made = [] {
        Statement out;
        auto file = import_export::bank::mt940::parse(mt940_file(statement_lines));
        if (!file) std::abort();
        out.file = std::move(*file);
        out.request.journal_id = "BNK";
        out.request.bank_account_id = "1100";
        out.request.fiscal_year = 2024;
        for (const auto& e : out.file.statements[0].entries) {
            routes::bank::BookEntry entry;
            entry.date = e.date().to_string();
            entry.amount = e.amount().to_string();
            entry.credit_debit = std::string(import_export::bank::to_string(e.credit_debit()));
            entry.description = std::string(e.description());
            entry.counter_account_id = "4000";
            out.request.entries.push_back(std::move(entry));
        }
        return out;
    }();
    return made;
}

// The transactions the request books, as the route builds them.
std::vector<ledger::Transaction> statement_bookings() {
    const Statement& s = statement();
    std::vector<ledger::Transaction> bookings;
    for (const auto& entry : s.request.entries) {
        auto prepared = routes::bank::prepare_booking("acme", s.request, entry);
        if (!prepared) std::abort();
        prepared->transaction.fiscal_year = 2024;
        bookings.push_back(std::move(prepared->transaction));
    }
    return bookings;
}

// One request books the statement's staged lines, as POST /bank/book does, with the index of
// staged lines by day or (`day_index` false) without it.
void book_statement(benchmark::State& state, bool day_index) {
    const Statement& s = statement();
    for (auto _ : state) {
        state.PauseTiming();
        const auto path = fresh_path("bank_book");
        auto pool = books_database(path);
        if (!day_index) drop_day_index(*pool);
        const auto matches = routes::bank::match_statements(*pool, "acme", s.file);
        if (!matches || !bank_store::insert_staging_lines(*pool, "acme", s.file, *matches,
                                                          routes::bank::staging_keys("acme", s.file))) {
            std::abort();
        }
        auto year = ledger::periods::year_days(*pool, "acme", 2024);
        if (!year) std::abort();
        state.ResumeTiming();
        auto booked = routes::bank::book_entries(*pool, "acme", s.request, *year, {}, std::nullopt);
        if (!booked || booked->refusal || booked->transaction_ids.size() != s.request.entries.size()) {
            // Skipped with the timer running: the pause below would fail the whole run.
            state.SkipWithError("booking the statement failed");
            return;
        }
        state.PauseTiming();
        pool.reset();
        remove_database(path);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * statement_lines);
}

void BM_BookStatementLines(benchmark::State& state) { book_statement(state, true); }
void BM_BookStatementLinesWithoutDayIndex(benchmark::State& state) { book_statement(state, false); }

// The same bookings through the writer alone: each in its own transaction (`Arg` 0), as the
// writer commits a booking a route hands it, or all in one (`Arg` 1).
void BM_WriterBankBookings(benchmark::State& state) {
    const auto bookings = statement_bookings();
    const bool one_transaction = state.range(0) == 1;
    for (auto _ : state) {
        state.PauseTiming();
        const auto path = fresh_path("bank_writer");
        auto pool = books_database(path);
        state.ResumeTiming();
        bool ok = true;
        if (one_transaction) {
            auto booked = ledger::book_each(*pool, bookings);
            ok = booked.has_value();
            for (const auto& each : booked.value_or(std::vector<core::DomainResult<ledger::Booked>>{})) {
                ok = ok && each.has_value();
            }
        } else {
            for (const auto& booking : bookings) ok = ok && ledger::book(*pool, booking).has_value();
        }
        if (!ok) {
            state.SkipWithError("the writer refused a booking");
            return;
        }
        state.PauseTiming();
        pool.reset();
        remove_database(path);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * statement_lines);
}

}  // namespace

BENCHMARK(BM_ReadCamt053)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadMt940)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UploadCamt053)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UploadMt940)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawSqliteStaging)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UploadCamt053Statement)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_UploadCamt053StatementWithoutDayIndex)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_BookStatementLines)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BookStatementLinesWithoutDayIndex)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WriterBankBookings)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
