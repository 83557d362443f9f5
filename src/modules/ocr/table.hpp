#pragma once
// The VAT table of a receipt rebuilt from the OCR service's line boxes: boxes are grouped into
// visual rows, a header row naming VAT and net or gross is found, and the rows under it are read
// into VAT lines. Pure; thread-safe.

#include <span>
#include <vector>

#include "modules/ocr/parser.hpp"

namespace ocr::table {

// Returns the VAT lines of the table under the first VAT header row, in row order; empty
// without boxes or without such a header. Never fails.
[[nodiscard]] std::vector<VatLine> read_vat_table(std::span<const OcrLine> lines);

// Returns how far (pixels) a box's top may lie from a row's top to join it: 0.6 times the
// median box height, at least 15, truncated. Exposed for tests.
[[nodiscard]] std::int64_t row_tolerance(std::span<const OcrLine> lines);

}  // namespace ocr::table
