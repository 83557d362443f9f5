/*
 * Stores a review on a transaction's own row and reads it back, with the reviewer's names added.
 * Those names come through a process-wide hook, so this code needs no query of its own for them. A
 * reader has to be registered before a review that names a reviewer can be read in full.
 */
#include "modules/ledger/public/reviews.hpp"

#include "core/hook.hpp"
#include "modules/ledger/public/reviewer_names.hpp"

namespace ledger {

namespace {

constexpr std::string_view set_review_sql =
    "UPDATE transactions SET review_status = ?1, review_note = ?2, reviewed_at = ?3, reviewed_by = ?4 WHERE "
    "company_id = ?5 AND id = ?6";
// The column order is what review_of relies on when it picks fields by index 0 to 3.
constexpr std::string_view review_sql =
    "SELECT review_status, review_note, reviewed_at, reviewed_by FROM transactions WHERE company_id = ?1 AND id = ?2";

core::DomainError no_reviewer_names_reader() {
    return core::DomainError::internal("the names of the reviewers cannot be read");
}

constinit core::Hook<ReviewerNamesReader> reviewer_names{&no_reviewer_names_reader};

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
    // An empty optional means no such transaction in this company; a row without a review still
    // gives a StoredReview, with its fields empty.
    if (!*row) return std::optional<StoredReview>();
    const auto text = [&](std::size_t index) -> std::optional<std::string> {
        auto value = (*row)->get_at<std::optional<std::string>>(index);
        return value ? *value : std::nullopt;
    };
    StoredReview review{text(0), text(1), text(2), text(3), std::nullopt, std::nullopt};
    if (review.reviewed_by) {
        auto names = reviewer_names.call(pool, *review.reviewed_by);
        // A failed name lookup fails the whole read, while a reviewer without names keeps the
        // stored reviewed_by and leaves both name fields empty.
        if (!names) return std::unexpected(std::move(names.error()));
        if (*names) {
            review.reviewer_display_name = (*names)->display_name;
            review.reviewer_username = (*names)->username;
        }
    }
    return std::optional<StoredReview>(std::move(review));
}

ReviewerNamesReader register_reviewer_names_reader(ReviewerNamesReader reader) noexcept {
    return reviewer_names.install(reader);
}

}  // namespace ledger
