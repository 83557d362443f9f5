/*
 * Builds error values, each a kind tag plus one payload alternative, and renders or compares them.
 * The factories pair each kind with the payload shape that the rest of the code expects for it.
 * The accessors probe the payload and fall back to an empty, zero or null result when it holds
 * another shape, so they can be called on an error of any kind. The text functions and equality
 * switch on the kind first and then read the payload through those accessors.
 */
#include "core/domain_error.hpp"

#include <fmt/format.h>

#include "core/debug_text.hpp"

namespace core {

namespace {

// Fallback for the accessors that return a reference. It has static storage because a reference to
// a local string would dangle once the accessor returned.
const std::string empty;

}  // namespace

DomainError DomainError::not_found(std::string entity, std::string id) {
    return {Kind::NotFound, Keyed{std::move(entity), std::move(id)}};
}
DomainError DomainError::already_exists(std::string entity, std::string id) {
    return {Kind::AlreadyExists, Keyed{std::move(entity), std::move(id)}};
}
// Validation, AuthFailed, AccessDenied, Storage, Import and Export all carry a bare string, so
// only the kind tells them apart.
DomainError DomainError::validation(std::string text) { return {Kind::Validation, std::move(text)}; }
DomainError DomainError::period_closed(std::int32_t year, std::uint8_t period) {
    return {Kind::PeriodClosed, Period{year, period}};
}
DomainError DomainError::not_balanced(Decimal debit, Decimal credit) {
    return {Kind::NotBalanced, Totals{debit, credit}};
}
DomainError DomainError::auth_failed(std::string text) { return {Kind::AuthFailed, std::move(text)}; }
DomainError DomainError::access_denied(std::string text) { return {Kind::AccessDenied, std::move(text)}; }
// An absent wait stays nullopt, which keeps it distinct from a wait of 0 seconds.
DomainError DomainError::rate_limited(std::string text, std::optional<std::uint32_t> retry_after_seconds) {
    return {Kind::RateLimited, Limited{std::move(text), retry_after_seconds}};
}
DomainError DomainError::storage(std::string text) { return {Kind::Storage, std::move(text)}; }
DomainError DomainError::import(std::string text) { return {Kind::Import, std::move(text)}; }
DomainError DomainError::export_error(std::string text) { return {Kind::Export, std::move(text)}; }
// The order of the causes is kept: it is the order they are printed in, and it counts in equality.
DomainError DomainError::internal(std::string message, std::vector<std::string> causes) {
    return {Kind::Internal, InternalError{std::move(message), std::move(causes)}};
}

DomainError::Kind DomainError::kind() const { return kind_; }

// Empty unless the error is NotFound or AlreadyExists. The reference may point into this error's
// payload, so it must not outlive the error.
const std::string& DomainError::entity() const {
    const auto* keyed = std::get_if<Keyed>(&payload_);
    return keyed != nullptr ? keyed->entity : empty;
}

const std::string& DomainError::id() const {
    const auto* keyed = std::get_if<Keyed>(&payload_);
    return keyed != nullptr ? keyed->id : empty;
}

// Three payload shapes carry a text: the bare string, the rate limit and the internal error, whose
// message is returned without its causes. The others give the empty string.
const std::string& DomainError::text() const {
    if (const auto* text = std::get_if<std::string>(&payload_)) return *text;
    if (const auto* limited = std::get_if<Limited>(&payload_)) return limited->text;
    if (const auto* internal = std::get_if<InternalError>(&payload_)) return internal->message;
    return empty;
}

// 0 means the payload is not a closed period, but a stored 0 looks the same, so check kind() to
// tell them apart.
std::int32_t DomainError::year() const {
    const auto* period = std::get_if<Period>(&payload_);
    return period != nullptr ? period->year : 0;
}

std::uint8_t DomainError::period() const {
    const auto* period = std::get_if<Period>(&payload_);
    return period != nullptr ? period->period : 0;
}

// Zero with scale 0 when the error is not NotBalanced.
Decimal DomainError::debit() const {
    const auto* totals = std::get_if<Totals>(&payload_);
    return totals != nullptr ? totals->debit : Decimal{};
}

Decimal DomainError::credit() const {
    const auto* totals = std::get_if<Totals>(&payload_);
    return totals != nullptr ? totals->credit : Decimal{};
}

// nullopt has two meanings: another kind of error, or a rate limit created without a wait.
std::optional<std::uint32_t> DomainError::retry_after_seconds() const {
    const auto* limited = std::get_if<Limited>(&payload_);
    return limited ? limited->retry_after_seconds : std::nullopt;
}

// Null for every kind but Internal. The pointer refers to the payload inside this error and is
// valid only as long as that is.
const InternalError* DomainError::internal_error() const { return std::get_if<InternalError>(&payload_); }

std::string_view DomainError::kind_name(Kind kind) {
    switch (kind) {
        case Kind::NotFound: return "NotFound";
        case Kind::AlreadyExists: return "AlreadyExists";
        case Kind::Validation: return "Validation";
        case Kind::PeriodClosed: return "PeriodClosed";
        case Kind::NotBalanced: return "NotBalanced";
        case Kind::AuthFailed: return "AuthFailed";
        case Kind::AccessDenied: return "AccessDenied";
        case Kind::RateLimited: return "RateLimited";
        case Kind::Storage: return "Storage";
        case Kind::Import: return "Import";
        case Kind::Export: return "Export";
        case Kind::Internal: return "Internal";
    }
    // Reached only if the value matches no enumerator; the switch has no default, so a compiler
    // can warn when a new kind lacks a case.
    return "Internal";
}

std::string DomainError::to_string() const {
    switch (kind_) {
        case Kind::NotFound: return "Not found: " + entity() + " with id '" + id() + "'";
        case Kind::AlreadyExists: return "Already exists: " + entity() + " with id '" + id() + "'";
        case Kind::Validation: return "Validation error: " + text();
        // The period number is written before the year, although the year is declared first.
        case Kind::PeriodClosed:
            return fmt::format("Period {} of year {} is closed - no mutations allowed", static_cast<unsigned>(period()),
                               year());
        // The totals keep their scale: 10.50 against 10.00 reads "debit 10.50 != credit 10.00".
        case Kind::NotBalanced:
            return "Transaction not balanced: debit " + debit().to_string() + " != credit " + credit().to_string();
        case Kind::AuthFailed: return "Authentication failed: " + text();
        case Kind::AccessDenied: return "Access denied: " + text();
        case Kind::RateLimited: return "Too many requests: " + text();
        case Kind::Storage: return "Storage error: " + text();
        case Kind::Import: return "Import error: " + text();
        case Kind::Export: return "Export error: " + text();
        // The message stands without a prefix and the causes are left out; to_string_alternate()
        // adds them.
        case Kind::Internal: return text();
    }
    return text();
}

// Differs from to_string() only for internal errors: message "save failed" with causes "write" and
// "disk full" gives "save failed: write: disk full".
std::string DomainError::to_string_alternate() const {
    const auto* internal = internal_error();
    if (internal == nullptr) return to_string();
    std::string out = internal->message;
    for (const auto& cause : internal->causes) {
        out += ": ";
        out += cause;
    }
    return out;
}

std::string DomainError::debug_string() const {
    const std::string name(kind_name(kind_));
    switch (kind_) {
        case Kind::NotFound:
        case Kind::AlreadyExists:
            return name + " { entity: " + debug_quoted(entity()) + ", id: " + debug_quoted(id()) + " }";
        case Kind::PeriodClosed:
            // Doubled braces are fmt's escape for literal ones: year 2024 and period 3 give
            // "PeriodClosed { year: 2024, period: 3 }".
            return fmt::format("{} {{ year: {}, period: {} }}", name, year(), static_cast<unsigned>(period()));
        case Kind::NotBalanced:
            return name + " { debit: " + debit().to_string() + ", credit: " + credit().to_string() + " }";
        case Kind::Internal: {
            // Used without a null check, relying on internal() pairing this kind with an
            // InternalError.
            const auto* internal = internal_error();
            std::string out = name + "(" + debug_quoted(internal->message);
            for (const auto& cause : internal->causes) out += ", " + debug_quoted(cause);
            return out + ")";
        }
        default: return name + "(" + debug_quoted(text()) + ")";
    }
}

bool operator==(const DomainError& a, const DomainError& b) {
    // Once the kinds match, switching on a's kind settles the payload shape of both sides.
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case DomainError::Kind::NotFound:
        case DomainError::Kind::AlreadyExists: return a.entity() == b.entity() && a.id() == b.id();
        case DomainError::Kind::PeriodClosed: return a.year() == b.year() && a.period() == b.period();
        // Scale matters for the totals' display, so equality compares the texts too.
        case DomainError::Kind::NotBalanced:
            // 1.5 and 1.50 are equal as Decimals but differ here.
            return a.debit().to_string() == b.debit().to_string() && a.credit().to_string() == b.credit().to_string();
        case DomainError::Kind::Internal:
            return a.internal_error()->message == b.internal_error()->message &&
                   a.internal_error()->causes == b.internal_error()->causes;
        default: return a.text() == b.text();
    }
}

}  // namespace core
