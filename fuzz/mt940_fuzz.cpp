// The MT940 statement reader.
//
// Properties:
//   - any input: no crash; reading twice gives the same result or refusal (Import); every
//     entry's amount is an exact, never negative decimal, so the direction alone says which way
//     the money went; from_date/to_date are the earliest/latest entry date;
//   - a statement generated from the input (entries with and without entry dates, marks C, D,
//     RC, RD in either case with RC the reversal of a credit, amounts of any scale with a decimal
//     comma, signed balances, the information field as name and IBAN lines or as codes cut at
//     65 characters or as Triodos's subfields (cut at the width, or each that does not fit its
//     line started on the next), the counterparty's account on the line after the statement line, a
//     byte-order mark in front) reads back exactly as generated, and its closing balance
//     (written as opening plus the entries) is the opening plus the entries read; the message
//     repeated, in blocks or one after another under the banks' header lines (":940:",
//     "ABNANL2A"/"940", "0000 01INGBNL2AXXXX00001"), gives that many statements, each under its
//     own account and otherwise equal, and the repeated text is told as MT940 by its content;
//     no statement is dropped when a control byte (DOS's end-of-file 0x1A, a NUL) stands between
//     the messages, and the entries read the same with a bank's own four-capital type code
//     ("IDXX") in place of NTRF, and with every line ended by CR alone or LF alone instead of CRLF;
//     a second information field of an entry is kept after the first;
//   - the generated statement of an account in another currency, written behind the account
//     straight on or after a blank as banks write a foreign-currency account
//     (":25:NL69INGB0123456780USD"), reads the account without it and the statement in the
//     currency its balances name; a closing balance in another currency than the account's is
//     refused;
//   - the same statement with text glued to one amount ("e3", "x10", an underscore) is refused,
//     never read short.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/bank/mt940.hpp"

#include "fuzz_support.hpp"

namespace {

namespace bank = import_export::bank;

void check_amount(const core::Decimal& amount, std::string_view input) {
    auto again = core::Decimal::parse(amount.to_string());
    if (!again || *again != amount || again->scale() != amount.scale()) {
        fuzz::fail("amount is not an exact decimal", input, amount.to_string());
    }
}

struct Expected {
    std::string amount;
    bank::CreditDebit direction;
    core::Date date;
    std::string name;
    std::string iban;
    std::string description;
    std::string reference;
};

// How messages follow one another in a generated file.
enum class Envelope : std::uint8_t { Blocks, Rabobank, AbnAmro, Ing };

// The information field as a bank writes it: ":86:" and lines of 65 characters.
std::string information(std::string_view text) {
    std::string out = ":86:";
    for (std::size_t at = 0; at < text.size(); at += 65) {
        if (at > 0) out += "\r\n";
        out += text.substr(at, 65);
    }
    return out + "\r\n";
}

// Triodos's information field: its code "000", then the subfields, in lines of 65 characters
// counting the tag. Cut at the width anywhere, or (`move_on`) with a subfield that does not fit
// the rest of its line started on the next one, the first perhaps there too (`code_alone`).
std::string triodos_information(const std::vector<std::string>& subfields, bool move_on, bool code_alone) {
    std::string out = ":86:000";
    if (!move_on) {
        std::string text = "000";
        for (const auto& field : subfields) text += field;
        return information(text);
    }
    std::size_t width = out.size();
    if (code_alone) {
        out += "\r\n";
        width = 0;
    }
    for (const auto& field : subfields) {
        if (width + field.size() > 65) {
            out += "\r\n";
            width = 0;
        }
        out += field;
        width += field.size();
    }
    return out + "\r\n";
}

class Generator {
public:
    explicit Generator(std::string_view bytes) : bytes_(bytes) {}

    // One message of `envelope` for the account numbered `account`; `body` as written by
    // statement().
    static std::string message(Envelope envelope, std::size_t account, const std::string& body,
                               std::string_view currency = "EUR") {
        const std::string text = ":20:P240131\r\n:25:NL69INGB012345678" + std::to_string(account % 10) +
                                 std::string(currency) + "\r\n" + body;
        switch (envelope) {
            case Envelope::Blocks: return "{1:F01INGBNL2AXXX0000000000}{2:I940INGBNL2AXXXN}{4:\r\n" + text + "-}\r\n";
            case Envelope::Rabobank: return ":940:\r\n" + text;
            case Envelope::AbnAmro: return "ABNANL2A\r\n940\r\nABNANL2A\r\n" + text + "-\r\n";
            case Envelope::Ing: return (account == 0 ? "0000 01INGBNL2AXXXX00001\r\n940 00\r\n" : "") + text + "-\r\n";
        }
        return text;
    }

