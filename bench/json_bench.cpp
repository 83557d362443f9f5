// Throughput of the JSON layer: decoding a request body of 5,000 transactions with their lines
// and an object of 60,000 members, and encoding 10,000 transactions (JSON text, and value tree
// then written out).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/decode.hpp"
#include "json/encode.hpp"
#include "json/output.hpp"
#include "json/query.hpp"

namespace bench_shapes {

enum class DebitCredit { Debit, Credit };
constexpr auto describe(json::Tag<DebitCredit>) {
    return json::enumeration<DebitCredit>("DebitCredit",
                                          {{"Debit", DebitCredit::Debit}, {"Credit", DebitCredit::Credit}});
}

struct TransactionLine {
    std::int64_t line_nr = 0;
    std::string account_id;
    std::optional<std::string> doc_ref;
    core::Date effective_date;
    std::string description;
    core::Decimal amount;
    DebitCredit debit_credit = DebitCredit::Debit;
    std::optional<std::string> relation_id, invoice_ref;
    std::optional<core::Decimal> base_amount;
};
constexpr auto describe(json::Tag<TransactionLine>) {
    using R = TransactionLine;
    return json::record<R>(
        "TransactionLine", json::required("line_nr", &R::line_nr), json::required("account_id", &R::account_id),
        json::optional("doc_ref", &R::doc_ref), json::required("effective_date", &R::effective_date),
        json::required("description", &R::description), json::required("amount", &R::amount),
        json::required("debit_credit", &R::debit_credit), json::optional("relation_id", &R::relation_id),
        json::optional("invoice_ref", &R::invoice_ref),
        json::left_out_when_absent(json::optional("base_amount", &R::base_amount)));
}

struct Transaction {
    std::string company_id;
    std::int64_t id = 0;
    std::string journal_id, description;
    std::uint8_t period_number = 0;
    std::int32_t fiscal_year = 0;
    core::Date date;
    std::vector<TransactionLine> lines;
    std::optional<std::string> currency;
    std::optional<core::Decimal> exchange_rate;
    std::optional<std::int64_t> reverses_id;
};
constexpr auto describe(json::Tag<Transaction>) {
    using R = Transaction;
    return json::record<R>("Transaction", json::required("company_id", &R::company_id), json::required("id", &R::id),
                           json::required("journal_id", &R::journal_id), json::required("description", &R::description),
                           json::required("period_number", &R::period_number),
                           json::required("fiscal_year", &R::fiscal_year), json::required("date", &R::date),
                           json::required("lines", &R::lines),
                           json::left_out_when_absent(json::optional("currency", &R::currency)),
                           json::left_out_when_absent(json::optional("exchange_rate", &R::exchange_rate)),
                           json::left_out_when_absent(json::optional("reverses_id", &R::reverses_id)));
}

}  // namespace bench_shapes

