-- Migration 034: mailbox acceptance filters (v0.46.37)
CREATE TABLE IF NOT EXISTS mailbox_filters (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    company_id TEXT NOT NULL,
    name TEXT NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    sender_pattern TEXT,
    subject_pattern TEXT,
    require_attachment TEXT NOT NULL DEFAULT 'any' CHECK (require_attachment IN ('any', 'yes', 'no')),
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_mailbox_filters_company ON mailbox_filters (company_id, enabled);

CREATE TRIGGER IF NOT EXISTS trg_mailbox_filters_company_fk
BEFORE INSERT ON mailbox_filters
FOR EACH ROW
WHEN (SELECT 1 FROM companies WHERE id = NEW.company_id) IS NULL
BEGIN
    SELECT RAISE(ABORT, 'company_id does not reference an existing company');
END;

-- Every company gets the filter mode; a company that has it keeps its value.
INSERT OR IGNORE INTO settings (company_id, key, value, description)
SELECT id, 'mailbox_filter_mode', 'permissive', 'Hoe mailbox-filters mailen accepteren: permissive (default — alles met bijlage) of whitelist (alleen mails die een filter matchen).'
FROM companies;
