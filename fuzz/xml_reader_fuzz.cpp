// The XML pull reader.
//
// Properties, for any input:
//   - reading ends (Eof or an error) within a number of events bounded by the input's size, and
//     every End closes the Start it should (the reader's own depth agrees with the events);
//   - a document the reader reads whole, written back by the small writer below (text and
//     attribute values escaped, white space as character references so that trimming keeps
//     it, an empty element as an empty-element tag), reads again to exactly the same events;
//   - a tree generated from the input and written by that writer reads back to the same
//     events, so well-formed documents of any shape are read as written, also after a byte
//     order mark;
//   - what libxml2 reads whole (no document type declaration, no namespace binding it reports as
//     reserved or empty or as no qualified name) the reader reads whole too, with
//     the same elements, attributes and texts (white space runs compared as one space, as the
//     two differ on line ends and attribute value normalisation), the same elements empty and
//     the same texts holding CDATA;
//   - a document that declares a single-byte encoding becomes valid UTF-8 whose declaration says
//     "UTF-8", and that text is what is compared with libxml2, which reads the declared encoding;
//     one that declares an encoding the reader does not convert is read as its bytes stand (the
//     uploads then refuse what is no UTF-8), so it is compared only where it is ASCII, which
//     every such encoding libxml2 reads spells alike;
//   - a short input repeated into a document of some 64 KB (a run of document type
//     declarations, of attributes, of namespace bindings...) is read to its end or its first
//     error without exhausting the stack; libFuzzer's time-out catches a quadratic reading.
//
// fuzz-links: LibXml2::LibXml2

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <libxml/xmlreader.h>

#include "core/text.hpp"
#include "formats/xml/reader.hpp"

#include "fuzz_support.hpp"

namespace {

struct Outcome {
    std::vector<xml::Event> events;
    bool complete = false;
    std::string error;
};

Outcome read_all(std::string_view document, std::string_view input) {
    Outcome out;
    xml::Reader reader(document);
    std::vector<std::string> open;
    for (std::size_t guard = 0; guard <= document.size() + 2; ++guard) {
        auto event = reader.next();
        if (!event) {
            out.error = event.error().text;
            return out;
        }
        if (event->kind == xml::EventKind::Eof) {
            if (!open.empty()) fuzz::fail("end of input with open elements", input, open.back());
            out.complete = true;
            return out;
        }
        if (event->kind == xml::EventKind::Start) open.push_back(event->name);
        if (event->kind == xml::EventKind::End) {
            if (open.empty() || open.back() != event->name)
                fuzz::fail("an End that closes nothing", input, event->name);
            open.pop_back();
        }
        if (reader.depth() != open.size()) fuzz::fail("reader depth differs from the events", input, "");
        out.events.push_back(std::move(*event));
    }
    fuzz::fail("more events than the input has bytes", input, "");
}

void escape_into(std::string& out, std::string_view text, bool attribute) {
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += attribute ? "&quot;" : "\""; break;
            case ' ': out += attribute ? " " : "&#32;"; break;
            case '\t': out += "&#9;"; break;
            case '\r': out += "&#13;"; break;
            case '\n': out += "&#10;"; break;
            default: out.push_back(c);
        }
    }
}

// Writes events as a document. Start tags end in " >" (" />" for an empty element, whose End
// is then in it) so that a name ending in '/' is not taken for a self-closing tag.
std::string write(const std::vector<xml::Event>& events) {
    std::string out;
    bool in_empty = false;
    for (const auto& event : events) {
        switch (event.kind) {
            case xml::EventKind::Start:
                out += "<" + event.name;
                for (const auto& attribute : event.attributes) {
                    out += " " + attribute.name + "=\"";
                    escape_into(out, attribute.value, true);
                    out += "\"";
                }
                out += event.empty ? " />" : " >";
                in_empty = event.empty;
                break;
            case xml::EventKind::End:
                if (!in_empty) out += "</" + event.name + ">";
                in_empty = false;
                break;
            case xml::EventKind::Text:
                if (event.text.empty()) {
                    out += "<![CDATA[]]>";
                } else if (out.empty() && event.text.starts_with("\xEF\xBB\xBF")) {
                    // Written as it stands, U+FEFF at the start of a document is its byte order mark.
                    out += "&#xFEFF;";
                    escape_into(out, std::string_view(event.text).substr(3), false);
                } else {
                    escape_into(out, event.text, false);
                }
                break;
            case xml::EventKind::Eof: break;
        }
    }
    return out;
}

bool same_events(const std::vector<xml::Event>& a, const std::vector<xml::Event>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].name != b[i].name || a[i].text != b[i].text ||
            a[i].attributes != b[i].attributes || a[i].empty != b[i].empty) {
            return false;
        }
    }
    return true;
}

// A tree driven by the input bytes: names from a small alphabet (with prefixes), attributes,
// text with markup characters and white space, nesting up to 12 levels.
class Generator {
public:
    explicit Generator(std::string_view bytes) : bytes_(bytes) {}

