/*
 * Turns loose OCR boxes into VAT lines by their position on the page. Boxes with nearly equal tops
 * are gathered into rows, the rows are sorted downwards, and the first one that reads like a VAT
 * header fixes where the table starts. Rows in a limited band below it are then parsed for a rate
 * and an amount, and those lacking either are dropped. Rows hold pointers into the caller's span,
 * so they live only within the call.
 */
#include "modules/ocr/table.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/text.hpp"

namespace ocr::table {
namespace {

struct Row {
    std::int64_t top = 0;
    std::vector<const OcrLine*> members;
};

// Joins the texts in input order, not left to right, which is enough because the words are
// searched as substrings anywhere in the row. Both a VAT word and a net or gross word are needed;
// some variant spellings count too.
bool is_header(const Row& row) {
    std::string joined;
    for (std::size_t i = 0; i < row.members.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += row.members[i]->text;
    }
    joined = core::ascii_lower(joined);
    const bool names_vat = parser::has_vat_keyword(joined) || joined.find("8tw") != std::string::npos;
    if (!names_vat) return false;
    for (std::string_view word : {"netto", "nettu", "bruto", "brut0"}) {
        if (joined.find(word) != std::string::npos) return true;
    }
    return false;
}

// Takes the row by value, so sorting its boxes leaves the caller's row as it was.
std::optional<VatLine> read_row(Row row) {
    std::stable_sort(row.members.begin(), row.members.end(),
                     [](const OcrLine* a, const OcrLine* b) { return a->x < b->x; });
    std::optional<std::uint8_t> rate;
    std::vector<core::Decimal> amounts;
    for (const OcrLine* member : row.members) {
        if (!rate) {
            // The leftmost rate below 31 wins; later boxes can't replace it.
            if (auto found = parser::parse_rate(member->text); found && *found < 31) rate = found;
        }
        // The box that gave the rate is tried as an amount as well, so it may add to the count
        // below.
        if (auto amount = parser::parse_amount(member->text)) amounts.push_back(*amount);
    }
    if (amounts.size() < 2 || !rate) return std::nullopt;
    // Two amounts give the left one, more give the middle one, or the right of the two middle
    // ones: 9.00, 100.00, 109.00 yields 100.00.
    const core::Decimal& amount = amounts.size() == 2 ? amounts.front() : amounts[amounts.size() / 2];
    return VatLine{*rate, amount};
}

}  // namespace

std::int64_t row_tolerance(std::span<const OcrLine> lines) {
    if (lines.empty()) return 9;
    std::vector<std::int32_t> heights;
    heights.reserve(lines.size());
    for (const OcrLine& line : lines) heights.push_back(line.height < 2 ? 1 : line.height);
    std::sort(heights.begin(), heights.end());
    // With an even count this is the upper middle value: heights 10 and 20 give 20, hence a
    // tolerance of 12.
    const std::int32_t median = heights[heights.size() / 2];
    const std::int32_t base = median >= 16 ? median : 15;
    // Single precision on purpose: 17 x 0.6f truncates to 10, as the rows were tuned with.
    return static_cast<std::int64_t>(static_cast<float>(base) * 0.6f);
}

std::vector<VatLine> read_vat_table(std::span<const OcrLine> lines) {
    std::vector<VatLine> out;
    if (lines.empty()) return out;
    const std::int64_t tolerance = row_tolerance(lines);

    std::vector<Row> rows;
    for (const OcrLine& line : lines) {
        // A box joins the first row within reach, not the nearest, and a row's top stays that of
        // its first box. The input order therefore affects the grouping.
        auto joined = std::find_if(rows.begin(), rows.end(), [&](const Row& row) {
            return std::llabs(row.top - static_cast<std::int64_t>(line.y)) <= tolerance;
        });
        if (joined != rows.end()) {
            joined->members.push_back(&line);
        } else {
            rows.push_back(Row{line.y, {&line}});
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.top < b.top; });

    const auto header = std::find_if(rows.begin(), rows.end(), is_header);
    if (header == rows.end()) return out;
    const std::int64_t top = header->top;
    for (auto row = rows.begin(); row != rows.end(); ++row) {
        // Only rows strictly below the header and at most 250 lower are read: a header at 400
        // admits tops 401 to 650.
        if (row == header || row->top <= top || row->top > top + 250) continue;
        if (auto line = read_row(*row)) out.push_back(std::move(*line));
    }
    return out;
}

}  // namespace ocr::table
