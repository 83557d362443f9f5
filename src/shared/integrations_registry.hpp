#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/book_enumerations.hpp"
#include "json/output.hpp"
#include "sql/pool.hpp"

// The integrations framework's shared pieces: its one error type, the provider interface with
// what a provider's test and sync receive and return, the settings-form fields, the provider
// registry and the context (pool, master key, registry) that handlers and background loops
// receive. Providers register through api::ModuleRegistry::add_integration_provider from their
// own module's install; start-up builds the one Registry out of them.
namespace integrations {

// The framework's error: one of eight kinds, each carrying one text meant for the log only, and
// the parameters the client is shown with the kind's key (the reason, the member or account it
// concerns; never a credential nor an address a credential goes to).
struct IntegrationError {
    enum class Kind { UnknownProvider, NotFound, InvalidCredentials, Crypto, Network, Provider, Config, Storage };
    Kind kind = Kind::Storage;
    std::string text;
    std::vector<std::pair<std::string, std::string>> params{};

    // Return the variant of that name carrying the text.
    [[nodiscard]] static IntegrationError unknown_provider(std::string text);
    [[nodiscard]] static IntegrationError not_found(std::string text);
    [[nodiscard]] static IntegrationError invalid_credentials(std::string text);
    [[nodiscard]] static IntegrationError crypto(std::string text);
    [[nodiscard]] static IntegrationError network(std::string text);
    [[nodiscard]] static IntegrationError provider(std::string text);
    [[nodiscard]] static IntegrationError config(std::string text);
    [[nodiscard]] static IntegrationError storage(std::string text);
    // Returns Storage carrying the database layer's display text.
    [[nodiscard]] static IntegrationError from_database(const sqlite::Error& error);

    // Adds one parameter shown to the client, its value whole whatever it holds; returns the
    // error.
    [[nodiscard]] IntegrationError with(std::string name, std::string value) &&;

    // Returns the display text, e.g. "storage error: disk I/O error".
    [[nodiscard]] std::string to_string() const;
    // Returns the debug form, e.g. Crypto("master-key has wrong length 16 (expected 32)").
    [[nodiscard]] std::string debug_string() const;
    // Returns the translation key, e.g. "error.integrations.crypto".
    [[nodiscard]] std::string_view key() const noexcept;
    // Returns the variant's name, e.g. "Crypto".
    [[nodiscard]] std::string_view kind_name() const noexcept;
};

// Whether configured stand-ins for outside services (`mock_base_url`, loopback only) are
// honoured: the operator's choice, off unless the server was started with
// CORVANTA_ALLOW_FAKE_SERVICES=1. Start-up sets it once; tests that talk to a loopback fake set it
// themselves. Thread-safe.
void allow_fake_services(bool allowed) noexcept;
// Returns the switch set by allow_fake_services (off until set).
[[nodiscard]] bool fake_services_allowed() noexcept;

// The 32-byte key that seals stored integration credentials.
using MasterKey = std::array<std::uint8_t, 32>;

class Registry;

// The bounds of one synchronisation run: a provider that always names a next page would
// otherwise keep a run, and the loop behind it, going for as long as it answers.
struct SyncLimits {
    std::uint64_t max_pages = 1000;  // pages fetched per run, over all the lists it reads
    std::chrono::milliseconds max_duration = std::chrono::minutes{10};
};

// What handlers and loops need of the framework; copies share the pool and the registry. The
// registry may be null (a state built without providers): it then counts as empty.
struct IntegrationsContext {
    std::shared_ptr<sqlite::Pool> pool;
    MasterKey master_key{};
    std::shared_ptr<const Registry> registry;
    SyncLimits sync_limits{};  // the bounds every sync run is given
};

// The form control of one settings field.
enum class FieldKind { Text, Password, Url, Email, Select, Account };

// Returns "text", "password", "url", "email", "select" or "account".
[[nodiscard]] std::string_view to_string(FieldKind kind) noexcept;

// One choice of a select field.
struct SelectOption {
    std::string value;      // the stored text
    std::string label_key;  // translation key of its label

    // Returns {"value", "label_key"} in this order.
    [[nodiscard]] json::Value to_json() const;
};

// One field of a provider's settings form (credentials or configuration).
struct FieldSpec {
    std::string id;         // key in the credentials object or the configuration JSON
    std::string label_key;  // translation key of the label
    std::optional<std::string> help_key;
    FieldKind kind = FieldKind::Text;
    std::vector<SelectOption> options;  // only read for Select, in offered order
    bool required = true;
    std::optional<std::string> placeholder;  // shown verbatim, not a translation key
    // The kind of account an Account field takes (none: either); the configuration is refused
    // when it names one of the other kind.
    std::optional<formats::AccountType> account_type;

    // Return a required field of that kind without help key or placeholder.
    [[nodiscard]] static FieldSpec text(std::string id, std::string label_key);
    [[nodiscard]] static FieldSpec password(std::string id, std::string label_key);
    [[nodiscard]] static FieldSpec account(std::string id, std::string label_key);
    // Returns a required Account field taking accounts of `type` only.
    [[nodiscard]] static FieldSpec account(std::string id, std::string label_key, formats::AccountType type);
    [[nodiscard]] static FieldSpec make(std::string id, std::string label_key, FieldKind kind,
                                        std::vector<SelectOption> options = {});

