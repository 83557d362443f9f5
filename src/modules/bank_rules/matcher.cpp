/*
 * Proposes a relation, an account and an invoice for bank lines by running two passes over the
 * same match list. The first pass lays down proposals from rules, relations, templates and default
 * accounts, with later sources overwriting or only filling in what earlier ones set. The second
 * pass needs the relation found by the first, because it looks only among that relation's open
 * items, and it may replace the account. Patterns and names are lowered or compiled once per pass
 * and entry texts at most once per entry, so many rules over many lines stay affordable. Reading
 * from the database happens beforehand, when the context is loaded.
 */
#include "modules/bank_rules/matcher.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "http/error.hpp"
#include "modules/bank_rules/public/name_match.hpp"
#include "modules/bank_rules/rules.hpp"
#include "modules/bank_rules/store.hpp"
#include "modules/ledger/public/reads.hpp"
#include "shared/settings.hpp"

namespace bank_rules::matcher {
namespace {

using import_export::bank::CreditDebit;

constexpr float iban_confidence = 0.9F;
constexpr float name_confidence = 0.6F;
constexpr float template_confidence = 0.7F;
constexpr float default_account_confidence = 0.1F;
constexpr float invoice_confidence = 0.95F;
constexpr float amount_confidence = 0.85F;

// Confidence only goes up here: a rule's 0.95 stays 0.95 when an IBAN match offers 0.9, while a
// rule's 0.5 becomes 0.9.
void raise_to(EntryMatch& match, float value) { match.confidence = std::max(match.confidence, value); }

// A like pattern lowered and cut at every "%" (empty parts kept), once per rule and pass.
struct LikePattern {
    std::string lowered;
    // Declared after `lowered` because the views point into it. A copied or moved string may have
    // its characters elsewhere, which would leave the views dangling, so copying is deleted and
    // holders keep this struct behind a pointer.
    std::vector<std::string_view> parts;  // views into `lowered`

    explicit LikePattern(std::string_view pattern) : lowered(core::to_lower(pattern)) {
        std::string_view rest = lowered;
        // A pattern with n percent signs gives n + 1 parts: "%shop%" becomes "", "shop", "". An
        // empty first or last part means that end of the text is free.
        for (std::size_t cut = rest.find('%'); cut != std::string_view::npos; cut = rest.find('%')) {
            parts.push_back(rest.substr(0, cut));
            rest.remove_prefix(cut + 1);
        }
        parts.push_back(rest);
    }
    LikePattern(const LikePattern&) = delete;
    LikePattern& operator=(const LikePattern&) = delete;

    // `subject` is already lower-cased.
    [[nodiscard]] bool matches(std::string_view subject) const {
        // Without any "%" the pattern must equal the whole text; it is not a search for a piece.
        if (parts.size() == 1) return subject == parts.front();
        // `position` is the end of the text already used up and never passes the subject's size,
        // so the unsigned subtraction for the last part cannot wrap. For "ab%ba" on "aba" the
        // first part takes 2 characters, 1 is left, and the match fails although the text ends in
        // "ba".
        std::size_t position = 0;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const std::string_view part = parts[i];
            if (part.empty()) continue;
            if (i == 0) {
                if (!subject.starts_with(part)) return false;
                position = part.size();
            } else if (i + 1 == parts.size()) {
                // The last part ends the text without reaching back into what earlier parts took.
                if (subject.size() - position < part.size() || !subject.ends_with(part)) return false;
            } else {
                // Taking the leftmost occurrence is enough without backtracking, since it leaves
                // the most text for the parts that follow.
                const std::size_t found = subject.find(part, position);
                if (found == std::string_view::npos) return false;
                position = found + part.size();
            }
        }
        return true;
    }
};

// One entry's texts, lowered on first use and kept for every rule of the pass.
class LoweredTexts {
public:
    explicit LoweredTexts(const BankEntry& entry) : entry_(entry) {}
    std::string_view iban() const { return entry_.counterparty_iban().value_or(std::string_view()); }
    std::string_view name() const { return entry_.counterparty_name().value_or(std::string_view()); }
    std::string_view description() const { return entry_.description(); }
    const std::string& lowered_iban() const { return lowered(lowered_iban_, iban()); }
    const std::string& lowered_name() const { return lowered(lowered_name_, name()); }
    const std::string& lowered_description() const { return lowered(lowered_description_, description()); }

private:
    // The slot is an optional so that a text that lowers to an empty string also counts as done
    // and is not lowered again.
    static const std::string& lowered(std::optional<std::string>& slot, std::string_view text) {
        if (!slot) slot = core::to_lower(text);
        return *slot;
    }
    const BankEntry& entry_;
    mutable std::optional<std::string> lowered_iban_;
    mutable std::optional<std::string> lowered_name_;
    mutable std::optional<std::string> lowered_description_;
};

// One pattern of a rule, prepared once for a whole pass: absent, empty (matches all), a like
// pattern, or a compiled expression (null when it does not compile: matches nothing).
struct PreparedPattern {
    enum class Kind { None, Any, Like, Regex } kind = Kind::None;
    // Held by pointer so that a PreparedRule can move inside a vector while the pattern's views
    // stay valid.
    std::unique_ptr<const LikePattern> like;
    std::unique_ptr<const re2::RE2> regex;

