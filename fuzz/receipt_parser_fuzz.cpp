// The receipt readers of recognised OCR text and line boxes: the text parser, the VAT table
// rebuilt from boxes, the VAT check and the relation matching.
//
// Properties, for any input (the first byte picks the part; boxes are read from the rest in
// groups of nine bytes: four coordinates of two bytes and a text length):
//   - the parsed receipt keeps the text unchanged; a date is "YYYY-MM-DD" of a year 1970-2100;
//     every rate is below 31; the VAT amount and rate are those of a VAT line whenever there are
//     lines; a net amount is positive and equals total minus VAT amount;
//   - the VAT check gives exactly one warning when it finds a disagreement and none otherwise;
//   - an amount read with its two decimals re-reads to itself when written back;
//   - an amount generated from the input (grouped by point, comma, space, no-break or thin
//     space; signed by a minus, a minus and a blank, a trailing minus or brackets) reads back
//     whole with its sign; the same number with one more digit glued to its decimals gives no
//     amount at all, never the shorter number it starts with;
//   - a relation match scores 0.75 to 1 and names one of the given relations;
//   - normalising a supplier twice changes nothing, and no blank leads, ends or repeats.
// fuzz-links: corvanta_module_ocr

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modules/ocr/matching.hpp"
#include "modules/ocr/parser.hpp"
#include "modules/ocr/supplier.hpp"
#include "modules/ocr/table.hpp"

#include "fuzz_support.hpp"

namespace {

std::vector<ocr::OcrLine> boxes_from(std::string_view input) {
    std::vector<ocr::OcrLine> boxes;
    std::size_t at = 0;
    while (at + 9 <= input.size() && boxes.size() < 200) {
        const auto u16 = [&](std::size_t i) {
            return static_cast<std::int32_t>(static_cast<std::uint8_t>(input[at + i]) |
                                             (static_cast<std::uint8_t>(input[at + i + 1]) << 8)) -
                   1000;
        };
        ocr::OcrLine box;
        box.x = u16(0);
        box.y = u16(2);
        box.width = u16(4);
        box.height = u16(6);
        const std::size_t length = static_cast<std::uint8_t>(input[at + 8]) % 24;
        at += 9;
        box.text = std::string(input.substr(at, length));
        at += std::min(length, input.size() - at);
        boxes.push_back(std::move(box));
    }
    return boxes;
}

void check_receipt(std::string_view input, std::span<const ocr::OcrLine> boxes) {
    const auto parsed = ocr::parser::parse_receipt(input, boxes);
    if (parsed.raw_text != input) fuzz::fail("raw text kept", input, parsed.raw_text);
    if (parsed.date) {
        const std::string& d = *parsed.date;
        if (d.size() != 10 || d[4] != '-' || d[7] != '-' || d.substr(0, 4) < "1970" || d.substr(0, 4) > "2100") {
            fuzz::fail("date form", input, d);
        }
    }
    if (parsed.vat_rate && *parsed.vat_rate >= 31) fuzz::fail("rate below 31", input, std::to_string(*parsed.vat_rate));
    bool seen = parsed.vat_lines.empty();
    for (const auto& line : parsed.vat_lines) {
        if (line.rate >= 31) fuzz::fail("line rate below 31", input, std::to_string(line.rate));
        if (parsed.vat_rate == line.rate && parsed.vat_amount == line.amount) seen = true;
    }
    if (!seen) fuzz::fail("VAT figures come from a line", input, "");
    if (parsed.net_amount) {
        if (!parsed.total || !parsed.vat_amount) fuzz::fail("net needs total and VAT", input, "");
        if (!(*parsed.net_amount > core::Decimal())) fuzz::fail("net positive", input, parsed.net_amount->to_string());
        // The net is what the total leaves after every VAT line read (the one VAT amount when
        // no line was read).
        std::optional<core::Decimal> owed = parsed.vat_amount;
        if (!parsed.vat_lines.empty()) {
            owed = core::Decimal();
            for (const auto& line : parsed.vat_lines) owed = owed ? owed->checked_add(line.amount) : std::nullopt;
        }
        if (!owed || parsed.total->checked_sub(*owed) != parsed.net_amount) {
            fuzz::fail("net difference", input, "");
        }
    }
    const auto& verdict = parsed.validation;
    const std::size_t expected_warnings = verdict.vat_consistent == false ? 1 : 0;
    if (verdict.warnings.size() != expected_warnings) fuzz::fail("one warning on disagreement", input, "");
}

void check_amount(std::string_view input) {
    const auto amount = ocr::parser::parse_amount(input);
    if (!amount || amount->scale() != 2) return;
    const std::string written = amount->to_string();
    const auto again = ocr::parser::parse_amount(written);
    if (!again || *again != *amount) fuzz::fail("amount re-reads", input, written);
}

// An amount written as receipts write them, from the input's bytes.
void check_written_amount(std::string_view input) {
    std::size_t at = 0;
    const auto take = [&]() -> std::uint8_t { return at < input.size() ? static_cast<std::uint8_t>(input[at++]) : 0; };
    std::uint64_t whole = 0;
    for (int i = 0; i < 4; ++i) whole = whole * 256 + take();
    whole %= 1'000'000'000'000ULL;
    const unsigned cents = take() % 100;
    static constexpr std::string_view groupings[] = {"", ".", ",", " ", "\xC2\xA0", "\xE2\x80\x89"};
    const std::string_view grouping = groupings[take() % 6];
    const char point = grouping == "." ? ',' : grouping == "," ? '.' : (take() % 2 ? ',' : '.');
    std::string digits = std::to_string(whole);
    std::string number;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) number += grouping;
        number.push_back(digits[i]);
    }
    number.push_back(point);
    number += std::to_string(cents / 10) + std::to_string(cents % 10);
    const unsigned sign_form = take() % 5;
    const bool negative = sign_form != 0 && (whole != 0 || cents != 0);
    auto signed_form = [&](std::string_view body) {
        switch (sign_form) {
            case 1: return "-" + std::string(body);
            case 2: return "- " + std::string(body);
            case 3: return std::string(body) + "-";
            case 4: return "(" + std::string(body) + ")";
            default: return std::string(body);
        }
    };
    const std::string expected =
        (negative ? "-" : "") + digits + "." + std::to_string(cents / 10) + std::to_string(cents % 10);
    const std::string line = "Totaal " + signed_form(number);
    const auto read = ocr::parser::parse_amount(line);
    if (!read || read->to_string() != expected) {
        fuzz::fail("written amount read whole with its sign", input,
                   line + " -> " + (read ? read->to_string() : "none"));
    }
    const std::string longer = "Totaal " + signed_form(number + "7");
    if (const auto cut = ocr::parser::parse_amount(longer)) {
        fuzz::fail("a longer number gives no amount", input, longer + " -> " + cut->to_string());
    }
}

