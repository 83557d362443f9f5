/*
 * Pulls JPEG images out of a PDF by searching the raw bytes for "obj", without using the file's
 * cross-reference table. Each hit is tried as an object: the numbers before it are read backwards,
 * the dictionary after it is parsed into StreamFacts, and a JPEG image's stream is copied out. One
 * Cursor carries the position from dictionary to stream, so the dictionary must be parsed first.
 * Results gather in a map keyed by object number and generation, which settles both replacement
 * and final order.
 */
#include "modules/ocr/pdf_images.hpp"

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "core/encoding.hpp"

namespace ocr::pdf_images {
namespace {

// NUL counts as white space, and peek() also answers NUL past the end, so loops over white space
// or words must test done() as well.
bool is_white(char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
bool is_delimiter(char c) noexcept {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
           c == '%';
}
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// What the scan needs of a stream dictionary's direct entries.
struct StreamFacts {
    std::optional<std::string> subtype;   // a direct name
    std::vector<std::string> filters;     // a direct name, or the names of a direct array
    std::optional<std::uint64_t> length;  // a direct integer
};

// A cursor over the file; every read stays within the bytes and gives up on anything unexpected.
class Cursor {
public:
    Cursor(std::string_view text, std::size_t at) : text_(text), at_(at) {}

    [[nodiscard]] std::size_t at() const noexcept { return at_; }
    [[nodiscard]] bool done() const noexcept { return at_ >= text_.size(); }
    [[nodiscard]] char peek(std::size_t ahead = 0) const noexcept {
        return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
    }
    // The clamp matters because substr throws when its start lies beyond the text, which would end
    // the program from a noexcept method.
    [[nodiscard]] bool looking_at(std::string_view word) const noexcept {
        return text_.substr(std::min(at_, text_.size())).starts_with(word);
    }
    void advance(std::size_t n = 1) noexcept { at_ = std::min(at_ + n, text_.size()); }

    void skip_white() noexcept {
        while (!done()) {
            if (is_white(peek())) {
                advance();
            } else if (peek() == '%') {
                while (!done() && peek() != '\n' && peek() != '\r') advance();
            } else {
                break;
            }
        }
    }

    std::string name() {
        std::string out;
        advance();  // '/'
        while (!done() && !is_white(peek()) && !is_delimiter(peek())) {
            // A # with two hex digits stands for one byte: in "/DCT#44ecode" the digits 4 and 4
            // give 4 * 16 + 4 = 68, the letter D, so the name equals "DCTDecode". A # without them
            // is kept as it is.
            if (peek() == '#' && core::hex_digit_value(peek(1)) >= 0 && core::hex_digit_value(peek(2)) >= 0) {
                out += static_cast<char>(core::hex_digit_value(peek(1)) * 16 + core::hex_digit_value(peek(2)));
                advance(3);
            } else {
                out += peek();
                advance();
            }
        }
        return out;
    }

    // Skips one value of any kind; false when the bytes end or make no sense.
    bool skip_value(int depth = 0) {
        // Arrays and dictionaries call back into this method, so the limit bounds the stack on
        // deeply nested input.
        if (depth > 64) return false;
        skip_white();
        if (done()) return false;
        const char c = peek();
        if (c == '/') {
            name();
            return true;
        }
        if (c == '(') return skip_literal_string();
        if (c == '<' && peek(1) == '<') return skip_dictionary(depth);
        if (c == '<') {
            while (!done() && peek() != '>') advance();
            if (done()) return false;
            advance();
            return true;
        }
        if (c == '[') {
            advance();
            for (;;) {
                skip_white();
                if (done()) return false;
                if (peek() == ']') {
                    advance();
                    return true;
                }
                if (!skip_value(depth + 1)) return false;
            }
        }
        // None of these can start a value. The word loop below would consume nothing on them and
        // report success, and the array and dictionary loops would then never end.
        if (c == ']' || c == '>' || c == ')' || c == '{' || c == '}') return false;
        const std::size_t start = at_;
        while (!done() && !is_white(peek()) && !is_delimiter(peek())) advance();
        // "5 0 R" is one value. Were only the 5 taken, stream_dictionary would meet 0 where it
        // expects a key and give up on the dictionary.
        skip_reference_tail(start);
        return true;
    }

    // After a number starting at `start`: consumes " G R" when the number opened a reference.
    void skip_reference_tail(std::size_t start) {
        for (std::size_t i = start; i < at_; ++i) {
            if (!is_digit(text_[i])) return;
        }
        // The look ahead runs on a second cursor, so a number that opens no reference stays alone:
        // in "[0 0 612 792]" the first 0 is followed by a number but not by R, and at_ does not
        // move.
        Cursor ahead(text_, at_);
        ahead.skip_white();
        if (!is_digit(ahead.peek())) return;
        while (!ahead.done() && is_digit(ahead.peek())) ahead.advance();
        ahead.skip_white();
        if (ahead.peek() == 'R' &&
            (ahead.at_ + 1 >= text_.size() || is_white(ahead.peek(1)) || is_delimiter(ahead.peek(1)))) {
            at_ = ahead.at_ + 1;
        }
    }

    bool skip_literal_string() {
        advance();  // '('
        int open = 1;
        while (!done()) {
            const char c = peek();
            advance();
            // The escaped byte is stepped over, so a parenthesis behind a backslash does not
            // count. "(a\)b(c))" raises open to 2 at the inner parenthesis and ends at the last
            // one.
            if (c == '\\') {
                advance();
            } else if (c == '(') {
                ++open;
            } else if (c == ')' && --open == 0) {
                return true;
            }
        }
        return false;
    }

    bool skip_dictionary(int depth) {
        advance(2);  // "<<"
        for (;;) {
            skip_white();
            if (done()) return false;
            if (peek() == '>' && peek(1) == '>') {
                advance(2);
                return true;
            }
            if (!skip_value(depth + 1)) return false;
        }
    }

    // Reads a run of digits not followed by a reference's " 0 R"; nullopt otherwise.
    std::optional<std::uint64_t> direct_integer() {
        const std::size_t start = at_;
        while (!done() && is_digit(peek())) advance();
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(text_.data() + start, text_.data() + at_, value);
        if (start == at_ || error != std::errc() || end != text_.data() + at_) return std::nullopt;
        if (!done() && !is_white(peek()) && !is_delimiter(peek())) return std::nullopt;
        Cursor ahead(text_, at_);
        ahead.skip_white();
        if (is_digit(ahead.peek())) {
            while (!ahead.done() && is_digit(ahead.peek())) ahead.advance();
            ahead.skip_white();
            if (ahead.peek() == 'R' &&
                (ahead.at_ + 1 >= text_.size() || is_white(ahead.peek(1)) || is_delimiter(ahead.peek(1)))) {
                return std::nullopt;  // an indirect reference
            }
        }
        return value;
    }

    // Reads the stream dictionary at the cursor ("<<" ... ">>"), keeping the direct entries the
    // scan needs; nullopt when it does not parse.
    std::optional<StreamFacts> stream_dictionary() {
        StreamFacts facts;
        advance(2);
        for (;;) {
            skip_white();
            if (done()) return std::nullopt;
            if (peek() == '>' && peek(1) == '>') {
                advance(2);
                return facts;
            }
            if (peek() != '/') return std::nullopt;
            const std::string key = name();
            skip_white();
            if (key == "Subtype" && peek() == '/') {
                facts.subtype = name();
            } else if (key == "Filter" && peek() == '/') {
                facts.filters.push_back(name());
            } else if (key == "Filter" && peek() == '[') {
                advance();
                for (;;) {
                    skip_white();
                    if (done()) return std::nullopt;
                    if (peek() == ']') {
                        advance();
                        break;
                    }
                    if (peek() == '/') {
                        facts.filters.push_back(name());
                    } else if (!skip_value(1)) {
                        return std::nullopt;
                    }
                }
            } else if (key == "Length" && is_digit(peek())) {
                const std::size_t before = at_;
                facts.length = direct_integer();
                if (!facts.length) {
                    // direct_integer has already moved past the first number of "12 0 R". Going
                    // back lets skip_value take the whole reference; length stays empty and
                    // stream_content looks for "endstream" instead.
                    at_ = before;
                    if (!skip_value(1)) return std::nullopt;
                }
            } else if (!skip_value(1)) {
                return std::nullopt;
            }
        }
    }

private:
    std::string_view text_;
    std::size_t at_;
};

// The object header "N G obj" ending at `obj_at` (the position of "obj"); nullopt when the bytes
// before it are not two numbers.
std::optional<std::pair<std::uint64_t, std::uint64_t>> object_header(std::string_view pdf, std::size_t obj_at) {
    // end moves leftwards: for "12 0 obj" the first call reads generation 0 and the second reads
    // number 12, so the calls below must keep that order.
    std::size_t end = obj_at;
    const auto number_before = [&](std::uint64_t& value) {
        std::size_t stop = end;
        while (stop > 0 && is_white(pdf[stop - 1])) --stop;
        // White space must separate the number from what follows it, so "0obj" is no header.
        if (stop == end) return false;
        std::size_t start = stop;
        while (start > 0 && is_digit(pdf[start - 1])) --start;
        // 19 digits fit 64 bits, as the largest such number is just under 10^19 and the limit is
        // about 1.8 * 10^19. That is why the result of from_chars goes unchecked.
        if (start == stop || stop - start > 19) return false;
        std::from_chars(pdf.data() + start, pdf.data() + stop, value);
        end = start;
        return true;
    };
    std::uint64_t generation = 0;
    std::uint64_t number = 0;
    if (!number_before(generation) || !number_before(number)) return std::nullopt;
    if (end > 0 && !is_white(pdf[end - 1]) && !is_delimiter(pdf[end - 1]) && pdf[end - 1] != '>') return std::nullopt;
    return std::pair{number, generation};
}

std::optional<std::string> stream_content(std::string_view pdf, Cursor& cursor, const StreamFacts& facts) {
    cursor.skip_white();
    if (!cursor.looking_at("stream")) return std::nullopt;
    cursor.advance(6);
    // One line end after the keyword is not part of the content: CR LF, LF or CR alone.
    if (cursor.peek() == '\r') cursor.advance();
    if (cursor.peek() == '\n') cursor.advance();
    const std::size_t start = cursor.at();
    // The length is compared with the bytes left, since start plus a huge length could wrap
    // around. It is used only if "endstream" follows at that place, perhaps after white space;
    // otherwise the search below decides.
    if (facts.length && *facts.length <= pdf.size() - start) {
        Cursor after(pdf, start + static_cast<std::size_t>(*facts.length));
        after.skip_white();
        if (after.looking_at("endstream"))
            return std::string(pdf.substr(start, static_cast<std::size_t>(*facts.length)));
    }
    // No usable length: the content runs to the end-of-line before "endstream".
    const std::size_t end = pdf.find("endstream", start);
    if (end == std::string_view::npos) return std::nullopt;
    std::size_t stop = end;
    // At most one line end is dropped, LF first and then the CR before it; start is the lower
    // bound for empty content.
    if (stop > start && pdf[stop - 1] == '\n') --stop;
    if (stop > start && pdf[stop - 1] == '\r') --stop;
    return std::string(pdf.substr(start, stop - start));
}

bool names_jpeg(const StreamFacts& facts) {
    if (facts.subtype != "Image") return false;
    for (const std::string& filter : facts.filters) {
        if (filter == "DCTDecode") return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> scan_jpeg_streams(std::string_view pdf) {
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> found;
    std::size_t search = 0;
    while (search < pdf.size()) {
        const std::size_t obj_at = pdf.find("obj", search);
        if (obj_at == std::string_view::npos) break;
        // Moved on before any test, so each continue below makes progress.
        search = obj_at + 3;
        if (obj_at > 0 && pdf[obj_at - 1] == 'd') continue;  // "endobj"
        const auto header = object_header(pdf, obj_at);
        if (!header) continue;
        Cursor cursor(pdf, obj_at + 3);
        cursor.skip_white();
        if (!(cursor.peek() == '<' && cursor.peek(1) == '<')) continue;
        auto facts = cursor.stream_dictionary();
        if (!facts) continue;
        if (!names_jpeg(*facts)) {
            // The object's newer definition is no JPEG image, so an image kept from an earlier
            // definition goes.
            found.erase(*header);
            continue;
        }
        auto content = stream_content(pdf, cursor, *facts);
        if (!content) continue;
        // stream_content leaves the cursor at the content's first byte, so the search resumes
        // there. An "obj" within the image data still has to pass the header and dictionary tests.
        search = std::max(search, cursor.at());
        found[*header] = std::move(*content);
    }
    std::vector<std::string> out;
    for (auto& [key, content] : found) {
        // Empty contents are dropped only here: had they been skipped in the loop, a later empty
        // definition would leave the older image in the list.
        if (!content.empty()) out.push_back(std::move(content));
    }
    return out;
}

}  // namespace ocr::pdf_images
