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
//     again valid JSON for the reference;
//   - for an input that begins with the byte 0x7F (no JSON text does): a wide object made from
//     the rest (up to 2,048 members whose keys repeat in an order the input sets) reads with
//     each key in its first place holding its last value.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/decode.hpp"
#include "json/output.hpp"

#include "answer_support.hpp"
#include "fuzz_support.hpp"
#include "json_compare.hpp"

namespace {

using Json = nlohmann::ordered_json;

// Members of many keys that repeat: each of the first 64 input bytes gives 32 members, their
// keys drawn from the byte and the round, so the input sets which keys come back and when.
// Checked against a map kept aside; the reference parser is not asked (wide objects are slow
// there).
void check_wide_object(std::string_view input) {
    const std::string_view bytes = input.substr(0, 64);
    std::string text = "{";
    std::vector<std::pair<std::string, std::uint64_t>> expected;
    std::unordered_map<std::string, std::size_t> place;
    std::uint64_t position = 0;
    for (unsigned round = 0; round < 32; ++round) {
        for (const char byte : bytes) {
            const auto c = static_cast<unsigned char>(byte);
            const std::string key = std::to_string(c) + "." + std::to_string((round * (c | 1u)) % 61);
            if (position > 0) text += ',';
            text += '"' + key + "\":" + std::to_string(position);
            const auto [at, inserted] = place.try_emplace(key, expected.size());
            if (inserted)
                expected.emplace_back(key, position);
            else
                expected[at->second].second = position;
            ++position;
        }
    }
    text += '}';
    auto read = json::decode_text<Json>(text);
    if (!read) fuzz::fail("a wide object reads", input, read.error().to_string());
    if (!read->is_object() || read->size() != expected.size())
        fuzz::fail("a wide object keeps each key once", input, text);
    std::size_t i = 0;
    for (const auto& [key, value] : read->items()) {
        if (key != expected[i].first || value != Json(expected[i].second)) {
            fuzz::fail("a wide object keeps first places and last values", input, key);
        }
        ++i;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Wide objects take the time of thousands of members: only for the inputs that ask.
    if (!input.empty() && input.front() == '\x7f') {
        check_wide_object(input.substr(1));
        return 0;
    }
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
        const bool too_deep = message == json::code_text(json::Code::RecursionLimit) && fuzz::nesting(input) >= 128;
        if (!too_deep) fuzz::fail("reader refuses a text the reference accepts", input, ours.error().to_string());
    }
    return 0;
}
