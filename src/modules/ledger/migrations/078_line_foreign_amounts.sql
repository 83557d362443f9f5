-- Migration 078 (the ledger's own): a line of a base-currency booking may say what it counts for
-- in a foreign currency, as the payment in euro of a foreign invoice does: the currency and the
-- foreign amount it settles of the invoice. Both are NULL on every other line; a line of a booking
-- in a foreign currency has its foreign amount as its own amount. The index of the foreign items
-- takes the two columns, so the items are still read from it alone.
ALTER TABLE transaction_lines ADD COLUMN foreign_currency TEXT;
ALTER TABLE transaction_lines ADD COLUMN foreign_amount TEXT;
DROP INDEX IF EXISTS idx_transaction_lines_items;
CREATE INDEX IF NOT EXISTS idx_transaction_lines_items
    ON transaction_lines (company_id, account_id, relation_id, invoice_ref, debit_credit, transaction_id, amount,
                          base_amount, foreign_currency, foreign_amount)
    WHERE invoice_ref IS NOT NULL AND invoice_ref <> '';
ANALYZE idx_transaction_lines_items;
