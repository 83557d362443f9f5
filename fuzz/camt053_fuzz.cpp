// The CAMT.053 statement reader.
//
// Properties:
//   - any input: no crash; reading the same bytes twice gives the same result or the same
//     refusal, always of the Import kind; every amount is an exact decimal whose text reads
//     back to the same value and scale;
//   - a statement generated from the input (entries with amounts of any scale, CRDT/DBIT,
//     booking dates, both parties, several remittance lines, signed balances) reads back with
//     each entry's amount exactly as written, its direction from its indicator, the debtor as
//     counterparty of a credit and the creditor of a debit (the other way round on a return and
//     on a reversal without a return reason, and on one that names one party that party; where
//     a return or reversal is written in the bank's own roles, the side the payment's roles
//     would take naming the owner by a printing of the name (capitals without accents, blanks
//     doubled, cut at 35 characters), the party on the other side), and the balances with their
//     sign;
//     comments and texts that name xmlns, a byte order mark, prefixed elements and a document
//     type declaration in the prolog change none of it; the statement repeated gives that many
//     statements, each read alike (no statement is dropped);
//   - a short input repeated into a document of some 64 KB is read or refused without
//     exhausting the stack (runs of document type declarations, attributes, bindings).

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/bank/camt053.hpp"

#include "fuzz_support.hpp"

namespace {

namespace bank = import_export::bank;

const core::Date today = *core::Date::from_ymd(2024, 6, 1);

void check_amount(const core::Decimal& amount, std::string_view input) {
    auto again = core::Decimal::parse(amount.to_string());
    if (!again || *again != amount || again->scale() != amount.scale()) {
        fuzz::fail("amount is not an exact decimal", input, amount.to_string());
    }
}

std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The account owner, and the ways banks print its name on a transaction's side.
constexpr std::string_view owner = "Stichting Vrienden van het Stadstheater Caf\u00e9 De Zwaan";
constexpr std::string_view owner_printings[] = {
    "Stichting Vrienden van het Stadstheater Caf\u00e9 De Zwaan",
    "STICHTING VRIENDEN VAN HET STADSTHEATER CAFE DE ZWAAN",
    "STICHTING VRIENDEN VAN HET STADSTHE",
    "stichting  vrienden van het stadsthe",
    " Stichting Vrienden van het  Stadstheater Cafe\u0301 De Zwaan ",
};

struct Expected {
    std::string amount;
    bank::CreditDebit direction;
    core::Date date;
    std::string counterparty;
    std::string description;
};

class Generator {
public:
    explicit Generator(std::string_view bytes) : bytes_(bytes) {}

    std::string document(std::vector<Expected>& expected, std::string& opening) {
        static constexpr std::string_view asides[] = {"", "<!-- xmlns -->", "<!-- a xmlns:p=\"x\" b -->",
                                                      "<?note xmlns?>", "\n  "};
        std::string entries;
        const std::size_t count = take() % 6;
        for (std::size_t i = 0; i < count; ++i) entries += std::string(asides[take() % 5]) + entry(expected);
        opening = amount();
        const bool overdrawn = take() % 2;
        if (overdrawn && opening.find_first_not_of("0.") != std::string::npos) opening = "-" + opening;
        const std::uint8_t form = take();
        std::string body =
            "<Document xmlns=\"urn:iso:std:iso:20022:tech:xsd:camt.053.001.0" + std::to_string(2 + take() % 7) +
            "\"><BkToCstmrStmt><Stmt><Acct><Id><IBAN>NL69INGB0123456789</IBAN></Id><Ownr><Nm>" + std::string(owner) +
            "</Nm></Ownr></Acct>"
            "<Bal><Tp><CdOrPrtry><Cd>OPBD</Cd></CdOrPrtry></Tp><Amt Ccy=\"EUR\">" +
            (opening.starts_with("-") ? opening.substr(1) : opening) + "</Amt><CdtDbtInd>" +
            (opening.starts_with("-") ? "DBIT" : "CRDT") + "</CdtDbtInd></Bal>" + entries +
            "</Stmt></BkToCstmrStmt></Document>";
        if (form & 1) body = prefixed(body);
        return std::string(form & 2 ? "\xEF\xBB\xBF" : "") + "<?xml version=\"1.0\"?>" +
               (form & 4 ? "<!DOCTYPE Document>" : "") + body;
    }

private:
    std::uint8_t take() { return pos_ < bytes_.size() ? static_cast<std::uint8_t>(bytes_[pos_++]) : 0; }

