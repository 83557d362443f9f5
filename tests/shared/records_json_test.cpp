// The JSON form of the books' records and the relation records: the exact text each record is
// written as, the object and array forms it is read from, the refusals with their texts, and
// the round trip through both.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/decode.hpp"
#include "json/encode.hpp"
#include "json/output.hpp"
#include "modules/ledger/wire/records_json.hpp"
#include "modules/relations/records_json.hpp"
#include "shared/records_json.hpp"
#include "sql/paging_json.hpp"
#include "support/values.hpp"

namespace {

using namespace storage_sqlite;
using formats::AccountType;
using formats::DebitCredit;
using formats::JournalType;
using formats::PeriodStatus;
using ledger::FiscalPeriod;
using ledger::Journal;
using ledger::LedgerAccount;
using ledger::Transaction;
using ledger::TransactionLine;

using test_support::dec;
// The result of from_ymd is dereferenced without a check, so pass only days that exist in the
// calendar; a date that must be refused belongs in a JSON body, as in the refusal cases below.
core::Date day(std::int32_t y, unsigned m, unsigned d) { return *core::Date::from_ymd(y, m, d); }

// The JSON text of a value; both output forms must agree byte for byte.
template <class T>
std::string encoded(const T& value) {
    // This is the text callers compare. It comes from the direct writer, while the check below
    // builds a value tree first and dumps that, so every sample passed through here exercises both
    // writers.
    std::string text = json::to_json_string(value);
    // EXPECT and not ASSERT, because the fatal macros of gtest work only in functions that return
    // void. After a mismatch the direct text is still returned, and the caller's own comparison
    // runs as well.
    EXPECT_EQ(json::dump(json::to_json(value)), text) << "value tree and JSON text differ";
    return text;
}

// "decoded" when the body decodes into T, else the failure as a rejection shows it.
template <class T>
std::string failure_text(std::string_view body) {
    // T appears only in the return path, so callers must name it: failure_text<Journal>(body). A
    // body that is accepted by mistake yields "decoded", which then differs from the expected
    // refusal and fails the comparison instead of passing unnoticed.
    auto value = json::decode_body<T>(body);
    if (value) return "decoded";
    return value.error().to_string();
}

// The body decoded into T and written out again; the failure text when it does not decode.
template <class T>
std::string reencoded(std::string_view body) {
    // Writing always gives the object form, so a body in array form comes back as an object and
    // can be compared with the same constants. A refusal is returned as text, which puts its
    // reason straight into the failed comparison.
    auto value = json::decode_body<T>(body);
    if (!value) return value.error().to_string();
    return encoded(*value);
}

// ----- sample records ---------------------------------------------------------------------

TransactionLine rent_line() {
    // doc_ref, relation_id, invoice_ref and base_amount stay unset on purpose. The first three are
    // written as null, while an unset base_amount has no key at all. Keep the values in step with
    // rent_line_json.
    TransactionLine line;
    line.line_nr = 1;
    line.account_id = "4000";
    line.effective_date = day(2024, 3, 15);
    line.description = "Huur";
    // The two decimals matter: the scale of the literal is part of the value as written, so
    // "121.00" must not turn into "121" in the expected text.
    line.amount = dec("121.00");
    line.debit_credit = DebitCredit::Debit;
    return line;
}

// The counterpart of rent_line: every optional field is filled, so its text has the tenth key,
// base_amount. Keep the values in step with invoice_line_json.
TransactionLine invoice_line() {
    TransactionLine line;
    line.line_nr = 2;
    line.account_id = "1300";
    line.doc_ref = "D-7";
    line.effective_date = day(2024, 3, 15);
    line.description = "Factuur";
    line.amount = dec("12.50");
    line.debit_credit = DebitCredit::Credit;
    line.relation_id = "R1";
    line.invoice_ref = "F-2024-001";
    // Equals the amount times the rate of the full sample booking: 12.50 x 1.0850 = 13.5625. The
    // JSON code gets it as a given value; the case with scaled amounts shows that amount and base
    // amount need not fit together here.
    line.base_amount = dec("13.5625");
    return line;
}

// Sets just the seven fields that booking_head_json spells out. Lines, currency, rate and reversal
// stay empty, and each case adds what it needs to its own copy, so a changed value here must be
// changed in that constant too.
Transaction rent_booking() {
    Transaction t;
    t.company_id = "acme";
    t.id = 42;
    t.journal_id = "MEM";
    t.description = "Huur maart";
    t.period_number = 3;
    t.fiscal_year = 2024;
    t.date = day(2024, 3, 15);
    return t;
}

// Filled by position: street, city, postal code, country. The same order appears in street_json
// and in the four-element array form of an address.
Address street() { return {"Dorpsstraat 1", "Utrecht", "3511 AA", "NL"}; }

// The smallest relation used for writing: the optional fields and the postal address are unset and
// there are no bank accounts. The country is set here but is not part of relation_head_json, so a
// case can change it and still use that head.
Relation bakker() {
    Relation r;
    r.company_id = "acme";
    r.id = "R1";
    r.name = "Bakker B.V.";
    r.tax_registration_country = "NL";
    r.street_address = street();
    return r;
}

// Besides being an expected text, this is input to the refusal cases, where its length counts. The
// error in the third line is expected at column 418: 10 characters of opening, 178 of this text, a
// comma, 214 of invoice_line_json, then 15 up to the end of 12.5. Changing a sample line therefore
// moves that column.
constexpr std::string_view rent_line_json =
    R"({"line_nr":1,"account_id":"4000","doc_ref":null,"effective_date":"2024-03-15","description":"Huur",)"
    R"("amount":"121.00","debit_credit":"Debit","relation_id":null,"invoice_ref":null})";
// Ends with base_amount, the one key that rent_line_json lacks. It is used as written text, as an
// element in lists of lines and as input, so its key order must remain that of the writer.
constexpr std::string_view invoice_line_json =
    R"({"line_nr":2,"account_id":"1300","doc_ref":"D-7","effective_date":"2024-03-15","description":"Factuur",)"
    R"("amount":"12.50","debit_credit":"Credit","relation_id":"R1","invoice_ref":"F-2024-001",)"
    R"("base_amount":"13.5625"})";
// Deliberately an open fragment: it starts the object, holds seven keys and ends in a comma.
// Whoever uses it must add at least the lines and the closing brace, otherwise the text is not
// valid JSON.
constexpr std::string_view booking_head_json =
    R"({"company_id":"acme","id":42,"journal_id":"MEM","description":"Huur maart","period_number":3,)"
    R"("fiscal_year":2024,"date":"2024-03-15",)";
constexpr std::string_view street_json =
    R"({"street":"Dorpsstraat 1","city":"Utrecht","postal_code":"3511 AA","country":"NL"})";
// Also an open fragment ending in a comma, with the three required keys that come first in a
// relation. The tax country comes later in the written order, after the contact fields, and so is
// left to each case.
constexpr std::string_view relation_head_json = R"({"company_id":"acme","id":"R1","name":"Bakker B.V.",)";

// Joins raw literals and the string_view constants without converting each one. The views are read
// only during the call and the result owns its characters, so temporaries may be passed as parts.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) out += p;
    return out;
}

