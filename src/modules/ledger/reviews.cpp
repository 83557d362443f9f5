#include "modules/ledger/public/reviews.hpp"

namespace ledger {

namespace {

constexpr std::string_view set_review_sql =
    "UPDATE transactions SET review_status = ?1, review_note = ?2, reviewed_at = ?3, reviewed_by = ?4 WHERE "
    "company_id = ?5 AND id = ?6";
constexpr std::string_view review_sql =
    "SELECT t.review_status, t.review_note, t.reviewed_at, t.reviewed_by, u.display_name AS reviewer_display_name, "
    "u.username AS reviewer_username FROM transactions t LEFT JOIN users u ON u.id = t.reviewed_by WHERE "
    "t.company_id = ?1 AND t.id = ?2";

}  // namespace

core::DomainResult<std::size_t> set_review(sqlite::Pool& pool, const ReviewChange& change) {
    auto changed = pool.execute(set_review_sql, change.status, change.note, change.reviewed_at, change.reviewed_by,
                                change.company_id, change.transaction_id);
    if (!changed) return std::unexpected(core::DomainError::storage(changed.error().message));
    return *changed;
}

core::DomainResult<std::optional<StoredReview>> review_of(sqlite::Pool& pool, std::string_view company_id,
                                                          std::int64_t transaction_id) {
    auto row = pool.query_optional(review_sql, company_id, transaction_id);
    if (!row) return std::unexpected(core::DomainError::storage(row.error().message));
    if (!*row) return std::optional<StoredReview>();
    const auto text = [&](std::size_t index) -> std::optional<std::string> {
        auto value = (*row)->get_at<std::optional<std::string>>(index);
        return value ? *value : std::nullopt;
    };
    return std::optional<StoredReview>(StoredReview{text(0), text(1), text(2), text(3), text(4), text(5)});
}

}  // namespace ledger
