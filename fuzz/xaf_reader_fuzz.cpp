// The XAF 3.2 audit-file reader and, behind it, the XAF 3.2 writer.
//
// Properties, for any input:
//   - no crash; reading the same bytes twice gives equal records or the same refusal, always of
//     the Import kind;
//   - the lines of every transaction, and of the opening balance, have distinct numbers (the
//     books keep one line per number), whatever text the file numbers them with; no period
//     number is above 999; the mixed accounts counted are at most the accounts read;
//   - records that are read, turned into the writer's input, written and read again, read
//     without error (the writer never writes what its own reader refuses) and give equal
//     records, with the line count and the totals as the writer counts and sums them, without
//     the opening balance (which the writer does not write), without the lines' cost centres
//     and projects and the foreign currencies of amounts that do not read (which it does not
//     write either) and with mixed accounts as the balance accounts they were read as; this is
//     checked where the writer can keep every text as it stands (no character that XML
//     forbids, no white space at either end that the reader's text rules would strip, header
//     dates in their written form, journal ids unique);
//   - a byte order mark before the input changes nothing read (error texts aside, whose
//     positions move with it);
//   - a short input repeated into a document of some 64 KB is read or refused without
//     exhausting the stack.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "formats/audit_file/xaf_reader.hpp"
#include "formats/audit_file/xaf_writer.hpp"

#include "fuzz_support.hpp"

namespace {

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// True when the writer writes the text so that the reader gives it back unchanged.
bool stable(std::string_view text) {
    if (xaf::writable_text(text) != text) return false;
    if (text.find('\r') != std::string_view::npos) return false;
    if (!text.empty() && (xml_space(text.front()) || xml_space(text.back()))) return false;
    return core::trim(text) == text;
}

bool stable(const std::string& text) { return stable(std::string_view(text)); }
bool stable(const std::optional<std::string>& text) { return !text || stable(std::string_view(*text)); }

bool stable(const xaf::AuditFileAddress& a) {
    return stable(a.street) && stable(a.city) && stable(a.postal_code) && stable(a.country);
}

bool date_text_stable(const std::string& text) {
    const auto date = core::Date::parse(text);
    return date && date->to_string() == text;
}

bool round_trip_applies(const xaf::AuditFileContent& c) {
    const auto& h = c.header;
    if (!date_text_stable(h.start_date) || !date_text_stable(h.end_date) || !date_text_stable(h.date_created)) {
        return false;
    }
    for (const auto* text : {&h.cur_code, &h.software_desc, &h.software_version, &c.company_ident, &c.company_name,
                             &c.tax_registration_country, &c.tax_reg_ident}) {
        if (!stable(*text)) return false;
    }
    for (const auto& r : c.relations) {
        if (!stable(r.id) || !stable(r.name) || !stable(r.street_address) || !stable(r.contact) ||
            !stable(r.telephone) || !stable(r.fax) || !stable(r.email) || !stable(r.website) ||
            !stable(r.commerce_nr) || !stable(r.tax_registration_country) || !stable(r.tax_ident)) {
            return false;
        }
        if (r.postal_address && !stable(*r.postal_address)) return false;
        for (const auto& b : r.bank_accounts) {
            if (!stable(b.account_nr) || !stable(b.bank_id)) return false;
        }
    }
    for (const auto& a : c.ledger_accounts) {
        if (!stable(a.id) || !stable(a.description)) return false;
    }
    for (const auto& v : c.vat_codes) {
        if (!stable(v.id) || !stable(v.description) || !stable(v.to_pay_account_id) || !stable(v.to_claim_account_id)) {
            return false;
        }
    }
    for (const auto& p : c.periods) {
        if (!stable(p.description)) return false;
    }
    std::set<std::string> journal_ids;
    for (const auto& j : c.journals) {
        if (!stable(j.id) || !stable(j.description) || !journal_ids.insert(j.id).second) return false;
    }
    for (const auto& t : c.transactions) {
        if (!stable(t.journal_id) || !stable(t.description) || !stable(t.source_nr)) return false;
        for (const auto& l : t.lines) {
            if (!stable(l.account_id) || !stable(l.description) || !stable(l.doc_ref) || !stable(l.relation_id) ||
                !stable(l.invoice_ref) || !stable(l.foreign_currency)) {
                return false;
            }
        }
    }
    return true;
}

bool distinct_numbers(const std::vector<xaf::AuditFileLine>& lines) {
    std::vector<std::int64_t> numbers;
    for (const auto& l : lines) numbers.push_back(l.line_nr);
    std::sort(numbers.begin(), numbers.end());
    return std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const auto first = xaf::read_xaf(input);
    const auto second = xaf::read_xaf(input);
    if (first.has_value() != second.has_value()) fuzz::fail("two readings disagree", input, "");
    if (!input.starts_with("\xEF\xBB\xBF")) {
        const auto marked = xaf::read_xaf("\xEF\xBB\xBF" + std::string(input));
        if (marked.has_value() != first.has_value() || (marked && *marked != *first)) {
            fuzz::fail("a byte order mark changes what is read", input, marked ? "" : marked.error().text());
        }
    }
    if (input.size() <= 256 && !input.empty()) {
        std::string long_document(input.substr(0, input.size() / 2));
        const std::string_view piece = input.substr(input.size() / 2);
        while (long_document.size() < 64 * 1024) long_document.append(piece);
        (void)xaf::read_xaf(long_document);
    }
    if (!first) {
        if (first.error() != second.error()) fuzz::fail("two readings refuse differently", input, "");
        if (first.error().kind() != core::DomainError::Kind::Import) {
            fuzz::fail("refusal of another kind", input, first.error().to_string());
        }
        return 0;
    }
    if (*first != *second) fuzz::fail("two readings give different records", input, "");
    for (const auto& t : first->transactions) {
        if (!distinct_numbers(t.lines)) fuzz::fail("a line number repeats in a transaction", input, "");
        if (t.period_number > 999) fuzz::fail("a period number above 999", input, "");
    }
    for (const auto& p : first->periods) {
        if (p.period_number > 999) fuzz::fail("a period number above 999", input, "");
    }
    if (first->opening_balance && !distinct_numbers(first->opening_balance->lines)) {
        fuzz::fail("a line number repeats in the opening balance", input, "");
    }
    if (first->mixed_accounts < 0 || static_cast<std::size_t>(first->mixed_accounts) > first->ledger_accounts.size()) {
        fuzz::fail("more mixed accounts than accounts", input, "");
    }

    const auto export_input = xaf::export_of(*first);
    if (!export_input) return 0;
    std::string written;
    if (!xaf::write_xaf(written, *export_input)) return 0;  // totals beyond the decimal range
    const auto reread = xaf::read_xaf(written);
    if (!reread) fuzz::fail("the reader refuses what the writer wrote", input, written + "\n" + reread.error().text());
    if (!round_trip_applies(*first)) return 0;

    xaf::AuditFileContent expected = *first;
    expected.opening_balance.reset();
    expected.mixed_accounts = 0;
    expected.lines_count = 0;
    expected.total_debit = core::Decimal();
    expected.total_credit = core::Decimal();
    for (auto& t : expected.transactions) {
        for (auto& l : t.lines) {
            if (!l.foreign_amount) l.foreign_currency.reset();
            l.cost_centre.reset();
            l.project.reset();
            ++expected.lines_count;
            auto& total = l.debit_credit == xaf::DebitCredit::Debit ? expected.total_debit : expected.total_credit;
            total = *total.checked_add(l.amount);
        }
    }
    if (*reread != expected) fuzz::fail("records changed through the writer", input, written);
    return 0;
}
