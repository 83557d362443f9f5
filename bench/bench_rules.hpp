#pragma once
// The account rules of the rule benches' company: company rules with notes as long as a user's
// own notes run, spread over both account types and forty sections.

#include <stdexcept>

#include "sql/pool.hpp"

namespace bench_rules {

// Adds `count` company rules of the company "default"; throws when the statement fails.
inline void add_company_rules(sqlite::Pool& pool, int count) {
    auto done = pool.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
        "INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, priority, "
        "notes) SELECT 'company', 'default', printf('%06d', i), CASE i % 3 WHEN 0 THEN 'Balance' WHEN 1 THEN "
        "'ProfitLoss' ELSE 'any' END, 'Sectie ' || (i % 40), i % 100, 'Eigen regel ' || i || ' voor de "
        "jaarrekening, door de boekhouder gezet' FROM n",
        count);
    if (!done) throw std::runtime_error(done.error().to_string());
}

}  // namespace bench_rules
