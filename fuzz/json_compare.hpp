#pragma once
// Shared by the harnesses that compare JSON values: floats exactly, as the reader rounds every
// number correctly. Written over any value type of the JSON library's shape: the harness brings
// the library it compares with.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace fuzz {

// Units in the last place two floats may differ by. The reader rounds every number correctly,
// so any distance from the reference is a fault.
inline constexpr std::int64_t float_tolerance_units = 0;

inline std::int64_t ordered_bits(double d) {
    const auto bits = std::bit_cast<std::int64_t>(d);
    return bits < 0 ? std::numeric_limits<std::int64_t>::min() - bits : bits;
}

// True when the doubles are equal (zero signs included) or within the tolerance.
inline bool floats_close(double a, double b) {
    if (a == b) return a != 0 || std::signbit(a) == std::signbit(b);
    if (std::signbit(a) != std::signbit(b)) return false;
    const std::int64_t distance = ordered_bits(a) - ordered_bits(b);
    return distance >= -float_tolerance_units && distance <= float_tolerance_units;
}

// Deep comparison: same kinds, keys in the same order, integers by value, floats close ("-0"
// may be the float -0.0 on one side and the integer 0 on the other).
template <class Json>
bool same_json(const Json& a, const Json& b) {
    if (a.is_number() && b.is_number()) {
        if (a.is_number_float() != b.is_number_float()) {
            const Json& f = a.is_number_float() ? a : b;
            const Json& i = a.is_number_float() ? b : a;
            return f.template get<double>() == 0 && std::signbit(f.template get<double>()) &&
                   i.template get<std::int64_t>() == 0;
        }
        if (a.is_number_float()) return floats_close(a.template get<double>(), b.template get<double>());
        const bool a_negative = !a.is_number_unsigned() && a.template get<std::int64_t>() < 0;
        const bool b_negative = !b.is_number_unsigned() && b.template get<std::int64_t>() < 0;
        if (a_negative != b_negative) return false;
        if (a_negative) return a.template get<std::int64_t>() == b.template get<std::int64_t>();
        return a.template get<std::uint64_t>() == b.template get<std::uint64_t>();
    }
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same_json(a[i], b[i])) return false;
        }
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
            if (x.key() != y.key() || !same_json(x.value(), y.value())) return false;
        }
        return true;
    }
    return a == b;
}

}  // namespace fuzz
