/*
 * Builds and reads the table of integration providers, and supplies the errors, form fields and
 * page budget used around it. Providers go in through register_provider, usually by way of
 * build_integration_registry, and come out through find; require and the context functions add an
 * UnknownProvider error to that lookup. Errors are made by one factory per kind, and the kind
 * alone decides name, key and display prefix. The registry holds no lock, so registration has to
 * be finished before other threads read it; the one process-wide state here is an atomic switch.
 */
#include "shared/integrations_registry.hpp"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"

namespace integrations {

namespace {

// Leaves params empty; a caller that has something to show the client chains with() onto the
// factory's result.
IntegrationError make(IntegrationError::Kind kind, std::string text) { return IntegrationError{kind, std::move(text)}; }

// Relaxed access is enough because the flag stands alone: no other data is published through it,
// so readers need only an untorn value.
std::atomic<bool> fake_services{false};

}  // namespace

std::string_view to_string(SyncCap cap) noexcept { return cap == SyncCap::Pages ? "page_cap" : "time_cap"; }

// The suffix comes from to_string(SyncCap), so changing a text there also changes the translation
// key a capped run is recorded with.
std::string cap_key(SyncCap cap) { return "error.integrations.sync_" + std::string(to_string(cap)); }

// The clock starts here, not at the first page, so work done between construction and the first
// take() uses up max_duration. The steady clock keeps wall-clock adjustments out of the
// measurement.
PageBudget::PageBudget(const SyncLimits& limits) : limits_(limits), started_(std::chrono::steady_clock::now()) {}

// Must be asked before each fetch. With max_pages = 2, the first two calls return true, the third
// sets reached_ to Pages and returns false, and later calls stop at the first line. A refused page
// is not counted. Time is looked at only here, so a fetch already under way is not interrupted.
bool PageBudget::take() {
    if (reached_) return false;
    // Pages are tested before time, so a run that has met both bounds reports Pages. The
    // comparison is >=, so a limit of zero refuses the very first page.
    if (pages_ >= limits_.max_pages) {
        reached_ = SyncCap::Pages;
    } else if (std::chrono::steady_clock::now() - started_ >= limits_.max_duration) {
        reached_ = SyncCap::Time;
    } else {
        ++pages_;
        return true;
    }
    return false;
}

void allow_fake_services(bool allowed) noexcept { fake_services.store(allowed, std::memory_order_relaxed); }

bool fake_services_allowed() noexcept { return fake_services.load(std::memory_order_relaxed); }

IntegrationError IntegrationError::unknown_provider(std::string text) {
    return make(Kind::UnknownProvider, std::move(text));
}
IntegrationError IntegrationError::not_found(std::string text) { return make(Kind::NotFound, std::move(text)); }
IntegrationError IntegrationError::invalid_credentials(std::string text) {
    return make(Kind::InvalidCredentials, std::move(text));
}
IntegrationError IntegrationError::crypto(std::string text) { return make(Kind::Crypto, std::move(text)); }
IntegrationError IntegrationError::network(std::string text) { return make(Kind::Network, std::move(text)); }
IntegrationError IntegrationError::provider(std::string text) { return make(Kind::Provider, std::move(text)); }
IntegrationError IntegrationError::config(std::string text) { return make(Kind::Config, std::move(text)); }
IntegrationError IntegrationError::storage(std::string text) { return make(Kind::Storage, std::move(text)); }
// The database text goes into text alone and params stays empty, so the client parameters carry
// nothing of it.
IntegrationError IntegrationError::from_database(const sqlite::Error& error) { return storage(error.to_string()); }

// Callable only on a temporary or a moved error, which lets calls be chained:
// config("x").with("a", "1").with("b", "2") holds both pairs in that order. A repeated name is
// appended, not replaced.
IntegrationError IntegrationError::with(std::string name, std::string value) && {
    params.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
}

std::string_view IntegrationError::kind_name() const noexcept {
    switch (kind) {
        case Kind::UnknownProvider: return "UnknownProvider";
        case Kind::NotFound: return "NotFound";
        case Kind::InvalidCredentials: return "InvalidCredentials";
        case Kind::Crypto: return "Crypto";
        case Kind::Network: return "Network";
        case Kind::Provider: return "Provider";
        case Kind::Config: return "Config";
        case Kind::Storage: return "Storage";
    }
    // Reached only by a value outside the enumerators. The switch has no default label, so a
    // compiler that warns about unhandled enumerators can point out a kind added to the enum but
    // not here.
    return "Storage";
}

std::string_view IntegrationError::key() const noexcept {
    switch (kind) {
        case Kind::UnknownProvider: return "error.integrations.unknown_provider";
        case Kind::NotFound: return "error.integrations.not_found";
        case Kind::InvalidCredentials: return "error.integrations.invalid_credentials";
        case Kind::Crypto: return "error.integrations.crypto";
        case Kind::Network: return "error.integrations.network";
        case Kind::Provider: return "error.integrations.provider";
        case Kind::Config: return "error.integrations.config";
        case Kind::Storage: return "error.integrations.storage";
    }
    // Same fallback kind as kind_name(), so the name and the key agree even for an unlisted value.
    return "error.integrations.storage";
}

std::string IntegrationError::to_string() const {
    std::string_view prefix;
    switch (kind) {
        case Kind::UnknownProvider: prefix = "unknown provider: "; break;
        case Kind::NotFound: prefix = "integration not found: "; break;
        case Kind::InvalidCredentials: prefix = "credentials invalid: "; break;
        case Kind::Crypto: prefix = "encryption failed: "; break;
        case Kind::Network: prefix = "network error: "; break;
        case Kind::Provider: prefix = "provider returned error: "; break;
        case Kind::Config: prefix = "config invalid: "; break;
        case Kind::Storage: prefix = "storage error: "; break;
    }
    return std::string(prefix) + text;
}

std::string IntegrationError::debug_string() const {
    std::string out(kind_name());
    out += "(\"";
    for (const char c : text) {
        // Puts a backslash before quotes and backslashes, so the closing quote stays recognisable:
        // the text a"b of kind Crypto comes out as Crypto("a\"b").
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += "\")";
    return out;
}

std::string_view to_string(FieldKind kind) noexcept {
    switch (kind) {
        case FieldKind::Text: return "text";
        case FieldKind::Password: return "password";
        case FieldKind::Url: return "url";
        case FieldKind::Email: return "email";
        case FieldKind::Select: return "select";
        case FieldKind::Account: return "account";
    }
    return "text";
}

json::Value SelectOption::to_json() const {
    json::Value out = json::Value::object();
    out["value"] = value;
    out["label_key"] = label_key;
    return out;
}

// Fields not set here keep their declared defaults: required is true, and help_key, placeholder
// and account_type are absent. A caller wanting otherwise changes the returned value.
FieldSpec FieldSpec::make(std::string id, std::string label_key, FieldKind kind, std::vector<SelectOption> options) {
    FieldSpec field;
    field.id = std::move(id);
    field.label_key = std::move(label_key);
    field.kind = kind;
    field.options = std::move(options);
    return field;
}
FieldSpec FieldSpec::text(std::string id, std::string label_key) {
    return make(std::move(id), std::move(label_key), FieldKind::Text);
}
FieldSpec FieldSpec::password(std::string id, std::string label_key) {
    return make(std::move(id), std::move(label_key), FieldKind::Password);
}
FieldSpec FieldSpec::account(std::string id, std::string label_key) {
    return make(std::move(id), std::move(label_key), FieldKind::Account);
}

// The overload without a type leaves account_type unset, which means either kind of account is
// accepted.
FieldSpec FieldSpec::account(std::string id, std::string label_key, formats::AccountType type) {
    FieldSpec field = make(std::move(id), std::move(label_key), FieldKind::Account);
    field.account_type = type;
    return field;
}

// account_type is not written out, so a reader of this JSON cannot tell which kind of account the
// field takes.
json::Value FieldSpec::to_json() const {
    json::Value out = json::Value::object();
    out["id"] = id;
    out["label_key"] = label_key;
    if (help_key) out["help_key"] = *help_key;
    out["kind"] = std::string(to_string(kind));
    // Options filled in for another kind of field are dropped; a Select without options still gets
    // an empty array.
    if (kind == FieldKind::Select) {
        json::Value list = json::Value::array();
        for (const auto& option : options) list.push_back(option.to_json());
        out["options"] = std::move(list);
    }
    out["required"] = required;
    if (placeholder) out["placeholder"] = *placeholder;
    return out;
}

std::string IntegrationProvider::label_key() const { return "integrations.provider." + std::string(kind()); }

// Goes through the virtual label_key(), so a provider that overrides the label moves its
// description key along: kind "mollie" gives "integrations.provider.mollie.description" by
// default.
std::string IntegrationProvider::description_key() const { return label_key() + ".description"; }

std::expected<void, IntegrationError> IntegrationProvider::check_config(const json::Value&) const { return {}; }

// Compares bytes, not letters of a language, so "Zeta" sorts before "alpha". Duplicates are kept.
std::vector<std::string> sort_provider_names(std::vector<std::string> names) {
    std::stable_sort(names.begin(), names.end());
    return names;
}

void Registry::register_provider(std::shared_ptr<const IntegrationProvider> provider) {
    if (!provider) return;
    // The key is the map's own string, since kind() returns only a view of text that it does not
    // own.
    std::string kind(provider->kind());
    if (providers_.contains(kind)) {
        core::log::warn("integrations", "provider '{}' werd twee keer geregistreerd in de Registry",
                        core::escape_control(kind));
    }
    // Moves kind away, so the duplicate check and its warning have to come first. A replaced
    // provider lives on for callers that still hold the pointer find() gave them.
    providers_[std::move(kind)] = std::move(provider);
}

// The map's transparent comparator (std::less<>) allows searching by string_view without building
// a string. The returned pointer shares ownership, so the provider stays valid even if the
// registry goes away.
std::shared_ptr<const IntegrationProvider> Registry::find(std::string_view kind) const {
    const auto found = providers_.find(kind);
    return found == providers_.end() ? nullptr : found->second;
}

std::expected<std::shared_ptr<const IntegrationProvider>, IntegrationError> Registry::require(
    std::string_view kind) const {
    auto found = find(kind);
    // The error text is the bare kind; to_string() supplies the prefix, giving for example
    // "unknown provider: foo".
    if (!found) return std::unexpected(IntegrationError::unknown_provider(std::string(kind)));
    return found;
}

std::vector<std::string> Registry::provider_kinds() const {
    std::vector<std::string> kinds;
    kinds.reserve(providers_.size());
    for (const auto& [kind, provider] : providers_) kinds.push_back(kind);
    return sort_provider_names(std::move(kinds));
}

// Order matters for duplicates: given A and then B, both of kind "x", with a null between them,
// the result has one entry, B.
Registry build_integration_registry(std::span<const std::shared_ptr<const IntegrationProvider>> providers) {
    Registry registry;
    for (const auto& provider : providers) registry.register_provider(provider);
    return registry;
}

std::vector<std::string> provider_kinds(const IntegrationsContext& context) {
    if (!context.registry) return {};
    return context.registry->provider_kinds();
}

std::expected<std::shared_ptr<const IntegrationProvider>, IntegrationError> require_provider(
    const IntegrationsContext& context, std::string_view kind) {
    // A context without a registry gives the same error as an unregistered kind, so callers handle
    // one case instead of two.
    if (!context.registry) return std::unexpected(IntegrationError::unknown_provider(std::string(kind)));
    return context.registry->require(kind);
}

}  // namespace integrations
