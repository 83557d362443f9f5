#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

// The framing and reading of an IMAP server's responses, apart from the connection they arrive
// on: bytes in, whole responses out.
namespace mailbox::imap {

// Longest response line and largest literal (one message) read.
inline constexpr std::size_t max_line = 1024u * 1024u;
inline constexpr std::size_t max_literal = 50u * 1024u * 1024u;

// One response: its lines joined without their line ends (each literal's "{n}" marker kept),
// and the literals in order.
struct Response {
    std::string text;
    std::vector<std::string> literals;
};

// Takes the first whole response off the front of `buffer`; nothing (buffer unchanged) while it
// is incomplete. Error "io: line too long" (a line above max_line) or "io: message too large"
// (a literal above max_literal); the buffer is then of no further use. Pure.
[[nodiscard]] std::expected<std::optional<Response>, std::string> take_response(std::string& buffer);

// One fetched message: its UID in the selected folder and its raw bytes.
struct RawMessage {
    std::uint32_t uid = 0;
    std::string bytes;
};

// Returns the UIDs listed by the "* SEARCH" responses among `responses`, in order. Pure.
[[nodiscard]] std::vector<std::uint32_t> search_uids(const std::vector<Response>& responses);

// Returns the messages of the FETCH responses that carry a UID and a body (BODY[] and its
// literal), in order, their bytes moved out of `responses`; others are passed over. Pure.
[[nodiscard]] std::vector<RawMessage> fetched_messages(std::vector<Response>& responses);

}  // namespace mailbox::imap
