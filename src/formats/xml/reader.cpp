/*
 * Cuts an XML document held in memory into start, end, text and end-of-input events, which the
 * caller pulls one at a time. next_into gathers a run of text across comments, processing
 * instructions and CDATA sections, delivers it if something is left of it, and otherwise passes
 * the tag at pos_ to read_markup. Start tags push onto open_ and bindings_, and close_element
 * takes both back, so namespace_of answers for the place the reader has reached. The first error
 * is kept in failed_ and comes back from each later call. Converting a single-byte encoding is a
 * separate step, utf8_document, to be done before a Reader is built.
 */
#include "formats/xml/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "core/encoding.hpp"
#include "core/utf8.hpp"

namespace xml {
namespace {

// The four characters XML counts as white space; a no-break space, for example, is ordinary text
// and is not trimmed.
constexpr bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What namespace_of gives for the prefix `xml`, which XML binds without a declaration.
constexpr std::string_view xml_namespace = "http://www.w3.org/XML/1998/namespace";

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Up to this many attributes a tag's names are compared one by one; beyond it they are looked up.
constexpr std::size_t attributes_compared = 16;

// An empty view counts as blank too.
bool blank(std::string_view text) noexcept { return std::ranges::all_of(text, is_space); }

// The size check comes first because substr throws when `at` is past the end, which would end the
// program in a noexcept function.
bool starts_with_at(std::string_view doc, std::size_t at, std::string_view what) noexcept {
    return doc.size() >= at && doc.substr(at).starts_with(what);
}

// Letter case is ignored, so `<!doctype` is recognised as well; only the document's side is
// folded, since `word` is already in capitals.
bool doctype_at(std::string_view doc, std::size_t at) noexcept {
    constexpr std::string_view word = "<!DOCTYPE";
    if (doc.size() < at + word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = doc[at + i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != word[i]) return false;
    }
    return true;
}

// Empties `event` for a new event of `kind`, keeping the storage of its strings and list.
void reset(Event& event, EventKind kind, std::size_t position) {
    // Each field is set again because callers such as skip_element hand in the same event
    // repeatedly, and a value left over from the last event would pass for part of the new one.
    event.kind = kind;
    event.name.clear();
    event.attributes.clear();
    event.text.clear();
    event.empty = false;
    event.cdata = false;
    event.position = position;
}

Error syntax(std::string_view what, std::size_t at) { return Error{fmt::format("syntax error: {}", what), at}; }

// The error points at the `<` that opened the tag, not at the end of input where the search gave
// up.
Error tag_not_closed(std::size_t at) { return syntax("tag not closed: `>` not found before end of input", at); }

// The position goes into the message as well as into the error's own field.
Error attribute_error(std::string reason, std::size_t at) {
    return Error{fmt::format("error while parsing attribute: position {}: {}", at, reason), at};
}

// `body` is what stands between `&#` and `;`. "x41" is read as hexadecimal and "65" as decimal,
// and both give U+0041. Only a small x marks hexadecimal: "X41" is parsed as decimal and refused
// at the X.
Result<char32_t> character_reference(std::string_view body, std::size_t at) {
    const bool hex = body.starts_with("x");
    std::string_view digits = hex ? body.substr(1) : body;
    auto refuse = [&](std::string reason) {
        return std::unexpected(Error{fmt::format("invalid character reference: {}", reason), at});
    };
    if (digits.empty()) return refuse("cannot parse integer from empty string");
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
    // Tested before the general case, which would otherwise report a number such as 4294967296 as
    // an invalid digit.
    if (ec == std::errc::result_out_of_range) return refuse("number too large to fit in target type");
    // from_chars stops without an error at the first character it can't use, so "12a" is caught
    // only by comparing `end` with the end of the digits.
    if (ec != std::errc() || end != digits.data() + digits.size()) return refuse("invalid digit found in string");
    // Surrogates (0xD800 to 0xDFFF) and values above 0x10FFFF are not Unicode characters and have
    // no valid UTF-8 form; XML does not allow zero.
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
        return refuse(fmt::format("`{}` is not a valid character", value));
    }
    return static_cast<char32_t>(value);
}

// Appends `raw` with its line ends as XML reads them: every CR LF pair and every CR alone is one
// LF, so that a file written with CR LF gives the text of its LF form. A CR written as a
// character reference is text, not a line end, and is never passed here.
void append_with_line_feeds(std::string& out, std::string_view raw) {
    // `from` is the first byte not yet copied. For "a\r\nb\rc" it goes 0, 3, 5 and the output is
    // "a\nb\nc".
    std::size_t from = 0;
    for (auto cr = raw.find('\r'); cr != std::string_view::npos; cr = raw.find('\r', from)) {
        out.append(raw.substr(from, cr - from));
        out.push_back('\n');
        from = cr + 1;
        // The bounds check covers a CR that is the last byte of `raw`.
        if (from < raw.size() && raw[from] == '\n') ++from;
    }
    out.append(raw.substr(from));
}

}  // namespace

