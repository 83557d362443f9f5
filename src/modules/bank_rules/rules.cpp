/*
 * Holds the database-free logic behind the match rules: checking and normalising a rule body
 * before it is stored, and turning stored texts and ledger lines into the values the matcher uses.
 * The route handlers call validate_payload first and values_written second; the store calls the
 * readers and collect_open_items when it loads data. Checking is strict on the way in and lenient
 * on the way out, where an unreadable bound or confidence yields nothing or a fallback and no
 * error. Nothing here keeps mutable state between calls.
 */
#include "modules/bank_rules/rules.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <tuple>

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "modules/bank_rules/public/name_match.hpp"

namespace bank_rules {
namespace {

// Stricter than given() below: a name of three spaces is blank here, while a pattern of three
// spaces still counts as given.
bool blank_after_trim(std::string_view text) { return core::trim(text).empty(); }

bool given(const std::optional<std::string>& text) { return text && !text->empty(); }

std::optional<std::string> null_when_empty(const std::optional<std::string>& text) {
    if (!given(text)) return std::nullopt;
    return text;
}

}  // namespace

// RE2 reports a bad pattern through ok() and does not throw, so nullptr covers each way to fail:
// too long, malformed or over the memory cap. The length cap applies to the pattern alone, before
// the four bytes of "(?i)" are added.
std::unique_ptr<const re2::RE2> compile_pattern(std::string_view pattern, bool case_insensitive) {
    if (pattern.size() > max_pattern_bytes) return nullptr;
    re2::RE2::Options options;
    // A mistyped user pattern is an ordinary refusal, so RE2 is kept from writing it to the error
    // log.
    options.set_log_errors(false);
    options.set_max_mem(max_pattern_memory);
    std::string text = case_insensitive ? "(?i)" : "";
    text.append(pattern);
    auto compiled = std::make_unique<const re2::RE2>(text, options);
    if (!compiled->ok()) return nullptr;
    return compiled;
}

// The order of the tests decides which key the client sees: a body with neither name nor account
// gets "name_required" only.
core::DomainResult<void> validate_payload(const RulePayload& payload) {
    const auto refuse = [](std::string_view key) {
        return std::unexpected(core::DomainError::validation(std::string(key)));
    };
    if (blank_after_trim(payload.name)) return refuse("error.bank_rule.name_required");
    if (blank_after_trim(payload.target_account_id)) return refuse("error.bank_rule.account_required");
    if (payload.direction != "any" && payload.direction != "credit" && payload.direction != "debit") {
        return refuse("error.bank_rule.invalid_direction");
    }
    if (payload.match_mode == "regex") {
        for (const auto* pattern :
             {&payload.counterparty_iban_pattern, &payload.counterparty_name_pattern, &payload.description_pattern}) {
            if (!given(*pattern)) continue;
            // Compiled both as written and as the matcher will compile it, so a rule accepted
            // here never silently matches nothing there.
            if (!compile_pattern(**pattern, false) || !compile_pattern(**pattern, true)) {
                return refuse("error.bank_rule.invalid_regex");
            }
        }
    } else if (payload.match_mode != "like") {
        return refuse("error.bank_rule.invalid_match_mode");
    }
    // A rule must narrow something down, or it would match every line. Direction "credit" alone is
    // enough; direction "any" with only empty texts is not.
    const bool has_condition = given(payload.counterparty_iban_pattern) || given(payload.counterparty_name_pattern) ||
                               given(payload.description_pattern) || given(payload.amount_min) ||
                               given(payload.amount_max) || payload.direction != "any";
    if (!has_condition) return refuse("error.bank_rule.no_condition");
    return {};
}

// Starts from a copy, so fields not named below pass through unchanged. For example, name " Rent "
// becomes "Rent" and an empty note becomes NULL.
RuleValues values_written(const RulePayload& payload) {
    RuleValues values = payload;
    values.name = std::string(core::trim(payload.name));
    values.target_account_id = payload.target_account_id;
    for (auto* text :
         {&values.counterparty_iban_pattern, &values.counterparty_name_pattern, &values.description_pattern,
          &values.amount_min, &values.amount_max, &values.target_relation_id, &values.target_vat_code, &values.note}) {
        *text = null_when_empty(*text);
    }
    return values;
}

// A UUID text has 36 characters, four of them hyphens, so the id is 6 + 32 = 38 characters long.
std::string new_rule_id() {
    std::string uuid = core::uuid_v4();
    std::erase(uuid, '-');
    return "brule_" + core::ascii_lower(uuid);
}

std::optional<core::Decimal> read_bound(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto value = core::Decimal::parse(*text);
    if (!value) return std::nullopt;
    return *value;
}

float read_confidence(const std::optional<std::string>& text) {
    constexpr float fallback = 0.95F;
    if (!text || text->empty()) return fallback;
    float value = 0.0F;
    const char* begin = text->data();
    const char* end = text->data() + text->size();
    // std::from_chars accepts a minus but no plus, so one plus is skipped by hand. "+-0.5" keeps
    // its plus and therefore fails to parse, giving the fallback.
    if (*begin == '+' && text->size() > 1 && (*text)[1] != '-') ++begin;  // "+0.5" reads as 0.5
    const auto [stop, error] = std::from_chars(begin, end, value);
    // stop must reach the end, so "0.5x" is refused as a whole and not read as 0.5; the finite
    // test turns away "inf" and "nan", which from_chars accepts.
    if (error != std::errc() || stop != end || !std::isfinite(value)) return fallback;
    return value;
}

// Adds up debits and credits per group first and decides direction and size afterwards, so the
// order of the lines does not matter. The ordered map makes the result sorted by relation, invoice
// and account.
std::vector<OpenItem> collect_open_items(const std::vector<OpenItemLine>& lines) {
    struct Totals {
        core::Decimal debit;
        core::Decimal credit;
        bool overflow = false;
    };
    // Keyed by (relation, invoice, account), compared as exact texts.
    std::map<std::tuple<std::string, std::string, std::string>, Totals> groups;
    for (const OpenItemLine& line : lines) {
        Totals& totals = groups[{line.relation_id, line.invoice_ref, line.account_id}];
        const core::Decimal& amount = line.amount;
        core::Decimal* total = line.debit_credit == "Debit"    ? &totals.debit
                               : line.debit_credit == "Credit" ? &totals.credit
                                                               : nullptr;
        if (total == nullptr) continue;
        const auto sum = total->checked_add(amount);
        if (!sum) {
            // The flag condemns the whole group, since a total that lacks one line would look like
            // a valid open amount.
            totals.overflow = true;
            continue;
        }
        *total = *sum;
    }
    static const core::Decimal cent = *core::Decimal::from_scaled(1, 2);
    std::vector<OpenItem> items;
    for (const auto& [key, totals] : groups) {
        if (totals.overflow) continue;
        const auto& [relation_id, invoice_ref, account_id] = key;
        const bool receivable = account_id.starts_with("13");
        const auto open =
            receivable ? totals.debit.checked_sub(totals.credit) : totals.credit.checked_sub(totals.debit);
        // An empty result means the subtraction overflowed. A difference of exactly 0.01 is kept.
        if (!open || open->abs() < cent) continue;
        // A receivable overpaid (a credit note) is owed to the customer, a payable overpaid is
        // owed by the supplier.
        items.push_back({relation_id, invoice_ref, open->abs(), account_id, receivable != open->is_negative()});
    }
    return items;
}

// A plain substring test. Only the pattern is lowered here, so the caller must pass a name already
// lowered by the same function; an empty pattern fits every name.
bool name_fits(std::string_view lowered_name, std::string_view pattern) {
    return lowered_name.find(core::to_lower(pattern)) != std::string_view::npos;
}

}  // namespace bank_rules