    PreparedPattern(const std::optional<std::string>& pattern, bool regex_mode) {
        if (!pattern) return;
        if (pattern->empty()) {
            kind = Kind::Any;
        } else if (regex_mode) {
            kind = Kind::Regex;
            regex = compile_pattern(*pattern, true);
        } else {
            kind = Kind::Like;
            like = std::make_unique<const LikePattern>(*pattern);
        }
    }

    // `text` as it is, `lowered` its lower-cased form (asked for only by like patterns).
    template <class Lowered>
    [[nodiscard]] bool matches(std::string_view text, Lowered lowered) const {
        switch (kind) {
            // An absent or empty pattern accepts the entry even when it has no such text at all. A
            // like pattern on a missing text is compared with the empty string, which "%" accepts
            // and "%a%" does not.
            case Kind::None:
            case Kind::Any: return true;
            case Kind::Like: return like->matches(lowered());
            // A null `regex` gives false here, so a rule with an expression that does not compile
            // is passed over instead of matching every line.
            case Kind::Regex: return regex && re2::RE2::PartialMatch(text, *regex);
        }
        return false;
    }
};

struct PreparedRule {
    // Points at the caller's rule, which has to live as long as this object.
    const MatchRule* rule;
    PreparedPattern iban;
    PreparedPattern name;
    PreparedPattern description;

    explicit PreparedRule(const MatchRule& r)
        : rule(&r),
          iban(r.counterparty_iban_pattern, r.match_mode == "regex"),
          name(r.counterparty_name_pattern, r.match_mode == "regex"),
          description(r.description_pattern, r.match_mode == "regex") {}
};

// All conditions must hold. The direction is tested first as the cheapest one, so rules for the
// other direction cost no text matching. A direction other than "any", "credit" or "debit" fits no
// entry.
bool matches_rule(const PreparedRule& prepared, const BankEntry& entry, const LoweredTexts& texts) {
    const MatchRule& rule = *prepared.rule;
    const bool direction_fits = rule.direction == "any" ||
                                (rule.direction == "credit" && entry.credit_debit() == CreditDebit::Credit) ||
                                (rule.direction == "debit" && entry.credit_debit() == CreditDebit::Debit);
    if (!direction_fits) return false;
    if (!prepared.iban.matches(texts.iban(), [&] { return std::string_view(texts.lowered_iban()); })) return false;
    if (!prepared.name.matches(texts.name(), [&] { return std::string_view(texts.lowered_name()); })) return false;
    if (!prepared.description.matches(texts.description(),
                                      [&] { return std::string_view(texts.lowered_description()); })) {
        return false;
    }
    // Bounds are compared with the size of the amount regardless of sign, and both ends are
    // included: with a minimum and maximum of 50.00, an entry of -50.00 fits.
    const core::Decimal amount = entry.amount().abs();
    if (rule.amount_min && amount < *rule.amount_min) return false;
    if (rule.amount_max && amount > *rule.amount_max) return false;
    return true;
}

// |a - b| < 0.01, exactly; an overflowing difference is far apart.
bool within_a_cent(const core::Decimal& a, const core::Decimal& b) {
    static const core::Decimal cent = *core::Decimal::from_scaled(1, 2);
    // The strict comparison keeps a full cent out: 100.00 and 100.009 are close enough, 100.00 and
    // 100.01 are not.
    const auto difference = a.checked_sub(b);
    return difference && difference->abs() < cent;
}

// Replaces only the first "{}". The inserted value is not scanned again, so braces inside an
// invoice reference stay as they are.
std::string fill(std::string_view text, std::string_view value) {
    std::string out(text);
    const std::size_t at = out.find("{}");
    if (at != std::string::npos) out.replace(at, 2, value);
    return out;
}

}  // namespace

bool pattern_matches(std::string_view mode, std::string_view pattern, std::string_view text) {
    // Tested before the mode, because a like pattern with no text would otherwise equal only an
    // empty text.
    if (pattern.empty()) return true;
    if (mode == "regex") {
        const auto compiled = compile_pattern(pattern, true);
        return compiled && re2::RE2::PartialMatch(text, *compiled);
    }
    return LikePattern(pattern).matches(core::to_lower(text));
}

