// Numbers that become doubles: every text must give the correctly rounded double (glibc's
// strtod is the reference), and the range rules must hold at both ends.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "decode_records.hpp"

namespace decode_test {
namespace {

// The double of a number text as the body {"v":<text>} decodes it, or nullopt with the refusal.
std::optional<double> read_double(const std::string& text, std::string* refusal = nullptr) {
    // The text goes in unquoted, its first byte at column 6, so a number of n characters ends at
    // column 5 + n. The refusal of `1e400` at column 10 in the range cases is that sum.
    auto decoded = json::decode_body<One<double>>(R"({"v":)" + text + "}");
    if (!decoded) {
        if (refusal) *refusal = decoded.error().to_string();
        return std::nullopt;
    }
    return decoded->v;
}

void expect_correctly_rounded(const std::string& text) {
    SCOPED_TRACE(text);
    const double expected = std::strtod(text.c_str(), nullptr);
    std::string refusal;
    const auto read = read_double(text, &refusal);
    ASSERT_TRUE(read) << refusal;
    // Bits are compared because `==` holds 0.0 equal to -0.0, which would hide a lost sign.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*read), std::bit_cast<std::uint64_t>(expected))
        << "read " << json::float_text(*read) << ", expected " << json::float_text(expected);
}

// Many of these lie on or beside a midpoint between two doubles. 1 + 2^-53, the text ending in
// 3125, is a tie and goes to the even neighbour 1.0; ending in 3124 it still gives 1.0, ending in
// 3126 it gives 1 + 2^-52.
TEST(DecodeFloat, TextsThatScaledProductsRoundWrongly) {
    const std::vector<std::string> texts = {
        "0.1e1",
        "9007199254740993",
        "9007199254740993.0",
        "-9007199254740993e0",
        "2.2250738585072011e-308",
        "2.2250738585072012e-308",
        "2.2250738585072014e-308",
        "1e23",
        "8.98846567431158e307",
        "1.7976931348623157e308",
        "4.9406564584124654e-324",
        "2.4703282292062328e-324",
        "123456789012345678901234567890",
        "1234567890.12345678901234567890123",
        "0.30000000000000004440892098500626161694526672363281250001",
        "0.30000000000000001665334536937734810635447502136230468750",
        "9007199254740992.9999999999999999999999999999",
        "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587"
        "207096330286416692887910943214513514302812093440",
        "0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000123456789",
        "7.038531e-26",
        "3.0540412816717300e-308",
        "1.00000000000000011102230246251565404236316680908203125",
        "1.00000000000000011102230246251565404236316680908203124",
        "1.00000000000000011102230246251565404236316680908203126",
    };
    for (const auto& text : texts) expect_correctly_rounded(text);
    // A few held to their values directly rather than to the reference.
    EXPECT_EQ(read_double("0.1e1"), 1.0);
    // 2^53 + 1 lies midway between 2^53 and 2^53 + 2, and the tie goes to the even significand,
    // 2^53.
    EXPECT_EQ(read_double("9007199254740993"), 9007199254740992.0);
    EXPECT_EQ(read_double("1e23"), 1e23);
    EXPECT_EQ(read_double("2.2250738585072011e-308"), 2.2250738585072011e-308);
    EXPECT_EQ(read_double("8.98846567431158e307"), 8.98846567431158e307);
}

TEST(DecodeFloat, GeneratedTextsMatchTheReference) {
    // Significands of 1 to 40 digits at exponents across the whole range, with and without a
    // fraction part: every form the scanners take apart.
    std::mt19937_64 random(20260101);
    // The fixed seed makes each run produce the same texts, so a failure can be repeated.
    for (int round = 0; round < 20000; ++round) {
        const int digits = 1 + static_cast<int>(random() % 40);
        std::string significand;
        for (int k = 0; k < digits; ++k) significand += static_cast<char>('0' + random() % 10);
        // JSON allows no leading zero before further digits, so such a text would be refused. A
        // lone `0` is kept, which brings zeros into the run.
        if (significand.size() > 1 && significand[0] == '0') significand[0] = '1' + static_cast<char>(random() % 9);
        std::string text = random() % 2 ? "-" : "";
        // A cut at either end would leave the point without a digit on one side, which is not a
        // JSON number, so those two cuts give a whole number instead.
        const auto point = random() % (significand.size() + 1);
        if (point == 0 || point == significand.size()) {
            text += significand;
        } else {
            text += significand.substr(0, point) + "." + significand.substr(point);
        }
        // Exponents run from -360 to 319, past both ends of the double range.
        const int exponent = static_cast<int>(random() % 680) - 360;
        if (random() % 4 != 0) text += (random() % 2 ? "e" : "E") + std::to_string(exponent);
        const double expected = std::strtod(text.c_str(), nullptr);
        // strtod answers overflow with infinity, while the decoder refuses such a text. Texts that
        // underflow to zero stay in.
        if (std::isinf(expected)) continue;
        expect_correctly_rounded(text);
        // The ASSERT inside the helper leaves only the helper, so the loop has to stop itself or
        // one fault could be reported thousands of times.
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(DecodeFloat, RangeEnds) {
    // Each case pairs a body with its failure text, empty where the body decodes. Overflow is
    // refused, but underflow is a valid zero, and a zero significand stays zero at any exponent.
    check_cases<One<double>>({
        {R"({"v":1e400})", "v: number out of range at line 1 column 10"},
        {R"({"v":-1e400})", "v: number out of range at line 1 column 11"},
        {R"({"v":1.7976931348623159e308})", "v: number out of range at line 1 column 27"},
        {R"({"v":)" + std::string(400, '9') + "}", "v: number out of range at line 1 column 405"},
        {R"({"v":0.)" + std::string(400, '0') + "1e400}", ""},
        {R"({"v":1e-400})", ""},
        // An exponent past every int is refused at the digit that passes it.
        {R"({"v":1e99999999999})", "v: number out of range at line 1 column 17"},
        {R"({"v":1e-99999999999})", ""},
        {R"({"v":0e99999999999})", ""},
    });
    const auto tiny = read_double("1e-400");
    ASSERT_TRUE(tiny);
    EXPECT_EQ(*tiny, 0.0);
    EXPECT_FALSE(std::signbit(*tiny));
    // This is just under half the smallest subnormal, so it rounds to zero and keeps its sign. The
    // text ending in 328 below is just over half and rounds up to that subnormal.
    const auto negative_tiny = read_double("-2.4703282292062327e-324");
    ASSERT_TRUE(negative_tiny);
    EXPECT_EQ(*negative_tiny, 0.0);
    EXPECT_TRUE(std::signbit(*negative_tiny));
    EXPECT_EQ(read_double("2.4703282292062328e-324"), std::numeric_limits<double>::denorm_min());
    // Still below the midpoint above the largest double, so it rounds down to it; the 159 ending
    // refused above is past that midpoint.
    EXPECT_EQ(read_double("1.7976931348623158e308"), std::numeric_limits<double>::max());
    // The first nonzero digit stands at 10^-401, and e400 brings it back to 0.1. Judging the
    // exponent without the leading zeros would refuse it.
    EXPECT_EQ(read_double("0." + std::string(400, '0') + "1e400"), 0.1);
    const auto negative_zero = read_double("-0.0e5");
    ASSERT_TRUE(negative_zero);
    EXPECT_TRUE(std::signbit(*negative_zero));
}

TEST(DecodeFloat, AnyValueMembersReadTheSameDoubles) {
    // Numbers inside an any-value member must round as those of a double member do, the sign of an
    // underflowed negative included.
    auto decoded = json::decode_body<One<nlohmann::ordered_json>>(
        R"({"v":[0.1e1,9007199254740993.0,2.2250738585072011e-308,1e23,-1e-400]})");
    ASSERT_TRUE(decoded);
    const auto& v = decoded->v;
    EXPECT_EQ(v[0].get<double>(), 1.0);
    EXPECT_EQ(v[1].get<double>(), 9007199254740992.0);
    EXPECT_EQ(v[2].get<double>(), 2.2250738585072011e-308);
    EXPECT_EQ(v[3].get<double>(), 1e23);
    EXPECT_TRUE(std::signbit(v[4].get<double>()));
}

}  // namespace
}  // namespace decode_test
