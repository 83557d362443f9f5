/*
 * Carries match rules and bank CSV profiles between JSON and the database as plain structs, each
 * paired with a table that ties its members to JSON keys. A body type is parsed from a request,
 * checked and bound to SQL; a row type is read from a query result and written out as an answer.
 * The body tables let optional keys be left out and give some keys a default, while the row tables
 * mark no key as omissible. The row types are also read through column lists in the store, so a
 * new field has to reach the struct, its JSON table, the column list and the SQL together.
 */
#pragma once
// The records of the bank match rules and bank profiles: the rule and profile bodies and their
// answers (what the line matcher works from is in public/matching.hpp). Plain values; member
// tables give the JSON forms.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decimal.hpp"
#include "json/record.hpp"
#include "modules/bank_rules/public/matching.hpp"

namespace bank_rules {

// The body of the rule create and replace routes.
struct RulePayload {
    std::string name;
    // The initialisers here repeat the defaults in the member table below. Change both together,
    // or a payload built in C++ differs from one parsed from a body that leaves the key out.
    bool enabled = true;
    // Lower numbers come first: both rule queries sort ascending, so a rule with priority 10 is
    // listed ahead of one left at 100.
    std::int64_t priority = 100;
    // How the three patterns are checked depends on match_mode: under "regex" each must compile,
    // under "like" any text is accepted. An empty text counts as no pattern and is stored as NULL.
    std::optional<std::string> counterparty_iban_pattern;
    std::optional<std::string> counterparty_name_pattern;
    std::optional<std::string> description_pattern;
    // The bounds travel and are stored as text, so no binary rounding touches them; the read for
    // the matcher turns them into decimals.
    std::optional<std::string> amount_min;
    std::optional<std::string> amount_max;
    // "any", "credit" or "debit". Anything but "any" counts as a condition, so a rule with
    // direction "debit" and no patterns or bounds is valid.
    std::string direction = "any";
    std::string target_account_id;
    std::optional<std::string> target_relation_id;
    std::optional<std::string> target_vat_code;
    // Kept as text like the bounds. read_confidence turns it into a float for the matcher and
    // falls back to the same 0.95.
    std::string confidence_override = "0.95";
    std::string match_mode = "like";
    std::optional<std::string> note;
};
constexpr auto describe(json::Tag<RulePayload>) {
    using R = RulePayload;
    return json::record<R>(
        "RulePayload", json::required("name", &R::name), json::defaulted("enabled", &R::enabled, true),
        json::defaulted("priority", &R::priority, 100),
        json::optional("counterparty_iban_pattern", &R::counterparty_iban_pattern).omissible(),
        json::optional("counterparty_name_pattern", &R::counterparty_name_pattern).omissible(),
        json::optional("description_pattern", &R::description_pattern).omissible(),
        json::optional("amount_min", &R::amount_min).omissible(),
        json::optional("amount_max", &R::amount_max).omissible(), json::defaulted("direction", &R::direction, "any"),
        json::required("target_account_id", &R::target_account_id),
        json::optional("target_relation_id", &R::target_relation_id).omissible(),
        json::optional("target_vat_code", &R::target_vat_code).omissible(),
        json::defaulted("confidence_override", &R::confidence_override, "0.95"),
        json::defaulted("match_mode", &R::match_mode, "like"), json::optional("note", &R::note).omissible());
}

// A stored rule as the list answers it (18 keys; the company is not sent).
struct RuleRow {
    // The id is "brule_" and 32 hex digits for rules made by create_rule, and it is what the
    // update, delete and toggle paths take.
    std::string id;
    std::string name;
    bool enabled = true;
    std::int64_t priority = 100;
    std::optional<std::string> counterparty_iban_pattern;
    std::optional<std::string> counterparty_name_pattern;
    std::optional<std::string> description_pattern;
    std::optional<std::string> amount_min;
    std::optional<std::string> amount_max;
    std::string direction = "any";
    std::string target_account_id;
    std::optional<std::string> target_relation_id;
    std::optional<std::string> target_vat_code;
    // The same fallback as confidence_or_default in the store, which supplies it when the stored
    // value is not text.
    std::string confidence_override = "0.95";
    std::string match_mode = "like";
    std::optional<std::string> note;
    // Both timestamps are read leniently: a value that is not text is answered as an empty string,
    // not as an error.
    std::string created_at;
    std::string updated_at;
};
constexpr auto describe(json::Tag<RuleRow>) {
    using R = RuleRow;
    return json::record<R>("RuleRow", json::required("id", &R::id), json::required("name", &R::name),
                           json::required("enabled", &R::enabled), json::required("priority", &R::priority),
                           json::optional("counterparty_iban_pattern", &R::counterparty_iban_pattern),
                           json::optional("counterparty_name_pattern", &R::counterparty_name_pattern),
                           json::optional("description_pattern", &R::description_pattern),
                           json::optional("amount_min", &R::amount_min), json::optional("amount_max", &R::amount_max),
                           json::required("direction", &R::direction),
                           json::required("target_account_id", &R::target_account_id),
                           json::optional("target_relation_id", &R::target_relation_id),
                           json::optional("target_vat_code", &R::target_vat_code),
                           json::required("confidence_override", &R::confidence_override),
                           json::required("match_mode", &R::match_mode), json::optional("note", &R::note),
                           json::required("created_at", &R::created_at), json::required("updated_at", &R::updated_at));
}

// The body of the profile save route (14 keys; a saved profile is never built-in).
struct SaveProfileBody {
    // The key of the save: a new id inserts a profile, the id of an existing user profile
    // overwrites that profile.
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::string delimiter;
    bool has_header = true;
    std::int32_t date_column = 0;
    std::string date_format;
    std::int32_t amount_column = 0;
    std::int32_t description_column = 0;
    std::optional<std::int32_t> counterparty_name_column;
    std::optional<std::int32_t> counterparty_iban_column;
    std::optional<std::int32_t> reference_column;
    bool amount_is_signed = true;
    std::optional<std::int32_t> credit_debit_column;
};
// There is no is_builtin key, so a body cannot set the flag; the insert writes a literal 0 for it.
constexpr auto describe(json::Tag<SaveProfileBody>) {
    using R = SaveProfileBody;
    return json::record<R>(
        "SaveProfileBody", json::required("id", &R::id), json::required("name", &R::name),
        json::optional("description", &R::description).omissible(), json::required("delimiter", &R::delimiter),
        json::required("has_header", &R::has_header), json::required("date_column", &R::date_column),
        json::required("date_format", &R::date_format), json::required("amount_column", &R::amount_column),
        json::required("description_column", &R::description_column),
        json::optional("counterparty_name_column", &R::counterparty_name_column).omissible(),
        json::optional("counterparty_iban_column", &R::counterparty_iban_column).omissible(),
        json::optional("reference_column", &R::reference_column).omissible(),
        json::required("amount_is_signed", &R::amount_is_signed),
        json::optional("credit_debit_column", &R::credit_debit_column).omissible());
}

// A stored profile as the list answers it (15 keys; created_at is not sent).
struct ProfileRow {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::string delimiter;
    bool has_header = true;
    std::int32_t date_column = 0;
    std::string date_format;
    std::int32_t amount_column = 1;
    std::int32_t description_column = 2;
    std::optional<std::int32_t> counterparty_name_column;
    std::optional<std::int32_t> counterparty_iban_column;
    std::optional<std::int32_t> reference_column;
    bool amount_is_signed = true;
    std::optional<std::int32_t> credit_debit_column;
    // Guards the profile: a row with this set is refused by both the save and the delete route.
    bool is_builtin = false;
};
constexpr auto describe(json::Tag<ProfileRow>) {
    using R = ProfileRow;
    return json::record<R>(
        "ProfileRow", json::required("id", &R::id), json::required("name", &R::name),
        json::optional("description", &R::description), json::required("delimiter", &R::delimiter),
        json::required("has_header", &R::has_header), json::required("date_column", &R::date_column),
        json::required("date_format", &R::date_format), json::required("amount_column", &R::amount_column),
        json::required("description_column", &R::description_column),
        json::optional("counterparty_name_column", &R::counterparty_name_column),
        json::optional("counterparty_iban_column", &R::counterparty_iban_column),
        json::optional("reference_column", &R::reference_column),
        json::required("amount_is_signed", &R::amount_is_signed),
        json::optional("credit_debit_column", &R::credit_debit_column), json::required("is_builtin", &R::is_builtin));
}

}  // namespace bank_rules
