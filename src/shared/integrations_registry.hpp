#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sql/pool.hpp"

// The integrations framework's shared pieces: its one error type, the provider registry and
// the context (pool, master key, registry) that handlers and background loops receive.
namespace integrations {

// The framework's error: one of eight kinds, each carrying one text meant for the log only.
struct IntegrationError {
    enum class Kind { UnknownProvider, NotFound, InvalidCredentials, Crypto, Network, Provider, Config, Storage };
    Kind kind = Kind::Storage;
    std::string text;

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

    // Returns the display text, e.g. "storage error: disk I/O error".
    [[nodiscard]] std::string to_string() const;
    // Returns the debug form, e.g. Crypto("master-key has wrong length 16 (expected 32)").
    [[nodiscard]] std::string debug_string() const;
    // Returns the translation key, e.g. "error.integrations.crypto".
    [[nodiscard]] std::string_view key() const noexcept;
    // Returns the variant's name, e.g. "Crypto".
    [[nodiscard]] std::string_view kind_name() const noexcept;
};

// One provider client; the provider families register their implementations here.
class Provider {
public:
    virtual ~Provider() = default;
    // Returns the provider kind, e.g. "mollie"; stable for the object's life.
    [[nodiscard]] virtual std::string_view kind() const noexcept = 0;
};

// Provider kind -> provider. Built once at start-up and only read afterwards, so concurrent
// readers need no lock.
class Registry {
public:
    // Adds the provider under its kind; a kind registered twice is logged at WARN and the later
    // provider replaces the earlier one.
    void register_provider(std::shared_ptr<const Provider> provider);
    // Returns the provider of the kind; null when none is registered.
    [[nodiscard]] std::shared_ptr<const Provider> find(std::string_view kind) const;
    // Returns the registered kinds in ascending order.
    [[nodiscard]] std::vector<std::string> provider_kinds() const;

private:
    std::map<std::string, std::shared_ptr<const Provider>, std::less<>> providers_;
};

// Returns the registry of the built-in providers (none are built in yet: the provider clients
// arrive with their families); never fails.
[[nodiscard]] Registry build_integration_registry();

// The 32-byte key that seals stored integration credentials.
using MasterKey = std::array<std::uint8_t, 32>;

// What handlers and loops need of the framework; copies share the pool and the registry.
struct IntegrationsContext {
    std::shared_ptr<sqlite::Pool> pool;
    MasterKey master_key{};
    std::shared_ptr<const Registry> registry;
};

}  // namespace integrations
