// Outgoing mail messages: mailbox parsing, encoded words and the message bytes.

#include <gtest/gtest.h>

#include <gmime/gmime.h>
#include <openssl/evp.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "formats/mime/message.hpp"

namespace {

// Undoes the base64 of a message part, so that tests can compare the original bytes. Input that
// does not decode gives a marker text, which then shows up in the failed comparison.
std::string decode_base64(std::string_view text) {
    std::string clean;
    for (char c : text) {
        // The encoded text is broken into lines, and EVP_DecodeBlock does not accept line breaks
        // in the middle of its input.
        if (c != '\r' && c != '\n') clean += c;
    }
    // Four characters decode to three bytes, so a buffer as long as the input is more than large
    // enough.
    std::string out(clean.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (n < 0) return "<bad base64>";
    // EVP_DecodeBlock counts padding as zero bytes and returns a multiple of 3. "QQ==" gives 3,
    // and taking off 2 for the two signs leaves the single byte "A".
    std::size_t size = static_cast<std::size_t>(n);
    if (clean.ends_with("=="))
        size -= 2;
    else if (clean.ends_with("="))
        size -= 1;
    out.resize(size);
    return out;
}

// Decodes a header value made of "=?utf-8?Q?...?=" words joined by folding white space.
std::string decode_words(std::string_view value) {
    // Text outside the encoded words is dropped, so a value without such words decodes to an empty
    // string. The round-trip test uses this to notice a line that is not an encoded word.
    std::string out;
    std::size_t at = 0;
    while ((at = value.find("=?utf-8?Q?", at)) != std::string_view::npos) {
        // The prefix is 10 characters long. The search starts after it because a word such as
        // "=?utf-8?Q?=C3=89?=" already has "?=" where the prefix meets its first escape, and that
        // would be taken for the end.
        const std::size_t end = value.find("?=", at + 10);
        for (std::size_t i = at + 10; i < end; ++i) {
            // In Q encoding an underscore stands for a space.
            if (value[i] == '_') {
                out += ' ';
            } else if (value[i] == '=' && i + 2 < end) {
                out += static_cast<char>(std::stoi(std::string(value.substr(i + 1, 2)), nullptr, 16));
                // Skips the two hex digits; the loop's own step moves past the equals sign.
                i += 2;
            } else {
                out += value[i];
            }
        }
        // Moving on to the next prefix passes over the line break and space between two words,
        // which are not part of the text.
        at = end + 2;
    }
    return out;
}

// Splits at CRLF and leaves the line ends out. A CRLF at the very end adds no empty last line,
// while an empty line in the middle is kept, and a tail without CRLF counts as a line. A lone CR
// or LF stays inside its line.
std::vector<std::string> lines_of(std::string_view message) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < message.size()) {
        const std::size_t end = message.find("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(message.substr(start));
            break;
        }
        lines.emplace_back(message.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Every line ends in CRLF (no bare CR or LF) and stays within SMTP's 998 characters.
void expect_wire_safe(const std::string& message) {
    // The two checks look in opposite directions: an LF needs a CR before it and a CR needs an LF
    // after it. The index tests keep both within the string.
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '\n') {
            ASSERT_TRUE(i > 0 && message[i - 1] == '\r') << "bare LF at " << i;
        }
        if (message[i] == '\r') {
            ASSERT_TRUE(i + 1 < message.size() && message[i + 1] == '\n') << "bare CR at " << i;
        }
    }
    // This also turns down an empty message.
    ASSERT_TRUE(message.ends_with("\r\n"));
    for (const auto& line : lines_of(message)) ASSERT_LE(line.size(), 998u);
}

// A display name is optional and loses its quotes, outer spaces are dropped, and a comma inside
// quotes does not start a second mailbox.
TEST(MimeMailbox, AcceptsOneMailboxWithOrWithoutName) {
    const struct {
        std::string text, name, address;
    } cases[] = {
        {"klant@example.nl", "", "klant@example.nl"},
        {"  klant@example.nl ", "", "klant@example.nl"},
        {"Klant <klant@example.nl>", "Klant", "klant@example.nl"},
        {"\"Klant, B.V.\" <klant@example.nl>", "Klant, B.V.", "klant@example.nl"},
        {"Één Klant <een.klant+bon@sub.example.nl>", "Één Klant", "een.klant+bon@sub.example.nl"},
        {"<klant@example.nl>", "", "klant@example.nl"},
        {"root@[127.0.0.1]", "", "root@[127.0.0.1]"},
    };
    for (const auto& c : cases) {
        auto box = mime::parse_mailbox(c.text);
        ASSERT_TRUE(box) << c.text << ": " << box.error();
        EXPECT_EQ(box->display_name, c.name) << c.text;
        EXPECT_EQ(box->address, c.address) << c.text;
    }
}

// The exact text is compared, so these rows also fix which check speaks first when an input is
// wrong in more than one way. Line breaks are refused before or after the address, since they
// would start a header of their own.
TEST(MimeMailbox, RefusesWithTheParserTexts) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "Invalid input"},
        {"   ", "Invalid input"},
        {"a@b.nl, c@d.nl", "Invalid input"},
        {"a@b.nl\r\nBcc: x@y.nl", "Invalid input"},
        {"Name\r\nBcc: x@y.nl <a@b.nl>", "Invalid input"},
        {"boekhouding", "Missing domain or user"},
        {"boekhouding@", "Missing domain or user"},
        {"@example.nl", "Missing domain or user"},
        {"Name <a@b.nl", "Unbalanced angle bracket"},
        {"Name a@b.nl>", "Unbalanced angle bracket"},
        {"Name <a@b.nl> trailing", "Unbalanced angle bracket"},
        {"<<a@b.nl>>", "Unbalanced angle bracket"},
        {"a..b@example.nl", "Invalid email user"},
        {".a@example.nl", "Invalid email user"},
        {"a@exa_mple.nl", "Invalid email domain"},
        {"a@example..nl", "Invalid email domain"},
        {"a@-example.nl", "Invalid email domain"},
        {"Name <a b@example.nl>", "Invalid email user"},
    };
    for (const auto& [text, error] : cases) {
        auto box = mime::parse_mailbox(text);
        // Leaves the test when a mailbox was accepted, because error() may be read only from a
        // failed result.
        ASSERT_FALSE(box) << text;
        EXPECT_EQ(box.error(), error) << text;
    }
}

