-- Migration 033: API key prefix (v0.43.4)
-- The first characters of a key in plain text find its row before the one hash check.
ALTER TABLE api_keys ADD COLUMN key_prefix TEXT;

CREATE INDEX IF NOT EXISTS idx_api_keys_prefix ON api_keys (key_prefix) WHERE key_prefix IS NOT NULL;
