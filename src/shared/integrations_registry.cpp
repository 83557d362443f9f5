#include "shared/integrations_registry.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"

namespace integrations {

namespace {

IntegrationError make(IntegrationError::Kind kind, std::string text) { return IntegrationError{kind, std::move(text)}; }

}  // namespace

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
IntegrationError IntegrationError::from_database(const sqlite::Error& error) { return storage(error.to_string()); }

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
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += "\")";
    return out;
}

void Registry::register_provider(std::shared_ptr<const Provider> provider) {
    if (!provider) return;
    std::string kind(provider->kind());
    if (providers_.contains(kind)) {
        core::log::warn("integrations", "provider '{}' werd twee keer geregistreerd in de Registry",
                        core::escape_control(kind));
    }
    providers_[std::move(kind)] = std::move(provider);
}

std::shared_ptr<const Provider> Registry::find(std::string_view kind) const {
    const auto found = providers_.find(kind);
    return found == providers_.end() ? nullptr : found->second;
}

std::vector<std::string> Registry::provider_kinds() const {
    std::vector<std::string> kinds;
    kinds.reserve(providers_.size());
    for (const auto& [kind, provider] : providers_) kinds.push_back(kind);
    return kinds;
}

Registry build_integration_registry() { return Registry{}; }

}  // namespace integrations
