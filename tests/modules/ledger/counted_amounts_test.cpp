// Reads that count lines in the base currency: the report builder's sums and the company's lines
// by account type, each line by its base amount where one reads, never an unreadable one as zero;
// and every other read of a stored amount, by the same rule.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/ledger/public/client_view.hpp"
#include "modules/ledger/public/company_books.hpp"
#include "modules/ledger/public/history.hpp"
#include "modules/ledger/public/posting.hpp"
#include "modules/ledger/public/report_sums.hpp"
#include "support/migrated_database.hpp"

namespace {

namespace reads = ledger::reads;

// acme's posted lines of 2024 on account 1000: amounts whose cents a binary floating-point product
// rounds down (1.005 * 100 is 100.4999..., 0.145 * 100 is 14.4999...), a foreign line counted by
// its base amount, and a line above the largest bookable amount; 8000 takes the other sides.
constexpr std::string_view books_sql = R"sql(
INSERT INTO companies (id, name) VALUES ('acme', 'Acme');
INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES
  ('acme', '1000', 'Kas', 'Balance'), ('acme', '4000', 'Kosten', 'ProfitLoss'),
  ('acme', '8000', 'Omzet', 'ProfitLoss');
INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'MEM', 'Memoriaal', 'Memorial');
INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date, is_posted) VALUES
  ('acme', 1, 'MEM', 'a', 1, 2024, '2024-01-10', 1),
  ('acme', 2, 'MEM', 'b', 2, 2024, '2024-02-10', 1),
  ('acme', 3, 'MEM', 'c', 2, 2024, '2024-02-11', 1);
INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, description, amount,
                               debit_credit, base_amount) VALUES
  ('acme', 1, 1, '1000', '2024-01-10', 'l', '1.005', 'Debit', NULL),
  ('acme', 1, 2, '1000', '2024-01-10', 'l', '0.145', 'Debit', NULL),
  ('acme', 1, 3, '8000', '2024-01-10', 'l', '1.15', 'Credit', NULL),
  ('acme', 2, 1, '1000', '2024-02-10', 'l', '100.00', 'Debit', '90.00'),
  ('acme', 2, 2, '8000', '2024-02-10', 'l', '100.00', 'Credit', '90.00'),
  ('acme', 3, 1, '1000', '2024-02-11', 'l', '1000000000000.00', 'Debit', NULL),
  ('acme', 3, 2, '8000', '2024-02-11', 'l', '1000000000000.00', 'Credit', NULL);
)sql";

class CountedAmountsTest : public test_support::MigratedDatabaseTest {
protected:
    std::string_view seed_sql() const override { return books_sql; }
};

reads::ReportSumsQuery query_of(reads::ReportMeasure measure) {
    reads::ReportSumsQuery query;
    query.company_id = "acme";
    query.measure = measure;
    query.from = "2024-01-01";
    query.to = "2024-12-31";
    query.order = reads::ReportOrder::code_asc;
    // The whole range, then January and February apart.
    query.columns = {std::nullopt, reads::DateWindow{2024, 1, 1, 2024, 1, 31},
                     reads::DateWindow{2024, 2, 1, 2024, 2, 29}};
    return query;
}

// "code: cents cents cents" per row.
std::vector<std::string> rows_text(const std::vector<reads::ReportSumsRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) {
        std::string line = row.code + ":";
        for (const auto cents : row.cents) line += " " + std::to_string(cents);
        out.push_back(line);
    }
    return out;
}

TEST_F(CountedAmountsTest, EveryLineCountsWithItsExactCents) {
    struct Case {
        reads::ReportMeasure measure;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        // 1.005 and 0.145 are 101 and 15 cents (half away from zero), not 100 and 14.
        {reads::ReportMeasure::debit_minus_credit, {"1000: 9116 116 9000", "8000: -9115 -115 -9000"}},
        {reads::ReportMeasure::credit_minus_debit, {"1000: -9116 -116 -9000", "8000: 9115 115 9000"}},
        {reads::ReportMeasure::debit_total, {"1000: 9116 116 9000", "8000: 0 0 0"}},
        {reads::ReportMeasure::credit_total, {"1000: 0 0 0", "8000: 9115 115 9000"}},
        {reads::ReportMeasure::line_count, {"1000: 400 200 200", "8000: 300 100 200"}},
    };
    for (const auto& c : cases) {
        auto rows = reads::report_sums(*pool_, query_of(c.measure));
        ASSERT_TRUE(rows) << rows.error().to_string();
        EXPECT_EQ(rows_text(*rows), c.rows) << static_cast<int>(c.measure);
    }
}

