#pragma once
// The local side of receipt OCR and the client of the OCR service: the local OCR program
// (tesseract) run as a child process, its version probe, the JPEG page images and the text layer
// of PDFs, and the service's single-image call (its batch call is in public/batch.hpp). Every
// failure is one plain English text naming the failing step; callers wrap it. Nothing is logged
// or kept between calls; every function is thread-safe and blocks its caller until it is done.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/output.hpp"
#include "modules/ocr/parser.hpp"
#include "modules/ocr/public/batch.hpp"

namespace ocr::engine {

// How long the local program may run before it is killed.
inline constexpr std::chrono::seconds default_program_timeout{120};

// Pixels of one page the local program is given at most: 40 megapixels, above an A4 page scanned
// at 600 dpi (35). The program needs some bytes per pixel of the page it reads (a 20,000 x 20,000
// picture packed into 440 KB took 1.5 GB), so the page size, not the file size, is what counts.
inline constexpr std::uint64_t max_program_pixels = 40'000'000;

// Address space one run of the program may take (RLIMIT_AS, set in the child before it starts):
// 1 GiB. A 40-megapixel colour page needs about 560 MB; a picture that gets past the header check
// and still needs more ends the program instead of the machine's memory.
inline constexpr std::uint64_t program_memory_limit = std::uint64_t{1} << 30;

// Runs of the program at once, over every request of the process, and how long a request waits
// for a free place before it is refused.
inline constexpr std::ptrdiff_t max_parallel_programs = 2;
inline constexpr std::chrono::milliseconds program_slot_wait{2000};

// The right to run the program once: one of the max_parallel_programs places, given back when
// the slot is destroyed. Not copyable.
class ProgramSlot {
public:
    ProgramSlot(ProgramSlot&& other) noexcept : held_(other.held_) { other.held_ = false; }
    ProgramSlot(const ProgramSlot&) = delete;
    ProgramSlot& operator=(const ProgramSlot&) = delete;
    ProgramSlot& operator=(ProgramSlot&&) = delete;
    ~ProgramSlot();

private:
    friend std::optional<ProgramSlot> acquire_program_slot(std::chrono::milliseconds wait);
    ProgramSlot() = default;
    bool held_ = true;
};

// Returns a slot once one is free, or nullopt when none came free within `wait`. Thread-safe.
[[nodiscard]] std::optional<ProgramSlot> acquire_program_slot(std::chrono::milliseconds wait = program_slot_wait);

// Returns nothing when the bytes are an image the local program may read: a PNG, JPEG or TIFF
// whose header is complete and whose every page holds at most max_program_pixels pixels.
// Failures: "not a PNG, JPEG or TIFF image", "the image header is incomplete", "the image header
// is malformed", "the image has too many pages", "<w> x <h> pixels is more than the <limit>
// allowed". Other formats are refused because their size cannot be told up front, and because
// the program reads a file it cannot decode as a list of further file names. Pure.
[[nodiscard]] std::expected<void, std::string> check_image(std::string_view bytes);

// Returns the program to run for the `ocr_binary_path` setting: trimmed, "tesseract" (found
// through PATH) when nothing remains.
[[nodiscard]] std::string program_from_setting(std::string_view setting);

// Returns the extension the input file gets: the upload name's last extension, ASCII lowered,
// or "bin" when there is none or it holds anything but ASCII letters and digits.
[[nodiscard]] std::string input_extension(std::string_view file_name);

// Runs `program <input> <output base> -l <languages>` (argument vector, no shell) inside a fresh
// private temporary folder (0700) that is removed afterwards, under the held `slot`, with its
// address space limited to program_memory_limit and one OpenMP thread; returns the text the
// program wrote to "<output base>.txt", unchanged. Blank `languages` means "eng". Failures:
// "image refused: <check_image's text>" (the program is not started), "cannot write temp
// file: ...", "tesseract failed to launch: ...", "tesseract exited with <status>: <stderr>",
// "tesseract timed out after <n> ms" (the program is killed), "cannot read tesseract output: ...".
[[nodiscard]] std::expected<std::string, std::string> run_tesseract(
    const ProgramSlot& slot, std::string_view program, std::string_view bytes, std::string_view file_name,
    std::string_view languages, std::chrono::milliseconds timeout = default_program_timeout);

// Returns the first line, trimmed, of what `program --version` prints (standard output, then
// standard error; output that is not UTF-8 counts as empty). Failures: "cannot run tesseract at
// <program>: ...", "tesseract returned no version banner". Killed after `timeout`; runs under
// the same memory limit, outside the slots (it reads no picture).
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
