#include "sql/row_reader.hpp"

#include <fmt/format.h>

namespace sql::detail {

namespace {

// The label of refusal texts: the given one, or the column name with '_' read as ' '.
std::string label_of(std::string_view label, std::string_view column) {
    std::string text(label.empty() ? column : label);
    if (label.empty()) {
        for (char& ch : text) {
            if (ch == '_') ch = ' ';
        }
    }
    return text;
}

}  // namespace

sqlite::Error invalid_value(std::string_view label, std::string_view column, std::string_view reason) {
    return sqlite::Error::other(fmt::format("Invalid {} in DB: {}", label_of(label, column), reason));
}

sqlite::Error unknown_name(std::string_view label, std::string_view column, std::string_view text) {
    return sqlite::Error::other(fmt::format("Unknown {} in DB: {}", label_of(label, column), text));
}

sqlite::Result<core::Decimal> stored_decimal(const sqlite::Value& value, std::string_view column,
                                             std::string_view label) {
    auto text = sqlite::detail::decode_text(value, column);
    if (!text) return std::unexpected(std::move(text.error()));
    auto parsed = core::Decimal::parse(*text);
    if (!parsed) return std::unexpected(invalid_value(label, column, parsed.error()));
    return *parsed;
}

sqlite::Result<core::Date> stored_date(const sqlite::Value& value, std::string_view column, std::string_view label) {
    auto text = sqlite::detail::decode_text(value, column);
    if (!text) return std::unexpected(std::move(text.error()));
    auto parsed = core::Date::parse_text(*text);
    if (!parsed) return std::unexpected(invalid_value(label, column, core::message(parsed.error())));
    return *parsed;
}

sqlite::Result<core::DateTime> stored_date_time(const sqlite::Value& value, std::string_view column,
                                                std::string_view label) {
    auto text = sqlite::detail::decode_text(value, column);
    if (!text) return std::unexpected(std::move(text.error()));
    // SQLite's datetime('now') writes the plain form; values written from the application may
    // carry the RFC 3339 form.
    if (auto plain = core::DateTime::parse_sql_text(*text)) return *plain;
    if (auto full = core::DateTime::parse_rfc3339(*text)) return *full;
    return std::unexpected(invalid_value(label, column, *text));
}

}  // namespace sql::detail
