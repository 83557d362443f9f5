-- Migration 067: a year's bookings in the list's orders
-- The transaction list of one fiscal year, newest first or by date, reads its page from these in
-- order. Without them SQLite walks every booking of the company in that order until it has found
-- a page of the year, which on books of many years reads most of them.
CREATE INDEX IF NOT EXISTS idx_transactions_year_id ON transactions (company_id, fiscal_year, id);
CREATE INDEX IF NOT EXISTS idx_transactions_year_date ON transactions (company_id, fiscal_year, date);

ANALYZE idx_transactions_year_id;
ANALYZE idx_transactions_year_date;