namespace {

using bench_shapes::Transaction;
using bench_shapes::TransactionLine;

// Transactions of one or two lines; every fourth in a foreign currency.
std::vector<Transaction> make_transactions(std::size_t count) {
    std::vector<Transaction> out;
    out.reserve(count);
    const core::Date date = *core::Date::from_ymd(2024, 3, 1);
    for (std::size_t i = 0; i < count; ++i) {
        Transaction t;
        t.company_id = "c1";
        t.id = static_cast<std::int64_t>(i + 1);
        t.journal_id = "MEM";
        t.description = "Rent " + std::to_string(i);
        t.period_number = 3;
        t.fiscal_year = 2024;
        t.date = date;
        const std::size_t lines = 1 + i % 2;
        for (std::size_t n = 0; n < lines; ++n) {
            TransactionLine l;
            l.line_nr = static_cast<std::int64_t>(n + 1);
            l.account_id = n == 0 ? "4000" : "1100";
            l.effective_date = date;
            l.description = "Line";
            l.amount = *core::Decimal::from_scaled(static_cast<std::int64_t>(12345 + i), 2);
            l.debit_credit = n == 0 ? bench_shapes::DebitCredit::Debit : bench_shapes::DebitCredit::Credit;
            t.lines.push_back(std::move(l));
        }
        if (i % 4 == 0) {
            t.currency = "USD";
            t.exchange_rate = *core::Decimal::from_scaled(10825, 4);
        }
        out.push_back(std::move(t));
    }
    return out;
}

// Transactions as a client sends them: one line each, short texts, nothing optional.
std::vector<Transaction> make_body_transactions(std::size_t count) {
    std::vector<Transaction> out = make_transactions(count);
    for (auto& t : out) {
        t.company_id = "c";
        t.journal_id = "M";
        t.description = "R";
        t.currency.reset();
        t.exchange_rate.reset();
        t.lines.resize(1);
        t.lines[0].description = "L";
    }
    return out;
}

void BM_DecodeTransactionsBody(benchmark::State& state) {
    // 5,000 transactions with their lines as one JSON array. Every required key written out
    // takes about 255 bytes a transaction, so the body is about 1.2 MiB, the least a body of
    // 5,000 transactions in the object form can be; a client leaves out the absent optional
    // keys rather than sending them as null.
    std::string body = json::to_json_string(make_body_transactions(5000));
    // One pass: erasing each key in place moved the whole tail 15,000 times, and that setup
    // swamped a profile of the decoding.
    for (std::string_view null_key : {",\"doc_ref\":null", ",\"relation_id\":null", ",\"invoice_ref\":null"}) {
        std::string kept;
        kept.reserve(body.size());
        std::size_t from = 0;
        for (auto at = body.find(null_key); at != std::string::npos; at = body.find(null_key, from)) {
            kept.append(body, from, at - from);
            from = at + null_key.size();
        }
        kept.append(body, from);
        body = std::move(kept);
    }
    for (auto _ : state) {
        auto decoded = json::decode_body<std::vector<Transaction>>(body);
        if (!decoded) {
            state.SkipWithError(decoded.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(decoded->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_DecodeTransactionsBody)->Unit(benchmark::kMillisecond);

void BM_EncodeTransactionsText(benchmark::State& state) {
    const auto transactions = make_transactions(10000);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = json::to_json_string(transactions);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeTransactionsText)->Unit(benchmark::kMillisecond);

// The same into one buffer kept across responses, as a writer that reuses its buffer does.
void BM_EncodeTransactionsReusedBuffer(benchmark::State& state) {
    const auto transactions = make_transactions(10000);
    std::string text;
    for (auto _ : state) {
        text.clear();
        json::append_json(text, transactions);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EncodeTransactionsReusedBuffer)->Unit(benchmark::kMillisecond);

void BM_EncodeTransactionsTree(benchmark::State& state) {
    const auto transactions = make_transactions(10000);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = json::dump(json::to_json(transactions));
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeTransactionsTree)->Unit(benchmark::kMillisecond);

// The value tree alone, and the writer alone over a built tree.
void BM_BuildTransactionsTree(benchmark::State& state) {
    const auto transactions = make_transactions(10000);
    const std::size_t bytes = json::to_json_string(transactions).size();
    for (auto _ : state) {
        auto tree = json::to_json(transactions);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_BuildTransactionsTree)->Unit(benchmark::kMillisecond);

void BM_DumpTransactionsTree(benchmark::State& state) {
    const auto tree = json::to_json(make_transactions(10000));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = json::dump(tree);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_DumpTransactionsTree)->Unit(benchmark::kMillisecond);

// An object of many members read as any JSON value (as a filing's box amounts are): about
// 1 MiB and 60,000 members, a fifth of them repeating a key met before.
void BM_DecodeWideObject(benchmark::State& state) {
    std::string body = "{";
    for (std::size_t i = 0; i < 60'000; ++i) {
        if (i > 0) body += ',';
        const std::size_t key = i % 5 == 4 ? i / 2 : i;
        body += "\"rubriek_" + std::to_string(key) + "\":\"" + std::to_string(i) + ".00\"";
    }
    body += '}';
    for (auto _ : state) {
        auto decoded = json::decode_text<nlohmann::ordered_json>(body);
        if (!decoded) {
            state.SkipWithError(decoded.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(decoded->size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_DecodeWideObject)->Unit(benchmark::kMillisecond);

void BM_DecodeQuery(benchmark::State& state) {
    const std::string target = "/api/v1/vat/return-status?company_id=acme%20bv&fiscal_year=2024&x=1";
    for (auto _ : state) {
        auto q = json::decode_query<json::FiscalYearQuery>(target);
        benchmark::DoNotOptimize(q);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * target.size()));
}
BENCHMARK(BM_DecodeQuery);

}  // namespace

BENCHMARK_MAIN();
