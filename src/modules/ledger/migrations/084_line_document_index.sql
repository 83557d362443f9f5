-- Migration 084 (the ledger's own): the lines that name a booking as their document, found by it.
-- A payment of an item without a number names the booking it pays so; what is still open on that
-- item is read from them for every payment matched, and without this index each such read would
-- walk every line of the item's account.
CREATE INDEX IF NOT EXISTS idx_transaction_lines_doc_ref ON transaction_lines (company_id, doc_ref)
    WHERE doc_ref IS NOT NULL;
