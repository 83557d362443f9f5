#pragma once
// The local side of receipt OCR and the client of the OCR service: the local OCR program
// (tesseract) run as a child process, its version probe, the JPEG page images and the text layer
// of PDFs, and the service's single-image call (its batch call is in public/batch.hpp). Every
// failure is one plain English text naming the failing step; callers wrap it. Nothing is logged
// or kept between calls; every function is thread-safe and blocks its caller until it is done.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/output.hpp"
#include "modules/ocr/parser.hpp"
#include "modules/ocr/public/batch.hpp"

namespace ocr::engine {

// How long the local program may run before it is killed.
inline constexpr std::chrono::seconds default_program_timeout{120};

// Returns the program to run for the `ocr_binary_path` setting: trimmed, "tesseract" (found
// through PATH) when nothing remains.
[[nodiscard]] std::string program_from_setting(std::string_view setting);

// Returns the extension the input file gets: the upload name's last extension, ASCII lowered,
// or "bin" when there is none or it holds anything but ASCII letters and digits.
[[nodiscard]] std::string input_extension(std::string_view file_name);

// Runs `program <input> <output base> -l <languages>` (argument vector, no shell) inside a fresh
// private temporary folder (0700) that is removed afterwards; returns the text the program wrote
// to "<output base>.txt", unchanged. Blank `languages` means "eng". Failures: "cannot write temp
// file: ...", "tesseract failed to launch: ...", "tesseract exited with <status>: <stderr>",
// "tesseract timed out after <n> ms" (the program is killed), "cannot read tesseract output: ...".
[[nodiscard]] std::expected<std::string, std::string> run_tesseract(
    std::string_view program, std::string_view bytes, std::string_view file_name, std::string_view languages,
    std::chrono::milliseconds timeout = default_program_timeout);

// Returns the first line, trimmed, of what `program --version` prints (standard output, then
// standard error; output that is not UTF-8 counts as empty). Failures: "cannot run tesseract at
// <program>: ...", "tesseract returned no version banner". Killed after `timeout`.
[[nodiscard]] std::expected<std::string, std::string> tesseract_version(
    std::string_view program, std::chrono::milliseconds timeout = std::chrono::seconds(15));

// Returns the embedded JPEG images of a PDF in object order (possibly none), or
// "pdf load: ..." when the bytes do not load as a PDF.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> extract_pdf_images(std::string_view pdf);

// Returns the text of every page of a PDF, pages joined by a line feed; a failure text when the
// document does not load or is locked.
[[nodiscard]] std::expected<std::string, std::string> pdf_text(std::string_view pdf);

// The single-image call's answer: the recognised text and its lines with their boxes.
struct SingleReply {
    std::string text;
    std::vector<OcrLine> lines;
};

// Returns the fields of the service's single-image reply body: "text" (a string, required) and
// the "lines" with non-empty "text" and their "bbox" (whole numbers only, else 0). Failures:
// "lumiscan json: ...", "lumiscan response missing 'text' field". Pure.
[[nodiscard]] std::expected<SingleReply, std::string> read_single_reply(std::string_view body);

// POSTs one image as the multipart part "image" to "<base>/v1/ocr?profile=mobile" (trailing "/"
// of the base dropped), 60 s time-out; returns the read reply. Failures: "lumiscan call failed:
// ...", "lumiscan returned <status>: <body>", and those of read_single_reply.
[[nodiscard]] std::expected<SingleReply, std::string> lumiscan_single(std::string_view base_url, std::string_view bytes,
                                                                      std::string_view file_name);

}  // namespace ocr::engine
