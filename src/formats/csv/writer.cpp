/*
 * Turns cells into CSV text, appending whole rows to a string the caller owns. Both append_row
 * overloads end in one loop that calls cell for each field. There the apostrophe and the enclosing
 * quotes are decided separately from the raw content, so a field can get both, one or neither.
 */
#include "formats/csv/writer.hpp"

namespace formats::csv {

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// A sign, then digits with at most one "." or "," among them: what a spreadsheet reads as a
// number. Without letters, parentheses or references nothing in it can call anything.
bool is_signed_number(std::string_view text) noexcept {
    if (text.size() < 2 || (text.front() != '-' && text.front() != '+')) return false;
    bool digit_seen = false;
    bool point_seen = false;
    for (const char c : text.substr(1)) {
        if (is_digit(c)) {
            digit_seen = true;
        } else if ((c == '.' || c == ',') && !point_seen) {
            // A second separator fails: "-21,00" passes, but "-1.234,56" does not and so gets the
            // apostrophe.
            point_seen = true;
        } else {
            return false;
        }
    }
    // Refuses a sign followed by a lone separator, such as "-,".
    return digit_seen;
}

bool is_telephone_number(std::string_view text) noexcept {
    if (text.size() < 2 || text[0] != '+' || !is_digit(text[1])) return false;
    for (const char c : text.substr(2)) {
        if (!is_digit(c) && c != ' ' && c != '-' && c != '(' && c != ')' && c != '.' && c != '/') return false;
    }
    return true;
}

bool kept_as_is(const Cell& cell) noexcept {
    switch (cell.kind) {
        case CellKind::Text:
        case CellKind::QuotedText: return false;
        case CellKind::Telephone: return is_telephone_number(cell.content);
        case CellKind::Figure: return is_signed_number(cell.content);
    }
    return false;
}

}  // namespace

bool starts_like_formula(std::string_view text) noexcept {
    return !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
}

std::string cell(const Cell& each, char separator) {
    const std::string_view content = each.content;
    // Not null-terminated, so sizeof gives exactly the four characters to search for.
    const char specials[] = {separator, '"', '\r', '\n'};
    const bool apostrophe = starts_like_formula(content) && !kept_as_is(each);
    const bool enclosed = each.kind == CellKind::QuotedText ||
                          content.find_first_of(std::string_view(specials, sizeof specials)) != std::string_view::npos;
    std::string out;
    out.reserve(content.size() + 3);
    if (enclosed) out += '"';
    // Goes inside the opening quote to be part of the field's value: Text =A"1 becomes "'=A""1".
    if (apostrophe) out += '\'';
    for (const char c : content) {
        if (c == '"' && enclosed) out += '"';
        out += c;
    }
    if (enclosed) out += '"';
    return out;
}

void append_row(std::string& out, std::span<const Cell> cells, char separator) {
    bool first = true;
    for (const Cell& each : cells) {
        // Written before every cell but the first, so no separator trails the row.
        if (!first) out += separator;
        first = false;
        out += cell(each, separator);
    }
    out += '\n';
}

void append_row(std::string& out, std::initializer_list<Cell> cells, char separator) {
    // The explicit span selects the other overload; passing the list itself would recurse.
    append_row(out, std::span<const Cell>(cells.begin(), cells.size()), separator);
}

}  // namespace formats::csv