// Splits at the first colon, so "a:b:c" gives "b:c"; a name without a colon is returned whole.
std::string_view local_name(std::string_view name) noexcept {
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// A name without a colon gives the empty prefix, the key under which bind stores the default
// namespace. That default applies to element names; an attribute without a prefix is in no
// namespace.
std::string_view prefix_of(std::string_view name) noexcept {
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon);
}

// `offset` is where `raw` starts in the document, so that errors carry document positions. The
// output is not scanned again: "&amp;lt;" becomes "&lt;" and stays so. Apart from character
// references just the five names predefined by XML are known; an entity declared in a DOCTYPE is
// refused here, because skip_doctype keeps nothing of it.
Result<std::string> unescape(std::string_view raw, std::size_t offset) {
    std::string out;
    // Enough for the whole result, since a reference is longer than the UTF-8 bytes it stands for.
    out.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        const auto amp = raw.find('&', i);
        if (amp == std::string_view::npos) {
            append_with_line_feeds(out, raw.substr(i));
            break;
        }
        append_with_line_feeds(out, raw.substr(i, amp - i));
        const auto semi = raw.find(';', amp + 1);
        if (semi == std::string_view::npos) {
            return std::unexpected(Error{fmt::format("Error while escaping character at range {}..{}: Cannot find ';' "
                                                     "after '&'",
                                                     offset + amp, offset + raw.size()),
                                         offset + amp});
        }
        const std::string_view name = raw.substr(amp + 1, semi - amp - 1);
        if (name == "lt") {
            out.push_back('<');
        } else if (name == "gt") {
            out.push_back('>');
        } else if (name == "amp") {
            out.push_back('&');
        } else if (name == "apos") {
            out.push_back('\'');
        } else if (name == "quot") {
            out.push_back('"');
        } else if (name.starts_with("#")) {
            // The character goes straight to `out`, past append_with_line_feeds, so "&#13;"
            // remains a CR.
            auto c = character_reference(name.substr(1), offset + amp);
            if (!c) return std::unexpected(c.error());
            core::append_utf8(out, *c);
        } else {
            // The range covers the name without `&` and `;`: for "x&foo;" at offset 10 it is
            // 12..15, while the error's position is 11, the ampersand.
            return std::unexpected(
                Error{fmt::format("at {}..{}: unrecognized entity `{}`", offset + amp + 1, offset + semi, name),
                      offset + amp});
        }
        i = semi + 1;
    }
    return out;
}

namespace {

// Where the value of the declaration's encoding stands in `document`: its offset and length.
std::optional<std::pair<std::size_t, std::size_t>> encoding_value_at(std::string_view document) {
    constexpr std::string_view opening = "<?xml";
    // The declaration has to be the very first bytes; behind a byte order mark it is not looked
    // for. The size test also guards the index in the next check.
    if (!document.starts_with(opening) || document.size() <= opening.size()) return std::nullopt;
    // Keeps out other processing instructions whose names begin the same way, such as
    // `<?xml-stylesheet`.
    if (!is_space(document[opening.size()])) return std::nullopt;
    // A declaration is short: look no further than a few hundred bytes for its end.
    const std::size_t end = document.substr(0, 512).find("?>");
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view declaration = document.substr(0, end);
    // A declaration is ASCII by its grammar; only then does it stand at the same bytes once the
    // document is made UTF-8.
    if (!std::ranges::all_of(declaration, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::nullopt;
    }
    constexpr std::string_view name = "encoding";
    std::size_t at = declaration.find(name);
    // The word counts only with white space before it and `=` after it, with optional space around
    // the sign. Other occurrences, such as inside the version's value, are stepped over and the
    // search goes on.
    while (at != std::string_view::npos) {
        std::size_t i = at + name.size();
        const bool after_space = at > 0 && is_space(declaration[at - 1]);
        while (i < declaration.size() && is_space(declaration[i])) ++i;
        if (after_space && i < declaration.size() && declaration[i] == '=') {
            ++i;
            while (i < declaration.size() && is_space(declaration[i])) ++i;
            if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\'')) return std::nullopt;
            const char quote = declaration[i];
            const std::size_t close = declaration.find(quote, i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            // In `<?xml version="1.0" encoding="latin1"?>` the opening quote is at 29 and the
            // closing one at 36, giving offset 30 and length 6.
            return std::pair{i + 1, close - i - 1};
        }
        at = declaration.find(name, at + 1);
    }
    return std::nullopt;
}

}  // namespace

