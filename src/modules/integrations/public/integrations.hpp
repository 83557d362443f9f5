#pragma once
// What providers and other modules use of the integrations framework: configured integrations
// and their store, credential sealing, the event rows a provider stores with their suggested
// bookings, the synchronisation run, draft confirmation, the provider catalogue, the providers'
// configuration records, and the one HTTP client every provider talks through.
//
// A provider family lives in a module of its own (src/modules/<family>/ with a module.cpp and a
// corvanta_module() line naming corvanta_module_integrations among its DEPS). Its install offers
// each provider object:
//
//     void install(api::ModuleRegistry& registry) {
//         registry.add_integration_provider(std::make_shared<MollieProvider>());
//     }
//
// and start-up puts every offered provider into the one registry; nothing here names a provider.
// Every operation is synchronous, keeps no state between calls and may run on any thread.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "http/error.hpp"
#include "json/encode.hpp"
#include "json/enumeration.hpp"
#include "json/output.hpp"
#include "json/record.hpp"
#include "shared/integrations_registry.hpp"
#include "sql/pool.hpp"

namespace integrations {

template <class T>
using Result = std::expected<T, IntegrationError>;

// ---------------------------------------------------------------------------------------------
// Errors and time

// integrations::error::into_api_error (http/error.hpp) logs the error's display text at WARN and
// answers status 400 with the kind's key and the error's parameters in error_params; the carried
// text never leaves the server.
using error::into_api_error;

// Returns the current UTC time as RFC 3339 text with "+00:00", a fraction only when not zero:
// the form of every time stamp of the framework's own tables.
[[nodiscard]] std::string now_text();

// ---------------------------------------------------------------------------------------------
// Configured integrations

// One row of `integrations`, without its credentials.
struct Integration {
    std::string id;
    std::string company_id;
    std::string provider;
    std::string name;
    bool enabled = true;
    bool sandbox = false;
    json::Value config = json::Value::object();  // the parsed config_json, any JSON value
    std::optional<std::string> sync_journal_id;
    std::int64_t sync_interval_minutes = 15;
    std::optional<std::string> last_sync_at;
    std::optional<std::string> last_sync_status;
    std::optional<std::string> last_sync_error;
    std::optional<std::string> last_cursor;
    std::string created_at;
    std::string updated_at;
    bool credentials_stored = false;  // sealed credentials are held (not dropped); never what they are

