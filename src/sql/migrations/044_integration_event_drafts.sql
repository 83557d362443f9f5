-- Migration 044: booking proposals on integration events (v0.55.2)
-- All nullable so that events stored earlier need no rewrite.
ALTER TABLE integration_events ADD COLUMN match_confidence TEXT;
ALTER TABLE integration_events ADD COLUMN match_reasons_json TEXT;
ALTER TABLE integration_events ADD COLUMN suggested_lines_json TEXT;
ALTER TABLE integration_events ADD COLUMN matched_invoice_id TEXT;
ALTER TABLE integration_events ADD COLUMN matched_relation_id TEXT;
ALTER TABLE integration_events ADD COLUMN match_status TEXT;

-- The list of drafts waiting for review.
CREATE INDEX IF NOT EXISTS idx_integration_events_pending
    ON integration_events (company_id, match_status, processed_at DESC) WHERE match_status = 'pending_review';
-- Events of one invoice, to catch double matches before confirmation.
CREATE INDEX IF NOT EXISTS idx_integration_events_invoice
    ON integration_events (matched_invoice_id) WHERE matched_invoice_id IS NOT NULL;
