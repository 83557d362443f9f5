-- Migration 069 (the ledger's own): the number of bookings of each company and fiscal year, kept as they change
-- Every page of the transaction list answers with the exact number of bookings it matches. For
-- the list of a whole year or of all years that number came from one index entry per booking,
-- so a page of books with half a million bookings cost a hundred times one of five thousand.
-- The triggers below keep the number with every insert, delete and move of a booking, whoever
-- writes it (the booking writer, a company copy, a restore into a scenario). A writer that sets
-- them aside for a large write counts its company again before it commits.
CREATE TABLE IF NOT EXISTS booking_counts (
    company_id TEXT NOT NULL,
    fiscal_year INTEGER NOT NULL,
    bookings INTEGER NOT NULL,
    PRIMARY KEY (company_id, fiscal_year)
) WITHOUT ROWID;

CREATE TRIGGER IF NOT EXISTS trg_booking_counts_company_fk
BEFORE INSERT ON booking_counts
FOR EACH ROW
WHEN (SELECT 1 FROM companies WHERE id = NEW.company_id) IS NULL
BEGIN
    SELECT RAISE(ABORT, 'company_id does not reference an existing company');
END;

-- Counted once from the books this migration finds: the table is empty only before its first
-- run (a company's counts stay as rows of 0 when its bookings go). The script is replayed at
-- every start, so the look at the table is the outer loop of a CROSS JOIN (which SQLite keeps in
-- the order written): once it finds a row the bookings are never opened. Tested per booking,
-- the same look cost a scan of the whole period index before the server could listen.
INSERT INTO booking_counts (company_id, fiscal_year, bookings)
SELECT t.company_id, t.fiscal_year, COUNT(*)
FROM (SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM booking_counts)) AS first_run
CROSS JOIN transactions t
WHERE EXISTS (SELECT 1 FROM companies c WHERE c.id = t.company_id)
GROUP BY t.company_id, t.fiscal_year;

CREATE TRIGGER IF NOT EXISTS trg_transactions_count_insert
AFTER INSERT ON transactions
FOR EACH ROW
BEGIN
    INSERT INTO booking_counts (company_id, fiscal_year, bookings) VALUES (NEW.company_id, NEW.fiscal_year, 1)
    ON CONFLICT (company_id, fiscal_year) DO UPDATE SET bookings = bookings + 1;
END;

CREATE TRIGGER IF NOT EXISTS trg_transactions_count_delete
AFTER DELETE ON transactions
FOR EACH ROW
BEGIN
    UPDATE booking_counts SET bookings = bookings - 1
    WHERE company_id = OLD.company_id AND fiscal_year = OLD.fiscal_year;
END;

CREATE TRIGGER IF NOT EXISTS trg_transactions_count_move
AFTER UPDATE OF company_id, fiscal_year ON transactions
FOR EACH ROW
WHEN OLD.company_id IS NOT NEW.company_id OR OLD.fiscal_year IS NOT NEW.fiscal_year
BEGIN
    UPDATE booking_counts SET bookings = bookings - 1
    WHERE company_id = OLD.company_id AND fiscal_year = OLD.fiscal_year;
    -- An update is not held to a known company; a booking moved to none is nobody's list.
    INSERT INTO booking_counts (company_id, fiscal_year, bookings)
    SELECT NEW.company_id, NEW.fiscal_year, 1 WHERE EXISTS (SELECT 1 FROM companies WHERE id = NEW.company_id)
    ON CONFLICT (company_id, fiscal_year) DO UPDATE SET bookings = bookings + 1;
END;

-- Indexes that repeat another one: every booking updated them and every large import built them
-- again, for no plan the other one does not serve as well. The first has the columns of
-- idx_transaction_lines_account, the second those that lead the lines' primary key, the third
-- those that lead idx_transactions_journal_year.
DROP INDEX IF EXISTS idx_tl_account_year;
DROP INDEX IF EXISTS idx_tl_transaction;
DROP INDEX IF EXISTS idx_transactions_journal;
