-- Migration 040: mobile_captures (v0.50.7)
-- What a user typed with a receipt photographed on a phone; the photo itself is a
-- mailbox message in folder MOBILE. company_id is kept here too so the company
-- trigger and per-company queries need no join.
CREATE TABLE IF NOT EXISTS mobile_captures (
    mailbox_message_id INTEGER PRIMARY KEY REFERENCES mailbox_messages (id) ON DELETE CASCADE,
    company_id TEXT NOT NULL,
    amount TEXT,
    currency TEXT NOT NULL DEFAULT 'EUR',
    category TEXT,
    receipt_date TEXT,
    notes TEXT,
    captured_at TEXT NOT NULL DEFAULT (datetime('now')),
    captured_by TEXT
);

CREATE INDEX IF NOT EXISTS idx_mobile_captures_company
    ON mobile_captures (company_id);

CREATE TRIGGER IF NOT EXISTS trg_mobile_captures_company_fk
BEFORE INSERT ON mobile_captures
FOR EACH ROW
WHEN (SELECT 1 FROM companies WHERE id = NEW.company_id) IS NULL
BEGIN
    SELECT RAISE(ABORT, 'company_id does not reference an existing company');
END;

-- mailbox_attachments has no company_id: a company trigger on it would refuse every
-- attachment, so any such trigger is removed.
DROP TRIGGER IF EXISTS trg_mailbox_attachments_company_fk;
