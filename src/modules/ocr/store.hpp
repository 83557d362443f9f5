#pragma once
// All SQL of the OCR routes: the supplier rules (ocr_supplier_rules) and the relations the
// receipt matching reads. Each function runs one statement on a pool connection; thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "modules/ocr/matching.hpp"
#include "sql/pool.hpp"

namespace ocr_store {

// One stored rule as the list and the lookup read it.
struct SupplierRule {
    std::string supplier_pattern;
    std::string account_id;
    std::optional<std::int64_t> vat_rate;  // NULL or not an integer: nullopt
    std::optional<std::string> relation_id;
    std::int64_t times_used = 0;
    std::string last_used_at;
};

// Returns the company's rules, most learned first, then most recently learned; with
// `active_only` the dismissed ones are left out. Database error as is.
[[nodiscard]] sqlite::Result<std::vector<SupplierRule>> list_rules(sqlite::Pool& pool, std::string_view company_id,
                                                                   bool active_only);

// Creates the rule (times_used 1) or updates the one of the same pattern (account, VAT rate and
// relation replaced, times_used + 1, dismissal kept), in one statement. An unknown company is the
// trigger's error. Database error as is.
[[nodiscard]] sqlite::Result<void> learn_rule(sqlite::Pool& pool, std::string_view company_id, std::string_view pattern,
                                              std::string_view account_id, std::optional<std::uint8_t> vat_rate,
                                              const std::optional<std::string>& relation_id);

// Deletes the rule; returns whether one was deleted. Database error as is.
[[nodiscard]] sqlite::Result<bool> delete_rule(sqlite::Pool& pool, std::string_view company_id,
                                               std::string_view pattern);

// Sets the rule's dismissal time; returns whether a rule was found. Database error as is.
[[nodiscard]] sqlite::Result<bool> dismiss_rule(sqlite::Pool& pool, std::string_view company_id,
                                                std::string_view pattern, std::string_view dismissed_at);

// Returns id and name of the company's first `limit` relations by id. Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<ocr::RelationName>> list_relation_names(sqlite::Pool& pool,
                                                                                     std::string_view company_id,
                                                                                     std::int64_t limit);

}  // namespace ocr_store
