// Reading provider JSON (answers and stored configurations) through the one reader: one object
// of 10,000, 100,000 and 1,000,000 members, every number held in each of the reader's forms,
// beside a list of as many small objects. The time per member should stay the same from the
// smallest to the largest object (the reported complexity is O(N)); a member looked up among
// those before it made 1 MiB of one object take seconds.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "modules/integrations/public/integrations.hpp"

namespace {

// One object of `members` members, a third of them amounts with a fraction, a third integers and
// a third texts, as a provider writes a map keyed by ids.
std::string one_object(std::int64_t members) {
    std::string text = "{";
    for (std::int64_t i = 0; i < members; ++i) {
        if (i > 0) text += ',';
        text += "\"tr_" + std::to_string(i) + "\":";
        switch (i % 3) {
            case 0: text += std::to_string(i % 1000) + ".25"; break;
            case 1: text += std::to_string(i); break;
            default: text += "\"paid\""; break;
        }
    }
    return text + "}";
}

// A list of `items` objects of four members each: the shape of a page of payments.
std::string list_of_objects(std::int64_t items) {
    std::string text = "[";
    for (std::int64_t i = 0; i < items; ++i) {
        if (i > 0) text += ',';
        text += R"({"id":"tr_)" + std::to_string(i) + R"(","amount":)" + std::to_string(10 + i % 990) +
                R"(.50,"status":"paid","count":)" + std::to_string(i) + "}";
    }
    return text + "]";
}

// Reads `text` with `reader` (text -> optional tree) once per round.
template <class Reader>
void read(benchmark::State& state, const std::string& text, Reader reader) {
    for (auto _ : state) {
        auto parsed = reader(text);
        if (!parsed) {
            state.SkipWithError("the text does not read");
            return;
        }
        benchmark::DoNotOptimize(parsed->size());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The reader of provider answers in one of its number forms.
auto answer_in(integrations::WrittenNumber form) {
    return [form](const std::string& text) { return integrations::parse_json_keeping_numbers(text, form); };
}

void BM_ProviderAnswerOneObject_Text(benchmark::State& state) {
    read(state, one_object(state.range(0)), answer_in(integrations::WrittenNumber::Text));
}
void BM_ProviderAnswerOneObject_Marked(benchmark::State& state) {
    read(state, one_object(state.range(0)), answer_in(integrations::WrittenNumber::Marked));
}
void BM_ProviderAnswerOneObject_Double(benchmark::State& state) {
    read(state, one_object(state.range(0)), answer_in(integrations::WrittenNumber::Double));
}
void BM_ProviderAnswerListOfObjects(benchmark::State& state) {
    read(state, list_of_objects(state.range(0)), answer_in(integrations::WrittenNumber::Text));
}

// A stored configuration of one object of many members, read as every list and get of the
// integrations reads it.
void BM_StoredConfigurationOneObject(benchmark::State& state) {
    read(state, one_object(state.range(0)),
         [](const std::string& text) { return integrations::parse_stored_json(text); });
}

// 10,000, 100,000 and 1,000,000 members, fitted to O(N).
void members_range(benchmark::internal::Benchmark* bench) {
    bench->RangeMultiplier(10)->Range(10'000, 1'000'000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

}  // namespace

BENCHMARK(BM_ProviderAnswerOneObject_Text)->Apply(members_range);
BENCHMARK(BM_ProviderAnswerOneObject_Marked)->Apply(members_range);
BENCHMARK(BM_ProviderAnswerOneObject_Double)->Apply(members_range);
BENCHMARK(BM_ProviderAnswerListOfObjects)->Apply(members_range);
BENCHMARK(BM_StoredConfigurationOneObject)->Apply(members_range);

BENCHMARK_MAIN();
