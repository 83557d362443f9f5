-- Migration 071: the bank statement line that backs a payout
-- A payment service's payout (a settlement or a payout event) is tied to the one bank line that
-- received it. A line backs at most one payout and a payout at most one line; the claim is
-- written in the transaction that turns the payout into a draft and goes again when that link
-- goes: the event rejected, sent back to waiting or deleted.
CREATE TABLE IF NOT EXISTS payout_bank_lines (
    company_id TEXT NOT NULL,
    bank_line_id INTEGER NOT NULL,
    event_id TEXT NOT NULL,
    claimed_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, bank_line_id)
);

CREATE UNIQUE INDEX IF NOT EXISTS idx_payout_bank_lines_event ON payout_bank_lines (event_id);

CREATE TRIGGER IF NOT EXISTS trg_payout_bank_lines_company_fk
BEFORE INSERT ON payout_bank_lines
FOR EACH ROW
WHEN (SELECT 1 FROM companies WHERE id = NEW.company_id) IS NULL
BEGIN
    SELECT RAISE(ABORT, 'company_id does not reference an existing company');
END;

CREATE TRIGGER IF NOT EXISTS trg_payout_bank_lines_release_deleted
AFTER DELETE ON integration_events
FOR EACH ROW
BEGIN
    DELETE FROM payout_bank_lines WHERE event_id = OLD.id;
END;

CREATE TRIGGER IF NOT EXISTS trg_payout_bank_lines_release_unlinked
AFTER UPDATE OF match_status ON integration_events
FOR EACH ROW
WHEN NEW.match_status IS NULL OR NEW.match_status IN ('rejected', 'settlement_pending_bank')
BEGIN
    DELETE FROM payout_bank_lines WHERE event_id = NEW.id;
END;
