// core::Decimal against exact big-integer arithmetic (OpenSSL's BIGNUM): every result is
// checked as the exact rational value rounded by the rule the operation promises.
//
// Input: a text for the parser (up to the first NUL byte), then raw parts of two decimals and
// the arguments of the rounding operations.
//
// Properties:
//   - parse: to_string reads back to the same value and scale; a plain text of at most 28
//     digits is read exactly; any text it accepts is read to its exact value (digits past what
//     the decimal keeps only when zero: nothing rounded away); to_string is at most 31
//     characters; parse_written accepts what parse does, minus texts with an underscore where
//     the format has none, or with one not between two digits, and reads them alike;
//   - add/sub: the exact sum at the larger scale, rounded half-even only as far as 96 bits
//     need; nullopt only when even scale 0 overflows;
//   - mul: the exact product with the scales added, reduced half-even to 28 places and 96 bits,
//     dropping no more places than needed; nullopt only when scale 0 overflows;
//   - div: the exact quotient rounded half-even at the result's scale, with as many places as
//     fit (up to 28); nullopt only for a zero divisor or when scale 0 overflows;
//   - rem: exactly a - b * trunc(a / b) at the larger scale;
//   - ordering, equality and hash agree with the exact values; zero never carries the sign;
//   - round_dp, rescale, normalize, to_i64 against the exact rounding of each mode.

#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/bn.h>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/decimal.hpp"
#include "fuzz_support.hpp"

namespace {

using core::Decimal;
using Mode = Decimal::RoundingMode;

BN_CTX* context() {
    static BN_CTX* ctx = BN_CTX_new();
    return ctx;
}

// A signed big integer; small helpers only, every one exact.
class Big {
public:
    Big() : n_(BN_new(), &BN_free) {}
    Big(const Big& other) : n_(BN_dup(other.n_.get()), &BN_free) {}
    Big& operator=(const Big& other) {
        BN_copy(n_.get(), other.n_.get());
        return *this;
    }
    static Big of(std::uint64_t v, bool negative = false) {
        Big b;
        BN_set_word(b.get(), v);
        BN_set_negative(b.get(), negative && v != 0);
        return b;
    }
    static Big pow10(unsigned k) {
        Big b = of(1);
        for (unsigned i = 0; i < k; ++i) BN_mul_word(b.get(), 10);
        return b;
    }
    BIGNUM* get() const { return n_.get(); }
    bool negative() const { return BN_is_negative(n_.get()) != 0; }
    bool zero() const { return BN_is_zero(n_.get()) != 0; }
    bool odd() const { return BN_is_odd(n_.get()) != 0; }
    Big abs() const {
        Big b(*this);
        BN_set_negative(b.get(), 0);
        return b;
    }
    Big negated() const {
        Big b(*this);
        if (!zero()) BN_set_negative(b.get(), !negative());
        return b;
    }
    friend Big operator+(const Big& a, const Big& b) {
        Big r;
        BN_add(r.get(), a.get(), b.get());
        return r;
    }
    friend Big operator-(const Big& a, const Big& b) {
        Big r;
        BN_sub(r.get(), a.get(), b.get());
        return r;
    }
    friend Big operator*(const Big& a, const Big& b) {
        Big r;
        BN_mul(r.get(), a.get(), b.get(), context());
        return r;
    }
    // Truncating division; the remainder takes the dividend's sign.
    static std::pair<Big, Big> divide(const Big& a, const Big& b) {
        Big q, r;
        BN_div(q.get(), r.get(), a.get(), b.get(), context());
        return {q, r};
    }
    friend int compare(const Big& a, const Big& b) { return BN_cmp(a.get(), b.get()); }
    friend bool operator==(const Big& a, const Big& b) { return compare(a, b) == 0; }
    bool fits96() const { return BN_num_bits(n_.get()) <= 96; }
    std::string text() const {
        char* s = BN_bn2dec(n_.get());
        std::string out(s);
        OPENSSL_free(s);
        return out;
    }

private:
    std::unique_ptr<BIGNUM, decltype(&BN_free)> n_;
};

// The signed coefficient of a decimal (value = coefficient / 10^scale).
Big coefficient(const Decimal& d) {
    Big b = Big::of(d.coefficient_high());
    BN_lshift(b.get(), b.get(), 64);
    BN_add_word(b.get(), d.coefficient_low());
    return d.is_negative() ? b.negated() : b;
}

// The coefficient of d at a scale at least its own.
Big at_scale(const Decimal& d, unsigned scale) { return coefficient(d) * Big::pow10(scale - d.scale()); }

// numerator / denominator (denominator > 0) rounded to an integer by mode.
Big round_ratio(const Big& numerator, const Big& denominator, Mode mode) {
    auto [q, r] = Big::divide(numerator.abs(), denominator);
    if (!r.zero()) {
        const Big twice = r + r;
        const int half = compare(twice, denominator);
        bool up = false;
        switch (mode) {
            case Mode::HalfEven: up = half > 0 || (half == 0 && q.odd()); break;
            case Mode::HalfAwayFromZero: up = half >= 0; break;
            case Mode::TowardZero: up = false; break;
            case Mode::AwayFromZero: up = true; break;
        }
        if (up) q = q + Big::of(1);
    }
    return numerator.negative() ? q.negated() : q;
}

// An exact coefficient at `scale` brought down to `target` places by mode.
Big round_to(const Big& n, unsigned scale, unsigned target, Mode mode = Mode::HalfEven) {
    if (target >= scale) return n * Big::pow10(target - scale);
    return round_ratio(n, Big::pow10(scale - target), mode);
}

std::string show(const Decimal& d) { return d.to_string() + " (scale " + std::to_string(d.scale()) + ")"; }

struct Checker {
    std::string_view input;

