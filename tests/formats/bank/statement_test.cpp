// The bank line record keeps its texts in one block and its dates packed: every text must come
// back exactly as set (absent apart from empty, short and long alike), through copies, moves and
// a statement's reallocation, and every date core::Date can hold must come back as it went in.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/bank/statement.hpp"
#include "support/values.hpp"

namespace {

using import_export::bank::BankEntry;
using import_export::bank::BankStatement;
using import_export::bank::CreditDebit;
using import_export::bank::EntryTexts;

using test_support::ymd;

// A line with every text given and different from the others, one of them longer than a short
// length can say when `long_name`.
BankEntry full_entry(std::string_view name) {
    BankEntry entry;
    entry.set_date(ymd(2024, 2, 29));
    entry.set_value_date(ymd(2024, 3, 1));
    entry.set_amount(*core::Decimal::parse("1234.56"));
    entry.set_credit_debit(CreditDebit::Debit);
    entry.set_texts({.entry_id = "ID-1",
                     .counterparty_name = name,
                     .counterparty_iban = "NL91ABNA0417164300",
                     .counterparty_bic = "ABNANL2A",
                     .description = "Factuur 88231",
                     .reference = "RF18",
                     .transaction_type = "PMNT"});
    return entry;
}

void expect_full(const BankEntry& entry, std::string_view name, const char* where) {
    EXPECT_EQ(entry.date(), ymd(2024, 2, 29)) << where;
    EXPECT_EQ(entry.value_date(), ymd(2024, 3, 1)) << where;
    EXPECT_EQ(entry.amount().to_string(), "1234.56") << where;
    EXPECT_EQ(entry.credit_debit(), CreditDebit::Debit) << where;
    EXPECT_EQ(entry.entry_id(), "ID-1") << where;
    EXPECT_EQ(entry.counterparty_name(), name) << where;
    EXPECT_EQ(entry.counterparty_iban(), "NL91ABNA0417164300") << where;
    EXPECT_EQ(entry.counterparty_bic(), "ABNANL2A") << where;
    EXPECT_EQ(entry.description(), "Factuur 88231") << where;
    EXPECT_EQ(entry.reference(), "RF18") << where;
    EXPECT_EQ(entry.transaction_type(), "PMNT") << where;
}

TEST(BankEntry, TextsSurviveCopiesMovesAndReallocation) {
    // 255 bytes is the longest a one-byte length holds; 256 and beyond take the wide form.
    for (const std::size_t length :
         {std::size_t{0}, std::size_t{7}, std::size_t{255}, std::size_t{256}, std::size_t{70'000}}) {
        const std::string name(length, 'n');
        const std::string where = "name of " + std::to_string(length) + " bytes";
        BankEntry original = full_entry(name);
        expect_full(original, name, where.c_str());

        const BankEntry copy = original;  // NOLINT(performance-unnecessary-copy-initialization)
        BankEntry assigned;
        assigned = copy;
        // The original changes after the copies: they keep their own texts.
        original.set_texts({.description = "anders"});
        expect_full(copy, name, where.c_str());
        expect_full(assigned, name, where.c_str());
        EXPECT_NE(original, copy) << where;

        BankEntry moved = std::move(assigned);
        expect_full(moved, name, where.c_str());
        BankEntry& self = moved;
        moved = self;
        expect_full(moved, name, where.c_str());

        BankStatement statement;
        for (int i = 0; i < 100; ++i) statement.entries.push_back(copy);  // grows several times
        const BankStatement copied = statement;
        BankStatement taken = std::move(statement);
        for (const auto& entry : copied.entries) expect_full(entry, name, where.c_str());
        for (const auto& entry : taken.entries) expect_full(entry, name, where.c_str());
        EXPECT_EQ(copied, taken) << where;
    }
}

TEST(BankEntry, EmptyAndAbsentTextsStayApart) {
    // Each optional text in turn empty, every other one absent; then the reverse.
    struct Place {
        const char* name;
        std::optional<std::string_view> EntryTexts::*text;
        std::optional<std::string_view> (BankEntry::*read)() const noexcept;
    };
    const std::vector<Place> places{
        {"entry_id", &EntryTexts::entry_id, &BankEntry::entry_id},
        {"counterparty_name", &EntryTexts::counterparty_name, &BankEntry::counterparty_name},
        {"counterparty_iban", &EntryTexts::counterparty_iban, &BankEntry::counterparty_iban},
        {"counterparty_bic", &EntryTexts::counterparty_bic, &BankEntry::counterparty_bic},
        {"reference", &EntryTexts::reference, &BankEntry::reference},
        {"transaction_type", &EntryTexts::transaction_type, &BankEntry::transaction_type}};
    for (const Place& place : places) {
        EntryTexts only_empty;
        only_empty.*place.text = std::string_view();
        EntryTexts all_but_one{"", "", "", "", "x", "", ""};
        all_but_one.*place.text = std::nullopt;

        BankEntry a;
        a.set_texts(only_empty);
        BankEntry b;
        b.set_texts(all_but_one);
        const BankEntry a_copy = a;
        const BankEntry b_copy = b;
        for (const Place& other : places) {
            const bool same = &other == &place;
            EXPECT_EQ((a_copy.*other.read)(), same ? std::optional<std::string_view>("") : std::nullopt)
                << place.name << " / " << other.name;
            EXPECT_EQ((b_copy.*other.read)(), same ? std::nullopt : std::optional<std::string_view>(""))
                << place.name << " / " << other.name;
        }
        // A given empty text still views somewhere: a null view is bound as SQL NULL.
        EXPECT_NE((a_copy.*place.read)()->data(), nullptr) << place.name;
        EXPECT_NE(a_copy.description().data(), nullptr) << place.name;
        EXPECT_EQ(a_copy.texts(), only_empty) << place.name;
        EXPECT_EQ(b_copy.texts(), all_but_one) << place.name;
        EXPECT_NE(a, BankEntry()) << place.name;  // an empty text is not no text
    }
}

TEST(BankEntry, TextsMayBeSetFromTheLinesOwnTexts) {
    BankEntry entry = full_entry(std::string(300, 'n'));
    EntryTexts texts = entry.texts();  // views into the entry's own block
    texts.counterparty_name = std::nullopt;
    texts.description = *texts.reference;
    entry.set_texts(texts);
    EXPECT_EQ(entry.counterparty_name(), std::nullopt);
    EXPECT_EQ(entry.description(), "RF18");
    EXPECT_EQ(entry.counterparty_iban(), "NL91ABNA0417164300");
    EXPECT_EQ(entry.transaction_type(), "PMNT");
}

TEST(BankEntry, EveryDateComesBackAsSet) {
    const std::vector<core::Date> dates{core::Date(),
                                        ymd(core::Date::min_year, 1, 1),
                                        ymd(core::Date::max_year, 12, 31),
                                        ymd(-1, 12, 31),
                                        ymd(0, 2, 29),
                                        ymd(2024, 12, 31)};
    for (const core::Date& date : dates) {
        BankEntry entry;
        entry.set_date(date);
        EXPECT_EQ(entry.date(), date) << date.to_string();
        EXPECT_EQ(entry.value_date(), std::nullopt) << date.to_string();
        entry.set_value_date(date);
        EXPECT_EQ(entry.value_date(), date) << date.to_string();
        entry.set_value_date(std::nullopt);
        EXPECT_EQ(entry.value_date(), std::nullopt) << date.to_string();
    }
}

TEST(BankEntry, StaysSmallBesideItsTexts) {
    // What keeps a statement of minimal lines within a small multiple of its file.
    EXPECT_LE(sizeof(BankEntry), 40U);
}

}  // namespace
