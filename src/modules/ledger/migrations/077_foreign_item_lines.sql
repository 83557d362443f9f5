-- Migration 077 (the ledger's own): the revaluation's foreign items read from indexes alone.
-- The bookings by key with the columns that say whether a line counts: each line's booking is one
-- search here instead of a search of the key and a read of the booking's row. Each booking costs
-- one more index entry. The lines' index of invoices this script made first is 078's now: the
-- scripts are replayed at every start, so one made here would be dropped and built again by 078
-- at each of them.
CREATE INDEX IF NOT EXISTS idx_transactions_items
    ON transactions (company_id, id, is_posted, currency, fiscal_year, period_number);
ANALYZE idx_transactions_items;
