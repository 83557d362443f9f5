#include "http/error.hpp"

#include <string_view>

#include "core/log.hpp"
#include "core/text.hpp"

namespace api {
namespace {

constexpr std::string_view error_log_target = "corvanta::api::error";

enum class StorageClass { Unique, CompanyFk, ForeignKey, Check, Busy, WritesStopped, Other };

StorageClass classify_storage(std::string_view text) {
    const std::string lower = core::ascii_lower(text);
    // Another writer (often another process) held the write lock past the busy time-out, or every
    // pooled connection stayed in use past the pool's wait: nothing is wrong with the data or the
    // disk, and the same request may succeed in a moment.
    if (lower.find("database is locked") != std::string::npos) return StorageClass::Busy;
    if (lower.find("pool timed out while waiting for an open connection") != std::string::npos) {
        return StorageClass::Busy;
    }
    // A commit refused by the pool's gate (SQLITE_CONSTRAINT_COMMITHOOK): the write-ahead log
    // passed its bound after the request was let in. Answered as every write refused meanwhile.
    if (lower.find("(code: 531)") != std::string::npos) return StorageClass::WritesStopped;
    if (lower.find("unique constraint failed") != std::string::npos) return StorageClass::Unique;
    // The company triggers' own abort text names no foreign key, but a message may carry both;
    // the company reference is the more precise answer, so it is tested first.
    if (lower.find("does not reference an existing company") != std::string::npos) return StorageClass::CompanyFk;
    // The match rules' trigger words the same refusal in its own way.
    if (lower.find("company_id_missing") != std::string::npos) return StorageClass::CompanyFk;
    if (lower.find("foreign key constraint") != std::string::npos) return StorageClass::ForeignKey;
    if (lower.find("check constraint failed") != std::string::npos) return StorageClass::Check;
    return StorageClass::Other;
}

// The "error." key form of a Validation text: key up to the first '|', then name=value pairs
// joined by '&'; a repeated name replaces the value at its first place. A value is read back
// as core::key_text wrote it, after the cut, so no value brings a separator of its own.
void apply_key_rule(const std::string& text, ErrorAnswer& answer) {
    answer.error = text;
    if (text.size() < 6 || std::string_view(text).substr(0, 6) != "error.") {
        answer.error_key = "error.validation";
        return;
    }
    const std::size_t bar = text.find('|');
    if (bar == std::string::npos) {
        answer.error_key = text;
        return;
    }
    answer.error_key = text.substr(0, bar);
    std::string_view rest = std::string_view(text).substr(bar + 1);
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find('&', start);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view piece = rest.substr(start, end - start);
        start = end + 1;
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) continue;
        // ordered_json keeps the first insertion's place when a key is assigned again.
        answer.error_params[std::string(piece.substr(0, eq))] = core::read_key_value(piece.substr(eq + 1));
    }
}

}  // namespace

ErrorAnswer invalid_company_answer() {
    return {400, "Invalid company reference", "error.invalid_company_id", json::Value::object()};
}

