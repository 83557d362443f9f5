#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/lib.hpp"
#include "json/record.hpp"

// The client portal under "/api/v1/client": a company's own client sees a dashboard and a paged
// list of its bookings ("client.view"), marks bookings private ("client.tag_private") and uploads
// documents into the receipt inbox ("client.upload"), each key held in the company named by
// `company_id`.
namespace routes::client_portal {

// Query of the transaction list: paging (page from 1, 50 a page, at most 200) and the private filter.
struct ClientTransactionsQuery {
    std::optional<std::uint32_t> page;
    std::optional<std::uint32_t> per_page;
    std::optional<std::string> filter;
};
constexpr auto describe(json::Tag<ClientTransactionsQuery>) {
    using R = ClientTransactionsQuery;
    return json::record<R>("ClientTransactionsQuery", json::optional("page", &R::page),
                           json::optional("per_page", &R::per_page), json::optional("filter", &R::filter));
}

// The largest file taken in one part of an upload.
inline constexpr std::size_t max_upload_part_bytes = 26'214'400;

// The daily limits of uploads (documents::upload_budget, installation settings of "default"):
// beyond the company's bytes 413 "error.client.upload_budget_exhausted", beyond the user's files
// 429 "error.client.upload_daily_count", counted over every route that stores a file for him.

// The longest stored file name, in bytes.
inline constexpr std::size_t max_file_name_bytes = 120;

// Returns the name a client's file is stored under: the last path segment of `declared`, every
// byte outside letters, digits, ".", "-", "_" and blank replaced by "_", leading dots and blanks
// dropped, cut to max_file_name_bytes keeping the extension where it fits; "upload.bin" when
// nothing is left or none was declared. Pure.
[[nodiscard]] std::string safe_file_name(std::optional<std::string_view> declared);

// The routes: GET "/dashboard", GET "/transactions", POST "/transactions/:id/toggle-private",
// POST "/upload".
[[nodiscard]] api::Router router();

}  // namespace routes::client_portal
