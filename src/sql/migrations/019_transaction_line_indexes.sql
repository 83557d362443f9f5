-- Migration 019: transaction line indexes for account cards and open items
CREATE INDEX IF NOT EXISTS idx_tl_relation_invoice ON transaction_lines (company_id, relation_id, invoice_ref) WHERE invoice_ref IS NOT NULL;

ANALYZE;