// The name is given as written, in its own letter case, and is a view into `document`.
std::optional<std::string_view> declared_encoding(std::string_view document) {
    const auto value = encoding_value_at(document);
    if (!value) return std::nullopt;
    return document.substr(value->first, value->second);
}

// Returns nullopt both when no encoding is declared and when single_byte_to_utf8 gives no text for
// the declared name, so the caller can't tell the two apart and has to go on with the document it
// already has. Otherwise the result is a new string whose declaration names UTF-8, so it doesn't
// contradict its own bytes.
std::optional<std::string> utf8_document(std::string_view document) {
    const auto value = encoding_value_at(document);
    if (!value) return std::nullopt;
    const std::string_view name = document.substr(value->first, value->second);
    auto text = core::single_byte_to_utf8(document, name);
    if (!text) return std::nullopt;
    // The declaration is ASCII, so it stands at the same bytes in the UTF-8 text.
    text->replace(value->first, value->second, "UTF-8");
    return text;
}

// Positions stay offsets into `document` with the mark counted: a tag right behind it is at 3. The
// declared encoding is not looked at, as next_into passes over the declaration like any processing
// instruction.
Reader::Reader(std::string_view document, std::size_t max_depth, Doctype doctype)
    : doc_(document), max_depth_(max_depth), doctype_(doctype) {
    // Windows software often starts a UTF-8 file with a byte order mark; it is no text.
    if (doc_.starts_with(byte_order_mark)) pos_ = byte_order_mark.size();
}

// The error is copied into failed_ before it is moved into the result; the other order would store
// an emptied one.
Result<void> Reader::fail(Error error) {
    failed_ = error;
    return std::unexpected(std::move(error));
}

// Builds a new Event each time; a loop over a large document can call next_into with one event and
// reuse its storage.
Result<Event> Reader::next() {
    Event event;
    if (auto read = next_into(event); !read) return std::unexpected(std::move(read.error()));
    return event;
}