TEST(MimeHeaderText, EncodedWordsRoundTripWithinLimits) {
    EXPECT_EQ(mime::encode_header_text("Plain subject"), "Plain subject");
    // Text a reader would take for an encoded word is encoded itself.
    EXPECT_EQ(decode_words(mime::encode_header_text("=?utf-8?Q?A?=")), "=?utf-8?Q?A?=");
    std::string long_text;
    // Each round adds 9 bytes in characters of 3, 2, 3 and 1 bytes, which Q encoding turns into at
    // least 25 characters. Forty rounds make 1000, while a word has room for 75 - 12 = 63, so the
    // text takes 16 words or more and has many places where a character could be split.
    for (int i = 0; i < 40; ++i) long_text += "€é—x";
    // The last text holds a line break that must come out escaped. Left raw, it would make a
    // separate Bcc line, and the decoded text would not match.
    for (const std::string& text : {std::string("Factuur — € 12,50"), long_text, std::string("ab\r\nBcc: x@y.nl")}) {
        const std::string encoded = mime::encode_header_text(text);
        EXPECT_EQ(decode_words(encoded), text);
        for (const auto& line : lines_of(encoded)) {
            // A folded line begins with a space that belongs to the folding, so it does not count
            // towards the 75 characters of the word.
            const std::string word = line.starts_with(" ") ? line.substr(1) : line;
            EXPECT_LE(word.size(), 75u);
            // Each word decodes to whole UTF-8 characters on its own.
            const std::string piece = decode_words(word);
            // Has to stop the test, because front() below needs at least one byte.
            ASSERT_FALSE(piece.empty());
            // UTF-8 bytes of the form 10xxxxxx continue a character. The euro sign is E2 82 AC, so
            // a word starting with 82 would show that the one before it ended too early.
            EXPECT_NE(static_cast<unsigned char>(piece.front()) & 0xc0, 0x80u);
        }
    }
}

