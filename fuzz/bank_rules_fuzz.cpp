// The bank match rules' readers of client text: rule bodies as the create and replace routes
// decode them, and the user patterns the matcher runs on every bank line.
//
// Input: the first byte picks the mode ("regex" when odd, "like" otherwise); the rest is the
// pattern, a NUL byte, and the text it is tried on. The whole input is also decoded as a body.
//
// Properties, for any input:
//   - a pattern test never crashes, gives one answer, and an empty pattern matches every text;
//   - a like pattern without "%" matches an ASCII text equal to it, and "%" around any piece of
//     such a text matches the text (the piece is searched, whatever its case);
//   - in mode "regex", the quoted text of a short valid UTF-8 text compiles and matches it;
//   - a rule body that passes validation writes a trimmed, non-empty name and account, and each
//     of its regular expressions compiles as the matcher compiles it;
//   - a stored confidence text always reads as a finite number.
// fuzz-links: corvanta_module_bank_rules

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "json/decode.hpp"
#include "modules/bank_rules/matcher.hpp"
#include "modules/bank_rules/rules.hpp"

#include "fuzz_support.hpp"

namespace {

namespace matcher = bank_rules::matcher;

void check_patterns(std::string_view input) {
    if (input.empty()) return;
    const std::string_view mode = (static_cast<unsigned char>(input[0]) & 1U) != 0 ? "regex" : "like";
    std::string_view rest = input.substr(1);
    const std::size_t cut = rest.find('\0');
    const std::string_view pattern = rest.substr(0, cut);
    const std::string_view text = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);

    if (matcher::pattern_matches(mode, pattern, text) != matcher::pattern_matches(mode, pattern, text)) {
        fuzz::fail("a pattern test gives one answer", input, "");
    }
    if (!matcher::pattern_matches(mode, "", text)) fuzz::fail("an empty pattern matches", input, "");

    // Lower-casing is context-sensitive beyond ASCII (a final sigma), so pieces are cut from
    // ASCII texts only.
    const bool ascii = std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii && text.find('%') == std::string_view::npos) {
        if (!matcher::pattern_matches("like", text, text)) fuzz::fail("a text matches itself", input, "");
        const std::size_t half = text.size() / 2;
        const std::string around = "%" + std::string(text.substr(half / 2, half)) + "%";
        if (!matcher::pattern_matches("like", around, text)) fuzz::fail("a piece between % matches", input, around);
    }

    if (text.size() <= 200 && core::is_valid_utf8(text)) {
        const std::string quoted = re2::RE2::QuoteMeta(re2::StringPiece(text.data(), text.size()));
        if (!bank_rules::compile_pattern(quoted, true)) fuzz::fail("a quoted text compiles", input, quoted);
        if (!matcher::pattern_matches("regex", quoted, text)) fuzz::fail("a quoted text matches", input, quoted);
    }

    const float confidence = bank_rules::read_confidence(std::string(pattern));
    if (!std::isfinite(confidence)) fuzz::fail("a confidence is finite", input, std::string(pattern));
}

void check_body(std::string_view input) {
    const auto body = json::decode_text<bank_rules::RulePayload>(input);
    if (!body || !bank_rules::validate_payload(*body)) return;
    const bank_rules::RuleValues values = bank_rules::values_written(*body);
    if (values.name.empty() || values.name != core::trim(values.name)) fuzz::fail("a trimmed name", input, "");
    if (values.target_account_id.empty() || values.target_account_id != core::trim(values.target_account_id)) {
        fuzz::fail("a trimmed account", input, "");
    }
    if (values.match_mode != "regex") return;
    for (const auto* pattern :
         {&values.counterparty_iban_pattern, &values.counterparty_name_pattern, &values.description_pattern}) {
        if (*pattern && !bank_rules::compile_pattern(**pattern, true)) {
            fuzz::fail("an accepted expression compiles in the matcher", input, **pattern);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_patterns(input);
    check_body(input);
    return 0;
}
