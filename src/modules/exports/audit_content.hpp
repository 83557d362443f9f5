#pragma once
// A company's books of one fiscal year as an XAF 3.2 audit file: read from the database and
// handed to the writer a booking at a time, so a year of a million lines is never held whole;
// or gathered into the writer's input record. Shared by the audit-file download, the
// accountant package and whoever needs a company's file (an import's round trip).

#include <cstdint>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "formats/audit_file/xaf_writer.hpp"
#include "http/spooled_download.hpp"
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
// Storage with the database's text on a failing read or an unreadable stored value. Reads the
// master data statement by statement, the bookings and lines in one read transaction;
// thread-safe as the pool is.
[[nodiscard]] core::DomainResult<xaf::XafExport> gather_audit_file(sqlite::Pool& pool, std::string_view company_id,
                                                                   std::int32_t fiscal_year);

// Writes the bytes of build_audit_file into `download` a piece of about `piece_bytes` at a time,
// reading the bookings and their lines once, a window at a time, so that only a window of them
// and one piece stand in memory. The lines go first and the part above them (header, master
// data and the totals) is put in front at the end. The bookings and lines are read in one read
// transaction (the master data before, statement by statement). Errors: those of
// build_audit_file and the download's; the download is then of no use. Thread-safe as the pool is.
[[nodiscard]] core::DomainResult<void> write_audit_file(sqlite::Pool& pool, std::string_view company_id,
                                                        std::int32_t fiscal_year, api::SpooledDownload& download,
                                                        std::size_t piece_bytes = std::size_t{256} << 10);

// Returns the XAF 3.2 file of gather_audit_file as UTF-8 bytes; its errors, Validation
// "error.xaf.no_accounts" for a company without ledger accounts and "error.xaf.no_lines|year=Y"
// for a year without posted lines (the standard allows neither), or the writer's Export error.
[[nodiscard]] core::DomainResult<std::string> build_audit_file(sqlite::Pool& pool, std::string_view company_id,
                                                               std::int32_t fiscal_year);

}  // namespace exports
