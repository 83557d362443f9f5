// The CLAIR audit-file reader and the form detection in front of it.
//
// Properties, for any input:
//   - no crash; reading the same bytes twice gives equal records or the same refusal, always of
//     the Import kind;
//   - the detection answers exactly what the reader it chooses answers;
//   - a file that reads has no VAT codes and no bank accounts, at most twelve periods, each
//     numbered 1 to 12, in increasing order, and every transaction a period number 1 to 12.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/audit_file/clair_reader.hpp"
#include "formats/audit_file/xaf_reader.hpp"

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const auto first = xaf::read_clair(input);
    const auto second = xaf::read_clair(input);
    if (first != second) fuzz::fail("two readings differ", input, "");
    if (!first && first.error().kind() != core::DomainError::Kind::Import) {
        fuzz::fail("refusal of another kind", input, first.error().to_string());
    }

    const bool marked = clair::parser::is_clair(input.substr(0, std::min<std::size_t>(input.size(), 2048)));
    const auto detected = xaf::read_audit_file(input);
    if (detected != (marked ? first : xaf::read_xaf(input))) fuzz::fail("detection answers otherwise", input, "");

    if (!first) return 0;
    const auto& c = *first;
    if (!c.vat_codes.empty()) fuzz::fail("VAT codes from a CLAIR file", input, "");
    for (const auto& r : c.relations) {
        if (!r.bank_accounts.empty()) fuzz::fail("bank accounts from a CLAIR file", input, "");
    }
    if (c.periods.size() > 12) fuzz::fail("more than twelve periods", input, "");
    for (std::size_t i = 0; i < c.periods.size(); ++i) {
        const auto& p = c.periods[i];
        if (p.period_number < 1 || p.period_number > 12) fuzz::fail("period number outside 1..12", input, "");
        if (i > 0 && c.periods[i - 1].period_number >= p.period_number) fuzz::fail("periods out of order", input, "");
        if (p.end_date < p.start_date && p.start_date.year() == c.header.fiscal_year) {
            fuzz::fail("period ends before it starts", input, "");
        }
    }
    for (const auto& t : c.transactions) {
        if (t.period_number < 1 || t.period_number > 12) fuzz::fail("transaction period outside 1..12", input, "");
    }
    return 0;
}
