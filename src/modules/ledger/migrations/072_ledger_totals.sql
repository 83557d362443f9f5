-- Migration 072 (the ledger's own): the totals of the posted lines per company, fiscal year,
-- period, account and side, which the reports read instead of every line of the year.
-- A row holds the sums of the lines' counted amounts as exact decimal text, all lines and those
-- within the largest bookable amount apart, each with the number of lines at the sum's scale
-- (so that a line taken out can tell whether the sum keeps its scale). `unreadable` counts the
-- lines whose amount does not read, or whose sum left the decimal range: a read that meets one
-- answers from the lines, as they fail it.
CREATE TABLE IF NOT EXISTS ledger_totals (
    company_id TEXT NOT NULL,
    fiscal_year INTEGER NOT NULL,
    period_number INTEGER NOT NULL,
    account_id TEXT NOT NULL,
    debit_credit TEXT NOT NULL,
    lines INTEGER NOT NULL,
    unreadable INTEGER NOT NULL,
    total TEXT NOT NULL,
    total_lines INTEGER NOT NULL,
    total_top INTEGER NOT NULL,
    bounded TEXT NOT NULL,
    bounded_lines INTEGER NOT NULL,
    bounded_top INTEGER NOT NULL,
    PRIMARY KEY (company_id, fiscal_year, period_number, account_id, debit_credit)
) WITHOUT ROWID;

-- The companies whose totals are kept. The books of a company without a row here (books this
-- migration found, a database that came in whole) are read line by line until its totals are
-- built again; the ledger's background maintenance builds them (migration 073 tells how far).
CREATE TABLE IF NOT EXISTS ledger_totals_kept (
    company_id TEXT NOT NULL PRIMARY KEY
) WITHOUT ROWID;

CREATE TRIGGER IF NOT EXISTS trg_ledger_totals_company_fk
BEFORE INSERT ON ledger_totals
FOR EACH ROW
WHEN (SELECT 1 FROM companies WHERE id = NEW.company_id) IS NULL
BEGIN
    SELECT RAISE(ABORT, 'company_id does not reference an existing company');
END;

CREATE TRIGGER IF NOT EXISTS trg_ledger_totals_kept_company_fk
BEFORE INSERT ON ledger_totals_kept
FOR EACH ROW
WHEN (SELECT 1 FROM companies WHERE id = NEW.company_id) IS NULL
BEGIN
    SELECT RAISE(ABORT, 'company_id does not reference an existing company');
END;

-- Whatever changes lines without keeping the totals (a company copy, a large import, a statement
-- of another tool) takes the company out of the kept ones; the writer, which keeps them, puts it
-- back before it commits.
CREATE TRIGGER IF NOT EXISTS trg_ledger_totals_line_insert
AFTER INSERT ON transaction_lines
FOR EACH ROW
BEGIN
    DELETE FROM ledger_totals_kept WHERE company_id = NEW.company_id;
END;

CREATE TRIGGER IF NOT EXISTS trg_ledger_totals_line_delete
AFTER DELETE ON transaction_lines
FOR EACH ROW
BEGIN
    DELETE FROM ledger_totals_kept WHERE company_id = OLD.company_id;
END;

CREATE TRIGGER IF NOT EXISTS trg_ledger_totals_line_update
AFTER UPDATE OF company_id, transaction_id, account_id, debit_credit, amount, base_amount ON transaction_lines
FOR EACH ROW
BEGIN
    DELETE FROM ledger_totals_kept WHERE company_id IN (OLD.company_id, NEW.company_id);
END;

CREATE TRIGGER IF NOT EXISTS trg_ledger_totals_booking_delete
AFTER DELETE ON transactions
FOR EACH ROW
BEGIN
    DELETE FROM ledger_totals_kept WHERE company_id = OLD.company_id;
END;

CREATE TRIGGER IF NOT EXISTS trg_ledger_totals_booking_update
AFTER UPDATE OF company_id, id, fiscal_year, period_number, is_posted ON transactions
FOR EACH ROW
WHEN OLD.company_id IS NOT NEW.company_id OR OLD.id IS NOT NEW.id OR OLD.fiscal_year IS NOT NEW.fiscal_year
    OR OLD.period_number IS NOT NEW.period_number OR OLD.is_posted IS NOT NEW.is_posted
BEGIN
    DELETE FROM ledger_totals_kept WHERE company_id IN (OLD.company_id, NEW.company_id);
END;
