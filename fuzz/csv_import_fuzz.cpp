// The semicolon-separated text of the master-data and rate imports.
// fuzz-links: corvanta_module_imports
//
// Properties:
//   - any input: no crash; reading twice gives the same records; every record has a field;
//     the lenient UTF-8 form is valid UTF-8 and leaves valid input unchanged;
//   - blank-record removal keeps every record but those of one white-space field, in order;
//   - records generated from the input and written with every field quoted (quotes doubled,
//     separators, line breaks and carriage returns inside) read back field for field, also with
//     a byte-order mark in front of the file;
//   - a header column found for a name equals it with ASCII case ignored, and no earlier
//     field does;
//   - a VAT rate accepted is a decimal from 0 to 100 that is accepted again unchanged.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/text.hpp"
#include "json/output.hpp"
#include "modules/imports/csv.hpp"

#include "fuzz_support.hpp"

namespace {

namespace imports = routes::imports;

std::string describe_records(const std::vector<imports::CsvRecord>& records) {
    std::string out;
    for (const auto& record : records) {
        out += "[";
        for (const auto& field : record) out += "<" + field + ">";
        out += "]\n";
    }
    return out;
}

std::string quoted_field(std::string_view field) {
    std::string out = "\"";
    for (const char c : field) {
        if (c == '"') out += '"';
        out.push_back(c);
    }
    return out + "\"";
}

// Records cut from the input: a 0x00 byte ends a field, 0x01 a record.
std::vector<imports::CsvRecord> generated(std::string_view bytes) {
    std::vector<imports::CsvRecord> records;
    imports::CsvRecord record;
    std::string field;
    for (const char c : bytes) {
        if (c == '\0') {
            record.push_back(std::move(field));
            field.clear();
        } else if (c == '\1') {
            record.push_back(std::move(field));
            field.clear();
            records.push_back(std::move(record));
            record.clear();
        } else {
            field.push_back(c);
        }
    }
    if (!field.empty() || !record.empty()) {
        record.push_back(std::move(field));
        records.push_back(std::move(record));
    }
    return records;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && core::ascii_lower(a) == core::ascii_lower(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string text = json::lossy_utf8(input);
    if (!core::is_valid_utf8(text)) fuzz::fail("lenient form is not UTF-8", input, text);
    if (core::is_valid_utf8(input) && text != input) fuzz::fail("valid UTF-8 was changed", input, text);

    const auto records = imports::parse_csv(text);
    if (imports::parse_csv(text) != records) fuzz::fail("reading is not deterministic", input, "");
    for (const auto& record : records) {
        if (record.empty()) fuzz::fail("a record without fields", input, describe_records(records));
    }

    auto kept = records;
    imports::drop_blank_records(kept);
    std::size_t k = 0;
    for (const auto& record : records) {
        const bool blank = record.size() == 1 && core::trim(record.front()).empty();
        if (blank) continue;
        if (k >= kept.size() || kept[k] != record) fuzz::fail("blank removal lost a record", input, "");
        ++k;
    }
    if (k != kept.size()) fuzz::fail("blank removal kept a blank record", input, describe_records(kept));

    const auto expected = generated(input);
    std::string written;
    for (const auto& record : expected) {
        for (std::size_t i = 0; i < record.size(); ++i) {
            if (i > 0) written += ';';
            written += quoted_field(record[i]);
        }
        written += '\n';
    }
    const auto read = imports::parse_csv(written);
    if (read != expected) {
        fuzz::fail("quoted records do not read back", input,
                   describe_records(expected) + "--\n" + describe_records(read));
    }
    // A byte-order mark in front of the file is an encoding sign: the records read the same
    // (a mark inside the first quoted field, as above, is the field's own text).
    if (imports::parse_csv("\xEF\xBB\xBF" + written) != expected) {
        fuzz::fail("a leading byte-order mark changes the records", input, describe_records(expected));
    }

    if (!records.empty()) {
        const auto& header = records.front();
        for (std::string_view name : {"id", "naam", "code", "percentage", "koers"}) {
            const auto column = imports::find_column(header, name);
            const std::size_t end = column ? *column : header.size();
            for (std::size_t i = 0; i < end; ++i) {
                if (equals_ignoring_ascii_case(header[i], name)) fuzz::fail("an earlier column matched", input, "");
            }
            if (column && !equals_ignoring_ascii_case(header[*column], name)) {
                fuzz::fail("found column does not match", input, header[*column]);
            }
        }
    }

    const std::string_view rate_text = input.substr(0, std::min<std::size_t>(input.size(), 40));
    if (const auto rate = imports::normalised_vat_rate(rate_text)) {
        const auto value = core::Decimal::parse(*rate);
        if (!value || value->is_negative() || *value > core::Decimal::from_integer(100)) {
            fuzz::fail("accepted rate outside 0..100", input, *rate);
        }
        if (imports::normalised_vat_rate(*rate) != rate)
            fuzz::fail("accepted rate changes when read again", input, *rate);
    }
    return 0;
}
