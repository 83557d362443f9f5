// The XML readers of outside files on the shapes that once cost a crash or time or memory out of
// proportion: tags with very many attributes, very many namespace bindings in scope with many
// children, runs of document type declarations, and statements or audit files of very many
// small entries (shapes 0 to 4, in that order; 4 has comments naming xmlns between entries). Each at 1 MB and 10 MB of
// input: time grows with the input (MB/s stays flat) and so does memory. `peak_MB` is the most heap held at once during
// one reading, counted by the allocation hooks below, above what was held before it; `peak/input` relates it to the
// size of the input.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "formats/audit_file/clair_reader.hpp"
#include "formats/audit_file/xaf_reader.hpp"
#include "formats/audit_file/xaf_writer.hpp"
#include "formats/bank/camt053.hpp"
#include "formats/xml/reader.hpp"

namespace {

std::atomic<std::size_t> heap_in_use{0};
std::atomic<std::size_t> heap_peak{0};

void count_allocation(void* block) {
    if (!block) return;
    const std::size_t now = heap_in_use.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
    std::size_t peak = heap_peak.load(std::memory_order_relaxed);
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now)) {}
}

}  // namespace

// The replacements below pair malloc with free themselves; g++ sees only free in a delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block) throw std::bad_alloc();
    count_allocation(block);
    return block;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* block) noexcept {
    if (!block) return;
    heap_in_use.fetch_sub(malloc_usable_size(block));
    std::free(block);
}
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { operator delete(block); }

