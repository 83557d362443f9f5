-- Migration 057: bank_match_rules (v0.85.0)
-- The user's own rules for bank lines; the matcher applies them before the patterns it
-- learns, so the user's intent wins over statistics.
CREATE TABLE IF NOT EXISTS bank_match_rules (
    id TEXT PRIMARY KEY,
    company_id TEXT NOT NULL,
    name TEXT NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    priority INTEGER NOT NULL DEFAULT 100,
    counterparty_iban_pattern TEXT,
    counterparty_name_pattern TEXT,
    description_pattern TEXT,
    amount_min TEXT,
    amount_max TEXT,
    direction TEXT NOT NULL DEFAULT 'any' CHECK (direction IN ('debit', 'credit', 'any')),
    target_account_id TEXT NOT NULL,
    target_relation_id TEXT,
    target_vat_code TEXT,
    confidence_override TEXT NOT NULL DEFAULT '0.95',
    note TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_bank_match_rules_company
    ON bank_match_rules (company_id, enabled, priority);

CREATE TRIGGER IF NOT EXISTS trg_bank_match_rules_company_fk
BEFORE INSERT ON bank_match_rules
FOR EACH ROW
BEGIN
    SELECT RAISE(ABORT, 'company_id_missing')
    WHERE NOT EXISTS (SELECT 1 FROM companies WHERE id = NEW.company_id);
END;