// ----- exact JSON text, and the same text read back -----------------------------------------

struct TextCase {
    // Reported through SCOPED_TRACE, so that a failure in the shared loop tells which record it
    // concerns.
    std::string name;
    std::string expected;
    // The two functions hide the record's type. That lets VAT codes, bookings and relations sit in
    // one list and go through the same loops.
    std::function<std::string()> encode;
    // Takes the body as an argument where encode has its record built in, because the round trip
    // starts from the expected text and not from the sample record.
    std::function<std::string(std::string_view)> reencode;
};

// T is deduced from the value and then fixed in both functions, so a text is read back as the very
// type it was written from.
template <class T>
TextCase text_case(std::string name, T value, std::string expected) {
    // The record is captured by value. The functions run after text_cases has returned, when its
    // local samples are gone, so a reference captured here would dangle.
    return {std::move(name), std::move(expected), [value] { return encoded(value); },
            [](std::string_view body) { return reencoded<T>(body); }};
}

// Both tests below build their own list from here, so a case added once is checked for writing and
// for reading back. An expected text must therefore be in the writer's exact form: keys in order,
// no blanks, unset optionals as the writer shows them.
std::vector<TextCase> text_cases() {
    std::vector<TextCase> cases;

    // Filled by position: company, id, description, rate, then the account for VAT to pay and the
    // one for VAT to claim. The two accounts have the same type, so swapping them would compile;
    // their different numbers make the text comparison catch it.
    VatCode high{"acme", "H21", "BTW hoog", dec("21.00"), "1600", "1610"};
    cases.push_back(text_case("vat code with both accounts", high,
                              R"({"company_id":"acme","id":"H21","description":"BTW hoog","rate":"21.00",)"
                              R"("to_pay_account_id":"1600","to_claim_account_id":"1610"})"));
    // The rate is "0" without decimals and must come out as "0", where the code above keeps
    // "21.00": no fixed number of decimals is applied when a rate is written.
    VatCode exempt{"acme", "V0", "Vrijgesteld", dec("0"), std::nullopt, std::nullopt};
    cases.push_back(text_case("vat code without accounts writes both as null", exempt,
                              R"({"company_id":"acme","id":"V0","description":"Vrijgesteld","rate":"0",)"
                              R"("to_pay_account_id":null,"to_claim_account_id":null})"));

    cases.push_back(
        text_case("journal", Journal{"acme", "MEM", "Memoriaal", JournalType::Memorial},
                  R"({"company_id":"acme","id":"MEM","description":"Memoriaal","journal_type":"Memorial"})"));
    // Every escape of the writer in one text; "/", DEL and non-ASCII letters stay as they are.
    cases.push_back(text_case("journal description with escapes",
                              Journal{"acme", "B\"1", "a\"b\\c\nd\te\x01/\x7f\xc3\xa9\b\f\r", JournalType::Bank},
                              "{\"company_id\":\"acme\",\"id\":\"B\\\"1\",\"description\":"
                              "\"a\\\"b\\\\c\\nd\\te\\u0001/\x7f\xc3\xa9\\b\\f\\r\",\"journal_type\":\"Bank\"}"));

    // Two kinds of unset optional meet in this line. Document, relation and invoice references are
    // still written, as null, while base_amount is left out entirely, which gives nine keys and
    // not ten.
    cases.push_back(
        text_case("line without base amount: nine keys, three nulls", rent_line(), std::string(rent_line_json)));
    cases.push_back(text_case("line with every field: ten keys", invoice_line(), std::string(invoice_line_json)));
    // Starts from a fresh copy and alters two fields only. A zero amount keeps its decimals as
    // "0.00", and a negative value keeps both its sign and its last zero as "-12.50".
    TransactionLine scaled = rent_line();
    scaled.amount = dec("0.00");
    scaled.base_amount = dec("-12.50");
    cases.push_back(text_case("decimals keep their scale and sign", scaled,
                              R"({"line_nr":1,"account_id":"4000","doc_ref":null,"effective_date":"2024-03-15",)"
                              R"("description":"Huur","amount":"0.00","debit_credit":"Debit","relation_id":null,)"
                              R"("invoice_ref":null,"base_amount":"-12.50"})"));

    // Seven keys from the head plus lines make eight. An empty list of lines is still written as
    // [], whereas currency, exchange_rate and reverses_id get no key when unset, not even a null.
    cases.push_back(text_case("booking in the home currency: exactly eight keys", rent_booking(),
                              cat({booking_head_json, R"("lines":[]})"})));
    // Fills the three optional keys together, which fixes their order after the lines: currency,
    // exchange_rate, reverses_id. The cases after this one leave some out, to show that each is
    // dropped on its own.
    Transaction full = rent_booking();
    full.lines = {rent_line(), invoice_line()};
    full.currency = "USD";
    full.exchange_rate = dec("1.0850");
    full.reverses_id = 41;
    cases.push_back(text_case("booking with lines, currency, rate and reversal: eleven keys", full,
                              cat({booking_head_json, R"("lines":[)", rent_line_json, ",", invoice_line_json,
                                   R"(],"currency":"USD","exchange_rate":"1.0850","reverses_id":41})"})));
    // Has a currency and a rate but no reversal, so the object must close right after the rate,
    // without a null for reverses_id.
    Transaction foreign = rent_booking();
    foreign.currency = "USD";
    foreign.exchange_rate = dec("0.9215");
    cases.push_back(text_case("foreign booking that reverses nothing ends with the rate", foreign,
                              cat({booking_head_json, R"("lines":[],"currency":"USD","exchange_rate":"0.9215"})"})));
    // The reverse combination: reverses_id follows the lines directly, with no placeholder for the
    // currency and rate that are absent.
    Transaction reversal = rent_booking();
    reversal.reverses_id = 41;
    cases.push_back(text_case("reversal in the home currency ends lines, reverses_id", reversal,
                              cat({booking_head_json, R"("lines":[],"reverses_id":41})"})));
    Transaction wide = rent_booking();
    // This is 2^53 + 1. The nearest double is 9007199254740992, so if reading or writing passed
    // through a double, the last digit would change from 3 to 2 and the comparison would fail.
    wide.id = 9007199254740993;  // not representable as a double
    // The largest period number the reader takes; 256 is among the refusals below.
    wide.period_number = 255;
    // The lowest fiscal year accepted on reading, as the range is 1 to 9999. Being a plain number
    // it is written as 1, without the leading zeros that a year gets inside a date.
    wide.fiscal_year = 1;
    // A year of three digits is padded inside the date text: 987 becomes "0987-03-01".
    wide.date = day(987, 3, 1);
    cases.push_back(text_case("integers as exact numbers, small years with four digits", wide,
                              R"({"company_id":"acme","id":9007199254740993,"journal_id":"MEM",)"
                              R"("description":"Huur maart","period_number":255,"fiscal_year":1,)"
                              R"("date":"0987-03-01","lines":[]})"));

    // Category and code are written as null when unset, unlike the trailing optionals of a
    // booking. Even so, the array form may leave them off, as the array cases below show.
    cases.push_back(
        text_case("ledger account without category and code writes nulls",
                  LedgerAccount{"acme", "4000", "Huur", AccountType::ProfitLoss, std::nullopt, std::nullopt},
                  R"({"company_id":"acme","id":"4000","description":"Huur","account_type":"ProfitLoss",)"
                  R"("category":null,"rgs_code":null})"));
    cases.push_back(text_case("ledger account with category and code",
                              LedgerAccount{"acme", "1000", "Kas", AccountType::Balance, "Liquide middelen", "BLimKas"},
                              R"({"company_id":"acme","id":"1000","description":"Kas","account_type":"Balance",)"
                              R"("category":"Liquide middelen","rgs_code":"BLimKas"})"));

    cases.push_back(
        text_case("fiscal period",
                  FiscalPeriod{"acme", 2024, 3, "Maart", day(2024, 3, 1), day(2024, 3, 31), PeriodStatus::Closed},
                  R"({"company_id":"acme","fiscal_year":2024,"period_number":3,"description":"Maart",)"
                  R"("start_date":"2024-03-01","end_date":"2024-03-31","status":"Closed"})"));

    cases.push_back(text_case("address", street(), std::string(street_json)));
    cases.push_back(text_case("bank account without bank writes null", BankAccount{"NL91ABNA0417164300", std::nullopt},
                              R"({"account_nr":"NL91ABNA0417164300","bank_id":null})"));
    // Three keys from the head, eight contact and tax fields, two addresses and the bank accounts
    // make fourteen. Unset optionals are written as null here, so the number of keys does not
    // depend on what is filled in.
    cases.push_back(text_case("relation without optional fields: fourteen keys", bakker(),
                              cat({relation_head_json,
                                   R"("contact":null,"telephone":null,"fax":null,"email":null,"website":null,)"
                                   R"("commerce_nr":null,"tax_registration_country":"NL","tax_ident":null,)"
                                   R"("street_address":)",
                                   street_json, R"(,"postal_address":null,"bank_accounts":[]})"})));
    Relation full_relation = bakker();
    full_relation.contact = "Jan";
    full_relation.telephone = "030-1234567";
    // An empty text is a value and not an absent one: it must be written as "" and read back as
    // such, where an unset fax gives null.
    full_relation.fax = "";
    full_relation.email = "jan@bakker.nl";
    full_relation.website = "https://bakker.nl/";
    full_relation.commerce_nr = "12345678";
    // Replaces the "NL" that bakker() sets, so that the country differs from the one in the street
    // address and a mix-up of the two would show in the text.
    full_relation.tax_registration_country = "BE";
    full_relation.tax_ident = "BE0123456789";
    // An address of four empty texts is still an address. It must be written as an object with
    // empty values and may not collapse into the null of an unset postal address.
    full_relation.postal_address = Address{"", "", "", ""};
    // One account with a bank and one without, so a single list shows that an unset bank_id is
    // written as null next to one that is filled.
    full_relation.bank_accounts = {{"NL91ABNA0417164300", "ABNA"}, {"BE68539007547034", std::nullopt}};
    cases.push_back(text_case("relation with every field, empty postal address", full_relation,
                              cat({relation_head_json,
                                   R"("contact":"Jan","telephone":"030-1234567","fax":"","email":"jan@bakker.nl",)"
                                   R"("website":"https://bakker.nl/","commerce_nr":"12345678",)"
                                   R"("tax_registration_country":"BE","tax_ident":"BE0123456789","street_address":)",
                                   street_json,
                                   R"(,"postal_address":{"street":"","city":"","postal_code":"","country":""},)"
                                   R"("bank_accounts":[{"account_nr":"NL91ABNA0417164300","bank_id":"ABNA"},)"
                                   R"({"account_nr":"BE68539007547034","bank_id":null}]})"})));
    return cases;
}

