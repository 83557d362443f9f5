-- Migration 062: vat_return_status.rubrieken_json (v0.95.29)
-- The amounts filed per return box; NULL for returns marked filed before this column.
ALTER TABLE vat_return_status ADD COLUMN rubrieken_json TEXT;
