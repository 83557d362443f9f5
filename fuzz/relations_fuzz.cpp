// The relations module's readers of outside input: the register's answer to a lookup, a refused
// answer's status and body, the number a user types, the invoice references of bookings and the
// supplier names read from receipts.
//
// Properties, for any input (its first byte picks the reader):
//   - a mapped register answer starts with the number, and every other value it holds is a text
//     of the register's document (the street possibly followed by a blank and a house number);
//   - a refusal text starts with one of the three keys and carries at most 200 characters of a
//     prefix of the body;
//   - a number that passes the check is eight ASCII digits found in the input;
//   - a split reference joins back to itself: prefix, then the number padded to the width;
//   - a normalised name of valid UTF-8 has as many characters and no more bytes, and
//     normalising it again changes nothing.
// fuzz-links: corvanta_module_relations

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "modules/relations/public/match_text.hpp"
#include "modules/relations/rules.hpp"

#include "fuzz_support.hpp"

namespace {

void collect_texts(const json::Value& value, std::set<std::string>& texts) {
    if (value.is_string()) texts.insert(value.get<std::string>());
    if (value.is_structured()) {
        for (const auto& item : value) collect_texts(item, texts);
    }
}

void check_answer(std::string_view input) {
    const auto document = json::Value::parse(input, nullptr, false);
    if (document.is_discarded()) return;
    const auto mapped = relations::rules::map_kvk_answer(document, "12345678");
    if (mapped.kvk_nummer != "12345678") fuzz::fail("the number leads the answer", input, mapped.kvk_nummer);
    std::set<std::string> texts;
    collect_texts(document, texts);
    for (const auto* field : {&mapped.naam, &mapped.rechtsvorm, &mapped.postcode, &mapped.plaats, &mapped.land}) {
        if (*field && !texts.contains(**field)) fuzz::fail("values come from the document", input, **field);
    }
    if (mapped.straat) {
        bool found = false;
        for (const auto& text : texts) {
            if (mapped.straat->starts_with(text) &&
                (mapped.straat->size() == text.size() || (*mapped.straat)[text.size()] == ' ')) {
                found = true;
                break;
            }
        }
        if (!found) fuzz::fail("the street is a street name of the document", input, *mapped.straat);
    }
}

void check_refusal(std::string_view input) {
    if (input.size() < 2) return;
    const long status = static_cast<unsigned char>(input[0]) * 4 + static_cast<unsigned char>(input[1]) % 4;
    const std::string_view body = input.substr(2);
    const std::string text = relations::rules::kvk_refusal_text(status, body);
    if (!text.starts_with("error.kvk.not_found|") && !text.starts_with("error.kvk.api_key_invalid|") &&
        !text.starts_with("error.kvk.lookup_failed|")) {
        fuzz::fail("a refusal starts with its key", input, text);
    }
    const std::size_t at = text.find("&body=");
    if (at == std::string::npos) fuzz::fail("a refusal carries the body", input, text);
    // The body travels as a key value: its "%" and "&" written as "%25" and "%26".
    const std::string_view written = std::string_view(text).substr(at + 6);
    std::string kept;
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (written.substr(i, 3) == "%25" || written.substr(i, 3) == "%26") {
            kept += written[i + 2] == '5' ? '%' : '&';
            i += 2;
        } else if (written[i] == '&' || written[i] == '%') {
            fuzz::fail("the body's separators are escaped", input, text);
        } else {
            kept += written[i];
        }
    }
    if (!body.starts_with(kept)) fuzz::fail("the body kept is its start", input, text);
    if (kept.size() > 200 * 4) fuzz::fail("at most 200 characters of the body", input, text);
}

void check_number(std::string_view input) {
    const auto number = relations::rules::valid_kvk_number(input);
    if (!number) return;
    if (number->size() != 8 || number->find_first_not_of("0123456789") != std::string::npos ||
        input.find(*number) == std::string_view::npos) {
        fuzz::fail("a valid number is eight ASCII digits of the input", input, *number);
    }
}

void check_reference(std::string_view input) {
    const auto split = relations::rules::split_ref(input);
    if (!split) return;
    std::string digits = std::to_string(split->number);
    if (digits.size() < split->width) digits.insert(0, split->width - digits.size(), '0');
    if (split->prefix + digits != input) fuzz::fail("a split reference joins back", input, split->prefix + digits);
}

void check_name(std::string_view input) {
    const std::string once = match_text::normalize_match_text(input);
    if (!core::is_valid_utf8(input)) return;
    if (core::char_count(once) != core::char_count(input)) fuzz::fail("one character for each", input, once);
    if (once.size() > input.size()) fuzz::fail("never longer in bytes", input, once);
    const std::string twice = match_text::normalize_match_text(once);
    if (twice != once) fuzz::fail("normalising is idempotent", input, twice);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 5) {
        case 0: check_answer(input); break;
        case 1: check_refusal(input); break;
        case 2: check_number(input); break;
        case 3: check_reference(input); break;
        default: check_name(input); break;
    }
    return 0;
}
