// Record decoding from XML (binding tables over the pull reader), on the CAMT.053 records.
//
// Properties, for any input:
//   - decoding twice gives the same outcome and the same error text;
//   - a decoded document is well formed up to the root's end tag: the reader alone reads its
//     events that far without error;
//   - every error text has one of the forms the decoding and the reader give (missing or
//     duplicate field, invalid type, unexpected event, ill-formed document, syntax, attribute,
//     entity and character reference errors, the nesting bound).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/bank/camt053.hpp"
#include "formats/xml/record.hpp"

#include "fuzz_support.hpp"

namespace {

namespace camt053 = import_export::bank::camt053;

bool known_error(std::string_view text) {
    static constexpr std::array<std::string_view, 11> prefixes = {"missing field `",
                                                                  "duplicate field `",
                                                                  "invalid type: string \"",
                                                                  "unexpected `Event::",
                                                                  "ill-formed document: ",
                                                                  "syntax error: ",
                                                                  "error while parsing attribute: position ",
                                                                  "at ",
                                                                  "Error while escaping character at range ",
                                                                  "invalid character reference: ",
                                                                  "elements nested deeper than "};
    for (const auto prefix : prefixes) {
        if (text.starts_with(prefix)) return true;
    }
    return false;
}

// Reads events until the end of the first element; true when no error comes first.
bool reads_to_root_end(std::string_view document) {
    xml::Reader reader(document);
    bool started = false;
    for (std::size_t guard = 0; guard <= document.size() + 2; ++guard) {
        auto event = reader.next();
        if (!event) return false;
        if (event->kind == xml::EventKind::Start) started = true;
        if (event->kind == xml::EventKind::End && started && reader.depth() == 0) return true;
        if (event->kind == xml::EventKind::Eof) return false;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto first = xml::decode_document<camt053::CamtDocument>(input);
    const auto second = xml::decode_document<camt053::CamtDocument>(input);
    if (first.has_value() != second.has_value()) fuzz::fail("two decodings disagree", input, "");
    if (first) {
        if (!reads_to_root_end(input)) fuzz::fail("decoded a document the reader refuses", input, "");
    } else {
        if (first.error() != second.error()) fuzz::fail("two decodings fail differently", input, first.error().text);
        if (!known_error(first.error().text)) fuzz::fail("error text of an unknown form", input, first.error().text);
    }
    return 0;
}