namespace {

enum Shape : std::int64_t { Attributes, Bindings, DoctypePairs, Entries, CommentedEntries };

std::string repeated_until(std::string head, std::size_t size, auto&& piece, std::string_view tail) {
    for (std::size_t i = 0; head.size() + tail.size() < size; ++i) head += piece(i);
    head += tail;
    return head;
}

// One start tag with as many attributes as a tag may have (or as fit in `size`).
std::string crowded_tag(std::string_view name, std::string_view attribute, std::size_t size) {
    std::string tag = "<" + std::string(name);
    for (std::size_t i = 0; i < xml::Reader::max_attributes && tag.size() < size; ++i) {
        tag += " " + std::string(attribute) + std::to_string(i) + "=\"v\"";
    }
    return tag;
}

// An XML document of about `size` bytes of the given shape.
std::string xml_document(Shape shape, std::size_t size) {
    switch (shape) {
        case Attributes: {
            // Siblings with as many attributes as a tag may have, in one root.
            const std::string tag = crowded_tag("a", "k", size) + "/>";
            return repeated_until(
                "<r>", size, [&](std::size_t) { return tag; }, "</r>");
        }
        case Bindings: {
            // Half the document nests elements that each bind as many prefixes as a tag may
            // have, half is children closing under all those bindings.
            const std::string level = crowded_tag("a", "xmlns:p", size / 2) + ">";
            std::string head;
            std::size_t depth = 0;
            while (head.size() < size / 2 && depth < xml::Reader::default_max_depth - 2) {
                head += level;
                ++depth;
            }
            std::string tail;
            for (std::size_t i = 0; i < depth; ++i) tail += "</a>";
            return repeated_until(
                std::move(head), size, [](std::size_t) { return std::string("<p1:b/>"); }, tail);
        }
        case DoctypePairs:
            return repeated_until(
                "", size, [](std::size_t) { return std::string(" <!DOCTYPE d>"); }, "<a/>");
        case Entries:
        case CommentedEntries: break;
    }
    return {};
}

// A CAMT.053 statement of about `size` bytes of small entries; with comments naming xmlns
// between them for CommentedEntries.
std::string statement(Shape shape, std::size_t size) {
    if (shape != Entries && shape != CommentedEntries) return xml_document(shape, size);
    const std::string head =
        "<?xml version=\"1.0\"?><Document xmlns=\"urn:iso:std:iso:20022:tech:xsd:camt.053.001.02\"><BkToCstmrStmt>"
        "<Stmt><Acct><Id><IBAN>NL69INGB0123456789</IBAN></Id></Acct>";
    return repeated_until(
        head, size,
        [&](std::size_t i) {
            return std::string(shape == CommentedEntries ? "<!-- xmlns -->" : "") + "<Ntry><Amt>" +
                   std::to_string(i % 1000) + ".50</Amt><CdtDbtInd>CRDT</CdtDbtInd><BookgDt><Dt>2024-01-0" +
                   std::to_string(1 + i % 9) + "</Dt></BookgDt></Ntry>";
        },
        "</Stmt></BkToCstmrStmt></Document>");
}

// An XAF audit file of about `size` bytes: one-line transactions, or a pathological body inside
// an XAF root for the other shapes.
std::string audit_file(Shape shape, std::size_t size) {
    if (shape == Entries || shape == CommentedEntries) {
        xaf::AuditFileContent c;
        c.header = {2025, "2025-01-01", "2025-12-31", "EUR", "2026-01-10", "bench", "1"};
        c.company_ident = "bench";
        c.company_name = "Bench BV";
        c.ledger_accounts.push_back({"1000", "Kas", xaf::AccountType::Balance, {}, {}});
        c.journals = {{"MEM", "Memoriaal", xaf::JournalType::Memorial}};
        // About 330 bytes a written transaction of one line.
        const std::size_t count = size / 330;
        for (std::size_t b = 0; b < count; ++b) {
            xaf::AuditFileTransaction t;
            t.journal_id = "MEM";
            t.nr = static_cast<std::int64_t>(b + 1);
            t.period_number = 1;
            t.date = *core::Date::from_ymd(2025, 1, 1 + static_cast<unsigned>(b % 28));
            xaf::AuditFileLine l;
            l.line_nr = 1;
            l.account_id = "1000";
            l.effective_date = t.date;
            l.amount = *core::Decimal::from_scaled(100 + static_cast<std::int64_t>(b % 1000), 2);
            l.debit_credit = b % 2 ? xaf::DebitCredit::Debit : xaf::DebitCredit::Credit;
            t.lines.push_back(std::move(l));
            c.transactions.push_back(std::move(t));
        }
        auto input = xaf::export_of(c);
        std::string out;
        if (!input || !xaf::write_xaf(out, *input)) std::abort();
        return out;
    }
    return "<auditfile xmlns=\"" + std::string(xaf::xaf_namespace) + "\">" + xml_document(shape, size) + "</auditfile>";
}

// Runs `read` on `input` once per iteration and reports throughput and the heap peak.
template <class Read>
void measure(benchmark::State& state, const std::string& input, Read&& read) {
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t before = heap_in_use.load();
        heap_peak.store(before);
        read(input);
        peak = std::max(peak, heap_peak.load() - before);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
    state.counters["input_MB"] = static_cast<double>(input.size()) / 1e6;
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["peak/input"] = static_cast<double>(peak) / static_cast<double>(input.size());
}

void BM_XmlReader(benchmark::State& state) {
    const auto shape = static_cast<Shape>(state.range(0));
    const std::string input = shape == Entries || shape == CommentedEntries
                                  ? statement(shape, static_cast<std::size_t>(state.range(1)))
                                  : xml_document(shape, static_cast<std::size_t>(state.range(1)));
    measure(state, input, [](const std::string& document) {
        xml::Reader reader(document);
        xml::Event event;
        std::size_t events = 0;
        while (reader.next_into(event) && event.kind != xml::EventKind::Eof) ++events;
        benchmark::DoNotOptimize(events);
    });
}

void BM_Camt053(benchmark::State& state) {
    const std::string input = statement(static_cast<Shape>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    const core::Date today = *core::Date::from_ymd(2024, 6, 1);
    measure(state, input, [&](const std::string& document) {
        auto file = import_export::bank::camt053::parse(document, today);
        benchmark::DoNotOptimize(file);
    });
}

void BM_Xaf(benchmark::State& state) {
    const std::string input = audit_file(static_cast<Shape>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    measure(state, input, [](const std::string& document) {
        auto content = xaf::read_audit_file(document);
        benchmark::DoNotOptimize(content);
    });
}

void shapes(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"shape", "bytes"});
    for (const std::int64_t shape : {Attributes, Bindings, DoctypePairs, Entries, CommentedEntries}) {
        for (const std::int64_t bytes : {1 << 20, 10 << 20}) bench->Args({shape, bytes});
    }
    bench->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_XmlReader)->Apply(shapes);
BENCHMARK(BM_Camt053)->Apply(shapes);
BENCHMARK(BM_Xaf)->Apply(shapes);

}  // namespace

BENCHMARK_MAIN();