bool rule_matches(const MatchRule& rule, const BankEntry& entry) {
    return matches_rule(PreparedRule(rule), entry, LoweredTexts(entry));
}

void match_entries(std::span<const BankEntry> entries, std::span<EntryMatch> matches,
                   std::span<const MatchRelation> relations, std::span<const MatchTemplate> templates,
                   std::span<const MatchRule> rules, std::string_view default_debit_account,
                   std::string_view default_credit_account) {
    std::vector<PreparedRule> prepared;
    prepared.reserve(rules.size());
    for (const MatchRule& rule : rules) prepared.emplace_back(rule);
    // Runs parallel to `relations`: index i in one belongs to index i in the other.
    std::vector<std::string> lowered_names;
    lowered_names.reserve(relations.size());
    for (const MatchRelation& relation : relations) lowered_names.push_back(core::to_lower(relation.name));
    // Each IBAN's first holder in list order: the one a linear search would find.
    std::unordered_map<std::string_view, const MatchRelation*> holders;
    for (const MatchRelation& relation : relations) {
        for (const std::string& iban : relation.ibans) holders.try_emplace(iban, &relation);
    }

    for (std::size_t index = 0; index < entries.size() && index < matches.size(); ++index) {
        const BankEntry& entry = entries[index];
        EntryMatch& match = matches[index];
        const LoweredTexts texts(entry);
        // The first matching rule wins, so the order of `rules` decides; the loaded context hands
        // them over by ascending priority.
        for (const PreparedRule& rule : prepared) {
            if (!matches_rule(rule, entry, texts)) continue;
            match.account_id = rule.rule->target_account_id;
            if (rule.rule->target_relation_id) match.relation_id = rule.rule->target_relation_id;
            match.confidence = rule.rule->confidence;
            break;
        }

        const std::optional<std::string_view> iban = entry.counterparty_iban();
        if (iban) {
            if (const auto holder = holders.find(*iban); holder != holders.end()) {
                // An IBAN hit replaces a relation set by the rule, while the rule's account stays.
                match.relation_id = holder->second->id;
                raise_to(match, iban_confidence);
            }
        }

        // Names are tried only when neither the rule nor the IBAN gave a relation. Containment
        // counts in either direction: "jansen" on the statement finds "Jansen BV", and "jansen bv
        // utrecht" finds it too. The first relation in list order wins.
        if (!match.relation_id && entry.counterparty_name()) {
            const std::string& lowered = texts.lowered_name();
            for (std::size_t i = 0; i < relations.size(); ++i) {
                const std::string& name = lowered_names[i];
                if (name.find(lowered) != std::string::npos || lowered.find(name) != std::string::npos) {
                    match.relation_id = relations[i].id;
                    // Assigned rather than raised: a rule that set an account at 0.95 but no
                    // relation ends at 0.6 once the relation comes from the name.
                    match.confidence = name_confidence;
                    break;
                }
            }
        }

        for (const MatchTemplate& candidate : templates) {
            // A criterion the template lacks does not restrict it; when both are present, both
            // must fit. An entry without an IBAN fails any template that asks for one.
            if (candidate.match_iban && iban != std::optional<std::string_view>(candidate.match_iban)) continue;
            if (candidate.match_name_contains &&
                (!entry.counterparty_name() || !name_fits(texts.lowered_name(), *candidate.match_name_contains))) {
                continue;
            }
            // The template's account replaces the one from a rule, whereas its relation only fills
            // a gap.
            match.account_id = candidate.account_id;
            if (candidate.relation_id && !match.relation_id) match.relation_id = candidate.relation_id;
            raise_to(match, template_confidence);
            break;
        }

        const std::string_view fallback =
            entry.credit_debit() == CreditDebit::Debit ? default_debit_account : default_credit_account;
        // The default steps in only when no rule or template gave an account. A relation found
        // earlier keeps its higher confidence, as 0.1 cannot lower it.
        if (!match.account_id && !fallback.empty()) {
            match.account_id = std::string(fallback);
            raise_to(match, default_account_confidence);
        }
    }
}