Result<void> Reader::next_into(Event& event) {
    // After an error pos_ and the open elements may be half advanced, so reading never resumes.
    if (failed_) return std::unexpected(*failed_);
    // Second half of a self-closing tag: `<a/>` gave a Start with `empty` set, and this gives its
    // End without reading further. The name is taken before close_element removes it from open_.
    if (pending_end_) {
        reset(event, EventKind::End, pos_);
        event.name.assign(open_.back());
        pending_end_ = false;
        close_element();
        return {};
    }
    // Further calls after the end keep giving Eof.
    if (finished_) {
        reset(event, EventKind::Eof, pos_);
        return {};
    }

    pieces_.clear();
    // Collects the pieces of one text run, so "a<!-- x -->b" becomes a single "ab". The loop stops
    // at the end of input or with pos_ on a `<` that starts a tag or unknown markup.
    while (pos_ < doc_.size()) {
        if (doc_[pos_] != '<') {
            const auto* found = static_cast<const char*>(std::memchr(doc_.data() + pos_, '<', doc_.size() - pos_));
            const std::size_t lt = found ? static_cast<std::size_t>(found - doc_.data()) : doc_.size();
            pieces_.push_back({pos_, lt, false});
            pos_ = lt;
            continue;
        }
        // The '\0' stands for a `<` that is the last byte; it leaves the loop and is then reported
        // as a tag not closed.
        const char after = pos_ + 1 < doc_.size() ? doc_[pos_ + 1] : '\0';
        if (after != '!' && after != '?') break;
        if (after == '!' && starts_with_at(doc_, pos_, "<!--")) {
            if (auto skipped = skip_comment(pos_); !skipped) return fail(skipped.error());
            continue;
        }
        if (after == '?') {
            if (auto skipped = skip_processing_instruction(pos_); !skipped) return fail(skipped.error());
            continue;
        }
        if (starts_with_at(doc_, pos_, "<![CDATA[")) {
            // 9 is the length of `<![CDATA[`. The content up to the first `]]>` is marked so that
            // text_of neither trims it nor resolves references in it.
            const auto close = doc_.find("]]>", pos_ + 9);
            if (close == std::string_view::npos) {
                return fail(syntax("CDATA not closed: `]]>` not found before end of input", pos_));
            }
            pieces_.push_back({pos_ + 9, close, true});
            pos_ = close + 3;
            continue;
        }
        // The one document type declaration of the prolog is passed over; any other would only
        // let a document repeat it without end.
        if (doctype_at(doc_, pos_)) {
            // Checked before the place is, so a refusing reader gives this error wherever the
            // declaration stands.
            if (doctype_ == Doctype::Refuse) return fail(Error{"DOCTYPE refused", pos_});
            // The flag alone is not enough: text before the declaration may still be waiting in
            // pieces_, with no event made of it yet. White space there is allowed, other text or a
            // CDATA section is not.
            const bool prolog = doctype_allowed_ && std::ranges::all_of(pieces_, [&](const Piece& p) {
                                    return !p.cdata && blank(doc_.substr(p.begin, p.end - p.begin));
                                });
            if (!prolog) {
                return fail(syntax("a document type declaration may only stand once, before the first element", pos_));
            }
            doctype_allowed_ = false;
            if (auto skipped = skip_doctype(pos_); !skipped) return fail(skipped.error());
            continue;
        }
        break;
    }
    // Text goes out before the markup behind it; pos_ stays on that markup for the next call.
    if (!pieces_.empty()) {
        // Taken before text_of moves the piece's start, so the position of a Text event is where
        // the run begins, leading white space included.
        const std::size_t first = pieces_.front().begin;
        const bool cdata = std::ranges::any_of(pieces_, [](const Piece& p) { return p.cdata; });
        reset(event, EventKind::Text, first);
        event.cdata = cdata;
        if (auto text = text_of(event.text); !text) return fail(text.error());
        // A run of white space between tags gives no event, and the same call goes on to the
        // markup. A CDATA section always gives one, even when it is empty.
        if (!event.text.empty() || cdata) {
            doctype_allowed_ = false;
            return {};
        }
    }
    // An empty document passes this check and gives Eof at once.
    if (pos_ >= doc_.size()) {
        if (!open_.empty()) {
            return fail(Error{fmt::format("ill-formed document: start tag not closed: `</{}>` not found before end of "
                                          "input",
                                          open_.back()),
                              pos_});
        }
        finished_ = true;
        reset(event, EventKind::Eof, pos_);
        return {};
    }
    // The functions below return their errors plainly; passing them through fail here is what
    // makes them permanent.
    if (auto read = read_markup(event); !read) return fail(read.error());
    return {};
}

// Called with pos_ on a `<`. Comments, processing instructions, CDATA and document types were
// dealt with in next_into, so a `!` here starts something unknown.
Result<void> Reader::read_markup(Event& event) {
    const std::size_t at = pos_;
    const char after = at + 1 < doc_.size() ? doc_[at + 1] : '\0';
    if (after == '/') return read_end_tag(at, event);
    if (after == '!') return std::unexpected(syntax("unknown or missed symbol in markup", at));
    return read_start_tag(at, event);
}

