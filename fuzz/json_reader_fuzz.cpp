// The JSON reader against nlohmann::json as the reference parser.
//
// Properties, for any input text:
//   - a text the reader accepts as a whole JSON value is accepted by the reference with the same
//     values (same keys in the same order, same strings, integers equal, floats bit for bit:
//     the reader rounds every number correctly);
//   - a text the reference accepts is accepted by the reader, unless it nests deeper than the
//     reader's budget of 128;
//   - what the reader accepted, written by json::dump, reads back to the same value (the
//     writer gives the shortest text that reads back as the exact double), and that text is
//     again valid JSON for the reference.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/decode.hpp"
#include "json/output.hpp"

#include "fuzz_support.hpp"

namespace {

using Json = nlohmann::ordered_json;

// Nesting depth of a valid JSON text, counted on brackets outside strings.
std::size_t depth_of(std::string_view text) {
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
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto ours = json::decode_text<Json>(input);
    // The reference takes a NUL byte for the end of its input; 0x01 is refused wherever it
    // stands, as NUL is by the reader.
    std::string reference_input(input);
    std::replace(reference_input.begin(), reference_input.end(), '\0', '\x01');
    Json reference = Json::parse(reference_input, nullptr, false);
    const bool reference_accepts = !reference.is_discarded();

    if (ours) {
        if (!reference_accepts) fuzz::fail("reader accepts a text the reference refuses", input, json::dump(*ours));
        if (!fuzz::same_json(*ours, reference))
            fuzz::fail("reader and reference read different values", input,
                       "reader: " + json::dump(*ours) + "\nreference: " + reference.dump());

        const std::string written = json::dump(*ours);
        auto again = json::decode_text<Json>(written);
        if (!again) fuzz::fail("written text does not read back", input, written + "\n" + again.error().to_string());
        if (!fuzz::same_json(*again, *ours))
            fuzz::fail("written text reads back to another value", input, written + "\n" + json::dump(*again));
        if (!Json::accept(written)) fuzz::fail("written text is not JSON for the reference", input, written);
    } else if (reference_accepts) {
        const std::string message = ours.error().message;
        const bool too_deep = message == json::code_text(json::Code::RecursionLimit) && depth_of(input) >= 128;
        if (!too_deep) fuzz::fail("reader refuses a text the reference accepts", input, ours.error().to_string());
    }
    return 0;
}
