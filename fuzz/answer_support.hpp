#pragma once
// Shared by the answer harnesses: the value a number's written digits name, worked out on the
// text (never through a double), and the nesting of a JSON text.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fuzz {

// The value written digits name, worked out on the text: "-" (only when not zero), the whole
// digits without leading zeros, "." and the fraction without trailing zeros. `digits` holds only
// 0-9; `point` is where the point stands (may be outside the digits).
inline std::string canonical(bool negative, std::string digits, long long point) {
    while (point <= 0) {
        digits.insert(digits.begin(), '0');
        ++point;
    }
    while (static_cast<long long>(digits.size()) < point) digits.push_back('0');
    std::string whole = digits.substr(0, static_cast<std::size_t>(point));
    std::string fraction = digits.substr(static_cast<std::size_t>(point));
    while (whole.size() > 1 && whole.front() == '0') whole.erase(whole.begin());
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (whole.empty()) whole = "0";
    std::string out = (negative && !(whole == "0" && fraction.empty())) ? "-" : "";
    out += whole;
    if (!fraction.empty()) out += "." + fraction;
    return out;
}

// The canonical value of a JSON number text; none when the text is not one.
struct WrittenNumber {
    std::string value;
    std::size_t length = 0;  // digits without the leading zeros
    std::size_t fraction_digits = 0;
    bool exponent = false;
};
inline std::optional<WrittenNumber> json_number(std::string_view text) {
    std::size_t at = 0;
    const bool negative = at < text.size() && text[at] == '-';
    if (negative) ++at;
    std::string digits;
    long long point = 0;
    const auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    if (!digit(at)) return std::nullopt;
    while (digit(at)) digits += text[at++], ++point;
    WrittenNumber out;
    if (at < text.size() && text[at] == '.') {
        ++at;
        if (!digit(at)) return std::nullopt;
        while (digit(at)) digits += text[at++], ++out.fraction_digits;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        out.exponent = true;
        ++at;
        bool minus = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) minus = text[at++] == '-';
        if (!digit(at)) return std::nullopt;
        long long e = 0;
        while (digit(at)) e = std::min<long long>(e * 10 + (text[at++] - '0'), 1000);  // past any decimal's reach
        point += minus ? -e : e;
    }
    if (at != text.size()) return std::nullopt;
    const auto first = digits.find_first_not_of('0');
    out.length = first == std::string::npos ? 0 : digits.size() - first;
    out.value = canonical(negative, digits, point);
    return out;
}

// Whether a tree read keeping numbers' written texts is the tree a plain reader gave: containers
// alike member by member in order, other values equal, except where `leaf` (kept, plain) decides,
// as it does for the numbers the reader kept as text.
template <class Value, class Leaf>
bool same_tree(const Value& kept, const Value& plain, const Leaf& leaf) {
    if (const std::optional<bool> decided = leaf(kept, plain)) return *decided;
    if (plain.type() != kept.type()) return false;
    if (plain.is_array() || plain.is_object()) {
        if (plain.size() != kept.size()) return false;
        for (auto p = plain.begin(), k = kept.begin(); p != plain.end(); ++p, ++k) {
            if (plain.is_object() && p.key() != k.key()) return false;
            if (!same_tree(*k, *p, leaf)) return false;
        }
        return true;
    }
    return plain == kept;
}

// Whether the JSON library, having taken `text`, read all of it: it ends its input at a NUL byte
// and takes what stands before one, which the provider-JSON reader refuses (JSON holds no NUL).
inline bool read_whole(std::string_view text) { return text.find('\0') == std::string_view::npos; }

// Deepest nesting of a text a JSON reader took (strings skipped).
inline std::size_t nesting(std::string_view text) {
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
        } else if (c == '\0') {
            break;  // where a JSON reader's input ends
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace fuzz