    // Returns the sixteen keys in field order; "config" is the parsed value, optional texts are
    // null when none; of the credentials only whether they are stored.
    [[nodiscard]] json::Value to_json() const;
};

// Returns the integration with this id in this company; none when that company has no such row.
// Config "config_json parse: ..." for stored configuration that is not JSON, Storage otherwise.
[[nodiscard]] Result<std::optional<Integration>> load_integration(sqlite::Pool& pool, std::string_view id,
                                                                  std::string_view company_id);
// As load_integration without the company condition.
[[nodiscard]] Result<std::optional<Integration>> load_integration_by_id(sqlite::Pool& pool, std::string_view id);
// Returns the company's integrations by provider, then name (byte order); one row that does not
// decode fails the whole list.
[[nodiscard]] Result<std::vector<Integration>> list_integrations(sqlite::Pool& pool, std::string_view company_id);
// Deletes one integration row (its events and runs stay); NotFound carrying the id when none.
[[nodiscard]] Result<void> delete_integration(sqlite::Pool& pool, std::string_view id, std::string_view company_id);
// Returns the decrypted credentials of the integration with this id, parsed as JSON. Callers load
// the integration within its company first: no company condition here. NotFound, Crypto, Storage;
// InvalidCredentials "credentials must be entered again" when they were dropped (an empty blob).
[[nodiscard]] Result<json::Value> load_credentials(sqlite::Pool& pool, const MasterKey& key, std::string_view id);
// Returns true when any integration holds stored credentials (sealed under the master key); false
// when none does (dropped credentials are an empty blob). Reads one row at most.
[[nodiscard]] Result<bool> holds_sealed_credentials(sqlite::Pool& pool);
// Returns whether `key` opens stored credentials: true when one of the first sixteen stored blobs
// opens under it, false when none does, nullopt when no integration holds any.
[[nodiscard]] Result<std::optional<bool>> opens_stored_credentials(sqlite::Pool& pool, const MasterKey& key);
// Returns whether `key` opens the values sealed in the database whose place is known (company
// "default"'s sealed settings, then the stored credentials; up to sixteen of each): true when one
// opens, false when every one tried fails, nullopt when there is none to try. Storage error when
// the database cannot be read.
[[nodiscard]] Result<std::optional<bool>> key_opens_sealed_values(sqlite::Pool& pool, const MasterKey& key);

// ---------------------------------------------------------------------------------------------
// Credential sealing: AES-256-GCM under the master key, blob = 12-byte nonce || ciphertext ||
// 16-byte tag, no associated data.

// Returns the blob of the plaintext under a fresh random nonce; Crypto when the cipher refuses.
[[nodiscard]] Result<std::vector<std::uint8_t>> encrypt_credentials(const MasterKey& key, std::string_view plaintext);
// Returns the plaintext of a blob; Crypto "ciphertext too short" below 28 bytes, Crypto "decrypt
// failed (wrong master-key or corrupt blob)" when the tag does not verify.
[[nodiscard]] Result<std::string> decrypt_credentials(const MasterKey& key, std::span<const std::uint8_t> blob);

// Returns `error` with each credential value in its text (every text of `credentials`, at any
// depth, of at least 4 characters) replaced by "[redacted]", in each form an answer may echo it in
// (secret_mask::echoed_forms: as is, URL query and form encoded, JSON-escaped, hex, base64) and as
// the basic-auth token of any two of the texts: a provider that echoes a key in its error answer
// must not put the key in the log, wherever the error is written.
[[nodiscard]] IntegrationError without_credentials(IntegrationError error, const json::Value& credentials);
// Returns without_credentials(error, credentials) with the installation's own secrets masked in
// its text as well (secret_mask::installation_secrets of `pool`, opened with `master_key`): for
// every error that quotes a provider's answer before it is shown or logged.
[[nodiscard]] IntegrationError without_credentials(IntegrationError error, const json::Value& credentials,
                                                   sqlite::Pool& pool, const MasterKey& master_key);

// ---------------------------------------------------------------------------------------------
// Suggested bookings

// One proposed line: books its debit when that is above zero, else its credit.
struct SuggestedLine {
    std::string account_id;
    core::Decimal debit;
    core::Decimal credit;
    std::string description;
    std::optional<std::string> relation_id;  // key left out when none
    // The booked invoice the line pays: booked with that invoice's number and relation.
    std::optional<std::string> matched_transaction_id;
    // The number of the owed line it pays in that booking (one booking may hold two); key left
    // out when none.
    std::optional<std::string> matched_invoice_ref = {};
};
constexpr auto describe(json::Tag<SuggestedLine>) {
    using R = SuggestedLine;
    return json::record<R>(
        "SuggestedLine", json::required("account_id", &R::account_id), json::required("debit", &R::debit),
        json::required("credit", &R::credit), json::required("description", &R::description),
        json::optional("relation_id", &R::relation_id).left_out_of_results_when_absent(),
        json::optional("matched_transaction_id", &R::matched_transaction_id).left_out_of_results_when_absent(),
        json::optional("matched_invoice_ref", &R::matched_invoice_ref).left_out_of_results_when_absent());
}

// The booking a provider proposes for one fetched item; with issues it is never booked.
struct SuggestedBooking {
    std::string date;  // "%Y-%m-%d", checked only when confirmed
    std::string description;
    std::vector<SuggestedLine> lines;
    std::vector<std::string> issues;  // translation keys, e.g. "integrations.draft.issue.revenue_missing"
    // What a reviewer should know of lines that still book as proposed (translation keys, e.g.
    // "integrations.draft.note.zero_rate_on_high_rate_account"); unlike an issue it holds nothing
    // back. Absent where there is none, so drafts stored without it read as they did.
    std::optional<std::vector<std::string>> notes;
};
constexpr auto describe(json::Tag<SuggestedBooking>) {
    using R = SuggestedBooking;
    return json::record<R>("SuggestedBooking", json::required("date", &R::date),
                           json::required("description", &R::description), json::required("lines", &R::lines),
                           json::required("issues", &R::issues),
                           json::optional("notes", &R::notes).omissible().left_out_of_results_when_absent());
}

// Why a provider matched an event.
struct MatchReason {
    std::string i18n_key;               // e.g. "match.reason.no_match"
    std::optional<std::string> detail;  // null when none; the key is always written
};
constexpr auto describe(json::Tag<MatchReason>) {
    using R = MatchReason;
    return json::record<R>("MatchReason", json::required("i18n_key", &R::i18n_key),
                           json::optional("detail", &R::detail));
}

// The outcome of matching one payment against the books.
struct MatchOutcome {
    std::vector<MatchReason> reasons;
    std::optional<std::string> matched_invoice_id;
    std::optional<std::string> matched_relation_id;
    std::string confidence = "none";  // "high", "medium", "low" or "none"
};

// Returns one reason "match.reason.no_match" without detail, nothing matched, confidence "none".
[[nodiscard]] MatchOutcome no_match();

// Where a provider's fee is booked.
enum class FeePattern { InBooking, Separate };
constexpr auto describe(json::Tag<FeePattern>) {
    return json::enumeration<FeePattern>("FeePattern",
                                         {{"in_booking", FeePattern::InBooking}, {"separate", FeePattern::Separate}});
}

// Which drafts the run after a sync books without review.
enum class AutoConfirmMode { Never, GreenOnly, Always };
constexpr auto describe(json::Tag<AutoConfirmMode>) {
    return json::enumeration<AutoConfirmMode>("AutoConfirmMode", {{"never", AutoConfirmMode::Never},
                                                                  {"green_only", AutoConfirmMode::GreenOnly},
                                                                  {"always", AutoConfirmMode::Always}});
}

// Returns those of `account_ids` the company's chart holds, each once. Storage on failure.
[[nodiscard]] Result<std::vector<std::string>> accounts_in_chart(sqlite::Connection& connection,
                                                                 std::string_view company_id,
                                                                 std::span<const std::string> account_ids);
// As accounts_in_chart on one pooled connection.
[[nodiscard]] Result<std::vector<std::string>> accounts_in_chart(sqlite::Pool& pool, std::string_view company_id,
                                                                 std::span<const std::string> account_ids);
// Returns the accounts the booking's lines name that the company's chart lacks, each once, in line
// order: what a confirmation would be refused for. Storage on failure.
[[nodiscard]] Result<std::vector<std::string>> accounts_missing(sqlite::Connection& connection,
                                                                std::string_view company_id,
                                                                const SuggestedBooking& booking);

// Returns the compact JSON text stored in suggested_lines_json. Never fails.
[[nodiscard]] std::string suggestion_text(const SuggestedBooking& booking);
// Returns the compact JSON array stored in match_reasons_json. Never fails.
[[nodiscard]] std::string match_reasons_text(const std::vector<MatchReason>& reasons);
// Returns the suggestion of a stored text; none when absent or when it does not decode whole.
[[nodiscard]] std::optional<SuggestedBooking> parse_suggestion(std::optional<std::string_view> text);
// Returns the mode of a stored config_json: "green_only" and "always" exactly, else never.
[[nodiscard]] AutoConfirmMode auto_confirm_mode_of(std::string_view config_json);

// ---------------------------------------------------------------------------------------------
// Fetched items

// One row a provider stores in integration_events; id and processed_at are made on insertion.
struct EventRow {
    std::string integration_id;
    std::string company_id;
    std::string provider;  // the provider kind
    std::string external_id;
    std::string event_type;
    std::string payload_json;
    std::optional<std::string> match_confidence;      // "high", "medium", "low", "none"
    std::optional<std::string> match_reasons_json;    // match_reasons_text
    std::optional<std::string> suggested_lines_json;  // suggestion_text
    std::optional<std::string> matched_invoice_id;
    std::optional<std::string> matched_relation_id;
    std::optional<std::string> match_status;  // "pending_review", "settlement_pending_bank" or none
};

// Stores the rows with INSERT OR IGNORE in one transaction: an item already stored (same
// integration, external id and event type) stays as it is. Returns how many rows were new;
// Storage on a failure (nothing stored then).
[[nodiscard]] Result<std::size_t> insert_events(sqlite::Pool& pool, std::span<const EventRow> rows);

// Stores one row under `id`, stamped `processed_at`, with INSERT OR IGNORE on the caller's
// connection (inside its transaction, if it has one open); returns whether it was new. Storage on
// a failure.
[[nodiscard]] Result<bool> insert_event(sqlite::Connection& connection, std::string_view id,
                                        std::string_view processed_at, const EventRow& row);
// As above, on a pooled connection.
[[nodiscard]] Result<bool> insert_event(sqlite::Pool& pool, std::string_view id, std::string_view processed_at,
                                        const EventRow& row);

// A stored event as a provider that revisits it reads it back.
struct StoredEvent {
    std::string id;
    std::string external_id;
    std::string event_type;
    std::string payload_json;                 // events_in_status only; "" when not text
    std::optional<std::string> match_status;  // none while unmatched
};

// Returns whether the company holds an event of that provider, external id and type stored by an
// integration other than `integration_id` (a deleted one included) that waits for review or is
// booked; a rejected one does not count. Storage on a failure.
[[nodiscard]] Result<bool> drafted_elsewhere(sqlite::Pool& pool, std::string_view company_id,
                                             std::string_view integration_id, std::string_view provider,
                                             std::string_view external_id, std::string_view event_type);

// Returns the integration's event of that external id and type, on the caller's connection;
// Storage on a failure or when the stored row does not decode.
[[nodiscard]] Result<std::optional<StoredEvent>> find_event(sqlite::Connection& connection,
                                                            std::string_view integration_id,
                                                            std::string_view external_id, std::string_view event_type);

// Returns the company's events of the integration of one of `event_types` in `match_status`, in
// storage order; Storage on a failure or when a row does not decode.
[[nodiscard]] Result<std::vector<StoredEvent>> events_in_status(sqlite::Pool& pool, std::string_view integration_id,
                                                                std::string_view company_id,
                                                                std::span<const std::string_view> event_types,
                                                                std::string_view match_status);

// The match columns a provider sets on a stored event.
struct EventMatch {
    std::optional<std::string> match_confidence;
    std::optional<std::string> match_reasons_json;
    std::optional<std::string> suggested_lines_json;
    std::optional<std::string> match_status;
    std::optional<std::string> payload_json;  // replaces the stored payload when given
};

// Sets the match columns of the company's event `id` while its status is still `current` (none:
// unmatched), on the caller's connection; returns whether the row changed (no: another matching
// got there first). Storage on a failure.
[[nodiscard]] Result<bool> set_event_match(sqlite::Connection& connection, std::string_view company_id,
                                           std::string_view id, const std::optional<std::string>& current,
                                           const EventMatch& match);

// ---------------------------------------------------------------------------------------------
// Synchronisation runs

// Returns the enabled integrations of every company that are due: never synced, a last sync that
// is not RFC 3339, or at least sync_interval_minutes whole minutes ago. A row that does not
// decode is logged and skipped; the others still come back. Storage when the query fails.
[[nodiscard]] Result<std::vector<Integration>> list_due(sqlite::Pool& pool);

// Runs one synchronisation of the integration in the company: loads it (NotFound, Config
// "integration disabled"), its provider (UnknownProvider) and credentials, calls sync, writes the
// last-sync columns and one integration_runs row, an "integration.sync" audit row for the trigger
// "scheduled", and, unless the sync failed, books what auto-confirmation allows. A run the
// provider stopped at a bound of its limits (SyncOutcome::cap) is recorded as "error" under
// cap_key, keeping what it stored and the cursor it reached, and confirms nothing. Returns the provider's outcome or
// its error.
[[nodiscard]] Result<SyncOutcome> run_integration_sync(sqlite::Pool& pool, const IntegrationsContext& context,
                                                       std::string_view integration_id, std::string_view company_id,
                                                       std::string_view trigger);

// Runs one pass of the background loop: every due integration, one after the other. Never fails.
void sync_due_integrations(sqlite::Pool& pool, const IntegrationsContext& context);

// ---------------------------------------------------------------------------------------------
// Drafts

// A confirmed draft and the transaction it booked.
struct ConfirmedDraft {
    std::string draft_id;
    std::int64_t transaction_id = 0;
    // Approval requests the booking opened; the approvers are mailed once it has committed.
    std::int64_t approval_requests = 0;
};

// Books a pending draft through the ledger's writer and marks it 'confirmed' ('auto_booked' when
// `automatic`) in the same write transaction, only while it is still 'pending_review': two
// confirmations of one draft never both book. Config for a draft that is not pending, has no
// valid suggestion, lists issues, has no journal, a bad date, a zero line or is refused by the
// books; NotFound for an unknown draft; Storage otherwise.
// The booking passes the company's approval rules, `requested_by` (the confirming user, none for
// the automatic confirmation) naming the requester of any request it opens.
// What the draft-booked hook writes commits with it; the hook's error refuses the confirmation.
[[nodiscard]] Result<ConfirmedDraft> confirm_draft(sqlite::Pool& pool, std::string_view company_id,
                                                   std::string_view draft_id,
                                                   const std::optional<std::string>& journal_override, bool automatic,
                                                   const std::optional<std::string>& requested_by = std::nullopt);

// Books the integration's pending drafts its auto_confirm_mode allows (none without a sync
// journal); returns how many were booked. Never fails: a refused draft is logged and stays.
[[nodiscard]] std::size_t auto_confirm_pending(sqlite::Pool& pool, std::string_view integration_id,
                                               std::string_view company_id);

// Matches waiting payouts of an integration to bank lines; returns how many became drafts.
using PayoutMatcher =
    std::function<Result<std::uint64_t>(const IntegrationsContext& context, const Integration& integration)>;

// Sets the matcher POST /api/v1/integrations/match-payouts runs (call from a module's install);
// without one the route answers 0 matched. Thread-safe.
void set_payout_matcher(PayoutMatcher matcher);

// What a provider family writes with the booking of one of its drafts, inside the confirmation's
// write transaction on `connection` (the draft's event id, the booking's number); an error refuses
// the confirmation and nothing of it is stored.
using DraftBookedHook = std::function<Result<void>(sqlite::Connection& connection, std::string_view company_id,
                                                   std::string_view draft_id, std::int64_t transaction_id)>;

// Sets the hook confirm_draft runs for every draft it books (call from a module's install);
// without one a booking writes nothing more. Thread-safe.
void set_draft_booked_hook(DraftBookedHook hook);

// ---------------------------------------------------------------------------------------------
// Provider catalogue: what the browser offers, a fixed list beside the registry.

enum class CatalogCategory { Payment, Psd2Bank, Webshop, Payroll, Crm };
enum class CatalogStatus { Available, Beta, ComingSoon };

// Return "payment", "psd2_bank", "webshop", "payroll", "crm" / "available", "beta", "coming_soon".
[[nodiscard]] std::string_view to_string(CatalogCategory category) noexcept;
[[nodiscard]] std::string_view to_string(CatalogStatus status) noexcept;

// An account a provider books on that its configuration may leave to the company's chart: the
// configuration member that would name it, what is booked on it, and the accounts the shipped
// charts keep for that role, in preference (the first of them the chart holds is taken).
struct AccountRole {
    std::string member;
    std::string role;
    std::vector<std::string> accounts;
};

// One provider the browser may offer, with its settings form.
struct CatalogEntry {
    std::string kind;
    std::string label_key;        // "integrations.provider." + kind
    std::string description_key;  // "integrations.description." + kind
    CatalogCategory category = CatalogCategory::Payment;
    CatalogStatus status = CatalogStatus::Available;
    bool supports_sandbox = false;
    std::vector<FieldSpec> credential_fields;
    std::vector<FieldSpec> config_fields;
    std::optional<std::string> docs_url;
    // The accounts taken from the chart by role where the configuration names none; not offered.
    std::vector<AccountRole> account_roles;

