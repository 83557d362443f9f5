/*
 * Times the decimal type's parsing, checked arithmetic and printing separately, each on operands
 * picked to steer it down a cheap or a costly path. Operands are built before the timed loop, and
 * each result goes to DoNotOptimize so that the work is not optimised away.
 */
#include "core/decimal.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using core::Decimal;

// Calls value() without testing the parse first, so pass it only literals known to parse.
Decimal must(std::string_view text) { return Decimal::parse(text).value(); }

void BM_DecimalParse(benchmark::State& state) {
    // The fourth text is 2^96 - 1; the last has 29 decimals, one beyond 28 places. Results go
    // unchecked.
    const std::vector<std::string> texts = {"121.00", "-0.21", "1_000_000.25", "79228162514264337593543950335",
                                            "0.12345678901234567890123456785"};
    std::size_t i = 0;
    for (auto _ : state) {
        auto parsed = Decimal::parse(texts[i++ % texts.size()]);
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_DecimalParse);

void BM_DecimalAddSameScale(benchmark::State& state) {
    Decimal total;
    const Decimal amount = must("121.37");
    for (auto _ : state) {
        // Each sum feeds the next addition, so the additions cannot overlap; a failed one restarts
        // the total from a default value.
        auto sum = total.checked_add(amount);
        total = sum ? *sum : Decimal{};
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_DecimalAddSameScale);

void BM_DecimalAddMixedScale(benchmark::State& state) {
    const Decimal a = must("1234567.5");
    const Decimal b = must("0.0000000000000000000001");
    for (auto _ : state) {
        auto sum = a.checked_add(b);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_DecimalAddMixedScale);

void BM_DecimalMulMoney(benchmark::State& state) {
    // 125000 times 21 is 2625000 at four places, 262.5000, so nothing needs rounding.
    const Decimal amount = must("1250.00");
    const Decimal rate = must("0.21");
    for (auto _ : state) {
        auto product = amount.checked_mul(rate);
        benchmark::DoNotOptimize(product);
    }
}
BENCHMARK(BM_DecimalMulMoney);

// Both operands at 28 places: the product has to be reduced by rounding.
void BM_DecimalMulRounded(benchmark::State& state) {
    const Decimal a = must("7.9228162514264337593543950335");
    const Decimal b = must("1.2345678901234567890123456789");
    for (auto _ : state) {
        auto product = a.checked_mul(b);
        benchmark::DoNotOptimize(product);
    }
}
BENCHMARK(BM_DecimalMulRounded);

void BM_DecimalDiv(benchmark::State& state) {
    // 100/7 is 14.285714 repeating: the quotient never ends and has to be cut off at the type's
    // precision.
    const Decimal a = must("100");
    const Decimal b = must("7");
    for (auto _ : state) {
        auto quotient = a.checked_div(b);
        benchmark::DoNotOptimize(quotient);
    }
}
BENCHMARK(BM_DecimalDiv);

void BM_DecimalToString(benchmark::State& state) {
    const std::vector<Decimal> values = {must("121.00"), must("-0.005"), must("79228162514264337593543950335"),
                                         must("7.9228162514264337593543950335")};
    std::size_t i = 0;
    for (auto _ : state) {
        auto text = values[i++ % values.size()].to_string();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_DecimalToString);

}  // namespace

BENCHMARK_MAIN();
