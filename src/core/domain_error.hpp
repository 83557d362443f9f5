#pragma once
// The one error type of the storage and domain layers: a plain value, safe to move between threads.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/decimal.hpp"

namespace core {

// Any failure that is not one of the domain's own kinds: a message and its chain of causes.
struct InternalError {
    std::string message;
    std::vector<std::string> causes;
};

// Returned (never thrown) by repositories, services and booking rules; owns all its texts.
class DomainError {
public:
    enum class Kind {
        NotFound,
        AlreadyExists,
        Validation,
        PeriodClosed,
        NotBalanced,
        AuthFailed,
        AccessDenied,
        RateLimited,
        Storage,
        Import,
        Export,
        Internal
    };

    // Named constructors; each takes ownership of its texts.
    [[nodiscard]] static DomainError not_found(std::string entity, std::string id);
    [[nodiscard]] static DomainError already_exists(std::string entity, std::string id);
    [[nodiscard]] static DomainError validation(std::string text);
    [[nodiscard]] static DomainError period_closed(std::int32_t year, std::uint8_t period);
    [[nodiscard]] static DomainError not_balanced(Decimal debit, Decimal credit);
    [[nodiscard]] static DomainError auth_failed(std::string text);
    [[nodiscard]] static DomainError access_denied(std::string text);
    // `retry_after_seconds`: when the caller may try again, where the count knows it.
    [[nodiscard]] static DomainError rate_limited(std::string text,
                                                  std::optional<std::uint32_t> retry_after_seconds = std::nullopt);
    [[nodiscard]] static DomainError storage(std::string text);
    [[nodiscard]] static DomainError import(std::string text);
    [[nodiscard]] static DomainError export_error(std::string text);
    [[nodiscard]] static DomainError internal(std::string message, std::vector<std::string> causes = {});

    // The variant of this error.
    [[nodiscard]] Kind kind() const;

    // Entity and id of NotFound / AlreadyExists; empty for the other kinds.
    [[nodiscard]] const std::string& entity() const;
    [[nodiscard]] const std::string& id() const;
    // The one text of Validation, AuthFailed, AccessDenied, RateLimited, Storage, Import, Export,
    // or the message of Internal; empty otherwise.
    [[nodiscard]] const std::string& text() const;
    // Year and period of PeriodClosed; 0 otherwise.
    [[nodiscard]] std::int32_t year() const;
    [[nodiscard]] std::uint8_t period() const;
    // Seconds until a RateLimited caller may try again, where known; nullopt otherwise.
    [[nodiscard]] std::optional<std::uint32_t> retry_after_seconds() const;
    // Totals of NotBalanced; zero otherwise.
    [[nodiscard]] Decimal debit() const;
    [[nodiscard]] Decimal credit() const;
    // The wrapped error of Internal; nullptr for the other kinds.
    [[nodiscard]] const InternalError* internal_error() const;

    // The display text shown in logs and error bodies; never fails.
    [[nodiscard]] std::string to_string() const;
    // The display text with Internal's whole cause chain ("msg: cause1: cause2"); same as
    // to_string() for every other kind.
    [[nodiscard]] std::string to_string_alternate() const;
    // The diagnostic form: variant name and fields by name, texts quoted and escaped.
    [[nodiscard]] std::string debug_string() const;

    // The variant's name, e.g. "PeriodClosed".
    [[nodiscard]] static std::string_view kind_name(Kind kind);

    friend bool operator==(const DomainError&, const DomainError&);

private:
    struct Keyed {
        std::string entity;
        std::string id;
    };
    struct Period {
        std::int32_t year;
        std::uint8_t period;
    };
    struct Totals {
        Decimal debit;
        Decimal credit;
    };
    struct Limited {
        std::string text;
        std::optional<std::uint32_t> retry_after_seconds;
    };
    using Payload = std::variant<Keyed, std::string, Period, Totals, InternalError, Limited>;

    DomainError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    Payload payload_;
};

// The result of every repository and domain operation.
template <class T>
using DomainResult = std::expected<T, DomainError>;

}  // namespace core
