#pragma once
// A company's books of one fiscal year as an XAF 3.2 audit file: read from the database and
// handed to the writer a booking at a time, so a year of a million lines is never held whole;
// or gathered into the writer's input record. Shared by the audit-file download, the
// accountant package and whoever needs a company's file (an import's round trip).

#include <cstdint>
#include <functional>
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
// Storage with the database's text on a failing read or an unreadable stored value. Reads the
// master data statement by statement, the bookings and lines in one read transaction;
// thread-safe as the pool is.
[[nodiscard]] core::DomainResult<xaf::XafExport> gather_audit_file(sqlite::Pool& pool, std::string_view company_id,
                                                                   std::int32_t fiscal_year);

// Takes the bytes of a streamed audit file, in order, a piece at a time; an error stops the
// stream and becomes its answer.
using AuditFileSink = std::function<core::DomainResult<void>(std::string_view bytes)>;

// Hands the bytes of build_audit_file to `sink` in pieces of about `piece_bytes` bytes, reading
// the bookings and their lines a window at a time, so that only a window of them and one piece
// stand in memory. Returns the number of bytes handed over. The bookings and lines are read in
// one read transaction, so the totals declared at the top are those of the lines written below
// (the master data before it, statement by statement). Errors: those of build_audit_file (its
// refusals before the first byte; a stored value that does not read may end the stream later)
// and the sink's. Thread-safe as the pool is.
[[nodiscard]] core::DomainResult<std::uint64_t> stream_audit_file(sqlite::Pool& pool, std::string_view company_id,
                                                                  std::int32_t fiscal_year, const AuditFileSink& sink,
                                                                  std::size_t piece_bytes = std::size_t{256} << 10);

// Returns the XAF 3.2 file of gather_audit_file as UTF-8 bytes; its errors, Validation
// "error.xaf.no_accounts" for a company without ledger accounts and "error.xaf.no_lines|year=Y"
// for a year without posted lines (the standard allows neither), or the writer's Export error.
[[nodiscard]] core::DomainResult<std::string> build_audit_file(sqlite::Pool& pool, std::string_view company_id,
                                                               std::int32_t fiscal_year);

}  // namespace exports
