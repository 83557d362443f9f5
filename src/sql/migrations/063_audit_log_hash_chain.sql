-- Migration 063: audit_log hash chain (v0.95.31)
-- Rows cannot be updated, so a row gets its hash values in the insert that creates it;
-- older rows keep NULL and the chain passes over them.
ALTER TABLE audit_log ADD COLUMN prev_hash TEXT;
ALTER TABLE audit_log ADD COLUMN row_hash TEXT;