TEST(MimeMessage, PlainTextMessageHeadersAndBody) {
    mime::Message message;
    message.from = {"Boekhouding", "boekhouding@corvanta.test"};
    // Without a display name the address is written bare, with no angle brackets.
    message.to = {"", "klant@example.nl"};
    message.subject = "Weekoverzicht";
    // One bare LF, one CRLF and no line end at all: each must come out as exactly one CRLF,
    // without doubling the CR that is already there.
    message.body = "Regel 1\nRegel 2\r\nRegel 3";
    message.date = 1'707'696'303;  // 2024-02-12 00:05:03 UTC
    // The id is given without angle brackets; the builder adds them.
    message.message_id = "abc@corvanta.test";
    auto built = mime::build_message(message);
    ASSERT_TRUE(built) << built.error();
    // Comparing the whole text also fixes the order of the headers.
    EXPECT_EQ(*built,
              "From: \"Boekhouding\" <boekhouding@corvanta.test>\r\n"
              "To: klant@example.nl\r\n"
              "Subject: Weekoverzicht\r\n"
              "Date: Mon, 12 Feb 2024 00:05:03 +0000\r\n"
              "Message-ID: <abc@corvanta.test>\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "Content-Transfer-Encoding: 7bit\r\n"
              "\r\n"
              "Regel 1\r\nRegel 2\r\nRegel 3\r\n");
}

TEST(MimeMessage, NonAsciiAndLongLinesGoAsBase64) {
    mime::Message message;
    message.from = {"Één \"Boek\"", "a@b.nl"};
    message.to = {"Name \\ Quote \"x\"", "c@d.nl"};
    message.subject = "€ — Café";
    // Two separate reasons for base64: a character outside ASCII, and a pure ASCII line of 1200
    // characters, which is over the 998 that a line may have.
    for (const std::string& body : {std::string("Bedrag € 12,50\n"), std::string(1200, 'x')}) {
        message.body = body;
        auto built = mime::build_message(message);
        ASSERT_TRUE(built) << built.error();
        expect_wire_safe(*built);
        EXPECT_NE(built->find("Content-Transfer-Encoding: base64\r\n"), std::string::npos);
        // The first empty line ends the headers; the 4 skips its two CRLFs.
        const std::size_t start = built->find("\r\n\r\n") + 4;
        std::string crlf_body = body;
        if (!crlf_body.ends_with("\n")) crlf_body += "\n";
        // Puts a CR before the final LF, so the expected body ends in CRLF. This is enough because
        // both bodies consist of a single line.
        crlf_body.insert(crlf_body.size() - 1, "\r");
        EXPECT_EQ(decode_base64(built->substr(start)), crlf_body);
        // The quotes and the backslash in the name each get a backslash in front, so the name
        // stays one quoted string.
        EXPECT_NE(built->find("To: \"Name \\\\ Quote \\\"x\\\"\" <c@d.nl>\r\n"), std::string::npos) << *built;
    }
}

