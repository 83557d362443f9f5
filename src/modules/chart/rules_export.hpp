#pragma once
// The rules export document written a page of rules at a time into a download, so that a company
// of any number of rules is never held whole: the same bytes as its record encoding.

#include <cstdint>
#include <string_view>

#include "core/domain_error.hpp"
#include "http/spooled_download.hpp"
#include "sql/pool.hpp"

namespace chart::rules_export {

// The rules read from a table at a time.
inline constexpr std::int64_t page_rows = 1000;

// What the export holds and names.
struct Scope {
    std::string_view company_id;
    bool suggestions = true;
    bool exclusions = true;
    bool include_global = false;
    std::string_view exported_at;
};

// Appends the document, equal to the encoding of RulesExportAnswer with every rule of the scope
// (ids null, in the order the single read of each table gave), to `download`, reading `rows_per_page` rules at a time
// in one snapshot. Storage errors of the reads and of the download as they are.
[[nodiscard]] core::DomainResult<void> write(sqlite::Pool& pool, const Scope& scope, api::SpooledDownload& download,
                                             std::int64_t rows_per_page = page_rows);

}  // namespace chart::rules_export
