/*
 * Builds the quoted debug form of a text in one pass over its bytes, escaping quotes, backslashes
 * and control characters.
 */
#include "core/debug_text.hpp"

#include <fmt/format.h>

namespace core {

std::string debug_quoted(std::string_view text, NulEscape nul) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would otherwise compare below 0x20 and
        // be escaped.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u == 0 && nul == NulEscape::Zero) {
                    out += "\\0";
                } else if (u < 0x20 || u == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", u);
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace core