TEST(MimeMessage, AttachmentsAsMultipartMixed) {
    mime::Message message;
    message.from = {"", "a@b.nl"};
    message.to = {"", "c@d.nl"};
    message.subject = "Bonnen";
    message.body = "Zie bijlage.";
    message.message_id = "id1@b.nl";
    std::string pdf = "%PDF-1.4\n";
    // Covers all 256 byte values and then 0 to 43 again, so zero bytes, CR and LF are included.
    // Treating the attachment as text would change it.
    for (int i = 0; i < 300; ++i) pdf += static_cast<char>(i % 256);
    message.attachments = {{"bon 1.pdf", "application/pdf", pdf},
                           {"kassabon €.png", "image/png", std::string("\x89PNG")}};
    auto built = mime::build_message(message);
    ASSERT_TRUE(built) << built.error();
    expect_wire_safe(*built);
    // The boundary is built from the message id. Base64 has no underscore, so an encoded part
    // cannot contain it.
    const std::string boundary = "=_corvanta_id1@b.nl";
    EXPECT_NE(built->find("Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n"), std::string::npos);
    // The two extra dashes mark the closing delimiter, after which no part may follow.
    EXPECT_TRUE(built->ends_with("--" + boundary + "--\r\n"));
    EXPECT_NE(built->find("Content-Disposition: attachment; filename=\"bon 1.pdf\"\r\n"), std::string::npos);
    // A name outside ASCII goes into the extended parameter with its UTF-8 bytes percent-encoded:
    // a space becomes %20 and the euro sign %E2%82%AC.
    EXPECT_NE(built->find("filename*=UTF-8''kassabon%20%E2%82%AC.png"), std::string::npos);
    // The first attachment's bytes come back whole from its base64 part.
    const std::size_t part = built->find("filename=\"bon 1.pdf\"");
    // Searching from the file name finds the empty line that ends this part's own headers, not the
    // one that ends the headers of the message.
    const std::size_t start = built->find("\r\n\r\n", part) + 4;
    // The CRLF before the dashes belongs to the delimiter and not to the content, so it is part of
    // the search text.
    const std::size_t end = built->find("\r\n--" + boundary, start);
    EXPECT_EQ(decode_base64(built->substr(start, end - start)), pdf);
}

TEST(MimeMessage, RefusesWhatCouldBreakTheHeaders) {
    mime::Message message;
    message.from = {"", "a@b.nl"};
    message.to = {"", "c@d.nl"};
    message.attachments = {{"x.pdf", "application/pdf\r\nBcc: x@y.nl", "x"}};
    EXPECT_FALSE(mime::build_message(message));
    // Without any line break, a parameter added to the media type is refused too.
    message.attachments = {{"x.pdf", "application/pdf; name=evil", "x"}};
    EXPECT_FALSE(mime::build_message(message));
    // Each wrong value is taken out before the next one is tried, so every refusal has a single
    // cause.
    message.attachments.clear();
    // The > would close the id early, and the line break would start a new header.
    message.message_id = "a>\r\nBcc: x@y.nl";
    EXPECT_FALSE(mime::build_message(message));
    message.message_id.clear();
    // The bytes FF and FE never occur in UTF-8.
    message.body = "\xff\xfe not utf-8";
    EXPECT_FALSE(mime::build_message(message));
}

TEST(MimeMessage, BodyHoldingTheBoundaryIsEncoded) {
    mime::Message message;
    message.from = {"", "a@b.nl"};
    message.to = {"", "c@d.nl"};
    message.message_id = "m@b.nl";
    // This line equals the closing delimiter for the id above. Written as plain text, it would end
    // the multipart for a reader before the attachment.
    message.body = "--=_corvanta_m@b.nl--\n";
    message.attachments = {{"a.txt", "text/plain", "x"}};
    auto built = mime::build_message(message);
    ASSERT_TRUE(built);
    // The first match must start exactly one delimiter length before the end of the message, so
    // the delimiter occurs nowhere earlier.
    EXPECT_EQ(built->find("\r\n--=_corvanta_m@b.nl--\r\n"),
              built->size() - std::string("\r\n--=_corvanta_m@b.nl--\r\n").size());
}

