-- Migration 032: reset tokens do not survive a restart (v0.43.2)
-- Every token not yet used is marked used, at every start.
UPDATE password_reset_tokens SET used = 1 WHERE used = 0;
