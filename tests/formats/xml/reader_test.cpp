// The XML pull reader: the events it gives, the text rules, namespaces, no entity expansion and
// the error texts of malformed documents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/xml/reader.hpp"

namespace {

// The events of a whole document as one line: <a k=v>, </a>, "text", or the error text.
std::string events_of(std::string_view document) {
    xml::Reader reader(document);
    std::string out;
    for (int guard = 0; guard < 1000; ++guard) {
        auto event = reader.next();
        if (!event) return out + "!" + event.error().text;
        switch (event->kind) {
            case xml::EventKind::Start:
                out += "<" + event->name;
                for (const auto& a : event->attributes) out += " " + a.name + "=" + a.value;
                out += ">";
                break;
            case xml::EventKind::End: out += "</" + event->name + ">"; break;
            case xml::EventKind::Text: out += "\"" + event->text + "\""; break;
            case xml::EventKind::Eof: return out;
        }
    }
    return out + "(endless)";
}

TEST(XmlReader, Events) {
    const struct {
        std::string document;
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
        {"<a></a>trailing", "<a></a>\"trailing\""},
    };
    for (const auto& c : cases) EXPECT_EQ(events_of(c.document), c.events) << c.document;
}

// The reader never expands a declared entity and refuses the unknown reference.
TEST(XmlReader, NoEntityExpansion) {
    const std::string billion_laughs =
        "<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;\">]><lolz>&lol2;</lolz>";
    EXPECT_EQ(events_of(billion_laughs), "<lolz>!at 76..80: unrecognized entity `lol2`");
    const std::string outside = "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>";
    EXPECT_EQ(events_of(outside), "<a>!at 58..59: unrecognized entity `x`");
}

TEST(XmlReader, Errors) {
    const struct {
        std::string document;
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
    };
    for (const auto& c : cases) EXPECT_EQ(events_of(c.document), c.events) << c.document;
}

TEST(XmlReader, ErrorsStick) {
    xml::Reader reader("<a></b>");
    ASSERT_TRUE(reader.next().has_value());
    const auto first = reader.next();
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error().position, 3u);
    const auto again = reader.next();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), first.error());
}

TEST(XmlReader, NestingIsBounded) {
    std::string deep;
    for (int i = 0; i < 10; ++i) deep += "<a>";
    xml::Reader reader(deep, 5);
    std::string last;
    for (int i = 0; i < 20; ++i) {
        auto event = reader.next();
        if (!event) {
            last = event.error().text;
            break;
        }
    }
    EXPECT_EQ(last, "elements nested deeper than 5 levels");
    EXPECT_EQ(reader.depth(), 5u);
}

TEST(XmlReader, NamespacesFollowTheirScope) {
    xml::Reader reader("<a xmlns=\"urn:d\" xmlns:p=\"urn:p\"><b xmlns:p=\"urn:q\"/><c/></a>");
    ASSERT_TRUE(reader.next().has_value());  // <a>
    EXPECT_EQ(reader.namespace_of(""), "urn:d");
    EXPECT_EQ(reader.namespace_of("p"), "urn:p");
    ASSERT_TRUE(reader.next().has_value());  // <b>
    EXPECT_EQ(reader.namespace_of("p"), "urn:q");
    ASSERT_TRUE(reader.next().has_value());  // </b>
    ASSERT_TRUE(reader.next().has_value());  // <c>
    EXPECT_EQ(reader.namespace_of("p"), "urn:p");
    EXPECT_EQ(reader.namespace_of("none"), std::nullopt);
    EXPECT_EQ(reader.namespace_of("xml"), "http://www.w3.org/XML/1998/namespace");
}

TEST(XmlReader, SkipsAWholeElementButStillChecksIt) {
    xml::Reader reader("<a><skip><x>1</x><y/></skip><next/></a>");
    ASSERT_TRUE(reader.next().has_value());
    ASSERT_TRUE(reader.next().has_value());  // <skip>
    ASSERT_TRUE(reader.skip_element().has_value());
    auto next = reader.next();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->name, "next");

    xml::Reader broken("<a><skip><x></y></skip></a>");
    ASSERT_TRUE(broken.next().has_value());
    ASSERT_TRUE(broken.next().has_value());
    const auto skipped = broken.skip_element();
    ASSERT_FALSE(skipped.has_value());
    EXPECT_EQ(skipped.error().text, "ill-formed document: expected `</x>`, but `</y>` was found");
}

TEST(XmlReader, Names) {
    EXPECT_EQ(xml::local_name("p:Stmt"), "Stmt");
    EXPECT_EQ(xml::local_name("Stmt"), "Stmt");
    EXPECT_EQ(xml::local_name("a:b:c"), "b:c");
    EXPECT_EQ(xml::prefix_of("p:Stmt"), "p");
    EXPECT_EQ(xml::prefix_of("Stmt"), "");
}

}  // namespace
