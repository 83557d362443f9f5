/*
 * Turns a grid of typed cells into account rows in several passes over the same rows: the fiscal
 * year, the header row with its columns, the column that holds the account cells, and then the
 * rows themselves. The header row fixes where the data starts, and the account column decides
 * which rows count. Recognition goes through cell_text, while figures go through cell_amount,
 * which rounds and reads written notations. The passes share nothing but the result being filled.
 * A missing year or figure stays nullopt; a missing header or account column, or a workbook that
 * cannot be read, ends in an error.
 */
#include "formats/xlsx/trial_balance.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

#include "core/decimal.hpp"
#include "core/text.hpp"

namespace formats::xlsx {

namespace {

// How many rows from the top are searched for the year and for the header; both loops also stop at
// the end of a shorter sheet.
constexpr std::size_t year_rows = 8;
constexpr std::size_t header_rows = 20;

// The next code point from `at` (advancing it); a malformed byte reads as itself, one byte.
char32_t next_code_point(std::string_view text, std::size_t& at) {
    // Precondition: at < text.size(), since the lead byte is read unchecked. Its top bits give the
    // length of the sequence.
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80             ? 1
                               : (lead & 0xE0) == 0xC0 ? 2
                               : (lead & 0xF0) == 0xE0 ? 3
                               : (lead & 0xF8) == 0xF0 ? 4
                                                       : 1;
    // A sequence cut off by the end of the text falls back to its lead byte, so the loop below
    // does not read past the end.
    if (length == 1 || at + length > text.size()) {
        ++at;
        return lead;
    }
    // The lead byte keeps 5, 4 or 3 payload bits and each following byte adds 6: C3 A9 gives (0x03
    // << 6) | 0x29 = 0xE9.
    char32_t value = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            // One byte is consumed, so reading resumes right after the lead byte and the byte that
            // broke the sequence is not lost.
            ++at;
            return lead;
        }
        value = (value << 6) | (next & 0x3F);
    }
    at += length;
    return value;
}

