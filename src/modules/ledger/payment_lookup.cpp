#include "modules/ledger/public/payment_lookup.hpp"

#include <optional>
#include <string>

#include "sql/repository_support.hpp"

namespace ledger::payment_lookup {
namespace {

// The sides of an item: the side of its owed line and the side that lessens it.
struct Sides {
    std::string_view owed;
    std::string_view lessens;
};

Sides sides_of(Owed owed) {
    if (owed == Owed::to_customer) return {"'Credit'", "'Debit'"};
    return {"'Debit'", "'Credit'"};
}

// The owed lines the selector (a condition on l and t, ?1 being the company) takes, with each
// one's open item in whole cents.
std::string owed_sql(std::string_view selector, std::string_view tail, Owed owed) {
    const Sides side = sides_of(owed);
    const std::string owed_side(side.owed);
    const std::string lessens_side(side.lessens);
    // The booking that makes a line owed. What a customer owes: a sale (a credit on the profit
    // and loss) outside the bank, cash and purchase journals, or a numbered debit of an opening
    // the books hold nowhere else. What the company owes a customer: a credit note of the sales
    // journal, which takes turnover back and books none (a purchase in the memorial debits the
    // profit and loss as well; a sale with a discount line credits it); never an opening, whose
    // credit may as well be a supplier's invoice.
    const std::string turnover_on =
        "EXISTS (SELECT 1 FROM transaction_lines m JOIN ledger_accounts p ON p.company_id = m.company_id AND p.id = "
        "m.account_id WHERE m.company_id = l.company_id AND m.transaction_id = l.transaction_id AND "
        "p.account_type = 'ProfitLoss' AND m.debit_credit = ";
    const std::string owed_by =
        owed == Owed::to_customer
            ? "COALESCE(j.journal_type, '') = 'Sales' AND " + turnover_on + "'Debit') AND NOT " + turnover_on +
                  "'Credit')"
            : "(CASE COALESCE(j.journal_type, '') WHEN 'Bank' THEN 0 WHEN 'Cash' THEN 0 WHEN 'Purchase' THEN 0 WHEN "
              "'Opening' THEN COALESCE(l.invoice_ref, '') <> '' AND NOT EXISTS (SELECT 1 FROM transaction_lines z "
              "JOIN transactions zt ON zt.company_id = z.company_id AND zt.id = z.transaction_id LEFT JOIN journals "
              "zj ON zj.company_id = zt.company_id AND zj.id = zt.journal_id WHERE z.company_id = l.company_id AND "
              "z.invoice_ref = l.invoice_ref AND z.account_id = l.account_id AND z.relation_id IS l.relation_id AND "
              "z.debit_credit = 'Debit' AND COALESCE(zj.journal_type, '') <> 'Opening') ELSE " +
                  turnover_on + "'Credit') END)";
    std::string sql =
        "WITH owed AS (SELECT l.transaction_id, l.line_nr, l.account_id, l.relation_id, NULLIF(l.invoice_ref, '') AS "
        "invoice_ref, COALESCE(j.journal_type, '') = 'Opening' AS opening FROM transaction_lines l JOIN transactions t "
        "ON t.company_id = l.company_id AND t.id = l.transaction_id JOIN ledger_accounts a ON a.company_id = "
        "l.company_id AND a.id = l.account_id LEFT JOIN journals j ON j.company_id = t.company_id AND j.id = "
        "t.journal_id WHERE l.company_id = ?1 AND l.debit_credit = " +
        owed_side + " AND a.account_type = 'Balance' AND t.is_posted = 1 AND " + owed_by + " AND ";
    sql += selector;
    // A numbered item: every posted line of its account, relation and number; an opening's line
    // of it only where the books hold the invoice nowhere else (an opened year restates what an
    // earlier year of the same books holds already). An unnumbered one: the line itself, less the
    // posted lines on the other side of its account and relation without a number that name its
    // booking as their document.
    sql +=
        "), items AS (SELECT o.*, CASE WHEN o.invoice_ref IS NOT NULL THEN (SELECT ledger_counted_cents(x.base_amount, "
        "x.amount, CASE x.debit_credit WHEN " +
        owed_side + " THEN 1 WHEN " + lessens_side +
        " THEN -1 ELSE 0 END) FROM transaction_lines x "
        "JOIN transactions y ON y.company_id = x.company_id AND y.id = x.transaction_id LEFT JOIN journals yj ON "
        "yj.company_id = y.company_id AND yj.id = y.journal_id WHERE x.company_id = ?1 AND x.invoice_ref = "
        "o.invoice_ref AND x.account_id = o.account_id AND x.relation_id IS o.relation_id AND y.is_posted = 1 AND "
        "(o.opening OR COALESCE(yj.journal_type, '') <> 'Opening')) ELSE (SELECT ledger_counted_cents(x.base_amount, "
        "x.amount, 1) FROM transaction_lines x WHERE x.company_id = ?1 AND x.transaction_id = o.transaction_id AND "
        "x.line_nr = o.line_nr) - COALESCE((SELECT ledger_counted_cents(x.base_amount, x.amount, 1) FROM "
        "transaction_lines x JOIN transactions y ON y.company_id = x.company_id AND y.id = x.transaction_id WHERE "
        "x.company_id = ?1 AND x.doc_ref = CAST(o.transaction_id AS TEXT) AND x.debit_credit = " +
        lessens_side +
        " AND x.account_id = o.account_id AND x.relation_id IS o.relation_id AND COALESCE(x.invoice_ref, '') = '' AND "
        "y.is_posted = 1), 0) END AS open_cents FROM owed o) SELECT transaction_id, line_nr, account_id, relation_id, "
        "invoice_ref, open_cents FROM items ";
    sql += tail;
    return sql;
}

core::DomainResult<std::vector<OwedItem>> read_items(const sqlite::Result<std::vector<sqlite::Row>>& rows) {
    if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
    std::vector<OwedItem> items;
    for (const sqlite::Row& row : *rows) {
        auto transaction = row.get<std::int64_t>("transaction_id");
        auto line = row.get<std::int64_t>("line_nr");
        auto account = row.get<std::string>("account_id");
        auto relation = row.get<std::optional<std::string>>("relation_id");
        auto reference = row.get<std::optional<std::string>>("invoice_ref");
        auto cents = row.get<std::int64_t>("open_cents");
        if (!transaction || !line || !account || !relation || !reference || !cents) {
            return std::unexpected(core::DomainError::storage("unreadable owed line"));
        }
        auto open = core::Decimal::from_scaled(*cents, 2);
        if (!open) return std::unexpected(core::DomainError::storage("owed amount out of range"));
        items.push_back({*transaction, *line, std::move(*account), std::move(*relation), std::move(*reference), *open});
    }
    return items;
}

constexpr std::string_view open_and_bounded = "WHERE open_cents >= 1 ORDER BY transaction_id, line_nr LIMIT 10";
static_assert(max_owed_items == 10);

}  // namespace

core::DomainResult<std::vector<OwedItem>> owed_lines_of(sqlite::Connection& connection, std::string_view company_id,
                                                        std::int64_t id, Owed owed) {
    static const std::string to_company = owed_sql("l.transaction_id = ?2", "ORDER BY line_nr", Owed::to_company);
    static const std::string to_customer = owed_sql("l.transaction_id = ?2", "ORDER BY line_nr", Owed::to_customer);
    return read_items(connection.query(owed == Owed::to_company ? to_company : to_customer, company_id, id));
}

core::DomainResult<std::vector<OwedItem>> owed_lines_of(sqlite::Pool& pool, std::string_view company_id,
                                                        std::int64_t id, Owed owed) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_sqlite::support::storage_error(connection.error()));
    return owed_lines_of(**connection, company_id, id, owed);
}