    // Returns the nine keys in field order (docs_url null when none).
    [[nodiscard]] json::Value to_json() const;
};

// Returns the settings form of a payroll service ("loket", "nmbrs" or "employes"): the id of the
// administration it reads (required), then the nine accounts of the payroll journal, each
// optional with its default as placeholder (Loket explains five of them). Empty for any other
// kind. Pure.
[[nodiscard]] std::vector<FieldSpec> payroll_config_fields(std::string_view kind);

// Returns the nine accounts of the payroll journal in its line order, each with its role: wages,
// employer_social_charges, employer_pension, holiday_allowance (costs), wage_tax,
// pension_payable, net_wages_payable, holiday_allowance_payable, social_charges_payable. Social
// charges and pension premiums fall back to the wages where a chart has no 48300, net wages are
// kept apart on 17100 where a chart does so, the wage tax goes on 16100 where there is no 17000.
// Pure.
[[nodiscard]] std::vector<AccountRole> payroll_account_roles();

// Returns the twelve entries in their fixed order, built afresh. Pure.
[[nodiscard]] std::vector<CatalogEntry> build_catalog();
// Returns the entry of exactly that kind (case counts); none when there is none. Pure.
[[nodiscard]] std::optional<CatalogEntry> find_catalog_entry(std::string_view kind);

// ---------------------------------------------------------------------------------------------
// Provider configuration records, decoded afresh from an integration's configuration for each
// operation. A record that does not decode is replaced by its fallback, the default-made record.

// How Mollie payments become drafts.
struct MollieBookingConfig {
    std::optional<std::string> bank_mollie_account_id;
    std::optional<std::string> fee_account_id;
    FeePattern fee_pattern = FeePattern::InBooking;
    std::optional<std::string> default_revenue_account_id;
    AutoConfirmMode auto_confirm_mode = AutoConfirmMode::Never;
};
constexpr auto describe(json::Tag<MollieBookingConfig>) {
    using R = MollieBookingConfig;
    return json::record<R>("MollieBookingConfig", json::optional("bank_mollie_account_id", &R::bank_mollie_account_id),
                           json::optional("fee_account_id", &R::fee_account_id),
                           json::defaulted("fee_pattern", &R::fee_pattern, FeePattern::InBooking),
                           json::optional("default_revenue_account_id", &R::default_revenue_account_id),
                           json::defaulted("auto_confirm_mode", &R::auto_confirm_mode, AutoConfirmMode::Never));
}

// How Stripe charges become drafts (read in Mollie form).
struct StripeBookingConfig {
    std::optional<std::string> bank_stripe_account_id;
    std::optional<std::string> fee_account_id;
    std::optional<std::string> default_revenue_account_id;
    FeePattern fee_pattern = FeePattern::InBooking;
    std::optional<std::string> default_revenue;
    AutoConfirmMode auto_confirm_mode = AutoConfirmMode::Never;

