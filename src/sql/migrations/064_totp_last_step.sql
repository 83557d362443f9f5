-- Migration 064: the last accepted second-factor time step per user
-- A code is accepted once: a later code must come from a later step.
ALTER TABLE users ADD COLUMN totp_last_step INTEGER;