TEST(RecordsJson, EachRecordIsWrittenAsItsExactText) {
    // The list is a temporary, but a range-based for keeps the range it loops over alive until the
    // loop ends, so references to its elements are valid here.
    for (const auto& c : text_cases()) {
        SCOPED_TRACE(c.name);
        // Calling encode also runs the comparison of the two writers inside encoded(), so one case
        // can report two separate failures.
        EXPECT_EQ(c.encode(), c.expected);
    }
}

TEST(RecordsJson, EachWrittenTextReadsBackIntoTheSameRecord) {
    for (const auto& c : text_cases()) {
        SCOPED_TRACE(c.name);
        // Goes from text to record to text again, so no record type needs a comparison of its own.
        // A field lost on reading would come out as null, empty or missing. A field ignored by
        // reader and writer alike would not show in a round trip alone; the expected texts are
        // literals for that reason.
        EXPECT_EQ(c.reencode(c.expected), c.expected);
    }
}

TEST(RecordsJson, EnumerationsAreWrittenAndReadByTheirExactNames) {
    const std::vector<std::pair<AccountType, std::string_view>> account_types = {
        {AccountType::Balance, "Balance"}, {AccountType::ProfitLoss, "ProfitLoss"}};
    // The decoded body is just the quoted name, since a bare JSON string counts as a whole body.
    // The name is turned into a std::string first because a string_view cannot be joined to a
    // literal with +.
    for (auto [value, name] : account_types) {
        EXPECT_EQ(encoded(value), "\"" + std::string(name) + "\"");
        EXPECT_EQ(json::decode_body<AccountType>("\"" + std::string(name) + "\"").value(), value);
        // The JSON names are the stored names of the records' own text forms.
        EXPECT_EQ(to_string(value), name);
    }
    const std::vector<std::pair<DebitCredit, std::string_view>> sides = {{DebitCredit::Debit, "Debit"},
                                                                         {DebitCredit::Credit, "Credit"}};
    for (auto [value, name] : sides) {
        EXPECT_EQ(encoded(value), "\"" + std::string(name) + "\"");
        EXPECT_EQ(json::decode_body<DebitCredit>("\"" + std::string(name) + "\"").value(), value);
        EXPECT_EQ(to_string(value), name);
    }
    // These names stand in the same order as in the refusal text for an unknown journal type
    // below, which lists the allowed variants one by one.
    const std::vector<std::pair<JournalType, std::string_view>> journal_types = {
        {JournalType::Opening, "Opening"}, {JournalType::Purchase, "Purchase"}, {JournalType::Sales, "Sales"},
        {JournalType::Bank, "Bank"},       {JournalType::Cash, "Cash"},         {JournalType::Memorial, "Memorial"}};
    for (auto [value, name] : journal_types) {
        EXPECT_EQ(encoded(value), "\"" + std::string(name) + "\"");
        EXPECT_EQ(json::decode_body<JournalType>("\"" + std::string(name) + "\"").value(), value);
        EXPECT_EQ(to_string(value), name);
    }
    const std::vector<std::pair<PeriodStatus, std::string_view>> statuses = {{PeriodStatus::Open, "Open"},
                                                                             {PeriodStatus::Closed, "Closed"}};
    for (auto [value, name] : statuses) {
        EXPECT_EQ(encoded(value), "\"" + std::string(name) + "\"");
        EXPECT_EQ(to_string(value), name);
    }
}

