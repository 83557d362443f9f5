-- Migration 065: indexes for the caller lookup of every request
-- The session and API-key lookups search group memberships by user and keys by their hash.
CREATE INDEX IF NOT EXISTS idx_user_groups_user_id ON user_groups (user_id);
CREATE INDEX IF NOT EXISTS idx_api_keys_key_hash ON api_keys (key_hash);
