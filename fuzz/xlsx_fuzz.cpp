// The xlsx reader.
//
// Properties:
//   - any input opened as a workbook under small caps: no crash, memory bounded by the caps;
//     opening and reading every sheet twice gives equal results or equal refusals; a sheet's
//     used area is a rectangle within the caps whose first and last rows and columns each hold
//     a value;
//   - a workbook generated from the input (numbers, shared and inline strings with markup
//     characters and edge spaces, booleans, gaps between cells) reads back cell for cell, at
//     the place it was written.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../tests/formats/xlsx/archive_builder.hpp"
#include "formats/xlsx/workbook.hpp"

#include "fuzz_support.hpp"

namespace {

namespace xlsx = formats::xlsx;

// Both the raw input and the generated workbook are opened under these caps. They must stay above
// what Generator can write, at most 30 cells in a rectangle of 16 rows by 12 columns, because a
// refusal of the generated workbook counts as a failure.
xlsx::Limits fuzz_limits() {
    xlsx::Limits limits;
    limits.max_entries = 64;
    limits.max_entry_bytes = 1 << 20;
    limits.max_total_bytes = 2 << 20;
    limits.max_cells = 20'000;
    limits.max_rows = 5'000;
    limits.max_shared_strings = 20'000;
    return limits;
}

bool has_value(const xlsx::Cell& cell) { return cell.kind != xlsx::CellKind::Empty; }

// An empty range passes, since a sheet without values has no used area. Otherwise the first row
// sets the width that the other rows must share.
void check_range(const xlsx::Range& range, const xlsx::Limits& limits, std::string_view input) {
    if (range.rows.empty()) return;
    const std::size_t width = range.rows[0].size();
    if (width == 0) fuzz::fail("a row of the used area has no cells", input, "");
    // The row count is tested first, so the product is formed only for a number of rows already
    // within its cap.
    if (range.rows.size() > limits.max_rows || range.rows.size() * width > limits.max_cells) {
        fuzz::fail("used area beyond the caps", input, "");
    }
    bool first_column = false, last_column = false;
    for (const auto& row : range.rows) {
        if (row.size() != width) fuzz::fail("rows of different widths", input, "");
        // One value anywhere in the column is enough, so the flags gather over all rows. front()
        // and back() need a cell in the row, which the width checks above establish.
        first_column = first_column || has_value(row.front());
        last_column = last_column || has_value(row.back());
    }
    const auto any = [](const std::vector<xlsx::Cell>& row) { return std::ranges::any_of(row, has_value); };
    if (!first_column || !last_column || !any(range.rows.front()) || !any(range.rows.back())) {
        fuzz::fail("used area larger than the cells holding values", input, "");
    }
}

// Works character by character, so the ampersand of an entity just written is not escaped again.
// Quotes stay as they are because the result is used only as element content, and the bytes of
// multi-byte UTF-8 characters pass through unchanged.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out.push_back(c);
    }
    return out;
}

// Turns input bytes into choices, one byte per take(). Exhausted input yields zeros, so even empty
// input gives a workbook: one row, with cell A1 holding (0 - 30000) / 4 = -7500.
class Generator {
public:
    explicit Generator(std::string_view bytes) : bytes_(bytes) {}

    // The sheet XML, the shared strings and the expected cells by (row, column).
    void workbook(std::string& sheet, std::string& shared,
                  std::map<std::pair<std::uint32_t, std::uint32_t>, xlsx::Cell>& expected) {
        // Starts at 0 to 3 and grows by at least 1 before each use, so row numbers are 1-based and
        // strictly ascending. Columns follow the same scheme, which keeps every cell reference
        // unique.
        std::uint32_t row = take() % 4;
        const std::size_t rows = 1 + take() % 6;
        std::size_t shared_count = 0;
        for (std::size_t r = 0; r < rows; ++r) {
            row += 1 + take() % 3;
            sheet += "<row r=\"" + std::to_string(row) + "\">";
            std::uint32_t column = take() % 3;
            const std::size_t cells = 1 + take() % 5;
            for (std::size_t c = 0; c < cells; ++c) {
                column += 1 + take() % 2;
                const std::string reference = column_name(column) + std::to_string(row);
                xlsx::Cell cell;
                std::string body;
                switch (take() % 4) {
                    case 0: {
                        // Two bytes give 0 to 65535, hence values from -7500 to 8883.75 in steps
                        // of a quarter. Quarters are exact in binary and in the six decimals of
                        // std::to_string, so the value read back can be compared for equality.
                        const double value = (static_cast<double>(take() * 256 + take()) - 30000.0) / 4.0;
                        cell.kind = xlsx::CellKind::Float;
                        cell.number = value;
                        body = "<c r=\"" + reference + "\"><v>" + std::to_string(value) + "</v></c>";
                        break;
                    }
                    case 1: {
                        cell.kind = xlsx::CellKind::Text;
                        cell.text = text();
                        // The expected cell keeps the raw text and only the XML gets the escaped
                        // form. Each shared cell appends its own entry, even for a repeated text,
                        // so shared_count is the zero-based index of the entry just added.
                        shared += "<si><t xml:space=\"preserve\">" + escaped(cell.text) + "</t></si>";
                        body = "<c r=\"" + reference + "\" t=\"s\"><v>" + std::to_string(shared_count++) + "</v></c>";
                        break;
                    }
                    case 2: {
                        cell.kind = xlsx::CellKind::Text;
                        cell.text = text();
                        // Inline text leaves the shared strings and their count alone, so later
                        // indexes still match.
                        body = "<c r=\"" + reference + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" +
                               escaped(cell.text) + "</t></is></c>";
                        break;
                    }
                    default: {
                        cell.kind = xlsx::CellKind::Boolean;
                        cell.boolean = take() % 2;
                        body = "<c r=\"" + reference + "\" t=\"b\"><v>" + (cell.boolean ? "1" : "0") + "</v></c>";
                        break;
                    }
                }
                sheet += body;
                // References in the sheet count from 1, the keys from 0, as the positions of the
                // range read back do: B3 is stored under {2, 1}.
                expected[{row - 1, column - 1}] = cell;
            }
            sheet += "</row>";
        }
    }

private:
    std::uint8_t take() { return pos_ < bytes_.size() ? static_cast<std::uint8_t>(bytes_[pos_++]) : 0; }

