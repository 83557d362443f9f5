/*
 * Checks that values become the expected JSON, that two routes to it agree, and that written text
 * can be read back. The records in `shapes` each carry a `describe` table, and that one table
 * drives both encoding and decoding. Most checks go through `both_forms`, which writes a value
 * straight to text, builds a tree from the same value and dumps it, and requires equal bytes
 * before the text is compared with a literal. The later tests turn to the tree writer itself, the
 * repair of invalid UTF-8, result pages, and long output in a growing buffer. Expected literals
 * depend on the fixed contents of the `line` and `transaction` helpers, so a change there shifts
 * several tests.
 */
#include "json/encode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json/decode.hpp"
#include "json/output.hpp"
#include "sql/paging_json.hpp"
#include "support/values.hpp"

// Records shaped like the ledger records, described once; the same tables decode and encode.
namespace shapes {

enum class AccountType { Balance, ProfitLoss };
enum class DebitCredit { Debit, Credit };
// Holds the same names as DebitCredit in the opposite order, so Credit is 0 here and 1 there. Both
// must be written as `"Credit"`, which would show up an encoder that went by number.
enum class CreditDebit { Credit, Debit };

// The `json::Tag` argument carries the described type, so an unqualified call to `describe` finds
// this overload by argument-dependent lookup. That works because the enumeration and the function
// share the namespace `shapes`; keep them together.
constexpr auto describe(json::Tag<AccountType>) {
    return json::enumeration<AccountType>("AccountType",
                                          {{"Balance", AccountType::Balance}, {"ProfitLoss", AccountType::ProfitLoss}});
}
constexpr auto describe(json::Tag<DebitCredit>) {
    return json::enumeration<DebitCredit>("DebitCredit",
                                          {{"Debit", DebitCredit::Debit}, {"Credit", DebitCredit::Credit}});
}
constexpr auto describe(json::Tag<CreditDebit>) {
    return json::enumeration<CreditDebit>("CreditDebit",
                                          {{"Credit", CreditDebit::Credit}, {"Debit", CreditDebit::Debit}});
}

// The tests fill this struct by position, as in `{"c1", "8000", "Omzet", ...}`. Reordering the
// three leading strings would still compile and put the values under the wrong keys.
struct LedgerAccount {
    std::string company_id, id, description;
    AccountType account_type = AccountType::Balance;
    std::optional<std::string> category, rgs_code;
    friend bool operator==(const LedgerAccount&, const LedgerAccount&) = default;
};
// The order of the entries is the order of the keys in the output. `json::optional` concerns
// reading: when writing, an empty `category` still appears as `"category":null`.
constexpr auto describe(json::Tag<LedgerAccount>) {
    using R = LedgerAccount;
    return json::record<R>("LedgerAccount", json::required("company_id", &R::company_id), json::required("id", &R::id),
                           json::required("description", &R::description),
                           json::required("account_type", &R::account_type), json::optional("category", &R::category),
                           json::optional("rgs_code", &R::rgs_code));
}

struct Address {
    std::string street, city, postal_code, country;
    // Relation's defaulted comparison compares its members with their own `==`. Without this one
    // it would be deleted and the round-trip test would not compile.
    friend bool operator==(const Address&, const Address&) = default;
};
constexpr auto describe(json::Tag<Address>) {
    using R = Address;
    return json::record<R>("Address", json::required("street", &R::street), json::required("city", &R::city),
                           json::required("postal_code", &R::postal_code), json::required("country", &R::country));
}
struct BankAccount {
    std::string account_nr;
    // Written as null when empty, also inside a list of accounts.
    std::optional<std::string> bank_id;
    friend bool operator==(const BankAccount&, const BankAccount&) = default;
};
constexpr auto describe(json::Tag<BankAccount>) {
    using R = BankAccount;
    return json::record<R>("BankAccount", json::required("account_nr", &R::account_nr),
                           json::optional("bank_id", &R::bank_id));
}
// Combines the nesting cases: a record that must be present, a record that may be absent, and a
// list of records. Empty, the last two give `null` and `[]`, so all 14 keys are written whatever
// the contents.
struct Relation {
    std::string company_id, id, name;
    std::optional<std::string> contact, telephone, fax, email, website, commerce_nr;
    std::string tax_registration_country;
    std::optional<std::string> tax_ident;
    Address street_address;
    std::optional<Address> postal_address;
    std::vector<BankAccount> bank_accounts;
    friend bool operator==(const Relation&, const Relation&) = default;
};
constexpr auto describe(json::Tag<Relation>) {
    using R = Relation;
    return json::record<R>(
        "Relation", json::required("company_id", &R::company_id), json::required("id", &R::id),
        json::required("name", &R::name), json::optional("contact", &R::contact),
        json::optional("telephone", &R::telephone), json::optional("fax", &R::fax), json::optional("email", &R::email),
        json::optional("website", &R::website), json::optional("commerce_nr", &R::commerce_nr),
        json::required("tax_registration_country", &R::tax_registration_country),
        json::optional("tax_ident", &R::tax_ident), json::required("street_address", &R::street_address),
        json::optional("postal_address", &R::postal_address), json::required("bank_accounts", &R::bank_accounts));
}

// Mixes the two treatments of an absent value: `doc_ref`, `relation_id` and `invoice_ref` are
// written as null, while `base_amount` disappears together with its key.
struct TransactionLine {
    std::int64_t line_nr = 0;
    std::string account_id;
    std::optional<std::string> doc_ref;
    core::Date effective_date;
    std::string description;
    core::Decimal amount;
    DebitCredit debit_credit = DebitCredit::Debit;
    std::optional<std::string> relation_id, invoice_ref;
    std::optional<core::Decimal> base_amount;
};
// `left_out_when_absent` wraps an optional entry and changes only the writing. Reading accepts a
// missing key for the plain optional entries too.
constexpr auto describe(json::Tag<TransactionLine>) {
    using R = TransactionLine;
    return json::record<R>(
        "TransactionLine", json::required("line_nr", &R::line_nr), json::required("account_id", &R::account_id),
        json::optional("doc_ref", &R::doc_ref), json::required("effective_date", &R::effective_date),
        json::required("description", &R::description), json::required("amount", &R::amount),
        json::required("debit_credit", &R::debit_credit), json::optional("relation_id", &R::relation_id),
        json::optional("invoice_ref", &R::invoice_ref),
        json::left_out_when_absent(json::optional("base_amount", &R::base_amount)));
}
struct Transaction {
    std::string company_id;
    std::int64_t id = 0;
    std::string journal_id, description;
    // An 8-bit integer is commonly a character type in C++, yet it has to come out as the number 3
    // and not as a character.
    std::uint8_t period_number = 0;
    std::int32_t fiscal_year = 0;
    core::Date date;
    std::vector<TransactionLine> lines;
    std::optional<std::string> currency;
    std::optional<core::Decimal> exchange_rate;
    std::optional<std::int64_t> reverses_id;
};
// The eight required keys come first and the three that can vanish come last, so a transaction
// without them ends with `lines`. The key order test relies on this split.
constexpr auto describe(json::Tag<Transaction>) {
    using R = Transaction;
    return json::record<R>("Transaction", json::required("company_id", &R::company_id), json::required("id", &R::id),
                           json::required("journal_id", &R::journal_id), json::required("description", &R::description),
                           json::required("period_number", &R::period_number),
                           json::required("fiscal_year", &R::fiscal_year), json::required("date", &R::date),
                           json::required("lines", &R::lines),
                           json::left_out_when_absent(json::optional("currency", &R::currency)),
                           json::left_out_when_absent(json::optional("exchange_rate", &R::exchange_rate)),
                           json::left_out_when_absent(json::optional("reverses_id", &R::reverses_id)));
}

// A tagged value with a unit alternative and one with members.
struct Spec {
    // Has no members, so the encoded object holds nothing but the tag: `{"type":"total"}`.
    struct Total {};
    struct Account {
        std::string account_id;
        std::optional<std::string> label;
    };
    // Total is the first alternative, so a default-constructed Spec holds a Total.
    std::variant<Total, Account> value;
};
constexpr auto describe(json::Tag<Spec::Total>) { return json::record<Spec::Total>("Total"); }
constexpr auto describe(json::Tag<Spec::Account>) {
    using R = Spec::Account;
    return json::record<R>("Account", json::required("account_id", &R::account_id), json::optional("label", &R::label));
}
// The tag's value comes from the name given to `json::alternative`, here `total`, and not from the
// record name `Total` in the alternative's own table. The tag is written ahead of the
// alternative's members.
constexpr auto describe(json::Tag<Spec>) {
    return json::tagged<Spec>("Spec", "type", &Spec::value, json::alternative<Spec::Total>("total"),
                              json::alternative<Spec::Account>("account"));
}

struct Update {
    std::string id;
    // Three states: nothing given, which leaves the key out, an explicit null, and a value. An
    // optional can tell only two of these apart.
    json::Tristate<std::string> note;
};
constexpr auto describe(json::Tag<Update>) {
    return json::record<Update>("Update", json::required("id", &Update::id), json::tristate("note", &Update::note));
}

// A record whose only member can be left out: an object with nothing written.
struct Sparse {
    std::optional<std::string> note;
};
constexpr auto describe(json::Tag<Sparse>) {
    return json::record<Sparse>("Sparse", json::left_out_when_absent(json::optional("note", &Sparse::note)));
}

// A record only ever written: keys that need escaping and members left out ahead of others.
struct WrittenOnly {
    // The first two members can both vanish, so the first key written may be the third entry of
    // the table. A separator decided by table position instead of by what was already written
    // would give `{,`.
    json::Tristate<std::int64_t> first;
    std::optional<std::string> gone;
    std::string quoted;
    // `std::vector<bool>` packs its elements and has no real bool objects to refer to, so the list
    // writer must cope with elements handed out by value or proxy.
    std::vector<bool> flags;
};
// The key names are deliberately awkward: one contains quotes and a tab, which have to be escaped,
// the other a euro sign, which goes out as plain UTF-8.
constexpr auto describe(json::Tag<WrittenOnly>) {
    using R = WrittenOnly;
    return json::record<R>("WrittenOnly", json::tristate("first", &R::first),
                           json::left_out_when_absent(json::optional("gone", &R::gone)),
                           json::required("say \"hi\"\t", &R::quoted), json::required("vlaggen \u20ac", &R::flags));
}

}  // namespace shapes

