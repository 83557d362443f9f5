// The XML pull reader: the events it gives, the text rules, namespaces, no entity expansion and
// the error texts of malformed documents.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/xml/reader.hpp"

namespace {

// The events of a whole document as one line: <a k=v>, </a>, "text", or the error text. With
// `marked` they say what the events tell of their markup too: <a k=v/> for an empty-element
// tag, c"text" for a text with CDATA in it.
std::string events_of(std::string_view document, bool marked = false, xml::Doctype doctype = xml::Doctype::PassOver) {
    // The depth limit is passed only because the doctype mode comes after it in the parameter
    // list; giving the default by name keeps it in force for the tables below.
    xml::Reader reader(document, xml::Reader::default_max_depth, doctype);
    std::string out;
    // Bounds the loop in case a reader keeps producing events without reaching Eof or an error:
    // after 1000 events the result ends in "(endless)", so a row fails instead of hanging. A table
    // document that yields more events than that needs another helper, as PathologicalShapes has.
    for (int guard = 0; guard < 1000; ++guard) {
        auto event = reader.next();
        // What was read before the failure stays in front of the "!", so an expectation also pins
        // how far the reader came: `<a><b></a>` gives `<a><b>!...`, two good events and then the
        // error.
        if (!event) return out + "!" + event.error().text;
        switch (event->kind) {
            case xml::EventKind::Start:
                out += "<" + event->name;
                // Values are written decoded and without quotes, so a `>` or a newline in the
                // output may belong to a value: `<a k="x>y">` prints as `<a k=x>y>`.
                for (const auto& a : event->attributes) out += " " + a.name + "=" + a.value;
                out += marked && event->empty ? "/>" : ">";
                break;
            case xml::EventKind::End: out += "</" + event->name + ">"; break;
            // The inner parentheses are needed: the conditional picks the opening mark, and
            // without them the text and closing quote would join its second branch alone.
            case xml::EventKind::Text: out += (marked && event->cdata ? "c\"" : "\"") + event->text + "\""; break;
            case xml::EventKind::Eof: return out;
        }
    }
    return out + "(endless)";
}

// Some rules to read off the rows: an empty-element tag still gives a Start and an End; text
// pieces split by a comment or processing instruction come as one event; white space is trimmed at
// the outer ends of a text but kept inside CDATA; text outside the root element is reported as
// text too.
TEST(XmlReader, Events) {
    const struct {
        // In these literals a C++ hex escape runs on through every following hex digit. `\xBFt` is
        // fine because t is no hex digit, but a letter from a to f placed there would be swallowed
        // into the escape, so split the literal in that case.
        std::string document;
        // Line ends are worked on within each piece of text: in `x\r<!-- c -->\ny` the comment
        // parts the CR from the LF, so they count as two line ends and the text is x, two
        // newlines, y.
        std::string events;
    } cases[] = {
        {"<a/>", "<a></a>"},
        {"<?xml version=\"1.0\"?>\n<!-- c --><a x=\"1\" y='2'>t</a>", "<a x=1 y=2>\"t\"</a>"},
        {"<a>  lead and trail \n</a>", "<a>\"lead and trail\"</a>"},
        {"<a>   </a>", "<a></a>"},
        {"<a>x<!-- gone -->y<?pi z?> z</a>", "<a>\"xy z\"</a>"},
        {"<a> <![CDATA[ <raw> &amp; ]]> </a>", "<a>\" <raw> &amp; \"</a>"},
        {"<a>a &amp; b &lt;&gt;&quot;&apos;&#65;&#x42;&#x20AC;</a>", "<a>\"a & b <>\"'AB\xE2\x82\xAC\"</a>"},
        {"<a k=\"&lt;v&gt; &#38;\"/>", "<a k=<v> &></a>"},
        {"<a k=\"x>y\">t</a>", "<a k=x>y>\"t\"</a>"},
        {"<p:a xmlns:p=\"urn:p\"><p:b/></p:a>", "<p:a xmlns:p=urn:p><p:b></p:b></p:a>"},
        {"<a\n  x = \"1\"\n></a >", "<a x=1></a>"},
        {"<!DOCTYPE a [<!ENTITY e \"boom\"> <!-- ] > -->]><a>t</a>", "<a>\"t\"</a>"},
        {"<?xml version=\"1.0\"?>\n<!-- c -->\n<!DOCTYPE a>\n<a>t</a>", "<a>\"t\"</a>"},
        {"<a></a>trailing", "<a></a>\"trailing\""},
        // A byte order mark is passed over at the start only; elsewhere it is text.
        {"\xEF\xBB\xBF<a>t</a>", "<a>\"t\"</a>"},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE a><a/>", "<a></a>"},
        {"<a>\xEF\xBB\xBFt</a>", "<a>\"\xEF\xBB\xBFt\"</a>"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF<a/>", "\"\xEF\xBB\xBF\"<a></a>"},
        // Every CR LF and every lone CR is read as one LF, in text, CDATA and attribute values
        // alike; a CR written as a reference is kept.
        {"<a>RAM:\r\n        3MB</a>", "<a>\"RAM:\n        3MB\"</a>"},
        {"<a>one\rtwo\r\rthree\r\n\nfour</a>", "<a>\"one\ntwo\n\nthree\n\nfour\"</a>"},
        {"<a>x &amp;\r\ny&#13;&#10;z</a>", "<a>\"x &\ny\r\nz\"</a>"},
        {"<a><![CDATA[c\r\nd\re]]></a>", "<a>\"c\nd\ne\"</a>"},
        {"<a k=\"1\r\n2\r3\"/>", "<a k=1\n2\n3></a>"},
        {"<a k=\"&lt;\r\n\"/>", "<a k=<\n></a>"},
        {"<a>x\r<!-- c -->\ny</a>", "<a>\"x\n\ny\"</a>"},
        // The default namespace may be undeclared.
        {"<a xmlns=\"\"/>", "<a xmlns=></a>"},
    };
    // The document is streamed into the message because all rows share this one statement, and the
    // line number alone would not say which row failed.
    for (const auto& c : cases) EXPECT_EQ(events_of(c.document), c.events) << c.document;
}

// The reader never expands a declared entity and refuses the unknown reference.
TEST(XmlReader, NoEntityExpansion) {
    const std::string billion_laughs =
        "<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;\">]><lolz>&lol2;</lolz>";
    // The range counts bytes from zero at the start of the document and covers the name without
    // `&` and `;`. The declaration takes 69 bytes and `<lolz>` six, so `&` is at 75 and `lol2`
    // fills 76 to 79; the end, 80, is exclusive.
    EXPECT_EQ(events_of(billion_laughs), "<lolz>!at 76..80: unrecognized entity `lol2`");
    const std::string outside = "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>";
    // Same count as above: 54 bytes of declaration and three of `<a>` put `&` at 57 and the name
    // at 58. The error is that of an undeclared name, so the SYSTEM identifier plays no part in
    // the result.
    EXPECT_EQ(events_of(outside), "<a>!at 58..59: unrecognized entity `x`");
}

// Shared by Errors and PathologicalShapes, so a change of the wording is made here once for both
// tables.
const std::string misplaced_doctype =
    "syntax error: a document type declaration may only stand once, before the first element";

// Text that is still being gathered is lost when the markup after it fails: `x<!DOCTYPE a><a/>`
// gives the error alone, with no "x" before it. The same shows in the refused `<a>t<!DocType
// a></a>` and in the doctype run after text further down.
TEST(XmlReader, Errors) {
    const struct {
        // Ranges differ by kind of error. In `<a>AT&T</a>` the unterminated reference is reported
        // as 5..7, from the `&` to the end of the text, while `&nbsp;` is reported as 4..8, the
        // name alone.
        std::string document;
        // Positions count from zero and include the `<`: in `<a x="1" x='2'/>` the names stand at
        // 3 and 9. In the nested namespace row the count runs from the start of the document: 19
        // bytes of outer tag plus 9 within `<b` make 28. A refused character reference is named in
        // decimal, so `&#xD800;` appears as 55296.
        std::string events;
    } cases[] = {
        {"<a>", "<a>!ill-formed document: start tag not closed: `</a>` not found before end of input"},
        {"<a><b></a>", "<a><b>!ill-formed document: expected `</b>`, but `</a>` was found"},
        {"</a>", "!ill-formed document: close tag `</a>` does not match any open tag"},
        {"<a", "!syntax error: tag not closed: `>` not found before end of input"},
        {"<a x=\">\"", "!syntax error: tag not closed: `>` not found before end of input"},
        {"<a><!-- x", "<a>!syntax error: comment not closed: `-->` not found before end of input"},
        {"<a><![CDATA[ x", "<a>!syntax error: CDATA not closed: `]]>` not found before end of input"},
        {"<?xml version",
         "!syntax error: processing instruction or xml declaration not closed: `?>` not found "
         "before end of input"},
        {"<!DOCTYPE a [ <a/>", "!syntax error: DOCTYPE not closed: `>` not found before end of input"},
        // One document type declaration, before the first element: any other is refused.
        {"<!DOCTYPE a> <!DOCTYPE a><a/>", "!" + misplaced_doctype},
        {"<a><!DOCTYPE a></a>", "<a>!" + misplaced_doctype},
        {"<a> <!DOCTYPE a></a>", "<a>!" + misplaced_doctype},
        {"<a/><!DOCTYPE a>", "<a></a>!" + misplaced_doctype},
        {"x<!DOCTYPE a><a/>", "!" + misplaced_doctype},
        {"<![CDATA[]]><!DOCTYPE a><a/>", "!" + misplaced_doctype},
        {"<a><!ELEMENT x></a>", "<a>!syntax error: unknown or missed symbol in markup"},
        {"<>", "!syntax error: unknown or missed symbol in markup"},
        {"<a x=1/>", "!error while parsing attribute: position 5: attribute value must be enclosed in `\"` or `'`"},
        {"<a x/>", "!error while parsing attribute: position 3: attribute `x` has no value"},
        {"<a x=\"1\" x='2'/>",
         "!error while parsing attribute: position 9: duplicated attribute, previous declaration at position 3"},
        {"<a>&nbsp;</a>", "<a>!at 4..8: unrecognized entity `nbsp`"},
        {"<a>AT&T</a>", "<a>!Error while escaping character at range 5..7: Cannot find ';' after '&'"},
        {"<a>&#0;</a>", "<a>!invalid character reference: `0` is not a valid character"},
        {"<a>&#xD800;</a>", "<a>!invalid character reference: `55296` is not a valid character"},
        {"<a>&#x;</a>", "<a>!invalid character reference: cannot parse integer from empty string"},
        {"<a>&#12a;</a>", "<a>!invalid character reference: invalid digit found in string"},
        {"<a>&#99999999999;</a>", "<a>!invalid character reference: number too large to fit in target type"},
        // XML Namespaces forbid a prefix bound to the empty namespace, at any depth.
        {"<a xmlns:p=\"\"/>", "!namespace error: position 3: the prefix `p` is bound to the empty namespace"},
        {"<a xmlns:p=\"urn:p\"><b x=\"1\" xmlns:p=''/></a>",
         "<a xmlns:p=urn:p>!namespace error: position 28: the prefix `p` is bound to the empty namespace"},
    };
    // Whole strings are compared, so each message text is fixed to the letter, and a reworded
    // error in the reader has to be changed here as well.
    for (const auto& c : cases) EXPECT_EQ(events_of(c.document), c.events) << c.document;
}

// What the events tell of their markup (an empty-element tag, a text with CDATA in it), and a
// reader that refuses any document type declaration.
TEST(XmlReader, EventsSayAnEmptyElementAndATextWithCdata) {
    // PassOver is also the default of events_of; the rows spell it out so that each one shows
    // which mode its expectation holds for.
    constexpr xml::Doctype pass = xml::Doctype::PassOver;
    constexpr xml::Doctype refuse = xml::Doctype::Refuse;
    const struct {
        // Refuse stops at a declaration in any place and in any letter case, as `<!doctype` and
        // `<!DocType` show, and gives its own short text instead of the misplaced-doctype error,
        // even after the root element is closed.
        xml::Doctype doctype;
        std::string document;
        // With marks on, `<a/>` prints as `<a/></a>`: the flag sits on the Start event, and the
        // End event follows as usual. An empty CDATA section gives the event c"", although an
        // element with nothing or mere white space in it gives no text event.
        std::string events;
    } cases[] = {
        {pass, "<a/>", "<a/></a>"},
        {pass, "<a></a>", "<a></a>"},
        {pass, "<a k='x' />", "<a k=x/></a>"},
        // A "/>" inside a quoted value ends no tag: the element holds a text.
        {pass, "<a k=\"/>\">t</a>", "<a k=/>>\"t\"</a>"},
        {pass, "<a k=\"x/\">t</a>", "<a k=x/>\"t\"</a>"},
        {pass, "<a><b/>t<c k=\"1\"/></a>", "<a><b/></b>\"t\"<c k=1/></c></a>"},
        {pass, "<a>t</a>", "<a>\"t\"</a>"},
        {pass, "<a><![CDATA[t]]></a>", "<a>c\"t\"</a>"},
        {pass, "<a> x <![CDATA[y]]>z</a>", "<a>c\"x yz\"</a>"},
        {pass, "<a><![CDATA[]]></a>", "<a>c\"\"</a>"},
        // The flag is the text's own: the next text of the element has none.
        {pass, "<a><![CDATA[x]]><b/>y</a>", "<a>c\"x\"<b/></b>\"y\"</a>"},
        // A comment that only mentions CDATA holds none.
        {pass, "<a><!-- <![CDATA[ -->t</a>", "<a>\"t\"</a>"},
        {refuse, "<!DOCTYPE a><a/>", "!DOCTYPE refused"},
        {refuse, "<?xml version=\"1.0\"?>\n<!doctype a [<!ENTITY e 'x'>]><a>&e;</a>", "!DOCTYPE refused"},
        {refuse, "<a>t<!DocType a></a>", "<a>!DOCTYPE refused"},
        {refuse, "<a/><!DOCTYPE a>", "<a/></a>!DOCTYPE refused"},
        // Only a declaration is one: the words in a comment or in CDATA are not.
        {refuse, "<a><!-- <!DOCTYPE a> --><![CDATA[<!DOCTYPE a>]]></a>", "<a>c\"<!DOCTYPE a>\"</a>"},
        {refuse, "<a>x</a>", "<a>\"x\"</a>"},
    };
    // The second argument turns the marks on; without it the slash and the c prefix would be left
    // out and many of these rows could not tell the two forms apart.
    for (const auto& c : cases) EXPECT_EQ(events_of(c.document, true, c.doctype), c.events) << c.document;
}

// After a failure the reader must stay failed: a caller that asks again gets the same error, not
// an Eof or events from further on in a broken document.
TEST(XmlReader, ErrorsStick) {
    xml::Reader reader("<a></b>");
    ASSERT_TRUE(reader.next().has_value());
    const auto first = reader.next();
    ASSERT_FALSE(first.has_value());
    // The position is the start of the offending tag: `<a>` takes bytes 0 to 2, so `</b>` begins
    // at 3.
    EXPECT_EQ(first.error().position, 3u);
    const auto again = reader.next();
    ASSERT_FALSE(again.has_value());
    // Compares the error objects whole, beyond the text that the other tests look at.
    EXPECT_EQ(again.error(), first.error());
}

// With a limit of 5, five open elements are accepted and the sixth start tag fails. The document
// has ten, none of them closed, so a reader that ignored the limit would end in the error for a
// missing end tag instead.
TEST(XmlReader, NestingIsBounded) {
    std::string deep;
    for (int i = 0; i < 10; ++i) deep += "<a>";
    xml::Reader reader(deep, 5);
    std::string last;
    // Twenty rounds are more than the ten start tags need, so the loop reaches an error without
    // depending on exactly where it comes. If none came, `last` would stay empty and the
    // comparison below would fail.
    for (int i = 0; i < 20; ++i) {
        auto event = reader.next();
        if (!event) {
            last = event.error().text;
            break;
        }
    }
    EXPECT_EQ(last, "elements nested deeper than 5 levels");
    // The refused element is not counted as open: the depth stays at the limit of 5 rather than
    // going to 6.
    EXPECT_EQ(reader.depth(), 5u);
}

TEST(XmlReader, NamespacesFollowTheirScope) {
    xml::Reader reader("<a xmlns=\"urn:d\" xmlns:p=\"urn:p\"><b xmlns:p=\"urn:q\"/><c/></a>");
    ASSERT_TRUE(reader.next().has_value());  // <a>
    EXPECT_EQ(reader.namespace_of(""), "urn:d");
    EXPECT_EQ(reader.namespace_of("p"), "urn:p");
    ASSERT_TRUE(reader.next().has_value());  // <b>
    EXPECT_EQ(reader.namespace_of("p"), "urn:q");
    // `<b .../>` is one tag but two events, so this extra call is needed before the next one can
    // return `<c>`. The binding of p to urn:q ends with it.
    ASSERT_TRUE(reader.next().has_value());  // </b>
    ASSERT_TRUE(reader.next().has_value());  // <c>
    EXPECT_EQ(reader.namespace_of("p"), "urn:p");
    // An unknown prefix gives nullopt, while `xml` is bound without any declaration, as the
    // namespaces standard lays down.
    EXPECT_EQ(reader.namespace_of("none"), std::nullopt);
    EXPECT_EQ(reader.namespace_of("xml"), "http://www.w3.org/XML/1998/namespace");
}

// Rebinding a prefix at several depths, undeclaring the default namespace and closing the
// elements again (a prefix itself cannot be unbound: see Errors).
TEST(XmlReader, NamespacesFollowTheirScopeAtEveryDepth) {
    xml::Reader reader(
        "<a xmlns=\"urn:d\" xmlns:p=\"urn:1\"><b xmlns:p=\"urn:2\" xmlns:q=\"urn:q\"><c xmlns=\"\" xmlns:p=\"urn:3\">"
        "<d xmlns:p=\"urn:4\"/></c><e/></b><f/></a>");
    const struct {
        // A label for failure messages. The event itself is not compared with it, so the steps
        // have to be kept in the order of the document by hand.
        const char* after;
        std::optional<std::string_view> p;
        std::optional<std::string_view> q;
        // The namespace for the empty prefix. Inside `<c xmlns="">` nullopt is expected and not an
        // empty string: an undeclared default reads the same as one that was never declared.
        std::optional<std::string_view> d;
    } steps[] = {
        {"<a>", "urn:1", std::nullopt, "urn:d"},  {"<b>", "urn:2", "urn:q", "urn:d"},
        {"<c>", "urn:3", "urn:q", std::nullopt},  {"<d>", "urn:4", "urn:q", std::nullopt},
        {"</d>", "urn:3", "urn:q", std::nullopt}, {"</c>", "urn:2", "urn:q", "urn:d"},
        {"<e>", "urn:2", "urn:q", "urn:d"},       {"</e>", "urn:2", "urn:q", "urn:d"},
        {"</b>", "urn:1", std::nullopt, "urn:d"}, {"<f>", "urn:1", std::nullopt, "urn:d"},
    };
    // One event per step. The state is looked at after the event, so an End event must already
    // have dropped its element's bindings: after `</d>` p is back at urn:3, and after `</b>` q is
    // gone. The last two end tags and Eof are left unread.
    for (const auto& step : steps) {
        ASSERT_TRUE(reader.next().has_value()) << step.after;
        EXPECT_EQ(reader.namespace_of("p"), step.p) << step.after;
        EXPECT_EQ(reader.namespace_of("q"), step.q) << step.after;
        EXPECT_EQ(reader.namespace_of(""), step.d) << step.after;
    }
}

// The shapes that once cost a crash or time quadratic in their size read in one pass: runs of
// document type declarations, tags with very many attributes, very many namespace bindings.
TEST(XmlReader, PathologicalShapes) {
    auto repeated = [](std::string_view piece, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += piece;
        return out;
    };
    // Gives each attribute its own number: attributes(2, "k") is ` k0="v" k1="v"`. The leading
    // space lets the result be put straight after a tag name, and the fixed layout makes the byte
    // positions below computable.
    auto attributes = [](std::size_t count, std::string_view prefix) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) out += " " + std::string(prefix) + std::to_string(i) + "=\"v\"";
        return out;
    };
    // The events counted, and the last event or the error.
    auto outcome = [](std::string_view document) {
        xml::Reader reader(document);
        std::size_t events = 0;
        while (true) {
            auto event = reader.next();
            if (!event) return std::to_string(events) + " then !" + event.error().text;
            // Eof ends the count and is not part of it, so `<a .../>` with its Start and End comes
            // to "2 events".
            if (event->kind == xml::EventKind::Eof) return std::to_string(events) + " events";
            ++events;
        }
    };
    const struct {
        std::string name;
        std::string document;
        // The expected position can be worked out: attributes k0 to k4095 take 70 + 720 + 8100 +
        // 30960 = 39850 bytes, and `<a` and one space add three, so the 4097th name starts at
        // 39853. Changing the name or the value in the generator shifts these numbers. In the
        // duplicate rows the tag has exactly 4096 attributes, so the limit does not hide the
        // duplicate.
        std::string outcome;
    } cases[] = {
        {"doctype pairs", repeated(" <!DOCTYPE d>", 20000) + "<a/>", "0 then !" + misplaced_doctype},
        {"doctype pairs after text", "<a>t" + repeated(" <!DOCTYPE d>", 20000) + "</a>",
         "1 then !" + misplaced_doctype},
        {"many attributes", "<a" + attributes(4096, "k") + "/>", "2 events"},
        {"many prefixed attributes", "<a" + attributes(4096, "p:k") + "/>", "2 events"},
        {"too many attributes", "<a" + attributes(4097, "k") + "/>",
         "0 then !error while parsing attribute: position 39853: a tag with more than 4096 attributes is not read"},
        {"a late duplicate", "<a" + attributes(4095, "k") + " k4094=\"w\"/>",
         "0 then !error while parsing attribute: position 39843: duplicated attribute, previous declaration at "
         "position 39833"},
        {"an early duplicate", "<a" + attributes(4095, "k") + " k3=\"w\"/>",
         "0 then !error while parsing attribute: position 39843: duplicated attribute, previous declaration at "
         "position 24"},
        {"many large tags, then many small ones",
         repeated("<a" + attributes(4096, "k") + "/>", 20) + repeated("<b" + attributes(20, "k") + "/>", 20000),
         "40040 events"},
        {"many bindings and children",
         repeated("<a" + attributes(4096, "xmlns:p") + ">", 200) + repeated("<b/>", 20000) + repeated("</a>", 200),
         "40400 events"},
        {"bindings on every child",
         "<a>" + repeated("<b xmlns=\"urn:x\" xmlns:p=\"urn:p\"><c xmlns:p=\"urn:q\"/></b>", 20000) + "</a>",
         "80002 events"},
    };
    // Names the row by its short name, as printing the document would flood the output with
    // hundreds of kilobytes.
    for (const auto& c : cases) EXPECT_EQ(outcome(c.document), c.outcome) << c.name;
}

