#pragma once
// The pure pieces of the export files: names and numbers (CSV cells: formats/csv/writer.hpp).
// No I/O; thread-safe.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/decimal.hpp"

namespace exports {

// Returns the text as it may stand in a download's file name: every byte outside
// [A-Za-z0-9._-] replaced by "_", so a company id never breaks the header.
[[nodiscard]] std::string file_name_part(std::string_view text);

// Returns the file name with every "/" and "\" replaced by "_", all else kept (an archive
// entry below "documents/" never names a folder of its own).
[[nodiscard]] std::string sanitize_filename(std::string_view name);

// Returns the decimal with exactly two decimals, further ones cut off (not rounded), "." as
// ","; "-" only before a non-zero value ("1234,56", "0,00", "-3,10").
[[nodiscard]] std::string format_decimal_comma(const core::Decimal& value);

// Returns the number of elements of the text when it is one JSON array (white space around
// allowed); 0 for any other JSON value or for text that is not JSON.
[[nodiscard]] std::size_t json_array_length(std::string_view text);

}  // namespace exports
