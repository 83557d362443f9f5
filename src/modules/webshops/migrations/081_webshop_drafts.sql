-- Migration 081: webshop_drafts
-- The orders and refunds of a shop the company's shop integrations have drafted, under the
-- shop's address: a later paid status of the order, or a second integration of the same shop
-- (one deleted and made again), finds the draft that still stands and drafts nothing twice.
CREATE TABLE IF NOT EXISTS webshop_drafts (
    company_id TEXT NOT NULL,
    shop TEXT NOT NULL,
    item TEXT NOT NULL,
    integration_id TEXT NOT NULL,
    external_id TEXT NOT NULL,
    event_type TEXT NOT NULL,
    PRIMARY KEY (company_id, shop, item, integration_id, event_type)
);

CREATE TRIGGER IF NOT EXISTS trg_webshop_drafts_company_fk
BEFORE INSERT ON webshop_drafts
FOR EACH ROW
WHEN (SELECT 1 FROM companies WHERE id = NEW.company_id) IS NULL
BEGIN
    SELECT RAISE(ABORT, 'company_id does not reference an existing company');
END;
