#pragma once
// The JSON writer. Every JSON text the system sends or stores is written by the functions of
// this header: compact (no white space), keys in stored order, strings escaped by one rule, and
// text that is not valid UTF-8 repaired (U+FFFD) rather than refused, so writing never fails.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/date.hpp"
#include "core/decimal.hpp"

namespace json {

// The value tree of results: objects keep their keys in insertion order.
using Value = nlohmann::ordered_json;

// Returns the compact JSON text of a value tree; never throws, bad UTF-8 becomes U+FFFD.
[[nodiscard]] std::string dump(const nlohmann::ordered_json& value);
// Returns the compact JSON text of an unordered value tree (keys in its sorted order); never throws.
[[nodiscard]] std::string dump(const nlohmann::json& value);
// Appends the compact JSON text of a value tree to `out`; never throws (except allocation).
void dump_to(std::string& out, const nlohmann::ordered_json& value);
// Appends the compact JSON text of an unordered value tree to `out`; never throws.
void dump_to(std::string& out, const nlohmann::json& value);

// Appends `size` bytes that `fill(char* at)` writes at `at`, through one write into the
// buffer of `out` (grown as append grows it); `fill` must write all of them. For the short
// pieces an encoder puts out, where a call of append per piece cost more than the bytes.
template <class Fill>
inline void append_with(std::string& out, std::size_t size, Fill&& fill) {
    const std::size_t at = out.size();
    // The length is the one asked for, not the one passed in: g++ 12 passes the grown
    // capacity there when the buffer had to grow.
    out.resize_and_overwrite(at + size, [&](char* data, std::size_t) {
        fill(data + at);
        return at + size;
    });
}

// Appends a string literal (its bytes without the terminating NUL) in one write; never fails.
template <std::size_t N>
inline void append_literal(std::string& out, const char (&text)[N]) {
    append_with(out, N - 1, [&](char* at) { std::memcpy(at, text, N - 1); });
}

// Appends one byte in the way append_with writes; never fails.
inline void append_char(std::string& out, char byte) {
    append_with(out, 1, [&](char* at) { *at = byte; });
}

// Appends `text` as a quoted JSON string: '"' '\\' \b \t \n \f \r as two-character escapes, other
// bytes below 0x20 as \u00xx (lowercase), everything else unchanged; invalid UTF-8 becomes U+FFFD.
void append_string(std::string& out, std::string_view text);
// Appends the decimal digits of a signed integer; never fails.
void append_integer(std::string& out, std::int64_t value);
// Appends the decimal digits of an unsigned integer; never fails.
void append_unsigned(std::string& out, std::uint64_t value);
// Appends a finite double in its shortest round-trip form ("1.5", "1.0", "1e+16"); a NaN or
// infinity appends null.
void append_double(std::string& out, double value);
// Appends the decimal as a JSON string keeping its scale ("15.00", "-12.50", "0.005").
void append_decimal(std::string& out, const core::Decimal& value);
// Appends the date as a JSON string "YYYY-MM-DD" (zero-padded four-digit year for 0..9999).
void append_date(std::string& out, const core::Date& value);

// Returns the text with each invalid UTF-8 sequence replaced by U+FFFD (maximal subparts, as
// lossy UTF-8 decoding does); valid text comes back unchanged. Never fails.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);
// Appends lossy_utf8(bytes) to `out`; never fails.
void append_lossy_utf8(std::string& out, std::string_view bytes);

}  // namespace json
