-- Migration 028: dismissed OCR supplier rules
-- A dismissed rule is never proposed again; the time is kept for reporting.
ALTER TABLE ocr_supplier_rules ADD COLUMN dismissed_at TEXT;

CREATE INDEX IF NOT EXISTS idx_ocr_supplier_rules_active ON ocr_supplier_rules (company_id) WHERE dismissed_at IS NULL;
