-- Migration 024: reversing bookings (v0.29.0)
ALTER TABLE transactions ADD COLUMN reverses_id INTEGER;

CREATE INDEX IF NOT EXISTS idx_transactions_reverses ON transactions (company_id, reverses_id) WHERE reverses_id IS NOT NULL;
