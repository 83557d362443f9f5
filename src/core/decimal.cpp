#include "core/decimal.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <ostream>
#include <system_error>
#include <utility>

namespace core {
namespace {

using u128 = unsigned __int128;

constexpr u128 max_coefficient = (u128{1} << 96) - 1;
// 2^96 / 10 rounded up: what a coefficient of 2^96 becomes after one more place is dropped.
constexpr u128 max_dropped_place = (max_coefficient / 10) + 1;

constexpr std::array<u128, 39> make_pow10() {
    std::array<u128, 39> table{};
    u128 value = 1;
    for (auto& entry : table) {
        entry = value;
        value *= 10;
    }
    return table;
}
constexpr std::array<u128, 39> pow10 = make_pow10();

constexpr std::uint64_t low64(u128 v) { return static_cast<std::uint64_t>(v); }
constexpr std::uint64_t high64(u128 v) { return static_cast<std::uint64_t>(v >> 64); }

// A 256-bit unsigned magnitude for exact intermediates (aligned sums reach 190 bits,
// products of two coefficients 192 bits). Limbs are little-endian.
struct Wide {
    std::array<std::uint64_t, 4> w{};

    static Wide from(u128 v) { return Wide{{low64(v), high64(v), 0, 0}}; }

    [[nodiscard]] bool fits96() const { return w[3] == 0 && w[2] == 0 && (w[1] >> 32) == 0; }
    [[nodiscard]] u128 low128() const { return (u128{w[1]} << 64) | w[0]; }
    [[nodiscard]] unsigned bit_length() const {
        for (int i = 3; i >= 0; --i) {
            if (w[static_cast<std::size_t>(i)] != 0) {
                return static_cast<unsigned>(i) * 64 +
                       static_cast<unsigned>(std::bit_width(w[static_cast<std::size_t>(i)]));
            }
        }
        return 0;
    }