    // Returns the record in Mollie form: bank_mollie_account_id takes bank_stripe_account_id.
    [[nodiscard]] MollieBookingConfig to_mollie_form() const;
};
constexpr auto describe(json::Tag<StripeBookingConfig>) {
    using R = StripeBookingConfig;
    return json::record<R>("StripeBookingConfig", json::optional("bank_stripe_account_id", &R::bank_stripe_account_id),
                           json::optional("fee_account_id", &R::fee_account_id),
                           json::optional("default_revenue_account_id", &R::default_revenue_account_id),
                           json::defaulted("fee_pattern", &R::fee_pattern, FeePattern::InBooking),
                           json::optional("default_revenue", &R::default_revenue),
                           json::defaulted("auto_confirm_mode", &R::auto_confirm_mode, AutoConfirmMode::Never));
}

// How Mollie settlements are matched and booked.
struct MollieSettlementConfig {
    std::optional<std::string> bank_account_id;
    std::optional<std::string> bank_mollie_account_id;
};
constexpr auto describe(json::Tag<MollieSettlementConfig>) {
    using R = MollieSettlementConfig;
    return json::record<R>("MollieSettlementConfig", json::optional("bank_account_id", &R::bank_account_id),
                           json::optional("bank_mollie_account_id", &R::bank_mollie_account_id));
}

// How Stripe payouts are matched and booked.
struct StripePayoutConfig {
    std::optional<std::string> bank_account_id;
    std::optional<std::string> bank_stripe_account_id;
};
constexpr auto describe(json::Tag<StripePayoutConfig>) {
    using R = StripePayoutConfig;
    return json::record<R>("StripePayoutConfig", json::optional("bank_account_id", &R::bank_account_id),
                           json::optional("bank_stripe_account_id", &R::bank_stripe_account_id));
}

// How web-shop orders become drafts.
struct WebshopBookingConfig {
    std::optional<std::string> bank_webshop_account_id;
    std::optional<std::string> default_revenue_account_id;
    std::optional<std::string> vat_account_id;
    AutoConfirmMode auto_confirm_mode = AutoConfirmMode::Never;
};
constexpr auto describe(json::Tag<WebshopBookingConfig>) {
    using R = WebshopBookingConfig;
    return json::record<R>("WebshopBookingConfig",
                           json::optional("bank_webshop_account_id", &R::bank_webshop_account_id),
                           json::optional("default_revenue_account_id", &R::default_revenue_account_id),
                           json::optional("vat_account_id", &R::vat_account_id),
                           json::defaulted("auto_confirm_mode", &R::auto_confirm_mode, AutoConfirmMode::Never));
}

// How payroll summaries become drafts; every account has a default id, the account of that role
// in the shipped charts: wages 48200, social charges (pension premiums among them) 48300, the wage
// tax and the premiums paid with it 17000, what is owed to employees and the pension fund 16100.
struct PayrollBookingConfig {
    std::string bruto_loon_account_id = "48200";
    std::string sociale_lasten_kosten_account_id = "48300";
    std::string pensioen_kosten_account_id = "48300";
    std::string vakantiegeld_kosten_account_id = "48200";
    std::string loonheffing_account_id = "17000";
    std::string pensioen_te_betalen_account_id = "16100";
    std::string netto_te_betalen_account_id = "16100";
    std::string vakantiegeld_reservering_account_id = "16100";
    std::string sociale_lasten_te_betalen_account_id = "17000";
    AutoConfirmMode auto_confirm_mode = AutoConfirmMode::Never;
};
constexpr auto describe(json::Tag<PayrollBookingConfig>) {
    using R = PayrollBookingConfig;
    return json::record<R>(
        "PayrollBookingConfig", json::defaulted("bruto_loon_account_id", &R::bruto_loon_account_id, "48200"),
        json::defaulted("sociale_lasten_kosten_account_id", &R::sociale_lasten_kosten_account_id, "48300"),
        json::defaulted("pensioen_kosten_account_id", &R::pensioen_kosten_account_id, "48300"),
        json::defaulted("vakantiegeld_kosten_account_id", &R::vakantiegeld_kosten_account_id, "48200"),
        json::defaulted("loonheffing_account_id", &R::loonheffing_account_id, "17000"),
        json::defaulted("pensioen_te_betalen_account_id", &R::pensioen_te_betalen_account_id, "16100"),
        json::defaulted("netto_te_betalen_account_id", &R::netto_te_betalen_account_id, "16100"),
        json::defaulted("vakantiegeld_reservering_account_id", &R::vakantiegeld_reservering_account_id, "16100"),
        json::defaulted("sociale_lasten_te_betalen_account_id", &R::sociale_lasten_te_betalen_account_id, "17000"),
        json::defaulted("auto_confirm_mode", &R::auto_confirm_mode, AutoConfirmMode::Never));
}

// Which Loket salary administration is read.
struct LoketConfig {
    std::optional<std::string> salary_administration_id;
    std::optional<std::string> mock_base_url;
};
constexpr auto describe(json::Tag<LoketConfig>) {
    using R = LoketConfig;
    return json::record<R>("LoketConfig", json::optional("salary_administration_id", &R::salary_administration_id),
                           json::optional("mock_base_url", &R::mock_base_url));
}

// Which Nmbrs (or Employes) company is read.
struct NmbrsConfig {
    std::optional<std::string> company_id;
    std::optional<std::string> mock_base_url;
};
constexpr auto describe(json::Tag<NmbrsConfig>) {
    using R = NmbrsConfig;
    return json::record<R>("NmbrsConfig", json::optional("company_id", &R::company_id),
                           json::optional("mock_base_url", &R::mock_base_url));
}
using EmployesConfig = NmbrsConfig;

// Which Shopify shop is read.
struct ShopifyConfig {
    std::optional<std::string> shop_domain;
    std::optional<std::string> mock_base_url;
};
constexpr auto describe(json::Tag<ShopifyConfig>) {
    using R = ShopifyConfig;
    return json::record<R>("ShopifyConfig", json::optional("shop_domain", &R::shop_domain),
                           json::optional("mock_base_url", &R::mock_base_url));
}

// Which WooCommerce shop is read.
struct WooConfig {
    std::optional<std::string> shop_url;
    std::optional<std::string> mock_base_url;
};
constexpr auto describe(json::Tag<WooConfig>) {
    using R = WooConfig;
    return json::record<R>("WooConfig", json::optional("shop_url", &R::shop_url),
                           json::optional("mock_base_url", &R::mock_base_url));
}

// Which Pipedrive company is read.
struct PipedriveConfig {
    std::optional<std::string> company_domain;
};
constexpr auto describe(json::Tag<PipedriveConfig>) {
    using R = PipedriveConfig;
    return json::record<R>("PipedriveConfig", json::optional("company_domain", &R::company_domain));
}

// Decodes one configuration record from a configuration value (unknown keys ignored, an array
// read by position); none when it does not decode. Never logs why.
template <class T>
[[nodiscard]] std::optional<T> decode_config(const json::Value& config);

// As decode_config, the default-made record (the record's fallback) when it does not decode.
template <class T>
[[nodiscard]] T config_or_fallback(const json::Value& config) {
    auto decoded = decode_config<T>(config);
    return decoded ? std::move(*decoded) : T{};
}

// ---------------------------------------------------------------------------------------------
// The one HTTP client of every provider: libcurl, a time-out for the whole exchange, no
// redirect followed, verified TLS, answers capped, the user agent "Corvanta/0.95.33". Secret
// header lines and URLs marked as holding a token are never logged nor put into error texts.
// Plain http goes only to loopback hosts; every other address must be https.

// The user agent of every provider request.
inline constexpr std::string_view user_agent = "Corvanta/0.95.33";

// Answer bytes kept at most unless a request says otherwise: 8 MiB.
inline constexpr std::size_t provider_answer_limit = std::size_t{8} << 20;

// One request to a provider.
struct HttpRequest {
    std::string method = "GET";               // "GET", "POST", "PUT", "PATCH" or "DELETE"
    std::string url;                          // https, or http(s) to a loopback host
    std::vector<std::string> headers;         // whole lines "Name: value"
    std::vector<std::string> secret_headers;  // auth lines: sent, never logged or quoted
    std::optional<std::string> body;          // sent as is; name its Content-Type in headers
    bool url_holds_secret = false;            // a token in the URL: never logged or quoted
    std::size_t answer_limit = provider_answer_limit;
    // An address a company stored (a shop's): https only, loopback included, and sent only to a
    // host every address of which, once resolved, is public (outbound_http::public_address).
    bool public_host_only = false;
};

// An answer that arrived whole, whatever its status.
struct HttpAnswer {
    long status = 0;
    std::string body;

