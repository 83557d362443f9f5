#pragma once
// Matching an uploaded bank statement: one company's matching context, loaded once per upload,
// and the passes that propose for every line a relation, a counter account and the open invoice
// it settles, with a confidence.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "formats/bank/statement.hpp"
#include "sql/pool.hpp"

namespace bank_rules {

// A match rule as the matcher holds it: unreadable stored values already took their defaults
// (no bound, confidence 0.95, direction "any", mode "like").
struct MatchRule {
    std::string id;
    std::string name;
    std::int64_t priority = 100;
    std::optional<std::string> counterparty_iban_pattern;
    std::optional<std::string> counterparty_name_pattern;
    std::optional<std::string> description_pattern;
    std::optional<core::Decimal> amount_min;
    std::optional<core::Decimal> amount_max;
    std::string direction = "any";
    std::string target_account_id;
    std::optional<std::string> target_relation_id;
    float confidence = 0.95F;
    std::string match_mode = "like";
};

// One relation of the company with the account numbers of its bank accounts, as stored.
struct MatchRelation {
    std::string id;
    std::string name;
    std::vector<std::string> ibans;
};

// A booking template that carries bank criteria; `account_id` is its first line's account.
struct MatchTemplate {
    std::string account_id;
    std::optional<std::string> match_name_contains;
    std::optional<std::string> match_iban;
    std::optional<std::string> relation_id;
};

// An invoice of a relation not yet fully paid; `open_amount` is absolute and at least 0.01.
// `account_id` is the receivables or payables account the item lies on: a payment of it is
// booked there, or the item stays open. `owed_to_company` tells which way the money goes: what a
// customer owes (an open owed line of the ledger, the rule every road of money received keeps) is
// paid by money received, a supplier's invoice or a customer's credit note by money paid out.
struct OpenItem {
    std::string relation_id;
    std::string invoice_ref;
    core::Decimal open_amount;
    std::string account_id;
    bool owed_to_company = true;
};

// The built-in default account of a line no rule, template or relation matches, either way:
// Kruisposten, which every shipped chart holds.
inline constexpr std::string_view unmatched_entry_account = "12000";

// Everything the matcher needs of one company, loaded once per upload. An empty default account
// proposes none: the company's chart does not hold the one its setting names.
struct MatchContext {
    std::vector<MatchRelation> relations;
    std::vector<MatchTemplate> templates;
    std::vector<MatchRule> rules;  // enabled only, ascending priority
    std::string default_debit_account = std::string(unmatched_entry_account);
    std::string default_credit_account = std::string(unmatched_entry_account);
    std::vector<OpenItem> open_items;
};

// What the matcher proposes for one bank line: a relation, a counter account, the open invoice
// the line settles (or why none was chosen), and how sure the proposal is.
struct EntryMatch {
    std::optional<std::string> relation_id;
    std::optional<std::string> account_id;
    float confidence = 0.0F;
    std::optional<std::string> invoice_ref;
    std::optional<std::string> open_item_reason;

    friend bool operator==(const EntryMatch&, const EntryMatch&) = default;
};

// The proposals for a statement file: one list per statement, one proposal per line, in file order.
using FileMatches = std::vector<std::vector<EntryMatch>>;

}  // namespace bank_rules

namespace bank_rules::matcher {

// Returns the proposals of both passes for every line of the file (one list per statement, in
// file order), with one company's context.
[[nodiscard]] FileMatches match_file(const import_export::bank::BankStatementFile& file, const MatchContext& context);

// Loads the company's matching context once per upload: relations (ascending id, their bank
// account numbers as stored), templates with bank criteria, the default accounts (settings
// `default_debit_account`/`default_credit_account`, unmatched_entry_account when unset; each left empty
// when the company's chart does not hold it, or cannot be read), the open items (exact decimals,
// each with its account; those owed to the company as ledger::payment_lookup counts them) and the
// enabled rules by ascending priority. Only a failure to read the
// relations fails (Storage); unreadable templates, open items or rules give empty lists.
// Thread-safe: each read takes its own pooled connection.
[[nodiscard]] core::DomainResult<MatchContext> load_context(sqlite::Pool& pool, std::string_view company_id);

}  // namespace bank_rules::matcher
