-- Migration 068: currency revaluations
-- What each revaluation booking moved every open foreign-currency item by. The next revaluation
-- adds these to the item's booked base value, so a repeated run books nothing and a later one only
-- the change since.
CREATE TABLE IF NOT EXISTS currency_revaluations (
    company_id TEXT NOT NULL,
    transaction_id INTEGER NOT NULL,
    item_nr INTEGER NOT NULL,
    fiscal_year INTEGER NOT NULL,
    period_number INTEGER NOT NULL,
    as_of TEXT NOT NULL,
    account_id TEXT NOT NULL,
    relation_id TEXT,
    invoice_ref TEXT,
    currency TEXT NOT NULL,
    original_amount TEXT NOT NULL,
    rate TEXT NOT NULL,
    delta TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (company_id, transaction_id, item_nr)
);

CREATE INDEX IF NOT EXISTS idx_currency_revaluations_period
    ON currency_revaluations (company_id, fiscal_year, period_number);

CREATE TRIGGER IF NOT EXISTS trg_currency_revaluations_company_fk
BEFORE INSERT ON currency_revaluations
FOR EACH ROW
WHEN (SELECT 1 FROM companies WHERE id = NEW.company_id) IS NULL
BEGIN
    SELECT RAISE(ABORT, 'company_id does not reference an existing company');
END;
