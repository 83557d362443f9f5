/*
 * Pins down core::Decimal, an exact number made of a sign, a 96-bit coefficient and a scale of 0
 * to 28 decimal places, through GoogleTest cases that are largely tables of texts. Rows go in
 * through the parsers or the part-wise constructors, pass through one operation, and come out as
 * text. Text is the main yardstick because it shows the scale, which equality ignores: 10.0 equals
 * 10.00 but prints differently. Two rules recur in the groups: a zero result carries no sign, and
 * a result that cannot be held is refused instead of wrapping. The tests share helpers and one
 * constant but no mutable state, so they can run in any order.
 */
#include "core/decimal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>

namespace {

using core::Decimal;
using Mode = Decimal::RoundingMode;

// This is 2^96 - 1, the largest coefficient, written at scale 0. With the point moved 28 places
// left it is also the longest fraction a row can hold.
constexpr const char* max_text = "79228162514264337593543950335";

// Parses a text that the test itself knows to be valid.
Decimal d(const std::string& text) {
    // A bad text yields zero after the failure is recorded, so the calling test goes on and may
    // report follow-up mismatches as well.
    auto parsed = Decimal::parse(text);
    // EXPECT is needed here because the ASSERT macros return without a value and cannot be used in
    // a function that returns a Decimal. The error is read only when there is no value.
    EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error());
    return parsed.value_or(Decimal{});
}

// Gives a refusal a text of its own, so one expected column can hold both numbers and refusals. No
// printed decimal can equal the marker.
std::string text_of(const std::optional<Decimal>& value) { return value ? value->to_string() : "<nullopt>"; }

// ---- plain text grammar ----------------------------------------------------------------

struct ParseOk {
    const char* input;
    const char* expected;  // to_string of the result
    // Checked apart from the text, so the stored scale and the printed places cannot drift away
    // from each other unnoticed.
    std::uint32_t scale;
};

// Underscores are skipped once a digit has been read, even doubled, trailing or right after the
// point: "1__0_" is 10 and "1._5" is 1.5. Leading zeros vanish while trailing places stay, so
// "00.10" prints as 0.10 with scale 2. A point with digits on just one side is enough.
TEST(DecimalParse, AcceptedTextsKeepTheirScale) {
    const ParseOk cases[] = {
        {"12.50", "12.50", 2},
        {"0.1", "0.1", 1},
        {"+7", "7", 0},
        {"21", "21", 0},
        {"121.00", "121.00", 2},
        {"-0.00", "0.00", 2},
        {"-0", "0", 0},
        {".5", "0.5", 1},
        {"-.5", "-0.5", 1},
        {"+.5", "0.5", 1},
        {"5.", "5", 0},
        {"-5.", "-5", 0},
        {"1_000.25", "1000.25", 2},
        {"1._5", "1.5", 1},
        {"1_000.000_1", "1000.0001", 4},
        {"1__0_", "10", 0},
        {"007", "7", 0},
        {"00.10", "0.10", 2},
        {max_text, max_text, 0},
        {"-79228162514264337593543950335", "-79228162514264337593543950335", 0},
        {"7.9228162514264337593543950335", "7.9228162514264337593543950335", 28},
        {"0.0000000000000000000000000001", "0.0000000000000000000000000001", 28},
    };
    // The trace names the failing input. ASSERT guards the dereferences that follow, and it leaves
    // the whole test, so rows after a refused one are not run.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto parsed = Decimal::parse(c.input);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(parsed->to_string(), c.expected);
        EXPECT_EQ(parsed->scale(), c.scale);
    }
}

TEST(DecimalParse, NegativeZeroLosesItsSign) {
    for (const char* text : {"-0", "-0.00", "-.0", "-0.000000000000000000000000000000"}) {
        SCOPED_TRACE(text);
        const Decimal value = d(text);
        EXPECT_TRUE(value.is_zero());
        EXPECT_FALSE(value.is_negative());
        // Looks at the printed form too, since a stray minus sign could come from to_string even
        // when is_negative is right.
        EXPECT_EQ(value.to_string().front(), '0');
    }
}

