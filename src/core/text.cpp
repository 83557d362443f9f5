/*
 * Trims, case-maps, counts, validates and escapes UTF-8 text, and writes and reads the parameters
 * of message keys. Counting, cutting, collapsing and escaping walk the text with read_utf8 and
 * take an invalid byte as a unit of its own, so malformed input is carried along and not refused.
 * Case mapping goes through ICU and falls back to ASCII lowering. fold_printed_name chains case
 * folding, mark removal and white space collapsing. The only shared state is two ICU case maps,
 * each opened on first use.
 */
#include "core/text.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utypes.h>

#include "core/utf8.hpp"

namespace core {
namespace {

// The bytes to step over: the whole sequence when valid, else the one byte that counts alone.
std::size_t step(const Utf8Sequence& sequence) noexcept { return sequence.valid ? sequence.length : 1; }

bool is_continuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Code points that could end or disguise a log line when written raw.
bool needs_escape(char32_t c) noexcept {
    // In order: C0 controls, DEL, C1 controls, line and paragraph separators, bidirectional
    // embeddings and overrides, bidirectional isolates.
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

bool is_unicode_white_space(char32_t c) noexcept {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        // The range ends before U+200B, so a zero width space is not white space here.
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

std::string_view trim_start(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Sequence d = read_utf8(text, pos);
        // An invalid byte ends the trimming and stays in the text.
        if (!d.valid || !is_unicode_white_space(d.code_point)) break;
        pos += d.length;
    }
    return text.substr(pos);
}

std::string_view trim_end(std::string_view text) noexcept {
    std::size_t end = text.size();
    while (end > 0) {
        // Steps back from the last byte over continuation bytes to where a character may start, at
        // most four bytes in all, the longest UTF-8 sequence.
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && is_continuation(text[start])) --start;
        const Utf8Sequence d = read_utf8(text, start);
        // The character must end exactly at end. For a blank followed by a stray byte 0x80, the
        // blank decodes with length 1 while end is 2, so nothing is cut.
        if (!d.valid || start + d.length != end || !is_unicode_white_space(d.code_point)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) noexcept { return trim_end(trim_start(text)); }

namespace {

// ucasemap_utf8ToLower and ucasemap_utf8FoldCase alike.
using CaseMapping = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// The text through one of ICU's case mappings; lowered in ASCII only where ICU cannot map it.
std::string case_mapped(std::string_view text, const UCaseMap* map, CaseMapping mapping) {
    // The map is null when ucasemap_open failed.
    if (map == nullptr) return ascii_lower(text);
    const auto length = static_cast<int32_t>(text.size());
    // A full mapping can grow a text (İ -> i + U+0307, ß -> ss): size by the preflight result.
    std::string out(text.size() + 8, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = mapping(map, out.data(), static_cast<int32_t>(out.size()), text.data(), length, &status);
    // On overflow ICU returns the length it needs, so the second call fits. The status must be
    // reset first, because ICU functions do nothing when handed a failure.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(n), '\0');
        status = U_ZERO_ERROR;
        n = mapping(map, out.data(), static_cast<int32_t>(out.size()), text.data(), length, &status);
    }
    // A buffer filled to the last byte gives only a "not terminated" warning, which U_FAILURE does
    // not count.
    if (U_FAILURE(status)) return ascii_lower(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace

std::string to_lower(std::string_view text) {
    if (text.empty()) return {};
    // Used only by the call that opens the map; if that fails, map stays null and case_mapped
    // lowers in ASCII.
    UErrorCode status = U_ZERO_ERROR;
    // The root locale ("") keeps the result independent of the process locale; a const case
    // map may be shared between threads.
    static UCaseMap* const map = ucasemap_open("", 0, &status);
    return case_mapped(text, map, ucasemap_utf8ToLower);
}

// Meant for comparing rather than display: folding turns "ß" into "ss", which to_lower leaves as
// it is.
std::string case_fold(std::string_view text) {
    if (text.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    static UCaseMap* const map = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
    return case_mapped(text, map, ucasemap_utf8FoldCase);
}

namespace {

// The text without the non-spacing marks its canonical decomposition holds; nullopt where ICU
// cannot decompose it.
std::optional<std::string> without_marks(std::string_view text) {
    // Goes from UTF-8 to UTF-16, decomposes, drops the marks and converts back: "é" becomes "e"
    // plus U+0301 and ends as "e". Nothing is composed again, so a Hangul syllable comes back as
    // its separate letters.
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
    if (U_FAILURE(status) || nfd == nullptr) return std::nullopt;
    const auto length = static_cast<int32_t>(text.size());
    int32_t wide_length = 0;
    // A call without a buffer only measures. It reports overflow by design, so that status is
    // accepted and then cleared for the real conversion.
    u_strFromUTF8(nullptr, 0, &wide_length, text.data(), length, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    status = U_ZERO_ERROR;
    std::u16string wide(static_cast<std::size_t>(wide_length), u'\0');
    u_strFromUTF8(wide.data(), wide_length, nullptr, text.data(), length, &status);
    if (U_FAILURE(status)) return std::nullopt;
    // A decomposition grows a text by a few code units per letter at most.
    std::u16string decomposed(wide.size() * 4 + 8, u'\0');
    int32_t n = unorm2_normalize(nfd, wide.data(), wide_length, decomposed.data(),
                                 static_cast<int32_t>(decomposed.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        decomposed.assign(static_cast<std::size_t>(n), u'\0');
        n = unorm2_normalize(nfd, wide.data(), wide_length, decomposed.data(), n, &status);
    }
    if (U_FAILURE(status)) return std::nullopt;
    std::u16string kept;
    kept.reserve(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n;) {
        const int32_t start = i;
        UChar32 c = 0;
        // Reads a surrogate pair as one code point and moves i past it; start still marks its
        // first unit, so both halves are kept.
        U16_NEXT(decomposed.data(), i, n, c);
        // Spacing and enclosing marks have other categories and remain.
        if (u_charType(c) == U_NON_SPACING_MARK) continue;
        kept.append(decomposed, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    }
    int32_t out_length = 0;
    u_strToUTF8(nullptr, 0, &out_length, kept.data(), static_cast<int32_t>(kept.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
    status = U_ZERO_ERROR;
    std::string out(static_cast<std::size_t>(out_length), '\0');
    u_strToUTF8(out.data(), out_length, nullptr, kept.data(), static_cast<int32_t>(kept.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

// The text with each run of white space as one blank and none at either end.
std::string collapsed_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool blank = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Sequence d = read_utf8(text, pos);
        const std::size_t length = step(d);
        if (d.valid && is_unicode_white_space(d.code_point)) {
            blank = true;
        } else {
            // A blank is written only once something follows it, so a trailing run leaves nothing,
            // and the empty test drops a leading one.
            if (blank && !out.empty()) out.push_back(' ');
            blank = false;
            out.append(text.substr(pos, length));
        }
        pos += length;
    }
    return out;
}

}  // namespace

std::string fold_printed_name(std::string_view text) {
    // ICU needs valid UTF-8, so other text gets ASCII lowering only and keeps its accents.
    if (!is_valid_utf8(text)) return collapsed_white_space(ascii_lower(text));
    const std::string folded = case_fold(text);
    const std::optional<std::string> plain = without_marks(folded);
    // Where decomposition fails, the folded text is used with its marks.
    return collapsed_white_space(plain ? *plain : folded);
}

// Bytes of multi-byte characters lie outside A to Z and pass unchanged, so the length stays the
// same.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Counts code points, not visible characters: "e" followed by U+0301 counts as 2.
std::size_t char_count(std::string_view text) noexcept {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += step(read_utf8(text, pos))) ++count;
    return count;
}

// Cuts only between characters, so a valid sequence is never split; a text shorter than n comes
// back whole.
std::string first_chars(std::string_view text, std::size_t n) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n && pos < text.size(); ++i) pos += step(read_utf8(text, pos));
    return std::string(text.substr(0, pos));
}

bool is_valid_utf8(std::string_view text) noexcept {
    for (std::size_t pos = 0; pos < text.size();) {
        // Runs of ASCII, most of any file, are passed eight bytes at a time.
        while (text.size() - pos >= 8) {
            // Copied with memcpy because the position need not be aligned for a 64-bit read.
            std::uint64_t word;
            std::memcpy(&word, text.data() + pos, sizeof word);
            // A set high bit means a non-ASCII byte among the eight. The mask is the same for each
            // byte, so byte order does not matter.
            if ((word & 0x8080808080808080ULL) != 0) break;
            pos += 8;
        }
        // The eight-byte steps may have used up the text, leaving nothing to decode.
        if (pos == text.size()) break;
        const Utf8Sequence d = read_utf8(text, pos);
        if (!d.valid) return false;
        pos += d.length;
    }
    return true;
}

// The result is for reading, not for decoding: a backslash already in the text is copied as it is.
std::string escape_control(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Sequence d = read_utf8(text, pos);
        if (!d.valid) {
            // Doubled braces are literal in fmt, so byte 0xFF is written as \x{ff}.
            out += fmt::format("\\x{{{:02x}}}", static_cast<unsigned char>(text[pos]));
        } else if (d.code_point == '\n') {
            out += "\\n";
        } else if (d.code_point == '\r') {
            out += "\\r";
        } else if (d.code_point == '\t') {
            out += "\\t";
        } else if (needs_escape(d.code_point)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(d.code_point));
        } else {
            out.append(text.substr(pos, d.length));
        }
        pos += step(d);
    }
    return out;
}

// Loses the separators for good, unlike key_value, whose escapes read_key_value turns back.
std::string as_key_parameter(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '|' || c == '&') c = ' ';
    }
    return out;
}

std::string key_value(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        // The percent sign is escaped as well, or a value that itself contains "%26" would be read
        // back as "&".
        if (c == '%') {
            out += "%25";
        } else if (c == '&') {
            out += "%26";
        } else {
            out += c;
        }
    }
    return out;
}

std::string read_key_value(std::string_view written) {
    std::string out;
    out.reserve(written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        const std::string_view rest = written.substr(i);
        // Only the two escapes key_value writes are undone; any other percent sign stays. Output
        // is not scanned again, so "%2526" gives "%26".
        if (rest.starts_with("%25") || rest.starts_with("%26")) {
            out += rest[2] == '5' ? '%' : '&';
            // Together with the loop's own increment this passes the three characters of the
            // escape.
            i += 2;
        } else {
            out += written[i];
        }
    }
    return out;
}

namespace {

// Gives "k|a=1&b=2" for two parameters and the bare key for none. Only values are escaped, so the
// key and the names must not contain separators themselves.
template <class Parameters>
std::string joined_key_text(std::string_view key, const Parameters& parameters) {
    std::string text(key);
    char separator = '|';
    for (const auto& [name, value] : parameters) {
        text += separator;
        text += name;
        text += '=';
        text += key_value(value);
        separator = '&';
    }
    return text;
}

}  // namespace

std::string key_text(std::string_view key, std::initializer_list<KeyParameter> parameters) {
    return joined_key_text(key, parameters);
}

std::string key_text(std::string_view key, std::span<const std::pair<std::string, std::string>> parameters) {
    return joined_key_text(key, parameters);
}

}  // namespace core
