#include "json/encode.hpp"

#include <cstring>

namespace json::detail {

void write_members(std::string& out, const void* record, const RecordWriting& writing, char& separator) {
    for (std::size_t i = 0; i < writing.count; ++i) {
        const MemberWriting& member = writing.members[i];
        // The key goes out before the value is looked at; a member that turns out to be left
        // out takes its key back, which costs less than asking each member twice.
        const std::size_t before = out.size();
        if (member.plain_key) {
            const std::string_view key = member.key;
            const char lead = separator;
            append_with(out, key.size() + 4, [&](char* at) {
                at[0] = lead;
                at[1] = '"';
                std::memcpy(at + 2, key.data(), key.size());
                at[key.size() + 2] = '"';
                at[key.size() + 3] = ':';
            });
        } else {
            out.push_back(separator);
            append_string(out, member.key);
            out.push_back(':');
        }
        switch (member.write(out, record)) {
            case Written::Value: break;
            case Written::Empty:
                if (member.left_out_when_absent) {
                    out.resize(before);
                    continue;
                }
                append_literal(out, "null");
                break;
            case Written::Absent: out.resize(before); continue;
        }
        separator = ',';
    }
}

void close_object(std::string& out, char separator) {
    if (separator == '{')
        append_literal(out, "{}");
    else
        append_char(out, '}');
}

void write_record(std::string& out, const void* record, const RecordWriting& writing) {
    char separator = '{';
    write_members(out, record, writing, separator);
    close_object(out, separator);
}

void write_items(std::string& out, const void* first, std::size_t count, std::size_t stride,
                 void (*write)(std::string& out, const void* item)) {
    append_char(out, '[');
    const auto* item = static_cast<const unsigned char*>(first);
    for (std::size_t i = 0; i < count; ++i, item += stride) {
        if (i > 0) append_char(out, ',');
        const std::size_t before = out.size();
        write(out, item);
        if (i == 0 && count >= 8) {
            // A long list is sized once from its first element: growing a large buffer step by
            // step costs more than the writing itself.
            const std::size_t each = out.size() - before + 1;
            out.reserve(out.size() + each * (count - 1) + each * count / 8 + 1);
        }
    }
    append_char(out, ']');
}

void write_tagged(std::string& out, std::string_view tag_key, std::string_view tag, const void* alternative,
                  const RecordWriting& writing) {
    out.push_back('{');
    append_string(out, tag_key);
    out.push_back(':');
    append_string(out, tag);
    char separator = ',';
    write_members(out, alternative, writing, separator);
    out.push_back('}');
}

}  // namespace json::detail