// "7922816251426433759354395033.50" shows the limit of the coefficient: with the 5 it is exactly
// 2^96 - 1 at scale 1, so the last zero has no room. Dropping it changes nothing, and the scale
// stays 1. With the integer part already at the maximum, even the first zero after the point is
// dropped and the scale is 0.
TEST(DecimalParse, DigitsBeyondWhatFitsAreKeptOnlyWhenZero) {
    const ParseOk cases[] = {
        // Zeros past the 28th place or past the coefficient's reach leave the value as it is.
        {"0.10000000000000000000000000000000", "0.1000000000000000000000000000", 28},
        {"0.0000000000000000000000000001_0_0", "0.0000000000000000000000000001", 28},
        {"-0.00000000000000000000000000000", "0.0000000000000000000000000000", 28},
        {"79228162514264337593543950335.0", max_text, 0},
        {"79228162514264337593543950335.000", max_text, 0},
        {"7922816251426433759354395033.50", "7922816251426433759354395033.5", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto parsed = Decimal::parse(c.input);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(parsed->to_string(), c.expected);
        EXPECT_EQ(parsed->scale(), c.scale);
    }
    // Any other digit there would be rounded away: the text is refused instead.
    for (const char* text :
         {"0.12345678901234567890123456785", "0.12345678901234567890123456784", "-0.12345678901234567890123456785",
          "0.00000000000000000000000000004", "0.00000000000000000000000000001", "0.000000000000000000000000000000001",
          "0.0000000000000000000000000000_5", "0.00000000000000000000000000000_0_1", "9.99999999999999999999999999999",
          "79228162514264337593543950335.4", "79228162514264337593543950335.5", "-79228162514264337593543950335.9",
          "79228162514264337593543950335._5", "7922816251426433759354395033.55", "7.92281625142643375935439503355"}) {
        // The size of the digit does not matter: a final 4, which would round down harmlessly, is
        // refused like a 5. In "7922816251426433759354395033.55" the first 5 still fits and the
        // second one causes the refusal.
        SCOPED_TRACE(text);
        auto parsed = Decimal::parse(text);
        ASSERT_FALSE(parsed.has_value()) << parsed->to_string();
        EXPECT_EQ(parsed.error(), "Invalid decimal: more places than can be kept exactly");
    }
}

struct ParseErr {
    const char* input;
    const char* reason;
};

// Several rows have two faults and so fix which reason wins. Too many integer digits ends the
// reading at once, so a later "x" goes unreported. Lost places are reported only after the rest
// has been read, so a stray character or a second point there takes precedence.
TEST(DecimalParse, RefusedTextsGiveTheirReason) {
    // The reasons are compared as whole strings, so changing a message in Decimal means changing
    // it here and in the other tests that quote it.
    const char* empty = "Invalid decimal: empty";
    const char* unknown = "Invalid decimal: unknown character";
    const char* two_points = "Invalid decimal: two decimal points";
    const char* lead = "Invalid decimal: must start lead with a number";
    const char* no_digits = "Invalid decimal: no digits found";
    const char* too_many = "Invalid decimal: overflow from too many digits";
    const char* inexact = "Invalid decimal: more places than can be kept exactly";
    const ParseErr cases[] = {
        {"", empty},
        {"-", no_digits},
        {"+", no_digits},
        {".", no_digits},
        {"+.", no_digits},
        {"-.", no_digits},
        {"_1", lead},
        {"-_1", lead},
        {"+_", lead},
        {"._5", lead},
        {"-._5", lead},
        {" 1", unknown},
        {"1 ", unknown},
        {"1,5", unknown},
        {"1.000,50", unknown},
        {"$12", unknown},
        {"\xe2\x82\xac"
         "12",
         unknown},
        {"12\xc3\xa9", unknown},
        {"1e3", unknown},
        {"+-1", unknown},
        {"-+1", unknown},
        {"-a", unknown},
        {"1-", unknown},
        {"1+2", unknown},
        {"1.5.2", two_points},
        {"1..2", two_points},
        {"..1", two_points},
        {"0.00000000000000000000000000001x", unknown},
        {"0.000000000000000000000000000011.1", two_points},
        {"79228162514264337593543950336", too_many},
        {"-79228162514264337593543950336", too_many},
        {"100000000000000000000000000000", too_many},
        {"79228162514264337593543950336x", too_many},
        {"79228162514264337593543950335.5", inexact},
        {"0.00000000000000000000000000001", inexact},
        // The part past what fits is still read as text: a stray character there is named as such.
        {"79228162514264337593543950335.5x", unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto parsed = Decimal::parse(c.input);
        ASSERT_FALSE(parsed.has_value()) << parsed->to_string();
        EXPECT_EQ(parsed.error(), c.reason);
    }
}

// BetweenDigits is stricter than parse: "1__0", "1_" and "1._5" pass there but are refused here.
// The reason differs as well, for "_1" is an unknown character here, while parse complains about
// how the text starts.
TEST(DecimalParseWritten, UnderscoresOnlyWhereTheFormatHasThem) {
    using U = Decimal::Underscores;
    struct Case {
        const char* input;
        U underscores;
        const char* expected;  // to_string, or the reason when refused
    };
    const char* unknown = "Invalid decimal: unknown character";
    const Case cases[] = {
        {"1000.50", U::Refused, "1000.50"},
        {"-12.5", U::Refused, "-12.5"},
        {"1_000", U::Refused, unknown},
        {"1_000", U::BetweenDigits, "1000"},
        {"1_000_000.00_1", U::BetweenDigits, "1000000.001"},
        {"-1_0", U::BetweenDigits, "-10"},
        // Doubled, leading, trailing or beside the point: no longer a digit separator.
        {"1__0", U::BetweenDigits, unknown},
        {"1_", U::BetweenDigits, unknown},
        {"_1", U::BetweenDigits, unknown},
        {"-_1", U::BetweenDigits, unknown},
        {"1_.5", U::BetweenDigits, unknown},
        {"1._5", U::BetweenDigits, unknown},
        // The rest is parse's own grammar and reasons.
        {"1.2.3", U::Refused, "Invalid decimal: two decimal points"},
        {"", U::BetweenDigits, "Invalid decimal: empty"},
        {"0.00000000000000000000000000001", U::Refused, "Invalid decimal: more places than can be kept exactly"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto parsed = Decimal::parse_written(c.input, c.underscores);
        // Value and reason share one column, which works because a reason can never look like a
        // number. A wrongly accepted text therefore shows up as a plain mismatch, with no need for
        // an ASSERT.
        EXPECT_EQ(parsed ? parsed->to_string() : parsed.error(), c.expected);
    }
}

// ---- exponent form ---------------------------------------------------------------------

TEST(DecimalParseExponent, AcceptedForms) {
    // The exponent moves the scale first and adds zeros only when the scale runs out. "2.50e1" is
    // 250 at scale 2, which becomes scale 1 and prints 25.0. "1.5e3" is 15 at scale 1: one step
    // uses up the scale, the other two multiply by 100 to give 1500. A negative exponent raises
    // the scale, so "1.5e-2" has scale 3.
    const ParseOk cases[] = {
        {"1e3", "1000", 0},
        {"1E3", "1000", 0},
        {"+1e+3", "1000", 0},
        {"1.5e-2", "0.015", 3},
        {"2.50e1", "25.0", 1},
        {"1.50e2", "150", 0},
        {"1.5e3", "1500", 0},
        {"-1.5e3", "-1500", 0},
        {"1e003", "1000", 0},
        {"1_0e1", "100", 0},
        {"1e0", "1", 0},
        {"1e-28", "0.0000000000000000000000000001", 28},
        {"1e28", "10000000000000000000000000000", 0},
        {"-0e2", "0", 0},
        {"-0.0e-2", "0.000", 3},
        {".5e1", "5", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto parsed = Decimal::parse_exponent(c.input);
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(parsed->to_string(), c.expected);
        EXPECT_EQ(parsed->scale(), c.scale);
        // A zero keeps the scale its exponent gives it, as "-0.0e-2" has scale 3, but it must
        // still lose its sign.
        EXPECT_FALSE(parsed->is_zero() && parsed->is_negative());
    }
}

// An exponent is required, so plain "12" is refused here. "1e28" fits but "8e28" is above 2^96 -
// 1, and "0.5e-28" would need scale 29. Leading zeros in an exponent are harmless in "1e003" but
// do not hide the 29 in the long one. Just the refusal is checked, not its reason.
TEST(DecimalParseExponent, RefusedForms) {
    for (const char* text : {"1e29", "1e-29", "0.5e-28", "1e3x", "e3", "1e", "1e+", "1e-", "12", "", "1e1e1", "8e28",
                             "1e 3", "1,5e3", "1e000000000000000000000000000000000029", "1e+-3"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Decimal::parse_exponent(text).has_value());
    }
}

// ---- text form -------------------------------------------------------------------------

TEST(DecimalText, CoefficientAndScaleGiveThePlainText) {
    // The coefficient is hi * 2^64 + lo and the value is that divided by 10^scale. So hi 1 with lo
    // 0 prints 18446744073709551616, and lo 5 at scale 3 prints 0.005 with the missing zeros
    // filled in.
    struct Case {
        std::uint64_t lo;
        std::uint32_t hi;
        std::uint32_t scale;
        bool negative;
        const char* expected;
    };
    const Case cases[] = {
        {12345, 0, 2, false, "123.45"},
        {5, 0, 3, false, "0.005"},
        {0, 0, 2, false, "0.00"},
        {0, 0, 2, true, "0.00"},
        {1500, 0, 2, false, "15.00"},
        {7, 0, 0, false, "7"},
        {1, 0, 28, true, "-0.0000000000000000000000000001"},
        {~std::uint64_t{0}, ~std::uint32_t{0}, 0, false, max_text},
        {~std::uint64_t{0}, ~std::uint32_t{0}, 28, true, "-7.9228162514264337593543950335"},
        {0, 1, 0, false, "18446744073709551616"},
        {10'000'000'000'000'000'000ULL, 0, 19, false, "1.0000000000000000000"},
    };
    for (const auto& c : cases) {
        auto value = Decimal::from_parts(c.lo, c.hi, c.scale, c.negative);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->to_string(), c.expected);
        // 31 is a sign, 29 digits and a point. The negative rows at scale 28 reach it exactly, so
        // a buffer sized from this bound has no room to spare.
        EXPECT_LE(value->to_string().size(), 31u);
        // Equality goes by value, so this does not prove that the scale survives the round trip;
        // the text comparison above covers the scale.
        EXPECT_EQ(d(c.expected), *value) << "round trip of " << c.expected;
    }
    // The limit on the scale holds for any coefficient, even one as small as 1.
    EXPECT_FALSE(Decimal::from_parts(1, 0, 29, false).has_value());
}

TEST(DecimalText, DefaultAndIntegerConstruction) {
    EXPECT_EQ(Decimal{}.to_string(), "0");
    EXPECT_EQ(Decimal{}.scale(), 0u);
    EXPECT_EQ(Decimal::from_integer(0).to_string(), "0");
    EXPECT_EQ(Decimal::from_integer(-42).to_string(), "-42");
    // The magnitude of the smallest int64 has no positive int64 counterpart, so the sign must not
    // be removed by negating within that type.
    EXPECT_EQ(Decimal::from_integer(std::numeric_limits<std::int64_t>::min()).to_string(), "-9223372036854775808");
    EXPECT_EQ(Decimal::from_integer(std::numeric_limits<std::int64_t>::max()).to_string(), "9223372036854775807");
    // The first argument is the coefficient as it stands, not a whole number to be scaled up:
    // 12345 with 2 places is 123.45.
    EXPECT_EQ(text_of(Decimal::from_scaled(12345, 2)), "123.45");
    EXPECT_EQ(text_of(Decimal::from_scaled(-5, 3)), "-0.005");
    EXPECT_EQ(text_of(Decimal::from_scaled(0, 2)), "0.00");
    EXPECT_FALSE(Decimal::from_scaled(1, 29).has_value());
    EXPECT_EQ(Decimal::max_value().to_string(), max_text);
    EXPECT_EQ(Decimal::min_value().to_string(), std::string("-") + max_text);
    // The formatter must honour width and alignment: "-1.5" has four characters, so four spaces
    // are put before it.
    EXPECT_EQ(fmt::format("{}|{:>8}", d("121.00"), d("-1.5")), "121.00|    -1.5");
}

// ---- arithmetic ------------------------------------------------------------------------

enum class Op { Add, Sub, Mul, Div, Rem };

struct ArithCase {
    const char* a;
    Op op;
    const char* b;
    const char* expected;  // "<nullopt>" when the operation must refuse
};

std::optional<Decimal> apply(const Decimal& a, Op op, const Decimal& b) {
    switch (op) {
        case Op::Add: return a.checked_add(b);
        case Op::Sub: return a.checked_sub(b);
        case Op::Mul: return a.checked_mul(b);
        case Op::Div: return a.checked_div(b);
        case Op::Rem: return a.checked_rem(b);
    }
    // None of the five operations gets here. Leaving out a default label lets a compiler warn when
    // a new Op has no case.
    return std::nullopt;
}

// Takes a pointer range so that tables of different lengths can share one loop. Results are
// compared as text, which checks the scale along with the value.
void run_arith(const ArithCase* begin, const ArithCase* end) {
    for (const auto* c = begin; c != end; ++c) {
        // The operation appears as its position in Op, so "op0" is Add and "op4" is Rem;
        // reordering the enumeration changes these traces.
        SCOPED_TRACE(std::string(c->a) + " op" + std::to_string(static_cast<int>(c->op)) + " " + c->b);
        const auto result = apply(d(c->a), c->op, d(c->b));
        EXPECT_EQ(text_of(result), c->expected);
        // Applies to each row, for instance 0.00 * -5, where the signs of the operands alone would
        // suggest a minus.
        EXPECT_FALSE(result && result->is_zero() && result->is_negative());
    }
}

// The larger scale is kept even when digits cancel, so -5 + 3.0 is -2.0 and 1.00 + -1.00 is 0.00.
TEST(DecimalArithmetic, AddAndSubWorkAtTheLargerScale) {
    // At scale 28, 10 would need the coefficient 10^29, so one place is dropped: a tail of 15 is a
    // tie that goes to 2, and so does 25. In 7922816251426433759354395033.5 + 0.05 the tie at
    // scale 1 rounds up past 2^96 - 1, so another place goes and the result ends in 034. The
    // maximum plus 0.4 rounds back to the maximum, but plus 0.5 the tie goes up to an even number
    // that does not fit.
    const ArithCase cases[] = {
        {"1.5", Op::Add, "2.25", "3.75"},
        {"121.00", Op::Add, "0", "121.00"},
        {"0.1", Op::Add, "0.2", "0.3"},
        {"1.00", Op::Add, "-1.00", "0.00"},
        {"-1.00", Op::Add, "1", "0.00"},
        {"-5", Op::Add, "3.0", "-2.0"},
        {"-5", Op::Add, "-3.25", "-8.25"},
        {"60", Op::Add, "40.00", "100.00"},
        {"10.00", Op::Sub, "0.01", "9.99"},
        {"0", Op::Sub, "0.00", "0.00"},
        {"1", Op::Sub, "2.5", "-1.5"},
        {"-1", Op::Sub, "-1", "0"},
        {"0.10", Op::Sub, "0.3", "-0.20"},
        {"-0.3", Op::Add, "0.10", "-0.20"},
        // One scale with either sign: the difference is exact, whichever side is the larger.
        {"-0.25", Op::Add, "1.75", "1.50"},
        {"0.25", Op::Sub, "1.75", "-1.50"},
        {max_text, Op::Sub, max_text, "0"},
        {"18446744073709551616", Op::Add, "0.5", "18446744073709551616.5"},
        {"1", Op::Add, "0.0000000000000000000000000001", "1.0000000000000000000000000001"},
        // The larger scale cannot hold the sum: places are dropped, half-even.
        {"10", Op::Add, "0.0000000000000000000000000001", "10.000000000000000000000000000"},
        {"10", Op::Add, "0.0000000000000000000000000005", "10.000000000000000000000000000"},
        {"10", Op::Add, "0.0000000000000000000000000015", "10.000000000000000000000000002"},
        {"10", Op::Add, "0.0000000000000000000000000025", "10.000000000000000000000000002"},
        {"7922816251426433759354395033.5", Op::Add, "0.05", "7922816251426433759354395034"},
        {"7922816251426433759354395033.5", Op::Add, "0.04", "7922816251426433759354395033.5"},
        {"7922816251426433759354395033.5", Op::Add, "0.06", "7922816251426433759354395034"},
        {"4000000000000000000000000000.0", Op::Add, "3922816251426433759354395035.5", "7922816251426433759354395036"},
        {max_text, Op::Add, "0.4", max_text},
        {max_text, Op::Add, "-1", "79228162514264337593543950334"},
        {"-79228162514264337593543950335", Op::Sub, "-1", "-79228162514264337593543950334"},
        // Overflow is a refusal, never a wrap.
        {max_text, Op::Add, "1", "<nullopt>"},
        {max_text, Op::Add, "0.5", "<nullopt>"},
        {max_text, Op::Add, max_text, "<nullopt>"},
        {"-79228162514264337593543950335", Op::Sub, "1", "<nullopt>"},
        {max_text, Op::Sub, "-0.0000000000000000000000000001", max_text},
        {max_text, Op::Sub, "-79228162514264337593543950335", "<nullopt>"},
    };
    run_arith(std::begin(cases), std::end(cases));
}

// The scales add up: 12100 * 21 is 254100, at scale 4 that is 25.4100. Past 28 places all dropped
// digits count: 2.5 units of the last place go to 2, but 2.51 units go to 3. When the coefficient
// is too wide, as few places as possible go: 10^26 can keep two places, because a third would need
// 10^29.
TEST(DecimalArithmetic, MulAddsScalesAndRoundsWhenTheyDoNotFit) {
    const ArithCase cases[] = {
        {"1.5", Op::Mul, "2.00", "3.000"},
        {"-2", Op::Mul, "3.5", "-7.0"},
        {"-0.5", Op::Mul, "-0.5", "0.25"},
        {"0.00", Op::Mul, "-5", "0.00"},
        {"121.00", Op::Mul, "0.21", "25.4100"},
        {"3", Op::Mul, "1.4826", "4.4478"},
        // Beyond 28 places: rounded half-even over every dropped digit.
        {"0.0000000000000001", Op::Mul, "0.0000000000000001", "0.0000000000000000000000000000"},
        {"0.000000000000005", Op::Mul, "0.00000000000001", "0.0000000000000000000000000000"},
        {"0.000000000000015", Op::Mul, "0.00000000000001", "0.0000000000000000000000000002"},
        {"0.000000000000025", Op::Mul, "0.00000000000001", "0.0000000000000000000000000002"},
        {"0.0000000000000251", Op::Mul, "0.00000000000001", "0.0000000000000000000000000003"},
        {"-0.000000000000015", Op::Mul, "0.00000000000001", "-0.0000000000000000000000000002"},
        // Beyond 96 bits: only as many places are dropped as the fit needs.
        {"10000000000000.00000000000000", Op::Mul, "10000000000000.00000000000000", "100000000000000000000000000.00"},
        {"7.9228162514264337593543950335", Op::Mul, "7.9228162514264337593543950335", "62.771017353866807638357894230"},
        {max_text, Op::Mul, "0.5", "39614081257132168796771975168"},
        {max_text, Op::Mul, "1", max_text},
        {max_text, Op::Mul, "-1.0", "-79228162514264337593543950335"},
        {max_text, Op::Mul, "2", "<nullopt>"},
        {"1000000000000000", Op::Mul, "1000000000000000", "<nullopt>"},
        {"-1000000000000000", Op::Mul, "1000000000000000.0", "<nullopt>"},
    };
    run_arith(std::begin(cases), std::end(cases));
}

TEST(DecimalArithmetic, DivIsExactWhenPossibleElseRoundedHalfEven) {
    const ArithCase cases[] = {
        {"13", Op::Div, "2", "6.5"},
        {"10.00", Op::Div, "2", "5.00"},
        {"1", Op::Div, "0.5", "2"},
        {"1.00", Op::Div, "0.5", "2.0"},
        {"-7", Op::Div, "2", "-3.5"},
        {"7", Op::Div, "-0.25", "-28"},
        {"-7", Op::Div, "-2", "3.5"},
        {"0", Op::Div, "5", "0"},
        {"0.00", Op::Div, "-5", "0.00"},
        {"1", Op::Div, "3", "0.3333333333333333333333333333"},
        {"2", Op::Div, "3", "0.6666666666666666666666666667"},
        {"-2", Op::Div, "3", "-0.6666666666666666666666666667"},
        {"10", Op::Div, "3", "3.3333333333333333333333333333"},
        {"1", Op::Div, "7", "0.1428571428571428571428571429"},
        {"100", Op::Div, "7", "14.285714285714285714285714286"},
        {"1", Op::Div, "0.0000000000000000000000000001", "10000000000000000000000000000"},
        {max_text, Op::Div, max_text, "1"},
        {max_text, Op::Div, "1", max_text},
        {max_text, Op::Div, "2", "39614081257132168796771975168"},
        {max_text, Op::Div, "-0.5", "<nullopt>"},
        {max_text, Op::Div, "0.1", "<nullopt>"},
        {"10", Op::Div, "0.0000000000000000000000000001", "<nullopt>"},
        {"1", Op::Div, "0", "<nullopt>"},
        {"1", Op::Div, "0.00", "<nullopt>"},
        {"0", Op::Div, "0", "<nullopt>"},
    };
    run_arith(std::begin(cases), std::end(cases));
}

// The quotient is cut toward zero: 10 holds 0.3 thirty-three times, which is 9.9 and leaves 0.1.
// The divisor's sign has no effect. The rows with the maximum and a tiny divisor need the dividend
// at scale 28, about 7.9 * 10^56, so the working width must go well beyond 96 bits for the answer
// to stay exact.
TEST(DecimalArithmetic, RemKeepsTheSignOfTheDividend) {
    const ArithCase cases[] = {
        {"7", Op::Rem, "3", "1"},
        {"-7", Op::Rem, "3", "-1"},
        {"7", Op::Rem, "-3", "1"},
        {"7.5", Op::Rem, "2", "1.5"},
        {"10", Op::Rem, "0.3", "0.1"},
        {"6", Op::Rem, "3", "0"},
        {"-6.00", Op::Rem, "3", "0.00"},
        {"1", Op::Rem, "0.0000000000000000000000000003", "0.0000000000000000000000000001"},
        {"0.5", Op::Rem, "70000000000000000000000000000", "0.5"},
        {max_text, Op::Rem, "0.8", "0.6"},
        {"-79228162514264337593543950335", Op::Rem, "0.8", "-0.6"},
        {max_text, Op::Rem, "-0.0000000000000000000000000019", "0.0000000000000000000000000016"},
        {"5", Op::Rem, "0", "<nullopt>"},
        {"5", Op::Rem, "0.000", "<nullopt>"},
    };
    run_arith(std::begin(cases), std::end(cases));
}

// The figures of the outlier bounds: a median of an even count and MAD x 1.4826 x 4.
TEST(DecimalArithmetic, RobustBoundsComputeExactly) {
    const auto median = d("6").checked_add(d("7")).value().checked_div(d("2"));
    // Stops the test before median is dereferenced below, should the division have been refused.
    ASSERT_EQ(text_of(median), "6.5");
    const auto width = d("3").checked_mul(d("1.4826")).value().checked_mul(d("4"));
    ASSERT_EQ(text_of(width), "17.7912");
    EXPECT_EQ(text_of(median->checked_sub(*width)), "-11.2912");
    EXPECT_EQ(text_of(median->checked_add(*width)), "24.2912");
    // The two values lie just either side of 24.2912 and have fewer places, so the comparison must
    // bring the scales together first.
    EXPECT_GT(d("24.30"), *median->checked_add(*width));
    EXPECT_LT(d("24.29"), *median->checked_add(*width));
}

// ---- rounding --------------------------------------------------------------------------

TEST(DecimalRounding, ModesAtAndAroundHalves) {
    // The two half modes differ only on exact ties: 2.5 gives 2 or 3, while 2.5000001 gives 3 in
    // both, so digits after the 5 must be looked at. AwayFromZero moves on any non-zero dropped
    // digit, which takes 0.004 to 0.01. Asking for more places than there are adds none: 12.3 at 2
    // places stays 12.3.
    struct Case {
        const char* value;
        std::uint32_t places;
        const char* half_even;
        const char* half_away;
        const char* toward_zero;
        const char* away_from_zero;
    };
    const Case cases[] = {
        {"2.5", 0, "2", "3", "2", "3"},
        {"3.5", 0, "4", "4", "3", "4"},
        {"-2.5", 0, "-2", "-3", "-2", "-3"},
        {"-3.5", 0, "-4", "-4", "-3", "-4"},
        {"2.51", 0, "3", "3", "2", "3"},
        {"2.5000001", 0, "3", "3", "2", "3"},
        {"-2.49", 0, "-2", "-2", "-2", "-3"},
        {"1.005", 2, "1.00", "1.01", "1.00", "1.01"},
        {"1.015", 2, "1.02", "1.02", "1.01", "1.02"},
        {"-1.015", 2, "-1.02", "-1.02", "-1.01", "-1.02"},
        {"-1.025", 2, "-1.02", "-1.03", "-1.02", "-1.03"},
        {"0.004", 2, "0.00", "0.00", "0.00", "0.01"},
        {"-0.004", 2, "0.00", "0.00", "0.00", "-0.01"},
        {"-0.005", 2, "0.00", "-0.01", "0.00", "-0.01"},
        {"12.3", 2, "12.3", "12.3", "12.3", "12.3"},
        {"12.30", 2, "12.30", "12.30", "12.30", "12.30"},
        {"7.9228162514264337593543950335", 27, "7.922816251426433759354395034", "7.922816251426433759354395034",
         "7.922816251426433759354395033", "7.922816251426433759354395034"},
        {"0.0000000000000000000000000001", 0, "0", "0", "0", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " to " + std::to_string(c.places));
        const Decimal value = d(c.value);
        // Called once without a mode and once with HalfEven, which fixes HalfEven as the default.
        EXPECT_EQ(value.round_dp(c.places).to_string(), c.half_even);
        EXPECT_EQ(value.round_dp(c.places, Mode::HalfEven).to_string(), c.half_even);
        EXPECT_EQ(value.round_dp(c.places, Mode::HalfAwayFromZero).to_string(), c.half_away);
        EXPECT_EQ(value.round_dp(c.places, Mode::TowardZero).to_string(), c.toward_zero);
        EXPECT_EQ(value.round_dp(c.places, Mode::AwayFromZero).to_string(), c.away_from_zero);
    }
}

TEST(DecimalRounding, RescaleAndNormalize) {
    EXPECT_EQ(text_of(d("1.5").rescale(3)), "1.500");
    // Fewer places round half-even: -1.555 goes to the even 6 and 1.545 stays at the even 4.
    // Unlike round_dp, rescale also pads, and so it can fail.
    EXPECT_EQ(text_of(d("-1.555").rescale(2)), "-1.56");
    EXPECT_EQ(text_of(d("1.545").rescale(2)), "1.54");
    EXPECT_EQ(text_of(d("0").rescale(2)), "0.00");
    EXPECT_FALSE(d("1").rescale(29).has_value());
    // One more place would need a coefficient ten times the maximum, so padding is refused
    // although the value itself would not change.
    EXPECT_FALSE(Decimal::max_value().rescale(1).has_value());

    // Only zeros after the point are removed: 100.00 becomes 100 and -100 keeps its zeros.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"1.500", "1.5"},  {"0.00", "0"},        {"-100", "-100"},
                 {"100.00", "100"}, {"-0.0100", "-0.01"}, {"7", "7"}};
    for (const auto& c : cases) EXPECT_EQ(d(c.in).normalize().to_string(), c.out) << c.in;
}

// ---- comparison ------------------------------------------------------------------------

TEST(DecimalCompare, EqualityAndOrderAreByValue) {
    EXPECT_EQ(d("10.0"), d("10.00"));
    EXPECT_EQ(d("100.00"), d("60").checked_add(d("40.00")).value());
    EXPECT_EQ(d("0"), d("-0.00"));
    EXPECT_EQ(d("0.000"), Decimal{});
    EXPECT_NE(d("100.00"), d("99.99"));
    EXPECT_NE(d("1"), d("-1"));
    EXPECT_NE(d("0.0000000000000000000000000001"), d("0"));

    // Each row is strictly ascending.
    const std::vector<std::vector<const char*>> ascending = {
        {"-79228162514264337593543950335", "-7.9228162514264337593543950335", "-2", "-1.5",
         "-0.0000000000000000000000000001", "0", "0.0000000000000000000000000001", "0.1", "1.49", "1.5",
         "7.9228162514264337593543950335", "99.99", "100.00", "79228162514264337593543950334", max_text},
    };
    // Compares each pair in both directions and each value with itself, taking the expected order
    // from the positions. The rows mix scales on purpose: setting the maximum against
    // 0.0000000000000000000000000001 at one common scale would not fit in 96 bits.
    for (const auto& row : ascending) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            for (std::size_t j = 0; j < row.size(); ++j) {
                const auto expected = i < j ? std::strong_ordering::less
                                            : (i > j ? std::strong_ordering::greater : std::strong_ordering::equal);
                EXPECT_EQ(d(row[i]) <=> d(row[j]), expected) << row[i] << " vs " << row[j];
            }
        }
    }
}