    // True for 2xx.
    [[nodiscard]] bool ok() const noexcept { return status >= 200 && status < 300; }
};

// Sends provider requests with one time-out. Cheap to copy; thread-safe (a handle per call).
class HttpClient {
public:
    explicit HttpClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}
    // Returns the answer; Config for an address that is neither https nor a loopback host or for
    // a method not offered, Network for every transport failure (its text names the host, never
    // a URL marked as holding a token), a time-out and an answer past the cap.
    [[nodiscard]] Result<HttpAnswer> send(const HttpRequest& request) const;
    // A GET of `url` with the secret header lines.
    [[nodiscard]] Result<HttpAnswer> get(std::string url, std::vector<std::string> secret_headers = {}) const;
    // The time-out of every request.
    [[nodiscard]] std::chrono::milliseconds timeout() const noexcept { return timeout_; }

private:
    std::chrono::milliseconds timeout_;
};

// Returns a client with that time-out (15 s for most providers, 20 s for Loket, Employes and the
// web shops, 30 s for Nmbrs).
[[nodiscard]] Result<HttpClient> http_client(std::chrono::seconds timeout);

// True when the URL's host is "localhost", an IPv4 127.0.0.0/8 address or [::1]. Pure.
[[nodiscard]] bool is_loopback_url(std::string_view url) noexcept;

