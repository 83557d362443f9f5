-- Migration 017: partners' profit shares per fiscal year
-- A row overrides the stakeholder's default share for its year; writers upsert on the key.
CREATE TABLE IF NOT EXISTS partner_profit_shares (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id TEXT NOT NULL,
    stakeholder_id TEXT NOT NULL REFERENCES stakeholders (id) ON DELETE CASCADE,
    fiscal_year INTEGER NOT NULL,
    share_pct TEXT NOT NULL,
    fixed_interest_amount TEXT NOT NULL DEFAULT '0',
    notes TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE (company_id, stakeholder_id, fiscal_year)
);

CREATE INDEX IF NOT EXISTS idx_profit_shares_year ON partner_profit_shares (company_id, fiscal_year);
CREATE INDEX IF NOT EXISTS idx_profit_shares_stakeholder ON partner_profit_shares (stakeholder_id, fiscal_year);
