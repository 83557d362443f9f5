/*
 * Cuts a growing byte buffer into whole IMAP responses and picks search results and message bodies
 * out of them. take_response is called again with more bytes until a response is complete; the two
 * readers then work on the collected list. No state is kept between calls, so an incomplete
 * response is scanned again from its start each time.
 */
#include "shared/mail/imap_response.hpp"

#include <charconv>
#include <string_view>

namespace mailbox::imap {
namespace {

// The size a line announces with "{n}" at its end, if it does.
std::optional<std::size_t> announced_literal(std::string_view line) {
    // "* 3 FETCH (UID 42 BODY[] {310}" gives 310. The marker counts only at the very end of the
    // line.
    if (line.empty() || line.back() != '}') return std::nullopt;
    const std::size_t open = line.rfind('{');
    if (open == std::string_view::npos) return std::nullopt;
    std::size_t size = 0;
    const char* first = line.data() + open + 1;
    const char* last = line.data() + line.size() - 1;
    const auto [end, ec] = std::from_chars(first, last, size);
    // A number too big for size_t is reported as just over the limit, so the caller refuses it
    // instead of reading the marker as plain text.
    if (ec == std::errc::result_out_of_range) return max_literal + 1;
    // Rejects "{}" and "{12x}": the digits must fill the braces completely.
    if (ec != std::errc() || end != last) return std::nullopt;
    return size;
}

}  // namespace

std::expected<std::optional<Response>, std::string> take_response(std::string& buffer) {
    Response response;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = buffer.find("\r\n", at);
        if (end == std::string::npos) {
            // Bounds an unfinished line too, or a server that never sends a line end would make
            // the buffer grow without limit.
            if (buffer.size() - at > max_line) return std::unexpected(std::string("io: line too long"));
            return std::nullopt;
        }
        if (end - at > max_line) return std::unexpected(std::string("io: line too long"));
        const std::string_view line(buffer.data() + at, end - at);
        const std::optional<std::size_t> literal = announced_literal(line);
        if (literal && *literal > max_literal) return std::unexpected(std::string("io: message too large"));
        if (!literal) {
            // The line is a view into the buffer, so its text must be copied before the erase
            // below.
            response.text += line;
            buffer.erase(0, end + 2);
            return response;
        }
        // A literal's bytes follow the line end; the response goes on after them.
        if (buffer.size() - (end + 2) < *literal) return std::nullopt;
        response.text += line;
        response.literals.emplace_back(buffer, end + 2, *literal);
        at = end + 2 + *literal;
    }
}

std::vector<std::uint32_t> search_uids(const std::vector<Response>& responses) {
    std::vector<std::uint32_t> uids;
    for (const Response& response : responses) {
        if (!response.text.starts_with("* SEARCH")) continue;
        // Skips the 8 characters of "* SEARCH"; a response with no numbers after it adds nothing.
        std::string_view rest = std::string_view(response.text).substr(8);
        while (!rest.empty()) {
            while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
            std::uint32_t uid = 0;
            const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), uid);
            // Ends this response at the first thing that is not a 32-bit number, such as "(MODSEQ
            // 9)"; the UIDs read so far are kept.
            if (ec != std::errc()) break;
            uids.push_back(uid);
            rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
        }
    }
    return uids;
}

std::vector<RawMessage> fetched_messages(std::vector<Response>& responses) {
    std::vector<RawMessage> messages;
    for (Response& response : responses) {
        const std::string& text = response.text;
        const std::size_t items = text.find(" FETCH (");
        if (!text.starts_with("* ") || items == std::string::npos) continue;
        if (text.find("BODY[]") == std::string::npos || response.literals.empty()) continue;
        // The search starts right behind the 8 characters of " FETCH (". In "* 3 FETCH (UID 42
        // BODY[] {5})" items is 3, so it starts at 11, finds "UID " there and reads 42 from 15.
        const std::size_t at = text.find("UID ", items + 8);
        if (at == std::string::npos) continue;
        std::uint32_t uid = 0;
        const auto [end, ec] = std::from_chars(text.data() + at + 4, text.data() + text.size(), uid);
        if (ec != std::errc()) continue;
        // The first literal is taken as the body, and moving it avoids copying a message that may
        // be large.
        messages.push_back({uid, std::move(response.literals.front())});
    }
    return messages;
}

}  // namespace mailbox::imap