    // The lines of one statement after its account line: balances and entries.
    std::string statement(std::vector<Expected>& expected, std::string& opening, std::string_view tamper = {}) {
        std::string body;
        const std::size_t count = take() % 6;
        for (std::size_t i = 0; i < count; ++i) body += entry(expected, i == 0 ? tamper : std::string_view{});
        const std::string amount_text = amount();
        const bool debit = take() % 2;
        opening = (debit ? "-" : "") + amount_text;
        if (opening.ends_with(".")) opening.pop_back();
        // The closing balance the entries lead to, written with its own mark.
        core::Decimal closing = *core::Decimal::parse(opening);
        for (const auto& e : expected) {
            const core::Decimal amount = *core::Decimal::parse(e.amount);
            closing = *closing.checked_add(e.direction == bank::CreditDebit::Debit ? amount.negated() : amount);
        }
        std::string closing_text = closing.abs().to_string();
        if (auto point = closing_text.find('.'); point != std::string::npos) closing_text[point] = ',';
        std::string comma = amount_text;
        if (auto point = comma.find('.'); point != std::string::npos) comma[point] = ',';
        return ":60F:" + std::string(debit ? "D" : "C") + "240130EUR" + comma + "\r\n" + body +
               ":62F:" + (closing.is_negative() ? "D" : "C") + "240131EUR" + closing_text + "\r\n";
    }

    // Taken once the statement is written: the count of blocks and whether a mark leads the file.
    std::uint8_t next() { return take(); }

private:
    std::uint8_t take() { return pos_ < bytes_.size() ? static_cast<std::uint8_t>(bytes_[pos_++]) : 0; }

    std::string amount() {
        std::string digits = std::to_string(take() * 1000 + take());
        const std::size_t scale = take() % 3;
        if (scale == 0) return digits + ".";
        while (digits.size() <= scale) digits.insert(0, "0");
        digits.insert(digits.size() - scale, ".");
        return digits;
    }

    std::string entry(std::vector<Expected>& expected, std::string_view tamper) {
        Expected e;
        std::string amount_text = amount();
        // "12." reads as 12 with scale 0, as the bank writes "12,".
        e.amount = amount_text.ends_with(".") ? amount_text.substr(0, amount_text.size() - 1) : amount_text;
        std::string comma = amount_text;
        comma[comma.find('.')] = ',';
        e.date = *core::Date::from_ymd(2000 + take() % 100, 1 + take() % 12, 1 + take() % 28);
        static constexpr std::string_view marks[] = {"C", "D", "RC", "RD", "c", "d", "rc", "rd"};
        const std::string_view mark = marks[take() % 8];
        // RC reverses a credit: money leaves the account.
        const bool reversal = mark.size() == 2;
        const bool credit_mark = mark.find_first_of("Cc") != std::string_view::npos;
        e.direction = credit_mark != reversal ? bank::CreditDebit::Credit : bank::CreditDebit::Debit;
        const std::string date = e.date.to_string();
        const std::string yymmdd = date.substr(2, 2) + date.substr(5, 2) + date.substr(8, 2);
        const std::string entry_date = take() % 2 ? date.substr(5, 2) + date.substr(8, 2) : "";
        e.name = take() % 2 ? "Jansen & Zn" : "";
        e.iban = take() % 2 ? "NL91ABNA0417164300" : "";
        std::string lines =
            ":61:" + yymmdd + entry_date + std::string(mark) + comma + std::string(tamper) + "NTRFNONREF//REF1\r\n";
        const std::uint8_t form = take();
        e.reference = "REF1";
        if (form % 4 == 3) {
            // Triodos's subfields: >10 the account (zeros for none), the text cut into pieces of
            // 27 characters from >20 on, which join straight again, and >32 the name.
            e.description = "Betaling " + std::to_string(take()) + " van klant " +
                            std::to_string(take() * 1000 + take()) + " factuur " +
                            std::to_string(take() * 1000 + take()) + " bestelling " + std::to_string(form);
            std::vector<std::string> subfields = {">10" + (e.iban.empty() ? std::string("0000000000") : e.iban)};
            for (std::size_t at = 0, code = 20; at < e.description.size(); at += 27, ++code) {
                subfields.push_back(">" + std::to_string(code) + e.description.substr(at, 27));
            }
            if (!e.name.empty()) subfields.push_back(">32" + e.name);
            const std::uint8_t layout = take();
            lines += triodos_information(subfields, layout & 1, layout & 2);
        } else if (form % 4 == 0) {
            e.description = "Omschrijving";
            lines += ":86:Omschrijving\r\n";
            // A second information field goes on after the first.
            if (form & 0x10) {
                e.description += " tweede veld";
                lines += ":86:tweede veld\r\n";
            }
            if (!e.name.empty()) lines += "/NAME/" + e.name + "\r\n";
            if (!e.iban.empty()) lines += "/IBAN/" + e.iban + "\r\n";
        } else {
            // A remittance text long enough to be cut at the width, somewhere inside it.
            e.description = "Factuur 2024-" + std::to_string(form) + " en 2024-" + std::to_string(take()) + " van " +
                            std::to_string(take() * 1000 + take()) + " klant";
            if (form % 4 == 1) {
                e.reference = "E2E-" + std::to_string(form);
                lines += information("/EREF/" + e.reference + "//CNTP/" + e.iban + "/ABNANL2A/" + e.name +
                                     "/Utrecht//REMI/USTD//" + e.description + "/");
            } else {
                // The counterparty's account on its own line after the statement line.
                if (!e.iban.empty()) lines += e.iban + "\r\n";
                lines += information("/EREF/NOTPROVIDED//ORDP//NAME/" + e.name + "//REMI/" + e.description +
                                     "/ISDT/2024-01-31");
                e.reference = "NOTPROVIDED";
            }
        }
        expected.push_back(e);
        return lines;
    }

