/*
 * Turns the bytes of an audit file into AuditFileContent, choosing the reader by a marker near the
 * start. A CLAIR file is first brought to UTF-8, then decoded into records whose values are all
 * text, and last converted field by field into numbers, dates and enum values. The conversion
 * stops at the first value it must have and cannot read, and returns that error instead of partial
 * content. The steps pass everything by argument and result, so there is no shared state.
 */
#include "formats/audit_file/clair_reader.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "formats/audit_file/values.hpp"
#include "formats/audit_file/xaf_reader.hpp"

namespace clair::parser {

std::string decode_latin1(std::string_view bytes) {
    std::string text;
    // Bytes from 0x80 up take two bytes in UTF-8. The extra quarter covers a text in which up to
    // one byte in four is such a byte; beyond that the string just grows again.
    text.reserve(bytes.size() + bytes.size() / 4);
    // Every Latin-1 byte is the code point of the same number.
    for (const char c : bytes) core::append_utf8(text, static_cast<unsigned char>(c));
    return text;
}

std::optional<std::uint8_t> parse_period(std::string_view text) {
    text = core::trim(text);
    // Keeping the tail lets a longer text that ends in the month pass: "2023-05" leaves "05" and
    // gives 5. The bytes cut off are not examined.
    if (text.size() > 2) text.remove_prefix(text.size() - 2);
    // A tail such as "+3" comes from a one-digit month behind a plus sign and gives 3; a lone "+"
    // leaves nothing and gives nullopt.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.size() > 2) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // Two digits can reach 99, so "00" and "13" are turned away here. The result therefore always
    // fits the narrow return type.
    if (value < 1 || value > 12) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

// Month and year are checked before days_in_month is asked, so it is called with a real month and
// a year in range. For 2024 and month 2 the result is 29 February.
std::optional<core::Date> last_day_of_month(std::int32_t year, unsigned month) {
    if (month < 1 || month > 12) return std::nullopt;
    if (year < core::Date::min_year || year > core::Date::max_year) return std::nullopt;
    return core::Date::from_ymd(year, month, core::Date::days_in_month(year, month));
}

// The whole text passed in is searched, so the caller decides how far into a file a marker counts.
bool is_clair(std::string_view text) {
    return text.find("<auditfileVersion>CLAIR") != std::string_view::npos ||
           text.find("CLAIR2.") != std::string_view::npos;
}

}  // namespace clair::parser

namespace xaf {

namespace {

using core::DomainError;
using values::trimmed;

// Makes a blank element and an empty one look the same to users of the content: both become
// nullopt, never an empty string.
std::optional<std::string> present(std::string_view text) {
    std::string value = trimmed(text);
    if (value.empty()) return std::nullopt;
    return value;
}

// "NL" for a VAT number that, as written, begins with the capitals NL.
bool dutch_vat_number(std::string_view text) { return text.size() >= 2 && text.starts_with("NL"); }

// An address without a country is taken to be Dutch; the other parts may stay empty.
AuditFileAddress clair_address_of(const clair::ClairAddress& address) {
    AuditFileAddress out{trimmed(address.address), trimmed(address.city), trimmed(address.postal_code),
                         trimmed(address.country)};
    if (out.country.empty()) out.country = "NL";
    return out;
}

// Names are compared exactly, including case, so the caller trims first. A journal without a type
// counts as Memorial, while an unknown name gives nullopt, which convert_clair turns into an
// import error.
std::optional<JournalType> clair_journal_type_of(std::string_view type) {
    if (type.empty() || type == "Memoriaal") return JournalType::Memorial;
    if (type == "Beginbalans") return JournalType::Opening;
    if (type == "Inkoop" || type == "Inkomende facturen") return JournalType::Purchase;
    if (type == "Verkoop" || type == "Uitgaande facturen") return JournalType::Sales;
    if (type == "Bank" || type == "Kas-bank-giro") return JournalType::Bank;
    if (type == "Kas") return JournalType::Cash;
    return std::nullopt;
}

// The text is what gets parsed; as_read serves the message alone. They differ where the caller has
// put a default in place of an empty value, and the message then still quotes the file.
std::expected<core::Date, DomainError> clair_date_of(std::string_view as_read, std::string_view text) {
    auto date = values::parse_date(core::trim(text));
    if (!date) return std::unexpected(DomainError::import(fmt::format("Invalid date '{}': {}", as_read, date.error())));
    return *date;
}

// The file as text: ISO-8859-1 when its start declares it or when it is not UTF-8 as a whole.
std::string text_of(std::string_view bytes) {
    const std::string_view start = bytes.substr(0, std::min<std::size_t>(bytes.size(), 200));
    bool latin1 = false;
    // Lower-casing lets the declaration match in any letter case. A start that holds a Latin-1
    // byte such as E9 before an ASCII letter skips this search, but the check of the whole file
    // below then fails too and leads to the same decoding.
    if (core::is_valid_utf8(start)) {
        latin1 = core::ascii_lower(start).find("iso-8859-1") != std::string::npos;
    }
    // A declaration found above settles the matter, so the full scan runs only without one. Either
    // way the text that results is valid UTF-8.
    if (!latin1 && !core::is_valid_utf8(bytes)) latin1 = true;
    std::string text = latin1 ? clair::parser::decode_latin1(bytes) : std::string(bytes);
    // The declaration is rewritten to name what the text now is.
    for (const std::string_view declared : {std::string_view("ISO-8859-1"), std::string_view("iso-8859-1")}) {
        if (const auto at = text.find(declared); at != std::string::npos) text.replace(at, declared.size(), "UTF-8");
    }
    return text;
}

// Converts one line, with the record number, the date and both amounts read before any output is
// filled, so a fault in any of them rejects the line.
std::expected<AuditFileLine, DomainError> clair_line_of(const clair::ClairTransactionLine& line) {
    auto nr = values::parse_i64(core::trim(line.record_id));
    if (!nr) {
        return std::unexpected(
            DomainError::import(fmt::format("Invalid CLAIR recordID '{}': {}", line.record_id, nr.error())));
    }
    // A line may lack its effective date. It then gets 1970-01-01 rather than failing the import,
    // so that date in the content can mean "none given".
    std::string_view effective_text = core::trim(line.effective_date);
    if (effective_text.empty()) effective_text = "1970-01-01";
    auto effective = clair_date_of(line.effective_date, effective_text);
    if (!effective) return std::unexpected(std::move(effective.error()));

    // Both sides are parsed even though one amount is kept, so an unreadable credit is reported
    // also beside a good debit. An empty side stays nullopt and is no error.
    std::optional<core::Decimal> debit;
    std::optional<core::Decimal> credit;
    if (const std::string text = trimmed(line.debit_amount); !text.empty()) {
        auto value = values::parse_decimal(text);
        if (!value) {
            return std::unexpected(
                DomainError::import(fmt::format("Invalid debitAmount '{}': {}", text, value.error())));
        }
        debit = *value;
    }
    if (const std::string text = trimmed(line.credit_amount); !text.empty()) {
        auto value = values::parse_decimal(text);
        if (!value) {
            return std::unexpected(
                DomainError::import(fmt::format("Invalid creditAmount '{}': {}", text, value.error())));
        }
        credit = *value;
    }

    AuditFileLine out;
    out.line_nr = *nr;
    out.effective_date = *effective;
    // Zero counts as not filled in, since a file may write both sides: debit 0.00 with credit
    // 25.00 gives a credit of 25.00. When neither side has a value, the line is kept as a debit of
    // zero. The sign of the amount is left as read.
    if (debit && !debit->is_zero()) {
        out.amount = *debit;
        out.debit_credit = DebitCredit::Debit;
    } else if (credit && !credit->is_zero()) {
        out.amount = *credit;
        out.debit_credit = DebitCredit::Credit;
    } else {
        out.amount = core::Decimal();
        out.debit_credit = DebitCredit::Debit;
    }
    out.account_id = trimmed(line.account_id);
    out.description = trimmed(line.description);
    out.doc_ref = present(line.document_id);
    out.relation_id = present(line.cust_sup_id);
    return out;
}

// Builds the content in the order header, relations, accounts, periods, journals with their
// transactions, and totals. The fiscal year and start date must be read first because the periods
// are computed from them.
std::expected<AuditFileContent, DomainError> convert_clair(clair::ClairAuditFile&& file) {
    const clair::ClairHeader& header = file.header;
    AuditFileContent out;

    auto fiscal_year = values::parse_i32(core::trim(header.fiscal_year));
    if (!fiscal_year) return std::unexpected(DomainError::import("Invalid fiscalYear: " + fiscal_year.error()));
    auto start_date = clair_date_of(header.start_date, header.start_date);
    if (!start_date) return std::unexpected(std::move(start_date.error()));
    // The end and creation dates are parsed just to reject a bad file; the header below keeps
    // their trimmed text.
    if (auto end = clair_date_of(header.end_date, header.end_date); !end)
        return std::unexpected(std::move(end.error()));
    if (auto created = clair_date_of(header.date_created, header.date_created); !created) {
        return std::unexpected(std::move(created.error()));
    }

    out.header.fiscal_year = *fiscal_year;
    out.header.start_date = trimmed(header.start_date);
    out.header.end_date = trimmed(header.end_date);
    out.header.date_created = trimmed(header.date_created);
    out.header.cur_code = trimmed(header.currency_code);
    out.header.software_desc = trimmed(header.product_id);
    out.header.software_version = trimmed(header.product_version);

    out.company_ident = trimmed(header.company_id);
    out.company_name = trimmed(header.company_name);
    out.tax_reg_ident = trimmed(header.tax_registration_nr);
    out.tax_registration_country = dutch_vat_number(header.tax_registration_nr) ? "NL" : "";

    // The section is optional, and without it the relations stay empty.
    if (file.customers_suppliers) {
        for (const auto& relation : file.customers_suppliers->customer_supplier) {
            AuditFileRelation r;
            r.id = trimmed(relation.cust_sup_id);
            r.name = trimmed(relation.company_name);
            r.contact = present(relation.contact);
            r.telephone = present(relation.telephone);
            r.fax = present(relation.fax);
            r.email = present(relation.e_mail);
            r.website = present(relation.website);
            r.tax_ident = present(relation.tax_registration_nr);
            if (dutch_vat_number(relation.tax_registration_nr)) r.tax_registration_country = "NL";
            if (relation.street_address) r.street_address = clair_address_of(*relation.street_address);
            if (relation.postal_address) r.postal_address = clair_address_of(*relation.postal_address);
            out.relations.push_back(std::move(r));
        }
    }

    for (const auto& account : file.general_ledger.ledger_account) {
        AuditFileLedgerAccount a;
        a.id = trimmed(account.account_id);
        a.description = trimmed(account.account_desc);
        std::string type = trimmed(account.account_type);
        // Only the exact word "Balans" makes a balance account. Any other type becomes profit and
        // loss and survives as the category; an empty one leaves the category unset.
        if (type == "Balans") {
            a.account_type = AccountType::Balance;
        } else {
            a.account_type = AccountType::ProfitLoss;
            if (!type.empty()) a.category = std::move(type);
        }
        out.ledger_accounts.push_back(std::move(a));
    }

    // The periods are those that the transactions name, one per month, in month order.
    for (const auto& journal : file.transactions.journal) {
        for (const auto& transaction : journal.transaction) {
            const auto number = clair::parser::parse_period(transaction.period);
            // An unreadable period adds no entry and is no error; the later pass gives such a
            // transaction the month of its date.
            if (!number) continue;
            // A plain search is enough, as the list never holds more than twelve periods.
            const bool seen = std::any_of(out.periods.begin(), out.periods.end(),
                                          [&](const AuditFilePeriod& p) { return p.period_number == *number; });
            if (seen) continue;
            AuditFilePeriod period;
            period.period_number = *number;
            period.description = fmt::format("Periode {:02}", *number);
            // Fiscal year 2023 and period 2 give 1 to 28 February 2023. The fallback for the end
            // is computed for every period, needed or not, so its dereference relies on start_date
            // lying within the range of Date.
            period.start_date = core::Date::from_ymd(*fiscal_year, *number, 1).value_or(*start_date);
            // A fiscal year beyond the calendar's range closes the period with the month in
            // which it starts.
            period.end_date =
                clair::parser::last_day_of_month(*fiscal_year, *number)
                    .value_or(*clair::parser::last_day_of_month(period.start_date.year(), period.start_date.month()));
            out.periods.push_back(std::move(period));
        }
    }
    // Entries come in the order the transactions named them. The numbers are unique, so the sort
    // leaves no ties.
    std::sort(out.periods.begin(), out.periods.end(),
              [](const AuditFilePeriod& a, const AuditFilePeriod& b) { return a.period_number < b.period_number; });

    for (const auto& journal : file.transactions.journal) {
        const std::string type = trimmed(journal.type);
        const auto journal_type = clair_journal_type_of(type);
        if (!journal_type) {
            return std::unexpected(DomainError::import(
                fmt::format("Unknown CLAIR journal type '{}' for journal {}", type, journal.journal_id)));
        }
        std::string description = trimmed(journal.description);
        // A journal without a description shows its id instead.
        if (description.empty()) description = trimmed(journal.journal_id);
        out.journals.push_back({trimmed(journal.journal_id), std::move(description), *journal_type});

        for (const auto& transaction : journal.transaction) {
            auto nr = values::parse_i64(core::trim(transaction.transaction_id));
            if (!nr) {
                return std::unexpected(DomainError::import(
                    fmt::format("Invalid CLAIR transactionID '{}': {}", transaction.transaction_id, nr.error())));
            }
            auto date = clair_date_of(transaction.transaction_date, transaction.transaction_date);
            if (!date) return std::unexpected(std::move(date.error()));
            AuditFileTransaction t;
            t.nr = *nr;
            t.date = *date;
            // With an empty period and a date of 15 April the transaction gets period 4. The date
            // must therefore be parsed before this point.
            t.period_number =
                clair::parser::parse_period(transaction.period).value_or(static_cast<std::uint8_t>(date->month()));
            for (const auto& line : transaction.line) {
                auto converted = clair_line_of(line);
                // One bad line fails the whole import, not just its transaction.
                if (!converted) return std::unexpected(std::move(converted.error()));
                t.lines.push_back(std::move(*converted));
            }
            t.journal_id = journal.journal_id;
            t.description = trimmed(transaction.description);
            out.transactions.push_back(std::move(t));
        }
    }

    // The totals are those the file states; they are not compared here with the sum of the lines.
    auto debit = values::parse_decimal(core::trim(file.transactions.total_debit));
    if (!debit) return std::unexpected(DomainError::import("Invalid totalDebit: " + debit.error()));
    auto credit = values::parse_decimal(core::trim(file.transactions.total_credit));
    if (!credit) return std::unexpected(DomainError::import("Invalid totalCredit: " + credit.error()));
    out.total_debit = *debit;
    out.total_credit = *credit;
    // Unlike the totals, an entry count that is missing or unreadable does not stop the import and
    // becomes 0.
    out.lines_count = values::parse_i64(core::trim(file.transactions.number_entries)).value_or(0);
    return out;
}

}  // namespace

std::expected<AuditFileContent, DomainError> read_clair(std::string_view bytes) {
    const std::string text = text_of(bytes);
    auto decoded = xml::decode_document<clair::ClairAuditFile>(text);
    if (!decoded) return std::unexpected(DomainError::import("CLAIR parse error: " + decoded.error().text));
    return convert_clair(std::move(*decoded));
}

std::expected<AuditFileContent, DomainError> read_audit_file(std::string_view bytes) {
    // The markers are plain ASCII, so searching the raw bytes finds exactly what a lenient
    // UTF-8 decoding of the same bytes would show.
    const std::string_view start = bytes.substr(0, std::min<std::size_t>(bytes.size(), 2048));
    // Looking at the start alone keeps a marker deep in the data, say in a description, from
    // sending an XAF file to the wrong reader. The chosen reader still gets all the bytes.
    if (clair::parser::is_clair(start)) return read_clair(bytes);
    return read_xaf(bytes);
}

}  // namespace xaf
