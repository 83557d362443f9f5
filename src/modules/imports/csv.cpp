/*
 * Turns semicolon-separated text into records and gives the import handlers the helpers that read
 * cells from them. An upload goes through parse_csv and then drop_blank_records, so the first
 * record left serves as the header. find_column turns a header name into an optional position, and
 * cell and trimmed_cell take that position for each data record, so an absent column and a short
 * record both read as empty text. The last three functions turn cell text into stored values: a
 * bad rate gives nullopt, while the currency rules always give an answer. No state is kept between
 * calls.
 */
#include "modules/imports/csv.hpp"

#include <charconv>
#include <cstdint>

#include "core/decimal.hpp"
#include "core/text.hpp"

namespace routes::imports {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

}  // namespace

std::vector<CsvRecord> parse_csv(std::string_view text) {
    // Byte-order marks are encoding signs of the file, not part of its first field: skipped before
    // reading, so that a quoted first field still opens its quote.
    while (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
    std::vector<CsvRecord> records;
    CsvRecord record;
    std::string field;
    bool quoted = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field.push_back('"');
                    i += 2;
                    continue;
                }
                // The closing quote; whatever follows is read by the outside rules.
                quoted = false;
                ++i;
                continue;
            }
            // Inside quotes a separator, CR or LF is plain content, so one field can span several
            // lines.
            field.push_back(c);
            ++i;
            continue;
        }
        switch (c) {
            case ';':
                record.push_back(std::move(field));
                // A moved-from string has no specified content, so it is cleared before the next
                // field is gathered.
                field.clear();
                break;
            case '\n':
                record.push_back(std::move(field));
                field.clear();
                records.push_back(std::move(record));
                record.clear();
                break;
            case '\r': break;
            case '"':
                // A quote opens a section only while the field is empty; in ab"c it stays as a
                // character.
                if (field.empty()) {
                    quoted = true;
                } else {
                    field.push_back(c);
                }
                break;
            default: field.push_back(c); break;
        }
        ++i;
    }
    // Closes a last record that has no LF: "a;" still yields two fields, while text ending in LF
    // adds no extra record.
    if (!field.empty() || !record.empty()) {
        record.push_back(std::move(field));
        records.push_back(std::move(record));
    }
    return records;
}

void drop_blank_records(std::vector<CsvRecord>& records) {
    // A line such as ";;" has three fields and stays, even though all are empty.
    std::erase_if(records, [](const CsvRecord& r) { return r.size() == 1 && core::trim(r.front()).empty(); });
}

std::optional<std::size_t> find_column(const CsvRecord& header, std::string_view name) {
    const std::string wanted = core::ascii_lower(name);
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (header[i].size() == wanted.size() && core::ascii_lower(header[i]) == wanted) return i;
    }
    return std::nullopt;
}

std::string_view cell(const CsvRecord& record, std::optional<std::size_t> column) {
    if (!column || *column >= record.size()) return {};
    return record[*column];
}

std::string trimmed_cell(const CsvRecord& record, std::optional<std::size_t> column) {
    return std::string(core::trim(cell(record, column)));
}

std::optional<std::string> normalised_vat_rate(std::string_view text) {
    std::string value(core::trim(text));
    if (value.empty()) return std::nullopt;
    for (char& c : value) {
        // "21,5" becomes "21.5" before the character check, which accepts no comma.
        if (c == ',') c = '.';
    }
    // Plain notation only: an optional sign, digits, at most one point.
    for (const char c : value) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-')) return std::nullopt;
    }
    auto parsed = core::Decimal::parse(value);
    if (!parsed) return std::nullopt;
    if (parsed->is_negative() || *parsed > core::Decimal::from_integer(100)) return std::nullopt;
    return parsed->to_string();
}

std::int64_t currency_decimals(std::string_view text) {
    std::string_view value = core::trim(text);
    // One sign at most: a "+" is skipped here, a "-" is read by from_chars.
    if (value.starts_with('+')) {
        value.remove_prefix(1);
        if (value.starts_with('-')) return 2;
    }
    if (value.empty() || value.starts_with('+')) return 2;
    std::int64_t out = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), out);
    // The whole text must be consumed: "2x" and "2.0" stop early and give 2, as does a number too
    // large for 64 bits.
    if (error != std::errc{} || end != value.data() + value.size()) return 2;
    return out;
}

bool currency_active(std::string_view text) {
    const std::string value = core::to_lower(core::trim(text));
    // An absent column reads as empty, so currencies are active unless the file says otherwise.
    return value.empty() || value == "1" || value == "ja" || value == "yes" || value == "true";
}

}  // namespace routes::imports
