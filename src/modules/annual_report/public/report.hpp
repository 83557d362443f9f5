#pragma once
// The annual report of one company and fiscal year: its data set (JSON, keys in a fixed order)
// and the Dutch PDF drawn from it. Both only read the books, statement after statement on pooled
// connections; safe to call from many threads at once.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "json/output.hpp"
#include "sql/pool.hpp"

namespace annual_report::report {

// The two report options: the year's result added to the equity section of the liabilities, and
// the exclusion rules applied to the profit-and-loss groups.
struct ReportOptions {
    bool post_result_destination = false;
    bool exclude_result_accounts = false;
};

// Returns the data set: company particulars, the seven report groups with their sections and
// mapped accounts for the year and the year before (a balance account on the side its balance
// says, a receivable among the receivables), the derived results down to the result after the tax
// group, the balance check and the equity's movement, the texts, the partners' capital (the
// interest allowances taken from the result before it is split; a shareholder's block with the
// dividend decided and his current account apart), the fixed-asset schedule and, last, the
// accounts with a balance that no section of their own side of the report counts
// (`unmapped_accounts`). NotFound "LedgerAccount" when a mapped account is not in the chart;
// Storage on a failing read.
[[nodiscard]] core::DomainResult<json::Value> build_report_data(sqlite::Pool& pool, std::string_view company_id,
                                                                std::int32_t fiscal_year, ReportOptions options);

// A rendered report: "jaarrekening-<year>-<company>.pdf" and the document's bytes.
struct RenderedReport {
    std::string file_name;
    std::string bytes;
};

// Returns the report as a PDF built from build_report_data, with a warning naming the difference
// under a balance sheet whose check fails in either year; its errors unchanged, Export when the
// PDF writer fails.
[[nodiscard]] core::DomainResult<RenderedReport> render_pdf(sqlite::Pool& pool, std::string_view company_id,
                                                            std::int32_t fiscal_year, ReportOptions options);

}  // namespace annual_report::report
