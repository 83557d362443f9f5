// The chart-of-accounts template decoder, which reads the documents an installation drops into
// its local template folder.
//
// Properties, for any input text:
//   - decoding never crashes and either yields a template or an error text;
//   - a decoded template encodes to a text that decodes again to the same encoding (nothing is
//     lost or invented on the way round), and that text is valid JSON for the reference parser;
//   - the list form counts exactly the decoded accounts and journals.
// fuzz-links: corvanta_module_chart

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/encode.hpp"
#include "modules/chart/templates.hpp"

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto decoded = templates::decode_template(input);
    if (!decoded) {
        if (decoded.error().empty()) fuzz::fail("a refusal names its reason", input, "empty error text");
        return 0;
    }
    const std::string encoded = json::to_json_string(*decoded);
    if (!nlohmann::json::accept(encoded)) fuzz::fail("the encoding is JSON", input, encoded);
    auto again = templates::decode_template(encoded);
    if (!again) fuzz::fail("the encoding decodes again", input, encoded + "\n" + again.error());
    const std::string twice = json::to_json_string(*again);
    if (twice != encoded) fuzz::fail("round trip keeps the template", input, encoded + "\n" + twice);
    const auto summary = templates::summarize(*decoded);
    if (summary.account_count != static_cast<std::int64_t>(decoded->accounts.size()) ||
        summary.journal_count != static_cast<std::int64_t>(decoded->journals.size())) {
        fuzz::fail("the list form counts the rows", input, encoded);
    }
    return 0;
}
