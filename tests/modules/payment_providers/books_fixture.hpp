#pragma once
// A migrated database with the companies "acme" and "other" and small helpers that book
// invoices, stage bank lines and read event rows back, for the tests of payment matching,
// payout matching and the synchronisation runs.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/decimal.hpp"
#include "support/migrated_database.hpp"

namespace payments_test {

class BooksTest : public test_support::MigratedDatabaseTest {
protected:
    template <class... P>
    void exec(std::string_view sql, const P&... params) {
        auto done = pool_->execute(sql, params...);
        ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().to_string();
    }

    // One line on account 1300: amount, side, relation and invoice reference.
    struct Line {
        Line(std::string amount_text, std::string side_text = "Debit",
             std::optional<std::string> relation_id = std::nullopt, std::optional<std::string> invoice = std::nullopt)
            : amount(std::move(amount_text)),
              side(std::move(side_text)),
              relation(std::move(relation_id)),
              invoice_ref(std::move(invoice)) {}
        std::string amount;
        std::string side;
        std::optional<std::string> relation;
        std::optional<std::string> invoice_ref;
    };
    // Books transaction `id` of `company` on `date` as a sale of the sales journal VK: the lines
    // on the receivable 1300 and one turnover line on 8000 crediting what they debit.
    void book(std::string_view company, std::int64_t id, std::string_view date, const std::vector<Line>& lines) {
        exec(
            "INSERT OR IGNORE INTO ledger_accounts (company_id, id, description, account_type) VALUES (?1, '1300', "
            "'Debiteuren', 'Balance'), (?1, '8000', 'Omzet', 'ProfitLoss')",
            company);
        exec(
            "INSERT OR IGNORE INTO journals (company_id, id, description, journal_type) VALUES (?1, 'VK', 'Verkoop', "
            "'Sales')",
            company);
        exec(
            "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date) "
            "VALUES (?1, ?2, 'VK', 'Invoice', 1, 2024, ?3)",
            company, id, date);
        std::int64_t number = 0;
        core::Decimal debits;
        for (const Line& line : lines) {
            exec(
                "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
                "description, amount, debit_credit, relation_id, invoice_ref) VALUES (?1, ?2, ?3, '1300', ?4, "
                "'line', ?5, ?6, ?7, ?8)",
                company, id, ++number, date, line.amount, line.side, line.relation, line.invoice_ref);
            if (line.side == "Debit") debits = *debits.checked_add(*core::Decimal::parse(line.amount));
        }
        if (debits.is_zero()) return;
        exec(
            "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
            "description, amount, debit_credit) VALUES (?1, ?2, ?3, '8000', ?4, 'Omzet', ?5, 'Credit')",
            company, id, ++number, date, debits.to_string());
    }

    void relation(std::string_view company, std::string_view id) {
        exec("INSERT INTO relations (company_id, id, name) VALUES (?1, ?2, 'Klant')", company, id);
    }

    // Stages a bank line; returns its id.
    std::int64_t bank_line(std::string_view description, std::string_view amount, std::string_view side = "Credit",
                           std::string_view status = "unbooked", std::string_view company = "acme") {
        static int counter = 0;
        exec(
            "INSERT INTO bank_staging_lines (company_id, statement_date, amount, debit_credit, description, status, "
            "dedup_hash) VALUES (?1, '2024-03-15', ?2, ?3, ?4, ?5, ?6)",
            company, amount, side, description, status, "hash-" + std::to_string(++counter));
        auto row = pool_->query_optional("SELECT MAX(id) FROM bank_staging_lines");
        return row && *row ? (*row)->get_at<std::int64_t>(0).value_or(0) : 0;
    }

    // Returns the rows of a query with each row's columns joined by "|", NULL as "-".
    std::vector<std::string> rows(std::string_view sql) {
        auto found = pool_->query(sql);
        EXPECT_TRUE(found.has_value()) << sql;
        std::vector<std::string> out;
        if (!found) return out;
        for (const auto& row : *found) {
            std::string line;
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (i > 0) line += "|";
                auto value = row.get_at<std::optional<std::string>>(i);
                line += value && *value ? **value : "-";
            }
            out.push_back(line);
        }
        return out;
    }
};

}  // namespace payments_test
