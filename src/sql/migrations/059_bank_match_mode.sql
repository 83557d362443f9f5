-- Migration 059: bank_match_rules.match_mode (v0.94)
-- Rules stored earlier read as 'like'.
ALTER TABLE bank_match_rules ADD COLUMN match_mode TEXT NOT NULL DEFAULT 'like' CHECK (match_mode IN ('like', 'regex'));
