/*
 * Checks the rules that work on values alone, with no database: splitting references, finding
 * duplicates and gaps per journal, validating a KvK number, mapping the register's JSON answer,
 * wording its refusals and pseudonymising a relation. The splitting of a reference and the listing
 * of missing numbers are tested by themselves first; the journal reports then rest on the same
 * notions, with prefix and digit width together naming a series. Small builders fill in the rows
 * and the expected answers, so that a case spells out only what it varies.
 */
#include "modules/relations/rules.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using relations::rules::journal_reports;
using relations::rules::map_kvk_answer;
using relations::rules::NumberedRef;
using relations::rules::RefRow;
using relations::rules::split_ref;

TEST(SplitRef, TrailingAsciiDigitsOnly) {
    struct Case {
        std::string text;
        std::optional<NumberedRef> expected;
    };
    // Only the last run of digits counts, so the 2024 in "F2024-001" stays in the prefix. The
    // third value is the digit count with leading zeros, which the number itself loses: 001 gives
    // number 1 and width 3. Leading zeros do not use up the 64-bit range either: the last case has
    // 22 digits, three of them zeros before the largest signed value, and still splits.
    const std::vector<Case> cases = {
        {"F2024-001", NumberedRef{"F2024-", 1, 3}},
        {"INV7", NumberedRef{"INV", 7, 1}},
        {"123", NumberedRef{"", 123, 3}},
        {"A08", NumberedRef{"A", 8, 2}},
        {"CREDIT", std::nullopt},
        {"F001 ", std::nullopt},  // ends in a blank
        {"F001a", std::nullopt},  // ends in a letter
        {"", std::nullopt},
        {"X99999999999999999999", std::nullopt},  // beyond 64 bits
        {"X\xd9\xa1\xd9\xa2", std::nullopt},      // Arabic-Indic digits are no digits here
        {"X0009223372036854775807", NumberedRef{"X", 9223372036854775807LL, 22}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_ref(c.text), c.expected) << c.text;
}

TEST(MissingNumbers, PadsToWidthAndStopsAtTheMaximum) {
    // The arguments are the digit width, the prefix, the most texts to return, the numbers
    // present, and the first and last number of the walk. Between 8 and 11 the numbers 9 and 10
    // are absent, and width 2 pads the first to "A09".
    EXPECT_EQ(relations::rules::missing_numbers(2, "A", 200, {8, 11}, 8, 11), (std::vector<std::string>{"A09", "A10"}));
    EXPECT_EQ(relations::rules::missing_numbers(1, "A", 200, {1, 3}, 1, 3), (std::vector<std::string>{"A2"}));
    // 2 to 99 are absent, which is 98 texts and so below the limit of 200.
    EXPECT_EQ(relations::rules::missing_numbers(2, "B", 200, {1, 100}, 1, 100).back(), "B99");
    // 2 to 8 are absent, but the limit of 2 ends the list after the second text.
    EXPECT_EQ(relations::rules::missing_numbers(3, "", 2, {1, 9}, 1, 9), (std::vector<std::string>{"002", "003"}));
    // The largest number ends the walk without stepping past it.
    const std::int64_t top = std::numeric_limits<std::int64_t>::max();
    // Only top - 1 is absent, hence one text. Adding 1 to top would be signed overflow, which is
    // undefined behaviour.
    EXPECT_EQ(relations::rules::missing_numbers(1, "", 200, {top - 2, top}, top - 2, top).size(), 1U);
}

// One row is one reference text in one journal with the number of transactions that carry it, so a
// count above 1 makes a duplicate. The type is "Sales" whatever the journal.
RefRow sales(std::string ref, std::int64_t count, std::string journal = "VK") {
    return RefRow{std::move(journal), "Sales", std::move(ref), count};
}

TEST(JournalReports, DuplicatesSeriesGapsAndNonNumeric) {
    const auto reports =
        journal_reports({sales("CREDIT", 1), sales("F2024-001", 1), sales("F2024-002", 2), sales("F2024-005", 1)});
    ASSERT_EQ(reports.size(), 1U);
    const auto& vk = reports[0];
    EXPECT_EQ(vk.journal_id, "VK");
    EXPECT_EQ(vk.journal_type, "Sales");
    // The rows are counted, not their transactions: four references, although the counts add up to
    // 5.
    EXPECT_EQ(vk.ref_count, 4);
    EXPECT_EQ(vk.duplicates, (std::vector<relations::DuplicateRef>{{"F2024-002", 2}}));
    // The first and last number are ones that occur, 1 and 5, and the reference used twice fills
    // its place in the series once. "CREDIT" belongs to no series and shows up only in the count
    // below.
    EXPECT_EQ(vk.numeric_gaps, (std::vector<relations::SeriesGap>{{"F2024-", 1, 5, {"F2024-003", "F2024-004"}}}));
    EXPECT_EQ(vk.non_numeric_refs, 1);
}

TEST(JournalReports, SeriesAreKeyedByPrefixAndWidth) {
    struct Case {
        const char* what;
        std::vector<RefRow> rows;
        std::vector<relations::SeriesGap> gaps;
    };
    // In the first case 9 has width 3 and 7 has width 1; taken as one series they would report 8
    // as missing. In the third the rows arrive with "A08" first, yet the series of width 1 is
    // expected before that of width 2, so the order comes from the key and not from the input. The
    // span in the fourth is 100002 - 1 = 100001, one over the limit. The long references have
    // 65536 digits each, and the absent 2 between them is left out.
    const std::vector<Case> cases = {
        {"different widths are different series", {sales("INV009", 1), sales("INV7", 1)}, {}},
        {"consecutive numbers give no entry", {sales("A1", 1), sales("A2", 1), sales("A3", 1)}, {}},
        {"two series in key order",
         {sales("A08", 1), sales("A1", 1), sales("A11", 1), sales("A3", 1)},
         {{"A", 1, 3, {"A2"}}, {"A", 8, 11, {"A09", "A10"}}}},
        {"a span over 100000 is not walked", {sales("X000001", 1), sales("X100002", 1)}, {}},
        {"numbers of more than 65535 digits are not listed",
         {sales("L" + std::string(65535, '0') + "1", 1), sales("L" + std::string(65535, '0') + "3", 1)},
         {}},
    };
    for (const auto& c : cases) {
        const auto reports = journal_reports(c.rows);
        // Fatal, because the next line reads the first element.
        ASSERT_EQ(reports.size(), 1U) << c.what;
        EXPECT_EQ(reports[0].numeric_gaps, c.gaps) << c.what;
    }
    // A span of exactly 100000 is walked, and cut at 200 texts.
    const auto wide = journal_reports({sales("X000001", 1), sales("X100001", 1)});
    ASSERT_EQ(wide[0].numeric_gaps.size(), 1U);
    // 2 to 100000 are absent, 99999 numbers; the first 200 of them run from 2 to 201.
    EXPECT_EQ(wide[0].numeric_gaps[0].missing.size(), 200U);
    EXPECT_EQ(wide[0].numeric_gaps[0].missing.front(), "X000002");
    EXPECT_EQ(wide[0].numeric_gaps[0].missing.back(), "X000201");
}

TEST(JournalReports, JournalsInByteOrderWithTheirFirstRowsType) {
    // The same reference once in each of two journals: duplicates are judged within a journal, so
    // neither reports one.
    const auto reports = journal_reports({sales("F1", 1, "INK"), sales("F1", 1, "VK")});
    ASSERT_EQ(reports.size(), 2U);
    EXPECT_EQ(reports[0].journal_id, "INK");
    EXPECT_TRUE(reports[0].duplicates.empty());  // one transaction in each journal
    EXPECT_TRUE(journal_reports({}).empty());
}

TEST(KvkNumber, EightAsciiDigitsAfterTrimming) {
    EXPECT_EQ(relations::rules::valid_kvk_number(" 12345678\t"), std::optional<std::string>("12345678"));
    // "+1234567" has eight characters and would pass a check that merely parses a number. The last
    // entry is eight full-width digits, which are digits in Unicode but not in ASCII.
    for (const char* bad : {"1234567", "123456789", "1234567a", "+1234567", "",
                            "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93"
                            "\xef\xbc\x94\xef\xbc\x95\xef\xbc\x96\xef\xbc\x97\xef\xbc\x98"}) {
        EXPECT_FALSE(relations::rules::valid_kvk_number(bad)) << bad;
    }
}

// The mapped answer for the number 12345678 with the given keys.
relations::KvkAnswer kvk(std::optional<std::string> naam = std::nullopt,
                         std::optional<std::string> rechtsvorm = std::nullopt,
                         std::optional<std::string> straat = std::nullopt,
                         std::optional<std::string> postcode = std::nullopt,
                         std::optional<std::string> plaats = std::nullopt,
                         std::optional<std::string> land = std::nullopt) {
    // The values are matched by position, so this order must follow that of KvkAnswer.
    return {"12345678",          std::move(naam),   std::move(rechtsvorm), std::move(straat),
            std::move(postcode), std::move(plaats), std::move(land)};
}

TEST(KvkAnswerMapping, ResultsAddressesAndHouseNumbers) {
    struct Case {
        const char* what;
        const char* answer;
        relations::KvkAnswer expected;
    };
    // The second case has an empty list at the top level and a filled one under _embedded, and the
    // filled one is used. A house number is joined to the street with a blank whether it is the
    // number 12 or the text "12", while 12.5 is dropped and the street kept. A name of the wrong
    // JSON type does not stop the search: the 5 in handelsnaam is passed over and naam is taken.
    const std::vector<Case> cases = {
        {"no results", R"({"resultaten":[]})", kvk()},
        {"results under _embedded, handelsnaam first",
         R"({"resultaten":[],"_embedded":{"resultaten":[{"handelsnaam":"Bakker BV","naam":"Other","rechtsvorm":"BV"}]}})",
         kvk("Bakker BV", "BV")},
        {"the visiting address is chosen",
         R"({"resultaten":[{"naam":"N","adressen":[{"type":"postadres","straatnaam":"Postbus"},)"
         R"({"type":"bezoekadres","straatnaam":"Dorpsstraat","huisnummer":12,"postcode":"1234 AB","plaats":"Ede","land":"Nederland"}]}]})",
         kvk("N", std::nullopt, "Dorpsstraat 12", "1234 AB", "Ede", "Nederland")},
        {"else the first address; a text house number",
         R"({"resultaten":[{"adressen":[{"type":"postadres","straatnaam":"Laan","huisnummer":"12"}]}]})",
         kvk(std::nullopt, std::nullopt, "Laan 12")},
        {"a fractional house number gives the street alone",
         R"({"resultaten":[{"adressen":[{"straatnaam":"Laan","huisnummer":12.5}]}]})",
         kvk(std::nullopt, std::nullopt, "Laan")},
        {"no street name, no street", R"({"resultaten":[{"adressen":[{"huisnummer":3,"plaats":"Ede"}]}]})",
         kvk(std::nullopt, std::nullopt, std::nullopt, std::nullopt, "Ede")},
        {"members of another type count as absent", R"({"resultaten":[{"handelsnaam":5,"naam":"Echt"}]})", kvk("Echt")},
        {"a non-object answer", R"([1,2])", kvk()},
    };
    for (const auto& c : cases) {
        // The number is handed in beside the JSON and is expected back in every case, even when
        // the answer holds no result.
        EXPECT_EQ(map_kvk_answer(json::Value::parse(c.answer), "12345678"), c.expected) << c.what;
    }
}

TEST(KvkRefusal, KeyByStatusAndBodyCutAtTwoHundredCharacters) {
    EXPECT_EQ(relations::rules::kvk_refusal_text(404, "nope"), "error.kvk.not_found|status=404 Not Found&body=nope");
    EXPECT_EQ(relations::rules::kvk_refusal_text(401, ""), "error.kvk.api_key_invalid|status=401 Unauthorized&body=");
    // 25 is the length of the key, so this compares the key alone: 403 shares it with 401.
    EXPECT_EQ(relations::rules::kvk_refusal_text(403, "").substr(0, 25), "error.kvk.api_key_invalid");
    for (long status : {402L, 429L, 500L}) {
        // The bar is part of the comparison, so a longer key with the same beginning would fail.
        EXPECT_TRUE(relations::rules::kvk_refusal_text(status, "").starts_with("error.kvk.lookup_failed|")) << status;
    }
    EXPECT_EQ(relations::rules::kvk_refusal_text(599, ""),
              "error.kvk.lookup_failed|status=599 <unknown status code>&body=");
    // 500 two-byte characters: the cut counts characters, not bytes.
    std::string body;
    for (int i = 0; i < 500; ++i) body += "\xc3\xa9";
    const std::string text = relations::rules::kvk_refusal_text(500, body);
    // The 6 skips "&body=" itself. 200 characters of two bytes each leave 400 bytes.
    EXPECT_EQ(text.substr(text.find("&body=") + 6).size(), 400U);
    // Bytes that start no character count one each, so no body keeps more than 200 of them.
    const std::string stray = relations::rules::kvk_refusal_text(500, std::string(500, '\x80'));
    EXPECT_EQ(stray.substr(stray.find("&body=") + 6).size(), 200U);
    // A character cut short at the end of the body is kept as the bytes it has.
    EXPECT_TRUE(relations::rules::kvk_refusal_text(500, "ab\xe2\x82").ends_with("&body=ab\xe2\x82"));
    // What the register answers is quoted as one parameter: its "&" and "%" start none of their own.
    EXPECT_EQ(relations::rules::kvk_refusal_text(404, "no&status=200 OK 100%"),
              "error.kvk.not_found|status=404 Not Found&body=no%26status=200 OK 100%25");
}

TEST(Pseudonym, KeepsKeyAndCountriesOnly) {
    storage_sqlite::Relation stored;
    stored.company_id = "acme";
    stored.id = "C001";
    stored.name = "Jan Jansen";
    stored.email = "jan@example.nl";
    stored.commerce_nr = "12345678";
    stored.tax_ident = "NL001";
    stored.tax_registration_country = "BE";
    stored.street_address = {"Dorpsstraat 1", "Ede", "1234 AB", "NL"};
    stored.postal_address = storage_sqlite::Address{"Postbus 1", "Ede", "1234 AB", "NL"};
    stored.bank_accounts = {{"NL91ABNA0417164300", std::nullopt}};
    // Starts from an empty Relation, so the comparison also demands that every field not set here
    // is back at its default: the e-mail, both registration numbers, the bank accounts and the
    // whole postal address, even though that address had a country too.
    storage_sqlite::Relation expected;
    expected.company_id = "acme";
    expected.id = "C001";
    // The placeholder carries the ID, so the name is not blank and pseudonymised relations remain
    // distinguishable.
    expected.name = "[AVG-verwijderd C001]";
    expected.tax_registration_country = "BE";
    expected.street_address = {"", "", "", "NL"};
    EXPECT_EQ(relations::rules::pseudonymised(stored), expected);
}

}  // namespace