    // Divides in place by d (non-zero, below 2^64) and returns the remainder.
    std::uint64_t divmod(std::uint64_t d) {
        u128 rem = 0;
        for (int i = 3; i >= 0; --i) {
            const u128 cur = (rem << 64) | w[static_cast<std::size_t>(i)];
            w[static_cast<std::size_t>(i)] = low64(cur / d);
            rem = cur % d;
        }
        return low64(rem);
    }
};

// Full product of two values below 2^128.
Wide mul_wide(u128 a, u128 b) {
    const u128 a0 = low64(a), a1 = high64(a), b0 = low64(b), b1 = high64(b);
    const u128 p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    Wide out;
    out.w[0] = low64(p00);
    const u128 mid = u128{high64(p00)} + low64(p01) + low64(p10);
    out.w[1] = low64(mid);
    const u128 mid2 = u128{high64(mid)} + high64(p01) + high64(p10) + low64(p11);
    out.w[2] = low64(mid2);
    out.w[3] = high64(mid2) + high64(p11);
    return out;
}

int compare(const Wide& a, const Wide& b) {
    for (int i = 3; i >= 0; --i) {
        const auto x = a.w[static_cast<std::size_t>(i)], y = b.w[static_cast<std::size_t>(i)];
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Sums below 2^255 never carry out: callers add two values of at most 192 bits.
Wide add(const Wide& a, const Wide& b) {
    Wide out;
    u128 carry = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const u128 s = u128{a.w[i]} + b.w[i] + carry;
        out.w[i] = low64(s);
        carry = s >> 64;
    }
    return out;
}

// a - b with a >= b.
Wide sub(const Wide& a, const Wide& b) {
    Wide out;
    std::uint64_t borrow = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint64_t x = a.w[i], y = b.w[i];
        const std::uint64_t d = x - y - borrow;
        borrow = (x < y || (x == y && borrow != 0)) ? 1 : 0;
        out.w[i] = d;
    }
    return out;
}

// The coefficient scaled up by `places` decimal places (places <= 28).
Wide scale_up(u128 coefficient, std::uint32_t places) {
    return places == 0 ? Wide::from(coefficient) : mul_wide(coefficient, pow10[places]);
}

// Brings a coefficient up by `places` decimal places in place when the result still fits 96 bits;
// false (the coefficient left as it was or past 96 bits) when it does not.
bool aligned(u128& coefficient, std::uint32_t places) {
    if (places == 0) return true;
    if (places > 19 || high64(coefficient) != 0) return false;
    coefficient *= pow10[places];  // below 2^64 * 10^19 < 2^128
    return coefficient <= max_coefficient;
}

struct Fitted {
    u128 coefficient;
    std::uint32_t scale;
};

// Reduces an exact magnitude at `scale` (possibly beyond 28) to at most 28 places and 96 bits,
// dropping as few places as possible and rounding half-even over everything dropped.
// nullopt when even scale 0 cannot hold the value.
std::optional<Fitted> fit(Wide magnitude, std::uint32_t scale) {
    if (scale <= Decimal::max_scale && magnitude.fits96()) return Fitted{magnitude.low128(), scale};

    bool sticky = false;         // any non-zero digit below the last dropped chunk
    std::uint64_t last_rem = 0;  // remainder of the last (most significant) dropped chunk
    std::uint32_t last_digits = 0;
    while (scale > Decimal::max_scale || !magnitude.fits96()) {
        if (scale == 0) return std::nullopt;
        std::uint32_t k;
        if (scale > Decimal::max_scale) {
            k = std::min<std::uint32_t>(scale - Decimal::max_scale, 19);
        } else {
            // With bit length L the value is at least 2^(L-1); dropping k places with
            // k - 1 <= (L - 97) * log10(2) still leaves at least 2^96 before the last one,
            // so no place is dropped that the fit did not need.
            const unsigned bits = magnitude.bit_length();
            k = 1 + static_cast<std::uint32_t>((bits - 97) * 301u / 1000u);
            k = std::min<std::uint32_t>({k, scale, 19});
        }
        sticky = sticky || last_rem != 0;
        last_rem = magnitude.divmod(static_cast<std::uint64_t>(pow10[k]));
        last_digits = k;
        scale -= k;
    }
    u128 q = magnitude.low128();
    const std::uint64_t half = 5 * static_cast<std::uint64_t>(pow10[last_digits - 1]);
    const bool up = last_rem > half || (last_rem == half && (sticky || (q & 1) != 0));
    if (up) {
        ++q;
        if (q > max_coefficient) {
            if (scale == 0) return std::nullopt;
            q = max_dropped_place;
            --scale;
        }
    }
    return Fitted{q, scale};
}

// Rounds coefficient / 10^k to an integer by `mode` (on the magnitude).
u128 round_quotient(u128 coefficient, std::uint32_t k, Decimal::RoundingMode mode) {
    if (k == 0) return coefficient;
    if (k >= pow10.size()) return mode == Decimal::RoundingMode::AwayFromZero && coefficient != 0 ? 1 : 0;
    const u128 divisor = pow10[k];
    u128 q = coefficient / divisor;
    const u128 r = coefficient % divisor;
    const u128 half = divisor / 2;
    bool up = false;
    switch (mode) {
        case Decimal::RoundingMode::HalfEven: up = r > half || (r == half && (q & 1) != 0); break;
        case Decimal::RoundingMode::HalfAwayFromZero: up = r >= half; break;
        case Decimal::RoundingMode::TowardZero: up = false; break;
        case Decimal::RoundingMode::AwayFromZero: up = r != 0; break;
    }
    if (up) ++q;
    return q;
}

// Writes the decimal digits of v (below 2^96) into buf from the end; returns the count.
std::size_t write_digits(u128 v, char* end) {
    char* p = end;
    auto emit = [&p](std::uint64_t x, int min_digits) {
        int n = 0;
        do {
            *--p = static_cast<char>('0' + x % 10);
            x /= 10;
            ++n;
        } while (x != 0 || n < min_digits);
    };
    if (high64(v) == 0) {
        emit(low64(v), 1);
    } else {
        constexpr std::uint64_t chunk_divisor = 10'000'000'000'000'000'000ULL;  // 10^19
        const std::uint64_t low = low64(v % chunk_divisor);
        const std::uint64_t high = low64(v / chunk_divisor);  // below 2^96 / 10^19 < 2^64
        emit(low, 19);
        emit(high, 1);
    }
    return static_cast<std::size_t>(end - p);
}

constexpr const char* err_empty = "Invalid decimal: empty";
constexpr const char* err_unknown = "Invalid decimal: unknown character";
constexpr const char* err_two_points = "Invalid decimal: two decimal points";
constexpr const char* err_lead = "Invalid decimal: must start lead with a number";
constexpr const char* err_no_digits = "Invalid decimal: no digits found";
constexpr const char* err_too_many = "Invalid decimal: overflow from too many digits";
constexpr const char* err_inexact = "Invalid decimal: more places than can be kept exactly";
constexpr const char* err_scale = "Scale exceeds maximum supported scale";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// ---- construction ----------------------------------------------------------------------

namespace {
Decimal make(u128 coefficient, std::uint32_t scale, bool negative) {
    auto d = Decimal::from_parts(low64(coefficient), static_cast<std::uint32_t>(high64(coefficient)), scale, negative);
    return *d;  // callers guarantee coefficient <= max_coefficient and scale <= 28
}

u128 coefficient_of(const Decimal& d) { return (u128{d.coefficient_high()} << 64) | d.coefficient_low(); }
}  // namespace

std::optional<Decimal> Decimal::from_parts(std::uint64_t lo, std::uint32_t hi, std::uint32_t scale, bool negative) {
    if (scale > max_scale) return std::nullopt;
    Decimal d;
    d.lo_ = lo;
    d.hi_ = hi;
    d.scale_ = static_cast<std::uint8_t>(scale);
    d.negative_ = negative && (lo != 0 || hi != 0);
    return d;
}

Decimal Decimal::from_integer(std::int64_t value) {
    const bool negative = value < 0;
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    return make(magnitude, 0, negative);
}

std::optional<Decimal> Decimal::from_scaled(std::int64_t units, std::uint32_t scale) {
    if (scale > max_scale) return std::nullopt;
    const bool negative = units < 0;
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
    return make(magnitude, scale, negative);
}

Decimal Decimal::max_value() { return make(max_coefficient, 0, false); }
Decimal Decimal::min_value() { return make(max_coefficient, 0, true); }

// ---- text ------------------------------------------------------------------------------

std::expected<Decimal, std::string> Decimal::parse(std::string_view text) {
    if (text.empty()) return std::unexpected(err_empty);

    std::size_t i = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
        if (i == text.size()) return std::unexpected(err_no_digits);
        const char next = text[i];
        if (next == '_') return std::unexpected(err_lead);
        if (!is_digit(next) && next != '.') return std::unexpected(err_unknown);
    }

