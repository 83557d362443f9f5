-- Migration 076 (the ledger's own): the bookings a change of the books has taken out of the kept
-- totals, as ranges of booking ids, while that change runs. The ledger writes the rows inside its
-- write transaction and deletes them before it commits, so no other connection ever sees one.
-- A line or booking changed outside the ranges, by the ledger or anyone else, takes the company
-- out of the kept totals as before; one inside them is the change's own, whose bookings it puts
-- back into the totals itself. So a change that touches a booking it did not take out never finds
-- its totals marked kept afterwards.
CREATE TABLE IF NOT EXISTS ledger_books_open (
    company_id TEXT NOT NULL,
    first_id INTEGER NOT NULL,
    last_id INTEGER NOT NULL
);

DROP TRIGGER IF EXISTS trg_ledger_totals_line_insert;
DROP TRIGGER IF EXISTS trg_ledger_totals_line_delete;
DROP TRIGGER IF EXISTS trg_ledger_totals_line_update;
DROP TRIGGER IF EXISTS trg_ledger_totals_booking_delete;
DROP TRIGGER IF EXISTS trg_ledger_totals_booking_update;

CREATE TRIGGER IF NOT EXISTS trg_ledger_totals_line_insert
AFTER INSERT ON transaction_lines
FOR EACH ROW
WHEN NOT EXISTS (SELECT 1 FROM ledger_books_open o WHERE o.company_id = NEW.company_id
                 AND NEW.transaction_id BETWEEN o.first_id AND o.last_id)
BEGIN
    DELETE FROM ledger_totals_kept WHERE company_id = NEW.company_id;
END;

CREATE TRIGGER IF NOT EXISTS trg_ledger_totals_line_delete
AFTER DELETE ON transaction_lines
FOR EACH ROW
WHEN NOT EXISTS (SELECT 1 FROM ledger_books_open o WHERE o.company_id = OLD.company_id
                 AND OLD.transaction_id BETWEEN o.first_id AND o.last_id)
BEGIN
    DELETE FROM ledger_totals_kept WHERE company_id = OLD.company_id;
END;

CREATE TRIGGER IF NOT EXISTS trg_ledger_totals_line_update
AFTER UPDATE OF company_id, transaction_id, account_id, debit_credit, amount, base_amount ON transaction_lines
FOR EACH ROW
WHEN NOT EXISTS (SELECT 1 FROM ledger_books_open o WHERE o.company_id = OLD.company_id
                 AND OLD.transaction_id BETWEEN o.first_id AND o.last_id)
    OR NOT EXISTS (SELECT 1 FROM ledger_books_open o WHERE o.company_id = NEW.company_id
                   AND NEW.transaction_id BETWEEN o.first_id AND o.last_id)
BEGIN
    DELETE FROM ledger_totals_kept WHERE company_id IN (OLD.company_id, NEW.company_id);
END;

CREATE TRIGGER IF NOT EXISTS trg_ledger_totals_booking_delete
AFTER DELETE ON transactions
FOR EACH ROW
WHEN NOT EXISTS (SELECT 1 FROM ledger_books_open o WHERE o.company_id = OLD.company_id
                 AND OLD.id BETWEEN o.first_id AND o.last_id)
BEGIN
    DELETE FROM ledger_totals_kept WHERE company_id = OLD.company_id;
END;

CREATE TRIGGER IF NOT EXISTS trg_ledger_totals_booking_update
AFTER UPDATE OF company_id, id, fiscal_year, period_number, is_posted ON transactions
FOR EACH ROW
WHEN (OLD.company_id IS NOT NEW.company_id OR OLD.id IS NOT NEW.id OR OLD.fiscal_year IS NOT NEW.fiscal_year
      OR OLD.period_number IS NOT NEW.period_number OR OLD.is_posted IS NOT NEW.is_posted)
    AND (NOT EXISTS (SELECT 1 FROM ledger_books_open o WHERE o.company_id = OLD.company_id
                     AND OLD.id BETWEEN o.first_id AND o.last_id)
         OR NOT EXISTS (SELECT 1 FROM ledger_books_open o WHERE o.company_id = NEW.company_id
                        AND NEW.id BETWEEN o.first_id AND o.last_id))
BEGIN
    DELETE FROM ledger_totals_kept WHERE company_id IN (OLD.company_id, NEW.company_id);
END;
