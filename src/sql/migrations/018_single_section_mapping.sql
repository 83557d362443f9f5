-- Migration 018: one annual report section per account
-- Keeps only the most recently added mapping of each account of a company.
DELETE FROM annual_report_section_accounts
WHERE rowid NOT IN (
    SELECT MAX(rowid) FROM annual_report_section_accounts GROUP BY company_id, account_id
);
