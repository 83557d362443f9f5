-- Migration 079: the staged lines of a day
-- Booking a bank line finds its staged line by the line's own date, side, description and amount,
-- whichever road staged it (an upload keys its lines by a hash of those, a bank feed by the
-- feed's own id). Without this each line booked would read every staged line of the company.
CREATE INDEX IF NOT EXISTS idx_bank_staging_company_date ON bank_staging_lines (company_id, statement_date);

ANALYZE idx_bank_staging_company_date;