TEST(RecordsJson, PageOfTransactionsCarriesEachBookingInItsOwnForm) {
    PaginatedResult<Transaction> page;
    Transaction foreign = rent_booking();
    foreign.lines = {invoice_line()};
    foreign.currency = "USD";
    foreign.exchange_rate = dec("1.0850");
    // One booking without and one with the optional keys, so the page must decide per item which
    // keys to write and may not give the items a common shape.
    page.items = {rent_booking(), foreign};
    // Larger than an unsigned 32-bit number can hold (4294967295), so a narrower count on the way
    // to JSON would change it. It is written as set and not derived from the two items.
    page.total = 5'000'000'000;
    page.page = 2;
    page.per_page = 2;
    // The page is moved into the conversion, so it must not be read after this call.
    EXPECT_EQ(json::dump(json::page_to_json(std::move(page))),
              cat({R"({"items":[)", booking_head_json, R"("lines":[]},)", booking_head_json, R"("lines":[)",
                   invoice_line_json, R"(],"currency":"USD","exchange_rate":"1.0850"}],)",
                   R"("total":5000000000,"page":2,"per_page":2})"}));
}

// ----- reading: object form -----------------------------------------------------------------

TEST(RecordsJson, ObjectFormTakesKeysInAnyOrderAndSkipsUnknownOnes) {
    // Three tolerances in one body. The keys come in the opposite of the written order, the
    // unknown key extra is skipped along with its nested array and object, and the account type is
    // given as an object with the variant's name as key and null as value.
    auto account = json::decode_body<LedgerAccount>(
        R"({"rgs_code":null,"extra":{"x":[1,{"y":null}]},"account_type":{"ProfitLoss":null},)"
        R"("description":"Huur","id":"4000","company_id":"acme"})");
    // Fatal on purpose: the checks below dereference the result, which holds no record when
    // decoding failed.
    ASSERT_TRUE(account) << account.error().to_string();
    EXPECT_EQ(account->company_id, "acme");
    EXPECT_EQ(account->id, "4000");
    EXPECT_EQ(account->account_type, AccountType::ProfitLoss);
    // The body has no category key at all, while rgs_code is given as null. Both ways must end in
    // an empty field.
    EXPECT_FALSE(account->category);
    EXPECT_FALSE(account->rgs_code);

    // Nested records follow the same rule as the outer one: the line has its keys out of order,
    // leaves doc_ref out and gives base_amount as null.
    auto booking = json::decode_body<Transaction>(
        R"({"lines":[{"amount":"1.25e1","debit_credit":"Credit","description":"d","effective_date":"2024-01-31",)"
        R"("account_id":"8000","line_nr":7,"base_amount":null}],"date":"2024-01-31","fiscal_year":2024,)"
        R"("period_number":1,"description":"Omzet","journal_id":"VK","id":-3,"company_id":"acme",)"
        R"("currency":"EUR","exchange_rate":"1","reverses_id":null})");
    ASSERT_TRUE(booking) << booking.error().to_string();
    // The id is a signed number and the reader sets no lower limit on it, so a negative id passes
    // at this level.
    EXPECT_EQ(booking->id, -3);
    ASSERT_EQ(booking->lines.size(), 1U);
    EXPECT_EQ(booking->lines[0].line_nr, 7);
    // Decimals may be written with an exponent: "1.25e1" is 1.25 x 10 = 12.5.
    EXPECT_EQ(booking->lines[0].amount, dec("12.5"));
    EXPECT_EQ(booking->lines[0].debit_credit, DebitCredit::Credit);
    EXPECT_FALSE(booking->lines[0].doc_ref);
    EXPECT_FALSE(booking->lines[0].base_amount);
    // Nothing is normalised on input: only the reading of rows drops the home currency.
    EXPECT_EQ(booking->currency, "EUR");
    // The rate of 1 is kept next to the home currency. Dropping either one while decoding would
    // make the record differ from what the sender wrote.
    EXPECT_EQ(booking->exchange_rate, dec("1"));
    EXPECT_FALSE(booking->reverses_id);
}

