/*
 * Turns nlohmann value trees and core values into compact JSON text at the end of a string. dump
 * and dump_to enter the recursive dump_any, which writes brackets and commas itself and hands
 * scalars, strings and object keys to the append functions. append_string classifies bytes through
 * a table and copies unbroken runs, repairing bad UTF-8 on the way; the lossy functions do that
 * repair without quotes or escapes. No state is kept between calls.
 */
#include "json/output.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/utf8.hpp"

namespace json {
namespace {

// 0: copied as is; 1: escaped; 2: first byte of a non-ASCII sequence (validated).
constexpr std::array<std::uint8_t, 256> byte_class = [] {
    std::array<std::uint8_t, 256> table{};
    // Bytes 0x20 to 0x7F other than the quote and backslash keep class 0, so DEL (0x7F) is copied
    // unescaped.
    for (int b = 0; b < 0x20; ++b) table[static_cast<std::size_t>(b)] = 1;
    table['"'] = 1;
    table['\\'] = 1;
    for (int b = 0x80; b < 0x100; ++b) table[static_cast<std::size_t>(b)] = 2;
    return table;
}();

constexpr std::string_view replacement = "\xEF\xBF\xBD";

char hex_digit(unsigned v) noexcept { return static_cast<char>(v < 10 ? '0' + v : 'a' + (v - 10)); }

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\t': out.append("\\t"); break;
        case '\n': out.append("\\n"); break;
        case '\f': out.append("\\f"); break;
        case '\r': out.append("\\r"); break;
        default: {
            const char escape[6] = {'\\', 'u', '0', '0', hex_digit(c >> 4u), hex_digit(c & 0xFu)};
            out.append(escape, 6);
        }
    }
}

template <class J>
void dump_any(std::string& out, const J& value) {
    using nlohmann::detail::value_t;
    switch (value.type()) {
        case value_t::null:
        case value_t::discarded: out.append("null"); return;
        case value_t::boolean: out.append(value.template get<bool>() ? "true" : "false"); return;
        case value_t::number_integer: append_integer(out, value.template get<std::int64_t>()); return;
        case value_t::number_unsigned: append_unsigned(out, value.template get<std::uint64_t>()); return;
        case value_t::number_float: append_double(out, value.template get<double>()); return;
        case value_t::string: append_string(out, value.template get_ref<const typename J::string_t&>()); return;
        case value_t::array: {
            out.push_back('[');
            const auto& items = value.template get_ref<const typename J::array_t&>();
            bool first = true;
            for (const auto& item : items) {
                if (!first) out.push_back(',');
                const std::size_t before = out.size();
                dump_any(out, item);
                if (first && items.size() >= 8) {
                    // A long array is sized once from its first element: growing a large
                    // buffer step by step costs more than the writing itself.
                    const std::size_t each = out.size() - before + 1;
                    // `each` is the first element plus its comma, and an extra eighth leaves room
                    // for longer ones. With a 19-byte first element and 100 items, each is 20 and
                    // the room added is 20 * 99 + 2000 / 8 + 1 = 2231 bytes.
                    out.reserve(out.size() + each * (items.size() - 1) + each * items.size() / 8 + 1);
                }
                first = false;
            }
            out.push_back(']');
            return;
        }
        case value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, item] : value.template get_ref<const typename J::object_t&>()) {
                if (!first) out.push_back(',');
                first = false;
                append_string(out, key);
                out.push_back(':');
                dump_any(out, item);
            }
            out.push_back('}');
            return;
        }
        case value_t::binary: {
            // The layout nlohmann's own writer gives binary values.
            const auto& bytes = value.template get_ref<const typename J::binary_t&>();
            // Bytes 1 and 255 without a subtype come out as {"bytes":[1,255],"subtype":null}.
            out.append("{\"bytes\":[");
            bool first = true;
            for (const auto byte : bytes) {
                if (!first) out.push_back(',');
                first = false;
                append_unsigned(out, byte);
            }
            out.append("],\"subtype\":");
            if (bytes.has_subtype())
                append_unsigned(out, bytes.subtype());
            else
                out.append("null");
            out.push_back('}');
            return;
        }
    }
    // Every case above returns, so only a type outside the enumeration gets here; null keeps the
    // surrounding JSON valid.
    out.append("null");
}

}  // namespace

