#pragma once
// The query records of the transaction routes (json/query.hpp rules; `company_id` optional, the
// route supplies "default").

#include <cstdint>
#include <optional>
#include <string>

#include "json/query.hpp"

namespace journal {

// ?company_id=&transaction_id= with the transaction required.
struct TransactionQuery {
    std::optional<std::string> company_id;
    std::int64_t transaction_id = 0;
};

// ?company_id=&transaction_id= with the transaction optional.
struct OptionalTransactionQuery {
    std::optional<std::string> company_id;
    std::optional<std::int64_t> transaction_id;
};

constexpr auto describe(json::Tag<TransactionQuery>) {
    using R = TransactionQuery;
    return json::record<R>("TransactionQuery", json::optional("company_id", &R::company_id),
                           json::required("transaction_id", &R::transaction_id));
}
constexpr auto describe(json::Tag<OptionalTransactionQuery>) {
    using R = OptionalTransactionQuery;
    return json::record<R>("OptionalTransactionQuery", json::optional("company_id", &R::company_id),
                           json::optional("transaction_id", &R::transaction_id));
}

}  // namespace journal
