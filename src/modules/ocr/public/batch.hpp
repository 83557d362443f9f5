#pragma once
// The OCR service's batch call, for modules that hand it several images at once. Blocks its
// caller until the service answers; thread-safe.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "json/output.hpp"

namespace ocr::engine {

// One image of a batch: its file name and bytes.
struct NamedImage {
    std::string file_name;
    std::string bytes;
};

// POSTs every image as a part "image", in order, to "<base>/v1/ocr/batch?profile=mobile", 120 s
// time-out; returns the reply parsed as JSON, uninspected. Failures are Internal: "lumiscan batch:
// items leeg" (nothing sent), "lumiscan batch call failed: ...", "lumiscan batch returned
// <status>: <body>", "lumiscan batch json: ...".
[[nodiscard]] core::DomainResult<json::Value> lumiscan_batch(std::string_view base_url,
                                                             const std::vector<NamedImage>& images);

}  // namespace ocr::engine
