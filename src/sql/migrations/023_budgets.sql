-- Migration 023: budgets (v0.25.0)
-- Planned amount per company, year, account and month; saving a cell upserts on the key.
CREATE TABLE IF NOT EXISTS budgets (
    company_id TEXT NOT NULL,
    fiscal_year INTEGER NOT NULL,
    account_id TEXT NOT NULL,
    month INTEGER NOT NULL CHECK (month BETWEEN 1 AND 12),
    amount TEXT NOT NULL,
    note TEXT,
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, fiscal_year, account_id, month)
);

CREATE INDEX IF NOT EXISTS idx_budgets_year ON budgets (company_id, fiscal_year);