// Hash containers rely on equal values having equal hashes, so the hash must not depend on the
// scale. The three spellings of 121 become one entry; with -121 and 12.1 that makes three. The
// digits of 12.1 match those of 121, so the position of the point must still tell them apart.
TEST(DecimalCompare, HashAgreesWithEquality) {
    EXPECT_EQ(d("10.0").hash(), d("10.00").hash());
    EXPECT_EQ(d("-0.00").hash(), d("0").hash());
    std::unordered_set<Decimal> totals{d("121.00"), d("121.0"), d("121"), d("-121"), d("12.1")};
    EXPECT_EQ(totals.size(), 3u);
    EXPECT_TRUE(totals.contains(d("121.000")));
}

// ---- sign, conversions -----------------------------------------------------------------

TEST(DecimalSign, AbsNegatedAndPredicates) {
    EXPECT_EQ(d("-1.50").abs().to_string(), "1.50");
    EXPECT_EQ(d("1.50").negated().to_string(), "-1.50");
    EXPECT_EQ(d("-1.50").negated().to_string(), "1.50");
    EXPECT_FALSE(d("0.00").negated().is_negative());
    EXPECT_EQ(d("0.00").negated().to_string(), "0.00");
    EXPECT_TRUE(d("-0.01").is_negative());
    EXPECT_FALSE(d("0.01").is_negative());
    EXPECT_TRUE(d("0.000").is_zero());
    // The range is symmetric, so negating cannot overflow, unlike with a signed 64-bit integer.
    EXPECT_EQ(Decimal::min_value().negated(), Decimal::max_value());
}

