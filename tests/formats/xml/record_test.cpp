// Record decoding from XML through binding tables: presences, lists and their runs, text,
// attributes, integers, nil, aliases, checks and the error texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/xml/record.hpp"

namespace sample {

// The defaulted comparison lets the tests compare whole records, or vectors and optionals of them,
// in one EXPECT_EQ; the same goes for the other records that have it.
struct Period {
    std::int32_t number = 0;
    std::optional<std::string> description;
    friend bool operator==(const Period&, const Period&) = default;
};
// The unnamed tag parameter only selects the overload by its type. Standing in the same namespace
// as the record, the function can be found through the tag's template argument, so it should move
// together with the type.
constexpr auto describe(xml::Tag<Period>) {
    using R = Period;
    // The record name given here shows up in errors, as in "expected struct Period", so it is part
    // of the tested texts and not merely a label.
    return xml::record<R>("Period", xml::required("periodNumber", &R::number), xml::optional("desc", &R::description));
}

struct Amount {
    std::string value;
    std::optional<std::string> currency;
    friend bool operator==(const Amount&, const Amount&) = default;
};
constexpr auto describe(xml::Tag<Amount>) {
    using R = Amount;
    // `$text` binds the element's own text and `@cur` an attribute. A child element named cur does
    // not fill the currency: `<total><cur>EUR</cur></total>` decodes to an empty value and no
    // currency.
    return xml::record<R>("Amount", xml::defaulted("$text", &R::value), xml::optional("@cur", &R::currency));
}

struct Header {
    std::string start_date;
    std::optional<std::string> end_date;
    // The width of the member sets the accepted range and the type named in the error: 256 and -1
    // are refused with "expected u8", while `+7` is read as 7.
    std::uint8_t version = 0;
    std::int64_t count = 0;
    std::optional<Amount> total;
    std::vector<Period> periods;
    std::string note;
    std::optional<std::string> code;
    std::optional<std::string> xmlns;
    friend bool operator==(const Header&, const Header&) = default;
};
constexpr auto describe(xml::Tag<Header>) {
    using R = Header;
    // An absent optional stays nullopt, whereas an absent defaulted field keeps its initial value,
    // here "" or 0. `code` and `altCode` fill one member, so having both is a duplicate, reported
    // under the first name, `code`.
    return xml::record<R>("Header", xml::required("startDate", &R::start_date), xml::optional("endDate", &R::end_date),
                          xml::defaulted("version", &R::version), xml::defaulted("count", &R::count),
                          xml::optional("total", &R::total), xml::list("period", &R::periods),
                          xml::defaulted("note", &R::note), xml::optional("code", &R::code).or_named("altCode"),
                          xml::optional("@xmlns", &R::xmlns));
}

struct File {
    Header header;
    std::vector<std::string> lines;
    friend bool operator==(const File&, const File&) = default;
};
// Returns the error text, or nullopt when the record is accepted. Three lines still pass and a
// fourth gives "too many lines", which becomes the error of the whole decode.
std::optional<std::string> check_file(const File& file) {
    if (file.lines.size() > 3) return std::string("too many lines");
    return std::nullopt;
}
constexpr auto describe(xml::Tag<File>) {
    using R = File;
    return xml::record<R>("File", xml::required("header", &R::header), xml::list("line", &R::lines))
        .checked_by(&check_file);
}

struct Strict {
    std::vector<Period> periods;
};
constexpr auto describe(xml::Tag<Strict>) {
    using R = Strict;
    // Unlike a plain list, which may be absent and then stays empty, this one reports `period` as
    // missing when no such element occurs.
    return xml::record<R>("Strict", xml::required_list("period", &R::periods));
}

// A collector that keeps a running total of the periods instead of the periods themselves.
struct PeriodTotal {
    using xml_item = Period;
    // Takes each decoded item and keeps only what it needs: with periods 2 and 5 the count ends at
    // 2 and the sum at 7, and the descriptions are dropped. The `xml_item` alias above names the
    // type of the items.
    void push_back(Period&& period) {
        ++count;
        sum += period.number;
    }
    int count = 0;
    int sum = 0;
};
struct Summary {
    PeriodTotal periods;
    std::optional<std::string> note;
};
constexpr auto describe(xml::Tag<Summary>) {
    using R = Summary;
    return xml::record<R>("Summary", xml::list("period", &R::periods), xml::optional("note", &R::note));
}

}  // namespace sample