// A first scan looks for a byte that needs care; without one the text goes out in a single write,
// otherwise the second loop continues where the scan stopped. `text` must not view into `out`,
// whose buffer may move before the copy.
void append_string(std::string& out, std::string_view text) {
    const char* data = text.data();
    std::size_t i = 0;
    while (i < text.size() && byte_class[static_cast<unsigned char>(data[i])] == 0) ++i;
    if (i == text.size()) {
        // ASCII with nothing to escape, as most texts are: quotes and text in one write.
        append_with(out, text.size() + 2, [&](char* at) {
            at[0] = '"';
            std::memcpy(at + 1, data, text.size());
            at[text.size() + 1] = '"';
        });
        return;
    }
    out.push_back('"');
    // Everything before `run` is already written; bytes from `run` to `i` wait to be copied
    // unchanged. It starts at 0, not `i`, so that the scanned prefix is included. For a"b the loop
    // writes a and the escape, sets run to 2, and the tail write adds b.
    std::size_t run = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(data[i]);
        const std::uint8_t kind = byte_class[c];
        if (kind == 0) {
            ++i;
            continue;
        }
        if (kind == 2) {
            const core::Utf8Sequence sequence = core::read_utf8(text, i);
            if (sequence.valid) {
                i += sequence.length;
                continue;
            }
            out.append(data + run, i - run);
            out.append(replacement);
            // The step is the length read_utf8 gives for the bad sequence; it must be at least 1
            // or the loop would not end.
            i += sequence.length;
            run = i;
            continue;
        }
        out.append(data + run, i - run);
        append_escape(out, c);
        ++i;
        run = i;
    }
    out.append(data + run, text.size() - run);
    out.push_back('"');
}

void append_integer(std::string& out, std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room and its error code needs no test.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const auto size = static_cast<std::size_t>(result.ptr - buffer);
    append_with(out, size, [&](char* at) { std::memcpy(at, buffer, size); });
}

void append_unsigned(std::string& out, std::uint64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const auto size = static_cast<std::size_t>(result.ptr - buffer);
    append_with(out, size, [&](char* at) { std::memcpy(at, buffer, size); });
}

void append_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    // The shortest round-trip form of a double has at most 24 characters, as in
    // -1.7976931348623157e+308.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    // `text` views the local buffer, so it stays readable after this append. 3.0 prints as 3 and
    // gains .0; 100000.0 prints as 1e+05 and is left alone.
    out.append(text);
    // An integral double keeps a fraction so that it reads back as a floating-point number.
    if (text.find_first_of(".e") == std::string_view::npos) out.append(".0");
}

void append_decimal(std::string& out, const core::Decimal& value) {
    unsigned __int128 coefficient =
        (static_cast<unsigned __int128>(value.coefficient_high()) << 64) | value.coefficient_low();
    // Digits are stored lowest first. A 128-bit coefficient has at most 39, and the zero padding
    // below needs a scale of at most 39 to stay within 40. Sign, point and quotes then bring
    // `text` to at most 44.
    char digits[40];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + static_cast<unsigned>(coefficient % 10));
        coefficient /= 10;
    } while (coefficient != 0);
    // Padding to scale + 1 digits guarantees one before the point: coefficient 5 with scale 3
    // becomes 0.005.
    const std::size_t scale = value.scale();
    while (n < scale + 1) digits[n++] = '0';
    char text[48];
    std::size_t t = 0;
    text[t++] = '"';
    if (value.is_negative()) text[t++] = '-';
    // k is the number of digits still to write, so the point belongs where k equals the scale:
    // 1500 with scale 2 writes 1, 5, the point, 0, 0. Scale 0 gets no point.
    for (std::size_t k = n; k > 0; --k) {
        if (k == scale && scale > 0) text[t++] = '.';
        text[t++] = digits[k - 1];
    }
    text[t++] = '"';
    append_with(out, t, [&](char* at) { std::memcpy(at, text, t); });
}

void append_date(std::string& out, const core::Date& value) {
    const std::int32_t year = value.year();
    if (year < 0 || year > 9999) {
        append_string(out, value.to_string());
        return;
    }
    const auto y = static_cast<unsigned>(year);
    const char text[12] = {'"',
                           static_cast<char>('0' + y / 1000),
                           static_cast<char>('0' + y / 100 % 10),
                           static_cast<char>('0' + y / 10 % 10),
                           static_cast<char>('0' + y % 10),
                           '-',
                           static_cast<char>('0' + value.month() / 10),
                           static_cast<char>('0' + value.month() % 10),
                           '-',
                           static_cast<char>('0' + value.day() / 10),
                           static_cast<char>('0' + value.day() % 10),
                           '"'};
    append_with(out, sizeof text, [&](char* at) { std::memcpy(at, text, sizeof text); });
}

void dump_to(std::string& out, const nlohmann::ordered_json& value) { dump_any(out, value); }
void dump_to(std::string& out, const nlohmann::json& value) { dump_any(out, value); }

std::string dump(const nlohmann::ordered_json& value) {
    std::string out;
    dump_any(out, value);
    return out;
}

std::string dump(const nlohmann::json& value) {
    std::string out;
    dump_any(out, value);
    return out;
}

void append_lossy_utf8(std::string& out, std::string_view bytes) {
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const core::Utf8Sequence sequence = core::read_utf8(bytes, i);
        if (sequence.valid) {
            i += sequence.length;
            continue;
        }
        out.append(bytes.data() + run, i - run);
        out.append(replacement);
        i += sequence.length;
        run = i;
    }
    out.append(bytes.data() + run, bytes.size() - run);
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    // Exact for valid text; a repair can need more, since one bad byte may become the three bytes
    // of U+FFFD.
    out.reserve(bytes.size());
    append_lossy_utf8(out, bytes);
    return out;
}

}  // namespace json
