-- Migration 078 (the ledger's own): a line of a base-currency booking may say what it counts for
-- in a foreign currency, as the payment in euro of a foreign invoice does: the currency and the
-- foreign amount it settles of the invoice. Both are NULL on every other line; a line of a booking
-- in a foreign currency has its foreign amount as its own amount.
ALTER TABLE transaction_lines ADD COLUMN foreign_currency TEXT;
ALTER TABLE transaction_lines ADD COLUMN foreign_amount TEXT;
-- The lines of an invoice by account, relation, invoice and side, with the booking and the
-- amounts the foreign items are summed from: the items' statement reads an account's lines of
-- invoices from here in the order of their key, and never the lines of no invoice. Each written
-- line of an invoice costs one more index entry. It replaces 077's first form, which lacked the
-- two columns, under a name of its own, so a later start finds it made and builds nothing.
DROP INDEX IF EXISTS idx_transaction_lines_items;
CREATE INDEX IF NOT EXISTS idx_transaction_lines_invoices
    ON transaction_lines (company_id, account_id, relation_id, invoice_ref, debit_credit, transaction_id, amount,
                          base_amount, foreign_currency, foreign_amount)
    WHERE invoice_ref IS NOT NULL AND invoice_ref <> '';
ANALYZE idx_transaction_lines_invoices;