namespace {

using sample::File;

// Success has a text of its own, so a row that is expected to decode can stand in the same table
// as the failures.
std::string decode_error_of(std::string_view document) {
    auto file = xml::decode_document<File>(document);
    return file ? "(decoded)" : file.error().text;
}

File decoded(std::string_view document) {
    auto file = xml::decode_document<File>(document);
    // EXPECT is used because the fatal ASSERT macros need a function returning void. The error is
    // read only when there is no value, and on failure an empty File is returned, so the calling
    // test goes on and reports its own mismatches too.
    EXPECT_TRUE(file.has_value()) << (file ? "" : file.error().text);
    return file ? *file : File{};
}

// Always writes a startDate, so the header is complete and any further startDate inside is a
// duplicate. The text before `inside` is 52 bytes long, which the error ranges depend on: in the
// `&unknown;` row the name starts at 52 + 17 = 69.
std::string with_header(std::string_view inside) {
    return "<auditfile><header><startDate>2024-01-01</startDate>" + std::string(inside) + "</header></auditfile>";
}

// Fields are matched by local name, so `x:startDate` fills startDate. Unknown elements are passed
// over with all they contain, and decoding ends with the root element, which is why the ill-formed
// `<after>` part does no harm.
TEST(XmlRecord, DecodesAWholeTree) {
    const auto file = decoded(
        "<?xml version=\"1.0\"?><x:auditfile xmlns:x=\"urn:x\"><x:header xmlns=\"urn:h\"> <x:startDate> 2024-01-01 "
        "</x:startDate><version>+7</version><count> -12 </count><total cur=\"EUR\">12.50</total><period>"
        "<periodNumber>1</periodNumber></period><period><periodNumber>2</periodNumber><desc/></period>"
        "<unknown><deep><deeper a=\"b\">x</deeper></deep></unknown><altCode>A1</altCode></x:header>"
        "<line>one</line><line></line></x:auditfile><after>ignored <broken></after>");
    const auto& h = file.header;
    EXPECT_EQ(h.start_date, "2024-01-01");
    EXPECT_EQ(h.end_date, std::nullopt);
    EXPECT_EQ(h.version, 7);
    EXPECT_EQ(h.count, -12);
    EXPECT_EQ(h.total, (sample::Amount{"12.50", "EUR"}));
    ASSERT_EQ(h.periods.size(), 2u);
    EXPECT_EQ(h.periods[0], (sample::Period{1, std::nullopt}));
    // An empty `<desc/>` is present with an empty string, unlike the first period, where the
    // missing element leaves nullopt.
    EXPECT_EQ(h.periods[1], (sample::Period{2, std::string()}));
    EXPECT_EQ(h.note, "");
    EXPECT_EQ(h.code, "A1");
    // The default namespace declaration can be bound like an attribute through `@xmlns`; the
    // prefixed `xmlns:x` on the root is a different name.
    EXPECT_EQ(h.xmlns, "urn:h");
    EXPECT_EQ(file.lines, (std::vector<std::string>{"one", ""}));
}

TEST(XmlRecord, EmptyAndNilElements) {
    EXPECT_EQ(decoded(with_header("<endDate/>")).header.end_date, "");
    EXPECT_EQ(decoded(with_header("")).header.end_date, std::nullopt);
    // A nil element counts as absent even though it has content: the "x" is thrown away.
    EXPECT_EQ(decoded("<a xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><header><startDate>s</startDate>"
                      "<endDate xsi:nil=\"true\">x</endDate></header></a>")
                  .header.end_date,
              std::nullopt);
    // Without its namespace declaration the usual prefix still counts.
    EXPECT_EQ(decoded(with_header("<endDate xsi:nil=\"1\"/>")).header.end_date, std::nullopt);
    // A `nil` attribute under some other, undeclared prefix does not count, so the element is
    // merely empty.
    EXPECT_EQ(decoded(with_header("<endDate other:nil=\"true\"/>")).header.end_date, "");
    EXPECT_EQ(decoded(with_header("<total/>")).header.total, (sample::Amount{"", std::nullopt}));
    EXPECT_EQ(decoded(with_header("<total><cur>EUR</cur></total>")).header.total, (sample::Amount{"", std::nullopt}));
}

// The items of a list must follow one another. Another element between them ends the run, and a
// later item is then a duplicate; so does a change of the written name, as `<x:period/>` after
// `<period>` shows. Text after a run of records is taken for a further item and refused, since a
// string is no struct.
TEST(XmlRecord, Errors) {
    const struct {
        std::string document;
        // The integer rows sit just outside their ranges: 2147483648 is one above the largest i32
        // and 256 one above the largest u8.
        std::string error;
    } cases[] = {
        {"<a/>", "missing field `header`"},
        {"<a><header/></a>", "missing field `startDate`"},
        {with_header("<StartDate>x</StartDate><startDate>y</startDate>"), "duplicate field `startDate`"},
        {with_header("<code>1</code><altCode>2</altCode>"), "duplicate field `code`"},
        {"<a><header><startDate>x</startDate></header><header/></a>", "duplicate field `header`"},
        {with_header("<period><periodNumber>1</periodNumber></period><note/><period/>"), "duplicate field `period`"},
        {with_header("<period><periodNumber>1</periodNumber></period><x:period/>"), "duplicate field `period`"},
        {with_header("<period><periodNumber>1</periodNumber></period> text "),
         "invalid type: string \"text\", expected struct Period"},
        {with_header("<period><periodNumber>1</periodNumber></period>\"q\\\"<note/>"),
         "invalid type: string \"\\\"q\\\\\\\"\", expected struct Period"},
        {with_header("<period><periodNumber></periodNumber></period>"), "invalid type: string \"\", expected i32"},
        {with_header("<period><periodNumber>2 024</periodNumber></period>"),
         "invalid type: string \"2 024\", expected i32"},
        {with_header("<period><periodNumber>2147483648</periodNumber></period>"),
         "invalid type: string \"2147483648\", expected i32"},
        {with_header("<version>-1</version>"), "invalid type: string \"-1\", expected u8"},
        {with_header("<version>256</version>"), "invalid type: string \"256\", expected u8"},
        {with_header("<count>1.5</count>"), "invalid type: string \"1.5\", expected i64"},
        {with_header("<note>a<b/></note>"), "unexpected `Event::Start(b)`"},
        {with_header("<note><b/>a</note>"), "unexpected `Event::Start(b)`"},
        {with_header("<total>1<x/>2</total>"), "duplicate field `$text`"},
        {with_header("<note>a &amp; b &unknown; c</note>"), "at 69..76: unrecognized entity `unknown`"},
        {with_header("<unknown><x></y></unknown>"), "ill-formed document: expected `</x>`, but `</y>` was found"},
        {"", "unexpected `Event::Eof`"},
        {"<?xml version=\"1.0\"?><!-- only -->", "unexpected `Event::Eof`"},
        {"text <a/>", "invalid type: string \"text\", expected struct File"},
        {"<a><header><startDate>x</startDate>",
         "ill-formed document: start tag not closed: `</header>` not found "
         "before end of input"},
        {with_header("") + "<line>1</line>", "(decoded)"},
        {"<a><header><startDate>x</startDate></header><line>1</line><line>2</line><line>3</line><line>4</line></a>",
         "too many lines"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_error_of(c.document), c.error) << c.document;
}

TEST(XmlRecord, TextRules) {
    EXPECT_EQ(decoded(with_header("<note>a &amp; b</note>")).header.note, "a & b");
    // CDATA is taken literally: `&amp;` is not decoded and the space before `]]>` survives,
    // whereas the plain text in the next check loses its outer white space.
    EXPECT_EQ(decoded(with_header("<note><![CDATA[a &amp; b ]]></note>")).header.note, "a &amp; b ");
    EXPECT_EQ(decoded(with_header("<note>\n  x\n  </note>")).header.note, "x");
    // Text after a run of texts is the record's own text, not a refusal.
    EXPECT_EQ(decoded("<a><header><startDate>x</startDate></header><line>1</line>free</a>").lines,
              (std::vector<std::string>{"1"}));
}

TEST(XmlRecord, RequiredList) {
    EXPECT_EQ(xml::decode_document<sample::Strict>("<s/>").error().text, "missing field `period`");
    EXPECT_EQ(
        xml::decode_document<sample::Strict>("<s><period><periodNumber>3</periodNumber></period></s>")->periods.size(),
        1u);
}

TEST(XmlRecord, InvalidTypeEscapes) {
    EXPECT_EQ(xml::invalid_type_text("a\"b\\c\n\x01", "i32"),
              "invalid type: string \"a\\\"b\\\\c\\n\\u{1}\", expected i32");
}

// A list into a collector takes every item of the run in order, and keeps the rules of a list.
TEST(XmlRecord, ListIntoACollector) {
    const auto summary = xml::decode_document<sample::Summary>(
        "<s><period><periodNumber>2</periodNumber></period><period><periodNumber>5</periodNumber></period>"
        "<note>n</note></s>");
    // The streamed message is evaluated only if the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(summary.has_value()) << summary.error().text;
    EXPECT_EQ(summary->periods.count, 2);
    EXPECT_EQ(summary->periods.sum, 7);
    EXPECT_EQ(summary->note, "n");
    // The `<note/>` between the periods breaks the run, so a collector refuses the second period
    // just as a vector does, although adding it to the sum would be possible.
    const auto split = xml::decode_document<sample::Summary>(
        "<s><period><periodNumber>2</periodNumber></period><note/><period><periodNumber>5</periodNumber></period></s>");
    ASSERT_FALSE(split.has_value());
    EXPECT_EQ(split.error().text, "duplicate field `period`");
    // A plain list may be absent for a collector as well: push_back is not called and the count
    // keeps its initial 0.
    const auto none = xml::decode_document<sample::Summary>("<s/>");
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->periods.count, 0);
}

}  // namespace