TEST(RecordsJson, ObjectFormLeavesOptionalKeysOutOrNull) {
    // Mixes the two ways to give no value: contact is an explicit null, while email, the postal
    // address and the bank_id of the account are simply absent.
    const std::string relation_body =
        cat({relation_head_json, R"("tax_registration_country":"NL","contact":null,)", R"("street_address":)",
             street_json, R"(,"bank_accounts":[{"account_nr":"NL91"}]})"});
    auto relation = json::decode_body<Relation>(relation_body);
    ASSERT_TRUE(relation) << relation.error().to_string();
    EXPECT_FALSE(relation->contact);
    EXPECT_FALSE(relation->email);
    EXPECT_FALSE(relation->postal_address);
    ASSERT_EQ(relation->bank_accounts.size(), 1U);
    // The extra parentheses keep the comma inside the braces from being taken as a separator
    // between arguments of the macro.
    EXPECT_EQ(relation->bank_accounts[0], (BankAccount{"NL91", std::nullopt}));
    EXPECT_EQ(relation->street_address, street());

    // Both account keys may be absent in this form. In the array form the same two fields need an
    // element each, even if it is null.
    auto vat = json::decode_body<VatCode>(R"({"company_id":"acme","id":"L9","description":"BTW laag","rate":"9"})");
    ASSERT_TRUE(vat) << vat.error().to_string();
    // Compared as text and not as a number, so that a rate which gained decimals, such as "9.00",
    // would be noticed.
    EXPECT_EQ(vat->rate.to_string(), "9");
    EXPECT_FALSE(vat->to_pay_account_id);
    EXPECT_FALSE(vat->to_claim_account_id);
}

// ----- reading: array form ------------------------------------------------------------------