// How an empty `mock_base_url` text counts.
enum class MockRule { AnyText, NonEmptyText };

// True when `address`, a configured stand-in for a provider, may be used: fake services are
// allowed (fake_services_allowed) and it names a loopback host. A refused address is logged at
// WARN, without the address.
[[nodiscard]] bool fake_service_usable(std::string_view address);

// Returns the configuration's `mock_base_url` when it is a text (non-empty under NonEmptyText)
// that fake_service_usable accepts; none otherwise.
[[nodiscard]] std::optional<std::string> fake_service_address(const json::Value& config,
                                                              MockRule rule = MockRule::AnyText);

// Returns the address a provider talks to: fake_service_address when there is one, otherwise
// `default_base`, the provider's own https address.
[[nodiscard]] std::string base_url(const json::Value& config, std::string_view default_base,
                                   MockRule rule = MockRule::AnyText);

// The configuration keys the providers build the addresses they send credentials to from.
inline constexpr std::array<std::string_view, 4> address_keys = {"mock_base_url", "shop_url", "shop_domain",
                                                                 "company_domain"};

// True when the two configurations differ in any of address_keys (a key given in one and not the
// other counts as a difference; a configuration that is no object holds none). Pure.
[[nodiscard]] bool addresses_differ(const json::Value& before, const json::Value& after);