core::DomainResult<std::vector<OwedItem>> open_owed_with_number(sqlite::Pool& pool, std::string_view company_id,
                                                                std::string_view number, Owed owed) {
    static const std::string to_company = owed_sql("l.invoice_ref = ?2", open_and_bounded, Owed::to_company);
    static const std::string to_customer = owed_sql("l.invoice_ref = ?2", open_and_bounded, Owed::to_customer);
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_sqlite::support::storage_error(connection.error()));
    return read_items((*connection)->query(owed == Owed::to_company ? to_company : to_customer, company_id, number));
}

core::DomainResult<std::vector<OwedItem>> open_owed_near(sqlite::Pool& pool, std::string_view company_id,
                                                         std::string_view day, std::string_view amount, Owed owed) {
    static constexpr std::string_view near =
        "ABS(julianday(t.date) - julianday(?2)) <= 14 AND ledger_amount_near(COALESCE(l.base_amount, l.amount), ?3) = "
        "1";
    static const std::string to_company = owed_sql(near, open_and_bounded, Owed::to_company);
    static const std::string to_customer = owed_sql(near, open_and_bounded, Owed::to_customer);
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_sqlite::support::storage_error(connection.error()));
    return read_items(
        (*connection)->query(owed == Owed::to_company ? to_company : to_customer, company_id, day, amount));
}

core::DomainResult<std::vector<OwedItem>> open_owed_numbered(sqlite::Pool& pool, std::string_view company_id) {
    static const std::string sql = owed_sql("l.relation_id IS NOT NULL AND COALESCE(l.invoice_ref, '') <> ''",
                                            "WHERE open_cents >= 1 ORDER BY transaction_id, line_nr", Owed::to_company);
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_sqlite::support::storage_error(connection.error()));
    return read_items((*connection)->query(sql, company_id));
}

}  // namespace ledger::payment_lookup