TEST(DecimalConvert, ToI64TruncatesAndRefusesOutOfRange) {
    const struct {
        const char* in;
        std::optional<std::int64_t> out;
    } cases[] = {
        {"123.99", 123},
        {"-123.99", -123},
        {"0.5", 0},
        {"-0.5", 0},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775807.9", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"-9223372036854775809", std::nullopt},
        {max_text, std::nullopt},
    };
    // The fraction is cut off before the range is checked, which is why 9223372036854775807.9
    // still converts. The range is lopsided: the magnitude 9223372036854775808 is accepted only
    // with a minus sign.
    for (const auto& c : cases) EXPECT_EQ(d(c.in).to_i64(), c.out) << c.in;
}

TEST(DecimalConvert, FloatingPointConversions) {
    // The result follows the short decimal form of the double and not its full binary expansion,
    // so 0.1 gives 0.1. Where parse would refuse lost places, this rounds half-even to 28: both
    // 1.5e-28 and 2.5e-28 end in 2, and 1e-30 becomes 0.
    const struct {
        double in;
        const char* out;
    } cases[] = {
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {123456.789, "123456.789"},
        {1e20, "100000000000000000000"},
        {0.0, "0"},
        {-0.0, "0"},
        {1e-30, "0"},
        {1.5e-28, "0.0000000000000000000000000002"},
        {2.5e-28, "0.0000000000000000000000000002"},
        {1.2345678901234567e-20, "0.0000000000000000000123456789"},
    };
    for (const auto& c : cases) {
        const auto value = Decimal::from_f64(c.in);
        EXPECT_EQ(text_of(value), c.out) << c.in;
        EXPECT_FALSE(value && value->is_zero() && value->is_negative());
    }
    // Neither NaN nor an infinity has a decimal value, and 1e29 is already above the maximum of
    // about 7.9e28.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       1e29, -1e29, 1e300}) {
        EXPECT_FALSE(Decimal::from_f64(bad).has_value()) << bad;
    }

    // EXPECT_EQ on doubles allows no tolerance, so to_f64 must give the very double that the
    // compiler picks for the literal, even for 29 digits, which are more than a double can hold.
    EXPECT_EQ(d("0.1").to_f64(), 0.1);
    EXPECT_EQ(d("-2.50").to_f64(), -2.5);
    EXPECT_EQ(d("0.00").to_f64(), 0.0);
    EXPECT_EQ(Decimal::max_value().to_f64(), 79228162514264337593543950335.0);
    EXPECT_EQ(d("7.9228162514264337593543950335").to_f64(), 7.9228162514264337593543950335);
}

}  // namespace