    u128 coefficient = 0;
    std::uint32_t scale = 0;
    bool seen_digit = false;
    bool seen_point = false;
    // Once a digit cannot be kept, only zeros may follow it: dropping them keeps the value, dropping
    // any other digit would change the amount without a word.
    bool dropping = false;
    bool dropped_non_zero = false;

    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (is_digit(c)) {
            const unsigned digit = static_cast<unsigned>(c - '0');
            seen_digit = true;
            if (dropping) {
                dropped_non_zero = dropped_non_zero || digit != 0;
                continue;
            }
            const u128 next = coefficient * 10 + digit;
            if (!seen_point) {
                if (next > max_coefficient) return std::unexpected(err_too_many);
                coefficient = next;
            } else if (scale == max_scale || next > max_coefficient) {
                dropping = true;
                dropped_non_zero = digit != 0;
            } else {
                coefficient = next;
                ++scale;
            }
        } else if (c == '_') {
            if (!seen_digit) return std::unexpected(err_lead);
        } else if (c == '.') {
            if (seen_point) return std::unexpected(err_two_points);
            seen_point = true;
        } else {
            return std::unexpected(err_unknown);
        }
    }
    if (!seen_digit) return std::unexpected(err_no_digits);
    if (dropped_non_zero) return std::unexpected(err_inexact);
    return make(coefficient, scale, negative);
}

