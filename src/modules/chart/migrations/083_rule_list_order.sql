-- Migration 087: a company's account rules in the lists' orders
-- The rule lists answer a page at a time, a company's own rules ordered by type and prefix (then
-- id). Without these SQLite sorted every rule of the company for each page it answered.
CREATE INDEX IF NOT EXISTS idx_suggestion_rules_list ON account_suggestion_rules (company_id, account_type, prefix);
CREATE INDEX IF NOT EXISTS idx_exclusion_rules_list ON account_exclusion_rules (company_id, match_type, pattern);