void match_open_items(std::span<const BankEntry> entries, std::span<EntryMatch> matches,
                      std::span<const OpenItem> open_items) {
    // Each relation's items in list order, with their references lowered once for the pass.
    struct Candidate {
        const OpenItem* item;
        std::string lowered_reference;
    };
    // Grouping by relation means an entry looks only at its own relation's items. Keys and item
    // pointers refer into `open_items`, which must outlive the pass.
    std::unordered_map<std::string_view, std::vector<Candidate>> by_relation;
    for (const OpenItem& item : open_items) {
        by_relation[item.relation_id].push_back({&item, core::to_lower(item.invoice_ref)});
    }

    for (std::size_t index = 0; index < entries.size() && index < matches.size(); ++index) {
        const BankEntry& entry = entries[index];
        EntryMatch& match = matches[index];
        if (!match.relation_id) continue;
        const auto found = by_relation.find(*match.relation_id);
        if (found == by_relation.end()) continue;
        const std::vector<Candidate>& candidates = found->second;
        // Money received pays only what is owed to the company, money paid out only what it owes.
        const bool received = entry.credit_debit() == CreditDebit::Credit;

        const std::string description = core::to_lower(entry.description());
        const OpenItem* by_invoice = nullptr;
        std::size_t invoice_hits = 0;
        for (const Candidate& candidate : candidates) {
            if (candidate.item->owed_to_company != received) continue;
            // An empty reference would be found in every description, so such an item can be
            // chosen by amount only.
            if (!candidate.lowered_reference.empty() &&
                description.find(candidate.lowered_reference) != std::string::npos) {
                by_invoice = candidate.item;
                ++invoice_hits;
            }
        }
        // A line that settles an item is booked on the item's own account, whatever account an
        // earlier source proposed: booked anywhere else, the invoice would stay open.
        if (invoice_hits == 1) {
            match.invoice_ref = by_invoice->invoice_ref;
            match.account_id = by_invoice->account_id;
            match.open_item_reason = fill("Factuur {} in omschrijving", by_invoice->invoice_ref);
            raise_to(match, invoice_confidence);
            continue;
        }

        const core::Decimal amount = entry.amount().abs();
        const OpenItem* by_amount = nullptr;
        std::size_t amount_hits = 0;
        // Looks again at all items in the right direction, not just those whose reference was
        // found.
        for (const Candidate& candidate : candidates) {
            if (candidate.item->owed_to_company != received) continue;
            if (within_a_cent(candidate.item->open_amount, amount)) {
                by_amount = candidate.item;
                ++amount_hits;
            }
        }
        if (amount_hits == 1) {
            match.invoice_ref = by_amount->invoice_ref;
            match.account_id = by_amount->account_id;
            match.open_item_reason = fill("Exacte bedrag-match op factuur {}", by_amount->invoice_ref);
            raise_to(match, amount_confidence);
        } else if (amount_hits > 1) {
            // With several equal amounts no invoice is picked: account, relation and confidence
            // stay as the first pass left them, and the reason asks the user to choose.
            match.open_item_reason =
                fill("Meerdere openstaande posten met bedrag {} \u2014 handmatig kiezen", amount.to_string());
        }
    }
}

FileMatches match_file(const BankStatementFile& file, const MatchContext& context) {
    FileMatches matches;
    matches.reserve(file.statements.size());
    for (const auto& statement : file.statements) {
        // Creates one empty proposal per entry, so both passes can pair by index. The open-item
        // pass must run second, as it skips entries without a relation.
        std::vector<EntryMatch>& statement_matches = matches.emplace_back(statement.entries.size());
        match_entries(statement.entries, statement_matches, context.relations, context.templates, context.rules,
                      context.default_debit_account, context.default_credit_account);
        match_open_items(statement.entries, statement_matches, context.open_items);
    }
    return matches;
}

core::DomainResult<MatchContext> load_context(sqlite::Pool& pool, std::string_view company_id) {
    MatchContext context;
    auto relations = store::match_relations(pool, company_id);
    if (!relations) return std::unexpected(std::move(relations.error()));
    context.relations = std::move(*relations);
    // From here on a failed read costs only its own kind of proposal, because an empty list simply
    // matches nothing; relations are the one read that stops the load.
    context.templates = store::match_templates(pool, company_id).value_or(std::vector<MatchTemplate>{});
    context.default_debit_account =
        storage_sqlite::get_setting(pool, company_id, "default_debit_account", unmatched_entry_account);
    context.default_credit_account =
        storage_sqlite::get_setting(pool, company_id, "default_credit_account", unmatched_entry_account);
    // A default the chart does not hold is no proposal: booking on it would be refused.
    const auto chart = ledger::reads::accounts(pool, company_id);
    // When the chart cannot be read this is false for every id, so both defaults are cleared and
    // the first pass proposes no fallback account.
    auto in_chart = [&](const std::string& id) {
        return chart && std::ranges::any_of(*chart, [&](const ledger::reads::Account& a) { return a.id == id; });
    };
    if (!in_chart(context.default_debit_account)) context.default_debit_account.clear();
    if (!in_chart(context.default_credit_account)) context.default_credit_account.clear();
    context.open_items = store::match_open_items(pool, company_id).value_or(std::vector<OpenItem>{});
    context.rules = store::enabled_rules(pool, company_id).value_or(std::vector<MatchRule>{});
    return context;
}

}  // namespace bank_rules::matcher