std::expected<Decimal, std::string> Decimal::parse_written(std::string_view text, Underscores underscores) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '_') continue;
        const bool between_digits = i > 0 && i + 1 < text.size() && is_digit(text[i - 1]) && is_digit(text[i + 1]);
        if (underscores == Underscores::Refused || !between_digits) return std::unexpected(err_unknown);
    }
    return parse(text);
}

std::expected<Decimal, std::string> Decimal::parse_exponent(std::string_view text) {
    const auto cut = text.find_first_of("eE");
    if (cut == std::string_view::npos) return std::unexpected("Invalid decimal: no exponent");
    auto mantissa = parse(text.substr(0, cut));
    if (!mantissa) return std::unexpected(std::move(mantissa.error()));

    std::string_view exp_text = text.substr(cut + 1);
    bool exp_negative = false;
    if (!exp_text.empty() && (exp_text[0] == '+' || exp_text[0] == '-')) {
        exp_negative = exp_text[0] == '-';
        exp_text.remove_prefix(1);
    }
    if (exp_text.empty()) return std::unexpected("Invalid decimal: no exponent digits");
    std::uint32_t exponent = 0;
    for (const char c : exp_text) {
        if (!is_digit(c)) return std::unexpected(err_unknown);
        // Clamped so that a long run of digits cannot wrap back into range.
        exponent = std::min<std::uint32_t>(exponent * 10 + static_cast<std::uint32_t>(c - '0'), 1000);
    }
    if (exponent > max_scale) return std::unexpected(err_scale);

    const Decimal base = *mantissa;
    const u128 coefficient = coefficient_of(base);
    const std::uint32_t scale = base.scale();
    if (exp_negative) {
        if (scale + exponent > max_scale) return std::unexpected(err_scale);
        return make(coefficient, scale + exponent, base.is_negative());
    }
    if (exponent <= scale) return make(coefficient, scale - exponent, base.is_negative());
    const Wide product = scale_up(coefficient, exponent - scale);
    if (!product.fits96()) return std::unexpected(err_too_many);
    return make(product.low128(), 0, base.is_negative());
}

std::string Decimal::to_string() const {
    std::array<char, 48> buf{};
    char* const end = buf.data() + buf.size();
    std::size_t n = write_digits(coefficient_of(*this), end);
    // Pad with zeros to at least scale + 1 digits so there is always a digit before the point.
    while (n < static_cast<std::size_t>(scale_) + 1) {
        *(end - n - 1) = '0';
        ++n;
    }
    std::string out;
    out.reserve(n + 2);
    if (negative_) out.push_back('-');
    const char* digits = end - n;
    const std::size_t whole = n - scale_;
    out.append(digits, whole);
    if (scale_ > 0) {
        out.push_back('.');
        out.append(digits + whole, scale_);
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const Decimal& value) { return out << value.to_string(); }

// ---- conversions -----------------------------------------------------------------------

std::optional<Decimal> Decimal::from_f64(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    if (value == 0.0) return Decimal{};
    // The shortest text that reads back as the same double: 0.1 becomes 0.1, not its binary expansion.
    std::array<char, 64> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    if (res.ec != std::errc{}) return std::nullopt;
    const std::string_view text(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));

    std::size_t i = 0;
    const bool negative = text[0] == '-';
    if (negative) ++i;
    u128 mantissa = 0;
    int digits = 0;
    for (; i < text.size() && text[i] != 'e'; ++i) {
        if (text[i] == '.') continue;
        mantissa = mantissa * 10 + static_cast<unsigned>(text[i] - '0');
        ++digits;
    }
    int exponent = 0;
    const char* exp_begin = text.data() + i + 1;
    if (*exp_begin == '+') ++exp_begin;
    if (std::from_chars(exp_begin, text.data() + text.size(), exponent).ec != std::errc{}) return std::nullopt;

    const int power = exponent - (digits - 1);  // value = mantissa * 10^power
    if (power >= 0) {
        if (power > 38) return std::nullopt;
        const Wide product = mul_wide(mantissa, pow10[static_cast<std::size_t>(power)]);
        if (!product.fits96()) return std::nullopt;
        return make(product.low128(), 0, negative);
    }
    const auto fitted = fit(Wide::from(mantissa), static_cast<std::uint32_t>(-power));
    if (!fitted) return std::nullopt;
    if (fitted->coefficient == 0) return Decimal{};
    return make(fitted->coefficient, fitted->scale, negative);
}

