#pragma once
// A forward (pull) reader of XML over bytes: start tags with their attributes, end tags and
// text (CDATA merged in), nothing else. It reads no DTD and resolves no entity beyond the five
// predefined ones and numeric character references, so a document can neither pull in outside
// files nor blow up through nested entity definitions. Errors are values carrying the byte
// offset where reading stopped.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace xml {

// A reading failure: the display text and the byte offset in the document where it was found.
struct Error {
    std::string text;
    std::size_t position = 0;
    friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

// One attribute of a start tag: its name as written (prefix included) and its value with
// references replaced.
struct Attribute {
    std::string name;
    std::string value;
    friend bool operator==(const Attribute&, const Attribute&) = default;
};

enum class EventKind : std::uint8_t { Start, End, Text, Eof };

// One event. `name` is the element's name as written for Start and End; `attributes` are those
// of a Start in document order; `text` is a Text event's content. A self-closing element is
// delivered as a Start followed by its End.
struct Event {
    EventKind kind = EventKind::Eof;
    std::string name;
    std::vector<Attribute> attributes;
    std::string text;
    // For a Start: the element was written as an empty-element tag (`<a/>`); its End follows.
    bool empty = false;
    // For a Text: some of its content came from a CDATA section (an empty one included).
    bool cdata = false;
    // Byte offset of the markup or text that gave the event.
    std::size_t position = 0;
};

// The part of a name after its first ':' (the whole name when it has none).
[[nodiscard]] std::string_view local_name(std::string_view name) noexcept;
// The part of a name before its first ':' (empty when it has none).
[[nodiscard]] std::string_view prefix_of(std::string_view name) noexcept;

// The namespace of XML Schema instance attributes (xsi:nil).
inline constexpr std::string_view schema_instance_namespace = "http://www.w3.org/2001/XMLSchema-instance";

// What a reader does with a document type declaration.
enum class Doctype : std::uint8_t {
    PassOver,  // the one of the prolog is passed over, as the text rules say
    Refuse,    // any fails the document with "DOCTYPE refused" (answers that never need one)
};

// Text rules: every CR LF pair and every lone CR of the document is read as one LF before
// anything else reads text or attribute values (CDATA included; a CR written as a character
// reference stays). Whitespace is space, tab, carriage return and line feed. A text node loses its
// leading whitespace and its trailing whitespace where markup (not CDATA) borders it; text that
// is whitespace only is no event. Comments and processing instructions are passed over as if
// absent, so text on both sides of them forms one event; CDATA joins the text around it and is
// taken unchanged. A UTF-8 byte order mark at the very start, the XML declaration and one
// document type declaration before the first element are passed over (nothing in the latter is
// used; Doctype::Refuse fails on it); a document type declaration anywhere else, or a second one,
// fails the document. A prefix bound to the empty namespace (xmlns:p="") fails it too; the
// default namespace may be.
// Reading costs time and memory linear in the document: no step looks back over all the
// attributes of a tag or all the namespace bindings in scope.
class Reader {
public:
    // Elements nested deeper than this fail the document (guards the callers' recursion).
    static constexpr std::size_t default_max_depth = 256;
    // A tag with more attributes than this fails the document: every attribute read costs some
    // sixty bytes beside its text, so a tag of tiny attributes would take many times its size.
    static constexpr std::size_t max_attributes = 4096;

    // Reads `document`, which must outlive the reader, nesting at most `max_depth` elements and
    // treating a document type declaration as `doctype` says.
    explicit Reader(std::string_view document, std::size_t max_depth = default_max_depth,
                    Doctype doctype = Doctype::PassOver);

    // The next event, or the first error; after an error or Eof every call repeats it.
    // Reaching the end of the input inside an element is an error naming that element.
    [[nodiscard]] Result<Event> next();

    // The same as next(), written into `event` (its strings and list keep their storage, so a
    // loop reusing one event allocates little); on failure `event` holds nothing useful.
    [[nodiscard]] Result<void> next_into(Event& event);

