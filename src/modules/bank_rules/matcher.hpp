#pragma once
// The bank line matcher: proposes for every line of an uploaded statement a relation, a counter
// account and the open invoice it settles, with a confidence. Sources in order of precedence:
// the company's match rules, the relation by IBAN, the relation by name, booking templates with
// bank criteria, the default account; then the open-item pass. The passes are pure and keep no
// state; `load_context` is the one place that reads the database.

#include <span>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "formats/bank/statement.hpp"
#include "modules/bank_rules/public/matching.hpp"
#include "modules/bank_rules/records.hpp"
#include "sql/pool.hpp"

namespace bank_rules::matcher {

using import_export::bank::BankEntry;
using import_export::bank::BankStatementFile;

// Returns whether `pattern` matches `text`: empty pattern always; mode exactly "regex": the
// pattern searched case-insensitively anywhere in the text (RE2, size-capped; a pattern that
// does not compile matches nothing); any other mode: a "like" pattern where only "%" is special
// (any run of characters), compared after full Unicode lower-casing. Pure, thread-safe.
[[nodiscard]] bool pattern_matches(std::string_view mode, std::string_view pattern, std::string_view text);

// Returns whether the rule's conditions all hold for the entry (direction, the three patterns,
// the inclusive bounds on the absolute amount). Compiles the rule's patterns on each call; the
// passes below compile each rule once. Pure.
[[nodiscard]] bool rule_matches(const MatchRule& rule, const BankEntry& entry);

// The first pass, over the entries in order, into `matches[i]` for `entries[i]` (only as far as
// both reach; `matches` starts empty): first matching rule (account, relation when it has one,
// its confidence), relation by IBAN (raised to 0.9), by name (set to 0.6), first matching
// template (account; relation only when none yet; raised to 0.7), then the default debit/credit
// account (raised to 0.1) unless that default is empty. Never fails.
void match_entries(std::span<const BankEntry> entries, std::span<EntryMatch> matches,
                   std::span<const MatchRelation> relations, std::span<const MatchTemplate> templates,
                   std::span<const MatchRule> rules, std::string_view default_debit_account,
                   std::string_view default_credit_account);

// The open-item pass over the first pass's `matches` (paired with `entries` likewise): for
// entries with a relation, among that relation's open items the way the money goes (money
// received: what is owed to the company; paid out: what it owes), the one whose invoice reference occurs in
// the description (raised to 0.95), else the one within 0.01 of the amount (raised to 0.85); the
// item chosen also gives the account, the one it lies on. Several by amount only give a reason.
// Never fails.
void match_open_items(std::span<const BankEntry> entries, std::span<EntryMatch> matches,
                      std::span<const OpenItem> open_items);

}  // namespace bank_rules::matcher