    // Every element with the prefix c, bound on the root. Texts are escaped, so each '<'
    // followed by a letter or '/' opens a tag.
    static std::string prefixed(std::string_view body) {
        std::string out;
        for (std::size_t i = 0; i < body.size(); ++i) {
            out.push_back(body[i]);
            if (body[i] != '<' || i + 1 >= body.size()) continue;
            if (body[i + 1] == '/') out.push_back(body[++i]);
            if (std::isalpha(static_cast<unsigned char>(body[i + 1]))) out += "c:";
        }
        const std::string root = "<c:Document ";
        return root + "xmlns:c=\"urn:c\" " + out.substr(root.size());
    }

    std::string amount() {
        std::string digits = std::to_string(take() * 1000 + take());
        const std::size_t scale = take() % 4;
        if (scale == 0) return digits;
        while (digits.size() <= scale) digits.insert(0, "0");
        digits.insert(digits.size() - scale, ".");
        return digits;
    }

    std::string text() {
        static constexpr std::string_view pieces[] = {"Jansen",       " ", "&", "<", "B.V.", "é", "Factuur 12", "'",
                                                      " xmlns=\"q\" "};
        std::string out;
        const std::size_t count = 1 + take() % 4;
        for (std::size_t i = 0; i < count; ++i) out += pieces[take() % 9];
        // Trimmed as the reader's text rules trim it.
        const auto first = out.find_first_not_of(' ');
        if (first == std::string::npos) return "x";
        out.erase(0, first);
        out.erase(out.find_last_not_of(' ') + 1);
        return out;
    }

    std::string entry(std::vector<Expected>& expected) {
        Expected e;
        e.amount = amount();
        e.direction = take() % 2 ? bank::CreditDebit::Credit : bank::CreditDebit::Debit;
        e.date = *core::Date::from_ymd(2020 + take() % 8, 1 + take() % 12, 1 + take() % 28);
        std::string debtor = text();
        std::string creditor = text();
        const bool credit = e.direction == bank::CreditDebit::Credit;
        e.counterparty = credit ? debtor : creditor;
        // A return, and a reversal without a return reason, keeps the roles of the payment it
        // returns or reverses: its counterparty stands on the other side, or on the one side it
        // names.
        const std::uint8_t returned = take();
        const bool is_return = returned & 1;
        const bool reversal = is_return && (returned & 8);
        const bool one_side = is_return && (returned & 2);
        const bool debtor_named = !one_side || (returned & 4);
        const bool creditor_named = !one_side || !(returned & 4);
        if (is_return) e.counterparty = one_side ? (debtor_named ? debtor : creditor) : (credit ? creditor : debtor);
        // Written in the bank's own roles: the side the payment's roles take names the owner, by
        // its name alone as the bank prints it, and the party stands on the other side.
        if (is_return && !one_side && (returned & 0x10)) {
            std::string& taken = credit ? creditor : debtor;
            e.counterparty = credit ? debtor : creditor;
            taken = std::string(owner_printings[(returned >> 5) % 5]);
        }
        std::string remittance;
        const std::size_t lines = take() % 4;
        for (std::size_t i = 0; i < lines; ++i) {
            const std::string line = text();
            remittance += "<Ustrd>" + escaped(line) + "</Ustrd>";
            if (!e.description.empty()) e.description += " ";
            e.description += line;
        }
        const bool nested_party = take() % 2;
        auto party = [&](std::string_view tag, const std::string& name) {
            const std::string inner = "<Nm>" + escaped(name) + "</Nm>";
            return "<" + std::string(tag) + ">" + (nested_party ? "<Pty>" + inner + "</Pty>" : inner) + "</" +
                   std::string(tag) + ">";
        };
        expected.push_back(e);
        return "<Ntry><Amt Ccy=\"EUR\">" + e.amount + "</Amt><CdtDbtInd>" +
               (e.direction == bank::CreditDebit::Credit ? "CRDT" : "DBIT") + "</CdtDbtInd>" +
               (reversal ? "<RvslInd>true</RvslInd>" : "") + "<BookgDt><Dt>" + e.date.to_string() +
               "</Dt></BookgDt><NtryDtls><TxDtls><RltdPties>" + (debtor_named ? party("Dbtr", debtor) : "") +
               (creditor_named ? party("Cdtr", creditor) : "") + "</RltdPties>" +
               (lines ? "<RmtInf>" + remittance + "</RmtInf>" : "") +
               (is_return && !reversal ? "<RtrInf><Rsn><Cd>AC04</Cd></Rsn></RtrInf>" : "") +
               "</TxDtls></NtryDtls></Ntry>";
    }

