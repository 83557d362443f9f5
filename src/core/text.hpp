#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

// Text helpers over UTF-8. All functions are pure and thread-safe; views returned point into
// the argument.
namespace core {

// Returns true when the code point has the Unicode White_Space property.
[[nodiscard]] bool is_unicode_white_space(char32_t c) noexcept;

// Returns the view without Unicode white space at both ends.
[[nodiscard]] std::string_view trim(std::string_view text) noexcept;

// Returns the view without leading Unicode white space.
[[nodiscard]] std::string_view trim_start(std::string_view text) noexcept;

// Returns the view without trailing Unicode white space.
[[nodiscard]] std::string_view trim_end(std::string_view text) noexcept;

// Returns the full Unicode lower-case form (ICU root locale, e.g. "İ" -> "i̇"); bytes that are
// not valid UTF-8 are kept as they are.
[[nodiscard]] std::string to_lower(std::string_view text);

// Returns the full Unicode case folding (ICU default folding: "BÄCKEREI" and "Bäckerei" both
// give "bäckerei", "STRASSE" and "Straße" both "strasse"): the form in which two texts are
// compared without regard to case. A text that is not valid UTF-8 is lowered in ASCII only.
[[nodiscard]] std::string case_fold(std::string_view text);

// Returns the form in which two printings of one name compare alike however a bank or a sender
// wrote it: case folded (as case_fold), the marks of accented letters dropped after canonical
// decomposition ("Café" and "CAFE" both give "cafe"), every run of white space one blank and
// none at either end. A text that is not valid UTF-8 is lowered in ASCII only, its white space
// collapsed the same way.
[[nodiscard]] std::string fold_printed_name(std::string_view text);

// Returns the text with only the ASCII letters A-Z lowered; other bytes unchanged.
[[nodiscard]] std::string ascii_lower(std::string_view text);

// Returns the text with only the ASCII letters a-z raised; other bytes unchanged.
[[nodiscard]] std::string ascii_upper(std::string_view text);

// Returns the number of code points; each byte of an invalid sequence counts as one.
[[nodiscard]] std::size_t char_count(std::string_view text) noexcept;

// Returns the first n code points (whole text when shorter); never splits a code point.
[[nodiscard]] std::string first_chars(std::string_view text, std::size_t n);

// Returns true when the text is well-formed UTF-8 (no overlongs, surrogates or > U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

// Returns the text safe for one log line: \n \r \t as "\n" "\r" "\t", other C0/C1 controls,
// DEL, line/paragraph separators and bidi controls as "\u{..}", invalid bytes as "\x{..}".
[[nodiscard]] std::string escape_control(std::string_view text);

// Returns the text with every "|" and "&" replaced by a blank, so an outside text stays one
// parameter of a translation key ("key|name=value&..."). Pure.
[[nodiscard]] std::string as_key_parameter(std::string_view text);

// One parameter of a translation key: a fixed name (no "=", "&" or "%") and its value.
struct KeyParameter {
    std::string_view name;
    std::string_view value;
};

// Returns the text of a translation key with parameters, "key|name=value&name=value", each value
// written by key_value: every key text that carries a value taken from a request, the books or
// an outside answer is built here, so that no value can add, replace or cut a parameter. Pure.
[[nodiscard]] std::string key_text(std::string_view key, std::initializer_list<KeyParameter> parameters);
[[nodiscard]] std::string key_text(std::string_view key,
                                   std::span<const std::pair<std::string, std::string>> parameters);

// Returns the value as a key text holds it: every "%" written as "%25" and every "&" as "%26",
// all other bytes as they are. Pure.
[[nodiscard]] std::string key_value(std::string_view value);

// Returns a value of a key text as it was given to key_value: "%25" and "%26" read back as "%"
// and "&"; every other byte, another "%" included, as it stands. Pure.
[[nodiscard]] std::string read_key_value(std::string_view written);

}  // namespace core
