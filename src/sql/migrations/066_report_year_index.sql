-- Migration 066: the yearly reports walk a year's posted bookings in id order from one index,
-- so each booking's lines are then read in the order they were written.
CREATE INDEX IF NOT EXISTS idx_transactions_year_posted
    ON transactions (company_id, fiscal_year, is_posted, id, date, period_number);
ANALYZE;
