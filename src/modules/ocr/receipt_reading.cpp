/*
 * Turns files into parsed receipts on this machine, without the OCR service. read_locally tests
 * the switch and the program once, then sends each file through read_one, which gets text from a
 * PDF itself or from the program, and parsed_of, which parses that text. Errors found before the
 * first file fail the whole call; later ones end as the error of their own item, so the other
 * files are still read. engine_choice supplies the settings that all of this runs on.
 */
#include "modules/ocr/public/receipt_reading.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "core/text.hpp"
#include "json/encode.hpp"
#include "modules/ocr/engine.hpp"
#include "modules/ocr/parser.hpp"
#include "modules/ocr/records.hpp"
#include "shared/settings.hpp"

namespace ocr::reading {
namespace {

// The same text as page_separator in routes.cpp; a change to one alone would make joined pages
// differ between the two paths.
constexpr std::string_view scanned_page_separator = "\n\n--- page break ---\n\n";

// What one file gave: its text and where it came from, or why it gave none.
struct LocalText {
    std::string text;
    std::string source;
};

std::expected<std::string, std::string> run_local_program(const EngineChoice& choice, std::string_view file_name,
                                                          std::string_view bytes) {
    // The picture's size is checked before the program may start, and before a place is taken.
    if (auto fits = engine::check_image(bytes); !fits) return std::unexpected("image refused: " + fits.error());
    // Without a place the file fails here, with no second try; the next file asks again. The slot
    // lives until this function returns, so it spans the run.
    auto slot = engine::acquire_program_slot();
    if (!slot) return std::unexpected(std::string("the local OCR program is busy"));
    auto text = engine::run_tesseract(*slot, choice.program, bytes, file_name, choice.languages);
    if (!text) return std::unexpected("OCR failed: " + text.error());
    return std::move(*text);
}

std::expected<LocalText, std::string> read_one(const EngineChoice& choice, std::string_view file_name,
                                               std::string_view bytes) {
    if (!bytes.starts_with("%PDF-")) {
        auto text = run_local_program(choice, file_name, bytes);
        if (!text) return std::unexpected(std::move(text.error()));
        return LocalText{std::move(*text), "tesseract"};
    }
    // The trimmed length only decides; the text goes on untrimmed. 39 bytes or fewer, or a failed
    // read, leads to the page images.
    if (auto text = engine::pdf_text(bytes); text && core::trim(*text).size() >= 40) {
        return LocalText{std::move(*text), "pdf"};
    }
    auto pages = engine::extract_pdf_images(bytes);
    if (!pages) return std::unexpected(std::move(pages.error()));
    if (pages->empty()) return std::unexpected(std::string("the PDF has neither text nor page images"));
    std::string joined;
    for (std::size_t i = 0; i < pages->size(); ++i) {
        auto text = run_local_program(choice, "page-" + std::to_string(i + 1) + ".jpg", (*pages)[i]);
        // One unreadable page fails the whole PDF, so a receipt is never parsed from part of its
        // pages.
        if (!text) return std::unexpected(std::move(text.error()));
        if (i > 0) joined += scanned_page_separator;
        joined += *text;
    }
    return LocalText{std::move(joined), "tesseract"};
}

// The extract route's answer for the text, without what the company's rules and relations add.
json::Value parsed_of(std::string_view file_name, LocalText read) {
    return json::to_json(routes::ocr::extract_answer_of(std::string(file_name), std::move(read.source),
                                                        ::ocr::parser::parse_receipt(read.text, {})));
}

}  // namespace

EngineChoice engine_choice(sqlite::Pool& pool) {
    const auto setting = [&](std::string_view key, std::string_view fallback) {
        return storage_sqlite::get_setting(pool, "default", key, fallback);
    };
    EngineChoice choice;
    choice.local_enabled = setting("ocr_enabled", "false") == "true";
    const std::string engine_name = setting("ocr_engine", "auto");
    // An unknown engine name leaves both flags false and so acts as "auto".
    choice.local_only = engine_name == "tesseract";
    choice.service_only = engine_name == "lumiscan";
    choice.program = engine::program_from_setting(setting("ocr_binary_path", ""));
    choice.languages = setting("ocr_languages", "nld+eng");
    return choice;
}

core::DomainResult<json::Value> read_locally(const EngineChoice& choice,
                                             const std::vector<std::pair<std::string, std::string>>& files) {
    if (!choice.local_enabled) return std::unexpected(core::DomainError::validation("error.ocr.disabled"));
    // Probed once, even for an empty list, so a missing program is reported once and not for each
    // file.
    if (auto probe = engine::tesseract_version(choice.program); !probe) {
        return std::unexpected(
            core::DomainError::validation(core::key_text("error.ocr.binary_missing", {{"reason", probe.error()}})));
    }
    json::Value items = json::Value::array();
    std::int64_t succeeded = 0;
    std::int64_t failed = 0;
    for (const auto& [name, bytes] : files) {
        json::Value item = json::Value::object();
        item["filename"] = name;
        if (auto read = read_one(choice, name, bytes)) {
            item["parsed"] = parsed_of(name, std::move(*read));
            ++succeeded;
        } else {
            // read is still in scope here and holds the error. Each file adds to exactly one
            // counter: three files with one failure give 2 and 1.
            item["error"] = read.error();
            ++failed;
        }
        items.push_back(std::move(item));
    }
    json::Value reply = json::Value::object();
    reply["items"] = std::move(items);
    reply["succeeded"] = succeeded;
    reply["failed"] = failed;
    return reply;
}

}  // namespace ocr::reading