Result<void> Reader::read_start_tag(std::size_t at, Event& event) {
    // The tag ends at the first '>' outside a quoted attribute value.
    std::size_t end = at + 1;
    // Following the quotes lets `<a b="x>y">` end at its second `>`. A quote that is never closed
    // runs to the end of input and is reported as a tag not closed.
    char quote = 0;
    for (; end < doc_.size(); ++end) {
        const char c = doc_[end];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            break;
        }
    }
    if (end >= doc_.size()) return std::unexpected(tag_not_closed(at));
    std::size_t inner_end = end;
    // The slash is cut off before the name is read, so `<a/>` has the name "a".
    const bool self_closing = inner_end > at + 1 && doc_[inner_end - 1] == '/';
    if (self_closing) --inner_end;

    std::size_t i = at + 1;
    while (i < inner_end && !is_space(doc_[i])) ++i;
    const std::string_view name = doc_.substr(at + 1, i - (at + 1));
    // A plain loop: find_first_of searches the set once per character of the name.
    const bool bad_name =
        name.empty() || std::ranges::any_of(name, [](char c) { return c == '"' || c == '\'' || c == '=' || c == '<'; });
    // The name is empty for `<>` and for a space right after the `<`.
    if (bad_name) {
        return std::unexpected(syntax("unknown or missed symbol in markup", at));
    }
    // With a limit of 2 a third nested element is refused, also when it is self-closing, since it
    // would be pushed onto open_ as well.
    if (open_.size() >= max_depth_) {
        return std::unexpected(Error{fmt::format("elements nested deeper than {} levels", max_depth_), at});
    }

    reset(event, EventKind::Start, at);
    event.name.assign(name);
    attribute_positions_.clear();
    // A fresh table rather than clear(), which would walk all the buckets a large tag left.
    if (!attribute_index_.empty()) attribute_index_ = {};
    while (true) {
        while (i < inner_end && is_space(doc_[i])) ++i;
        if (i >= inner_end) break;
        const std::size_t name_start = i;
        while (i < inner_end && !is_space(doc_[i]) && doc_[i] != '=' && doc_[i] != '"' && doc_[i] != '\'') ++i;
        const std::string_view attribute = doc_.substr(name_start, i - name_start);
        if (attribute.empty()) {
            return std::unexpected(attribute_error("attribute name is missing", name_start));
        }
        // Tested before the attribute is added, so a tag with exactly max_attributes is still
        // read.
        if (event.attributes.size() == max_attributes) {
            return std::unexpected(attribute_error(
                fmt::format("a tag with more than {} attributes is not read", max_attributes), name_start));
        }
        while (i < inner_end && is_space(doc_[i])) ++i;
        if (i >= inner_end || doc_[i] != '=') {
            return std::unexpected(attribute_error(fmt::format("attribute `{}` has no value", attribute), name_start));
        }
        ++i;
        while (i < inner_end && is_space(doc_[i])) ++i;
        if (i >= inner_end || (doc_[i] != '"' && doc_[i] != '\'')) {
            return std::unexpected(attribute_error("attribute value must be enclosed in `\"` or `'`", i));
        }
        // The value runs to the next quote of the same kind, so `'say "hi"'` may hold the other
        // one.
        const char q = doc_[i];
        const auto close = doc_.find(q, i + 1);
        if (close == std::string_view::npos || close >= inner_end + (self_closing ? 1 : 0)) {
            return std::unexpected(attribute_error("attribute value must be enclosed in `\"` or `'`", i));
        }
        // Names as written, compared one by one for a few attributes and looked up beyond that,
        // so that a tag with very many attributes costs no more than its length.
        std::size_t previous = event.attributes.size();
        // `previous` starts as the number of attributes so far, which means no duplicate was
        // found; a lower value is the index of the earlier one.
        if (event.attributes.size() < attributes_compared) {
            for (std::size_t k = 0; k < event.attributes.size(); ++k) {
                if (event.attributes[k].name == attribute) previous = k;
            }
        } else {
            // First reached at the 17th attribute, when the 16 before it are entered together. The
            // keys are cut from the document, not from event.attributes, whose strings can move as
            // that list grows.
            if (attribute_index_.empty()) {
                for (std::size_t k = 0; k < event.attributes.size(); ++k) {
                    attribute_index_.emplace(doc_.substr(attribute_positions_[k], event.attributes[k].name.size()), k);
                }
            }
            if (auto found = attribute_index_.find(attribute); found != attribute_index_.end()) {
                previous = found->second;
            }
        }
        if (previous < event.attributes.size()) {
            return std::unexpected(
                attribute_error(fmt::format("duplicated attribute, previous declaration at position {}",
                                            attribute_positions_[previous]),
                                name_start));
        }
        // The offset i + 1 is the value's first byte, so a bad reference is reported at its place
        // in the document.
        auto value = unescape(doc_.substr(i + 1, close - i - 1), i + 1);
        if (!value) return std::unexpected(value.error());
        // Must come before the push_back: the current size is the index the new attribute is about
        // to get.
        if (!attribute_index_.empty()) attribute_index_.emplace(attribute, event.attributes.size());
        event.attributes.push_back({std::string(attribute), std::move(*value)});
        attribute_positions_.push_back(name_start);
        i = close + 1;
    }

    // Pushed before the bindings are made, because bind records open_.size() as their depth and
    // close_element relies on the element itself being counted.
    open_.push_back(name);
    doctype_allowed_ = false;
    for (std::size_t k = 0; k < event.attributes.size(); ++k) {
        const Attribute& attribute = event.attributes[k];
        // `xmlns=""` is stored like any other binding, so it hides an outer default namespace;
        // namespace_of then reports none.
        if (attribute.name == "xmlns") {
            bind("", attribute.value);
        } else if (attribute.name.starts_with("xmlns:")) {
            const std::string_view prefix = std::string_view(attribute.name).substr(6);
            // Only the default namespace may be undeclared: a prefix always names a namespace.
            if (attribute.value.empty()) {
                return std::unexpected(
                    Error{fmt::format("namespace error: position {}: the prefix `{}` is bound to the empty namespace",
                                      attribute_positions_[k], prefix),
                          attribute_positions_[k]});
            }
            bind(prefix, attribute.value);
        }
    }
    // Up to here pos_ has not moved; it passes the tag only once the whole tag has been accepted.
    pos_ = end + 1;
    event.empty = self_closing;
    pending_end_ = self_closing;
    return {};
}

