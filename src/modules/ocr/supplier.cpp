#include "modules/ocr/supplier.hpp"

#include "modules/relations/public/match_text.hpp"

namespace routes::ocr {

std::string normalize_supplier(std::string_view text) {
    // normalize_match_text leaves only letters, numbers and single blanks, so blanks are the only
    // separators left to merge.
    const std::string spaced = match_text::normalize_match_text(text);
    std::string out;
    std::size_t i = 0;
    while (i < spaced.size()) {
        if (spaced[i] == ' ') {
            ++i;
            continue;
        }
        const std::size_t end = std::min(spaced.find(' ', i), spaced.size());
        if (!out.empty()) out += ' ';
        out.append(spaced, i, end - i);
        i = end;
    }
    return out;
}

}  // namespace routes::ocr
