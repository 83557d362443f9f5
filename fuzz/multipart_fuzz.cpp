// The multipart/form-data reader.
//
// Input: the content type up to the first line feed, the body after it (no line feed: the
// whole input is the body under "multipart/form-data; boundary=B").
//
// Properties:
//   - the reader opens exactly when multipart_boundary finds a boundary in a readable value;
//   - no part holds the delimiter CRLF "--" boundary in its data: framing is never lost;
//   - a body longer than the limit gives no part at all, and a failed read stays failed;
//   - the parts read, written out again as a body with the same boundary, read back equal.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/multipart.hpp"

#include "fuzz_support.hpp"

namespace {

constexpr std::size_t limit = 1 << 20;

std::string quoted_parameter(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string written(const std::vector<api::MultipartPart>& parts, const std::string& boundary) {
    std::string body;
    for (const auto& part : parts) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=" + quoted_parameter(part.name);
        if (part.file_name) body += "; filename=" + quoted_parameter(*part.file_name);
        body += "\r\n";
        if (part.content_type) body += "Content-Type: " + *part.content_type + "\r\n";
        body += "\r\n" + part.data + "\r\n";
    }
    return body + "--" + boundary + "--\r\n";
}

bool same_parts(const std::vector<api::MultipartPart>& a, const std::vector<api::MultipartPart>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].file_name != b[i].file_name || a[i].content_type != b[i].content_type ||
            a[i].data != b[i].data)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t line = input.find('\n');
    const std::string_view content_type =
        line == std::string_view::npos ? std::string_view("multipart/form-data; boundary=B") : input.substr(0, line);
    const std::string_view body = line == std::string_view::npos ? input : input.substr(line + 1);

    auto opened = api::Multipart::open(content_type, std::string(body), limit);
    const bool readable = std::all_of(content_type.begin(), content_type.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == 0x09 || (b >= 0x20 && b <= 0x7E);
    });
    const auto boundary = api::multipart_boundary(content_type);
    if (opened.has_value() != (readable && boundary.has_value()))
        fuzz::fail("open disagrees with multipart_boundary", input, opened ? "opened" : opened.error().text);
    if (!opened) return 0;
    if (opened->boundary() != *boundary) fuzz::fail("boundary differs", input, opened->boundary());

    auto parts = opened->all_parts();
    if (!parts) {
        if (opened->next_part()) fuzz::fail("a failed reader reads on", input, "");
        return 0;
    }
    const std::string delimiter = "\r\n--" + *boundary;
    for (const auto& part : *parts) {
        if (part.data.find(delimiter) != std::string::npos)
            fuzz::fail("a part holds the delimiter", input, part.name + ": " + part.data);
    }

    // The in-place reader sees exactly the parts the copying one gives, each a slice of the body.
    auto viewing = api::Multipart::open(content_type, std::string(body), limit);
    for (const auto& part : *parts) {
        auto viewed = viewing->next_part_view();
        if (!viewed || !*viewed) fuzz::fail("the viewing reader ends early", input, part.name);
        const auto& view = **viewed;
        if (view.name != part.name || view.file_name != part.file_name || view.content_type != part.content_type ||
            view.data != part.data)
            fuzz::fail("the viewing reader reads a different part", input, part.name);
    }
    if (auto rest = viewing->next_part_view(); !rest || *rest) fuzz::fail("the viewing reader reads on", input, "");

    if (!body.empty()) {
        auto limited = api::Multipart::open(content_type, std::string(body), body.size() - 1);
        if (limited && limited->next_part()) fuzz::fail("a body over the limit gives a part", input, "");
    }

    const std::string again_body = written(*parts, *boundary);
    auto again = api::Multipart::open(content_type, again_body, again_body.size());
    if (!again) fuzz::fail("written body does not open", input, again_body);
    auto again_parts = again->all_parts();
    if (!again_parts) fuzz::fail("written body does not read", input, again_body);
    if (!same_parts(*parts, *again_parts)) fuzz::fail("written body reads back different parts", input, again_body);
    return 0;
}
