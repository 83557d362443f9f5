#pragma once
// A company's books of one fiscal year as an XAF 3.2 audit file: gathered from the database
// into the writer's input record, then written. Shared by the audit-file download, the
// accountant package and whoever needs a company's file (an import's round trip).

#include <cstdint>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "formats/audit_file/xaf_writer.hpp"
#include "sql/pool.hpp"

namespace exports {

// Returns the writer's input for the company and year: every relation (with its bank accounts),
// every ledger account and VAT code, the year's fiscal periods, and every journal that has
// posted transactions of that fiscal year with all of them (highest id first) and all their
// lines. No row cap. Line amounts are in the base currency (the stored base amount when a line
// has one, else its amount), so the file's totals equal the trial balance; a line booked in
// another currency than the file's also carries its own amount and currency. Header: 1 January
// to 31 December, `default_currency` as currency, today's local date, the company's name (its
// id when it has none). Validation "error.invalid_date|..." for a year without those dates;
// Storage with the database's text on a failing read or an unreadable stored value. Reads
// statement by statement outside a transaction; thread-safe as the pool is.
[[nodiscard]] core::DomainResult<xaf::XafExport> gather_audit_file(sqlite::Pool& pool, std::string_view company_id,
                                                                   std::int32_t fiscal_year);

// Returns the XAF 3.2 file of gather_audit_file as UTF-8 bytes; its errors, Validation
// "error.xaf.no_accounts" for a company without ledger accounts and "error.xaf.no_lines|year=Y"
// for a year without posted lines (the standard allows neither), or the writer's Export error.
[[nodiscard]] core::DomainResult<std::string> build_audit_file(sqlite::Pool& pool, std::string_view company_id,
                                                               std::int32_t fiscal_year);

}  // namespace exports
