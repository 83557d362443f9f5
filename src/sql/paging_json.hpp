#pragma once
// The member table of a page of results, and its encoding. The description lives in the
// record's own namespace so that argument-dependent lookup finds it.

#include <utility>

#include "json/encode.hpp"
#include "json/record.hpp"
#include "sql/paging.hpp"

namespace storage_sqlite {

// "items", "total", "page", "per_page": always all four, in this order.
template <class T>
constexpr auto describe(json::Tag<PaginatedResult<T>>) {
    using R = PaginatedResult<T>;
    return json::record<R>("PaginatedResult", json::required("items", &R::items), json::required("total", &R::total),
                           json::required("page", &R::page), json::required("per_page", &R::per_page));
}

}  // namespace storage_sqlite

namespace json {

// Returns the page's object {"items":[...],"total":n,"page":p,"per_page":s}; takes the page
// over and releases its records before returning. Never fails.
template <class T>
[[nodiscard]] Value page_to_json(storage_sqlite::PaginatedResult<T> page) {
    Value object = to_json(page);
    // The page's records are released here, not when the caller's temporary ends.
    std::vector<T>().swap(page.items);
    return object;
}

}  // namespace json
