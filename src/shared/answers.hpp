#pragma once
// Small answer shapes that many routes give alike, with their member tables (member order is key
// order). Plain values; whoever holds one owns its texts.

#include <string>

#include "json/record.hpp"

namespace answers {

// {"status": ...} alone: "ok", "deleted", "updated" and the like.
struct Status {
    std::string status;
};
constexpr auto describe(json::Tag<Status>) {
    return json::record<Status>("Status", json::required("status", &Status::status));
}

// {"status": ..., "message": ...}: a change and the sentence that tells the user about it.
struct StatusMessage {
    std::string status;
    std::string message;
};
constexpr auto describe(json::Tag<StatusMessage>) {
    using R = StatusMessage;
    return json::record<R>("StatusMessage", json::required("status", &R::status),
                           json::required("message", &R::message));
}

// {"status": ..., "id": ...}: the id of what a change created or removed.
struct StatusId {
    std::string status;
    std::string id;
};
constexpr auto describe(json::Tag<StatusId>) {
    using R = StatusId;
    return json::record<R>("StatusId", json::required("status", &R::status), json::required("id", &R::id));
}

}  // namespace answers