    // Letters count from 1 with no zero digit, hence the subtraction before both the remainder and
    // the division. Column 26 gives Z; column 28 gives B, then 27 / 26 = 1 gives A in front, so
    // AB.
    static std::string column_name(std::uint32_t column) {
        std::string name;
        while (column > 0) {
            name.insert(name.begin(), static_cast<char>('A' + (column - 1) % 26));
            column = (column - 1) / 26;
        }
        return name;
    }

    // Joins one to four pieces, so the text is never empty, though it may be only spaces. The
    // modulus must equal the number of pieces.
    std::string text() {
        static constexpr std::string_view pieces[] = {"Kas", " ", "&", "<", ">", "é", "1000 ", "\"", "'", "ĳ"};
        std::string out;
        const std::size_t count = 1 + take() % 4;
        for (std::size_t i = 0; i < count; ++i) out += pieces[take() % 10];
        return out;
    }

    std::string_view bytes_;
    std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const xlsx::Limits limits = fuzz_limits();

    const auto first = xlsx::Workbook::open(input, limits);
    const auto second = xlsx::Workbook::open(input, limits);
    if (first.has_value() != second.has_value()) fuzz::fail("two openings disagree", input, "");
    if (!first) {
        if (first.error() != second.error()) fuzz::fail("two openings refuse differently", input, first.error());
    } else {
        if (first->sheet_names() != second->sheet_names()) fuzz::fail("two openings list other sheets", input, "");
        // At most four sheets are read, which bounds the work per input.
        for (std::size_t i = 0; i < first->sheet_names().size() && i < 4; ++i) {
            const auto a = first->read_sheet(i);
            const auto b = second->read_sheet(i);
            // Compares whole results, so two refusals must also carry equal errors.
            if (a != b) fuzz::fail("two readings of a sheet differ", input, a ? "" : a.error());
            if (a) check_range(*a, limits, input);
        }
    }

    std::string sheet;
    std::string shared;
    std::map<std::pair<std::uint32_t, std::uint32_t>, xlsx::Cell> expected;
    Generator(input).workbook(sheet, shared, expected);
    const std::string bytes = test_support::zip_archive(test_support::workbook_entries({{"Blad1", sheet}}, shared));
    const auto book = xlsx::Workbook::open(bytes, limits);
    if (!book) fuzz::fail("generated workbook is refused", input, sheet + "\n" + book.error());
    const auto range = book->read_sheet(0);
    if (!range) fuzz::fail("generated sheet is refused", input, sheet + "\n" + range.error());
    std::size_t values = 0;
    // Walks the rectangle read back, shifting each index by the range's first row and column to
    // get the place in the sheet.
    for (std::size_t r = 0; r < range->rows.size(); ++r) {
        for (std::size_t c = 0; c < range->rows[r].size(); ++c) {
            const auto& cell = range->rows[r][c];
            const auto place = std::pair{range->first_row + static_cast<std::uint32_t>(r),
                                         range->first_column + static_cast<std::uint32_t>(c)};
            const auto it = expected.find(place);
            // Gaps between written cells lie inside the rectangle too, and must be Empty there.
            if (it == expected.end()) {
                if (has_value(cell)) fuzz::fail("a value where none was written", input, sheet);
                continue;
            }
            ++values;
            if (cell != it->second) fuzz::fail("cell not as written", input, sheet + "\n" + cell.text);
        }
    }
    // The loop cannot notice a written cell that lies outside the rectangle. Each place is visited
    // once and the keys are unique, so equal counts mean that every written cell was met.
    if (values != expected.size()) fuzz::fail("written cells lost", input, sheet);
    return 0;
}
