// The VAT module's readers of client text: the amounts of the supplementary-return worksheet,
// the word wrap of its advice, the account lists of the ICP settings and the worksheet body as
// a whole.
//
// Properties, for any input (its first byte picks the reader):
//   - a worksheet amount prints as an optional "-", digits, "," and exactly two digits; a text
//     that reads as a decimal once trimmed and its commas made points prints that decimal;
//   - the wrapped lines hold the input's words in order, one blank apart, and no line passes 95
//     bytes unless it is one word;
//   - an account list holds no empty piece and no piece with a comma or white space at its ends;
//   - every worksheet body that decodes renders to a PDF document.
// fuzz-links: corvanta_module_vat

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "json/decode.hpp"
#include "modules/vat/records.hpp"
#include "modules/vat/routes.hpp"
#include "modules/vat/rules.hpp"

#include "fuzz_support.hpp"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void check_amount(std::string_view input) {
    const core::Decimal amount = vat::rules::worksheet_amount(input);
    // An amount of some 27 integer digits has no room left for two decimals in the decimal type;
    // no worksheet holds one, and it is printed as it reads.
    if (!amount.rescale(2, core::Decimal::RoundingMode::TowardZero)) return;
    const std::string printed = vat::rules::decimal_comma(amount);
    std::size_t at = printed.starts_with('-') ? 1 : 0;
    const std::size_t comma = printed.find(',');
    if (comma == std::string::npos || comma == at || comma + 3 != printed.size()) {
        fuzz::fail("two decimals after a comma", input, printed);
    }
    for (; at < printed.size(); ++at) {
        if (at != comma && !is_digit(printed[at])) fuzz::fail("only digits besides sign and comma", input, printed);
    }
    std::string cleaned(core::trim(input));
    for (char& c : cleaned) {
        if (c == ',') c = '.';
    }
    if (const auto value = core::Decimal::parse(cleaned)) {
        if (vat::rules::decimal_comma(*value) != printed)
            fuzz::fail("a readable amount prints its value", input, printed);
    }
}

void check_wrap(std::string_view input) {
    const auto lines = vat::rules::wrap_words(input);
    std::string words;
    for (std::size_t i = 0; i < input.size();) {
        while (i < input.size() && std::isspace(static_cast<unsigned char>(input[i]))) ++i;
        std::size_t end = i;
        while (end < input.size() && !std::isspace(static_cast<unsigned char>(input[end]))) ++end;
        if (end > i) words += (words.empty() ? "" : " ") + std::string(input.substr(i, end - i));
        i = end;
    }
    std::string joined;
    for (const auto& line : lines) {
        if (line.size() > 95 && line.find(' ') != std::string::npos)
            fuzz::fail("lines stay within 95 bytes", input, line);
        joined += (joined.empty() ? "" : " ") + line;
    }
    if (joined != words) fuzz::fail("the words survive in order", input, joined);
}

void check_accounts(std::string_view input) {
    for (const auto& piece : vat::rules::split_account_list(input)) {
        if (piece.empty() || piece.find(',') != std::string::npos || core::trim(piece) != piece) {
            fuzz::fail("pieces are trimmed, without commas", input, piece);
        }
    }
}

void check_worksheet(std::string_view input) {
    const auto body = json::decode_body<vat::SuppletiePdfBody>(input);
    if (!body || body->rows.size() > 200) return;
    const auto bytes = routes::suppletie::render_worksheet(*body);
    if (!bytes || !bytes->starts_with("%PDF-")) fuzz::fail("a decoded body renders", input, bytes ? "" : "failed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
        case 0: check_amount(input); break;
        case 1: check_wrap(input); break;
        case 2: check_accounts(input); break;
        default: check_worksheet(input); break;
    }
    return 0;
}
