#pragma once
// A small PDF writer over libharu: a document is plain data (pages holding texts at positions
// in millimetres and straight lines), and `write` turns it into the file's bytes. Only the
// standard (base-14) fonts are used, so nothing is embedded; text is given as UTF-8 and written
// in WinAnsi (Windows-1252), which covers Dutch ("€", "ë", "é"); a character outside it comes
// out as "?" (the ligature "ĳ" as the two letters "ij").

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"

namespace formats::pdf {

// Points per millimetre (72 points to the inch).
inline constexpr double points_per_millimetre = 2.834646;

// The standard fonts.
enum class Font : std::uint8_t {
    Helvetica,
    HelveticaBold,
    HelveticaOblique,
    HelveticaBoldOblique,
    Times,
    TimesBold,
    TimesItalic,
    TimesBoldItalic,
    Courier,
    CourierBold,
    CourierOblique,
    CourierBoldOblique,
};

// Where a text stands against its x: from it (Left), ending at it (Right), centred on it.
enum class Align : std::uint8_t { Left, Right, Center };

// A text: its baseline starts (Left), ends (Right) or is centred at (x, y), in millimetres from
// the page's lower left corner.
struct Text {
    double x_mm = 0;
    double y_mm = 0;
    Font font = Font::Helvetica;
    double size_pt = 10;
    std::string text;
    Align align = Align::Left;
    friend bool operator==(const Text&, const Text&) = default;
};

// A straight line from (x1, y1) to (x2, y2) in millimetres; width 0 keeps the default stroke.
struct Line {
    double x1_mm = 0;
    double y1_mm = 0;
    double x2_mm = 0;
    double y2_mm = 0;
    double width_pt = 0;
    friend bool operator==(const Line&, const Line&) = default;
};

// One page; A4 portrait unless set. Lines are drawn before texts.
struct Page {
    double width_mm = 210;
    double height_mm = 297;
    std::vector<Text> texts;
    std::vector<Line> lines;
    friend bool operator==(const Page&, const Page&) = default;
};

// A document: its title (metadata) and pages in order.
struct Document {
    std::string title;
    std::vector<Page> pages;
    friend bool operator==(const Document&, const Document&) = default;
};

// A column of a simple table: its x in millimetres and how its cells stand against it (amount
// columns are usually Right, with x at the column's right edge).
struct Column {
    double x_mm = 0;
    Align align = Align::Left;
};

// Adds one table row to `page`: cell i at column i, baseline y, in the font and size given.
// Cells beyond the columns are ignored; an empty cell draws nothing.
void add_row(Page& page, const std::vector<Column>& columns, double y_mm, Font font, double size_pt,
             const std::vector<std::string>& cells);

// A horizontal rule from x1 to x2 at y (millimetres), default stroke.
void add_rule(Page& page, double x1_mm, double x2_mm, double y_mm);

// The UTF-8 text in Windows-1252; characters outside that set, and malformed UTF-8, become
// "?", "ĳ" and "Ĳ" become "ij" and "IJ", control characters become spaces.
[[nodiscard]] std::string to_win_ansi(std::string_view utf8);

// The width in millimetres of `text` (UTF-8) in the font and size, as it will be drawn.
[[nodiscard]] double text_width_mm(std::string_view text, Font font, double size_pt);

// The PDF file of `document`. A document without pages gets one empty A4 page. Errors: an
// Export error naming libharu's error code (out of memory, a size out of range, ...); the
// library's failures never unwind through this call. Safe to call from several threads.
[[nodiscard]] std::expected<std::string, core::DomainError> write(const Document& document);

}  // namespace formats::pdf