// The words of `text` between runs of white space.
std::vector<std::string_view> split_words(std::string_view text) {
    // The words are views into text and hold only as long as its characters do. In start, npos
    // means that no word is open.
    std::vector<std::string_view> words;
    std::size_t at = 0;
    std::size_t start = std::string_view::npos;
    while (at < text.size()) {
        // next_code_point moves at past the character, so its first byte is kept: a word has to
        // end before a white space of several bytes, not inside it.
        const std::size_t here = at;
        const bool space = core::is_unicode_white_space(next_code_point(text, at));
        if (space && start != std::string_view::npos) {
            words.push_back(text.substr(start, here - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = here;
        }
    }
    if (start != std::string_view::npos) words.push_back(text.substr(start));
    return words;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Finds a word that is a year once non-digits are stripped from both ends: "(2023)" and "FY2023"
// give 2023, while "31-12-2023" keeps its inner dashes, is 10 characters long and is passed over.
std::optional<std::int32_t> year_in(std::string_view text) {
    for (std::string_view word : split_words(text)) {
        while (!word.empty() && !is_digit(word.front())) word.remove_prefix(1);
        while (!word.empty() && !is_digit(word.back())) word.remove_suffix(1);
        if (word.size() != 4 || !std::ranges::all_of(word, is_digit)) continue;
        // Exactly four digits get this far, so stoi can neither throw nor overflow.
        const std::int32_t year = std::stoi(std::string(word));
        // A four-digit number outside the range, such as 1000, does not end the search; the next
        // word is tried.
        if (year >= 1990 && year <= 2100) return year;
    }
    return std::nullopt;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Rows may differ in length, so both indexes are checked. The pointer is into rows and holds only
// while rows is unchanged.
const Cell* cell_at(const std::vector<std::vector<Cell>>& rows, std::size_t row, std::size_t column) {
    if (row >= rows.size() || column >= rows[row].size()) return nullptr;
    return &rows[row][column];
}

std::optional<std::string> text_at(const std::vector<std::vector<Cell>>& rows, std::size_t row, std::size_t column) {
    const Cell* cell = cell_at(rows, row, column);
    return cell ? cell_text(*cell) : std::nullopt;
}

std::string lower_text_at(const std::vector<std::vector<Cell>>& rows, std::size_t row, std::size_t column) {
    const auto text = text_at(rows, row, column);
    return text ? core::to_lower(*text) : std::string();
}

}  // namespace

std::optional<std::string> cell_text(const Cell& cell) {
    switch (cell.kind) {
        case CellKind::Integer: return std::to_string(cell.integer);
        case CellKind::Float: {
            if (!std::isfinite(cell.number)) return std::nullopt;
            // Fixed notation has no exponent, so very large and very small values run to more than
            // 300 characters; the buffer leaves room for them.
            std::array<char, 400> buffer{};
            const auto [end, ec] =
                std::to_chars(buffer.data(), buffer.data() + buffer.size(), cell.number, std::chars_format::fixed);
            if (ec != std::errc()) return std::nullopt;
            return std::string(buffer.data(), end);
        }
        case CellKind::Text: {
            const auto trimmed = core::trim(cell.text);
            if (trimmed.empty()) return std::nullopt;
            return std::string(trimmed);
        }
        case CellKind::Boolean: return cell.boolean ? "true" : "false";
        // Dates, errors and empty cells have no text here, so a year is not picked up from a date
        // cell.
        default: return std::nullopt;
    }
}

std::optional<HeaderKind> classify_header(std::string_view t) {
    // The order decides for texts that match several rules: "correctie interne balans" also holds
    // "intern" and "balans" but is a correction.
    if (contains(t, "correctie") && (contains(t, "begin") || contains(t, "balans"))) return HeaderKind::Correctie;
    if (contains(t, "vjp") || contains(t, "year-end") || contains(t, "jaarend") || contains(t, "nog te ontvangen") ||
        contains(t, "nog te betalen")) {
        return HeaderKind::Vjp;
    }
    if (contains(t, "jaarrekening")) return HeaderKind::Jaarrekening;
    if (contains(t, "intern") && (contains(t, "saldi") || contains(t, "balans"))) return HeaderKind::Interne;
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> parse_account_cell(std::string_view text) {
    const std::string_view trimmed = core::trim(text);
    if (trimmed.empty()) return std::nullopt;
    std::size_t at = 0;
    while (at < trimmed.size()) {
        const std::size_t here = at;
        // The first white space decides, as what precedes it must be the number: "Totaal 1000"
        // fails on "Totaal", and "1000" alone never gets here.
        if (core::is_unicode_white_space(next_code_point(trimmed, at))) {
            const std::string_view number = trimmed.substr(0, here);
            const std::string_view rest = core::trim(trimmed.substr(here));
            if (number.size() < 2 || number.size() > 8 || !std::ranges::all_of(number, is_digit) || rest.empty()) {
                return std::nullopt;
            }
            return std::pair{std::string(number), std::string(rest)};
        }
    }
    return std::nullopt;
}

std::optional<std::string> cell_amount(const Cell* cell) {
    if (cell == nullptr) return std::nullopt;
    switch (cell->kind) {
        case CellKind::Integer: return core::Decimal::from_integer(cell->integer).to_string();
        case CellKind::Float: {
            if (!std::isfinite(cell->number)) return std::nullopt;
            const double rounded = std::round(cell->number * 100.0) / 100.0;
            // Multiplying by 100 can overflow to infinity for a finite but huge number, so the
            // result is checked again.
            if (!std::isfinite(rounded)) return std::nullopt;
            char buffer[400];
            const int written = std::snprintf(buffer, sizeof buffer, "%.2f", rounded);
            if (written <= 0 || static_cast<std::size_t>(written) >= sizeof buffer) return std::nullopt;
            // The decimal is built from the two printed places, so binary residue of the double
            // does not reach it: 0.1 + 0.2 prints as "0.30".
            const auto value = core::Decimal::parse(buffer);
            if (!value) return std::nullopt;
            return value->to_string();
        }
        case CellKind::Text: {
            const std::string_view trimmed = core::trim(cell->text);
            if (trimmed.empty()) return std::nullopt;
            std::string text;
            for (const char c : trimmed) {
                if (c != ' ') text.push_back(c);
            }
            const auto comma = text.rfind(',');
            const auto point = text.rfind('.');
            // With both marks present the last one is the decimal mark. In "1.234,56" the comma at
            // 5 follows the point at 1, so the points go and the comma becomes a point: "1234.56".
            if (comma != std::string::npos && point != std::string::npos) {
                if (point > comma) {
                    std::erase(text, ',');
                } else {
                    std::erase(text, '.');
                    std::ranges::replace(text, ',', '.');
                }
            } else if (comma != std::string::npos) {
                // A comma without a point is the decimal mark: "12,5" becomes "12.5".
                std::ranges::replace(text, ',', '.');
            }
            // A spreadsheet amount has no underscores: one there is no digit separator to skip.
            const auto value = core::Decimal::parse_written(text, core::Decimal::Underscores::Refused);
            if (!value) return std::nullopt;
            return value->to_string();
        }
        default: return std::nullopt;
    }
}

std::expected<ParsedBrugstaat, std::string> parse_brugstaat_rows(const std::vector<std::vector<Cell>>& rows) {
    ParsedBrugstaat parsed;

    // Reads row by row, left to right, and stops at the first year, so a year higher up wins.
    for (std::size_t r = 0; r < rows.size() && r < year_rows && !parsed.fiscal_year; ++r) {
        for (const Cell& cell : rows[r]) {
            const auto text = cell_text(cell);
            if (!text) continue;
            parsed.fiscal_year = year_in(*text);
            if (parsed.fiscal_year) break;
        }
    }

    std::optional<std::size_t> header_row;
    for (std::size_t r = 0; r < rows.size() && r < header_rows && !header_row; ++r) {
        // The row needs a header text of its own before the row below is joined to it. Otherwise
        // the row above the real header would borrow its words and be taken for the header.
        const bool candidate = std::ranges::any_of(rows[r], [](const Cell& cell) {
            const auto text = cell_text(cell);
            return classify_header(text ? core::to_lower(*text) : std::string()).has_value();
        });
        if (!candidate) continue;
        ColumnMapping found;
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            std::string header = lower_text_at(rows, r, c);
            // A header may run over two rows: "Correctie" above "Beginbalans" is classified as
            // "correctie beginbalans".
            if (r + 1 < rows.size()) {
                if (const auto below = text_at(rows, r + 1, c)) header += " " + core::to_lower(*below);
            }
            const std::string_view trimmed = core::trim(header);
            if (trimmed.empty()) continue;
            const auto kind = classify_header(trimmed);
            if (!kind) continue;
            auto& column = *kind == HeaderKind::Correctie      ? found.correctie_begin_col
                           : *kind == HeaderKind::Vjp          ? found.vjp_col
                           : *kind == HeaderKind::Jaarrekening ? found.jaarrekening_col
                                                               : found.interne_col;
            // The leftmost column of a kind stays; later ones of the same kind are ignored.
            if (!column) column = static_cast<std::uint32_t>(c);
        }
        // A row with only jaarrekening or interne columns is not accepted, and the search goes on
        // below it.
        if (found.correctie_begin_col || found.vjp_col) {
            header_row = r;
            parsed.columns = found;
            parsed.columns.header_row = static_cast<std::uint32_t>(r);
        }
    }
    if (!header_row) {
        return std::unexpected("geen 'correctie beginbalans' of 'vjp's' kolom gevonden — is dit echt een brugstaat?");
    }

    // The row under the header counts as its second line, so data starts two rows down.
    const std::size_t first_data = *header_row + 2;
    std::map<std::uint32_t, std::size_t> hits;
    for (std::size_t r = first_data; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            const auto text = cell_text(rows[r][c]);
            if (text && parse_account_cell(*text)) ++hits[static_cast<std::uint32_t>(c)];
        }
    }
    std::optional<std::uint32_t> best;
    std::size_t best_hits = 0;
    for (const auto& [column, count] : hits) {
        // The map runs from the lowest column up and only a higher count replaces the best, so on
        // a tie the leftmost column wins.
        if (count > best_hits) {
            best = column;
            best_hits = count;
        }
    }
    if (!best || best_hits < 2) return std::unexpected("geen kolom met rekeningnummers gevonden");
    parsed.columns.account_col = best;

    const auto amount = [&](std::size_t r, const std::optional<std::uint32_t>& column) -> std::optional<std::string> {
        if (!column) return std::nullopt;
        return cell_amount(cell_at(rows, r, *column));
    };
    for (std::size_t r = first_data; r < rows.size(); ++r) {
        const auto text = text_at(rows, r, *best);
        if (!text) continue;
        auto account = parse_account_cell(*text);
        // Rows without an account cell, such as headings, are left out; an account that occurs
        // twice gives two rows.
        if (!account) continue;
        AccountRow row;
        row.source_row = static_cast<std::uint32_t>(r + 1);
        row.account_id = std::move(account->first);
        row.description = std::move(account->second);
        row.interne = amount(r, parsed.columns.interne_col);
        row.correctie_begin = amount(r, parsed.columns.correctie_begin_col);
        row.vjp = amount(r, parsed.columns.vjp_col);
        row.jaarrekening = amount(r, parsed.columns.jaarrekening_col);
        parsed.rows.push_back(std::move(row));
    }
    return parsed;
}

std::expected<ParsedBrugstaat, std::string> parse_brugstaat_xlsx(std::string_view bytes) {
    auto book = Workbook::open(bytes);
    if (!book) return std::unexpected("kan xlsx niet openen: " + book.error());
    // Checked before read_sheet(0), so a workbook without sheets gets its own message instead of
    // the reader's index error.
    if (book->sheet_names().empty()) return std::unexpected("geen sheets in xlsx");
    auto range = book->read_sheet(0);
    if (!range) return std::unexpected("kan sheet niet lezen: " + range.error());
    return parse_brugstaat_rows(range->rows);
}

}  // namespace formats::xlsx
