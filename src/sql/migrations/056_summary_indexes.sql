-- Migration 056: indexes for date-range counts and unposted bookings
-- The weekly summary counts received mail by date.
CREATE INDEX IF NOT EXISTS idx_mailbox_received
    ON mailbox_messages (company_id, received_at);
CREATE INDEX IF NOT EXISTS idx_transactions_unposted
    ON transactions (company_id, fiscal_year) WHERE is_posted = 0;

ANALYZE;
