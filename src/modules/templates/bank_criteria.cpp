#include "modules/templates/store.hpp"
#include "sql/repository_support.hpp"

namespace templates::store {

core::DomainResult<std::vector<bank_rules::TemplateCriteria>> bank_criteria(sqlite::Pool& pool,
                                                                            std::string_view company_id) {
    auto rows = pool.query(
        "SELECT match_iban, match_name_contains, lines, relation_id FROM booking_templates WHERE company_id = ?1 AND "
        "(match_iban IS NOT NULL OR match_name_contains IS NOT NULL)",
        company_id);
    if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
    const auto text = [](const sqlite::Row& row, std::size_t index) {
        return row.get_at<std::optional<std::string>>(index).value_or(std::nullopt);
    };
    std::vector<bank_rules::TemplateCriteria> found;
    found.reserve(rows->size());
    for (const sqlite::Row& row : *rows) found.push_back({text(row, 0), text(row, 1), text(row, 2), text(row, 3)});
    return found;
}

}  // namespace templates::store
