#include "sql/row_reader.hpp"

#include <fmt/format.h>

namespace sql::detail {

namespace {

// The text before the reason: the given prefix, or "<kind> <label> in DB: " with the label given
// or the column name with '_' read as ' '.
std::string refusal_text(const Refusal& refusal, std::string_view kind, std::string_view column,
                         std::string_view detail) {
    if (!refusal.prefix.empty()) return std::string(refusal.prefix) + std::string(detail);
    std::string label(refusal.label.empty() ? column : refusal.label);
    if (refusal.label.empty()) {
        for (char& ch : label) {
            if (ch == '_') ch = ' ';
        }
    }
    return fmt::format("{} {} in DB: {}", kind, label, detail);
}

}  // namespace

sqlite::Error invalid_value(const Refusal& refusal, std::string_view column, std::string_view reason) {
    return sqlite::Error::other(refusal_text(refusal, "Invalid", column, reason));
}

sqlite::Error unknown_name(const Refusal& refusal, std::string_view column, std::string_view text) {
    return sqlite::Error::other(refusal_text(refusal, "Unknown", column, text));
}

namespace {

// Returns what `read` makes of the stored text: the value's own text when it holds one, read in
// place (dates and amounts are read by the thousand, a copy of each was most of their cost),
// decode_text's conversion otherwise.
template <class F>
auto with_stored_text(const sqlite::Value& value, std::string_view column, F read)
    -> decltype(read(std::string_view{})) {
    if (const auto* held = std::get_if<std::string>(&value)) return read(std::string_view(*held));
    auto text = sqlite::detail::decode_text(value, column);
    if (!text) return std::unexpected(std::move(text.error()));
    return read(std::string_view(*text));
}

}  // namespace

sqlite::Result<core::Decimal> stored_decimal(const sqlite::Value& value, std::string_view column,
                                             const Refusal& refusal) {
    return with_stored_text(value, column, [&](std::string_view text) -> sqlite::Result<core::Decimal> {
        auto parsed = core::Decimal::parse(text);
        if (!parsed) return std::unexpected(invalid_value(refusal, column, parsed.error()));
        return *parsed;
    });
}

sqlite::Result<core::Date> stored_date(const sqlite::Value& value, std::string_view column, const Refusal& refusal) {
    return with_stored_text(value, column, [&](std::string_view text) -> sqlite::Result<core::Date> {
        auto parsed = core::Date::parse_text(text);
        if (!parsed) return std::unexpected(invalid_value(refusal, column, core::message(parsed.error())));
        return *parsed;
    });
}

sqlite::Result<core::DateTime> stored_date_time(const sqlite::Value& value, std::string_view column,
                                                const Refusal& refusal) {
    return with_stored_text(value, column, [&](std::string_view text) -> sqlite::Result<core::DateTime> {
        // SQLite's datetime('now') writes the plain form; values written from the application may
        // carry the RFC 3339 form.
        if (auto plain = core::DateTime::parse_sql_text(text)) return *plain;
        if (auto full = core::DateTime::parse_rfc3339(text)) return *full;
        return std::unexpected(invalid_value(refusal, column, text));
    });
}

}  // namespace sql::detail
