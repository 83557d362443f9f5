/*
 * Turns a Document of plain data into PDF bytes through libharu, and measures texts with the same
 * fonts and encoding. write and text_width_mm each create their own libharu document, whose error
 * handler fills a local Failure that is looked at after the library calls. Texts pass through
 * to_win_ansi and the title through to_pdf_doc_encoding, both built on next_code_point. add_row
 * and add_rule call no library and just append to a Page, in millimetres; points converts at the
 * moment of drawing.
 */
#include "formats/pdf/document.hpp"

#include <hpdf.h>

#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

namespace formats::pdf {

namespace {

// Windows-1252 bytes 0x80 to 0x9F by code point; the other printable bytes equal Latin-1.
constexpr std::array<std::pair<char32_t, unsigned char>, 27> windows_1252_extras{{
    {U'€', 0x80}, {U'‚', 0x82}, {U'ƒ', 0x83}, {U'„', 0x84}, {U'…', 0x85}, {U'†', 0x86}, {U'‡', 0x87},
    {U'ˆ', 0x88}, {U'‰', 0x89}, {U'Š', 0x8A}, {U'‹', 0x8B}, {U'Œ', 0x8C}, {U'Ž', 0x8E}, {U'‘', 0x91},
    {U'’', 0x92}, {U'“', 0x93}, {U'”', 0x94}, {U'•', 0x95}, {U'–', 0x96}, {U'—', 0x97}, {U'˜', 0x98},
    {U'™', 0x99}, {U'š', 0x9A}, {U'›', 0x9B}, {U'œ', 0x9C}, {U'ž', 0x9E}, {U'Ÿ', 0x9F},
}};

// Indexed by the numeric value of Font, so both lists must keep the same order: Font::TimesBold is
// 5 and gives "Times-Bold". A font added to the enum without a name here would read past the
// array.
constexpr std::array<const char*, 12> font_names{
    "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
    "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
};

// The first failure libharu reports for one document; the handler only records it, so every
// library call returns normally and the failure is read back after the calls.
struct Failure {
    HPDF_STATUS error = HPDF_OK;
    HPDF_STATUS detail = 0;
};

// Keeps the first error, since later ones may be mere consequences of it. `user_data` is the
// Failure given to HPDF_New, which therefore has to outlive the document.
void record_failure(HPDF_STATUS error, HPDF_STATUS detail, void* user_data) {
    auto* failure = static_cast<Failure*>(user_data);
    if (failure->error == HPDF_OK) {
        failure->error = error;
        failure->detail = detail;
    }
}

// Frees the libharu document on every return path; unique_ptr skips the call for null.
struct DocumentCloser {
    void operator()(HPDF_Doc doc) const { HPDF_Free(doc); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, DocumentCloser>;

core::DomainError failure_error(const Failure& failure) {
    char text[96];
    std::snprintf(text, sizeof text, "PDF writer failed (libharu error 0x%04X, detail %u)",
                  static_cast<unsigned>(failure.error), static_cast<unsigned>(failure.detail));
    return core::DomainError::export_error(text);
}

HPDF_Font font_of(HPDF_Doc doc, Font font) {
    // This must stay the encoding to_win_ansi produces, or bytes above 0x7F would be drawn as
    // other characters.
    return HPDF_GetFont(doc, font_names[static_cast<std::size_t>(font)], "WinAnsiEncoding");
}

double points(double millimetres) { return millimetres * points_per_millimetre; }

// The next code point of `text` from `at`, advancing it; nullopt for malformed UTF-8 (one byte
// is then consumed).
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
    // Needs `at` to be inside `text`. For "€" (E2 82 AC) the lead byte leaves 2 and announces two
    // more bytes; 2 then grows to 0x82 and that to 0x20AC, six bits at a time.
    const auto lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0x80) return lead;
    std::size_t extra = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (at + extra > text.size()) return std::nullopt;
    for (std::size_t i = 0; i < extra; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        // `at` still stands right after the lead byte, so the offending byte is read again as a
        // start of its own: C3 41 yields a failure and then "A".
        if ((next & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (next & 0x3F);
    }
    at += extra;
    // Refuses overlong forms (C1 81 would give 0x41, below the minimum 0x80), surrogates and
    // values past the end of Unicode. `at` is already past the whole sequence here, so such a
    // sequence fails once, not once per byte.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return value;
}

// PDFDocEncoding bytes 0x80 to 0xA0 by code point: the document information (the title) is read
// in this encoding, not in the fonts' WinAnsi, so "—" or "€" in WinAnsi bytes would come out as
// other letters.
constexpr std::array<std::pair<char32_t, unsigned char>, 32> pdf_doc_extras{{
    {U'•', 0x80}, {U'†', 0x81}, {U'‡', 0x82}, {U'…', 0x83}, {U'—', 0x84}, {U'–', 0x85}, {U'ƒ', 0x86}, {U'⁄', 0x87},
    {U'‹', 0x88}, {U'›', 0x89}, {U'−', 0x8A}, {U'‰', 0x8B}, {U'„', 0x8C}, {U'“', 0x8D}, {U'”', 0x8E}, {U'‘', 0x8F},
    {U'’', 0x90}, {U'‚', 0x91}, {U'™', 0x92}, {U'ﬁ', 0x93}, {U'ﬂ', 0x94}, {U'Ł', 0x95}, {U'Œ', 0x96}, {U'Š', 0x97},
    {U'Ÿ', 0x98}, {U'Ž', 0x99}, {U'ı', 0x9A}, {U'ł', 0x9B}, {U'œ', 0x9C}, {U'š', 0x9D}, {U'ž', 0x9E}, {U'€', 0xA0},
}};

// The UTF-8 text in PDFDocEncoding, as to_win_ansi does for the fonts: Latin-1 letters as they
// are, the extras above by their bytes, anything else "?", control characters spaces.
std::string to_pdf_doc_encoding(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t at = 0;
    while (at < utf8.size()) {
        const auto point = next_code_point(utf8, at);
        if (!point) {
            out += '?';
        } else if (*point < 0x20 || (*point >= 0x7F && *point <= 0xA0)) {
            // U+00A0 is included because byte 0xA0 is "€" in this encoding: a no-break space
            // copied as it is would show as a euro sign.
            out += ' ';
        } else if (*point < 0x100) {
            out += static_cast<char>(*point);
        } else {
            char byte = '?';
            for (const auto& [code, value] : pdf_doc_extras) {
                if (code == *point) byte = static_cast<char>(value);
            }
            out += byte;
        }
    }
    return out;
}

}  // namespace

std::string to_win_ansi(std::string_view utf8) {
    std::string out;
    // Enough for the whole result: no character grows beyond its UTF-8 length, "ĳ" taking two
    // bytes before and after.
    out.reserve(utf8.size());
    std::size_t at = 0;
    while (at < utf8.size()) {
        const auto point = next_code_point(utf8, at);
        if (!point) {
            out += '?';
        } else if (*point < 0x20 || *point == 0x7F || (*point >= 0x80 && *point < 0xA0)) {
            // NUL becomes a space too, so the result can go to libharu as a C string without being
            // cut short. U+00A0 is kept, unlike in the title.
            out += ' ';
        } else if (*point < 0x100) {
            out += static_cast<char>(*point);
        } else if (*point == U'ĳ') {
            out += "ij";
        } else if (*point == U'Ĳ') {
            out += "IJ";
        } else {
            char byte = '?';
            for (const auto& [code, value] : windows_1252_extras) {
                if (code == *point) byte = static_cast<char>(value);
            }
            out += byte;
        }
    }
    return out;
}

void add_row(Page& page, const std::vector<Column>& columns, double y_mm, Font font, double size_pt,
             const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size() && i < columns.size(); ++i) {
        if (cells[i].empty()) continue;
        page.texts.push_back({columns[i].x_mm, y_mm, font, size_pt, cells[i], columns[i].align});
    }
}

void add_rule(Page& page, double x1_mm, double x2_mm, double y_mm) {
    page.lines.push_back({x1_mm, y_mm, x2_mm, y_mm, 0});
}

// Gives 0 on a failure. Each call builds and frees a whole libharu document, because fonts belong
// to one. A library width of 5000 at 10 pt is 50 points, or about 17.64 mm.
double text_width_mm(std::string_view text, Font font, double size_pt) {
    // Declared before the handle so that it is destroyed after it: the document holds a pointer to
    // it.
    Failure failure;
    Handle doc(HPDF_New(&record_failure, &failure));
    if (!doc) return 0;
    const HPDF_Font handle = font_of(doc.get(), font);
    if (handle == nullptr) return 0;
    const std::string encoded = to_win_ansi(text);
    const HPDF_TextWidth width = HPDF_Font_TextWidth(handle, reinterpret_cast<const HPDF_BYTE*>(encoded.data()),
                                                     static_cast<HPDF_UINT>(encoded.size()));
    if (failure.error != HPDF_OK) return 0;
    // Widths are in thousandths of the font size.
    return static_cast<double>(width.width) * size_pt / 1000.0 / points_per_millimetre;
}

std::expected<std::string, core::DomainError> write(const Document& document) {
    Failure failure;
    Handle doc(HPDF_New(&record_failure, &failure));
    if (!doc) return std::unexpected(core::DomainError::export_error("PDF writer failed: out of memory"));
    HPDF_SetCompressionMode(doc.get(), HPDF_COMP_ALL);
    if (!document.title.empty())
        HPDF_SetInfoAttr(doc.get(), HPDF_INFO_TITLE, to_pdf_doc_encoding(document.title).c_str());

    static const Page blank{};
    const std::vector<Page> only_blank{blank};
    const auto& pages = document.pages.empty() ? only_blank : document.pages;
    for (const Page& spec : pages) {
        // A failure or a null page only ends the loop; the recorded failure becomes the returned
        // error further down.
        if (failure.error != HPDF_OK) break;
        const HPDF_Page page = HPDF_AddPage(doc.get());
        if (page == nullptr) break;
        HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(points(spec.width_mm)));
        HPDF_Page_SetHeight(page, static_cast<HPDF_REAL>(points(spec.height_mm)));
        for (const Line& line : spec.lines) {
            // The width must be set before MoveTo, as libharu refuses it while a path is open.
            if (line.width_pt > 0) HPDF_Page_SetLineWidth(page, static_cast<HPDF_REAL>(line.width_pt));
            HPDF_Page_MoveTo(page, static_cast<HPDF_REAL>(points(line.x1_mm)),
                             static_cast<HPDF_REAL>(points(line.y1_mm)));
            HPDF_Page_LineTo(page, static_cast<HPDF_REAL>(points(line.x2_mm)),
                             static_cast<HPDF_REAL>(points(line.y2_mm)));
            HPDF_Page_Stroke(page);
            // Back to 1, the width a page starts with, so that a following line with width 0 does
            // not inherit this one.
            if (line.width_pt > 0) HPDF_Page_SetLineWidth(page, 1);
        }
        for (const Text& text : spec.texts) {
            const HPDF_Font font = font_of(doc.get(), text.font);
            if (font == nullptr) break;
            const std::string encoded = to_win_ansi(text.text);
            HPDF_Page_BeginText(page);
            HPDF_Page_SetFontAndSize(page, font, static_cast<HPDF_REAL>(text.size_pt));
            double x = points(text.x_mm);
            if (text.align != Align::Left) {
                // This measures in the page's current font, so the font has to be set first. A
                // text 50 points wide at 190 mm (538.58 points) starts at 488.58 when
                // right-aligned and at 513.58 when centred.
                const double width = HPDF_Page_TextWidth(page, encoded.c_str());
                x -= text.align == Align::Right ? width : width / 2;
            }
            HPDF_Page_TextOut(page, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(points(text.y_mm)),
                              encoded.c_str());
            HPDF_Page_EndText(page);
        }
    }
    if (failure.error == HPDF_OK) HPDF_SaveToStream(doc.get());
    if (failure.error != HPDF_OK) return std::unexpected(failure_error(failure));

    std::string out(HPDF_GetStreamSize(doc.get()), '\0');
    HPDF_UINT32 size = static_cast<HPDF_UINT32>(out.size());
    HPDF_ReadFromStream(doc.get(), reinterpret_cast<HPDF_BYTE*>(out.data()), &size);
    // Reaching the end of the stream is a normal outcome of reading all of it. As the first error
    // is kept, this code also means that nothing failed earlier.
    if (failure.error != HPDF_OK && failure.error != HPDF_STREAM_EOF) return std::unexpected(failure_error(failure));
    out.resize(size);
    return out;
}

}  // namespace formats::pdf
