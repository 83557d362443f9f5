#pragma once
// The writing of a read audit file into one company: master data that the company lacks, the
// periods of the file's year, and every transaction through the booking rules, all in ONE
// immediate database transaction.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "formats/audit_file/content.hpp"
#include "sql/pool.hpp"

namespace imports {

// What an import wrote; the counts are of rows created.
struct AuditImportSummary {
    std::string mode_applied;
    bool overlap_detected = false;
    std::int32_t opening_rows_skipped = 0;
    std::int32_t relations = 0;
    std::int32_t ledger_accounts = 0;
    std::int32_t vat_codes = 0;
    std::int32_t journals = 0;
    std::int32_t transactions = 0;
    std::uint64_t transaction_lines = 0;
    std::uint64_t opening_balance_lines = 0;  // lines of the file's opening balance booked
    // The open items of the opening's subledgers booked with their relation and invoice, and
    // those left in their opening line's balance (no invoice reference, or no such line).
    std::uint64_t opening_open_items = 0;
    std::uint64_t opening_open_items_not_carried = 0;
    // Booked lines whose amount in a currency other than the file's, cost centre or project the
    // books have no place for and were left out (the line's amount in the file's currency is
    // booked). An amount in another currency is carried beside the line's own when the books can
    // hold it (a currency of three letters they know, an amount not negative with no more
    // decimals than the currency has); only the rest is counted here.
    std::uint64_t foreign_currency_lines_not_carried = 0;
    std::uint64_t cost_centre_lines_not_carried = 0;
    std::uint64_t project_lines_not_carried = 0;
    // The fiscal-year start month the company's books are laid out in after the import, and
    // whether the import took it from the file.
    std::int32_t start_month = 1;
    bool start_month_from_file = false;
};

// Writes `content` into `company_id` with the opening-balance mode `requested_mode`
// ("keep_existing", "overwrite", anything else merges). A file whose year begins on the first of
// another month than the company's fiscal_year_start_month gives the company its layout first,
// as saving the setting would (every stored year laid out anew), when no year of the company
// holds a booking or a closed period; else the import is refused with Validation
// "error.xaf.fiscal_year_start_month_differs|file_start_month=<m>&start_month=<m>" and nothing is
// written, so no year of the file is split over two of the company's. The file's year is the company's fiscal
// year holding the file's start date (the header's fiscal year when the start date does not
// read). The file's opening balance is booked first, in the journal of the "opening_journal"
// setting (made with type Opening when missing), period 0 of that year, dated as the file dates
// it, like the file's period-0 transactions; each open item of its subledgers that names an
// invoice becomes a line of its own under the opening line it details (that line keeps the rest),
// so each relation's open invoices are its open items and every account opens as the file says; every other transaction
// takes the fiscal year and period holding its date in the company's own layout, whatever period the file numbers it
// with, and the periods of every year it lands in are made. Every transaction is checked by the booking rules
// (Validation with the rule's text; one that does not balance: Validation "error.not_balanced|transaction=<the file's
// nr>&journal=..&debit=..&credit=..", the opening balance named "openingBalance") and refused in a closed period
// (PeriodClosed). The first failure rolls everything back, so nothing of the file stays behind and a retry starts from
// the same books. Every transaction is booked under the company's next number; one the file numbers with text keeps
// that text at the front of its description ("2025-0001: ..."). Storage errors as the database gives them. Takes one
// pooled connection for its whole run; concurrent imports wait for each other.
[[nodiscard]] core::DomainResult<AuditImportSummary> import_audit_file(sqlite::Pool& pool, std::string_view company_id,
                                                                       const xaf::AuditFileContent& content,
                                                                       std::string_view requested_mode);

}  // namespace imports