namespace {

using test_support::dec;
// Dereferences the result unchecked, so pass only dates that exist. Years from 0 up to 10000 are
// used below.
core::Date day(std::int32_t y, unsigned m, unsigned d) { return *core::Date::from_ymd(y, m, d); }

// The optional members stay empty, and the account `1000`, the date and the description `x` are
// fixed because the full text literal spells them out.
shapes::TransactionLine line(std::int64_t nr, std::string_view amount, shapes::DebitCredit side) {
    shapes::TransactionLine l;
    l.line_nr = nr;
    l.account_id = "1000";
    l.effective_date = day(2024, 3, 1);
    l.description = "x";
    l.amount = dec(amount);
    l.debit_credit = side;
    return l;
}

// Leaves `currency`, `exchange_rate` and `reverses_id` empty; tests set the ones they need. The
// amounts carry trailing zeros so that a lost scale would be visible in the text.
shapes::Transaction transaction() {
    shapes::Transaction t;
    t.company_id = "c1";
    t.id = 7;
    t.journal_id = "MEM";
    t.description = "Rent";
    t.period_number = 3;
    t.fiscal_year = 2024;
    t.date = day(2024, 3, 1);
    t.lines = {line(1, "15.00", shapes::DebitCredit::Debit), line(2, "-12.50", shapes::DebitCredit::Credit)};
    return t;
}

// Returns the keys in the tree's own order. That is useful for checking key order because
// `json::Value` keeps keys as they were inserted and does not sort them.
std::vector<std::string> keys_of(const json::Value& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// Both output forms of a value, checked to agree byte for byte.
template <class T>
std::string both_forms(const T& value) {
    // The text written directly is the one returned, so a caller that compares it with a literal
    // has checked the tree route as well. A mismatch between the two is recorded without stopping
    // the test.
    const std::string text = json::to_json_string(value);
    EXPECT_EQ(json::dump(json::to_json(value)), text);
    return text;
}

}  // namespace

TEST(EncodeTransaction, OptionalTrailingKeysAreLeftOutOnlyWhenAbsent) {
    struct Case {
        // `tail` lists the keys expected from `lines` onward. `lines` belongs to each tail since
        // it is written in all four cases.
        const char* name;
        std::optional<std::string> currency;
        std::optional<core::Decimal> rate;
        std::optional<std::int64_t> reverses;
        std::vector<std::string> tail;
    };
    const std::vector<Case> cases = {
        {"none", std::nullopt, std::nullopt, std::nullopt, {"lines"}},
        {"all", "USD", dec("1.2500"), 3, {"lines", "currency", "exchange_rate", "reverses_id"}},
        {"reversal only", std::nullopt, std::nullopt, 3, {"lines", "reverses_id"}},
        {"foreign, no reversal", "USD", dec("1.1"), std::nullopt, {"lines", "currency", "exchange_rate"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = transaction();
        t.currency = c.currency;
        t.exchange_rate = c.rate;
        t.reverses_id = c.reverses;
        const auto tree = json::to_json(t);
        auto keys = keys_of(tree);
        // Has to be an ASSERT: the ranges below step seven places into `keys`, which would run
        // past the end if fewer had been written. The case `all` gives 7 + 4 = 11 keys, `none`
        // gives 8.
        ASSERT_EQ(keys.size(), 7 + c.tail.size());
        EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 7),
                  (std::vector<std::string>{"company_id", "id", "journal_id", "description", "period_number",
                                            "fiscal_year", "date"}));
        EXPECT_EQ(std::vector<std::string>(keys.begin() + 7, keys.end()), c.tail);
        // The returned text is not needed; the call is made for the comparison inside it.
        both_forms(t);
    }
}

TEST(EncodeTransaction, FullTextForm) {
    auto t = transaction();
    // Only the second line gets a reference and a base amount, so one text shows both outcomes:
    // `"doc_ref":null` without a `base_amount` key on the first line, and both written on the
    // second.
    t.lines[1].doc_ref = "D1";
    t.lines[1].base_amount = dec("-10.00");
    // Assigned before the currency, yet `currency` comes first in the text, because the table
    // decides the order. The rate keeps its four decimals as `"1.2500"`.
    t.exchange_rate = dec("1.2500");
    t.currency = "USD";
    EXPECT_EQ(both_forms(t),
              R"({"company_id":"c1","id":7,"journal_id":"MEM","description":"Rent","period_number":3,)"
              R"("fiscal_year":2024,"date":"2024-03-01","lines":[)"
              R"({"line_nr":1,"account_id":"1000","doc_ref":null,"effective_date":"2024-03-01","description":"x",)"
              R"("amount":"15.00","debit_credit":"Debit","relation_id":null,"invoice_ref":null},)"
              R"({"line_nr":2,"account_id":"1000","doc_ref":"D1","effective_date":"2024-03-01","description":"x",)"
              R"("amount":"-12.50","debit_credit":"Credit","relation_id":null,"invoice_ref":null,)"
              R"("base_amount":"-10.00"}],"currency":"USD","exchange_rate":"1.2500"})");
}

TEST(EncodeRecords, NullsNestedRecordsAndEmptyLists) {
    shapes::LedgerAccount account{"c1", "8000", "Omzet", shapes::AccountType::ProfitLoss, std::nullopt, std::nullopt};
    EXPECT_EQ(both_forms(account),
              R"({"company_id":"c1","id":"8000","description":"Omzet","account_type":"ProfitLoss",)"
              R"("category":null,"rgs_code":null})");

    // `postal_address` and `bank_accounts` are left untouched to show that an absent record gives
    // null but an empty list gives `[]`.
    shapes::Relation relation;
    relation.company_id = "c1";
    relation.id = "R1";
    relation.name = "Acme";
    relation.tax_registration_country = "NL";
    relation.street_address = {"Main 1", "Utrecht", "1234AB", "NL"};
    EXPECT_EQ(both_forms(relation),
              R"({"company_id":"c1","id":"R1","name":"Acme","contact":null,"telephone":null,"fax":null,)"
              R"("email":null,"website":null,"commerce_nr":null,"tax_registration_country":"NL","tax_ident":null,)"
              R"("street_address":{"street":"Main 1","city":"Utrecht","postal_code":"1234AB","country":"NL"},)"
              R"("postal_address":null,"bank_accounts":[]})");

    relation.bank_accounts = {{"NL01BANK0123456789", std::nullopt}};
    const auto tree = json::to_json(relation);
    // Keys whose value is null count as well, so this fails as soon as one of them is dropped from
    // the tree.
    EXPECT_EQ(tree.size(), 14u);
    EXPECT_TRUE(tree["bank_accounts"][0]["bank_id"].is_null());
}

// A record followed by keys of another: one object, the first record's left-out members
// still left out, in both forms.
TEST(EncodeRecords, JoinedRecordsWriteOneObject) {
    // Ends in a set `rgs_code` so that the seam between the two records is easy to see:
    // `"WOmz","account_nr"`, with one comma and no inner braces.
    shapes::LedgerAccount account{"c1", "8000", "Omzet", shapes::AccountType::ProfitLoss, std::nullopt, "WOmz"};
    shapes::BankAccount bank{"NL01", std::nullopt};
    EXPECT_EQ(both_forms(json::joined(account, bank)),
              R"({"company_id":"c1","id":"8000","description":"Omzet","account_type":"ProfitLoss",)"
              R"("category":null,"rgs_code":"WOmz","account_nr":"NL01","bank_id":null})");
    shapes::Transaction transaction;
    transaction.company_id = "c1";
    transaction.journal_id = "MEM";
    // The expected text is derived, not spelled out: the record alone, minus its closing brace,
    // then the bank keys and a new brace. The three absent trailing members must leave no stray
    // comma at the seam.
    const std::string alone = json::to_json_string(transaction);
    EXPECT_EQ(both_forms(json::joined(transaction, bank)),
              alone.substr(0, alone.size() - 1) + R"(,"account_nr":"NL01","bank_id":null})");
}

TEST(EncodeRecords, RelationReadsBackThroughTheSameTable) {
    shapes::Relation relation;
    relation.company_id = "c1";
    relation.id = "R1";
    // The quotes and the newline have to be escaped when writing and restored when reading for the
    // final comparison to hold.
    relation.name = "A \"quoted\" name\n";
    relation.email = "a@b.nl";
    relation.tax_registration_country = "NL";
    relation.street_address = {"S", "C", "P", "NL"};
    relation.postal_address = shapes::Address{"PO 1", "C", "P", "BE"};
    // One account with a bank and one without, so the null written for the second must read back
    // as an empty optional.
    relation.bank_accounts = {{"NL01", "INGB"}, {"NL02", std::nullopt}};
    auto back = json::decode_text<shapes::Relation>(json::to_json_string(relation));
    // Stops the test before `*back` is touched if decoding failed, and prints the decoder's
    // message.
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(*back, relation);
}

TEST(EncodeEnumerations, NamesNeverNumbers) {
    // Enumerations can be encoded as whole documents too, not only as members of a record.
    EXPECT_EQ(json::to_json_string(shapes::AccountType::ProfitLoss), R"("ProfitLoss")");
    EXPECT_EQ(json::to_json_string(shapes::DebitCredit::Credit), R"("Credit")");
    EXPECT_EQ(json::to_json_string(shapes::CreditDebit::Credit), R"("Credit")");
    EXPECT_EQ(json::enumeration_to_json(shapes::AccountType::Balance), json::Value("Balance"));
    EXPECT_EQ(json::name_of(shapes::CreditDebit::Debit), "Debit");
    // A value outside the table (only reachable by a cast) still gives well-formed JSON.
    EXPECT_EQ(json::to_json_string(static_cast<shapes::AccountType>(9)), "null");
}

// Decimals are written as JSON strings, so a reader that turns numbers into doubles cannot lose
// digits: the 29-digit cases go far beyond what a double holds. Scale is part of the value's text,
// hence `0.00` is not shortened to `0`.
TEST(EncodeValues, DecimalsKeepTheirScale) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"15.00", R"("15.00")"},
        {"-12.50", R"("-12.50")"},
        {"0.005", R"("0.005")"},
        {"0.00", R"("0.00")"},
        {"7", R"("7")"},
        {"123.45", R"("123.45")"},
        {"79228162514264337593543950335", R"("79228162514264337593543950335")"},
        {"-0.0000000000000000000000000001", R"("-0.0000000000000000000000000001")"},
        {"7922816251426433759354395033.5", R"("7922816251426433759354395033.5")"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        const auto value = dec(input);
        EXPECT_EQ(both_forms(value), expected);
        // The tree holds a string equal to the decimal's own `to_string`, with no formatting of
        // its own.
        EXPECT_EQ(json::to_json(value), json::Value(value.to_string()));
    }
}

