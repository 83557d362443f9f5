// The payroll services' answer readers on any bytes: the JSON totals and the SOAP journal.
// fuzz-links: corvanta_module_payroll corvanta_module_integrations
//
// Input: the whole text is a SOAP answer and, when it parses, a JSON answer of either JSON
// service. Its bytes also write the amounts of generated answers.
//
// Properties:
//   - a SOAP answer declaring a DOCTYPE (any case) is refused, a generated one with an internal
//     entity included (the words in a comment, CDATA, a processing instruction or a quoted value
//     declare nothing); an accepted answer with a journal names one;
//   - an amount of a generated journal, escaped as XML, reads as the Decimal parsed from the same
//     text without its surrounding spaces (zero when that is no decimal), in CDATA it is not
//     taken, the last value wins and an element without text leaves the one before it;
//   - an amount of a generated JSON answer, as a number or as a text, reads as the Decimal
//     parsed from the same text, never through a double; a whole count reads as itself.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/decimal.hpp"
#include "fuzz_support.hpp"
#include "modules/payroll/booking.hpp"

namespace {

using namespace integrations;
using namespace integrations::payroll;

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

core::Decimal decimal_or_zero(std::string_view text) { return core::Decimal::parse(text).value_or(core::Decimal{}); }

// The element's text as the XML reader gives it: without the spaces around it.
std::string_view trimmed(std::string_view text) {
    while (text.starts_with(' ')) text.remove_prefix(1);
    while (text.ends_with(' ')) text.remove_suffix(1);
    return text;
}

void check_soap(std::string_view input) {
    const auto scanned = scan_journal(input);
    const std::string text = lower(input);
    const bool declares = text.find("<!doctype") != std::string::npos && text.find("<!--") == std::string::npos &&
                          text.find("<![") == std::string::npos && text.find("<?") == std::string::npos &&
                          text.find_first_of("\"'") == std::string::npos;
    if (declares && scanned) {
        fuzz::fail("an answer with a DOCTYPE is refused", input, "accepted");
    }
    if (scanned && scanned->has_journal && input.find("Journal") == std::string_view::npos) {
        fuzz::fail("a journal read is named in the answer", input, "has_journal");
    }
    std::string name;
    for (const char c : input.substr(0, 16)) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) name += c;
    }
    if (name.empty()) name = "x";
    const std::string declared = "<?xml version=\"1.0\"?>\n<!DocType " + name + " [<!ENTITY w \"" +
                                 xml_escape(input.substr(0, 40)) + "\">]><" + name + "><WageTax>&w;</WageTax></" +
                                 name + ">";
    if (scan_journal(declared)) fuzz::fail("an answer with an internal entity is refused", input, declared);
}

// Printable ASCII cut from the input, as the text of one amount.
std::string amount_text(std::string_view input, std::size_t from, std::size_t length) {
    std::string text;
    for (std::size_t i = from; i < input.size() && text.size() < length; ++i) {
        const char c = input[i];
        if (c >= 0x20 && c < 0x7F) text += c;
    }
    return text;
}

void check_generated_journal(std::string_view input) {
    const std::string gross = amount_text(input, 0, 24);
    const std::string tax = amount_text(input, 24, 24);
    std::string net = amount_text(input, 48, 24);
    std::erase(net, ']');  // "]]>" would end the CDATA section
    const std::string document =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
        "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><Journal_GetByYearMonthResponse "
        "xmlns=\"https://api.nmbrs.nl/\"><Journal_GetByYearMonthResult><JournalEntry><GrossWages>" +
        xml_escape(gross) + "</GrossWages><WageTax>1</WageTax><nm:WageTax xmlns:nm=\"https://api.nmbrs.nl/\">" +
        xml_escape(tax) + "</nm:WageTax><NetWages><![CDATA[" + net + "]]></NetWages><EmployeeCount>" +
        std::to_string(input.size()) +
        "</EmployeeCount></JournalEntry></Journal_GetByYearMonthResult></Journal_GetByYearMonthResponse></"
        "soap:Body></soap:Envelope>";
    const auto scanned = scan_journal(document);
    if (!scanned) fuzz::fail("a generated journal is read", input, document + "\n" + scanned.error().text);
    const PayrollSummary& summary = scanned->summary;
    if (!scanned->has_journal) fuzz::fail("a generated journal has its entry", input, document);
    if (summary.gross_salary != decimal_or_zero(trimmed(gross))) {
        fuzz::fail("an amount reads as the decimal of its text", input,
                   gross + " read " + summary.gross_salary.to_string());
    }
    // An element without text has no value: the one before it stands.
    if (summary.wage_tax != (trimmed(tax).empty() ? core::Decimal::from_integer(1) : decimal_or_zero(trimmed(tax)))) {
        fuzz::fail("the last value of an element wins", input, tax + " read " + summary.wage_tax.to_string());
    }
    if (summary.net_salary != core::Decimal{}) fuzz::fail("a value in CDATA is not taken", input, net);
    if (summary.employee_count != input.size()) fuzz::fail("the count reads as itself", input, document);
}

void check_json(std::string_view input) {
    // A number's text cut from the input: its sign, digits, point and exponent.
    std::string number;
    for (const char c : input.substr(0, 48)) {
        if ((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E') number += c;
    }
    const auto expected = core::Decimal::parse(number);
    for (const bool quoted : {false, true}) {
        const std::string body = "{\"grossWages\": " + (quoted ? "\"" + number + "\"" : number) +
                                 ", \"payrollTax\": 0.1, \"employeeCount\": " + std::to_string(input.size()) + "}";
        const auto parsed = parse_provider_json(body);
        if (!parsed) continue;  // not a JSON number
        const PayrollSummary summary = summary_of(*parsed, employes_keys, PayrollPeriod{2024, 3});
        if (expected && summary.gross_salary != *expected) {
            fuzz::fail("an amount reads as the decimal of its text", input,
                       body + " read " + summary.gross_salary.to_string());
        }
        if (summary.wage_tax != *core::Decimal::parse("0.1")) fuzz::fail("0.1 reads exactly", input, body);
        if (summary.employee_count != input.size()) fuzz::fail("the count reads as itself", input, body);
        if (summary.year != 2024 || summary.month != 3) fuzz::fail("the month is the one asked", input, body);
    }
    // Any answer: every reader takes it without failing.
    if (const auto parsed = parse_provider_json(input)) {
        (void)summary_of(*parsed, loket_keys, PayrollPeriod{2024, 1});
        (void)summary_of(*parsed, employes_keys, PayrollPeriod{2024, 1});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_soap(input);
    check_generated_journal(input);
    check_json(input);
    return 0;
}