struct FormCase {
    // The body is held inside the function below, so unlike TextCase this type has separate input
    // and expected output: the array goes in and the object text comes out.
    std::string name;
    std::function<std::string()> reencode;
    std::string expected;  // the record's object text, or the failure text
};

// T occurs in no parameter, so it cannot be deduced and must be named in each call.
template <class T>
FormCase form_case(std::string name, std::string body, std::string expected) {
    // The body is captured by value, because the function runs later, from the loop in the test,
    // when the parameter no longer exists.
    return {std::move(name), [body] { return reencoded<T>(body); }, std::move(expected)};
}

// Positions follow the order in which the keys are written. Fields may be left off at the end
// only, and only where the type permits it: the last three of a booking, base_amount of a line,
// and category and code of an account. A gap in the middle needs a null, as with the first account
// of the VAT code. Array and object form may be mixed freely between a record and the records
// inside it.
TEST(RecordsJson, ArrayFormFillsFieldsByPosition) {
    const std::vector<FormCase> cases = {
        form_case<Transaction>("booking of eight elements: the three trailing optionals left off; a line of nine",
                               R"(["acme",42,"MEM","Huur maart",3,2024,"2024-03-15",)"
                               R"([[1,"4000",null,"2024-03-15","Huur","121.00","Debit",null,null]]])",
                               cat({booking_head_json, R"("lines":[)", rent_line_json, "]}"})),
        form_case<Transaction>(
            "booking of eleven elements, lines mixing both forms",
            cat({R"(["acme",42,"MEM","Huur maart",3,2024,"2024-03-15",[)", invoice_line_json,
                 R"(,[1,"4000",null,"2024-03-15","Huur","121.00","Debit",null,null,null]],)", R"("USD","1.0850",41])"}),
            cat({booking_head_json, R"("lines":[)", invoice_line_json, ",", rent_line_json,
                 R"(],"currency":"USD","exchange_rate":"1.0850","reverses_id":41})"})),
        form_case<Transaction>("booking of nine elements: only the currency given",
                               R"(["acme",42,"MEM","Huur maart",3,2024,"2024-03-15",[],"USD"])",
                               cat({booking_head_json, R"("lines":[],"currency":"USD"})"})),
        form_case<LedgerAccount>("ledger account of four elements", R"(["acme","4000","Huur","ProfitLoss"])",
                                 R"({"company_id":"acme","id":"4000","description":"Huur","account_type":"ProfitLoss",)"
                                 R"("category":null,"rgs_code":null})"),
        form_case<LedgerAccount>("ledger account of five elements", R"(["acme","1000","Kas","Balance","Liquide"])",
                                 R"({"company_id":"acme","id":"1000","description":"Kas","account_type":"Balance",)"
                                 R"("category":"Liquide","rgs_code":null})"),
        form_case<VatCode>("vat code of six elements", R"(["acme","H21","BTW hoog","21.00",null,"1610"])",
                           R"({"company_id":"acme","id":"H21","description":"BTW hoog","rate":"21.00",)"
                           R"("to_pay_account_id":null,"to_claim_account_id":"1610"})"),
        form_case<Journal>("journal of four elements", R"(["acme","VK","Verkoop","Sales"])",
                           R"({"company_id":"acme","id":"VK","description":"Verkoop","journal_type":"Sales"})"),
        form_case<Relation>(
            "relation of fourteen elements with nested records in either form",
            R"(["acme","R1","Bakker B.V.",null,null,null,null,null,null,"NL",null,)"
            R"(["Dorpsstraat 1","Utrecht","3511 AA","NL"],{"street":"","city":"","postal_code":"","country":""},)"
            R"([["NL91",null],{"account_nr":"BE68","bank_id":"GKCC"}]])",
            cat({relation_head_json,
                 R"("contact":null,"telephone":null,"fax":null,"email":null,"website":null,"commerce_nr":null,)"
                 R"("tax_registration_country":"NL","tax_ident":null,"street_address":)",
                 street_json,
                 R"(,"postal_address":{"street":"","city":"","postal_code":"","country":""},)"
                 R"("bank_accounts":[{"account_nr":"NL91","bank_id":null},{"account_nr":"BE68","bank_id":"GKCC"}]})"})),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.reencode(), c.expected);
    }
}

// ----- refusals -----------------------------------------------------------------------------

struct RefusalCase {
    // Same layout as FormCase, but with failure_text behind the function: the record is never
    // written out, and only the message counts.
    std::string name;
    std::function<std::string()> failure;
    std::string expected;
};

template <class T>
RefusalCase refusal(std::string name, std::string body, std::string expected) {
    // The body is kept by value for the later call. Adjacent raw literals have been joined into
    // one string by then, so the columns in the expected texts count across the source lines of a
    // case.
    return {std::move(name), [body] { return failure_text<T>(body); }, std::move(expected)};
}

// Shared by refusals for a wrong type and for a text that is no decimal. It must be wrapped in
// std::string where it is joined with +, as that operator does not accept a string_view here.
constexpr std::string_view decimal_expected = "expected a Decimal type representing a fixed-point number";

