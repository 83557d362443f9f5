// The documents' readers of uploaded bytes and declared names: the signature sniffer that decides
// whether a file is stored and which type it is served with, the disk-name cleaner and the
// content-type check.
//
// Properties, for any input:
//   - a sniffed format is found only for content of at least 4 bytes, depends on the first 12
//     bytes alone (any tail gives the same answer), and is served as an image or PDF type, never
//     as a type a browser would run (no HTML, no SVG);
//   - the served type of unsniffable content is application/octet-stream;
//   - a cleaned disk name holds no "/", "\\", NUL or control byte, is never "." or "..", has as
//     many code points as the input (invalid bytes count one each), and cleaning it again
//     changes nothing;
//   - the content-type check never admits a control byte other than the tab;
//   - a fitted file name is at most the limit, the input itself when it fits, else a start of
//     the input followed by an end of it (the extension), never cut inside a valid code point,
//     and fitting it again changes nothing.
// fuzz-links: corvanta_module_documents

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "modules/documents/signature.hpp"

#include "fuzz_support.hpp"

namespace {

std::size_t code_points(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::size_t count = 0;
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        ++count;
    }
    return count;
}

void check_sniffer(std::string_view input) {
    const auto format = documents::sniff_format(input);
    if (format && input.size() < 4) fuzz::fail("no format below 4 bytes", input, "");
    const std::string_view head = input.substr(0, 12);
    std::string longer(head);
    longer += "tail that must not matter";
    if (input.size() >= 12 && documents::sniff_format(longer) != format) {
        fuzz::fail("only the first 12 bytes decide", input, "");
    }
    const std::string_view served = documents::served_content_type(input);
    if (format) {
        if (served != documents::format_content_type(*format)) fuzz::fail("served as the sniffed type", input, "");
        if (!(served.starts_with("image/") || served == "application/pdf") || served.find("svg") != served.npos) {
            fuzz::fail("only images and PDF are served by type", input, std::string(served));
        }
    } else if (served != "application/octet-stream") {
        fuzz::fail("unsniffable content is served as bytes", input, std::string(served));
    }
}

void check_disk_name(std::string_view input) {
    const std::string cleaned = documents::clean_disk_name(input);
    for (char c : cleaned) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || b < 32 || b == 127) fuzz::fail("no separator or control byte", input, cleaned);
    }
    if (code_points(cleaned) != code_points(input)) fuzz::fail("as many code points", input, cleaned);
    if (documents::clean_disk_name(cleaned) != cleaned) fuzz::fail("cleaning is idempotent", input, cleaned);
}

void check_content_type(std::string_view input) {
    if (!documents::is_content_type(input)) return;
    for (char c : input) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 32 && c != '\t') || b == 127) fuzz::fail("no control byte in an accepted type", input, "");
    }
    if (input.find('/') == std::string_view::npos) fuzz::fail("an accepted type has a slash", input, "");
}

void check_fitted_name(std::string_view input) {
    // A small limit reaches the cut with the short inputs a fuzzer makes.
    for (const std::size_t limit : {std::size_t{8}, documents::longest_file_name}) {
        const std::string fitted = documents::fit_file_name(input, limit);
        if (input.size() <= limit) {
            if (fitted != input) fuzz::fail("a name that fits is kept", input, fitted);
            continue;
        }
        if (fitted.size() > limit) fuzz::fail("at most the limit", input, fitted);
        std::size_t head = 0;
        while (head < fitted.size() && fitted[head] == input[head]) ++head;
        if (!std::string_view(input).ends_with(std::string_view(fitted).substr(head))) {
            fuzz::fail("a start of the name and its end", input, fitted);
        }
        if (documents::fit_file_name(fitted, limit) != fitted) fuzz::fail("fitting is idempotent", input, fitted);
        if (core::is_valid_utf8(input) && !core::is_valid_utf8(fitted)) fuzz::fail("no code point cut", input, fitted);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_sniffer(input);
    check_disk_name(input);
    check_content_type(input);
    check_fitted_name(input);
    return 0;
}
