/*
 * Non-template helpers for the record decoder: one words the error for a value that does not fit,
 * the other two work on the element whose Start the shared reader has just delivered.
 */
#include "formats/xml/record.hpp"

#include <fmt/format.h>

namespace xml {

std::string invalid_type_text(std::string_view text, std::string_view expected) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': quoted += "\\\""; break;
            case '\\': quoted += "\\\\"; break;
            case '\n': quoted += "\\n"; break;
            case '\r': quoted += "\\r"; break;
            case '\t': quoted += "\\t"; break;
            case '\0': quoted += "\\0"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    quoted += fmt::format("\\u{{{:x}}}", byte);
                } else {
                    quoted.push_back(c);
                }
        }
    }
    return fmt::format("invalid type: string \"{}\", expected {}", quoted, expected);
}

// Call this before the reader moves on, since namespace_of answers for the last Start.
bool is_nil(const Reader& reader, const Event& start) {
    for (const auto& attribute : start.attributes) {
        // A bare `nil` has no namespace; its empty prefix would wrongly look up the default one.
        if (local_name(attribute.name) != "nil" || attribute.name == "nil") continue;
        if (attribute.value != "true" && attribute.value != "1") continue;
        const std::string_view prefix = prefix_of(attribute.name);
        const auto bound = reader.namespace_of(prefix);
        // Once bound, only the namespace counts: `xsi` bound to another one is no match.
        if (bound ? *bound == schema_instance_namespace : prefix == "xsi") return true;
    }
    return false;
}

Result<std::string> read_element_text(Reader& reader) {
    std::string text;
    Event event;
    while (true) {
        if (auto read = reader.next_into(event); !read) return std::unexpected(std::move(read.error()));
        switch (event.kind) {
            // Assignment suffices: the reader joins text across comments and CDATA, so a second
            // Text cannot come before an End or Start.
            case EventKind::Text: text = std::move(event.text); break;
            case EventKind::End: return text;
            case EventKind::Start:
                return std::unexpected(Error{fmt::format("unexpected `Event::Start({})`", event.name), event.position});
            case EventKind::Eof: return std::unexpected(Error{"unexpected `Event::Eof`", event.position});
        }
    }
}

}  // namespace xml