// The From and To mailboxes of a message as GMime reads them: display name and address.
struct ReadMailbox {
    std::string name, address;
    bool operator==(const ReadMailbox&) const = default;
    // Lets a failed EXPECT_EQ print both mailboxes in readable form.
    friend std::ostream& operator<<(std::ostream& out, const ReadMailbox& box) {
        return out << '"' << box.name << "\" <" << box.address << '>';
    }
};
// Has a separate mail library read the message, so the tests do not judge the builder by its own
// rules. A message that cannot be parsed gives two empty mailboxes, which match no expected value.
std::pair<ReadMailbox, ReadMailbox> read_with_gmime(const std::string& message) {
    // A static local is initialised once, so GMime is set up at the first call and not again.
    static const bool initialised = [] {
        g_mime_init();
        return true;
    }();
    (void)initialised;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(message.data(), message.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* parsed = g_mime_parser_construct_message(parser, nullptr);
    // The references made here are given back before the null check, so they are also released
    // when parsing fails.
    g_object_unref(parser);
    g_object_unref(stream);
    if (parsed == nullptr) return {};
    auto first = [](InternetAddressList* list) -> ReadMailbox {
        // A name that is folded or quoted wrongly can fall apart into several addresses; the
        // marker text makes that visible in the comparison.
        if (list == nullptr || internet_address_list_length(list) != 1) return {"<not one mailbox>", ""};
        InternetAddress* address = internet_address_list_get_address(list, 0);
        if (!INTERNET_ADDRESS_IS_MAILBOX(address)) return {"<a group>", ""};
        const char* name = internet_address_get_name(address);
        // GMime gives a null name when there is none, and a std::string may not be built from
        // null.
        return {name ? name : "", internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))};
    };
    // The names and addresses are copied into strings here, before the message that owns them is
    // released.
    std::pair<ReadMailbox, ReadMailbox> out{first(g_mime_message_get_from(parsed)),
                                            first(g_mime_message_get_to(parsed))};
    g_object_unref(parsed);
    return out;
}

TEST(MimeMessage, DisplayNamesOfAnyLengthFoldAndReadBack) {
    std::string long_words;
    while (long_words.size() < 2000) long_words += "Boekhouding \"De Vries\" \\ Zonen ";
    // Removes the trailing space, so the name ends in a visible character. The unit has 31
    // characters; 65 of them less this space make 2014.
    long_words.pop_back();
    std::string long_non_ascii;
    while (long_non_ascii.size() < 3000) long_non_ascii += "Één café — € 😀 ";
    // Characters of 1, 2, 3 and 4 bytes alternate, so a cut at a fixed number of bytes would
    // sooner or later split one.
    long_non_ascii.pop_back();
    // Seventy characters, two quotes and "From: " already make 78, so the address no longer fits
    // on that line.
    const struct {
        const char* name;
        std::string display_name;
        bool on_one_line;
    } cases[] = {
        {"short ASCII stays one quoted line", "Boekhouding", true},
        {"short non-ASCII stays one line", "Één Klant", true},
        {"ASCII just too long for one line", std::string(70, 'x'), false},
        {"one ASCII word of 2000 characters", std::string(2000, 'a'), false},
        {"long ASCII with quotes and backslashes", long_words, false},
        {"long non-ASCII", long_non_ascii, false},
    };
    for (const auto& c : cases) {
        // Adds the case name to any failure below, including those reported from inside
        // expect_wire_safe.
        SCOPED_TRACE(c.name);
        mime::Message message;
        message.from = {c.display_name, "boekhouding@corvanta.test"};
        message.to = {c.display_name, "klant@example.nl"};
        message.subject = "Weekoverzicht";
        message.body = "Regel";
        message.message_id = "abc@corvanta.test";
        auto built = mime::build_message(message);
        ASSERT_TRUE(built) << built.error();
        expect_wire_safe(*built);
        const std::string headers = built->substr(0, built->find("\r\n\r\n"));
        // Headers are held to the recommended 78 characters, much stricter than the 998 that
        // applies to the message as a whole.
        for (const auto& line : lines_of(headers)) EXPECT_LE(line.size(), 78u) << line;
        const std::size_t from_at = headers.find("From: ");
        // Relies on To coming directly after From; whatever lies between is the complete From
        // header, continuation lines included.
        const std::size_t from_end = headers.find("\r\nTo: ");
        // The search result is true when there is no line break, so the check works both ways: a
        // short name may not be folded and a long one must be.
        EXPECT_EQ(headers.substr(from_at, from_end - from_at).find("\r\n") == std::string::npos, c.on_one_line);
        const auto [from, to] = read_with_gmime(*built);
        // Folding may neither add nor lose a character, spaces at the fold included.
        EXPECT_EQ(from, (ReadMailbox{c.display_name, "boekhouding@corvanta.test"}));
        EXPECT_EQ(to, (ReadMailbox{c.display_name, "klant@example.nl"}));
    }
}

}  // namespace