// A wrong value ends the reading at once, while missing fields are looked for only when the object
// closes. That is why {"id":"7"} reports the type of id and not the absent company_id. Among
// several missing fields the first in declaration order is named: with only lines, date and
// company_id given, that is id.
TEST(RecordsJson, ObjectFormRefusesMissingFieldsAndWrongForms) {
    // Columns count from 1 and point at the last character read. In {"id":"7"} that is column 9,
    // the closing quote of the value. A missing field points at the closing brace, a duplicate at
    // the end of the second key: column 12 in {"id":1,"id":2}. The path before the colon leads to
    // the bad value, but for a missing or duplicate field only to the record that holds it, so at
    // the top level there is no path.
    const std::vector<RefusalCase> cases = {
        // Bookings.
        refusal<Transaction>("booking without lines",
                             R"({"company_id":"a","id":1,"journal_id":"M","description":"d","period_number":1,)"
                             R"("fiscal_year":2024,"date":"2024-01-01"})",
                             "missing field `lines` at line 1 column 117"),
        refusal<Transaction>("first missing field in declaration order, not in input order",
                             R"({"lines":[],"date":"2024-01-01","company_id":"a"})",
                             "missing field `id` at line 1 column 49"),
        refusal<Transaction>("id as text", R"({"id":"7"})",
                             "id: invalid type: string \"7\", expected i64 at line 1 column 9"),
        refusal<Transaction>("period number above 255", R"({"period_number":256})",
                             "period_number: invalid value: integer `256`, expected u8 at line 1 column 20"),
        refusal<Transaction>("fiscal year beyond 32 bits", R"({"fiscal_year":2147483648})",
                             "fiscal_year: invalid value: integer `2147483648`, expected i32 at line 1 column 25"),
        refusal<Transaction>("fiscal year of five digits", R"({"fiscal_year":10000})",
                             "fiscal_year: invalid value: integer `10000`, expected a year from 1 to 9999 at line 1 "
                             "column 21"),
        refusal<Transaction>("booking date before year 1", R"({"date":"0000-12-31"})",
                             "date: input is out of range at line 1 column 20"),
        refusal<Transaction>("exchange rate as a JSON number", R"({"exchange_rate":1.1})",
                             "exchange_rate: invalid type: floating point `1.1`, " + std::string(decimal_expected) +
                                 " at line 1 column 20"),
        refusal<Transaction>("date as a number", R"({"date":20240315})",
                             "date: invalid type: integer `20240315`, expected a formatted date string at line 1 "
                             "column 16"),
        refusal<Transaction>("date that names no day", R"({"date":"2024-02-30"})",
                             "date: input is out of range at line 1 column 20"),
        refusal<Transaction>("lines as null", R"({"lines":null})",
                             "lines: invalid type: null, expected a sequence at line 1 column 13"),
        refusal<Transaction>("line side in lower case", R"({"lines":[{"debit_credit":"debit"}]})",
                             "lines[0].debit_credit: unknown variant `debit`, expected `Debit` or `Credit` at line 1 "
                             "column 33"),
        refusal<Transaction>("an empty array as a line", R"({"lines":[[],[],{"amount":12.5}]})",
                             "lines[0]: invalid length 0, expected struct TransactionLine with 10 elements at line 1 "
                             "column 12"),
        refusal<Transaction>("amount of the third line as a number",
                             cat({R"({"lines":[)", rent_line_json, ",", invoice_line_json, R"(,{"amount":12.5}]})"}),
                             "lines[2].amount: invalid type: floating point `12.5`, " + std::string(decimal_expected) +
                                 " at line 1 column 418"),
        refusal<Transaction>("amount with a decimal comma", R"({"lines":[{"amount":"12,50"}]})",
                             "lines[0].amount: invalid value: string \"12,50\", " + std::string(decimal_expected) +
                                 " at line 1 column 27"),
        refusal<Transaction>("line without its date reports the first missing field of the line",
                             R"({"lines":[{"line_nr":1,"account_id":"4000","description":"d"}]})",
                             "lines[0]: missing field `effective_date` at line 1 column 61"),
        refusal<Transaction>("key given twice", R"({"id":1,"id":2})", "duplicate field `id` at line 1 column 12"),
        refusal<Transaction>("a text where a booking belongs", R"("x")",
                             "invalid type: string \"x\", expected struct Transaction at line 1 column 3"),
        // Journals, accounts and VAT codes.
        refusal<Journal>("journal type in lower case", R"({"journal_type":"memorial"})",
                         "journal_type: unknown variant `memorial`, expected one of `Opening`, `Purchase`, `Sales`, "
                         "`Bank`, `Cash`, `Memorial` at line 1 column 26"),
        refusal<Journal>("journal description as null", R"({"description":null})",
                         "description: invalid type: null, expected a string at line 1 column 19"),
        refusal<Journal>("journal without its type", R"({"company_id":"a","id":"M","description":"d"})",
                         "missing field `journal_type` at line 1 column 45"),
        refusal<LedgerAccount>("account type with a trailing blank", R"({"account_type":"Balance "})",
                               "account_type: unknown variant `Balance `, expected `Balance` or `ProfitLoss` at line 1 "
                               "column 26"),
        refusal<LedgerAccount>("account type as a number", R"({"account_type":0})",
                               "account_type: expected value at line 1 column 17"),
        refusal<LedgerAccount>("category as a number", R"({"category":5})",
                               "category: invalid type: integer `5`, expected a string at line 1 column 13"),
        refusal<VatCode>("rate as a JSON number", R"({"rate":21})",
                         "rate: invalid type: integer `21`, " + std::string(decimal_expected) + " at line 1 column 10"),
        refusal<VatCode>("vat code without rate", R"({"company_id":"a","id":"H","description":"d"})",
                         "missing field `rate` at line 1 column 45"),
        // Relations.
        refusal<Relation>(
            "relation without bank accounts",
            cat({relation_head_json, R"("tax_registration_country":"NL","street_address":)", street_json, "}"}),
            "missing field `bank_accounts` at line 1 column 184"),
        refusal<Relation>("relation without name", R"({"company_id":"a","id":"R1"})",
                          "missing field `name` at line 1 column 28"),
        refusal<Relation>("street address without country",
                          R"({"street_address":{"street":"s","city":"c","postal_code":"p"}})",
                          "street_address: missing field `country` at line 1 column 61"),
        refusal<Relation>("postal address without country",
                          R"({"postal_address":{"street":"s","city":"c","postal_code":"p"}})",
                          "postal_address: missing field `country` at line 1 column 61"),
        refusal<Relation>("street address as null", R"({"street_address":null})",
                          "street_address: invalid type: null, expected struct Address at line 1 column 22"),
        refusal<Relation>("bank id as a number", R"({"bank_accounts":[{"account_nr":"NL91","bank_id":5}]})",
                          "bank_accounts[0].bank_id: invalid type: integer `5`, expected a string at line 1 column 50"),
        refusal<Relation>("bank account without number", R"({"bank_accounts":[{"bank_id":null}]})",
                          "bank_accounts[0]: missing field `account_nr` at line 1 column 34"),
        refusal<Relation>("id given twice", R"({"id":"R1","name":"n","id":"R2"})",
                          "duplicate field `id` at line 1 column 26"),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole message is compared, including path and position, so a change in wording, in
        // the order of fields or in the sample constants shows up here.
        EXPECT_EQ(c.failure(), c.expected);
    }
}