    std::vector<xml::Event> document() {
        std::vector<xml::Event> events;
        element(events, 0);
        return events;
    }

private:
    std::uint8_t take() { return pos_ < bytes_.size() ? static_cast<std::uint8_t>(bytes_[pos_++]) : 0; }

    std::string name() {
        static constexpr std::string_view names[] = {"Stmt", "Ntry", "Amt", "a", "p:Bal", "x:y", "Dt", "b-c.d_e"};
        return std::string(names[take() % 8]);
    }

    std::string text() {
        static constexpr std::string_view pieces[] = {"12.50", " ",   "&", "<", ">", "\"", "'",  "\n",
                                                      "\t",    "]]>", "é", "a", "€", "\r", "x y"};
        std::string out;
        const std::size_t count = take() % 6;
        for (std::size_t i = 0; i < count; ++i) out += pieces[take() % 15];
        return out;
    }

    void element(std::vector<xml::Event>& events, std::size_t depth) {
        xml::Event start;
        start.kind = xml::EventKind::Start;
        start.name = name();
        const std::size_t attributes = take() % 3;
        for (std::size_t i = 0; i < attributes; ++i) {
            std::string attribute = "k" + std::to_string(i);
            if (take() % 2) attribute = "q:" + attribute;
            start.attributes.push_back({attribute, text()});
        }
        const std::size_t children = depth < 12 ? take() % 4 : 0;
        start.empty = children == 0 && take() % 2 == 0;
        events.push_back(start);
        bool last_was_text = false;
        for (std::size_t i = 0; i < children && pos_ < bytes_.size(); ++i) {
            if (take() % 3 == 0 && !last_was_text) {
                xml::Event text_event;
                text_event.kind = xml::EventKind::Text;
                text_event.text = text();
                events.push_back(text_event);
                last_was_text = true;
            } else {
                element(events, depth + 1);
                last_was_text = false;
            }
        }
        xml::Event end;
        end.kind = xml::EventKind::End;
        end.name = start.name;
        events.push_back(end);
    }

    std::string_view bytes_;
    std::size_t pos_ = 0;
};

// White space runs as one space, none at either end.
std::string squeezed(std::string_view text) {
    std::string out;
    bool space = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            space = !out.empty();
            continue;
        }
        if (space) out.push_back(' ');
        space = false;
        out.push_back(c);
    }
    return out;
}

// Events in a form both readers give alike: texts squeezed (blank ones dropped, neighbours
// joined, marked "c" when CDATA is in them), attributes squeezed and sorted, an empty element's
// start tag ending in "/>".
std::vector<std::string> comparable(const std::vector<xml::Event>& events) {
    std::vector<std::string> out;
    std::string text;
    bool cdata = false;
    auto flush = [&] {
        const std::string squeezed_text = squeezed(text);
        if (!squeezed_text.empty()) out.push_back((cdata ? "c\"" : "\"") + squeezed_text + "\"");
        text.clear();
        cdata = false;
    };
    for (const auto& event : events) {
        if (event.kind == xml::EventKind::Text) {
            text += event.text;
            cdata = cdata || event.cdata;
            continue;
        }
        flush();
        if (event.kind == xml::EventKind::End) {
            out.push_back("</" + event.name + ">");
            continue;
        }
        std::vector<std::string> attributes;
        for (const auto& a : event.attributes) attributes.push_back(a.name + "=" + squeezed(a.value));
        std::ranges::sort(attributes);
        std::string start = "<" + event.name;
        for (const auto& a : attributes) start += " " + a;
        out.push_back(start + (event.empty ? "/>" : ">"));
    }
    flush();
    return out;
}

// Notes libxml2's error of a reserved or empty namespace binding, which it reports and reads on
// past: a prefix bound to the empty namespace, which the reader refuses, is one. So is a binding
// whose prefix is no name (xmlns:1q=""), which libxml2 reports as no qualified name and reads as
// a plain attribute, while the reader binds the prefix and refuses the empty namespace.
void note_namespace_error(void* seen, const xmlError* error) {
    if (error && error->domain == XML_FROM_NAMESPACE &&
        (error->code == XML_NS_ERR_XML_NAMESPACE || error->code == XML_NS_ERR_QNAME)) {
        *static_cast<bool*>(seen) = true;
    }
}

