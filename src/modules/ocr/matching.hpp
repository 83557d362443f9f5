#pragma once
// Which of the company's relations a receipt comes from: Jaro-Winkler similarity of compact
// names (lower-cased, letters and digits only) against the supplier guess or the words of the
// receipt's text. Pure; no relation is read here; thread-safe.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ocr {

// The two fields of a relation the matching reads.
struct RelationName {
    std::string id;
    std::string name;
};

// The relation a receipt was matched to, with its winning similarity (0.75 to 1).
struct SupplierMatch {
    std::string relation_id;
    std::string relation_name;
    double score = 0.0;
};

// The lowest similarity that still counts as a match.
inline constexpr double match_threshold = 0.75;

// Returns the text fully lower-cased and stripped of everything but letters and numbers
// ('De Vries B.V.' -> 'devriesbv').
[[nodiscard]] std::string compact_text(std::string_view text);

// Returns the Jaro-Winkler similarity (0 to 1) of two texts over their code points.
[[nodiscard]] double jaro_winkler(std::string_view a, std::string_view b);

// Returns the best similarity of a compact key to a relation name: the whole compact name or any
// of its white-space pieces longer than two bytes; 0 for a name without letters or digits.
[[nodiscard]] double relation_name_score(std::string_view key, std::string_view name);

// Returns the relation whose name best fits the supplier guess (earlier wins ties), when its
// score reaches the threshold; nullopt for an empty key or list.
[[nodiscard]] std::optional<SupplierMatch> match_relation_by_name(std::string_view supplier,
                                                                  std::span<const RelationName> relations);

// Returns the relation whose name words best fit a word (3+ bytes, with a letter) of the first 20
// lines of the text, when its score reaches the threshold; nullopt otherwise.
[[nodiscard]] std::optional<SupplierMatch> match_relation_by_text(std::string_view text,
                                                                  std::span<const RelationName> relations);

}  // namespace ocr
