-- Migration 073 (the ledger's own): a company's totals are built by the maintenance in steps of
-- whole periods, in the order of year and period, each step in a write of its own, instead of
-- inside a booking. While that runs, the company's row in ledger_totals_kept names the last
-- period summed: the writer keeps the totals of the periods up to it, the reports read the lines,
-- and the step after the last period clears both columns, which puts the totals in use. A change
-- of lines that does not keep the totals removes the row, as before, and the build starts again.
ALTER TABLE ledger_totals_kept ADD COLUMN built_year INTEGER;
ALTER TABLE ledger_totals_kept ADD COLUMN built_period INTEGER;
