#include "modules/chart/rules_export.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/error.hpp"
#include "json/encode.hpp"
#include "modules/chart/records.hpp"
#include "modules/chart/store.hpp"

namespace chart::rules_export {

namespace {

// Appends the rules of one table as the members of a JSON list, part after part and page after
// page; `read_page(part, last, limit)` reads the page of the part after `last`, the last row of the
// page before (null for the first).
template <class Dto, class ReadPage>
core::DomainResult<void> append_rule_pages(api::SpooledDownload& download, bool include_global,
                                           std::int64_t rows_per_page, const ReadPage& read_page) {
    static constexpr store::ExportPart own[] = {store::ExportPart::Own};
    static constexpr store::ExportPart with_global[] = {store::ExportPart::Global, store::ExportPart::OwnAfterGlobal};
    bool first = true;
    std::string piece;
    for (const store::ExportPart part :
         include_global ? std::span<const store::ExportPart>(with_global) : std::span<const store::ExportPart>(own)) {
        std::optional<Dto> last;
        for (;;) {
            auto rows = read_page(part, last ? &*last : nullptr, rows_per_page);
            if (!rows) return std::unexpected(::storage_error_from_db(rows.error()));
            piece.clear();
            // The next page starts after this one's last row, id and all.
            if (!rows->empty()) last = rows->back();
            for (auto& row : *rows) {
                if (!first) piece += ',';
                first = false;
                row.id.reset();  // a document imported elsewhere names no rows of this one
                json::append_json(piece, row);
            }
            if (auto appended = download.append(piece); !appended) return appended;
            if (static_cast<std::int64_t>(rows->size()) < rows_per_page) break;
        }
    }
    return {};
}

}  // namespace

core::DomainResult<void> write(sqlite::Pool& pool, const Scope& scope, api::SpooledDownload& download,
                               std::int64_t rows_per_page) {
    // Every page is read in one read transaction, so the document is one moment's rules as the
    // single read it replaces gave.
    const sqlite::ReadScope snapshot(pool);
    // The members in the order of RulesExportAnswer's description.
    std::string head = "{\"version\":";
    json::append_json(head, RulesExportAnswer{}.version);
    head += ",\"exported_at\":";
    json::append_json(head, scope.exported_at);
    head += ",\"exported_from_company\":";
    json::append_json(head, scope.company_id);
    head += ",\"include_global\":";
    json::append_json(head, scope.include_global);
    head += ",\"suggestions\":[";
    if (auto appended = download.append(head); !appended) return appended;
    if (scope.suggestions) {
        auto written = append_rule_pages<SuggestionRuleDto>(
            download, scope.include_global, rows_per_page,
            [&](store::ExportPart part, const SuggestionRuleDto* last, std::int64_t limit) {
                return store::export_suggestions_page(pool, scope.company_id, part, last, limit);
            });
        if (!written) return written;
    }
    if (auto appended = download.append("],\"exclusions\":["); !appended) return appended;
    if (scope.exclusions) {
        auto written = append_rule_pages<ExclusionRuleDto>(
            download, scope.include_global, rows_per_page,
            [&](store::ExportPart part, const ExclusionRuleDto* last, std::int64_t limit) {
                return store::export_exclusions_page(pool, scope.company_id, part, last, limit);
            });
        if (!written) return written;
    }
    return download.append("]}");
}

}  // namespace chart::rules_export