TEST(XmlReader, SkipsAWholeElementButStillChecksIt) {
    xml::Reader reader("<a><skip><x>1</x><y/></skip><next/></a>");
    ASSERT_TRUE(reader.next().has_value());
    ASSERT_TRUE(reader.next().has_value());  // <skip>
    // Called right after the Start event of `<skip>`, it reads on through the matching `</skip>`,
    // nested elements included, so the next event is the Start of the sibling.
    ASSERT_TRUE(reader.skip_element().has_value());
    auto next = reader.next();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->name, "next");

    xml::Reader broken("<a><skip><x></y></skip></a>");
    ASSERT_TRUE(broken.next().has_value());
    ASSERT_TRUE(broken.next().has_value());
    // The subtree is parsed and not merely searched for its end tag, so a mismatch within it fails
    // the skip with the same text that next() would give.
    const auto skipped = broken.skip_element();
    ASSERT_FALSE(skipped.has_value());
    EXPECT_EQ(skipped.error().text, "ill-formed document: expected `</x>`, but `</y>` was found");
}

// The split is at the first colon, so `a:b:c` has the local name `b:c`. A name without a colon is
// all local name and has an empty prefix, the same key that namespace_of takes for the default
// namespace.
TEST(XmlReader, Names) {
    EXPECT_EQ(xml::local_name("p:Stmt"), "Stmt");
    EXPECT_EQ(xml::local_name("Stmt"), "Stmt");
    EXPECT_EQ(xml::local_name("a:b:c"), "b:c");
    EXPECT_EQ(xml::prefix_of("p:Stmt"), "p");
    EXPECT_EQ(xml::prefix_of("Stmt"), "");
}

}  // namespace

