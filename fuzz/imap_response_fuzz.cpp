// The framing of an IMAP server's responses and the reading of SEARCH and FETCH answers.
//
// Properties:
//   - any input: no crash; taking responses from the input fed whole or in two pieces at any
//     point gives the same responses and the same error;
//   - every response taken holds no line end in its text, took exactly its lines, line ends and
//     literals off the buffer, and no literal exceeds the limit;
//   - a FETCH response built around the input as the message's literal reads back as exactly
//     those bytes under its UID, whatever the bytes hold (line ends, braces, "{n}" markers).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "shared/mail/imap_response.hpp"

namespace {

using mailbox::imap::Response;

struct Taken {
    std::vector<Response> responses;
    std::vector<std::size_t> consumed;  // bytes each response took off the buffer
    std::string error;
};

// Feeds `pieces` in order, taking every whole response as soon as it is there.
Taken take_all(const std::vector<std::string_view>& pieces) {
    Taken taken;
    std::string buffer;
    for (std::string_view piece : pieces) {
        buffer.append(piece);
        for (;;) {
            const std::size_t before = buffer.size();
            auto next = mailbox::imap::take_response(buffer);
            if (!next) {
                taken.error = next.error();
                return taken;
            }
            if (!*next) break;
            taken.responses.push_back(std::move(**next));
            taken.consumed.push_back(before - buffer.size());
        }
    }
    return taken;
}

bool same(const Taken& a, const Taken& b) {
    if (a.error != b.error || a.responses.size() != b.responses.size() || a.consumed != b.consumed) return false;
    for (std::size_t i = 0; i < a.responses.size(); ++i) {
        if (a.responses[i].text != b.responses[i].text || a.responses[i].literals != b.responses[i].literals) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const Taken whole = take_all({input});
    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    const Taken split = take_all({input.substr(0, cut), input.substr(cut)});
    if (!same(whole, split)) fuzz::fail("pieces read differently from the whole", input, std::to_string(cut));
    for (std::size_t i = 0; i < whole.responses.size(); ++i) {
        const Response& response = whole.responses[i];
        if (response.text.find("\r\n") != std::string::npos) fuzz::fail("line end inside a text", input, response.text);
        // Every byte taken is a line's text, its line end or a literal's byte.
        std::size_t framed = response.text.size() + 2 * (response.literals.size() + 1);
        for (const std::string& literal : response.literals) {
            if (literal.size() > mailbox::imap::max_literal) fuzz::fail("literal above the limit", input, "");
            framed += literal.size();
        }
        if (framed != whole.consumed[i]) fuzz::fail("bytes taken and bytes framed differ", input, response.text);
    }
    // SEARCH and FETCH reading of whatever came out: a UID takes at least one byte, a message
    // one response.
    std::vector<Response> responses = whole.responses;
    if (mailbox::imap::search_uids(responses).size() > size) fuzz::fail("more UIDs than bytes", input, "");
    if (mailbox::imap::fetched_messages(responses).size() > responses.size()) {
        fuzz::fail("more messages than responses", input, "");
    }

    // The input as a fetched message, between other responses.
    const std::string stream = "* 2 EXISTS\r\n* 1 FETCH (UID 42 BODY[] {" + std::to_string(size) + "}\r\n" +
                               std::string(input) + ")\r\nC3 OK done\r\n";
    Taken built = take_all({stream});
    if (!built.error.empty() || built.responses.size() != 3) fuzz::fail("built FETCH not framed", input, built.error);
    const auto messages = mailbox::imap::fetched_messages(built.responses);
    if (messages.size() != 1 || messages[0].uid != 42 || messages[0].bytes != input) {
        fuzz::fail("fetched message bytes changed", input, "");
    }
    return 0;
}
