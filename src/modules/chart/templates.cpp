/*
 * Builds the set of chart templates from the compiled-in documents and an optional local folder.
 * load_templates gathers the decoded documents in a map keyed by id, built-in ones first, so a
 * local document with an equal id takes the built-in one's place. find_template searches that same
 * merged set and so follows the same precedence, and summarize reduces one template to its list
 * form.
 */
#include "modules/chart/templates.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "core/log.hpp"
#include "core/text.hpp"

namespace templates {

namespace {

constexpr std::string_view log_target = "corvanta::templates";

}  // namespace

std::expected<chart::Template, std::string> decode_template(std::string_view text) {
    auto decoded = json::decode_text<chart::Template>(text);
    if (!decoded) return std::unexpected(decoded.error().to_string());
    return std::move(*decoded);
}

std::vector<chart::Template> load_templates(const std::optional<std::filesystem::path>& local_dir) {
    std::map<std::string, chart::Template, std::less<>> by_id;
    for (const auto& document : embedded_documents()) {
        const std::filesystem::path name(document.file_name);
        // The schema document sits in the same embedded set but is no template, so it is passed
        // over by name before decoding.
        if (name.extension() != ".json" || name.stem() == "schema") continue;
        auto decoded = decode_template(document.text);
        if (!decoded) {
            core::log::warn(log_target, "built-in template {} parse error: {}", document.file_name, decoded.error());
            continue;
        }
        // The id is copied out first because the document that holds it is moved into the map in
        // the same call.
        std::string id = decoded->id;
        by_id.insert_or_assign(std::move(id), std::move(*decoded));
    }
    if (local_dir) {
        std::error_code error;
        std::filesystem::directory_iterator entries(*local_dir, error);
        // A folder that cannot be opened, a missing one included, leaves just the built-in
        // templates.
        if (!error) {
            for (const auto& entry : entries) {
                if (entry.path().extension() != ".json") continue;
                std::ifstream file(entry.path(), std::ios::binary);
                std::ostringstream text;
                // Streaming an empty file inserts no characters and sets the fail bit, so an empty
                // file is reported here and not as a parse error.
                if (!file || !(text << file.rdbuf())) {
                    core::log::warn(log_target, "local template {} read error: {}",
                                    core::escape_control(entry.path().string()), "cannot read the file");
                    continue;
                }
                auto decoded = decode_template(text.str());
                if (!decoded) {
                    core::log::warn(log_target, "local template {} parse error: {}",
                                    core::escape_control(entry.path().string()), core::escape_control(decoded.error()));
                    continue;
                }
                std::string id = decoded->id;
                by_id.insert_or_assign(std::move(id), std::move(*decoded));
            }
        }
    }
    // The map already orders its keys by bytes.
    std::vector<chart::Template> out;
    out.reserve(by_id.size());
    for (auto& [id, document] : by_id) out.push_back(std::move(document));
    return out;
}

std::optional<chart::Template> find_template(const std::optional<std::filesystem::path>& local_dir,
                                             std::string_view id) {
    for (auto& document : load_templates(local_dir)) {
        // The loaded vector is a temporary of this loop, so the match is moved out before it is
        // destroyed.
        if (document.id == id) return std::move(document);
    }
    return std::nullopt;
}

chart::TemplateSummary summarize(const chart::Template& document) {
    chart::TemplateSummary summary;
    summary.id = document.id;
    summary.name = document.name;
    summary.description = document.description;
    summary.icon = document.icon;
    summary.country = document.country;
    summary.tax_year_min = document.tax_year_min;
    summary.branches = document.branches;
    summary.account_count = static_cast<std::int64_t>(document.accounts.size());
    summary.journal_count = static_cast<std::int64_t>(document.journals.size());
    return summary;
}

}  // namespace templates
