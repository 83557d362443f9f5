// The JSON reader against nlohmann::json as the reference parser.
//
// Properties, for any input text:
//   - a text the reader accepts as a whole JSON value is accepted by the reference with the same
//     values (same keys in the same order, same strings, integers equal, floats within the few
//     units in the last place the reader's fast number path may differ by);
//   - a text the reference accepts is accepted by the reader, unless it nests deeper than the
//     reader's budget of 128;
//   - what the reader accepted, written by json::dump, reads back to the same value (floats
//     again within those few units: the writer gives the shortest text of the exact double,
//     which the fast number path need not read back bit for bit), and that text is again valid
//     JSON for the reference.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/decode.hpp"
#include "json/output.hpp"

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void fail(const char* property, std::string_view input, const std::string& detail) {
    std::fprintf(stderr, "broken property: %s\ninput (%zu bytes): %.*s\n%s\n", property, input.size(),
                 static_cast<int>(input.size() > 400 ? 400 : input.size()), input.data(), detail.c_str());
    std::abort();
}

std::int64_t ordered_bits(double d) {
    const auto bits = std::bit_cast<std::int64_t>(d);
    return bits < 0 ? std::numeric_limits<std::int64_t>::min() - bits : bits;
}

// The reader takes the fast path of multiplying the significand by an exact power of ten, as
// many JSON readers do, so it may land a few units in the last place from the correctly
// rounded value; more than that is a fault.
bool floats_close(double ours, double reference) {
    if (ours == reference) return std::signbit(ours) == std::signbit(reference) || ours != 0;
    if (std::signbit(ours) != std::signbit(reference)) return false;
    const std::int64_t distance = ordered_bits(ours) - ordered_bits(reference);
    return distance >= -4 && distance <= 4;
}

bool same_value(const Json& ours, const Json& reference, bool exact_floats) {
    if (ours.is_number() && reference.is_number()) {
        if (ours.is_number_float() != reference.is_number_float()) {
            // "-0" reads as the float -0.0 here and as the integer 0 in the reference.
            return ours.is_number_float() && ours.get<double>() == 0 && reference.is_number_integer() &&
                   reference.get<std::int64_t>() == 0;
        }
        if (ours.is_number_float()) {
            const double a = ours.get<double>();
            const double b = reference.get<double>();
            return exact_floats ? std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b)
                                : floats_close(a, b);
        }
        if (ours.is_number_unsigned() || reference.is_number_unsigned()) {
            const bool ours_negative =
                ours.is_number_integer() && !ours.is_number_unsigned() && ours.get<std::int64_t>() < 0;
            const bool reference_negative =
                reference.is_number_integer() && !reference.is_number_unsigned() && reference.get<std::int64_t>() < 0;
            if (ours_negative || reference_negative)
                return ours_negative && reference_negative && ours.get<std::int64_t>() == reference.get<std::int64_t>();
            return ours.get<std::uint64_t>() == reference.get<std::uint64_t>();
        }
        return ours.get<std::int64_t>() == reference.get<std::int64_t>();
    }
    if (ours.type() != reference.type()) return false;
    if (ours.is_array()) {
        if (ours.size() != reference.size()) return false;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            if (!same_value(ours[i], reference[i], exact_floats)) return false;
        }
        return true;
    }
    if (ours.is_object()) {
        if (ours.size() != reference.size()) return false;
        auto a = ours.begin();
        auto b = reference.begin();
        for (; a != ours.end(); ++a, ++b) {
            if (a.key() != b.key() || !same_value(a.value(), b.value(), exact_floats)) return false;
        }
        return true;
    }
    return ours == reference;
}

// Nesting depth of a valid JSON text, counted on brackets outside strings.
std::size_t depth_of(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto ours = json::decode_text<Json>(input);
    // The reference takes a NUL byte for the end of its input; 0x01 is refused wherever it
    // stands, as NUL is by the reader.
    std::string reference_input(input);
    std::replace(reference_input.begin(), reference_input.end(), '\0', '\x01');
    Json reference = Json::parse(reference_input, nullptr, false);
    const bool reference_accepts = !reference.is_discarded();

    if (ours) {
        if (!reference_accepts) fail("reader accepts a text the reference refuses", input, json::dump(*ours));
        if (!same_value(*ours, reference, false))
            fail("reader and reference read different values", input,
                 "reader: " + json::dump(*ours) + "\nreference: " + reference.dump());

        const std::string written = json::dump(*ours);
        auto again = json::decode_text<Json>(written);
        if (!again) fail("written text does not read back", input, written + "\n" + again.error().to_string());
        if (!same_value(*again, *ours, false))
            fail("written text reads back to another value", input, written + "\n" + json::dump(*again));
        if (!Json::accept(written)) fail("written text is not JSON for the reference", input, written);
    } else if (reference_accepts) {
        const std::string message = ours.error().message;
        const bool too_deep = message == json::code_text(json::Code::RecursionLimit) && depth_of(input) >= 128;
        if (!too_deep) fail("reader refuses a text the reference accepts", input, ours.error().to_string());
    }
    return 0;
}