// Refuses a configuration that names a stand-in the server does not allow, before it is stored:
// Config "mock_base_url refused: fake services are not allowed" for any `mock_base_url` while
// fake services are off, Config "mock_base_url must be a loopback address" for a text that is
// neither empty nor loopback while they are on.
[[nodiscard]] Result<void> check_fake_service_address(const json::Value& config);

// Returns the address unchanged when it is https, or any scheme to a loopback host; Config
// "<what> must be https" otherwise. For addresses made from configured hosts (shops).
[[nodiscard]] Result<std::string> require_https(std::string url, std::string_view what);

// ---------------------------------------------------------------------------------------------
// Text and JSON helpers of the provider clients. Pure unless stated.

// Returns the first `limit` characters (code points) followed by U+2026 when longer.
[[nodiscard]] std::string truncate_for_error(std::string_view text, std::size_t limit = 200);
// Percent-encodes every byte but A-Z a-z 0-9 - . _ ~ (upper-case hex).
[[nodiscard]] std::string url_encode(std::string_view text);
// Returns "Basic " + base64(user ":" secret).
[[nodiscard]] std::string basic_auth(std::string_view user, std::string_view secret);
// Replaces & < > " ' by their XML entities, "&" first.
[[nodiscard]] std::string xml_escape(std::string_view text);

// The deepest nesting of lists and objects a provider answer may have.
inline constexpr std::size_t max_provider_answer_depth = 64;
// Texts this system stored itself (an integration's configuration, a kept payload) were checked
// when they came in: they are read at any depth, as they always were.
inline constexpr std::size_t stored_json_depth = std::numeric_limits<std::size_t>::max();

// How a number with a fraction or an exponent is held by parse_json_keeping_numbers.
enum class WrittenNumber {
    Text,    // a JSON string of its text: indistinguishable from a string the provider sent
    Marked,  // a binary value of subtype written_number_subtype holding its text
    Double,  // the nearest double, as a plain JSON reader holds it (for payloads kept as received)
};
// Subtype of the binary values holding a number's written text; JSON text never yields binary.
inline constexpr std::uint64_t written_number_subtype = 0x4e;

// Why a text did not read: no JSON (the JSON library's message), or nested too deep
// ("nested deeper than N levels").
struct JsonTextError {
    enum class Kind { NotJson, TooDeep };
    Kind kind = Kind::NotJson;
    std::string text;
};

// The one reader of provider JSON (answers, stored configurations and payloads), in time linear
// in the text: takes exactly the texts the JSON library takes that nest at most `max_depth`
// lists and objects deep and hold no NUL byte (where the library ends its input, leaving the rest
// unread), and gives the tree it gives (a repeated key keeps its first place and takes the later
// value); integers stay numbers, every other number is held in `form`.
[[nodiscard]] std::expected<json::Value, JsonTextError> parse_json_keeping_numbers(
    std::string_view text, WrittenNumber form, std::size_t max_depth = max_provider_answer_depth);

