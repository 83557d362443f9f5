-- Migration 074 (the ledger's own): a period's posted bookings in date order. The first and last
-- date of a period, read at the two ends of its run here, tell a report bounded by dates whether
-- the period's kept totals serve it whole, not at all, or only its lines can answer; a booking's
-- date need not fall in its period, so the period's own dates cannot tell.
CREATE INDEX IF NOT EXISTS idx_transactions_period_date
    ON transactions (company_id, fiscal_year, period_number, is_posted, date);

ANALYZE idx_transactions_period_date;
