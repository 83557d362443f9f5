// The readers of uploaded text on their pathological shapes, at 1 MB and 10 MB of input: time
// and the peak of heap bytes held while one reading runs (counted by this binary's own
// operator new), beside the bytes the result holds when it is kept. Every figure should grow
// linearly with the input, and the peak stay a small multiple of it:
//   - CSV statements of many short fields (records of 1000 one-byte fields; one record of all),
//     and of minimal lines (one entry each: the result's entries dominate), without texts and
//     with a one-byte description;
//   - MT940 files of many tiny blocks ("{4:" alone, and with an account line each) and of many
//     tiny lines (continuation lines, and minimal ":61:" entries, without texts and with a
//     one-byte reference, description, name and account number);
// The minimal entries and the account blocks are where the result dominates: each entry costs
// some forty bytes beside its texts and each statement some two hundred whatever its line, so
// their peak follows the result until the readers' bounds (max_statement_entries,
// max_file_statements) refuse the file.
//   - query strings of many pairs.
// Counters: peak_x = peak heap bytes / input bytes; input_mb; bytes_per_second from the timing.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "formats/bank/csv_statement.hpp"
#include "formats/bank/mt940.hpp"
#include "json/query.hpp"

namespace {

// Heap bytes held now and the most held since the last reset. The benches run on one thread;
// the atomics only keep a stray allocation elsewhere from tearing the figures.
std::atomic<std::size_t> held{0};
std::atomic<std::size_t> peak{0};

void* counted_allocation(std::size_t size, std::size_t alignment) {
    // A header in front of each block remembers its size for the release.
    const std::size_t header = alignment > sizeof(std::max_align_t) ? alignment : sizeof(std::max_align_t);
    void* raw = alignment > alignof(std::max_align_t)
                    ? std::aligned_alloc(alignment, (header + size + alignment - 1) / alignment * alignment)
                    : std::malloc(header + size);
    if (raw == nullptr) return nullptr;
    *static_cast<std::size_t*>(raw) = size;
    const std::size_t now = held.fetch_add(size, std::memory_order_relaxed) + size;
    std::size_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {}
    return static_cast<char*>(raw) + header;
}

void counted_release(void* block, std::size_t alignment) noexcept {
    if (block == nullptr) return;
    const std::size_t header = alignment > sizeof(std::max_align_t) ? alignment : sizeof(std::max_align_t);
    void* raw = static_cast<char*>(block) - header;
    held.fetch_sub(*static_cast<std::size_t*>(raw), std::memory_order_relaxed);
    std::free(raw);
}

// Starts a measurement: the peak becomes what is held now.
std::size_t start_measuring() {
    const std::size_t now = held.load(std::memory_order_relaxed);
    peak.store(now, std::memory_order_relaxed);
    return now;
}

// Repeats `unit` until the text holds at least `size` bytes.
std::string repeated(std::string_view head, std::string_view unit, std::size_t size) {
    std::string out(head);
    out.reserve(size + unit.size());
    while (out.size() < size) out.append(unit);
    return out;
}

// Runs `read` over `input` in the timing loop, then once more under the counter.
template <class Read>
void measure(benchmark::State& state, const std::string& input, Read&& read) {
    for (auto _ : state) {
        auto result = read(input);
        benchmark::DoNotOptimize(result);
    }
    const std::size_t before = start_measuring();
    {
        auto result = read(input);
        benchmark::DoNotOptimize(result);
    }
    const double extra = static_cast<double>(peak.load(std::memory_order_relaxed) - before);
    state.counters["peak_x"] = extra / static_cast<double>(input.size());
    state.counters["input_mb"] = static_cast<double>(input.size()) / (1 << 20);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

namespace csv = import_export::bank::csv_bank;
namespace mt940 = import_export::bank::mt940;

csv::CsvLayout no_header() {
    csv::CsvLayout layout = csv::CsvLayout::default_layout();
    layout.has_header = false;
    return layout;
}

std::size_t input_size(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)) << 20; }

void BM_CsvShortFieldRecords(benchmark::State& state) {
    std::string record = "2024-01-02,1,a";
    for (int i = 0; i < 1000; ++i) record += ",a";
    record += "\n";
    const std::string input = repeated("", record, input_size(state));
    measure(state, input, [](const std::string& text) { return csv::parse_csv(text, no_header(), ""); });
}

void BM_CsvOneRecordOfShortFields(benchmark::State& state) {
    const std::string input = repeated("2024-01-02,1,a", ",a", input_size(state)) + "\n";
    measure(state, input, [](const std::string& text) { return csv::parse_csv(text, no_header(), ""); });
}

void BM_CsvQuotedShortFields(benchmark::State& state) {
    std::string record = "\"2024-01-02\",\"1\",\"a\"";
    for (int i = 0; i < 500; ++i) record += ",\"\"\"\"";
    record += "\n";
    const std::string input = repeated("", record, input_size(state));
    measure(state, input, [](const std::string& text) { return csv::parse_csv(text, no_header(), ""); });
}

