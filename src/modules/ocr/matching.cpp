/*
 * Scores how alike two names are and picks the relation whose name lies closest to a receipt. Both
 * matchers reduce text with compact_text, score pairs with jaro_winkler, keep the best relation in
 * one pass and let accepted apply the threshold. One takes a single supplier guess through
 * relation_name_score, the other compares separate words of the receipt's text. Nothing is kept
 * between calls.
 */
#include "modules/ocr/matching.hpp"

#include <algorithm>
#include <vector>

#include <unicode/utf8.h>

#include "core/text.hpp"
#include "modules/ocr/parser.hpp"
#include "modules/ocr/text_units.hpp"

namespace ocr {
namespace {

// Pairs equal characters that stand close together, then averages the matched share of a, the
// matched share of b and the share of matches in order. "martha" and "marhta" have 6 matches and 1
// transposition: (1 + 1 + 5/6) / 3 = 0.944.
double jaro(const std::u32string& a, const std::u32string& b) {
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;
    const std::size_t longest = std::max(a.size(), b.size());
    // The test keeps the unsigned subtraction from wrapping when both texts have one character.
    // Six characters give a window of 2, up to three give 0, so only equal positions match.
    const std::size_t window = longest / 2 > 0 ? longest / 2 - 1 : 0;
    std::vector<bool> used_b(b.size(), false);
    std::vector<bool> used_a(a.size(), false);
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::size_t low = i > window ? i - window : 0;
        // Both texts are non-empty here, so b.size() - 1 cannot wrap.
        const std::size_t high = std::min(i + window, b.size() - 1);
        for (std::size_t j = low; j <= high && low < b.size(); ++j) {
            // A character of b is used once at most, so "aa" against "a" counts one match, not
            // two.
            if (!used_b[j] && a[i] == b[j]) {
                used_b[j] = true;
                used_a[i] = true;
                ++matches;
                break;
            }
        }
    }
    if (matches == 0) return 0.0;
    std::size_t differing = 0;
    std::size_t j = 0;
    // Walks the matched characters of both texts in step. Both sides have the same number of
    // marks, so j finds a mark before b ends.
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!used_a[i]) continue;
        while (!used_b[j]) ++j;
        if (a[i] != b[j]) ++differing;
        ++j;
    }
    // Two swapped characters show up as two differences, hence the halving.
    const std::size_t transpositions = differing / 2;
    const double m = static_cast<double>(matches);
    return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
            (m - static_cast<double>(transpositions)) / m) /
           3.0;
}

bool has_letter(std::string_view compact) {
    for (char32_t c : text_units::code_points(compact)) {
        if (text_units::is_alphabetic(c)) return true;
    }
    return false;
}

std::optional<SupplierMatch> accepted(const RelationName* best, double score) {
    // A score of exactly the threshold is accepted.
    if (best == nullptr || score < match_threshold) return std::nullopt;
    return SupplierMatch{best->id, best->name, score};
}

}  // namespace

std::string compact_text(std::string_view text) {
    const std::string lower = core::to_lower(text);
    std::string out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(lower.data());
    const auto length = static_cast<std::int32_t>(lower.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t at = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT has moved i past the whole sequence and gives a negative c for ill-formed UTF-8,
        // which is dropped.
        if (c >= 0 && text_units::is_alphanumeric(static_cast<char32_t>(c))) out.append(lower, at, i - at);
    }
    return out;
}

double jaro_winkler(std::string_view a, std::string_view b) {
    const std::u32string left = text_units::code_points(a);
    const std::u32string right = text_units::code_points(b);
    const double score = jaro(left, right);
    // The bonus for a shared start goes only to pairs that are already fairly alike.
    if (score <= 0.7) return score;
    std::size_t prefix = 0;
    while (prefix < 4 && prefix < left.size() && prefix < right.size() && left[prefix] == right[prefix]) ++prefix;
    // Four characters add at most 0.4 of the distance to 1, so the result stays within 1. "martha"
    // and "marhta" share three: 0.944 + 0.3 * 0.056 = 0.961.
    return score + 0.1 * static_cast<double>(prefix) * (1.0 - score);
}

// The key must already be compact, since only the name is reduced here. Key "jansen" against
// "Bakkerij Jansen B.V." scores 1 on the second piece, while "bv" is too short to count.
double relation_name_score(std::string_view key, std::string_view name) {
    const std::string whole = compact_text(name);
    if (whole.empty()) return 0.0;
    double score = jaro_winkler(key, whole);
    for (std::string_view piece : text_units::split_white_space(name)) {
        const std::string compact = compact_text(piece);
        if (compact.size() > 2) score = std::max(score, jaro_winkler(key, compact));
    }
    return score;
}

std::optional<SupplierMatch> match_relation_by_name(std::string_view supplier,
                                                    std::span<const RelationName> relations) {
    const std::string key = compact_text(supplier);
    if (key.empty()) return std::nullopt;
    const RelationName* best = nullptr;
    double best_score = 0.0;
    for (const RelationName& relation : relations) {
        const double score = relation_name_score(key, relation.name);
        // The first relation is taken even at score 0; accepted turns it down afterwards.
        if (best == nullptr || score > best_score) {
            best = &relation;
            best_score = score;
        }
    }
    return accepted(best, best_score);
}

std::optional<SupplierMatch> match_relation_by_text(std::string_view text, std::span<const RelationName> relations) {
    std::vector<std::string> words;
    const auto lines = parser::text_lines(text);
    for (std::size_t n = 0; n < lines.size() && n < 20; ++n) {
        for (std::string_view piece : text_units::split_white_space(lines[n])) {
            std::string compact = compact_text(piece);
            // Needing a letter drops prices and numbers: "12,50" becomes "1250" and is left out.
            if (compact.size() > 2 && has_letter(compact)) words.push_back(std::move(compact));
        }
    }
    if (words.empty()) return std::nullopt;

    const RelationName* best = nullptr;
    double best_score = 0.0;
    for (const RelationName& relation : relations) {
        std::vector<std::string> name_words;
        // The whole name joins its pieces, so "De Vries" can also meet a receipt word "DeVries".
        if (std::string whole = compact_text(relation.name); whole.size() > 2) name_words.push_back(std::move(whole));
        for (std::string_view piece : text_units::split_white_space(relation.name)) {
            if (std::string compact = compact_text(piece); compact.size() > 2) name_words.push_back(std::move(compact));
        }
        if (name_words.empty()) continue;
        // One strong pair of words decides the score; other words of the name that are absent from
        // the receipt do not lower it.
        double score = 0.0;
        for (const std::string& word : words) {
            for (const std::string& name_word : name_words) score = std::max(score, jaro_winkler(word, name_word));
        }
        if (best == nullptr || score > best_score) {
            best = &relation;
            best_score = score;
        }
    }
    return accepted(best, best_score);
}

}  // namespace ocr