TEST_F(CountedAmountsTest, ManySmallLinesAddUpExactly) {
    // Ten thousand lines of 1.005 are 101 cents each: 10100.00, where a product in binary floating
    // point makes each 100 cents and the sum 100.00 short.
    std::string sql =
        "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
        "description, amount, debit_credit) VALUES ";
    for (int i = 0; i < 10000; ++i) {
        sql += (i == 0 ? "" : ",") + std::string("('acme', 2, ") + std::to_string(10 + i) +
               ", '4000', '2024-02-10', 'l', '1.005', 'Debit')";
    }
    ASSERT_NO_FATAL_FAILURE(execute(sql));
    auto query = query_of(reads::ReportMeasure::debit_total);
    query.account_ids = std::vector<std::string>{"4000"};
    auto rows = reads::report_sums(*pool_, query);
    ASSERT_TRUE(rows) << rows.error().to_string();
    EXPECT_EQ(rows_text(*rows), std::vector<std::string>{"4000: 1010000 0 1010000"});
}

TEST_F(CountedAmountsTest, AnAmountThatDoesNotReadFailsTheSumsInsteadOfCountingZero) {
    ASSERT_NO_FATAL_FAILURE(
        execute("UPDATE transaction_lines SET amount = '12,50' WHERE transaction_id = 1 AND line_nr = 2"));
    auto rows = reads::report_sums(*pool_, query_of(reads::ReportMeasure::debit_total));
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().kind(), core::DomainError::Kind::Storage);
    EXPECT_NE(rows.error().text().find("Invalid amount in DB"), std::string::npos) << rows.error().to_string();
    // A count reads no amount, so the line still counts.
    auto counted = reads::report_sums(*pool_, query_of(reads::ReportMeasure::line_count));
    ASSERT_TRUE(counted) << counted.error().to_string();
}

// "account side amount" per line.
std::vector<std::string> lines_text(const std::vector<ledger::CompanyLine>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(line.account_id + " " + line.side + " " + line.amount.to_string());
    return out;
}

TEST_F(CountedAmountsTest, CompanyLinesCarryTheAmountTheyCountWith) {
    ASSERT_NO_FATAL_FAILURE(
        execute("UPDATE transaction_lines SET base_amount = 'n/a' WHERE transaction_id = 2 AND line_nr = 2;"
                "UPDATE transaction_lines SET amount = ' 1.15 ' WHERE transaction_id = 1 AND line_nr = 3"));
    auto lines = ledger::lines_on_accounts_of_type(*pool_, "acme", formats::AccountType::ProfitLoss);
    ASSERT_TRUE(lines) << lines.error().text();
    // A base amount that does not read leaves the line its own amount; blanks around one are dropped.
    std::vector<std::string> texts = lines_text(*lines);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts,
              (std::vector<std::string>{"8000 Credit 1.15", "8000 Credit 100.00", "8000 Credit 1000000000000.00"}));

    ASSERT_NO_FATAL_FAILURE(
        execute("UPDATE transaction_lines SET amount = '12,50' WHERE transaction_id = 1 AND line_nr = 3"));
    auto refused = ledger::lines_on_accounts_of_type(*pool_, "acme", formats::AccountType::ProfitLoss);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), core::DomainError::Kind::Storage);
    EXPECT_NE(refused.error().text().find("Invalid amount in DB"), std::string::npos) << refused.error().text();
}

