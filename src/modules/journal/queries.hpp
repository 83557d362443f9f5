#pragma once
// The query records of the transaction routes (json/query.hpp rules; the company is the
// request's, which the route reads and judges).

#include <cstdint>
#include <optional>
#include <string>

#include "json/query.hpp"

namespace journal {

// ?id= of one transaction; an absent id reads as 0.
struct TransactionItemQuery {
    std::optional<std::int64_t> id;
};

// ?force= of the booking route: "true" skips the duplicate warning.
struct BookQuery {
    std::optional<bool> force;
};

// The filter, page and sort of the transaction list.
struct TransactionListQuery {
    std::optional<std::string> journal_id;
    std::optional<std::int32_t> fiscal_year;
    std::optional<std::uint8_t> period_number;
    std::optional<std::string> search;
    std::optional<std::uint32_t> page;
    std::optional<std::uint32_t> per_page;
    std::optional<std::string> sort_by;
    std::optional<std::string> sort_dir;
};

constexpr auto describe(json::Tag<TransactionItemQuery>) {
    using R = TransactionItemQuery;
    return json::record<R>("TransactionItemQuery", json::optional("id", &R::id));
}
constexpr auto describe(json::Tag<BookQuery>) {
    using R = BookQuery;
    return json::record<R>("BookQuery", json::optional("force", &R::force)
                                            .noted("true: books even when the booking looks like an earlier one; "
                                                   "otherwise such a booking is not made and the answer lists the "
                                                   "look-alikes"));
}
constexpr auto describe(json::Tag<TransactionListQuery>) {
    using R = TransactionListQuery;
    return json::record<R>("TransactionListQuery", json::optional("journal_id", &R::journal_id),
                           json::optional("fiscal_year", &R::fiscal_year),
                           json::optional("period_number", &R::period_number), json::optional("search", &R::search),
                           json::optional("page", &R::page), json::optional("per_page", &R::per_page),
                           json::optional("sort_by", &R::sort_by), json::optional("sort_dir", &R::sort_dir));
}

}  // namespace journal
