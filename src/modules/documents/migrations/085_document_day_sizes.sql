-- Migration 085: a company's documents by the time they were stored, with their sizes and uploaders
-- The day's upload budget sums the sizes of a company's documents stored since the day began and
-- counts one user's. The table's rows hold each document's bytes before the time and the uploader,
-- so the sum read every file of the day through; from this index it reads none.
CREATE INDEX IF NOT EXISTS idx_documents_day_sizes ON documents (company_id, uploaded_at, uploaded_by, size_bytes);
