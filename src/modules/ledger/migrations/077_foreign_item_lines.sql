-- Migration 077 (the ledger's own): the revaluation's foreign items read from indexes alone.
-- The lines of an invoice by account, relation, invoice and side, with the booking and the two
-- amounts the items are summed from: the items' statement reads an account's lines of invoices
-- from here in the order of their key, and never the lines of no invoice. The bookings by key
-- with the columns that say whether a line counts: each line's booking is one search here
-- instead of a search of the key and a read of the booking's row. Each written line of an invoice
-- and each booking costs one more index entry.
CREATE INDEX IF NOT EXISTS idx_transaction_lines_items
    ON transaction_lines (company_id, account_id, relation_id, invoice_ref, debit_credit, transaction_id, amount,
                          base_amount)
    WHERE invoice_ref IS NOT NULL AND invoice_ref <> '';
CREATE INDEX IF NOT EXISTS idx_transactions_items
    ON transactions (company_id, id, is_posted, currency, fiscal_year, period_number);
ANALYZE idx_transaction_lines_items;
ANALYZE idx_transactions_items;