    // Returns {"id", "label_key", "help_key"?, "kind", "options" (Select only), "required",
    // "placeholder"?}; absent optional keys are left out, never null.
    [[nodiscard]] json::Value to_json() const;
};

// Which bound ended a run early.
enum class SyncCap { Pages, Time };

// Returns "page_cap" or "time_cap".
[[nodiscard]] std::string_view to_string(SyncCap cap) noexcept;

// Returns the key a run that ended at `cap` is recorded with: "error.integrations.sync_page_cap"
// or "error.integrations.sync_time_cap".
[[nodiscard]] std::string cap_key(SyncCap cap);

// Counts the pages of one run against its limits, from the moment it is made. Not thread-safe:
// one per run.
class PageBudget {
public:
    explicit PageBudget(const SyncLimits& limits);
    // Counts one more page and returns true when it may be fetched; false once a bound is
    // reached (then and afterwards), which reached() names.
    [[nodiscard]] bool take();
    // The bound that refused a page; none while every page was allowed.
    [[nodiscard]] std::optional<SyncCap> reached() const noexcept { return reached_; }

private:
    SyncLimits limits_;
    std::chrono::steady_clock::time_point started_;
    std::uint64_t pages_ = 0;
    std::optional<SyncCap> reached_;
};

// What a provider's test_connection and sync receive; borrowed for the call only.
struct SyncContext {
    const IntegrationsContext& integrations;  // pool, master key, registry
    std::string integration_id;
    std::string company_id;             // the company the call is made for
    json::Value config;                 // the integration's parsed configuration
    json::Value credentials;            // the decrypted credentials; never log them
    std::optional<std::string> cursor;  // the integration's last_cursor
    bool sandbox = false;
    SyncLimits limits{};  // the bounds of a sync run
};

// What a successful sync returns.
struct SyncOutcome {
    std::optional<std::string> new_cursor;  // where the next sync resumes; none keeps the old one
    std::optional<std::string> note;        // a remark handed back to the caller
    std::uint64_t events_processed = 0;     // decides "ok" (> 0) against "no_changes"
    std::uint64_t events_skipped = 0;
    std::optional<SyncCap> cap;  // the bound that ended the run early: a failed run
                                 // whose stored rows and cursor stand
};

// One outside service behind one interface. Implementations keep no state between calls and are
// called from many threads at once. test_connection writes nothing; sync stores what it fetched
// (integration_events rows through integrations::insert_events, or tables of its own) and pages
// within context.limits, counted by a PageBudget: a run that reaches a bound stops there and
// returns what it stored with its cap set, and a cursor from which the next run goes on.
class IntegrationProvider {
public:
    virtual ~IntegrationProvider() = default;
    // Returns the provider kind, e.g. "mollie": the registry key; stable for the object's life.
    [[nodiscard]] virtual std::string_view kind() const noexcept = 0;
    // Returns "integrations.provider." + kind().
    [[nodiscard]] virtual std::string label_key() const;
    // Returns label_key() + ".description".
    [[nodiscard]] virtual std::string description_key() const;
    // Returns the version of the provider's API the client speaks, e.g. "v2".
    [[nodiscard]] virtual std::string_view api_version() const noexcept = 0;
    // Returns a link to the provider's documentation.
    [[nodiscard]] virtual std::string_view docs_url() const noexcept = 0;
    // Returns the secret settings the provider needs.
    [[nodiscard]] virtual std::vector<FieldSpec> credential_fields() const = 0;
    // Returns the other settings; may be empty.
    [[nodiscard]] virtual std::vector<FieldSpec> config_fields() const = 0;
    // Returns true when the provider offers a test environment.
    [[nodiscard]] virtual bool supports_sandbox() const noexcept = 0;
    // Refuses settings the provider would refuse to reach at every test and sync (Config naming
    // the setting), so they are never stored; runs before a create or an update stores them.
    // Default: every setting passes.
    [[nodiscard]] virtual std::expected<void, IntegrationError> check_config(const json::Value& config) const;
    // Checks that the credentials and settings reach the provider; writes nothing.
    [[nodiscard]] virtual std::expected<void, IntegrationError> test_connection(const SyncContext& context) const = 0;
    // Fetches and stores what is new since context.cursor.
    [[nodiscard]] virtual std::expected<SyncOutcome, IntegrationError> sync(const SyncContext& context) const = 0;
};

// The earlier name of the interface.
using Provider = IntegrationProvider;

// Returns the texts sorted ascending by bytes (stable). Pure.
[[nodiscard]] std::vector<std::string> sort_provider_names(std::vector<std::string> names);

// Provider kind -> provider. Built once at start-up and only read afterwards, so concurrent
// readers need no lock.
class Registry {
public:
    // Adds the provider under its kind; a kind registered twice is logged at WARN and the later
    // provider replaces the earlier one. A null provider is ignored.
    void register_provider(std::shared_ptr<const IntegrationProvider> provider);
    // Returns the provider of exactly that kind (case counts); null when none is registered.
    [[nodiscard]] std::shared_ptr<const IntegrationProvider> find(std::string_view kind) const;
    // As find; UnknownProvider carrying the kind when none is registered.
    [[nodiscard]] std::expected<std::shared_ptr<const IntegrationProvider>, IntegrationError> require(
        std::string_view kind) const;
    // Returns the registered kinds in ascending byte order.
    [[nodiscard]] std::vector<std::string> provider_kinds() const;

private:
    std::map<std::string, std::shared_ptr<const IntegrationProvider>, std::less<>> providers_;
};

// Returns a registry holding the providers in the order given (later duplicates win, warned);
// never fails.
[[nodiscard]] Registry build_integration_registry(
    std::span<const std::shared_ptr<const IntegrationProvider>> providers = {});

// Returns the kinds of a context's registry (empty when it has none).
[[nodiscard]] std::vector<std::string> provider_kinds(const IntegrationsContext& context);

// Returns the provider of the kind from a context's registry; UnknownProvider when none.
[[nodiscard]] std::expected<std::shared_ptr<const IntegrationProvider>, IntegrationError> require_provider(
    const IntegrationsContext& context, std::string_view kind);

}  // namespace integrations
