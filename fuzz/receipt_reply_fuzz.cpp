// The OCR readers of outside bytes besides the text: the OCR service's single-image reply and the
// JPEG page images found in an uploaded PDF.
//
// Properties, for any input (the first byte picks the reader):
//   - a reply either fails with one of its two texts or gives the reply's "text" and only lines
//     with a non-empty text;
//   - every image found in a PDF is non-empty and a piece of the input as it stands.
// fuzz-links: corvanta_module_ocr

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "modules/ocr/engine.hpp"
#include "modules/ocr/pdf_images.hpp"

#include "fuzz_support.hpp"

namespace {

void check_reply(std::string_view input) {
    const auto reply = ocr::engine::read_single_reply(input);
    if (!reply) {
        if (!reply.error().starts_with("lumiscan json: ") &&
            reply.error() != "lumiscan response missing 'text' field") {
            fuzz::fail("failure texts", input, reply.error());
        }
        return;
    }
    const json::Value parsed = json::Value::parse(input, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || parsed.value("text", std::string("\x01")) != reply->text) {
        fuzz::fail("text taken from the reply", input, reply->text);
    }
    for (const auto& line : reply->lines) {
        if (line.text.empty()) fuzz::fail("lines have text", input, "");
    }
}

void check_pdf(std::string_view input) {
    for (const std::string& image : ocr::pdf_images::scan_jpeg_streams(input)) {
        if (image.empty()) fuzz::fail("images are not empty", input, "");
        if (input.find(image) == std::string_view::npos) fuzz::fail("image is a piece of the file", input, "");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        check_reply(input);
    } else {
        check_pdf(input);
    }
    return 0;
}
