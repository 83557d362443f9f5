#pragma once
// The xlsx (Office Open XML spreadsheet) reader: bytes to sheet names and, per sheet, the used
// area as rows of typed cells. Pure: no files, no state beyond the workbook value. The archive is
// outside input, so every entry is read with a running byte count under fixed caps (the sizes
// the archive declares are never trusted), and the number of entries, cells and rows is capped
// too: a zip bomb or a sheet claiming a million rows is refused, not expanded.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"

namespace formats::xlsx {

// Caps on what one workbook may make the reader hold; the defaults fit any real bridging
// statement or trial balance hundreds of times over.
struct Limits {
    // Entries in the archive's directory.
    std::size_t max_entries = 512;
    // Uncompressed bytes of any one entry read.
    std::size_t max_entry_bytes = 16 * 1024 * 1024;
    // Uncompressed bytes of all entries read from one workbook together (sheet reads included).
    std::size_t max_total_bytes = 48 * 1024 * 1024;
    // Cells of one sheet: both the cell elements read and the used area (rows x columns).
    std::size_t max_cells = 500'000;
    // Rows of one sheet's used area.
    std::size_t max_rows = 100'000;
    // Entries of the shared-strings table.
    std::size_t max_shared_strings = 500'000;
};

enum class CellKind : std::uint8_t {
    Empty,
    // A whole number; the format stores numbers as doubles, so the reader gives Float for
    // numbers and Integer is only made by callers building rows themselves.
    Integer,
    Float,
    Text,
    Boolean,
    // A number whose cell style formats it as a date or time (`number` is the serial value).
    DateTime,
    // A cell of type "d": the ISO 8601 text as written, in `text`.
    IsoDateTime,
    // An error value such as "#DIV/0!", in `text`.
    Error,
};

// One cell. Which members hold the value depends on `kind` (see CellKind); the others stay at
// their defaults, so two cells compare equal exactly when they read alike.
struct Cell {
    CellKind kind = CellKind::Empty;
    std::int64_t integer = 0;
    double number = 0;
    std::string text;
    bool boolean = false;

    // The calendar date of a DateTime cell (the whole days of its serial in the workbook's date
    // system); nullopt for other kinds and serials before the system's first day.
    [[nodiscard]] std::optional<core::Date> date() const;
    // The seconds after midnight of a DateTime cell (the fraction of its serial, rounded to the
    // second); nullopt for other kinds.
    [[nodiscard]] std::optional<std::int32_t> seconds_of_day() const;

    // True for the 1904 date system (set on DateTime cells only, from the workbook).
    bool date1904 = false;

    friend bool operator==(const Cell&, const Cell&) = default;
};

// A sheet's used area: the rectangle from the first to the last row and column holding a value
// (a cell with a style but no value holds none). `rows` all have the same length; row i,
// column j is sheet row `first_row + i`, column `first_column + j` (0-based: A1 is 0, 0).
// An empty sheet has no rows.
struct Range {
    std::uint32_t first_row = 0;
    std::uint32_t first_column = 0;
    std::vector<std::vector<Cell>> rows;

    friend bool operator==(const Range&, const Range&) = default;
};

// An opened workbook: its sheet list and what reading a sheet needs. Holds a copy of the
// archive's bytes; copyable; a const workbook may be read from several threads.
class Workbook {
public:
    // Opens `bytes` as an xlsx workbook: the archive, the workbook part with its sheet list and
    // relations, the shared strings and the cell styles. Errors are English descriptions of the
    // fault ("not a zip archive: ...", "too many entries in the archive (600, at most 512)",
    // "entry xl/sharedStrings.xml is larger than 16777216 bytes unpacked", ...).
    [[nodiscard]] static std::expected<Workbook, std::string> open(std::string_view bytes, const Limits& limits = {});

    // The sheet names in workbook order (may be empty).
    [[nodiscard]] const std::vector<std::string>& sheet_names() const noexcept { return names_; }

    // The used area of the sheet at `index` (workbook order). Errors: an index past the list,
    // a missing or unreadable sheet part, a cap exceeded, a cell reference out of the format's
    // range or a shared-string index out of the table.
    [[nodiscard]] std::expected<Range, std::string> read_sheet(std::size_t index) const;

private:
    Workbook() = default;

    std::string bytes_;
    Limits limits_;
    std::vector<std::string> names_;
    std::vector<std::string> sheet_paths_;
    std::vector<std::string> shared_strings_;
    // Per cell style index: whether its number format shows a date or time.
    std::vector<bool> date_styles_;
    bool date1904_ = false;
    // Bytes unpacked while opening; a sheet read adds to it against max_total_bytes.
    std::size_t opened_bytes_ = 0;
};

// True when an Excel number format code shows a date or time: it holds d, m, y, h or s outside
// quoted text, escapes and bracketed sections (colours, conditions; elapsed-time brackets such
// as [h] count as time).
[[nodiscard]] bool is_date_format(std::string_view code);

}  // namespace formats::xlsx