    std::string_view bytes_;
    std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const auto first = bank::mt940::parse(input);
    const auto second = bank::mt940::parse(input);
    if (first.has_value() != second.has_value()) fuzz::fail("two readings disagree", input, "");
    if (first) {
        if (*first != *second) fuzz::fail("two readings give different statements", input, "");
        // Lines own their texts: a copy reads the same, and so does what it was moved into.
        bank::BankStatementFile copy = *first;
        if (copy != *first) fuzz::fail("a copied file differs", input, "");
        const bank::BankStatementFile moved = std::move(copy);
        if (moved != *first) fuzz::fail("a moved file differs", input, "");
        for (const auto& statement : first->statements) {
            check_amount(statement.opening_balance, input);
            check_amount(statement.closing_balance, input);
            for (const auto& entry : statement.entries) {
                check_amount(entry.amount(), input);
                if (entry.amount().is_negative()) fuzz::fail("entry amount carries a sign", input, "");
            }
            if (statement.entries.empty() != !statement.from_date.has_value()) {
                fuzz::fail("statement period without entries", input, "");
            }
            for (const auto& entry : statement.entries) {
                if (entry.date() < *statement.from_date || *statement.to_date < entry.date()) {
                    fuzz::fail("an entry outside its statement's period", input, "");
                }
            }
        }
    } else {
        if (first.error() != second.error()) fuzz::fail("two readings refuse differently", input, "");
        if (first.error().kind() != core::DomainError::Kind::Import) {
            fuzz::fail("refusal of another kind", input, first.error().to_string());
        }
    }