    std::string_view bytes_;
    std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const auto first = bank::camt053::parse(input, today);
    const auto second = bank::camt053::parse(input, today);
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
            for (const auto& entry : statement.entries) check_amount(entry.amount(), input);
        }
    } else {
        if (first.error() != second.error()) fuzz::fail("two readings refuse differently", input, "");
        if (first.error().kind() != core::DomainError::Kind::Import) {
            fuzz::fail("refusal of another kind", input, first.error().to_string());
        }
    }

    if (input.size() <= 256 && !input.empty()) {
        std::string long_document(input.substr(0, input.size() / 2));
        const std::string_view piece = input.substr(input.size() / 2);
        while (long_document.size() < 64 * 1024) long_document.append(piece);
        const auto long_read = bank::camt053::parse(long_document, today);
        if (!long_read && long_read.error().kind() != core::DomainError::Kind::Import) {
            fuzz::fail("refusal of another kind", input, long_read.error().to_string());
        }
    }

    std::vector<Expected> expected;
    std::string opening;
    const std::string document = Generator(input).document(expected, opening);
    const auto read = bank::camt053::parse(document, today);
    if (!read) fuzz::fail("generated statement is refused", input, document + "\n" + read.error().text());
    if (read->statements.size() != 1) fuzz::fail("generated statement count", input, document);
    const auto& statement = read->statements[0];
    if (statement.opening_balance != *core::Decimal::parse(opening)) {
        fuzz::fail("opening balance lost its sign or value", input, document);
    }
    if (statement.entries.size() != expected.size()) fuzz::fail("generated entries lost", input, document);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& entry = statement.entries[i];
        const auto& e = expected[i];
        if (entry.amount().to_string() != e.amount) fuzz::fail("amount not as written", input, document);
        if (entry.amount().is_negative()) fuzz::fail("entry amount carries a sign", input, document);
        if (entry.credit_debit() != e.direction) fuzz::fail("direction not from the indicator", input, document);
        if (entry.date() != e.date) fuzz::fail("booking date not as written", input, document);
        if (entry.counterparty_name() != e.counterparty) fuzz::fail("counterparty of the wrong side", input, document);
        if (entry.description() != e.description) fuzz::fail("remittance lines not joined", input, document);
    }

    // The statement element repeated: every copy is a statement of its own.
    const bool prefixed = document.find("<c:Stmt>") != std::string::npos;
    const std::string open_tag = prefixed ? "<c:Stmt>" : "<Stmt>";
    const std::string close_tag = prefixed ? "</c:Stmt>" : "</Stmt>";
    const std::size_t open = document.find(open_tag);
    const std::size_t close = document.find(close_tag);
    if (open != std::string::npos && close != std::string::npos) {
        const std::size_t end = close + close_tag.size();
        const std::string one = document.substr(open, end - open);
        const std::size_t copies = 2 + (input.empty() ? 0 : static_cast<std::uint8_t>(input.front()) % 3);
        std::string repeated = document.substr(0, open);
        for (std::size_t i = 0; i < copies; ++i) repeated += one;
        repeated += document.substr(end);
        const auto again = bank::camt053::parse(repeated, today);
        if (!again) fuzz::fail("repeated statement is refused", input, repeated + "\n" + again.error().text());
        if (again->statements.size() != copies) fuzz::fail("a repeated statement was dropped", input, repeated);
        for (const auto& copy : again->statements) {
            if (copy != statement) fuzz::fail("repeated statements read differently", input, repeated);
        }
    }
    return 0;
}
