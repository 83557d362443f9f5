#pragma once
// Receipts read by the installation's own choice of OCR engine, for modules that read files
// outside the extract route (the inbox of mailed and captured receipts): the same settings, the
// same local program and the same parser as an uploaded receipt, so a file is read wherever it
// arrives. Blocks its caller while the program runs; thread-safe.

#include <string>
#include <utility>
#include <vector>

#include "core/domain_error.hpp"
#include "json/output.hpp"
#include "sql/pool.hpp"

namespace ocr::reading {

// Which engine the installation's settings (company "default", as the extract route reads them)
// choose: `ocr_engine` "tesseract" reads with the local program only, "lumiscan" with the OCR
// service only, anything else with the service and the local program when the service fails.
// The local program runs only while `ocr_enabled` is exactly "true".
struct EngineChoice {
    bool local_enabled = false;
    bool local_only = false;
    bool service_only = false;
    std::string program;
    std::string languages;

    // Whether the service is skipped and the files go to the local program at once.
    [[nodiscard]] bool reads_locally_first() const { return local_enabled && local_only; }
    // Whether a failed service call is followed by a local reading.
    [[nodiscard]] bool falls_back_locally() const { return local_enabled && !local_only && !service_only; }
};

// Returns the choice the settings make; a setting that does not read counts as absent.
[[nodiscard]] EngineChoice engine_choice(sqlite::Pool& pool);

// Reads every file with the local program (a PDF by its own text when it has one of 40 bytes or
// more, else its JPEG pages) and parses each as a receipt. Answers in the form of the OCR
// service's batch reply: {"items":[...],"succeeded":n,"failed":m}, an item per file in order,
// {"filename","parsed"} where "parsed" is what POST /ocr/extract answers for that file (without
// the learned rules' suggestions), or {"filename","error"} for a file that could not be read.
// Fails as a whole only when the program cannot run: Validation "error.ocr.binary_missing|
// reason=..." (or "error.ocr.disabled" when the choice does not enable it).
[[nodiscard]] core::DomainResult<json::Value> read_locally(
    const EngineChoice& choice, const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace ocr::reading
