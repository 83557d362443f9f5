#pragma once
// The chart-of-accounts template documents: the built-in set compiled into the program and the
// ".json" files of a local folder, decoded afresh on every call (a dropped-in file is seen at
// once). Nothing is cached; every call returns fresh records owned by the caller.

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "json/decode.hpp"
#include "modules/chart/records.hpp"

namespace templates {

// One compiled-in document: its file name and its text (static storage).
struct EmbeddedDocument {
    std::string_view file_name;
    std::string_view text;
};

// Returns the built-in documents in file-name order, the schema document among them. Generated.
[[nodiscard]] std::span<const EmbeddedDocument> embedded_documents();

// Decodes one template document; the decoder's error text (naming the key) on failure.
[[nodiscard]] std::expected<chart::Template, std::string> decode_template(std::string_view text);

// Returns every template, built-in first and then the local folder's files replacing equal
// ids, sorted by id in byte order. Never fails: broken documents are logged and left out.
[[nodiscard]] std::vector<chart::Template> load_templates(const std::optional<std::filesystem::path>& local_dir);

// Returns the template whose id equals `id` exactly, or nullopt.
[[nodiscard]] std::optional<chart::Template> find_template(const std::optional<std::filesystem::path>& local_dir,
                                                           std::string_view id);

// Returns the list form of a template (counts in place of the rows).
[[nodiscard]] chart::TemplateSummary summarize(const chart::Template& document);

}  // namespace templates
