-- Migration 008: booking template matching
-- A template can be suggested for a relation, a counterparty account or a counterparty name.
ALTER TABLE booking_templates ADD COLUMN relation_id TEXT;
ALTER TABLE booking_templates ADD COLUMN match_iban TEXT;
ALTER TABLE booking_templates ADD COLUMN match_name_contains TEXT;

CREATE INDEX IF NOT EXISTS idx_templates_relation ON booking_templates (company_id, relation_id);
CREATE INDEX IF NOT EXISTS idx_templates_iban ON booking_templates (company_id, match_iban);