    void expect(bool ok, const char* property, const std::string& detail) const {
        if (!ok) fuzz::fail(property, input, detail);
    }

    void sound(const Decimal& d, const char* what) const {
        expect(d.scale() <= Decimal::max_scale, what, "scale beyond 28: " + show(d));
        expect(!(d.is_negative() && d.is_zero()), what, "negative zero: " + show(d));
        const std::string text = d.to_string();
        expect(text.size() <= 31, what, "text longer than 31: " + text);
        auto back = Decimal::parse(text);
        expect(back && coefficient(*back) == coefficient(d) && back->scale() == d.scale(), what,
               "text does not read back: " + text);
    }

    // A result that is the exact value (coefficient `exact` at `scale`) rounded half-even to
    // at most min(scale, 28) places, dropping only the places 96 bits cannot hold.
    void fitted(const std::optional<Decimal>& result, const Big& exact, unsigned scale, const char* what,
                const std::string& operands) const {
        const unsigned most = std::min(scale, Decimal::max_scale);
        if (!result) {
            expect(!round_to(exact, scale, 0).fits96(), what, "nullopt though it fits: " + operands);
            return;
        }
        sound(*result, what);
        const unsigned s = result->scale();
        expect(s <= most, what, "more places than allowed: " + operands + " = " + show(*result));
        const Big expected = round_to(exact, scale, s);
        expect(coefficient(*result) == expected, what,
               operands + " = " + show(*result) + ", exact rounding " + expected.text());
        if (s < most)
            expect(!round_to(exact, scale, s + 1).fits96(), what,
                   "dropped a place that fits: " + operands + " = " + show(*result));
    }
};

Decimal take_decimal(FuzzedDataProvider& in) {
    const auto lo = in.ConsumeIntegral<std::uint64_t>();
    const auto hi = in.ConsumeIntegral<std::uint32_t>();
    const auto scale = in.ConsumeIntegralInRange<std::uint32_t>(0, Decimal::max_scale);
    const bool negative = in.ConsumeBool();
    // Small coefficients meet the interesting roundings far more often than random 96-bit ones.
    const int size = in.ConsumeIntegralInRange(0, 3);
    const std::uint64_t low = size == 0 ? lo % 1000 : size == 1 ? lo % 1'000'000'000 : lo;
    const std::uint32_t high = size == 3 ? hi : 0;
    return *Decimal::from_parts(low, high, scale, negative);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view whole(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = whole.find('\0');
    const std::string_view text = whole.substr(0, cut);
    const Checker check{whole};

    if (auto parsed = Decimal::parse(text)) {
        check.sound(*parsed, "parse");
        // A plain text of at most 28 digits is held exactly.
        std::string digits;
        std::size_t point = std::string_view::npos;
        bool plain = !text.empty();
        for (std::size_t i = 0; i < text.size() && plain; ++i) {
            const char c = text[i];
            if (c >= '0' && c <= '9') {
                digits.push_back(c);
            } else if (c == '.' && point == std::string_view::npos) {
                point = digits.size();
            } else if (!(i == 0 && (c == '-' || c == '+'))) {
                plain = false;
            }
        }
        if (plain && !digits.empty() && digits.size() <= 28) {
            Big exact;
            BIGNUM* raw = exact.get();
            BN_dec2bn(&raw, digits.c_str());
            if (text[0] == '-') exact = exact.negated();
            const unsigned places = point == std::string_view::npos ? 0 : static_cast<unsigned>(digits.size() - point);
            check.expect(coefficient(*parsed) == exact && parsed->scale() == places, "parse",
                         "plain text read as " + show(*parsed));
        }
        // Whatever its length, an accepted text is held at its exact value.
        std::string all_digits;
        std::size_t all_point = std::string_view::npos;
        for (const char c : text) {
            if (c >= '0' && c <= '9') all_digits.push_back(c);
            if (c == '.') all_point = all_digits.size();
        }
        Big written;
        BIGNUM* raw = written.get();
        BN_dec2bn(&raw, all_digits.c_str());
        if (text[0] == '-') written = written.negated();
        const auto places =
            static_cast<unsigned>(all_point == std::string_view::npos ? 0 : all_digits.size() - all_point);
        check.expect(
            places >= parsed->scale() && coefficient(*parsed) * Big::pow10(places - parsed->scale()) == written,
            "parse", "text not read to its exact value: " + show(*parsed));
    }
    {
        using U = Decimal::Underscores;
        const auto plain = Decimal::parse(text);
        bool lone_between_digits = true;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '_') continue;
            const auto digit = [&](std::size_t at) { return text[at] >= '0' && text[at] <= '9'; };
            if (i == 0 || i + 1 >= text.size() || !digit(i - 1) || !digit(i + 1)) lone_between_digits = false;
        }
        const bool has_underscore = text.find('_') != std::string_view::npos;
        const auto refused = Decimal::parse_written(text, U::Refused);
        const auto between = Decimal::parse_written(text, U::BetweenDigits);
        check.expect(refused.has_value() == (plain.has_value() && !has_underscore), "parse_written",
                     "underscores refused where the format has none");
        check.expect(between.has_value() == (plain.has_value() && lone_between_digits), "parse_written",
                     "an underscore accepted only between two digits");
        for (const auto* read : {&refused, &between}) {
            if (*read)
                check.expect(coefficient(**read) == coefficient(*plain) && (*read)->scale() == plain->scale(),
                             "parse_written", "read unlike parse");
        }
    }
    if (cut == std::string_view::npos) return 0;