ErrorAnswer classify_error(const core::DomainError& error) {
    using Kind = core::DomainError::Kind;
    ErrorAnswer a;
    switch (error.kind()) {
        case Kind::NotFound:
            a.status = 404;
            a.error_key = "error.not_found";
            a.error = error.entity() + " '" + error.id() + "' not found";
            a.error_params["entity"] = error.entity();
            a.error_params["id"] = error.id();
            break;
        case Kind::AlreadyExists:
            a.status = 409;
            a.error_key = "error.already_exists";
            a.error = error.entity() + " '" + error.id() + "' already exists";
            a.error_params["entity"] = error.entity();
            a.error_params["id"] = error.id();
            break;
        case Kind::Validation:
            a.status = 400;
            apply_key_rule(error.text(), a);
            break;
        case Kind::PeriodClosed:
            a.status = 403;
            a.error_key = "error.period_closed";
            a.error =
                "Period " + std::to_string(error.period()) + " of year " + std::to_string(error.year()) + " is closed";
            a.error_params["year"] = error.year();
            a.error_params["period"] = static_cast<unsigned>(error.period());
            break;
        case Kind::NotBalanced:
            a.status = 400;
            a.error_key = "error.not_balanced";
            a.error = "Transaction not balanced: debit " + error.debit().to_string() + " != credit " +
                      error.credit().to_string();
            a.error_params["debit"] = error.debit().to_string();
            a.error_params["credit"] = error.credit().to_string();
            break;
        case Kind::AuthFailed:
            a.status = 401;
            a.error = error.text();
            a.error_key = error.text().starts_with("error.") ? error.text() : std::string("error.auth_failed");
            break;
        case Kind::AccessDenied:
            a.status = 403;
            a.error = error.text();
            a.error_key = "error.access_denied";
            break;
        case Kind::RateLimited:
            a.status = 429;
            a.error = error.text();
            a.error_key = "error.rate_limited";
            if (const auto retry = error.retry_after_seconds()) a.error_params["retry_after_seconds"] = *retry;
            break;
        case Kind::Storage:
            switch (classify_storage(error.text())) {
                case StorageClass::Unique:
                    a = {409, "Record already exists", "error.already_exists", json::Value::object()};
                    break;
                case StorageClass::CompanyFk: a = invalid_company_answer(); break;
                case StorageClass::ForeignKey:
                    a = {400, "Invalid reference to a related record", "error.invalid_reference",
                         json::Value::object()};
                    break;
                case StorageClass::Check:
                    a = {400, "Value not allowed", "error.check_constraint", json::Value::object()};
                    break;
                case StorageClass::Busy:
                    a = {503, "The database is busy \xE2\x80\x94 try again", "error.database_busy",
                         json::Value::object()};
                    break;
                case StorageClass::WritesStopped:
                    a = {503,
                         "Changes are refused: the write-ahead log has passed its bound and no checkpoint has emptied "
                         "it yet; changes are taken again once one does.",
                         "error.writes_stopped", json::Value::object()};
                    break;
                case StorageClass::Other:
                    a = {500, "Internal storage error \xE2\x80\x94 see server logs", "error.storage",
                         json::Value::object()};
                    break;
            }
            break;
        case Kind::Import:
            a.status = 400;
            a.error = error.text();
            a.error_key = "error.import";
            break;
        case Kind::Export:
            a.status = 400;
            a.error = error.text();
            a.error_key = "error.export";
            break;
        case Kind::Internal:
            a.status = 500;
            a.error = "Internal error \xE2\x80\x94 see server logs";
            a.error_key = "error.internal";
            break;
    }
    return a;
}

core::DomainError unknown_reference(std::string_view member, std::string_view value) {
    return core::DomainError::validation(
        core::key_text("error.unknown_reference", {{"member", member}, {"value", value}}));
}

core::DomainError wrong_kind_of_reference(std::string_view member, std::string_view value, std::string_view expected) {
    return core::DomainError::validation(core::key_text(
        "error.wrong_kind_of_reference", {{"member", member}, {"value", value}, {"expected", expected}}));
}

std::string error_body(const ErrorAnswer& answer) {
    json::Value body = json::Value::object();
    body["error"] = answer.error;
    body["error_key"] = answer.error_key;
    body["error_params"] = answer.error_params;
    return json::dump(body);
}

}  // namespace api

namespace routes {

api::Response into_error_response(api::ApiError error) {
    const core::DomainError& e = error.domain();
    using Kind = core::DomainError::Kind;
    if (e.kind() == Kind::Storage) {
        const std::string shown = core::escape_control(e.text());
        switch (api::classify_storage(e.text())) {
            case api::StorageClass::Unique:
                core::log::warn(api::error_log_target, "Storage constraint (unique): {}", shown);
                break;
            case api::StorageClass::CompanyFk:
                core::log::warn(api::error_log_target, "Storage constraint (company_fk): {}", shown);
                break;
            case api::StorageClass::ForeignKey:
                core::log::warn(api::error_log_target, "Storage constraint (fk): {}", shown);
                break;
            case api::StorageClass::Check:
                core::log::warn(api::error_log_target, "Storage constraint (check): {}", shown);
                break;
            case api::StorageClass::Busy: core::log::warn(api::error_log_target, "Storage busy: {}", shown); break;
            // The stop was logged once, when it began.
            case api::StorageClass::WritesStopped: break;
            case api::StorageClass::Other: core::log::error(api::error_log_target, "Storage error: {}", shown); break;
        }
    } else if (e.kind() == Kind::Internal) {
        core::log::error(api::error_log_target, "Internal error: {}", core::escape_control(e.text()));
    }
    const api::ErrorAnswer answer = api::classify_error(e);
    api::Response response = api::Response::json(answer.status, api::error_body(answer));
    if (answer.status == 503) response.headers.set("retry-after", "1");
    // RFC 6585: a 429 may say when to come back, in seconds.
    if (const auto retry = e.retry_after_seconds()) response.headers.set("retry-after", std::to_string(*retry));
    return response;
}

}  // namespace routes

core::DomainError storage_error_from_db(const sqlite::Error& error) {
    return core::DomainError::storage(error.to_string());
}

namespace integrations::error {

api::ApiError into_api_error(const IntegrationError& error) {
    core::log::warn("corvanta::integrations", "{}", core::escape_control(error.to_string()));
    // In the key form of a Validation text, so the parameters reach error_params as the booking
    // routes' do.
    return core::DomainError::validation(core::key_text(error.key(), error.params));
}

}  // namespace integrations::error
