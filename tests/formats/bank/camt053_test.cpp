// The CAMT.053 reader on statements shaped like those of the large Dutch banks (versions 001.02
// and 001.08, validated against the published schemas), and its refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "formats/bank/camt053.hpp"
#include "support/schema_check.hpp"
#include "support/values.hpp"

namespace {

namespace camt053 = import_export::bank::camt053;
using import_export::bank::BankStatementFile;
using import_export::bank::CreditDebit;
using import_export::bank::SourceFormat;

const std::string data_dir = std::string(CORVANTA_SOURCE_DIR) + "/tests/formats/bank/data";
const core::Date today = *core::Date::from_ymd(2024, 6, 1);

std::string read_file(const std::string& name) {
    std::ifstream in(data_dir + "/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

using test_support::dec;
using test_support::ymd;

BankStatementFile read_ok(std::string_view text) {
    auto file = camt053::parse(text, today);
    EXPECT_TRUE(file.has_value()) << (file ? "" : file.error().text());
    return file ? *file : BankStatementFile{};
}

std::string refusal(std::string_view text) {
    auto file = camt053::parse(text, today);
    if (file) return "(read)";
    EXPECT_EQ(file.error().kind(), core::DomainError::Kind::Import);
    return file.error().text();
}

// A statement around the given entries, in the namespace-free layout.
std::string statement_with(std::string_view inside_stmt) {
    return "<Document><BkToCstmrStmt><Stmt><Acct><Id><IBAN>NL69INGB0123456789</IBAN></Id></Acct>" +
           std::string(inside_stmt) + "</Stmt></BkToCstmrStmt></Document>";
}

std::string entry_with(std::string_view inside_ntry) {
    return statement_with("<Ntry>" + std::string(inside_ntry) + "</Ntry>");
}

constexpr std::string_view plain_entry =
    "<Amt Ccy=\"EUR\">10.00</Amt><CdtDbtInd>CRDT</CdtDbtInd><BookgDt><Dt>2024-01-02</Dt></BookgDt>";

TEST(Camt053Fixtures, ValidAgainstTheOfficialSchemas) {
    for (const auto& [fixture, version] :
         {std::pair{"camt053_v02.xml", "02"}, std::pair{"camt053_v08.xml", "08"},
          std::pair{"camt053_batch_v02.xml", "02"}, std::pair{"camt053_returns_v02.xml", "02"},
          std::pair{"camt053_one_party_returns_v02.xml", "02"}, std::pair{"camt053_reversals_v04.xml", "04"},
          std::pair{"camt053_owner_names_v02.xml", "02"}}) {
        const std::string schema = schema_check::schema(std::string("camt053/camt.053.001.") + version + ".xsd");
        EXPECT_EQ(schema_check::problems(read_file(fixture), schema), "") << fixture << " does not validate";
    }
}

TEST(Camt053Reader, ReadsAVersion02StatementWithABatchEntry) {
    const auto file = read_ok(read_file("camt053_v02.xml"));
    EXPECT_EQ(file.source_format, SourceFormat::Camt053);
    ASSERT_EQ(file.statements.size(), 1u);
    const auto& s = file.statements[0];
    EXPECT_EQ(s.account_iban, "NL69INGB0123456789");
    EXPECT_EQ(s.account_name, "Bakkerij de Korenschoof B.V.");
    EXPECT_EQ(s.currency, "EUR");
    // The opening balance is a debit (overdrawn) balance.
    EXPECT_EQ(s.opening_balance.to_string(), "-1250.40");
    EXPECT_EQ(s.closing_balance.to_string(), "1064.62");
    EXPECT_EQ(s.from_date, ymd(2024, 1, 30));
    EXPECT_EQ(s.to_date, ymd(2024, 1, 31));
    ASSERT_EQ(s.entries.size(), 2u);

    const auto& received = s.entries[0];
    EXPECT_EQ(received.entry_id(), "ING-20240130-0001");
    EXPECT_EQ(received.date(), ymd(2024, 1, 30));
    EXPECT_EQ(received.value_date(), ymd(2024, 1, 30));
    EXPECT_EQ(received.amount().to_string(), "2500.00");
    EXPECT_EQ(received.credit_debit(), CreditDebit::Credit);
    // Money received: the payer (debtor) is the counterparty, not the account holder.
    EXPECT_EQ(received.counterparty_name(), "Hotel & Restaurant De Gouden Leeuw");
    EXPECT_EQ(received.counterparty_iban(), "NL20RABO0300065264");
    EXPECT_EQ(received.counterparty_bic(), "RABONL2U");
    EXPECT_EQ(received.description(), "Factuur 2024-0012 broodleveringen januari");
    EXPECT_EQ(received.reference(), std::nullopt);
    EXPECT_EQ(received.transaction_type(), "PMNT");

    // A batch entry stays one line for its total; it pays two payees, so it names neither, nor
    // the first one's reference, and says what it is.
    const auto& batch = s.entries[1];
    EXPECT_EQ(batch.amount().to_string(), "184.98");
    EXPECT_EQ(batch.credit_debit(), CreditDebit::Debit);
    EXPECT_EQ(batch.counterparty_name(), std::nullopt);
    EXPECT_EQ(batch.counterparty_iban(), std::nullopt);
    EXPECT_EQ(batch.counterparty_bic(), std::nullopt);
    EXPECT_EQ(batch.reference(), std::nullopt);
    EXPECT_EQ(batch.description(), "Batch van 2 transacties: Incasso energie en water januari");
}

// A statement of an account known by its domestic number, with a batch of three payers:
// 1000.00 + 300.00 - 45.50 = 1254.50.
TEST(Camt053Reader, ReadsABatchOnAnAccountWithoutIban) {
    const auto file = read_ok(read_file("camt053_batch_v02.xml"));
    ASSERT_EQ(file.statements.size(), 1u);
    const auto& s = file.statements[0];
    EXPECT_EQ(s.account_iban, "0417164300");
    ASSERT_EQ(s.entries.size(), 2u);
    core::Decimal running = s.opening_balance;
    for (const auto& e : s.entries) {
        running = *running.checked_add(e.credit_debit() == CreditDebit::Debit ? e.amount().negated() : e.amount());
    }
    EXPECT_EQ(running, s.closing_balance);
    EXPECT_EQ(s.closing_balance.to_string(), "1254.50");

    const auto& batch = s.entries[0];
    EXPECT_EQ(batch.amount().to_string(), "300.00");
    EXPECT_EQ(batch.counterparty_name(), std::nullopt);
    EXPECT_EQ(batch.counterparty_iban(), std::nullopt);
    EXPECT_EQ(batch.description(), "Batch van 3 transacties: Factuur 2026-001; Factuur 2026-002; Factuur 2026-003");
    const auto& paid = s.entries[1];
    EXPECT_EQ(paid.counterparty_name(), "Kantoorartikelen Smit");
    EXPECT_EQ(paid.counterparty_iban(), "123456789");
}

// An account given by another number than an IBAN (Id/Othr/Id, as the schemas allow) is still
// the statement's account, and the counterparty's.
TEST(Camt053Reader, AnAccountWithoutIbanKeepsItsOtherNumber) {
    const std::string text =
        "<Document><BkToCstmrStmt><Stmt><Acct><Id><Othr><Id>0123456789</Id><SchmeNm><Cd>BBAN</Cd></SchmeNm>"
        "</Othr></Id></Acct><Ntry>" +
        std::string(plain_entry) +
        "<NtryDtls><TxDtls><RltdPties><Dbtr><Nm>Klant</Nm></Dbtr><DbtrAcct><Id><Othr><Id>417164300</Id></Othr>"
        "</Id></DbtrAcct></RltdPties></TxDtls></NtryDtls></Ntry></Stmt></BkToCstmrStmt></Document>";
    const auto file = read_ok(text);
    ASSERT_EQ(file.statements.size(), 1u);
    EXPECT_EQ(file.statements[0].account_iban, "0123456789");
    ASSERT_EQ(file.statements[0].entries.size(), 1u);
    EXPECT_EQ(file.statements[0].entries[0].counterparty_iban(), "417164300");
    // Where both are given the IBAN counts; where neither, the account is the empty text.
    EXPECT_EQ(read_ok(statement_with("")).statements[0].account_iban, "NL69INGB0123456789");
    EXPECT_EQ(read_ok("<Document><BkToCstmrStmt><Stmt><Acct><Id><IBAN>NL01</IBAN><Othr><Id>1</Id></Othr></Id>"
                      "</Acct></Stmt></BkToCstmrStmt></Document>")
                  .statements[0]
                  .account_iban,
              "NL01");
    EXPECT_EQ(read_ok("<Document><BkToCstmrStmt><Stmt><Acct><Id/></Acct></Stmt></BkToCstmrStmt></Document>")
                  .statements[0]
                  .account_iban,
              "");
}

// A batch entry: one line for the total of several transactions. Which counterparty, reference
// and text it carries.
TEST(Camt053Reader, ABatchNamesOnlyThePartyAllItsTransactionsShare) {
    auto tx = [](std::string_view name, std::string_view iban, std::string_view text, std::string_view reference) {
        std::string out = "<TxDtls><RltdPties><Dbtr><Nm>" + std::string(name) + "</Nm></Dbtr><DbtrAcct><Id><IBAN>" +
                          std::string(iban) + "</IBAN></Id></DbtrAcct></RltdPties><RmtInf>";
        if (!text.empty()) out += "<Ustrd>" + std::string(text) + "</Ustrd>";
        if (!reference.empty())
            out += "<Strd><CdtrRefInf><Ref>" + std::string(reference) + "</Ref></CdtrRefInf></Strd>";
        return out + "</RmtInf></TxDtls>";
    };
    auto batch = [](std::string_view details, std::string_view extra = "") {
        const std::string text = entry_with(
            "<Amt Ccy=\"EUR\">300.00</Amt><CdtDbtInd>CRDT</CdtDbtInd><BookgDt><Dt>2024-01-02</Dt></BookgDt>"
            "<NtryDtls><Btch><NbOfTxs>3</NbOfTxs></Btch>" +
            std::string(details) + "</NtryDtls>" + std::string(extra));
        return read_ok(text).statements[0].entries[0];
    };
    const struct {
        const char* what;
        std::string details;
        std::string extra;
        std::optional<std::string> name;
        std::optional<std::string> iban;
        std::optional<std::string> reference;
        std::string description;
    } cases[] = {
        // 100.00 + 120.00 + 80.00 from three payers: none of them paid the 300.00.
        {"three payers",
         tx("Jansen", "NL01", "Factuur 2024-001", "RF01") + tx("De Vries", "NL02", "Factuur 2024-002", "RF02") +
             tx("Smit", "NL03", "Factuur 2024-003", "RF03"),
         "", std::nullopt, std::nullopt, std::nullopt,
         "Batch van 3 transacties: Factuur 2024-001; Factuur 2024-002; Factuur 2024-003"},
        {"one payer, three invoices",
         tx("Jansen", "NL01", "Factuur 2024-001", "RF01") + tx("Jansen", "NL01", "Factuur 2024-002", "RF01") +
             tx("Jansen", "NL01", "", "RF01"),
         "", "Jansen", "NL01", "RF01", "Batch van 3 transacties: Factuur 2024-001; Factuur 2024-002"},
        {"one name from two accounts is two parties", tx("Jansen", "NL01", "", "") + tx("Jansen", "NL09", "", ""), "",
         std::nullopt, std::nullopt, std::nullopt, "Batch van 2 transacties"},
        {"without texts the entry's own information follows", tx("Jansen", "NL01", "", "") + tx("Smit", "NL03", "", ""),
         "<AddtlNtryInf>Verzamelbetaling</AddtlNtryInf>", std::nullopt, std::nullopt, std::nullopt,
         "Batch van 2 transacties: Verzamelbetaling"},
        {"one transaction is no batch", tx("Jansen", "NL01", "Factuur 2024-001", "RF01"), "", "Jansen", "NL01", "RF01",
         "Factuur 2024-001"},
    };
    for (const auto& c : cases) {
        const auto entry = batch(c.details, c.extra);
        EXPECT_EQ(entry.amount().to_string(), "300.00") << c.what;
        EXPECT_EQ(entry.counterparty_name(), c.name) << c.what;
        EXPECT_EQ(entry.counterparty_iban(), c.iban) << c.what;
        EXPECT_EQ(entry.reference(), c.reference) << c.what;
        EXPECT_EQ(entry.description(), c.description) << c.what;
    }
    // Transaction details spread over two NtryDtls blocks are one batch.
    const auto spread = read_ok(entry_with(std::string(plain_entry) + "<NtryDtls>" + tx("Jansen", "NL01", "a", "") +
                                           "</NtryDtls><NtryDtls>" + tx("Smit", "NL03", "b", "") + "</NtryDtls>"))
                            .statements[0]
                            .entries[0];
    EXPECT_EQ(spread.counterparty_name(), std::nullopt);
    EXPECT_EQ(spread.description(), "Batch van 2 transacties: a; b");
}

TEST(Camt053Reader, ReadsAVersion08StatementWithItsPartyLayout) {
    const auto file = read_ok(read_file("camt053_v08.xml"));
    ASSERT_EQ(file.statements.size(), 1u);
    const auto& s = file.statements[0];
    EXPECT_EQ(s.account_iban, "NL20RABO0300065264");
    // An owner given without a name.
    EXPECT_EQ(s.account_name, std::nullopt);
    // Only PRCD: it opens; the closing balance is overdrawn.
    EXPECT_EQ(s.opening_balance.to_string(), "310.00");
    EXPECT_EQ(s.closing_balance.to_string(), "-89.50");
    ASSERT_EQ(s.entries.size(), 1u);
    const auto& paid = s.entries[0];
    // A booking date given as date and time gives its date.
    EXPECT_EQ(paid.date(), ymd(2024, 2, 29));
    EXPECT_EQ(paid.credit_debit(), CreditDebit::Debit);
    EXPECT_EQ(paid.counterparty_name(), "Groothandel Van der Berg");
    EXPECT_EQ(paid.counterparty_iban(), "NL02ABNA0123456789");
    EXPECT_EQ(paid.counterparty_bic(), "ABNANL2A");
    EXPECT_EQ(paid.description(), "Inkoopfactuur 88231 leidingwerk project Dorpsstraat");
    EXPECT_EQ(paid.reference(), "88231");
}

TEST(Camt053Reader, NamespacesAndVersionsReadAlike) {
    const std::string plain = entry_with(plain_entry);
    std::string with_namespace = plain;
    with_namespace.replace(0, 10,
                           "<Document xmlns=\"urn:iso:std:iso:20022:tech:xsd:camt.053.001.04\" "
                           "xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'>");
    std::string other_root = plain;
    other_root.replace(0, 10, "<Statement>");
    other_root.replace(other_root.size() - 11, 11, "</Statement>");
    const auto expected = read_ok(plain);
    EXPECT_EQ(read_ok(with_namespace), expected);
    EXPECT_EQ(read_ok(other_root), expected);
    // Prefixed elements match by their local name.
    EXPECT_EQ(
        read_ok("<c:Document xmlns:c=\"urn:x\"><c:BkToCstmrStmt><c:Stmt><c:Acct><c:Id><c:IBAN>NL69INGB0123456789"
                "</c:IBAN></c:Id></c:Acct><c:Ntry><c:Amt Ccy=\"EUR\">10.00</c:Amt><c:CdtDbtInd>CRDT</c:CdtDbtInd>"
                "<c:BookgDt><c:Dt>2024-01-02</c:Dt></c:BookgDt></c:Ntry></c:Stmt></c:BkToCstmrStmt></c:Document>"),
        expected);
}

TEST(Camt053Reader, FillsWhatTheFileLacks) {
    const auto file = read_ok(statement_with(""));
    ASSERT_EQ(file.statements.size(), 1u);
    const auto& s = file.statements[0];
    EXPECT_EQ(s.currency, "EUR");
    EXPECT_TRUE(s.opening_balance.is_zero());
    EXPECT_TRUE(s.closing_balance.is_zero());
    EXPECT_EQ(s.from_date, std::nullopt);
    EXPECT_EQ(s.to_date, today);
    EXPECT_TRUE(s.entries.empty());

    EXPECT_TRUE(read_ok("<Document><BkToCstmrStmt/></Document>").statements.empty());

    const auto bare = read_ok(entry_with(plain_entry)).statements[0].entries[0];
    EXPECT_EQ(bare.entry_id(), std::nullopt);
    EXPECT_EQ(bare.value_date(), std::nullopt);
    EXPECT_EQ(bare.description(), "");
    EXPECT_EQ(bare.transaction_type(), std::nullopt);
    EXPECT_EQ(bare.counterparty_name(), std::nullopt);

    // A value date that does not read only leaves the value date empty; an entry without a
    // booking date is dated by its value date.
    const auto bad_value = read_ok(entry_with(std::string(plain_entry) + "<ValDt><Dt>2024-13-01</Dt></ValDt>"));
    EXPECT_EQ(bad_value.statements[0].entries[0].value_date(), std::nullopt);
    const auto value_only =
        read_ok(entry_with("<Amt>1.5</Amt><CdtDbtInd>DBIT</CdtDbtInd><ValDt><Dt>2024-03-04</Dt></ValDt>"));
    EXPECT_EQ(value_only.statements[0].entries[0].date(), ymd(2024, 3, 4));
    // Schema dates may carry a time zone.
    EXPECT_EQ(camt053::parse_date("2024-03-04Z"), ymd(2024, 3, 4));
    EXPECT_EQ(camt053::parse_date(" 2024-03-04+01:00 "), ymd(2024, 3, 4));
    EXPECT_EQ(camt053::parse_date("2024-03-04 10:00").error(), "trailing input");
}

TEST(Camt053Reader, ChoosesBalancesByCode) {
    auto balance = [](std::string_view code, std::string_view amount, std::string_view indicator = "CRDT") {
        return "<Bal><Tp><CdOrPrtry><Cd>" + std::string(code) + "</Cd></CdOrPrtry></Tp><Amt Ccy=\"EUR\">" +
               std::string(amount) + "</Amt><CdtDbtInd>" + std::string(indicator) + "</CdtDbtInd></Bal>";
    };
    auto statement = [](const std::string& balances) { return read_ok(statement_with(balances)).statements[0]; };
    EXPECT_EQ(statement(balance("OPBD", "1.00") + balance("CLBD", "2.00")).opening_balance, dec("1.00"));
    const auto prcd_only = statement(balance("PRCD", "5.00"));
    EXPECT_EQ(prcd_only.opening_balance, dec("5.00"));
    EXPECT_TRUE(prcd_only.closing_balance.is_zero());
    // An OPBD that does not read gives way to PRCD, even when a later OPBD would read.
    EXPECT_EQ(statement(balance("OPBD", "1,00") + balance("PRCD", "7.00") + balance("OPBD", "3.00")).opening_balance,
              dec("7.00"));
    EXPECT_EQ(statement(balance("CLBD", "12.30", "DBIT")).closing_balance.to_string(), "-12.30");
}

TEST(Camt053Reader, ChoosesTheCounterpartyByDirection) {
    const std::string parties =
        "<NtryDtls><TxDtls><RltdPties><Dbtr><Nm>Payer</Nm></Dbtr><DbtrAcct><Id><IBAN>NL01PAYER</IBAN></Id></DbtrAcct>"
        "<Cdtr><Nm>Payee</Nm></Cdtr><CdtrAcct><Id><IBAN>NL02PAYEE</IBAN></Id></CdtrAcct></RltdPties></TxDtls>"
        "</NtryDtls>";
    auto entry = [&](std::string_view indicator) {
        return read_ok(entry_with("<Amt>1.00</Amt><CdtDbtInd>" + std::string(indicator) +
                                  "</CdtDbtInd><BookgDt><Dt>2024-01-02</Dt></BookgDt>" + parties))
            .statements[0]
            .entries[0];
    };
    EXPECT_EQ(entry("CRDT").counterparty_name(), "Payer");
    EXPECT_EQ(entry("CRDT").counterparty_iban(), "NL01PAYER");
    EXPECT_EQ(entry("DBIT").counterparty_name(), "Payee");
    EXPECT_EQ(entry("DBIT").counterparty_iban(), "NL02PAYEE");
    // Any indicator other than CRDT is a debit.
    EXPECT_EQ(entry("crdt").credit_debit(), CreditDebit::Debit);
}

// Namespaces play no part: declarations, prefixes and the words "xmlns=" in a comment, a text or
// CDATA leave every entry and text as written.
// A returned transaction keeps the parties of the payment it returns: a direct debit returned with
// MD06 names the association as creditor and the member as debtor, a transfer returned with AC04
// the association as debtor. Either way the counterparty is the party that is not the account
// holder, also where a bank writes the return with roles of its own (the third entry).
TEST(Camt053Reader, AReturnedTransactionNamesTheOtherParty) {
    const auto file = read_ok(read_file("camt053_returns_v02.xml"));
    ASSERT_EQ(file.statements.size(), 1u);
    const auto& s = file.statements[0];
    EXPECT_EQ(s.account_iban, "NL91ABNA0417164300");
    // 1000.00 - 25.00 + 100.00 + 40.00 = 1115.00
    EXPECT_EQ(s.closing_balance.to_string(), "1115.00");
    ASSERT_EQ(s.entries.size(), 3u);
    const struct {
        CreditDebit direction;
        std::string name;
        std::string iban;
        std::string bic;
        std::string description;
    } expected[] = {
        {CreditDebit::Debit, "B. Smit", "NL39RABO0300065264", "RABONL2U", "Contributie maart 2026"},
        {CreditDebit::Credit, "J. de Vries", "NL02INGB0001234567", "INGBNL2A", "Onkostenvergoeding februari"},
        {CreditDebit::Credit, "P. Bakker", "NL12ASNB0707070707", "ASNBNL21", "Terugbetaling bestelling 17"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& entry = s.entries[i];
        EXPECT_EQ(entry.credit_debit(), expected[i].direction) << i;
        EXPECT_EQ(entry.counterparty_name(), expected[i].name) << i;
        EXPECT_EQ(entry.counterparty_iban(), expected[i].iban) << i;
        EXPECT_EQ(entry.counterparty_bic(), expected[i].bic) << i;
        EXPECT_EQ(entry.description(), expected[i].description) << i;
    }
    // Without accounts, the owner's name tells the holder.
    const auto named = read_ok(
        "<Document><BkToCstmrStmt><Stmt><Acct><Id><Othr><Id>12345</Id></Othr></Id><Ownr><Nm>De Club</Nm></Ownr>"
        "</Acct><Ntry><Amt Ccy=\"EUR\">5.00</Amt><CdtDbtInd>CRDT</CdtDbtInd><BookgDt><Dt>2026-03-05</Dt></BookgDt>"
        "<NtryDtls><TxDtls><RltdPties><Dbtr><Nm>K. Jansen</Nm></Dbtr><Cdtr><Nm>De Club</Nm></Cdtr></RltdPties>"
        "<RtrInf><Rsn><Cd>AC06</Cd></Rsn></RtrInf></TxDtls></NtryDtls></Ntry></Stmt></BkToCstmrStmt></Document>");
    ASSERT_EQ(named.statements.size(), 1u);
    ASSERT_EQ(named.statements[0].entries.size(), 1u);
    EXPECT_EQ(named.statements[0].entries[0].counterparty_name(), "K. Jansen");
}

// A return that names one party only, on either side: that party is the counterparty when it is
// not the account holder, whichever role the bank gave it, in a batch of returns too; a return
// that names only the holder has none.
TEST(Camt053Reader, AReturnNamingOnePartyNamesIt) {
    const auto file = read_ok(read_file("camt053_one_party_returns_v02.xml"));
    ASSERT_EQ(file.statements.size(), 1u);
    const auto& s = file.statements[0];
    // 1000.00 - 664.05 + 30.00 + 45.00 - 12.50 + 2.50 = 400.95
    EXPECT_EQ(s.closing_balance.to_string(), "400.95");
    ASSERT_EQ(s.entries.size(), 5u);
    const struct {
        CreditDebit direction;
        std::string amount;
        std::optional<std::string> name;
        std::optional<std::string> iban;
    } expected[] = {
        {CreditDebit::Debit, "664.05", "Test Customer", "NL46ABNA0499998748"},
        {CreditDebit::Credit, "30.00", "Muster AG", "CH7408237100000000002"},
        {CreditDebit::Credit, "45.00", std::nullopt, "NL63TRIO0212345678"},
        {CreditDebit::Debit, "12.50", "K. Jansen", std::nullopt},
        {CreditDebit::Credit, "2.50", std::nullopt, std::nullopt},
    };
    for (std::size_t i = 0; i < 5; ++i) {
        const auto& entry = s.entries[i];
        EXPECT_EQ(entry.credit_debit(), expected[i].direction) << i;
        EXPECT_EQ(entry.amount().to_string(), expected[i].amount) << i;
        EXPECT_EQ(entry.counterparty_name(), expected[i].name) << i;
        EXPECT_EQ(entry.counterparty_iban(), expected[i].iban) << i;
    }
    EXPECT_EQ(s.entries[0].description(), "Batch van 2 transacties: Factuur 2026-041; Factuur 2026-042");
    // A batch whose returns name different parties still names none, also where each names the
    // holder besides.
    auto returned = [](std::string_view parties) {
        return "<TxDtls><RltdPties>" + std::string(parties) +
               "</RltdPties><RtrInf><Rsn><Cd>AC04</Cd></Rsn></RtrInf></TxDtls>";
    };
    const std::string holder =
        "<Cdtr><Nm>Eigen</Nm></Cdtr><CdtrAcct><Id><IBAN>NL69INGB0123456789</IBAN></Id></CdtrAcct>";
    for (const std::string& batch :
         {returned("<Dbtr><Nm>A</Nm></Dbtr>") + returned("<Dbtr><Nm>B</Nm></Dbtr>"),
          returned("<Dbtr><Nm>A</Nm></Dbtr>" + holder) + returned("<Dbtr><Nm>B</Nm></Dbtr>" + holder)}) {
        const auto mixed = read_ok(
            entry_with("<Amt>3.00</Amt><CdtDbtInd>CRDT</CdtDbtInd><BookgDt><Dt>2024-01-02</Dt></BookgDt><NtryDtls>" +
                       batch + "</NtryDtls>"));
        EXPECT_EQ(mixed.statements[0].entries[0].counterparty_name(), std::nullopt) << batch;
        EXPECT_EQ(mixed.statements[0].entries[0].counterparty_iban(), std::nullopt) << batch;
    }
}

// A reversal without a return reason (`RvslInd`, no `RtrInf`) keeps the roles of the payment it
// reverses, as a return does: a transfer to a shop reversed names the holder as debtor, a
// member's payment reversed names the holder as creditor, and a batch of two payments to one
// shop reversed names the shop twice. A bank that writes the reversal in roles of its own (the
// fourth entry) names the same party; an ordinary transfer beside them keeps its debtor.
TEST(Camt053Reader, AReversalNamesThePartyBesidesTheHolder) {
    const auto file = read_ok(read_file("camt053_reversals_v04.xml"));
    ASSERT_EQ(file.statements.size(), 1u);
    const auto& s = file.statements[0];
    EXPECT_EQ(s.account_iban, "NL91ABNA0417164300");
    EXPECT_EQ(s.account_name, "Vereniging De Club");
    // 500.00 + 49.95 - 25.00 + 35.00 + 10.00 + 12.00 = 581.95
    core::Decimal running = s.opening_balance;
    for (const auto& e : s.entries) {
        running = *running.checked_add(e.credit_debit() == CreditDebit::Debit ? e.amount().negated() : e.amount());
    }
    EXPECT_EQ(running, s.closing_balance);
    EXPECT_EQ(s.closing_balance.to_string(), "581.95");
    ASSERT_EQ(s.entries.size(), 5u);
    const struct {
        CreditDebit direction;
        std::string amount;
        std::string name;
        std::string iban;
        std::optional<std::string> bic;
    } expected[] = {
        {CreditDebit::Credit, "49.95", "Webwinkel Fout BV", "NL20INGB0001234567", "INGBNL2A"},
        {CreditDebit::Debit, "25.00", "M. de Groot", "NL39RABO0300065264", "RABONL2U"},
        {CreditDebit::Credit, "35.00", "Bloemenhuis Flora", "NL12ASNB0707070707", "ASNBNL21"},
        {CreditDebit::Credit, "10.00", "Webwinkel Fout BV", "NL20INGB0001234567", "INGBNL2A"},
        {CreditDebit::Credit, "12.00", "M. de Groot", "NL39RABO0300065264", "RABONL2U"},
    };
    for (std::size_t i = 0; i < 5; ++i) {
        const auto& entry = s.entries[i];
        EXPECT_EQ(entry.credit_debit(), expected[i].direction) << i;
        EXPECT_EQ(entry.amount().to_string(), expected[i].amount) << i;
        EXPECT_EQ(entry.counterparty_name(), expected[i].name) << i;
        EXPECT_EQ(entry.counterparty_iban(), expected[i].iban) << i;
        EXPECT_EQ(entry.counterparty_bic(), expected[i].bic) << i;
    }
    EXPECT_EQ(s.entries[2].description(), "Batch van 2 transacties: Bloemen jubileum; Bloemen voorzitter");
    // A reversal indicator that is false reads the entry by its direction alone.
    const std::string parties =
        "<NtryDtls><TxDtls><RltdPties><Dbtr><Nm>Eigen</Nm></Dbtr><DbtrAcct><Id><IBAN>NL69INGB0123456789</IBAN></Id>"
        "</DbtrAcct><Cdtr><Nm>Winkel</Nm></Cdtr><CdtrAcct><Id><IBAN>NL20INGB0001234567</IBAN></Id></CdtrAcct>"
        "</RltdPties></TxDtls></NtryDtls>";
    auto reversed = [&](std::string_view flag) {
        return read_ok(entry_with("<Amt>1.00</Amt><CdtDbtInd>CRDT</CdtDbtInd><RvslInd>" + std::string(flag) +
                                  "</RvslInd><BookgDt><Dt>2024-01-02</Dt></BookgDt>" + parties))
            .statements[0]
            .entries[0];
    };
    EXPECT_EQ(reversed("true").counterparty_name(), "Winkel");
    EXPECT_EQ(reversed("1").counterparty_name(), "Winkel");
    // Not reversed, the line is read by its direction alone: money received came from the debtor.
    EXPECT_EQ(reversed("false").counterparty_name(), "Eigen");
}

// A return written in the bank's return roles whose own side gives only the owner's name, as
// banks print it: in capitals without the accent ('CAFE DE ZWAAN BV' for 'Café De Zwaan BV'),
// with a blank doubled, or cut at 35 characters ('STICHTING VRIENDEN VAN HET STADSTHE'). The
// party besides the owner is the counterparty, also of a batch of two returns to one creditor,
// one in the payment's roles and one in the bank's.
TEST(Camt053Reader, TheOwnersNameCountsAsBanksPrintIt) {
    const auto file = read_ok(read_file("camt053_owner_names_v02.xml"));
    ASSERT_EQ(file.statements.size(), 2u);
    const auto& cafe = file.statements[0];
    EXPECT_EQ(cafe.account_name, "Caf\u00e9 De Zwaan BV");
    // 200.00 + 60.50 + 42.25 = 302.75
    EXPECT_EQ(cafe.closing_balance.to_string(), "302.75");
    ASSERT_EQ(cafe.entries.size(), 2u);
    EXPECT_EQ(cafe.entries[0].counterparty_name(), "Brouwerij Het Anker");
    EXPECT_EQ(cafe.entries[0].counterparty_iban(), "NL86INGB0002445588");
    EXPECT_EQ(cafe.entries[0].counterparty_bic(), "INGBNL2A");
    EXPECT_EQ(cafe.entries[1].counterparty_name(), "Slagerij Bos");
    EXPECT_EQ(cafe.entries[1].counterparty_iban(), "NL56ABNA0123456789");
    EXPECT_EQ(cafe.entries[1].description(), "Batch van 2 transacties: Factuur 7001; Factuur 7002");
    const auto& theater = file.statements[1];
    // 1000.00 - 17.50 = 982.50
    EXPECT_EQ(theater.closing_balance.to_string(), "982.50");
    ASSERT_EQ(theater.entries.size(), 1u);
    EXPECT_EQ(theater.entries[0].credit_debit(), CreditDebit::Debit);
    EXPECT_EQ(theater.entries[0].counterparty_name(), "H. Visser");
    EXPECT_EQ(theater.entries[0].counterparty_iban(), "NL18RABO0123459876");
    EXPECT_EQ(theater.entries[0].counterparty_bic(), "RABONL2U");

    const struct {
        std::string name;
        std::string owner;
        bool same;
    } names[] = {
        {"CAFE DE ZWAAN BV", "Caf\u00e9 De Zwaan BV", true},
        {"cafe  de zwaan bv ", "Caf\u00e9 De Zwaan BV", true},
        {"STICHTING VRIENDEN VAN HET STADSTHE", "Stichting Vrienden van het Stadstheater", true},
        // The owner's own name cut, the party's whole.
        {"Stichting Vrienden van het Stadstheater", "STICHTING VRIENDEN VAN HET STADSTHE", true},
        // A cut that falls after a blank leaves the blank off; the start of a name is no cut.
        {"Stichting Vrienden van het Stadsth ", "Stichting Vrienden van het Stadsth Ommeland", true},
        {"STICHTING VRIENDEN VAN HET STAD", "Stichting Vrienden van het Stad en Ommeland", false},
        // A name shorter than the field's width is no cut: a shorter name is another party.
        {"CAFE DE ZWAAN", "Caf\u00e9 De Zwaan BV", false},
        {"Caf\u00e9 De Zwaan", "Cafe De Zwaan BV", false},
        {"", "Caf\u00e9 De Zwaan BV", false},
        // Cut at the 70 characters of the SEPA name field.
        {"VERENIGING DE CLUB AMSTERDAM NOORD EN OMSTREKEN, AFDELING JEUGD EN SEN",
         "Vereniging De Club Amsterdam Noord en Omstreken, afdeling jeugd en senioren van de klub", true},
        {"Vereniging De Club Amsterdam Noord en Omstreken, afdeling jeugd",
         "VERENIGING DE CLUB AMSTERDAM NOORD EN OMSTREKEN, AFDELING JEUGD EN SENIOREN VAN DE KLUB", false},
    };
    for (const auto& n : names) EXPECT_EQ(camt053::same_printed_name(n.name, n.owner), n.same) << n.name;
}

// A statement in the ISO-8859-1 its declaration names reads its names and texts; without the
// declaration the same bytes are no UTF-8 and refused.
TEST(Camt053Reader, ReadsTheEncodingItsDeclarationNames) {
    const std::string body =
        "<Document><BkToCstmrStmt><Stmt><Acct><Id><IBAN>NL69INGB0123456789</IBAN></Id></Acct><Ntry>"
        "<Amt Ccy=\"EUR\">8.50</Amt><CdtDbtInd>DBIT</CdtDbtInd><BookgDt><Dt>2026-03-05</Dt></BookgDt><NtryDtls>"
        "<TxDtls><RltdPties><Cdtr><Nm>Caf\xE9 De Kroon</Nm></Cdtr></RltdPties><RmtInf><Ustrd>Lunch \xE0 la carte"
        "</Ustrd></RmtInf></TxDtls></NtryDtls></Ntry></Stmt></BkToCstmrStmt></Document>";
    const auto file = read_ok("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + body);
    ASSERT_EQ(file.statements.size(), 1u);
    ASSERT_EQ(file.statements[0].entries.size(), 1u);
    EXPECT_EQ(file.statements[0].entries[0].counterparty_name(), "Caf\xC3\xA9 De Kroon");
    EXPECT_EQ(file.statements[0].entries[0].description(), "Lunch \xC3\xA0 la carte");
    EXPECT_EQ(refusal(body), "Failed to read CAMT.053 file: stream did not contain valid UTF-8");
}

TEST(Camt053Reader, NamespacesNeitherCutNorHideEntries) {
    auto ntry = [](std::string_view amount, std::string_view text) {
        return "<Ntry><Amt Ccy=\"EUR\">" + std::string(amount) +
               "</Amt><CdtDbtInd>CRDT</CdtDbtInd><BookgDt><Dt>2024-01-02</Dt></BookgDt><AddtlNtryInf>" +
               std::string(text) + "</AddtlNtryInf></Ntry>";
    };
    const struct {
        std::string name;
        std::string document;
        std::vector<std::string> lines;  // amount and description of each entry
    } cases[] = {
        {"a comment's xmlns cut up to the next attribute value",
         statement_with("<!-- exported with xmlns support -->" + ntry("1.00", "a") + ntry("2.00", "b") +
                        "<!-- end -->" + ntry("3.00", "c")),
         {"1.00 a", "2.00 b", "3.00 c"}},
        {"xmlns in a text and in CDATA",
         statement_with(ntry("1.00", "pay xmlns=\"x\" now") + ntry("2.00", "<![CDATA[ keep xmlns:p='q' ]]>")),
         {"1.00 pay xmlns=\"x\" now", "2.00  keep xmlns:p='q' "}},
        {"prefixed elements and declarations on several elements",
         "<c:Document xmlns:c=\"urn:iso:std:iso:20022:tech:xsd:camt.053.001.02\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><c:BkToCstmrStmt><c:Stmt xmlns=\"urn:other\">"
         "<c:Acct><c:Id><c:IBAN>NL69INGB0123456789</c:IBAN></c:Id></c:Acct><c:Ntry><c:Amt Ccy=\"EUR\">4.00</c:Amt>"
         "<c:CdtDbtInd>DBIT</c:CdtDbtInd><c:BookgDt><c:Dt>2024-01-02</c:Dt></c:BookgDt>"
         "<c:AddtlNtryInf>d</c:AddtlNtryInf></c:Ntry></c:Stmt></c:BkToCstmrStmt></c:Document>",
         {"4.00 d"}},
        {"a byte order mark",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + statement_with(ntry("5.00", "e")),
         {"5.00 e"}},
    };
    for (const auto& c : cases) {
        const auto file = read_ok(c.document);
        ASSERT_EQ(file.statements.size(), 1u) << c.name;
        std::vector<std::string> lines;
        for (const auto& entry : file.statements[0].entries) {
            lines.push_back(entry.amount().to_string() + " " + std::string(entry.description()));
        }
        EXPECT_EQ(lines, c.lines) << c.name;
    }
    // An element set nil through a bound schema-instance prefix is absent.
    const auto nil = read_ok(entry_with(std::string(plain_entry) +
                                        "<AddtlNtryInf xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                        "i:nil=\"true\">gone</AddtlNtryInf>"));
    EXPECT_EQ(nil.statements[0].entries[0].description(), "");
}

// The entries of each statement as the XML holds them: only `Ntry` directly in a `Stmt` of the
// statement list counts, up to the end of the first element.
TEST(Camt053Reader, CountsEntriesFromTheXml) {
    const struct {
        std::string document;
        std::optional<std::vector<std::size_t>> counts;
    } cases[] = {
        {"<D><BkToCstmrStmt><Stmt><Ntry/><x/><Ntry/></Stmt><Stmt/><Stmt><Ntry/></Stmt></BkToCstmrStmt></D>",
         std::vector<std::size_t>{2, 0, 1}},
        {"<p:D xmlns:p=\"u\"><p:BkToCstmrStmt><p:Stmt><p:Ntry/></p:Stmt></p:BkToCstmrStmt></p:D>",
         std::vector<std::size_t>{1}},
        {"<D><Other><Stmt><Ntry/></Stmt></Other><BkToCstmrStmt><Stmt><Grp><Ntry/></Grp></Stmt></BkToCstmrStmt></D>",
         std::vector<std::size_t>{0}},
        {"<D><BkToCstmrStmt><Ntry/></BkToCstmrStmt></D><more><broken", std::vector<std::size_t>{}},
        {"<D><BkToCstmrStmt><Stmt><Ntry/>", std::nullopt},
        {"<D><!-- <Stmt><Ntry/></Stmt> --></D>", std::vector<std::size_t>{}},
    };
    for (const auto& c : cases) EXPECT_EQ(camt053::count_entries(c.document), c.counts) << c.document;
}

// A generated statement of many entries, with comments naming namespaces between them, reads
// back to every entry with its amount and direction, so the sums agree with those written.
TEST(Camt053Reader, AGeneratedStatementReadsBackWhole) {
    std::string entries;
    core::Decimal credit_written;
    core::Decimal debit_written;
    constexpr int count = 3000;
    for (int i = 0; i < count; ++i) {
        const std::string amount = std::to_string(i) + "." + std::to_string(10 + i % 90);
        const bool credit = i % 3 != 0;
        auto& written = credit ? credit_written : debit_written;
        written = *written.checked_add(dec(amount));
        if (i % 7 == 0) entries += "<!-- xmlns -->";
        entries += "<Ntry><Amt Ccy=\"EUR\">" + amount + "</Amt><CdtDbtInd>" + (credit ? "CRDT" : "DBIT") +
                   "</CdtDbtInd><BookgDt><Dt>2024-02-" + std::to_string(10 + i % 19) + "</Dt></BookgDt></Ntry>";
    }
    const auto file = read_ok(statement_with(entries));
    ASSERT_EQ(file.statements.size(), 1u);
    const auto& read = file.statements[0].entries;
    ASSERT_EQ(read.size(), static_cast<std::size_t>(count));
    core::Decimal credit_read;
    core::Decimal debit_read;
    for (const auto& entry : read) {
        auto& sum = entry.credit_debit() == CreditDebit::Credit ? credit_read : debit_read;
        sum = *sum.checked_add(entry.amount());
    }
    EXPECT_EQ(credit_read, credit_written);
    EXPECT_EQ(debit_read, debit_written);
    EXPECT_EQ(file.statements[0].from_date, ymd(2024, 2, 10));
    EXPECT_EQ(file.statements[0].to_date, ymd(2024, 2, 28));
}

// A run of document type declarations is refused, not recursed into.
TEST(Camt053Reader, RefusesRepeatedDocumentTypes) {
    std::string pairs;
    for (int i = 0; i < 50000; ++i) pairs += "\n<!DOCTYPE Document>";
    EXPECT_EQ(refusal(pairs + statement_with("")),
              "CAMT.053 parse error: syntax error: a document type declaration may only stand once, before the "
              "first element");
}

// Every refusal text, one malformed document each.
TEST(Camt053Reader, Refusals) {
    const std::string amount_dt = "<Amt>1.00</Amt><CdtDbtInd>CRDT</CdtDbtInd>";
    const struct {
        std::string document;
        std::string message;
    } cases[] = {
        {"<Document>\xff</Document>", "Failed to read CAMT.053 file: stream did not contain valid UTF-8"},
        {"<Document><Other/></Document>", "CAMT.053 parse error: missing field `BkToCstmrStmt`"},
        {"<Document><BkToCstmrStmt><Stmt/></BkToCstmrStmt></Document>", "CAMT.053 parse error: missing field `Acct`"},
        {"<Document><BkToCstmrStmt><Stmt><Acct/></Stmt></BkToCstmrStmt></Document>",
         "CAMT.053 parse error: missing field `Id`"},
        {statement_with("<Acct><Id/></Acct>"), "CAMT.053 parse error: duplicate field `Acct`"},
        {statement_with("<Bal><Amt>1</Amt></Bal>"), "CAMT.053 parse error: missing field `Tp`"},
        {statement_with("<Bal><Tp/><Amt>1</Amt></Bal>"), "CAMT.053 parse error: missing field `CdOrPrtry`"},
        {statement_with("<Bal><Tp><CdOrPrtry/></Tp></Bal>"), "CAMT.053 parse error: missing field `Amt`"},
        {statement_with("<Bal><Tp><CdOrPrtry/></Tp><Amt/></Bal><Ntry/><Bal/>"),
         "CAMT.053 parse error: missing field `Amt`"},
        {statement_with("<Bal><Tp><CdOrPrtry/></Tp><Amt/></Bal>x"),
         "CAMT.053 parse error: invalid type: string \"x\", expected struct CamtBalance"},
        {entry_with(""), "CAMT.053 parse error: missing field `Amt`"},
        {entry_with("<Amt>1</Amt>"), "CAMT.053 parse error: missing field `CdtDbtInd`"},
        {entry_with(amount_dt), "CAMT.053 parse error: missing field `BookgDt`"},
        {entry_with(amount_dt + "<BookgDt><DtTmX>1</DtTmX></BookgDt>"), "CAMT.053 parse error: missing field `Dt`"},
        {entry_with(amount_dt + "<BookgDt><Dt>2024-01-01</Dt></BookgDt><BkTxCd><Domn/></BkTxCd>"),
         "CAMT.053 parse error: missing field `Cd`"},
        {entry_with("<BkTxCd><Domn Cd=\"PMNT\"/></BkTxCd>"), "CAMT.053 parse error: missing field `Cd`"},
        {entry_with(std::string(plain_entry) + "<AddtlNtryInf>a</AddtlNtryInf><AddtlNtryInf>b</AddtlNtryInf>"),
         "CAMT.053 parse error: duplicate field `AddtlNtryInf`"},
        {entry_with(std::string(plain_entry) + "<NtryDtls><TxDtls/><Btch/><TxDtls/></NtryDtls>"),
         "CAMT.053 parse error: duplicate field `TxDtls`"},
        {entry_with(std::string(plain_entry) +
                    "<NtryDtls><TxDtls><RltdPties><Dbtr><Nm>a</Nm><Nm>b</Nm></Dbtr></RltdPties></TxDtls></NtryDtls>"),
         "CAMT.053 parse error: duplicate field `Nm`"},
        {entry_with(std::string(plain_entry) +
                    "<NtryDtls><TxDtls><RltdAgts><CdtrAgt><FinInstnId><BICFI>A</BICFI><BIC>B</BIC></FinInstnId>"
                    "</CdtrAgt></RltdAgts></TxDtls></NtryDtls>"),
         "CAMT.053 parse error: duplicate field `BIC`"},
        {entry_with("<Amt>1<x/>2</Amt>"), "CAMT.053 parse error: duplicate field `$text`"},
        {entry_with("<Amt>12,50</Amt><CdtDbtInd>CRDT</CdtDbtInd><BookgDt><Dt>2024-01-01</Dt></BookgDt>"),
         "Invalid amount '12,50': Invalid decimal: unknown character"},
        {entry_with("<Amt>1_000.00</Amt><CdtDbtInd>CRDT</CdtDbtInd><BookgDt><Dt>2024-01-01</Dt></BookgDt>"),
         "Invalid amount '1_000.00': Invalid decimal: unknown character"},
        {entry_with("<Amt>-5.00</Amt><CdtDbtInd>CRDT</CdtDbtInd><BookgDt><Dt>2024-01-01</Dt></BookgDt>"),
         "Invalid amount '-5.00': a bank line amount carries no sign"},
        {entry_with("<Amt></Amt><CdtDbtInd>CRDT</CdtDbtInd><BookgDt><Dt>2024-01-01</Dt></BookgDt>"),
         "Invalid amount '': Invalid decimal: empty"},
        {entry_with("<Amt>1</Amt><CdtDbtInd>CRDT</CdtDbtInd><BookgDt><Dt>2024-13-01</Dt></BookgDt>"),
         "Invalid date '2024-13-01': input is out of range"},
        {entry_with("<Amt>1</Amt><CdtDbtInd>CRDT</CdtDbtInd><BookgDt><DtTm>yesterdayT10:00</DtTm></BookgDt>"),
         "Invalid date 'yesterdayT10:00': input contains invalid characters"},
        {"<Document><BkToCstmrStmt>",
         "CAMT.053 parse error: ill-formed document: start tag not closed: "
         "`</BkToCstmrStmt>` not found before end of input"},
        {"<Document><BkToCstmrStmt></Document>",
         "CAMT.053 parse error: ill-formed document: expected `</BkToCstmrStmt>`, but `</Document>` was found"},
        {"text<Document/>", "CAMT.053 parse error: invalid type: string \"text\", expected struct CamtDocument"},
        {"<?xml version=\"1.0\"?><!-- nothing -->", "CAMT.053 parse error: unexpected `Event::Eof`"},
        {"<Document>&bogus;</Document>", "CAMT.053 parse error: at 11..16: unrecognized entity `bogus`"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.document), c.message) << c.document;
}

TEST(Camt053Reader, AcceptsWhatTheSchemasAllow) {
    // Several remittance lines and blocks, several entry details, parties without a name.
    const auto file = read_ok(
        entry_with(std::string(plain_entry) +
                   "<NtryDtls/><NtryDtls><TxDtls><RltdPties><Dbtr><PstlAdr><Ctry>NL</Ctry></PstlAdr></Dbtr></RltdPties>"
                   "<RmtInf><Ustrd>one</Ustrd><Ustrd></Ustrd><Ustrd>two</Ustrd><Strd/><Strd><CdtrRefInf><Ref>R2</Ref>"
                   "</CdtrRefInf></Strd></RmtInf></TxDtls></NtryDtls>"));
    const auto& entry = file.statements[0].entries[0];
    EXPECT_EQ(entry.description(), "one two");
    EXPECT_EQ(entry.reference(), "R2");
    EXPECT_EQ(entry.counterparty_name(), std::nullopt);
}

}  // namespace