    // Passes over the content of the element whose Start was the last event, up to and
    // including its End; the skipped content is still checked for well-formedness.
    [[nodiscard]] Result<void> skip_element();

    // The namespace bound to `prefix` (empty prefix: the default namespace) in the scope of the
    // last Start event's element, or nullopt when none is bound.
    [[nodiscard]] std::optional<std::string_view> namespace_of(std::string_view prefix) const;

    // Number of open elements.
    [[nodiscard]] std::size_t depth() const noexcept { return open_.size(); }

    // Byte offset of the next unread byte.
    [[nodiscard]] std::size_t position() const noexcept { return pos_; }

private:
    struct Binding {
        std::string prefix;
        std::string uri;
        std::size_t depth;
        // The binding of the same prefix this one hides (no_binding: none).
        std::size_t hidden;
    };
    static constexpr std::size_t no_binding = static_cast<std::size_t>(-1);
    // Transparent hashing, so that a lookup by view builds no string.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
    };
    struct Piece {
        std::size_t begin;
        std::size_t end;
        bool cdata;
    };

    [[nodiscard]] Result<void> read_markup(Event& event);
    [[nodiscard]] Result<void> read_start_tag(std::size_t at, Event& event);
    [[nodiscard]] Result<void> read_end_tag(std::size_t at, Event& event);
    // Drops the innermost open element and the namespace bindings it declared.
    void close_element();
    [[nodiscard]] Result<void> skip_comment(std::size_t at);
    [[nodiscard]] Result<void> skip_processing_instruction(std::size_t at);
    [[nodiscard]] Result<void> skip_doctype(std::size_t at);
    // Binds `prefix` to `uri` for the element just opened.
    void bind(std::string_view prefix, std::string uri);
    [[nodiscard]] Result<void> fail(Error error);
    // Trims pieces_ as the text rules say and writes their text into `out`.
    [[nodiscard]] Result<void> text_of(std::string& out);

    std::string_view doc_;
    std::size_t pos_ = 0;
    std::size_t max_depth_;
    Doctype doctype_;
    // Names of the open elements, as views into the document.
    std::vector<std::string_view> open_;
    // The bindings in scope, innermost last, and for each prefix the index of its innermost one.
    std::vector<Binding> bindings_;
    std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> innermost_;
    // Per start tag: the positions of its attributes, and their names once a tag has so many
    // that comparing each with all before it would cost more than a lookup.
    std::vector<std::size_t> attribute_positions_;
    std::unordered_map<std::string_view, std::size_t> attribute_index_;
    // False once an element, a text or a document type declaration has been read.
    bool doctype_allowed_ = true;
    // The text pieces of the event being read; kept to reuse their storage.
    std::vector<Piece> pieces_;
    bool pending_end_ = false;
    std::optional<Error> failed_;
    bool finished_ = false;
};

// The encoding an XML declaration at the very start of `document` names ("<?xml version="1.0"
// encoding="windows-1252"?>"), as written; nullopt when there is no declaration or it names none.
[[nodiscard]] std::optional<std::string_view> declared_encoding(std::string_view document);

// Returns a document whose declaration names a single-byte encoding read here (Windows-1252,
// ISO-8859-1, ISO-8859-15: core::single_byte_charset) as UTF-8, its declaration then naming
// "UTF-8"; nullopt when it declares UTF-8 or nothing, starts with a UTF-8 byte order mark, names
// another encoding, or holds a byte that encoding leaves unassigned: such a document is read as
// its bytes stand. Pure.
[[nodiscard]] std::optional<std::string> utf8_document(std::string_view document);

// Replaces the five predefined entities and character references in `raw`; `offset` is the
// byte offset of `raw` in its document, used in the error texts.
[[nodiscard]] Result<std::string> unescape(std::string_view raw, std::size_t offset);

}  // namespace xml