// White space is allowed after the name, as in `</a >`, but not before it: `</ a>` keeps its space
// and fails to match.
Result<void> Reader::read_end_tag(std::size_t at, Event& event) {
    const auto gt = doc_.find('>', at + 2);
    if (gt == std::string_view::npos) return std::unexpected(tag_not_closed(at));
    std::string_view name = doc_.substr(at + 2, gt - at - 2);
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    if (open_.empty()) {
        return std::unexpected(
            Error{fmt::format("ill-formed document: close tag `</{}>` does not match any open tag", name), at});
    }
    // Compared as written, prefix included; two prefixes bound to the same namespace do not match
    // each other.
    if (name != open_.back()) {
        return std::unexpected(
            Error{fmt::format("ill-formed document: expected `</{}>`, but `</{}>` was found", open_.back(), name), at});
    }
    // The element's own namespace declarations are gone by the time the caller sees the End event,
    // so its prefix has to be resolved at the Start.
    close_element();
    pos_ = gt + 1;
    reset(event, EventKind::End, at);
    event.name.assign(name);
    return {};
}

// innermost_ maps a prefix to the index in bindings_ that is in force, and `hidden` remembers the
// index it replaced. If p is bound on the root and again on its child, the entries are 0 (hiding
// nothing) and 1 (hiding 0). Closing the child puts p back to 0, and closing the root erases it.
void Reader::bind(std::string_view prefix, std::string uri) {
    // bindings_.size() is the index the new binding will have, so this has to run before the
    // push_back.
    auto [slot, fresh] = innermost_.try_emplace(std::string(prefix), bindings_.size());
    const std::size_t hidden = fresh ? no_binding : std::exchange(slot->second, bindings_.size());
    bindings_.push_back({std::string(prefix), std::move(uri), open_.size(), hidden});
}

// Needs an open element. The name is popped first: bindings of the closed element then have a
// depth one above open_.size(), while those of its ancestors do not.
void Reader::close_element() {
    open_.pop_back();
    // The bindings stand in the order their elements opened: the closed element's are the last.
    while (!bindings_.empty() && bindings_.back().depth > open_.size()) {
        const Binding& binding = bindings_.back();
        if (binding.hidden == no_binding) {
            innermost_.erase(binding.prefix);
        } else {
            // The entry is there, since a prefix is erased only together with its outermost
            // binding.
            innermost_.find(binding.prefix)->second = binding.hidden;
        }
        bindings_.pop_back();
    }
}

Result<void> Reader::skip_comment(std::size_t at) {
    // Starting after all four characters keeps the dashes of `<!-->` from serving as the closing
    // ones too.
    const auto close = doc_.find("-->", at + 4);
    if (close == std::string_view::npos) {
        return std::unexpected(syntax("comment not closed: `-->` not found before end of input", at));
    }
    pos_ = close + 3;
    return {};
}

