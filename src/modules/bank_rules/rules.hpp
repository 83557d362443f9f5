#pragma once
// Pure rules of the bank match rules: the one way user patterns are compiled (RE2 with a size
// cap), the validation of a rule body, the values a body writes, the stored texts read back into
// matcher values, and new rule ids. No database; thread-safe.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "modules/bank_rules/records.hpp"

namespace bank_rules {

// The longest pattern text compiled, in bytes; longer ones count as not compiling.
inline constexpr std::size_t max_pattern_bytes = 4096;
// The memory RE2 may spend on one compiled pattern; a larger program does not compile.
inline constexpr std::int64_t max_pattern_memory = 1 << 20;

// Returns the compiled regular expression, or nullptr when it does not compile within the caps.
// `case_insensitive` compiles it as the matcher does, with the "(?i)" prefix. Thread-safe; the
// result may be shared between threads for matching.
[[nodiscard]] std::unique_ptr<const re2::RE2> compile_pattern(std::string_view pattern, bool case_insensitive);

// Returns nothing when the body may be stored, else Validation with the first failing key:
// "error.bank_rule.name_required", ".account_required", ".invalid_direction",
// ".invalid_match_mode", ".invalid_regex" (mode "regex" and a non-empty pattern that does not
// compile, as written or as the matcher compiles it), ".no_condition".
[[nodiscard]] core::DomainResult<void> validate_payload(const RulePayload& payload);

// The values a valid body writes: the body itself with name and account trimmed and empty
// optional texts NULL (its company is not written).
using RuleValues = RulePayload;

// Returns the values the create and replace statements bind for the body.
[[nodiscard]] RuleValues values_written(const RulePayload& payload);

// Returns a new rule id: "brule_" and the 32 lower-case hex digits of a random version-4 UUID.
[[nodiscard]] std::string new_rule_id();

// Returns a stored bound read as a decimal (as stored, no trimming); nullopt when absent or not
// a decimal number.
[[nodiscard]] std::optional<core::Decimal> read_bound(const std::optional<std::string>& text);

// Returns a stored confidence text read as a single-precision number; 0.95 when it is absent or
// not a whole finite number.
[[nodiscard]] float read_confidence(const std::optional<std::string>& text);

}  // namespace bank_rules

namespace bank_rules {

// One receivable or payable line as the open-item read finds it.
struct OpenItemLine {
    std::string relation_id;
    std::string invoice_ref;
    std::string account_id;
    std::string debit_credit;  // "Debit" and "Credit" count; other texts add to neither total
    core::Decimal amount;      // the amount the line counts with
};

// Returns the open items of the lines: grouped by (relation, invoice, account), open amount
// debit minus credit on accounts beginning with "13" and credit minus debit on others, summed
// exactly; groups less than 0.01 from zero are dropped, the others carry the absolute value.
// A sum that would overflow the decimal type drops its group. Pure.
[[nodiscard]] std::vector<OpenItem> collect_open_items(const std::vector<OpenItemLine>& lines);

}  // namespace bank_rules