namespace {

// A document that declares a single-byte encoding becomes UTF-8 with a declaration that says so;
// anything else is read as its bytes stand (nullopt).
TEST(XmlDeclaredEncoding, ReadsTheSingleByteEncodingsItDeclares) {
    const struct {
        // Printed on failure in place of the document, which may hold bytes that are not valid
        // UTF-8.
        const char* what;
        std::string document;
        // Just the encoding name in the declaration is replaced; quotes and spacing stay as they
        // were. In the content, 0xE9 becomes C3 A9 and the windows-1252 byte 0x80 becomes E2 82
        // AC. One byte without a meaning, such as 0x81, gives nullopt for the whole document, not
        // a partly converted one.
        std::optional<std::string> utf8;
    } cases[] = {
        {"windows-1252: an accent and the euro sign",
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>T\xE9 \x80</a>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>T\xC3\xA9 \xE2\x82\xAC</a>"},
        {"cp1252 in single quotes, any case", "<?xml version='1.0' encoding='CP1252'?><a>\xEB</a>",
         "<?xml version='1.0' encoding='UTF-8'?><a>\xC3\xAB</a>"},
        {"ISO-8859-1 keeps 0xA4 the currency sign", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?><a>\xA4</a>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><a>\xC2\xA4</a>"},
        {"ISO-8859-15 reads 0xA4 as the euro", "<?xml version=\"1.0\" encoding=\"iso-8859-15\"?><a>\xA4</a>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xE2\x82\xAC</a>"},
        {"spaces around the equals sign", "<?xml version=\"1.0\" encoding = \"latin1\"?><a>\xFC</a>",
         "<?xml version=\"1.0\" encoding = \"UTF-8\"?><a>\xC3\xBC</a>"},
        {"a byte windows-1252 leaves unassigned", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x81</a>",
         std::nullopt},
        {"UTF-8 declared", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xE9</a>", std::nullopt},
        {"no encoding declared", "<?xml version=\"1.0\"?><a>\xE9</a>", std::nullopt},
        {"no declaration", "<a encoding=\"windows-1252\">\xE9</a>", std::nullopt},
        {"another encoding", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a/>", std::nullopt},
        {"a byte order mark says UTF-8", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"windows-1252\"?><a/>",
         std::nullopt},
        {"an unclosed declaration", "<?xml version=\"1.0\" encoding=\"windows-1252\"<a>\xE9</a>", std::nullopt},
        {"a declaration that is no ASCII", "<?xml v\xE5rsion=\"1.0\" encoding=\"windows-1252\"?><a>\xE9</a>",
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(xml::utf8_document(c.document), c.utf8) << c.what;
    // The declared name comes back alone, without its quotes, and a declaration that names no
    // encoding gives nullopt rather than an assumed UTF-8.
    EXPECT_EQ(xml::declared_encoding("<?xml version=\"1.0\" encoding=\"windows-1252\"?><a/>"), "windows-1252");
    EXPECT_EQ(xml::declared_encoding("<?xml version=\"1.0\"?><a/>"), std::nullopt);
}

}  // namespace
