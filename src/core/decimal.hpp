#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace core {

// An exact decimal: sign, 96-bit unsigned coefficient and a scale of 0..28 decimal places.
// The value is coefficient / 10^scale. The scale is kept as written ("1.50" stays "1.50");
// a zero coefficient never carries the sign. Plain value type: immutable operations only,
// safe to share between threads.
class Decimal {
public:
    enum class RoundingMode { HalfEven, HalfAwayFromZero, TowardZero, AwayFromZero };

    static constexpr std::uint32_t max_scale = 28;

    // Zero with scale 0.
    constexpr Decimal() = default;

    // Where an amount written in a file may hold underscores.
    enum class Underscores { Refused, BetweenDigits };

    // Plain text form (sign, digits, one point, underscores after the first digit); digits beyond 28 places or 96
    // bits are accepted only when they are zeros, never rounded away; error = the reason text such as
    // "Invalid decimal: empty".
    [[nodiscard]] static std::expected<Decimal, std::string> parse(std::string_view text);
    // As parse, for an amount read from a file whose format has no underscores (Refused) or allows one between two
    // digits (BetweenDigits); any other underscore fails as "Invalid decimal: unknown character".
    [[nodiscard]] static std::expected<Decimal, std::string> parse_written(std::string_view text,
                                                                           Underscores underscores);
    // Exponent form ("1.5e-2"): a plain decimal, e or E, an exponent of at most 28; error = a reason text.
    [[nodiscard]] static std::expected<Decimal, std::string> parse_exponent(std::string_view text);
    // The integer with scale 0; every int64 fits.
    [[nodiscard]] static Decimal from_integer(std::int64_t value);
    // units / 10^scale ("12345, 2" is 123.45); nullopt when scale > 28.
    [[nodiscard]] static std::optional<Decimal> from_scaled(std::int64_t units, std::uint32_t scale);
    // Raw parts (coefficient = hi * 2^64 + lo); nullopt when scale > 28. Negative zero becomes zero.
    [[nodiscard]] static std::optional<Decimal> from_parts(std::uint64_t lo, std::uint32_t hi, std::uint32_t scale,
                                                           bool negative);
    // The double's shortest round-trip text as a decimal, rounded half-even to 28 places; nullopt for NaN, infinities
    // or beyond the range.
    [[nodiscard]] static std::optional<Decimal> from_f64(double value);
    // 79228162514264337593543950335, the largest value.
    [[nodiscard]] static Decimal max_value();
    // -79228162514264337593543950335, the smallest value.
    [[nodiscard]] static Decimal min_value();

    // Plain text keeping the scale: "-" only when negative, no exponent, at most 31 characters.
    [[nodiscard]] std::string to_string() const;
    // Number of decimal places (0..28).
    [[nodiscard]] std::uint32_t scale() const { return scale_; }
    // Low 64 bits of the coefficient.
    [[nodiscard]] std::uint64_t coefficient_low() const { return lo_; }
    // High 32 bits of the coefficient.
    [[nodiscard]] std::uint32_t coefficient_high() const { return hi_; }
    // True when the value is zero (at any scale).
    [[nodiscard]] bool is_zero() const { return lo_ == 0 && hi_ == 0; }
    // True when the value is below zero.
    [[nodiscard]] bool is_negative() const { return negative_; }
    // The magnitude, same scale.
    [[nodiscard]] Decimal abs() const;
    // The value with the other sign, same scale; zero stays unsigned.
    [[nodiscard]] Decimal negated() const;

    // Sum at the larger scale (rounded half-even only if that scale cannot hold it); nullopt on overflow.
    [[nodiscard]] std::optional<Decimal> checked_add(const Decimal& other) const;
    // Difference at the larger scale (as checked_add); nullopt on overflow.
    [[nodiscard]] std::optional<Decimal> checked_sub(const Decimal& other) const;
    // Product with the scales added, reduced half-even to fit 96 bits and 28 places; nullopt on overflow.
    [[nodiscard]] std::optional<Decimal> checked_mul(const Decimal& other) const;
    // Quotient, exact when possible, otherwise as many places as fit (up to 28) rounded half-even; nullopt on division
    // by zero or overflow.
    [[nodiscard]] std::optional<Decimal> checked_div(const Decimal& other) const;
    // Remainder of truncating division, sign of the dividend, at the larger scale; nullopt on division by zero.
    [[nodiscard]] std::optional<Decimal> checked_rem(const Decimal& other) const;

    // Rounded to at most `places` places (values with fewer places are returned as they are).
    [[nodiscard]] Decimal round_dp(std::uint32_t places, RoundingMode mode = RoundingMode::HalfEven) const;
    // Exactly `scale` places: padded with zeros or rounded by `mode`; nullopt when scale > 28 or the padded coefficient
    // overflows.
    [[nodiscard]] std::optional<Decimal> rescale(std::uint32_t scale, RoundingMode mode = RoundingMode::HalfEven) const;
    // Same value with trailing zeros after the point removed ("1.500" -> "1.5", "0.00" -> "0").
    [[nodiscard]] Decimal normalize() const;
    // Nearest double (for display and statistics only; never for money arithmetic).
    [[nodiscard]] double to_f64() const;
    // Integer part (truncated toward zero); nullopt when it does not fit int64.
    [[nodiscard]] std::optional<std::int64_t> to_i64() const;
    // Hash consistent with operator== (10.0 and 10.00 hash alike).
    [[nodiscard]] std::size_t hash() const;

    // Equality by value: 10.0 == 10.00.
    friend bool operator==(const Decimal& a, const Decimal& b);
    // Ordering by value.
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);
    // Writes to_string() (for test diagnostics and logging).
    friend std::ostream& operator<<(std::ostream& out, const Decimal& value);

private:
    std::uint64_t lo_ = 0;
    std::uint32_t hi_ = 0;
    std::uint8_t scale_ = 0;
    bool negative_ = false;
};

}  // namespace core

template <>
struct std::hash<core::Decimal> {
    std::size_t operator()(const core::Decimal& value) const noexcept { return value.hash(); }
};

// Formats as to_string(): fmt::format("{}", amount).
template <>
struct fmt::formatter<core::Decimal> : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(const core::Decimal& value, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(value.to_string(), ctx);
    }
};
