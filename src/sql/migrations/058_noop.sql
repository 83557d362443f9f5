-- Migration 058: no schema change
-- Keeps its place in the numbering.
SELECT 1;