    FuzzedDataProvider in(data + cut + 1, size - cut - 1);
    const Decimal a = take_decimal(in);
    const Decimal b = take_decimal(in);
    const Big na = coefficient(a), nb = coefficient(b);
    const unsigned larger = std::max(a.scale(), b.scale());
    const std::string operands = show(a) + " and " + show(b);
    check.sound(a, "from_parts");
    check.sound(b, "from_parts");

    // Ordering, equality and hash.
    const int exact_order = compare(at_scale(a, larger), at_scale(b, larger));
    const auto order = a <=> b;
    check.expect((order < 0) == (exact_order < 0) && (order == 0) == (exact_order == 0), "ordering", operands);
    check.expect((a == b) == (exact_order == 0), "equality", operands);
    if (a == b) check.expect(a.hash() == b.hash(), "hash", operands);

    check.fitted(a.checked_add(b), at_scale(a, larger) + at_scale(b, larger), larger, "checked_add", operands);
    check.fitted(a.checked_sub(b), at_scale(a, larger) - at_scale(b, larger), larger, "checked_sub", operands);
    check.fitted(a.checked_mul(b), na * nb, a.scale() + b.scale(), "checked_mul", operands);

    const auto quotient = a.checked_div(b);
    if (nb.zero()) {
        check.expect(!quotient, "checked_div", "a result for a zero divisor: " + operands);
        check.expect(!a.checked_rem(b), "checked_rem", "a result for a zero divisor: " + operands);
    } else {
        // a / b * 10^s = (na * 10^(s + sb)) / (nb * 10^sa).
        auto scaled_quotient = [&](unsigned s, Mode mode) {
            Big numerator = na * Big::pow10(s + b.scale());
            Big denominator = (nb * Big::pow10(a.scale())).abs();
            if (nb.negative()) numerator = numerator.negated();
            return round_ratio(numerator, denominator, mode);
        };
        if (!quotient) {
            check.expect(!scaled_quotient(0, Mode::HalfEven).fits96(), "checked_div",
                         "nullopt though it fits: " + operands);
        } else {
            check.sound(*quotient, "checked_div");
            const unsigned s = quotient->scale();
            const Big expected = scaled_quotient(s, Mode::HalfEven);
            check.expect(coefficient(*quotient) == expected, "checked_div",
                         operands + " = " + show(*quotient) + ", exact rounding " + expected.text());
            const bool exact = scaled_quotient(s, Mode::TowardZero) == scaled_quotient(s, Mode::AwayFromZero);
            if (!exact && s < Decimal::max_scale)
                check.expect(!scaled_quotient(s + 1, Mode::HalfEven).fits96(), "checked_div",
                             "fewer places than fit: " + operands + " = " + show(*quotient));
        }
        const auto remainder = a.checked_rem(b);
        check.expect(remainder.has_value(), "checked_rem", "nullopt: " + operands);
        const Big ea = at_scale(a, larger), eb = at_scale(b, larger);
        const Big expected = Big::divide(ea, eb).second;
        check.sound(*remainder, "checked_rem");
        check.expect(remainder->scale() == larger && coefficient(*remainder) == expected, "checked_rem",
                     operands + " = " + show(*remainder) + ", exact " + expected.text());
    }