void check_matching(std::string_view input) {
    const std::size_t split = input.find('\x01');
    const std::string_view text = input.substr(0, split);
    std::vector<ocr::RelationName> relations;
    if (split != std::string_view::npos) {
        std::string_view rest = input.substr(split + 1);
        while (!rest.empty() && relations.size() < 50) {
            const std::size_t end = rest.find('\x01');
            relations.push_back({std::to_string(relations.size()), std::string(rest.substr(0, end))});
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }
    for (const auto& match :
         {ocr::match_relation_by_name(text, relations), ocr::match_relation_by_text(text, relations)}) {
        if (!match) continue;
        if (!(match->score >= ocr::match_threshold && match->score <= 1.0 + 1e-12)) {
            fuzz::fail("score within 0.75..1", input, std::to_string(match->score));
        }
        const auto index = static_cast<std::size_t>(std::stoul(match->relation_id));
        if (index >= relations.size() || relations[index].name != match->relation_name) {
            fuzz::fail("match names a given relation", input, match->relation_id);
        }
    }
    const std::string once = routes::ocr::normalize_supplier(text);
    if (routes::ocr::normalize_supplier(once) != once) fuzz::fail("normalising is stable", input, once);
    if (!once.empty() && (once.front() == ' ' || once.back() == ' ' || once.find("  ") != std::string::npos)) {
        fuzz::fail("single inner blanks", input, once);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
        case 0: check_receipt(input, {}); break;
        case 1: {
            const auto boxes = boxes_from(input);
            check_receipt(input, boxes);
            for (const auto& line : ocr::table::read_vat_table(boxes)) {
                if (line.rate >= 31) fuzz::fail("table rate below 31", input, std::to_string(line.rate));
            }
            break;
        }
        case 2:
            check_amount(input);
            check_written_amount(input);
            break;
        default: check_matching(input); break;
    }
    return 0;
}
