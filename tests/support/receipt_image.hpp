#pragma once
// Receipts for the OCR tests: a one-page PDF whose text layer holds the given lines, and the same
// page drawn as a PNG (by pdftoppm, at 200 dpi) without any text layer, for the real local
// program to read.

#include <string>
#include <vector>

#include "formats/pdf/document.hpp"
#include "support/loopback_peer.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

inline std::string receipt_pdf(const std::vector<std::string>& lines, double size_pt = 11) {
    formats::pdf::Page page;
    page.width_mm = 80;
    page.height_mm = 20 + 8.0 * static_cast<double>(lines.size());
    double y = page.height_mm - 12;
    for (const std::string& line : lines) {
        page.texts.push_back({6, y, formats::pdf::Font::Courier, size_pt, line});
        y -= 8;
    }
    return *formats::pdf::write({"Bon", {page}});
}

// The PNG bytes, or "" when pdftoppm failed; `dir` holds the files on the way.
inline std::string receipt_png(const TempDir& dir, const std::vector<std::string>& lines) {
    write_text_file(dir.file("bon.pdf"), receipt_pdf(lines, 14));
    if (run_command({"pdftoppm", "-png", "-r", "200", "-singlefile", dir.file("bon.pdf"), dir.file("bon")}) != 0) {
        return {};
    }
    return read_text_file(dir.file("bon.png"));
}

}  // namespace test_support