double Decimal::to_f64() const {
    // The text form read back gives the correctly rounded double.
    const std::string text = to_string();
    double out = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

std::optional<std::int64_t> Decimal::to_i64() const {
    const u128 whole = coefficient_of(*this) / pow10[scale_];
    if (negative_) {
        if (whole > (u128{1} << 63)) return std::nullopt;
        return static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(whole));
    }
    if (whole > static_cast<u128>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(whole);
}

// ---- sign and scale --------------------------------------------------------------------

Decimal Decimal::abs() const {
    Decimal d = *this;
    d.negative_ = false;
    return d;
}

Decimal Decimal::negated() const {
    Decimal d = *this;
    d.negative_ = !negative_ && !is_zero();
    return d;
}

Decimal Decimal::round_dp(std::uint32_t places, RoundingMode mode) const {
    if (places >= scale_) return *this;
    const u128 q = round_quotient(coefficient_of(*this), scale_ - places, mode);
    return make(q, places, negative_);
}

std::optional<Decimal> Decimal::rescale(std::uint32_t scale, RoundingMode mode) const {
    if (scale > max_scale) return std::nullopt;
    if (scale <= scale_) return round_dp(scale, mode);
    const Wide padded = scale_up(coefficient_of(*this), scale - scale_);
    if (!padded.fits96()) return std::nullopt;
    return make(padded.low128(), scale, negative_);
}

Decimal Decimal::normalize() const {
    u128 c = coefficient_of(*this);
    std::uint32_t s = scale_;
    if (c == 0) return Decimal{};
    while (s > 0 && c % 10 == 0) {
        c /= 10;
        --s;
    }
    return make(c, s, negative_);
}

std::size_t Decimal::hash() const {
    const Decimal n = normalize();
    std::uint64_t h = n.lo_ * 0x9E3779B97F4A7C15ULL;
    h ^= (static_cast<std::uint64_t>(n.hi_) << 8 | n.scale_ | (n.negative_ ? 0x80ULL : 0)) + 0x7F4A7C159E3779B9ULL +
         (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
}

// ---- comparison ------------------------------------------------------------------------

namespace {
// Compares magnitudes by value across scales.
int compare_magnitude(const Decimal& a, const Decimal& b) {
    const u128 ca = coefficient_of(a), cb = coefficient_of(b);
    if (a.scale() == b.scale()) return ca == cb ? 0 : (ca < cb ? -1 : 1);
    if (a.scale() < b.scale()) return compare(scale_up(ca, b.scale() - a.scale()), Wide::from(cb));
    return compare(Wide::from(ca), scale_up(cb, a.scale() - b.scale()));
}
}  // namespace

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
    // Zero never carries the sign, so the signs alone order values of different signs.
    if (a.is_negative() != b.is_negative()) {
        return a.is_negative() ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    int c = compare_magnitude(a, b);
    if (a.is_negative()) c = -c;
    return c < 0 ? std::strong_ordering::less : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

bool operator==(const Decimal& a, const Decimal& b) { return (a <=> b) == 0; }

// ---- arithmetic ------------------------------------------------------------------------

std::optional<Decimal> Decimal::checked_add(const Decimal& other) const {
    const std::uint32_t scale = std::max(scale_, other.scale_);
    const u128 ca = coefficient_of(*this), cb = coefficient_of(other);
    // Amounts of one scale, the most common sum (a ledger's cents), need no aligning: their
    // difference is exact and their sum is below 2^97, past 96 bits only near the limit.
    if (scale_ == other.scale_) {
        if (negative_ != other.negative_) {
            return ca >= cb ? make(ca - cb, scale, negative_) : make(cb - ca, scale, other.negative_);
        }
        const u128 sum = ca + cb;
        if (sum <= max_coefficient) return make(sum, scale, negative_);
    } else if (u128 a = ca, b = cb; aligned(a, scale - scale_) && aligned(b, scale - other.scale_)) {
        // Most other sums are of amounts whose coefficients, brought to the larger scale, still
        // fit 96 bits: they add or subtract exactly in 128 bits. The wide path below is for the
        // rest, whose result may need rounding to fit.
        if (negative_ != other.negative_) {
            return a >= b ? make(a - b, scale, negative_) : make(b - a, scale, other.negative_);
        }
        const u128 sum = a + b;  // below 2^97
        if (sum <= max_coefficient) return make(sum, scale, negative_);
    }
    const Wide wa = scale_up(ca, scale - scale_);
    const Wide wb = scale_up(cb, scale - other.scale_);
    Wide magnitude;
    bool negative;
    if (negative_ == other.negative_) {
        magnitude = add(wa, wb);
        negative = negative_;
    } else if (compare(wa, wb) >= 0) {
        magnitude = sub(wa, wb);
        negative = negative_;
    } else {
        magnitude = sub(wb, wa);
        negative = other.negative_;
    }
    const auto fitted = fit(magnitude, scale);
    if (!fitted) return std::nullopt;
    return make(fitted->coefficient, fitted->scale, negative);
}

std::optional<Decimal> Decimal::checked_sub(const Decimal& other) const { return checked_add(other.negated()); }

std::optional<Decimal> Decimal::checked_mul(const Decimal& other) const {
    const auto fitted =
        fit(mul_wide(coefficient_of(*this), coefficient_of(other)), static_cast<std::uint32_t>(scale_) + other.scale_);
    if (!fitted) return std::nullopt;
    return make(fitted->coefficient, fitted->scale, negative_ != other.negative_);
}

std::optional<Decimal> Decimal::checked_div(const Decimal& other) const {
    const u128 divisor = coefficient_of(other);
    if (divisor == 0) return std::nullopt;
    const u128 dividend = coefficient_of(*this);
    int scale = static_cast<int>(scale_) - static_cast<int>(other.scale_);
    u128 q = dividend / divisor;
    u128 r = dividend % divisor;
    // A divisor with more places than the dividend: bring the quotient up to scale 0 first.
    // q stays at most max_coefficient before each step, so q * 10 + 9 and r * 10 fit easily in 128 bits.
    while (scale < 0) {
        const u128 r10 = r * 10;
        q = q * 10 + r10 / divisor;
        r = r10 % divisor;
        ++scale;
        if (q > max_coefficient) return std::nullopt;
    }
    // Further places only while the division is inexact and the quotient still fits.
    while (r != 0 && scale < static_cast<int>(max_scale)) {
        const u128 r10 = r * 10;
        const u128 next = q * 10 + r10 / divisor;
        if (next > max_coefficient) break;
        q = next;
        r = r10 % divisor;
        ++scale;
    }
    if (r != 0) {
        const u128 twice = r * 2;
        if (twice > divisor || (twice == divisor && (q & 1) != 0)) {
            ++q;
            if (q > max_coefficient) {
                if (scale == 0) return std::nullopt;
                q = max_dropped_place;
                --scale;
            }
        }
    }
    return make(q, static_cast<std::uint32_t>(scale), negative_ != other.negative_);
}

std::optional<Decimal> Decimal::checked_rem(const Decimal& other) const {
    const u128 cb = coefficient_of(other);
    if (cb == 0) return std::nullopt;
    const u128 ca = coefficient_of(*this);
    const std::uint32_t scale = std::max(scale_, other.scale_);
    u128 r;
    if (scale_ < other.scale_) {
        // (ca * 10^k) mod cb, one place at a time so nothing leaves 128 bits.
        r = ca % cb;
        for (std::uint32_t k = scale_; k < scale; ++k) r = (r * 10) % cb;
    } else {
        const Wide wb = scale_up(cb, scale - other.scale_);
        // A divisor beyond 96 bits is larger than the dividend: the remainder is the dividend.
        r = wb.fits96() ? ca % wb.low128() : ca;
    }
    return make(r, scale, negative_);
}

}  // namespace core