TEST_F(CountedAmountsTest, ARelationsVatAndRevenueAreSummedExactly) {
    // A thousand VAT lines of 0.1 are 100.0, which binary floating point misses; the revenue line
    // counts as well; a debit line is no credit and is not read.
    std::string sql =
        "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES "
        "('acme', '1500', 'Af te dragen btw', 'Balance');"
        "INSERT INTO vat_codes (company_id, id, description, rate, to_pay_account_id) VALUES "
        "('acme', 'V21', 'Hoog', '21', '1500');"
        "UPDATE transaction_lines SET relation_id = 'R1' WHERE transaction_id = 1;"
        "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, description, "
        "amount, debit_credit, relation_id) VALUES ('acme', 1, 9, '1500', '2024-01-10', 'l', 'n/a', 'Debit', 'R1')";
    for (int i = 0; i < 1000; ++i) {
        sql += ",('acme', 1, " + std::to_string(10 + i) + ", '1500', '2024-01-10', 'l', '0.1', 'Credit', 'R1')";
    }
    ASSERT_NO_FATAL_FAILURE(execute(sql));
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection);
    // The accounts the VAT codes pay to, as the VAT module tells them.
    const std::vector<std::string> vat_accounts{"1500"};
    auto totals = ledger::reads::relation_vat_revenue_totals(**connection, "acme", "2024-01-01", "2024-12-31", "R1",
                                                             vat_accounts);
    ASSERT_TRUE(totals) << totals.error().text();
    EXPECT_EQ(totals->vat.to_string(), "100.0");
    EXPECT_EQ(totals->revenue.to_string(), "1.15");
    // Without VAT accounts no line is VAT; the balance account 1500 is no revenue either.
    auto without_vat = ledger::reads::relation_vat_revenue_totals(**connection, "acme", "2024-01-01", "2024-12-31",
                                                                  "R1", std::vector<std::string>{});
    ASSERT_TRUE(without_vat) << without_vat.error().text();
    EXPECT_TRUE(without_vat->vat.is_zero());
    EXPECT_EQ(without_vat->revenue.to_string(), "1.15");

    // A credit line the sums take whose amount does not read fails them instead of adding zero.
    ASSERT_NO_FATAL_FAILURE(
        execute("UPDATE transaction_lines SET amount = 'veel' WHERE transaction_id = 1 AND line_nr = 10"));
    auto refused = ledger::reads::relation_vat_revenue_totals(**connection, "acme", "2024-01-01", "2024-12-31", "R1",
                                                              vat_accounts);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), core::DomainError::Kind::Storage);
}

// Each road out of the ledger that reads stored amounts, as the amounts it read ("a b c").
struct AmountReader {
    const char* name;
    std::function<core::DomainResult<std::string>(sqlite::Pool&)> read;
};

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts) out += (out.empty() ? "" : " ") + text;
    return out;
}

template <class T, class Text>
core::DomainResult<std::string> shown_read(core::DomainResult<T> read, Text text) {
    if (!read) return std::unexpected(std::move(read.error()));
    return text(*read);
}

template <class T>
std::string amounts_text(const std::vector<T>& items, const std::function<std::string(const T&)>& amount) {
    std::vector<std::string> texts;
    for (const auto& item : items) texts.push_back(amount(item));
    return joined(texts);
}

const std::vector<AmountReader>& amount_readers() {
    static const std::vector<AmountReader> all = {
        {"the approval summary's debit total",
         [](sqlite::Pool& pool) {
             return shown_read(ledger::booking_summary(pool, "acme", 1),
                               [](const std::optional<ledger::BookingSummary>& s) -> core::DomainResult<std::string> {
                                   if (!s) return "none";
                                   if (!s->debit_total) return std::unexpected(s->debit_total.error());
                                   return s->debit_total->to_string();
                               });
         }},
        {"the client portal's debit totals",
         [](sqlite::Pool& pool) {
             const std::vector<std::int64_t> ids{1, 3};
             return shown_read(ledger::client_view::debit_totals(pool, "acme", ids),
                               [](const std::map<std::int64_t, core::DomainResult<core::Decimal>>& totals)
                                   -> core::DomainResult<std::string> {
                                   std::vector<std::string> texts;
                                   for (const auto& [id, total] : totals) {
                                       if (!total) return std::unexpected(total.error());
                                       texts.push_back(std::to_string(id) + ":" + total->to_string());
                                   }
                                   return joined(texts);
                               });
         }},
        {"the amount history",
         [](sqlite::Pool& pool) -> core::DomainResult<std::string> {
             auto connection = pool.acquire();
             if (!connection) return std::unexpected(core::DomainError::storage(connection.error().message));
             return shown_read(reads::line_amount_history(**connection, "acme", "2024-01-01", "2024-12-31", "1000",
                                                          "R1", reads::DebitCredit::Debit),
                               [](const std::vector<core::Decimal>& amounts) {
                                   return amounts_text<core::Decimal>(amounts, &core::Decimal::to_string);
                               });
         }},
        {"the duplicate check's debit amounts",
         [](sqlite::Pool& pool) {
             return shown_read(reads::debit_amounts(pool, "acme", 1), [](const std::vector<core::Decimal>& amounts) {
                 return amounts_text<core::Decimal>(amounts, &core::Decimal::to_string);
             });
         }},
        {"the anomaly list's lines",
         [](sqlite::Pool& pool) {
             return shown_read(reads::review_lines(pool, "acme", 2024),
                               [](const std::vector<reads::ReviewLine>& lines) {
                                   return amounts_text<reads::ReviewLine>(
                                       lines, [](const reads::ReviewLine& line) { return line.amount.to_string(); });
                               });
         }},
        {"the audit file's lines",
         [](sqlite::Pool& pool) {
             return shown_read(
                 reads::export_lines(pool, "acme", 2024, 1, 2), [](const std::vector<reads::ExportLine>& lines) {
                     return amounts_text<reads::ExportLine>(lines, [](const reads::ExportLine& line) {
                         return line.amount.to_string() + (line.base_amount ? "/" + line.base_amount->to_string() : "");
                     });
                 });
         }},
    };
    return all;
}

