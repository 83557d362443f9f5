-- Migration 021: foreign-currency bookings (v0.17.0)
-- The rate applied when posting, and each line's amount in the base currency.
ALTER TABLE transactions ADD COLUMN exchange_rate TEXT;
ALTER TABLE transaction_lines ADD COLUMN base_amount TEXT;