    // Rounding by each mode.
    const auto places = in.ConsumeIntegralInRange<std::uint32_t>(0, 30);
    constexpr std::array modes{Mode::HalfEven, Mode::HalfAwayFromZero, Mode::TowardZero, Mode::AwayFromZero};
    const Mode mode = modes[in.ConsumeIntegralInRange<std::size_t>(0, modes.size() - 1)];
    const std::string rounding =
        show(a) + " to " + std::to_string(places) + " mode " + std::to_string(static_cast<int>(mode));
    const Decimal rounded = a.round_dp(places, mode);
    check.sound(rounded, "round_dp");
    if (places >= a.scale()) {
        check.expect(rounded.scale() == a.scale() && coefficient(rounded) == na, "round_dp", rounding);
    } else {
        check.expect(rounded.scale() == places && coefficient(rounded) == round_to(na, a.scale(), places, mode),
                     "round_dp", rounding + " = " + show(rounded));
    }
    const auto rescaled = a.rescale(places, mode);
    if (places > Decimal::max_scale) {
        check.expect(!rescaled, "rescale", "a result beyond 28 places: " + rounding);
    } else {
        const Big expected = round_to(na, a.scale(), places, mode);
        if (!expected.fits96()) {
            check.expect(!rescaled, "rescale", "a result that cannot fit: " + rounding);
        } else {
            check.expect(rescaled && rescaled->scale() == places && coefficient(*rescaled) == expected, "rescale",
                         rounding + (rescaled ? " = " + show(*rescaled) : " = nullopt"));
        }
    }

    const Decimal normal = a.normalize();
    check.sound(normal, "normalize");
    check.expect(normal == a && (normal.scale() == 0 || !Big::divide(coefficient(normal), Big::of(10)).second.zero()),
                 "normalize", show(a) + " -> " + show(normal));

    const Big whole_part = round_to(na, a.scale(), 0, Mode::TowardZero);
    const auto integer = a.to_i64();
    if (compare(whole_part, Big::of(1ULL << 63)) < 0 && compare(whole_part, Big::of(1ULL << 63, true)) >= 0) {
        check.expect(integer && Big::of(static_cast<std::uint64_t>(*integer < 0 ? -(*integer + 1) + 1ULL : *integer),
                                        *integer < 0) == whole_part,
                     "to_i64", show(a));
    } else {
        check.expect(!integer, "to_i64", "a value beyond int64: " + show(a));
    }
    return 0;
}