    std::vector<Expected> expected;
    std::string opening;
    Generator generator(input);
    const std::string euro_body = generator.statement(expected, opening);
    const std::uint8_t shape = generator.next();
    // The account's currency, behind the account straight on or after a blank, and the balances
    // in it.
    static constexpr std::string_view currencies[] = {"EUR", "USD", "GBP", "CHF"};
    const std::uint8_t money = generator.next();
    const std::string_view currency = currencies[money % 4];
    const std::string account_currency = (money & 4 ? " " : "") + std::string(currency);
    auto in_currency = [](std::string written, std::string_view opening_code, std::string_view closing_code) {
        for (const auto& [day, code] : {std::pair{std::string_view("240130EUR"), opening_code},
                                        std::pair{std::string_view("240131EUR"), closing_code}}) {
            const auto at = written.rfind(day);
            if (at != std::string::npos) written.replace(at + 6, 3, code);
        }
        return written;
    };
    const std::string body = in_currency(euro_body, currency, currency);
    const std::size_t messages = 1 + shape % 4;
    const auto envelope = static_cast<Envelope>((shape >> 2) % 4);
    std::string text = shape & 0x10 ? "\xEF\xBB\xBF" : "";
    // Files joined by DOS tools carry its end-of-file byte, or a NUL, between the messages.
    const std::string_view separator = shape & 0x20 ? std::string_view("\x1A") : std::string_view("\0", 1);
    for (std::size_t i = 0; i < messages; ++i) {
        if (i > 0 && shape & 0x60) text += separator;
        text += Generator::message(envelope, i, body, account_currency);
    }
    if (!bank::mt940::looks_like_statement(text)) fuzz::fail("generated file is not told as MT940", input, text);
    const auto read = bank::mt940::parse(text);
    if (!read) fuzz::fail("generated statement is refused", input, text + "\n" + read.error().text());
    if (read->statements.size() != messages) fuzz::fail("generated statement count (a statement dropped)", input, text);
    // Older exports end their lines with CR alone, others with LF: the lines, and so the reading,
    // are the same.
    for (const std::string_view end : {std::string_view("\r"), std::string_view("\n")}) {
        std::string other_ends = text;
        for (auto at = other_ends.find("\r\n"); at != std::string::npos; at = other_ends.find("\r\n", at)) {
            other_ends.replace(at, 2, end);
            at += end.size();
        }
        const auto read_other_ends = bank::mt940::parse(other_ends);
        if (!read_other_ends || *read_other_ends != *read)
            fuzz::fail("a line end changes the reading", input, other_ends);
    }
    std::string own_code = text;
    for (auto at = own_code.find("NTRFNONREF"); at != std::string::npos; at = own_code.find("NTRFNONREF", at)) {
        own_code.replace(at, 4, "IDXX");
    }
    const auto read_own_code = bank::mt940::parse(own_code);
    if (!read_own_code || *read_own_code != *read)
        fuzz::fail("a bank's own type code changes the reading", input, own_code);
    for (std::size_t i = 0; i < messages; ++i) {
        bank::BankStatement other = read->statements[i];
        if (other.account_iban != "NL69INGB012345678" + std::to_string(i)) {
            fuzz::fail("a statement lost its own account", input, text);
        }
        other.account_iban = read->statements[0].account_iban;
        if (other != read->statements[0]) fuzz::fail("repeated messages read differently", input, text);
    }
    const auto& statement = read->statements[0];
    if (statement.currency != currency) fuzz::fail("the statement is not in its balances' currency", input, text);
    const std::string_view other_currency = currencies[(money + 1) % 4];
    const auto mixed = bank::mt940::parse(
        Generator::message(Envelope::Blocks, 0, in_currency(euro_body, currency, other_currency), account_currency));
    if (mixed) fuzz::fail("a balance in another currency than the account's is read", input, text);
    if (statement.opening_balance != *core::Decimal::parse(opening)) {
        fuzz::fail("opening balance lost its sign or value", input, text);
    }
    core::Decimal running = statement.opening_balance;
    for (const auto& entry : statement.entries) {
        running = *running.checked_add(entry.credit_debit() == bank::CreditDebit::Debit ? entry.amount().negated()
                                                                                        : entry.amount());
    }
    if (running != statement.closing_balance) fuzz::fail("entries do not lead to the closing balance", input, text);
    if (statement.entries.size() != expected.size()) fuzz::fail("generated entries lost", input, text);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& entry = statement.entries[i];
        const auto& e = expected[i];
        if (entry.amount().to_string() != e.amount) fuzz::fail("amount not as written", input, text);
        if (entry.credit_debit() != e.direction) fuzz::fail("direction not from the mark", input, text);
        if (entry.date() != e.date) fuzz::fail("date not as written", input, text);
        if (entry.reference() != e.reference) fuzz::fail("reference lost", input, text);
        if (entry.description() != e.description) fuzz::fail("description not as written", input, text);
        if (entry.counterparty_name().value_or("") != e.name) fuzz::fail("name lost", input, text);
        if (entry.counterparty_iban().value_or("") != e.iban) fuzz::fail("IBAN lost", input, text);
    }

    static constexpr std::string_view tampers[] = {"e3", "x10", "_", "_0", "0_0", "E2"};
    std::vector<Expected> tampered_expected;
    std::string unused;
    const std::string tampered = Generator::message(
        Envelope::Blocks, 0,
        Generator(input).statement(tampered_expected, unused,
                                   tampers[input.empty() ? 0 : static_cast<std::uint8_t>(input.back()) % 6]));
    if (!tampered_expected.empty()) {
        const auto refused = bank::mt940::parse(tampered);
        // A lower-case mark is read only by the relaxed reading, whose refusal gives way to the
        // strict one's ("No C/D indicator"); either way the file is refused.
        if (refused) fuzz::fail("an amount with text glued to it is not refused", input, tampered);
    }
    return 0;
}