Result<void> Reader::skip_processing_instruction(std::size_t at) {
    // Starting behind `<?` keeps the question mark of `<?>` from counting as part of the end.
    const auto close = doc_.find("?>", at + 2);
    if (close == std::string_view::npos) {
        return std::unexpected(
            syntax("processing instruction or xml declaration not closed: `?>` not found before end of input", at));
    }
    pos_ = close + 2;
    return {};
}

Result<void> Reader::skip_doctype(std::size_t at) {
    // Only passed over: the internal subset's brackets, quotes and comments are followed so that
    // a '>' inside them does not end the declaration; nothing in it is used.
    std::size_t depth = 0;
    char quote = 0;
    // 9 is the length of `<!DOCTYPE`. In `<!DOCTYPE a [<!ENTITY b "x>y">]>` the first `>` is
    // inside quotes and the second at depth 1, so the third ends the declaration.
    for (std::size_t i = at + 9; i < doc_.size(); ++i) {
        const char c = doc_[i];
        if (quote) {
            // Comments are tested before quotes are, since an apostrophe in a comment would
            // otherwise open a quoted text.
            if (c == quote) quote = 0;
        } else if (depth > 0 && starts_with_at(doc_, i, "<!--")) {
            const auto close = doc_.find("-->", i + 4);
            if (close == std::string_view::npos) break;
            // Leaves i on the comment's `>`, which the loop's own step then passes.
            i = close + 2;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            // Without the test a stray `]` would wrap the unsigned depth round to a huge number,
            // and no `>` would end the declaration.
            if (depth > 0) --depth;
        } else if (c == '>' && depth == 0) {
            pos_ = i + 1;
            return {};
        }
    }
    return std::unexpected(syntax("DOCTYPE not closed: `>` not found before end of input", at));
}

Result<void> Reader::text_of(std::string& out) {
    // White space is cut from the two outer ends of the run, not between pieces: " a <!-- --> b "
    // gives "a  b". Each pass stops at a CDATA section or at the first piece with something left.
    // Since the raw bytes are trimmed, before references are resolved, a space written as "&#32;"
    // survives at the edges.
    for (auto& piece : pieces_) {
        if (piece.cdata) break;
        while (piece.begin < piece.end && is_space(doc_[piece.begin])) ++piece.begin;
        if (piece.begin < piece.end) break;
    }
    for (auto it = pieces_.rbegin(); it != pieces_.rend(); ++it) {
        if (it->cdata) break;
        while (it->end > it->begin && is_space(doc_[it->end - 1])) --it->end;
        if (it->end > it->begin) break;
    }
    out.clear();
    for (const auto& piece : pieces_) {
        const std::string_view raw = doc_.substr(piece.begin, piece.end - piece.begin);
        // Text without a reference is taken as it stands, its line ends made line feeds.
        if (piece.cdata || raw.find('&') == std::string_view::npos) {
            append_with_line_feeds(out, raw);
        } else {
            // piece.begin already includes the trimming, so errors still point at the right byte.
            auto text = unescape(raw, piece.begin);
            if (!text) return std::unexpected(text.error());
            out.append(*text);
        }
    }
    return {};
}

// Meant to follow a Start event, and reads through the matching End. After the Start of c in
// `<a><c><d/></c></a>` two elements are open and the target is 1: the End of d leaves 2, the End
// of c leaves 1 and stops. Called at any other point it skips the rest of the innermost open
// element; with none open it does nothing.
Result<void> Reader::skip_element() {
    if (open_.empty()) return {};
    const std::size_t target = open_.size() - 1;
    Event event;
    while (true) {
        if (auto read = next_into(event); !read) return std::unexpected(std::move(read.error()));
        if (event.kind == EventKind::End && open_.size() == target) return {};
        if (event.kind == EventKind::Eof) return {};
    }
}

// Answers for the state after the last event read. nullopt means either a prefix that is not bound
// or a default namespace that was undeclared. The view points into bindings_, so use or copy it
// before reading on.
std::optional<std::string_view> Reader::namespace_of(std::string_view prefix) const {
    // Answered before the lookup, so a document that binds `xml` itself changes nothing.
    if (prefix == "xml") return xml_namespace;
    const auto found = innermost_.find(prefix);
    if (found == innermost_.end()) return std::nullopt;
    const std::string& uri = bindings_[found->second].uri;
    if (uri.empty()) return std::nullopt;
    return std::string_view(uri);
}

}  // namespace xml
