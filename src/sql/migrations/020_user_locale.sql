-- Migration 020: user locale
-- BCP 47 tag for formatting dates, numbers and amounts.
ALTER TABLE users ADD COLUMN locale TEXT NOT NULL DEFAULT 'nl-NL';