// A short array is reported at its closing bracket with the length found: ["NL91"] gives length 1
// at column 8. A surplus element is reported where it starts to be read, as trailing characters,
// and not as a wrong length. The number of elements in the message is that of all fields, even
// where fewer are enough: a booking of eight is accepted, yet one of seven is told that 11 were
// expected.
TEST(RecordsJson, ArrayFormRefusesShortAndLongArrays) {
    // Paths use positions in place of names: [13][0] is the first bank account in the fourteenth
    // element of a relation. A wrong element is reported before the length is looked at, so
    // ["a",null] complains about the null at [1] and not about having two elements.
    const std::vector<RefusalCase> cases = {
        // Optional elements without a default must be present (as null) in the array form.
        refusal<VatCode>("vat code of five elements", R"(["a","H","d","21",null])",
                         "invalid length 5, expected struct VatCode with 6 elements at line 1 column 23"),
        refusal<BankAccount>("bank account of one element", R"(["NL91"])",
                             "invalid length 1, expected struct BankAccount with 2 elements at line 1 column 8"),
        refusal<Relation>("relation of thirteen elements",
                          R"(["a","R1","n",null,null,null,null,null,null,"NL",null,["s","c","p","NL"],null])",
                          "invalid length 13, expected struct Relation with 14 elements at line 1 column 78"),
        refusal<Relation>(
            "bank account of one element inside a relation array",
            R"(["a","R1","n",null,null,null,null,null,null,"NL",null,["s","c","p","NL"],null,[["NL91"]]])",
            "[13][0]: invalid length 1, expected struct BankAccount with 2 elements at line 1 column 87"),
        refusal<Relation>("street address of three elements", R"({"street_address":["s","c","p"]})",
                          "street_address: invalid length 3, expected struct Address with 4 elements at line 1 "
                          "column 31"),
        refusal<LedgerAccount>("ledger account of three elements", R"(["a","1000","Kas"])",
                               "invalid length 3, expected struct LedgerAccount with 6 elements at line 1 column 18"),
        refusal<LedgerAccount>("ledger account of seven elements", R"(["a","1000","Kas","Balance",null,null,1])",
                               "trailing characters at line 1 column 39"),
        refusal<Journal>("journal of three elements", R"(["a","M","d"])",
                         "invalid length 3, expected struct Journal with 4 elements at line 1 column 13"),
        refusal<Journal>("unknown journal type by position", R"(["a","M","d","memorial"])",
                         "[3]: unknown variant `memorial`, expected one of `Opening`, `Purchase`, `Sales`, `Bank`, "
                         "`Cash`, `Memorial` at line 1 column 23"),
        refusal<Transaction>("booking of seven elements: lines may not be left off",
                             R"(["a",1,"M","d",1,2024,"2024-01-01"])",
                             "invalid length 7, expected struct Transaction with 11 elements at line 1 column 35"),
        refusal<Transaction>("booking of twelve elements", R"(["a",1,"M","d",1,2024,"2024-01-01",[],null,null,null,1])",
                             "trailing characters at line 1 column 54"),
        refusal<Transaction>(
            "line of eight elements",
            R"(["a",1,"M","d",1,2024,"2024-01-01",[[1,"4000",null,"2024-01-01","d","1","Debit",null]]])",
            "[7][0]: invalid length 8, expected struct TransactionLine with 10 elements at line 1 "
            "column 85"),
        refusal<Transaction>("line of eleven elements",
                             R"(["a",1,"M","d",1,2024,"2024-01-01",[[1,"4000",null,"2024-01-01","d","1","Debit",)"
                             R"(null,null,null,"x"]]])",
                             "[7][0]: trailing characters at line 1 column 96"),
        refusal<Transaction>("null in a required position", R"(["a",null])",
                             "[1]: invalid type: null, expected i64 at line 1 column 9"),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Expecting the exact text also separates the two kinds of refusal: an array that is too
        // short and one that is too long must each give their own message.
        EXPECT_EQ(c.failure(), c.expected);
    }
}

}  // namespace
