#pragma once
// The pure rules of the relations module: the register lookup's number check and answer mapping,
// the privacy pseudonym, and the invoice-reference series of the number control. No I/O.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "json/output.hpp"
#include "modules/relations/public/records.hpp"
#include "modules/relations/route_records.hpp"

namespace relations::rules {

// Returns the number trimmed of Unicode white space when it is then exactly eight ASCII digits;
// nullopt otherwise.
[[nodiscard]] std::optional<std::string> valid_kvk_number(std::string_view text);

// Returns the answer object of a parsed register answer: the number, then name, legal form and
// the visiting address (else the first address) of the first result. Never fails.
[[nodiscard]] KvkAnswer map_kvk_answer(const json::Value& answer, std::string_view number);

// Returns the Validation text of a refused register answer: the status's key, "|status=", the
// code with its reason phrase, "&body=" and the first 200 characters of the body.
[[nodiscard]] std::string kvk_refusal_text(long status, std::string_view body);

// Returns the standard reason phrase of an HTTP status, "<unknown status code>" for others.
[[nodiscard]] std::string_view reason_phrase(long status);

// Returns the relation with its personal data removed: name "[AVG-verwijderd <id>]", contact
// data, tax ident and postal address none, street parts empty (country kept), no bank accounts.
[[nodiscard]] storage_sqlite::Relation pseudonymised(const storage_sqlite::Relation& relation);

// A reference's trailing number: the text before it, its value and its digit count.
struct NumberedRef {
    std::string prefix;
    std::int64_t number = 0;
    std::size_t width = 0;

    bool operator==(const NumberedRef&) const = default;
};

// Returns the trailing ASCII digit run of the reference split off; nullopt without one or when
// its value exceeds a signed 64-bit integer.
[[nodiscard]] std::optional<NumberedRef> split_ref(std::string_view reference);

// Returns prefix + n (zero-padded to `width`) for each n in [first, last] not in `present`,
// ascending, at most `max_count` texts.
[[nodiscard]] std::vector<std::string> missing_numbers(std::size_t width, std::string_view prefix,
                                                       std::size_t max_count,
                                                       const std::unordered_set<std::int64_t>& present,
                                                       std::int64_t first, std::int64_t last);

// One row of the invoice-reference statement: a journal's reference and its transaction count.
struct RefRow {
    std::string journal_id;
    std::string journal_type;
    std::string invoice_ref;
    std::int64_t tx_cnt = 0;
};

// Returns the report per journal (ascending journal id) of rows ordered by journal and
// reference: duplicates, series gaps (spans over 100000 skipped, 200 texts per series) and the
// count of references without a number.
[[nodiscard]] std::vector<JournalRefs> journal_reports(const std::vector<RefRow>& rows);

}  // namespace relations::rules
