#pragma once
// The findings of the anomaly list an accountant has dismissed, per company: a dismissed kind of
// finding on a transaction stays off the list. One pooled connection per call; thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace journal::anomaly_dismissals {

// One dismissed finding: the transaction and the kind ("amount_outlier", ...).
struct Dismissal {
    std::int64_t transaction_id = 0;
    std::string anomaly_type;
};

// Records the dismissal at `at` by `user` (replacing an earlier one of the same finding). Storage
// with the database's text on failure, such as an unknown company.
[[nodiscard]] core::DomainResult<void> dismiss(sqlite::Pool& pool, std::string_view company_id,
                                               std::int64_t transaction_id, std::string_view anomaly_type,
                                               const std::optional<std::string>& user, std::string_view at);

// Drops every dismissal of the transaction: a dismissal holds for the booking as it was, so a
// changed one may be flagged again. Storage on failure.
[[nodiscard]] core::DomainResult<void> forget(sqlite::Pool& pool, std::string_view company_id,
                                              std::int64_t transaction_id);

// Returns the company's dismissals in storage order. Storage on failure or an unreadable row.
[[nodiscard]] core::DomainResult<std::vector<Dismissal>> dismissed(sqlite::Pool& pool, std::string_view company_id);

}  // namespace journal::anomaly_dismissals
