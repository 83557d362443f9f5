#pragma once
// The statement the day's upload budget reads the company's stored documents with.

#include <string_view>

namespace documents::upload_budget {

// One row of two sums over the company's (?1) documents stored since ?2 (SQL text of a moment):
// their bytes, and the files `uploaded_by` ?3. It reads only idx_documents_day_sizes, never the
// rows that hold the files' bytes.
inline constexpr std::string_view documents_day_use_sql =
    "SELECT COALESCE(SUM(size_bytes), 0), COALESCE(SUM(uploaded_by IS ?3), 0) FROM documents WHERE company_id = ?1 "
    "AND uploaded_at >= ?2";

}  // namespace documents::upload_budget