// Years below 1000 are padded with zeros: 999 becomes `0999` and year 0 becomes `0000`. From 10000
// on, four digits no longer suffice and the expected text is taken from the date itself.
TEST(EncodeValues, DatesAreFourDigitYearText) {
    const std::vector<std::pair<core::Date, std::string>> cases = {
        {day(2024, 3, 1), R"("2024-03-01")"},
        {day(999, 3, 1), R"("0999-03-01")"},
        {day(0, 1, 1), R"("0000-01-01")"},
        {day(9999, 12, 31), R"("9999-12-31")"},
    };
    for (const auto& [date, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(both_forms(date), expected);
    }
    // Outside 0..9999 the date's own text form is used.
    EXPECT_EQ(both_forms(day(10000, 1, 1)), "\"" + day(10000, 1, 1).to_string() + "\"");
}

TEST(EncodeValues, StringEscaping) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", R"("plain")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
        {"/\x7f", "\"/\x7f\""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        // Invalid UTF-8: each maximal invalid subpart becomes one U+FFFD.
        {"a\xFF"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"\xC3", "\"\xEF\xBF\xBD\""},
        {"\xE2\x82", "\"\xEF\xBF\xBD\""},
        {"\xE2\x82x", "\"\xEF\xBF\xBDx\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate half
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    // The cut `\xE2\x82` is the start of a valid sequence and gives one replacement. In
    // `\xED\xA0\x80` the second byte may not follow 0xED, so the sequence breaks after one byte
    // and the two left over are replaced one by one, three in total.
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(both_forms(input), expected);
    }
}

TEST(EncodeValues, NumbersFloatsAndPairs) {
    EXPECT_EQ(both_forms(std::int64_t{-5}), "-5");
    EXPECT_EQ(both_forms(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    // This value lies above the signed 64-bit range, so a route through `int64_t` would print -1.
    EXPECT_EQ(both_forms(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(both_forms(std::uint8_t{255}), "255");
    EXPECT_EQ(both_forms(true), "true");
    // A non-negative signed value is stored as unsigned in the tree, the same kind the JSON
    // library gives when it parses `5`.
    EXPECT_TRUE(json::to_json(std::int64_t{5}).is_number_unsigned());
    EXPECT_TRUE(json::to_json(std::int64_t{-5}).is_number_integer());

    // The exact spelling is left open. The text must parse back to the same double and must still
    // read as floating point, so 1.0 may not be shortened to `1`. 5e-324 is the smallest positive
    // double.
    for (double d : {0.1, 1.0, -0.0, 1e16, 1e-7, 123456.789, 5e-324}) {
        const auto text = both_forms(d);
        EXPECT_EQ(json::Value::parse(text).get<double>(), d) << text;
        EXPECT_TRUE(json::Value::parse(text).is_number_float()) << text;
    }
    using Years = std::vector<std::pair<std::int32_t, double>>;
    // A pair becomes a two-element array. JSON has no spelling for NaN or infinity, so both turn
    // into null and the year beside them is kept.
    const Years years = {{2023, 1.5}, {2024, std::nan("")}, {2025, INFINITY}};
    EXPECT_EQ(both_forms(years), "[[2023,1.5],[2024,null],[2025,null]]");
}

TEST(EncodeValues, ListsMapsOptionalsAndJsonValues) {
    EXPECT_EQ(both_forms(std::vector<std::string>{}), "[]");
    // An absent element is written as null, since leaving it out would shift the elements behind
    // it.
    EXPECT_EQ(both_forms(std::vector<std::optional<std::int32_t>>{1, std::nullopt}), "[1,null]");
    EXPECT_EQ(both_forms(std::map<std::string, int>{{"b", 2}, {"a", 1}}), R"({"a":1,"b":2})");
    // `z` is inserted before `a` and must stay in front, unlike the `std::map` above, which
    // iterates in sorted order.
    json::Value tree = json::Value::object();
    tree["z"] = 1;
    tree["a"] = json::Value::array({nullptr, "x", 2.5});
    EXPECT_EQ(both_forms(tree), R"({"z":1,"a":[null,"x",2.5]})");
    // `dump` also takes the library's default tree type, which sorts its keys, so `b` comes out
    // after `a` although it was parsed first.
    EXPECT_EQ(json::dump(nlohmann::json::parse(R"({"b":1,"a":true})")), R"({"a":true,"b":1})");
}

TEST(EncodeValues, TaggedVariantsAndThreeStateMembers) {
    EXPECT_EQ(both_forms(shapes::Spec{shapes::Spec::Total{}}), R"({"type":"total"})");
    // The members follow the tag inside the same object, and an empty `label` is written as null
    // just as in an untagged record.
    EXPECT_EQ(both_forms(shapes::Spec{shapes::Spec::Account{"8000", std::nullopt}}),
              R"({"type":"account","account_id":"8000","label":null})");
    // Decodes and encodes again: equal text shows that the tag is recognised on the way in and
    // written once on the way out.
    auto back = json::decode_text<shapes::Spec>(R"({"type":"account","account_id":"8000","label":"L"})");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(json::to_json_string(*back), R"({"type":"account","account_id":"8000","label":"L"})");

    // `{}` is the not-given state, which is distinct from the explicit `null()` on the next line.
    EXPECT_EQ(both_forms(shapes::Update{"1", {}}), R"({"id":"1"})");
    EXPECT_EQ(both_forms(shapes::Update{"1", json::Tristate<std::string>::null()}), R"({"id":"1","note":null})");
    EXPECT_EQ(both_forms(shapes::Update{"1", std::string("n")}), R"({"id":"1","note":"n"})");
}

TEST(EncodeValues, LeftOutMembersStillDecodeAsOptional) {
    // Neither `base_amount` nor `doc_ref` is in the text. The encoder would write null for the
    // second, but the decoder accepts its absence just the same.
    auto t = json::decode_text<shapes::TransactionLine>(
        R"({"line_nr":1,"account_id":"1","effective_date":"2024-01-02","description":"d","amount":"1.50",)"
        R"("debit_credit":"Debit"})");
    ASSERT_TRUE(t.has_value()) << t.error().to_string();
    EXPECT_FALSE(t->base_amount.has_value());
    EXPECT_FALSE(t->doc_ref.has_value());
    EXPECT_EQ(t->amount.to_string(), "1.50");
}

TEST(OutputWriter, NeverThrowsOnInvalidUtf8) {
    json::Value tree = json::Value::object();
    // 0xFF can never occur in UTF-8 and 0xC3 needs a second byte, so the key and the value are
    // both invalid and each needs one replacement.
    tree[std::string("k\xFF")] = std::string("v\xC3");
    std::string text;
    // The library's `dump` with default settings throws on invalid UTF-8, so this holds only while
    // `json::dump` replaces such bytes.
    EXPECT_NO_THROW(text = json::dump(tree));
    EXPECT_EQ(text, "{\"k\xEF\xBF\xBD\":\"v\xEF\xBF\xBD\"}");
}

TEST(OutputWriter, LossyUtf8ReplacesEachMaximalBadSequenceOnce) {
    // The UTF-8 bytes of U+FFFD, the replacement character.
    constexpr std::string_view bad = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    };
    // A sequence broken off too early must not swallow what follows: in `\xE2\x82;` the semicolon
    // survives, and in `\xE2\x82\xE2\x82\xAC` the second 0xE2 starts a complete euro sign.
    const Case cases[] = {
        {"ok\xC3\xA9", "ok\xC3\xA9"},
        {"caf\xE9", "caf" + std::string(bad)},
        {"\xF0\x9F\x98", std::string(bad)},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        // A cut sequence is one replacement, then the next byte is read afresh.
        {"\xE2\x82;", std::string(bad) + ";"},
        {"\xE2\x82\xE2\x82\xAC", std::string(bad) + "\xE2\x82\xAC"},
        // A surrogate and an overlong form start no valid sequence: one replacement a byte.
        {"\xED\xA0\x80", std::string(bad) + std::string(bad) + std::string(bad)},
        {"\xC0\xAF", std::string(bad) + std::string(bad)},
        {"\xF4\x90\x80\x80", std::string(bad) + std::string(bad) + std::string(bad) + std::string(bad)},
    };
    // `PrintToString` shows the input of a failing case in printable form, which matters because
    // these strings are not valid text.
    for (const auto& c : cases) EXPECT_EQ(json::lossy_utf8(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(PaginatedResults, KeyOrderEmptyPagesAndLargeTotals) {
    // Filled by position: items, total, page, per_page. An empty page still writes `"items":[]`
    // and its total of 0.
    storage_sqlite::PaginatedResult<shapes::LedgerAccount> empty{{}, 0, 1, 100};
    EXPECT_EQ(json::dump(json::page_to_json(empty)), R"({"items":[],"total":0,"page":1,"per_page":100})");

    storage_sqlite::PaginatedResult<shapes::Transaction> page;
    page.items = {transaction(), transaction()};
    page.items[1].id = 8;
    // Only the second item gets `reverses_id`, so within one page the key must be missing from one
    // object and present in the next.
    page.items[1].reverses_id = 7;
    // Above the 32-bit range, so a total narrowed on its way to the output would show up in the
    // text below.
    page.total = 5'000'000'000;
    page.page = 2;
    page.per_page = 2;
    const auto tree = json::page_to_json(page);
    EXPECT_EQ(keys_of(tree), (std::vector<std::string>{"items", "total", "page", "per_page"}));
    EXPECT_EQ(tree["items"].size(), 2u);
    EXPECT_EQ(tree["items"][0]["id"], 7);
    EXPECT_FALSE(tree["items"][0].contains("reverses_id"));
    EXPECT_EQ(tree["items"][1]["reverses_id"], 7);
    EXPECT_EQ(tree["items"][1]["lines"].size(), 2u);
    const std::string text = json::dump(tree);
    // Checks only the end of the text, as the two items make up the long part before it.
    EXPECT_NE(text.find(R"("total":5000000000,"page":2,"per_page":2})"), std::string::npos);
    // A page can also be encoded directly, and that must match the dump of the tree built by
    // `page_to_json`.
    EXPECT_EQ(text, json::to_json_string(page));
}

// Keys, brackets and texts go out in pieces written straight into a buffer that grows many
// times on the way: the bytes must be those of the library's own writer over the same tree.
TEST(EncodeRecords, LongListsMatchTheLibraryWriterByteForByte) {
    std::vector<shapes::Transaction> transactions;
    // Covers an empty text, plain text, quotes with a backslash, multi-byte characters, whitespace
    // escapes and bare control bytes. All of them are valid UTF-8, so the library's writer accepts
    // them without throwing.
    const std::string texts[] = {"",        "Rent", "Huur \"maart\" \\ q1", "caf\u00e9 \u20ac 12,50", "tab\there\nline",
                                 "\x01\x1f"};
    for (int i = 0; i < 3000; ++i) {
        shapes::Transaction t = transaction();
        // Gives negative and positive numbers of varying length: -1000 for 0, 6919 for 1, and
        // 23748081 for the last one. The product stays well within an int.
        t.id = i * 7919 - 1000;
        t.description = texts[i % 6] + std::to_string(i);
        // Leaves 0 to 3 lines. The helper supplies two, so 3 appends a default-constructed line
        // with number 0 and an empty account, and 0 gives an empty list.
        t.lines.resize(static_cast<std::size_t>(i % 4));
        for (auto& l : t.lines) {
            l.description = texts[(i + 1) % 6];
            // The different divisors spread the present and absent members over many combinations,
            // so commas are tested next to both kinds of neighbours.
            if (i % 3 == 0) l.doc_ref = texts[(i + 2) % 6];
            if (i % 5 == 0) l.base_amount = dec("-0.005");
        }
        // Falls together with the transactions that have no lines, so here the currency follows
        // directly behind `"lines":[]`.
        if (i % 4 == 0) t.currency = "USD";
        // For 0 the member is present with the value 0 and must be written; being absent and being
        // zero are different things.
        if (i % 7 == 0) t.reverses_id = -i;
        transactions.push_back(std::move(t));
    }
    const std::string text = json::to_json_string(transactions);
    // Compares with the tree's own `dump()` and not with `json::dump`, so the reference text comes
    // from the library.
    EXPECT_EQ(text, json::to_json(transactions).dump());
    // Appended behind text already in a buffer too small for it.
    std::string buffer = "prefix:";
    // Gives up spare capacity where the implementation honours the request, so appending has to
    // reallocate while keeping the prefix.
    buffer.shrink_to_fit();
    json::append_json(buffer, transactions);
    EXPECT_EQ(buffer, "prefix:" + text);

    // `{}` and `{std::nullopt}` are the same state. An element with nothing to write is still an
    // object, so it gives `{}` and its place in the list is kept.
    const std::vector<shapes::Sparse> sparse = {{}, {"x"}, {}, {std::nullopt}};
    EXPECT_EQ(both_forms(sparse), R"([{},{"note":"x"},{},{}])");
    EXPECT_EQ(both_forms(std::vector<shapes::Sparse>{}), "[]");
}

// Members left out before the first written one keep the object's opening; keys outside plain
// ASCII are escaped as texts are.
TEST(EncodeRecords, LeadingLeftOutMembersAndKeysThatNeedEscaping) {
    // `first` and `gone` are both absent, so `{` is followed directly by the third key without a
    // comma.
    EXPECT_EQ(both_forms(shapes::WrittenOnly{{}, std::nullopt, "x", {true, false}}),
              "{\"say \\\"hi\\\"\\t\":\"x\",\"vlaggen \u20ac\":[true,false]}");
    EXPECT_EQ(both_forms(shapes::WrittenOnly{5, "g", "", {}}),
              "{\"first\":5,\"gone\":\"g\",\"say \\\"hi\\\"\\t\":\"\",\"vlaggen \u20ac\":[]}");
    // A null `first` is written, unlike a missing one, so the comma before the third key is needed
    // again although `gone` between them is left out.
    EXPECT_EQ(both_forms(shapes::WrittenOnly{json::Tristate<std::int64_t>::null(), std::nullopt, "", {false}}),
              "{\"first\":null,\"say \\\"hi\\\"\\t\":\"\",\"vlaggen \u20ac\":[false]}");
}