void BM_CsvMinimalEntries(benchmark::State& state) {
    const std::string input = repeated("", "2024-01-02,1,\n", input_size(state));
    measure(state, input, [](const std::string& text) { return csv::parse_csv(text, no_header(), ""); });
}

void BM_CsvMinimalEntriesWithText(benchmark::State& state) {
    const std::string input = repeated("", "2024-01-02,1,a\n", input_size(state));
    measure(state, input, [](const std::string& text) { return csv::parse_csv(text, no_header(), ""); });
}

void BM_Mt940EmptyBlocks(benchmark::State& state) {
    const std::string input = repeated("", "{4:", input_size(state));
    measure(state, input, [](const std::string& text) { return mt940::parse(text); });
}

void BM_Mt940AccountBlocks(benchmark::State& state) {
    const std::string input = repeated("", "{4:\n:25:N\n", input_size(state));
    measure(state, input, [](const std::string& text) { return mt940::parse(text); });
}

void BM_Mt940ContinuationLines(benchmark::State& state) {
    const std::string input = repeated(":25:NL01\n:61:240131C1,00NTRFNONREF\n", "x\n", input_size(state));
    measure(state, input, [](const std::string& text) { return mt940::parse(text); });
}

void BM_Mt940MinimalEntries(benchmark::State& state) {
    const std::string input = repeated(":25:NL01\n", ":61:240131C1,00NTRFNONREF\n", input_size(state));
    measure(state, input, [](const std::string& text) { return mt940::parse(text); });
}

void BM_Mt940MinimalEntriesWithTexts(benchmark::State& state) {
    const std::string input =
        repeated(":25:NL01\n", ":61:240131C1,00NTRFNONREF//R\n:86:d\n/NAME/n\n/IBAN/i\n", input_size(state));
    measure(state, input, [](const std::string& text) { return mt940::parse(text); });
}

void BM_QueryManyPairs(benchmark::State& state) {
    const std::string input = repeated("", "a=b&", input_size(state));
    measure(state, input, [](const std::string& text) { return json::decode_query_pairs(text); });
}

void BM_QueryManyNames(benchmark::State& state) {
    const std::string input = repeated("", "a&", input_size(state));
    measure(state, input, [](const std::string& text) { return json::decode_query_pairs(text); });
}

void BM_QueryEscapedPairs(benchmark::State& state) {
    const std::string input = repeated("", "n%41=%FF+x&", input_size(state));
    measure(state, input, [](const std::string& text) { return json::decode_query_pairs(text); });
}

void sizes(benchmark::internal::Benchmark* bench) {
    bench->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3);
}

BENCHMARK(BM_CsvShortFieldRecords)->Apply(sizes);
BENCHMARK(BM_CsvOneRecordOfShortFields)->Apply(sizes);
BENCHMARK(BM_CsvQuotedShortFields)->Apply(sizes);
BENCHMARK(BM_CsvMinimalEntries)->Apply(sizes);
BENCHMARK(BM_CsvMinimalEntriesWithText)->Apply(sizes);
BENCHMARK(BM_Mt940EmptyBlocks)->Apply(sizes);
BENCHMARK(BM_Mt940AccountBlocks)->Apply(sizes);
BENCHMARK(BM_Mt940ContinuationLines)->Apply(sizes);
BENCHMARK(BM_Mt940MinimalEntries)->Apply(sizes);
BENCHMARK(BM_Mt940MinimalEntriesWithTexts)->Apply(sizes);
BENCHMARK(BM_QueryManyPairs)->Apply(sizes);
BENCHMARK(BM_QueryManyNames)->Apply(sizes);
BENCHMARK(BM_QueryEscapedPairs)->Apply(sizes);

}  // namespace

void* operator new(std::size_t size) {
    if (void* block = counted_allocation(size, alignof(std::max_align_t))) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* block = counted_allocation(size, static_cast<std::size_t>(alignment))) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return counted_allocation(size, alignof(std::max_align_t));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return counted_allocation(size, alignof(std::max_align_t));
}
void operator delete(void* block) noexcept { counted_release(block, alignof(std::max_align_t)); }
void operator delete[](void* block) noexcept { counted_release(block, alignof(std::max_align_t)); }
void operator delete(void* block, std::size_t) noexcept { counted_release(block, alignof(std::max_align_t)); }
void operator delete[](void* block, std::size_t) noexcept { counted_release(block, alignof(std::max_align_t)); }
void operator delete(void* block, std::align_val_t alignment) noexcept {
    counted_release(block, static_cast<std::size_t>(alignment));
}
void operator delete[](void* block, std::align_val_t alignment) noexcept {
    counted_release(block, static_cast<std::size_t>(alignment));
}
void operator delete(void* block, std::size_t, std::align_val_t alignment) noexcept {
    counted_release(block, static_cast<std::size_t>(alignment));
}
void operator delete[](void* block, std::size_t, std::align_val_t alignment) noexcept {
    counted_release(block, static_cast<std::size_t>(alignment));
}

BENCHMARK_MAIN();
