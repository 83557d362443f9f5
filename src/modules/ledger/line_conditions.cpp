/*
 * Builds the account part of a WHERE clause, with text and parameters growing together so that
 * placeholder numbers stay right.
 */
#include "modules/ledger/line_conditions.hpp"

#include <utility>

namespace ledger::line_conditions {

// The number is the size after the push, so the first value gets ?1.
std::string BoundStatement::bind(sqlite::Value value) {
    params.push_back(std::move(value));
    return "?" + std::to_string(params.size());
}

void append_account_conditions(BoundStatement& s, const reads::LineFilter& filter) {
    // Ids and prefixes widen each other; later conditions narrow. One id and one prefix on an
    // empty statement give (tl.account_id = ?1 OR tl.account_id LIKE ?2 || '%').
    if (!filter.accounts.empty() || !filter.account_prefixes.empty()) {
        std::string any;
        for (const auto& account : filter.accounts) {
            any += (any.empty() ? "" : " OR ") + std::string("tl.account_id = ") + s.bind(account);
        }
        for (const auto& prefix : filter.account_prefixes) {
            any += (any.empty() ? "" : " OR ") + std::string("tl.account_id LIKE ") + s.bind(prefix) + " || '%'";
        }
        s.text += " AND (" + any + ")";
    }
    if (filter.account_like) s.text += " AND tl.account_id LIKE " + s.bind(*filter.account_like);
    if (filter.account_type || filter.in_chart_only) {
        s.text +=
            " AND EXISTS (SELECT 1 FROM ledger_accounts la WHERE la.company_id = tl.company_id "
            "AND la.id = tl.account_id";
        if (filter.account_type) {
            s.text += " AND la.account_type = " + s.bind(std::string(formats::to_string(*filter.account_type)));
        }
        s.text += ")";
    }
}

}  // namespace ledger::line_conditions