TEST_F(CountedAmountsTest, EveryReaderOfAStoredAmountRefusesOneThatDoesNotRead) {
    // Read by the ledger's rule, blanks around an amount and an amount stored as a number read;
    // before, some roads took the padded amount for none.
    ASSERT_NO_FATAL_FAILURE(
        execute("UPDATE transaction_lines SET relation_id = 'R1' WHERE transaction_id = 1;"
                "UPDATE transaction_lines SET amount = ' 1.005 ' WHERE transaction_id = 1 AND line_nr = 1;"
                "UPDATE transaction_lines SET base_amount = 90 WHERE transaction_id = 2 AND line_nr = 2"));
    const std::vector<std::string> readable = {
        "1.150",
        "1:1.150 3:1000000000000.00",
        "1.005 0.145",
        "1.005 0.145",
        "1.005 0.145 1.15 90.00 90 1000000000000.00 1000000000000.00",
        "1.005 0.145 1.15 100.00/90.00 100.00/90",
    };
    ASSERT_EQ(readable.size(), amount_readers().size());
    for (std::size_t i = 0; i < readable.size(); ++i) {
        const auto& reader = amount_readers()[i];
        auto read = reader.read(*pool_);
        ASSERT_TRUE(read) << reader.name << ": " << read.error().to_string();
        EXPECT_EQ(*read, readable[i]) << reader.name;
    }

    // A debit line of booking 1 whose amount does not read: every road fails as Storage (the
    // totals per booking for booking 1), none leaves the line out or counts it as zero.
    ASSERT_NO_FATAL_FAILURE(
        execute("UPDATE transaction_lines SET amount = '0,145' WHERE transaction_id = 1 AND line_nr = 2"));
    for (const auto& reader : amount_readers()) {
        auto read = reader.read(*pool_);
        ASSERT_FALSE(read) << reader.name << " read " << *read;
        EXPECT_EQ(read.error().kind(), core::DomainError::Kind::Storage) << reader.name;
        EXPECT_NE(read.error().text().find("Invalid amount in DB"), std::string::npos)
            << reader.name << ": " << read.error().to_string();
    }
    // The totals per booking fail that booking's alone: the summary keeps its head, the other
    // booking its total.
    auto summary = ledger::booking_summary(*pool_, "acme", 1);
    ASSERT_TRUE(summary && *summary);
    EXPECT_EQ((*summary)->description, "a");
    EXPECT_FALSE((*summary)->debit_total);
    const std::vector<std::int64_t> ids{1, 3};
    auto totals = ledger::client_view::debit_totals(*pool_, "acme", ids);
    ASSERT_TRUE(totals) << totals.error().to_string();
    ASSERT_EQ(totals->size(), 2u);
    EXPECT_FALSE(totals->at(1));
    ASSERT_TRUE(totals->at(3));
    EXPECT_EQ(totals->at(3)->to_string(), "1000000000000.00");
}

}  // namespace
