-- Migration 082 (the accounts' own): a new second-factor secret waiting for its first code
-- A user whose second factor is on keeps signing in with the secret in totp_secret until a code of
-- the new one has been verified; only then does the new one take its place. Sealed as
-- totp_secret is.
ALTER TABLE users ADD COLUMN totp_pending_secret TEXT;