// The document as libxml2 reads it, as events; nullopt when libxml2 refuses it, finds such a
// namespace binding in it or it has a document type declaration (whose entities libxml2 would use and this
// reader never does).
std::optional<std::vector<xml::Event>> libxml2_events(std::string_view document) {
    xmlTextReaderPtr reader = xmlReaderForMemory(document.data(), static_cast<int>(document.size()), nullptr, "UTF-8",
                                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!reader) return std::nullopt;
    bool namespace_error = false;
    xmlTextReaderSetStructuredErrorHandler(
        reader, [](void* seen, xmlErrorPtr error) { note_namespace_error(seen, error); }, &namespace_error);
    std::vector<xml::Event> events;
    auto text_of = [](const xmlChar* text) {
        return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
    };
    int status = 0;
    bool usable = true;
    // Text nodes on both sides of a comment or processing instruction form one text, as in the
    // reader.
    std::string text;
    bool cdata = false;
    auto flush = [&] {
        if (text.empty() && !cdata) return;
        xml::Event event;
        event.kind = xml::EventKind::Text;
        event.text = std::move(text);
        event.cdata = cdata;
        events.push_back(std::move(event));
        text.clear();
        cdata = false;
    };
    while (usable && (status = xmlTextReaderRead(reader)) == 1) {
        xml::Event event;
        const int type = xmlTextReaderNodeType(reader);
        if (type == XML_READER_TYPE_ELEMENT || type == XML_READER_TYPE_END_ELEMENT) flush();
        switch (type) {
            case XML_READER_TYPE_ELEMENT: {
                event.kind = xml::EventKind::Start;
                event.name = text_of(xmlTextReaderConstName(reader));
                const bool empty = xmlTextReaderIsEmptyElement(reader) == 1;
                event.empty = empty;
                while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
                    event.attributes.push_back(
                        {text_of(xmlTextReaderConstName(reader)), text_of(xmlTextReaderConstValue(reader))});
                }
                events.push_back(event);
                if (empty) {
                    xml::Event end;
                    end.kind = xml::EventKind::End;
                    end.name = event.name;
                    events.push_back(std::move(end));
                }
                break;
            }
            case XML_READER_TYPE_END_ELEMENT:
                event.kind = xml::EventKind::End;
                event.name = text_of(xmlTextReaderConstName(reader));
                events.push_back(std::move(event));
                break;
            case XML_READER_TYPE_CDATA:
                cdata = true;
                text += text_of(xmlTextReaderConstValue(reader));
                break;
            case XML_READER_TYPE_TEXT:
            case XML_READER_TYPE_WHITESPACE:
            case XML_READER_TYPE_SIGNIFICANT_WHITESPACE: text += text_of(xmlTextReaderConstValue(reader)); break;
            case XML_READER_TYPE_DOCUMENT_TYPE:
            case XML_READER_TYPE_ENTITY_REFERENCE: usable = false; break;
            default: break;
        }
    }
    xmlFreeTextReader(reader);
    flush();
    if (!usable || status != 0 || namespace_error) return std::nullopt;
    return events;
}

// A document of some 64 KB: the input's first half once, its second half repeated.
std::string repeated(std::string_view input) {
    const std::string_view head = input.substr(0, input.size() / 2);
    const std::string_view piece = input.substr(input.size() / 2);
    std::string out(head);
    if (piece.empty()) return out;
    while (out.size() < 64 * 1024) out.append(piece);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    xmlInitParser();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const Outcome first = read_all(input, input);
    if (first.complete) {
        const std::string written = write(first.events);
        const Outcome again = read_all(written, input);
        if (!again.complete) fuzz::fail("written document does not read back", input, written + "\n" + again.error);
        if (!same_events(first.events, again.events)) {
            fuzz::fail("written document reads back to other events", input, written);
        }
    }

    // libxml2 reads a document in the encoding it declares; the uploads hand the reader such a
    // document as the UTF-8 text made of it.
    const std::optional<std::string> declared = xml::utf8_document(input);
    const Outcome converted = declared ? read_all(*declared, input) : Outcome{};
    const Outcome& read_as_uploaded = declared ? converted : first;
    const std::optional<std::string_view> named = xml::declared_encoding(input);
    const bool read_as_libxml2_does =
        declared || !named || core::ascii_lower(*named) == "utf-8" ||
        std::all_of(input.begin(), input.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (const auto reference = read_as_libxml2_does ? libxml2_events(input) : std::nullopt) {
        if (!read_as_uploaded.complete) {
            fuzz::fail("libxml2 reads what the reader refuses", input, read_as_uploaded.error);
        }
        const auto ours = comparable(read_as_uploaded.events);
        const auto theirs = comparable(*reference);
        if (ours != theirs) {
            std::string detail;
            for (const auto& e : ours) detail += e;
            detail += "\nlibxml2: ";
            for (const auto& e : theirs) detail += e;
            fuzz::fail("libxml2 reads other events", input, detail);
        }
    }

    const auto generated = Generator(input).document();
    const std::string document = write(generated);
    for (const std::string& variant : {document, "\xEF\xBB\xBF" + document}) {
        const Outcome read = read_all(variant, input);
        if (!read.complete) fuzz::fail("generated document does not read", input, variant + "\n" + read.error);
        if (!same_events(generated, read.events)) {
            fuzz::fail("generated document reads as other events", input, variant);
        }
    }

    if (input.size() <= 256) {
        const std::string long_document = repeated(input);
        (void)read_all(long_document, input);
    }

    // A document read in the encoding it declares is UTF-8 that says so.
    if (declared) {
        if (!core::is_valid_utf8(*declared)) {
            fuzz::fail("a declared encoding gave text that is no UTF-8", input, *declared);
        }
        if (xml::declared_encoding(*declared) != "UTF-8") {
            fuzz::fail("the text's declaration does not say UTF-8", input, *declared);
        }
    }
    return 0;
}
