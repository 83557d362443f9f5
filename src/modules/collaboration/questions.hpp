#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "http/lib.hpp"
#include "json/query.hpp"
#include "json/record.hpp"

// Questions on single bookings under "/api/v1": one flat thread per transaction between the
// company's client and its accountant, which an accountant resolves and reopens. Reading needs
// "client.view" or "report.view" in the company; posting, resolving and reopening need one of
// "client.view", "booking.review", "booking.update" or "booking.create" there. Who is the
// accountant is decided per company, from the caller's groups in that company.
namespace routes::questions {

// Body of a posted message: the text (the route reads its company from the body's `company_id`).
struct PostMessageBody {
    std::string body;
};
constexpr auto describe(json::Tag<PostMessageBody>) {
    using R = PostMessageBody;
    return json::record<R>("PostMessageBody", json::required("body", &R::body));
}

// The longest message body stored, in UTF-8 bytes after trimming.
inline constexpr std::size_t max_body_bytes = 4000;

// The routes: messages of a booking (GET, POST), resolve, reopen and the threads overview.
[[nodiscard]] api::Router router();

}  // namespace routes::questions