// Parses a provider answer keeping every number's exact text: a number with a fraction or an
// exponent becomes a JSON string of its text, integers stay numbers. Provider error on bad JSON
// and on lists and objects nested deeper than max_provider_answer_depth.
[[nodiscard]] Result<json::Value> parse_provider_json(std::string_view text);

// Parses a provider answer by parse_json_keeping_numbers in `form`; Provider "parse JSON: <why>"
// when it is no JSON or nests deeper than max_provider_answer_depth.
[[nodiscard]] Result<json::Value> parse_answer_json(std::string_view text, WrittenNumber form);

// Reads a JSON text this system stored (numbers as a plain JSON reader holds them, any depth);
// nullopt when it is no JSON.
[[nodiscard]] std::optional<json::Value> parse_stored_json(std::string_view text);

// Returns the decimal at `key` of an object: a text that parses, an integer exactly, a fractional
// number from its shortest text (never through arithmetic on a double); zero otherwise.
[[nodiscard]] core::Decimal json_decimal(const json::Value& object, std::string_view key);

// One item of a provider list: its "id", its "status" or "unknown", and the item as JSON text.
struct ItemTriple {
    std::string id;
    std::string status;
    std::string json;
};

// Keeps the elements whose "id" is a text, in order.
[[nodiscard]] std::vector<ItemTriple> collect_items(const json::Value& list);

// A page of a provider list and the cursor of the next page.
template <class Item>
struct ListPage {
    std::vector<Item> items;
    std::optional<std::string> cursor;
};

namespace mollie {
// A settlement: "id", "status" or "unknown", "reference" or "", the object as JSON text.
struct SettlementItem {
    std::string id;
    std::string status;
    std::string reference;
    std::string json;
};
// Returns the "from=" value of a next-page link (as written, not percent-decoded); none without.
[[nodiscard]] std::optional<std::string> next_cursor(std::string_view link);
// Reads "/_embedded/payments" and "/_links/next/href".
[[nodiscard]] ListPage<ItemTriple> embedded_payments(const json::Value& page);
// Reads "/_embedded/settlements" and "/_links/next/href".
[[nodiscard]] ListPage<SettlementItem> embedded_settlements(const json::Value& page);
}  // namespace mollie

namespace stripe {
// A payout: "id", "status" or "unknown", "statement_descriptor" or "", the object as JSON text.
struct PayoutItem {
    std::string id;
    std::string status;
    std::string statement_descriptor;
    std::string json;
};
// Reads "data" as charges; cursor = last id when "has_more" is true.
[[nodiscard]] ListPage<ItemTriple> charges_page(const json::Value& page);
// Reads "data" as payouts; cursor = last id when "has_more" is true.
[[nodiscard]] ListPage<PayoutItem> payouts_page(const json::Value& page);
// Returns minor units as a decimal: scale 0 for the sixteen zero-decimal currencies, else 2.
[[nodiscard]] core::Decimal amount_from_minor(std::int64_t amount, std::string_view currency);
}  // namespace stripe

namespace hubspot {
// Returns the HubSpot API root or a loopback mock (any text).
[[nodiscard]] std::string base_url(const json::Value& config);
}  // namespace hubspot

namespace payroll {
// Return each provider's API base or a loopback mock (non-empty text).
[[nodiscard]] std::string loket_base_url(const json::Value& config);
[[nodiscard]] std::string nmbrs_base_url(const json::Value& config);
[[nodiscard]] std::string employes_base_url(const json::Value& config);
// Returns EmployesConfig with a non-empty company_id; Config "company_id missing" otherwise.
[[nodiscard]] Result<EmployesConfig> employes_config(const json::Value& config);

// Nmbrs credentials, both non-empty.
struct NmbrsCredentials {
    std::string username;
    std::string token;
};
// InvalidCredentials "username missing" / "token missing".
[[nodiscard]] Result<NmbrsCredentials> nmbrs_credentials(const json::Value& credentials);
// Returns the twelve-line SOAP 1.1 request of `operation` holding `body` (inserted as given).
[[nodiscard]] std::string nmbrs_soap_envelope(std::string_view username, std::string_view token,
                                              std::string_view operation, std::string_view body);
}  // namespace payroll

namespace webshops {
// Returns a loopback mock, else "https://<domain>/admin/api/2024-07"; Config "shop_domain missing".
[[nodiscard]] Result<std::string> shopify_base_url(const json::Value& config);
// Returns a loopback mock, else the https shop URL + "/wp-json/wc/v3"; Config "shop_url missing"
// or "shop_url must be https".
[[nodiscard]] Result<std::string> woocommerce_base_url(const json::Value& config);

// WooCommerce credentials, both non-empty.
struct WooCredentials {
    std::string consumer_key;
    std::string consumer_secret;
};
// InvalidCredentials "consumer_key missing" / "consumer_secret missing".
[[nodiscard]] Result<WooCredentials> woocommerce_credentials(const json::Value& credentials);
}  // namespace webshops

}  // namespace integrations

// ---------------------------------------------------------------------------------------------
#include "json/decode.hpp"

template <class T>
std::optional<T> integrations::decode_config(const json::Value& config) {
    if (!config.is_object() && !config.is_array()) return std::nullopt;
    auto decoded = json::decode_text<T>(json::dump(config));
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}
