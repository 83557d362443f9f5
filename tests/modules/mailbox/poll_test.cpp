// The receipt mailbox poll against a real IMAP server (dovecot on loopback, started by the test):
// filters applied, each stored mail marked seen only once its rows are in, a failed store left
// unseen for the next poll, and each setting the company's own or else the installation's. Also the
// pure pieces: the filter decision, the attachment test and the reading of one mail.

#include <gtest/gtest.h>

#include <cstdint>

#include "modules/mailbox/mail_reader.hpp"
#include "modules/mailbox/poll.hpp"
#include "modules/mailbox/routes.hpp"
#include "modules/mailbox/store.hpp"
#include "shared/mail_support.hpp"
#include "shared/seal.hpp"
#include "support/migrated_database.hpp"

namespace {

using routes::mailbox::MailboxFilterRule;
using routes::mailbox::MailboxFilterSet;
using routes::mailbox::RequireAttachment;

// The same key seals the passwords written to the settings and is handed to poll_mailbox to open
// them again. A test whose poll should log in has to use this one for both.
const routes::auth::SealKey key = {7, 1, 2, 3};

// Builds a raw mail with CRLF line ends. An empty date leaves the Date header out altogether, and
// an empty attachment_part gives a plain text mail instead of a multipart one. A non-empty part
// brings its own headers, blank line and body, but no closing line break, since that is added
// before the end boundary.
std::string mail(const std::string& from, const std::string& subject, const std::string& date,
                 const std::string& attachment_part) {
    std::string raw = "From: " + from + "\r\nTo: bonnen@acme.test\r\nSubject: " + subject + "\r\n";
    if (!date.empty()) raw += "Date: " + date + "\r\n";
    // The id is derived from sender and subject, so two mails that share both also share their
    // Message-ID. A test that delivers several mails from one sender should vary the subject.
    raw +=
        "Message-ID: <" + std::to_string(std::hash<std::string>{}(from + subject)) + "@test>\r\nMIME-Version: 1.0\r\n";
    if (attachment_part.empty()) return raw + "Content-Type: text/plain; charset=utf-8\r\n\r\nGeen bijlage.\r\n";
    // The boundary is the single letter B, so no line of a part's body may begin with "--B" or the
    // mail would be split there.
    return raw +
           "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\nContent-Type: text/plain\r\n\r\nZie "
           "bijlage.\r\n--B\r\n" +
           attachment_part + "\r\n--B--\r\n";
}

// A base64 attachment part holding "%PDF-1.4 bon".
std::string pdf_part(const std::string& name, const std::string& type = "application/octet-stream") {
    // With the default type the file name alone has to show that the part is a receipt:
    // is_receipt_attachment keeps application/octet-stream for "Bon.PDF" but not for "scan".
    return "Content-Type: " + type + "\r\nContent-Disposition: attachment; filename=\"" + name +
           "\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQgYm9u";
}

// Gives the tests a migrated database with three companies, and helpers that write settings and
// read counts through pool_. The ASSERT in a helper ends that helper only; the calling test goes
// on, and so may fail again further down for the same cause.
class MailboxPoll : public test_support::MigratedDatabaseTest {
protected:
    // The row 'default' is the one whose settings stand for the installation; 'acme' does the
    // polling, and 'other' serves as a second company when the intervals are compared.
    std::string_view seed_sql() const override {
        return "INSERT INTO companies (id, name) VALUES ('default', 'Default'), ('acme', 'Acme'), ('other', 'Other')";
    }
    // Points a company at the running test server by writing the four connection settings. Call it
    // before poll_mailbox: without them the poll succeeds but reports configured as false and
    // leaves the mail unseen.
    void configure(const std::string& company, const mailtest::Dovecot& server) {
        const auto config = server.config();
        // The context given here is part of the sealing and has to be the one the poll opens with,
        // so it is taken from the mailbox module and not written out again.
        auto sealed = routes::auth::seal_text(key, config.password, routes::mailbox::imap_password_seal_context);
        ASSERT_TRUE(sealed);
        set(company, "mailbox_imap_host", config.host);
        set(company, "mailbox_imap_port", std::to_string(config.port));
        set(company, "mailbox_imap_username", config.username);
        set(company, "mailbox_imap_password", *sealed);
    }
    // Replaces an earlier value, so a test can set the same key repeatedly and the last value
    // stands; the port and interval tests depend on that. The parameter is called key_name to keep
    // it apart from the seal key above.
    void set(const std::string& company, const std::string& key_name, const std::string& value) {
        ASSERT_TRUE(pool_->execute("INSERT OR REPLACE INTO settings (company_id, key, value) VALUES (?1, ?2, ?3)",
                                   company, key_name, value));
    }
    // Answers -1 when the query fails, gives no row or gives NULL. Many tests expect a count of 0,
    // and a broken query must not pass for that.
    std::int64_t count(const std::string& sql) {
        auto row = pool_->query_optional(sql);
        return row && *row ? (**row).get_at<std::int64_t>(0).value_or(-1) : -1;
    }
};

// Three mails take three ways through the filter: m1 matches no rule but has an attachment, which
// the default accepts; m2 has neither; m3 has no attachment but its subject matches the rule. The
// blanks around "factuur" in the stored pattern matter too: if an empty piece counted as a pattern
// it would be found in any subject, and m2 would be let in.
TEST_F(MailboxPoll, StoresAcceptedMailsAndMarksOnlyThoseSeen) {
    mailtest::Dovecot server;
    configure("acme", server);
    // A rule for invoices without attachment; everything else goes by the permissive default.
    ASSERT_TRUE(pool_->execute(
        "INSERT INTO mailbox_filters (company_id, name, subject_pattern, require_attachment) VALUES ('acme', "
        "'facturen', ' ,factuur, ', 'no')"));
    server.deliver("m1",
                   mail("Shop <shop@supplier.test>", "Uw bon", "Tue, 1 Jul 2025 10:00:00 +0200", pdf_part("Bon.PDF")));
    server.deliver("m2", mail("news@letters.test", "Nieuwsbrief", "Tue, 1 Jul 2025 10:00:00 +0000", ""));
    // The subject is in capitals while the pattern is in small letters, and the empty date drops
    // the header, so this mail covers both the case-blind match and the fallback for received_at.
    server.deliver("m3", mail("boekhouding@supplier.test", "Uw FACTUUR", "", ""));

    auto first = routes::mailbox::poll_mailbox(*pool_, "acme", key, server.options());
    ASSERT_TRUE(first) << first.error() << "\n" << server.log();
    EXPECT_TRUE(first->configured);
    // Three mails were delivered, yet fetched is 2: a mail the filter refuses counts neither as
    // fetched nor as skipped.
    EXPECT_EQ(first->fetched, 2);
    EXPECT_EQ(first->saved, 2);
    EXPECT_EQ(first->skipped, 0);

    // Sorting by sender downwards puts shop@ before boekhouding@, so the row indexes below do not
    // depend on the order in which the mails were stored.
    auto rows = pool_->query(
        "SELECT sender, subject, received_at, attachment_count, status, folder FROM mailbox_messages WHERE "
        "company_id = 'acme' ORDER BY sender DESC");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].get<std::string>("sender").value_or(""), "shop@supplier.test");
    // The sender's own offset is kept: 10:00 at +02:00 is not rewritten to 08:00 UTC.
    EXPECT_EQ((*rows)[0].get<std::string>("received_at").value_or(""), "2025-07-01T10:00:00+02:00");
    EXPECT_EQ((*rows)[0].get<std::int64_t>("attachment_count").value_or(-1), 1);
    EXPECT_EQ((*rows)[0].get<std::string>("status").value_or(""), "pending");
    EXPECT_EQ((*rows)[0].get<std::string>("folder").value_or(""), "INBOX");
    EXPECT_EQ((*rows)[1].get<std::string>("subject").value_or(""), "Uw FACTUUR");
    EXPECT_EQ((*rows)[1].get<std::int64_t>("attachment_count").value_or(-1), 0);
    // No Date header: the poll's own UTC time.
    EXPECT_TRUE((*rows)[1].get<std::string>("received_at").value_or("").find("+00:00") != std::string::npos);
    auto attachment = pool_->query_optional("SELECT filename, content_type, bytes FROM mailbox_attachments");
    ASSERT_TRUE(attachment && *attachment);
    EXPECT_EQ((**attachment).get_at<std::string>(0).value_or(""), "Bon.PDF");
    // The type is stored as the mail states it; it is not worked out from the .PDF ending.
    EXPECT_EQ((**attachment).get_at<std::string>(1).value_or(""), "application/octet-stream");
    // The bytes are compared with the decoded text, so this fails if the base64 form were stored
    // as it came.
    const auto bytes = (**attachment).get_at<sqlite::Blob>(2).value_or(sqlite::Blob{});
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "%PDF-1.4 bon");

    EXPECT_TRUE(server.seen("m1"));
    EXPECT_FALSE(server.seen("m2"));
    EXPECT_TRUE(server.seen("m3"));

    // The refused mail is offered again and refused again; nothing else is unseen.
    auto second = routes::mailbox::poll_mailbox(*pool_, "acme", key, server.options());
    ASSERT_TRUE(second) << second.error();
    // Zero shows two things at once: m1 and m3 are not taken in again because they are seen, and
    // m2, though still unseen, is not counted when refused.
    EXPECT_EQ(second->fetched, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM mailbox_messages"), 2);
}

// A mail names its attachment as its sender likes, at any length: the name is stored cut as a
// document's is, to 255 bytes before a code point, the extension kept.
TEST_F(MailboxPoll, AnAttachmentNameIsStoredCutAsEveryFileName) {
    // The message is made by hand and given straight to the store, so this test needs no IMAP
    // server and no settings.
    mailbox::FetchedMessage message;
    message.uid = 7;
    message.sender = "x@y.test";
    message.received_at = "2025-07-01T10:00:00+00:00";
    std::string long_name;
    for (int i = 0; i < 200; ++i) long_name += "\xC3\xA9";  // 400 bytes of "é"
    long_name += ".pdf";
    message.attachments.push_back({long_name, "application/pdf", "%PDF-1.4"});
    // A name within the limit goes along in the same message to show that it is left as it is.
    message.attachments.push_back({"short.pdf", "application/pdf", "%PDF-1.4"});
    auto stored = mailbox_store::store_fetched_message(*pool_, "acme", "INBOX", message);
    ASSERT_TRUE(stored && *stored);
    auto rows = pool_->query("SELECT filename FROM mailbox_attachments ORDER BY id");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    // Of the 255 bytes ".pdf" takes 4, which leaves 251 for the stem. Each "é" is 2 bytes, so 125
    // of them fit in 250 and the stored name is 254 bytes long, one under the limit.
    std::string cut;
    for (int i = 0; i < 125; ++i) cut += "\xC3\xA9";  // 250 bytes: the 251st would split a code point
    EXPECT_EQ((*rows)[0].get_at<std::string>(0).value_or(""), cut + ".pdf");
    EXPECT_EQ((*rows)[1].get_at<std::string>(0).value_or(""), "short.pdf");
}

TEST_F(MailboxPoll, FailedStoreLeavesTheMailUnseenAndWritesNothingOfIt) {
    mailtest::Dovecot server;
    configure("acme", server);
    // The trigger refuses the attachment row, not the message row. A store that had already
    // written the message row therefore has to take it back, which is what the count for 'Fout'
    // checks below.
    ASSERT_TRUE(pool_->execute_script(
        "CREATE TRIGGER refuse_bad BEFORE INSERT ON mailbox_attachments WHEN NEW.filename = 'bad.pdf' "
        "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;"));
    server.deliver("m1", mail("a@supplier.test", "Goed", "Tue, 1 Jul 2025 10:00:00 +0000", pdf_part("good.pdf")));
    server.deliver("m2", mail("b@supplier.test", "Fout", "Tue, 1 Jul 2025 11:00:00 +0000", pdf_part("bad.pdf")));

    auto polled = routes::mailbox::poll_mailbox(*pool_, "acme", key, server.options());
    ASSERT_FALSE(polled);
    // A failed store makes the whole poll an error, with the database's own text kept behind the
    // prefix; it is not passed over as a skipped mail.
    EXPECT_TRUE(polled.error().starts_with("Storage error: ")) << polled.error();
    EXPECT_TRUE(polled.error().find("refused by test") != std::string::npos) << polled.error();
    // The failed message left no row behind, not even its message row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM mailbox_messages WHERE subject = 'Fout'"), 0);
    EXPECT_FALSE(server.seen("m2"));

    // Once the store works it is taken in by the next poll.
    ASSERT_TRUE(pool_->execute_script("DROP TRIGGER refuse_bad;"));
    auto again = routes::mailbox::poll_mailbox(*pool_, "acme", key, server.options());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(count("SELECT COUNT(*) FROM mailbox_messages WHERE subject = 'Fout'"), 1);
    EXPECT_TRUE(server.seen("m2"));
    // Two attachments in all means that good.pdf was stored exactly once over the two polls,
    // whichever of them took it in.
    EXPECT_EQ(count("SELECT COUNT(*) FROM mailbox_attachments"), 2);
}

// Each mailbox setting is the company's own or else the installation's ("default"), member by
// member; the installation's password goes to no host but the installation's.
TEST_F(MailboxPoll, EachSettingIsTheCompanysOwnOrElseTheInstallations) {
    mailtest::Dovecot server;
    const auto right = server.config();
    auto sealed = routes::auth::seal_text(key, right.password, routes::mailbox::imap_password_seal_context);
    // This one is sealed properly and opens without trouble, but the text inside is wrong. The
    // refusal thus comes from the server at login, unlike a password that cannot be opened at all.
    auto wrong = routes::auth::seal_text(key, "not the password", routes::mailbox::imap_password_seal_context);
    ASSERT_TRUE(sealed && wrong);
    const std::string port = std::to_string(right.port);
    // Two of these are successful results: not_configured is a poll without an error whose
    // configured flag is false. Only login_refused comes back as an error.
    enum class Outcome { polled, login_refused, not_configured };
    // The pairs are setting keys and values: installation is written under 'default', own under
    // 'acme', and the poll is always run for 'acme'.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> installation, own;
        Outcome outcome;
    };
    const std::vector<std::pair<std::string, std::string>> everything = {{"mailbox_imap_host", right.host},
                                                                         {"mailbox_imap_port", port},
                                                                         {"mailbox_imap_username", right.username},
                                                                         {"mailbox_imap_password", *sealed}};
    // The installation's password goes along only if the host in force is the installation's. A
    // company that repeats that same host as its own still gets it; one that names "localhost"
    // does not, and with no password left it counts as not configured. For that last case
    // server.config() must write its host in some other way than "localhost".
    const std::vector<Case> cases = {
        {"nothing of its own: the installation's mailbox", everything, {}, Outcome::polled},
        {"its own user name wins",
         {{"mailbox_imap_host", right.host},
          {"mailbox_imap_port", port},
          {"mailbox_imap_username", "someone-else"},
          {"mailbox_imap_password", *sealed}},
         {{"mailbox_imap_username", right.username}},
         Outcome::polled},
        {"its own password wins",
         {{"mailbox_imap_host", right.host},
          {"mailbox_imap_port", port},
          {"mailbox_imap_username", right.username},
          {"mailbox_imap_password", *wrong}},
         {{"mailbox_imap_password", *sealed}},
         Outcome::polled},
        {"its own wrong password is not mended by the installation's",
         everything,
         {{"mailbox_imap_password", *wrong}},
         Outcome::login_refused},
        {"host and user of its own, the installation's password on the installation's host",
         {{"mailbox_imap_host", right.host}, {"mailbox_imap_password", *sealed}},
         {{"mailbox_imap_host", right.host}, {"mailbox_imap_port", port}, {"mailbox_imap_username", right.username}},
         Outcome::polled},
        {"a host of its own gets no password of the installation's",
         everything,
         {{"mailbox_imap_host", "localhost"}},
         Outcome::not_configured},
        {"an empty value of its own is its value",
         everything,
         {{"mailbox_imap_username", ""}},
         Outcome::not_configured},
        {"none anywhere", {}, {}, Outcome::not_configured},
    };
    int delivered = 0;
    int unseen = 0;  // mails no poll has taken in yet
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Each case starts without connection settings, since an own value left over from the case
        // before would win over the installation's.
        ASSERT_TRUE(pool_->execute("DELETE FROM settings WHERE key LIKE 'mailbox_imap_%'"));
        for (const auto& [name, value] : each.installation) set("default", name, value);
        for (const auto& [name, value] : each.own) set("acme", name, value);
        // The running number gives each mail its own name on the server and, through the subject,
        // its own Message-ID.
        const std::string mail_name = "m" + std::to_string(++delivered);
        server.deliver(mail_name, mail("a@supplier.test", "Bon " + mail_name, "Tue, 1 Jul 2025 10:00:00 +0000",
                                       pdf_part("bon.pdf")));
        ++unseen;
        auto polled = routes::mailbox::poll_mailbox(*pool_, "acme", key, server.options());
        switch (each.outcome) {
            case Outcome::polled:
                ASSERT_TRUE(polled) << polled.error() << "\n" << server.log();
                EXPECT_TRUE(polled->configured);
                // A case that does not get in leaves its mail for the next one that does. The
                // first three cases save 1 each; the fourth is refused at login and leaves one
                // behind; the fifth adds its own and so has to save 2.
                EXPECT_EQ(polled->saved, unseen);
                EXPECT_TRUE(server.seen(mail_name));
                unseen = 0;
                break;
            case Outcome::login_refused:
                ASSERT_FALSE(polled);
                // The prefix tells a failure on the IMAP side from one in the database, which
                // begins with "Storage error: ".
                EXPECT_NE(polled.error().find("imap: "), std::string::npos) << polled.error();
                EXPECT_FALSE(server.seen(mail_name));
                break;
            case Outcome::not_configured:
                ASSERT_TRUE(polled) << polled.error();
                EXPECT_FALSE(polled->configured);
                EXPECT_FALSE(server.seen(mail_name));
                // The loader itself gives no value here, so the missing setting is noticed when
                // the settings are read and not at a failed connection.
                EXPECT_FALSE(routes::mailbox::load_imap_config(*pool_, "acme").has_value());
                break;
        }
        // Whatever its mailbox, a company's mails are stored as its own.
        EXPECT_EQ(count("SELECT COUNT(*) FROM mailbox_messages WHERE company_id <> 'acme'"), 0);
    }
}

// A password sealed under another key is not sent anywhere.
TEST_F(MailboxPoll, APasswordThatDoesNotOpenIsNotSent) {
    // The server is up and the settings are right, so the key that does not fit is the one thing
    // that can make this poll fail.
    mailtest::Dovecot server;
    configure("acme", server);
    const routes::auth::SealKey other = {9};
    auto refused = routes::mailbox::poll_mailbox(*pool_, "acme", other, server.options());
    ASSERT_FALSE(refused);
    // A password that does not open is an error with its own text, and is not treated like a
    // missing password, which would give a successful poll with configured false.
    EXPECT_EQ(refused.error(), "imap: IMAP login failed: the stored password cannot be opened");
}

// Only the settings are read here, no connection is made. The password "x" is no sealed text, yet
// a config is returned, so load_imap_config does not depend on the password being one that opens.
TEST_F(MailboxPoll, ThePortReadsWithTheLeadingPlusTheSettingsCheckLetsThrough) {
    set("acme", "mailbox_imap_host", "imap.acme.test");
    set("acme", "mailbox_imap_username", "bonnen");
    set("acme", "mailbox_imap_password", "x");
    // Digits with at most one plus before them are read as they stand, 0 included. A lone plus, a
    // space, a minus or a number past 65535 gives 993 instead; 65536 would otherwise wrap to 0 in
    // the 16-bit port.
    const std::pair<const char*, std::uint16_t> cases[] = {
        {"+143", 143}, {"143", 143}, {"0", 0}, {"", 993}, {"+", 993}, {" 143", 993}, {"-143", 993}, {"65536", 993},
    };
    for (const auto& [text, port] : cases) {
        set("acme", "mailbox_imap_port", text);
        const auto config = routes::mailbox::load_imap_config(*pool_, "acme");
        ASSERT_TRUE(config.has_value()) << text;
        EXPECT_EQ(config->port, port) << text;
    }
}

TEST_F(MailboxPoll, PassReturnsTheSmallestIntervalOfEnabledCompanies) {
    // Enabled but not configured: no connection is tried, yet the interval counts.
    set("acme", "mailbox_enabled", "true");
    set("acme", "mailbox_poll_interval_minutes", "5");
    set("other", "mailbox_enabled", "true");
    set("other", "mailbox_poll_interval_minutes", "30");
    // Both companies are enabled, with 5 and 30 minutes, and the smaller is returned.
    EXPECT_EQ(routes::mailbox::run_mailbox_pass(*pool_, key), 5);
    set("acme", "mailbox_enabled", "TRUE");
    // "TRUE" does not count as enabled, so acme's 5 drops out. What is left is the 30 of the other
    // company, and still the answer is 15: a longer interval does not stretch the pass beyond the
    // default.
    EXPECT_EQ(routes::mailbox::run_mailbox_pass(*pool_, key), 15);
    set("other", "mailbox_poll_interval_minutes", "-3");
    // A negative interval is returned as it is. The lower bound is put on later by mailbox_wait,
    // which turns it into 60 seconds.
    EXPECT_EQ(routes::mailbox::run_mailbox_pass(*pool_, key), -3);

    struct Case {
        std::string text;
        std::int64_t minutes;
    };
    // The whole text must be a number, with one sign allowed before it; trailing letters, a
    // leading space or a value too large for 64 bits give 15. Unlike the port, a minus is accepted
    // here, so "-3" is -3 and not the default.
    for (const Case& c : std::vector<Case>{{"5", 5},
                                           {"+7", 7},
                                           {"0", 0},
                                           {"-3", -3},
                                           {"", 15},
                                           {"+", 15},
                                           {"5m", 15},
                                           {" 5", 15},
                                           {"99999999999999999999", 15}}) {
        EXPECT_EQ(routes::mailbox::parse_poll_interval(c.text), c.minutes) << c.text;
    }
}

TEST(MailboxFilter, DecidesByRulesThenByModeAndAttachments) {
    // Makes a message with just what the filter looks at. The attachments are blank entries,
    // because here their number matters and not their content.
    const auto message = [](std::string sender, std::string subject, int attachments) {
        mailbox::FetchedMessage m;
        m.sender = std::move(sender);
        m.subject = std::move(subject);
        m.attachments.resize(static_cast<std::size_t>(attachments));
        return m;
    };
    // Splitting trims the pieces and drops the blank ones but keeps the capitals as typed; case is
    // ignored only when a pattern is compared, as the BAKKER case below shows.
    MailboxFilterRule senders{routes::mailbox::split_patterns(" Jansen , ,bakker.NL"), {}, RequireAttachment::Any};
    EXPECT_EQ(senders.sender_patterns, (std::vector<std::string>{"Jansen", "bakker.NL"}));
    MailboxFilterRule both{{"leverancier"}, {"factuur"}, RequireAttachment::Any};
    MailboxFilterRule without{{}, {"bon"}, RequireAttachment::No};

    struct Case {
        std::string name;
        MailboxFilterSet set;
        mailbox::FetchedMessage message;
        bool accepted;
    };
    // The flag beside the rules is the whitelist mode. A mail that matches a rule is accepted in
    // either mode; without a match, whitelist mode refuses it and permissive mode asks for an
    // attachment. Within a rule both sender and subject must match, and an empty pattern list sets
    // no condition.
    const std::vector<Case> cases = {
        {"permissive, attachment", {{}, false}, message("x@y.test", "", 1), true},
        {"permissive, none", {{}, false}, message("x@y.test", "", 0), false},
        {"whitelist, no rule", {{}, true}, message("x@y.test", "", 1), false},
        {"sender in other case", {{senders}, true}, message("info@BAKKER.nl", "", 0), true},
        {"sender and subject both needed", {{both}, true}, message("leverancier@x.test", "Nieuws", 1), false},
        {"both match", {{both}, true}, message("leverancier@x.test", "Uw Factuur", 1), true},
        {"no-attachment rule", {{without}, true}, message("x@y.test", "BON 12", 0), true},
        {"no-attachment rule refuses one with", {{without}, true}, message("x@y.test", "BON 12", 1), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.set.matches(c.message), c.accepted) << c.name;
}

TEST(MailReader, ReadsSenderDateAndOnlyReceiptAttachments) {
    struct Kind {
        std::string type;
        std::string name;
        bool kept;
    };
    // Type and name can each be enough alone, whatever their case: "foto" is kept for its image
    // type, "Bon.PDF" for its ending. "scan" with a general type has neither and is dropped.
    for (const Kind& k : std::vector<Kind>{{"application/octet-stream", "Bon.PDF", true},
                                           {"IMAGE/HEIC", "foto", true},
                                           {"application/octet-stream", "scan", false},
                                           {"text/plain", "notes.txt", false},
                                           {"application/msword", "brief.docx", false},
                                           {"image/png", "attachment", true}}) {
        EXPECT_EQ(mailbox::is_receipt_attachment(k.type, k.name), k.kept) << k.type << " " << k.name;
    }

    // One mail with several awkward traits: a comma inside the quoted sender name, a second From
    // address, an encoded subject, an image part without a name and a .jpg part without a type.
    // The text body and notes.txt must not end up among the attachments, though the latter is
    // marked as one.
    const std::string raw =
        "From: \"Bakker, J\" <j@bakker.test>, other@x.test\r\nSubject: =?UTF-8?B?QsO2bg==?=\r\nDate: Tue, 1 Jul "
        "2025 10:00:00 -0000\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\n"
        "Content-Type: text/plain\r\n\r\nTekst\r\n--B\r\nContent-Type: IMAGE/PNG\r\n\r\npng\r\n--B\r\n"
        "Content-Disposition: attachment; filename=\"bon.jpg\"\r\n\r\njpg\r\n--B\r\n"
        "Content-Type: text/plain\r\nContent-Disposition: attachment; filename=\"notes.txt\"\r\n\r\nx\r\n--B--\r\n";
    // The last argument stands in for a missing Date. This mail has one, so "now" must not turn up
    // in received_at.
    auto read = mailbox::read_message(42, raw, "now");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->uid, 42u);
    EXPECT_EQ(read->sender, "j@bakker.test");
    EXPECT_EQ(read->subject, "Bön");
    // A zone of -0000 comes out as Z, not as an offset written in digits.
    EXPECT_EQ(read->received_at, "2025-07-01T10:00:00Z");
    ASSERT_EQ(read->attachments.size(), 2u);
    EXPECT_EQ(read->attachments[0].filename, "attachment");
    EXPECT_EQ(read->attachments[0].content_type, "IMAGE/PNG");  // as written; only the test ignores case
    EXPECT_EQ(read->attachments[1].filename, "bon.jpg");
    // The part states no type, so this general one is filled in, and the part is kept on account
    // of its .jpg name.
    EXPECT_EQ(read->attachments[1].content_type, "application/octet-stream");
    // Only the start is compared, so the test does not settle whether a line break before the
    // boundary belongs to the bytes.
    EXPECT_EQ(read->attachments[1].bytes.substr(0, 3), "jpg");

    EXPECT_EQ(mailbox::rfc3339_with_offset(2025, 7, 1, 10, 0, 0, 3600), "2025-07-01T10:00:00+01:00");
    // The offset is in seconds and only written behind the time, which is not shifted by it. Here
    // it is -19800, and hours and minutes share the one sign: -05:30.
    EXPECT_EQ(mailbox::rfc3339_with_offset(2025, 7, 1, 10, 0, 0, -(5 * 3600 + 30 * 60)), "2025-07-01T10:00:00-05:30");
}

TEST(MailboxLoop, WaitsAtLeastAMinuteAndAtMostADay) {
    struct Case {
        std::int64_t minutes;
        std::int64_t seconds;
    };
    // The minutes are held between 1 and 1440 and then turned into seconds: 5 gives 300, 0 and -5
    // give 60, 1441 gives 86400. The bound has to come before the multiplication, as INT64_MAX
    // times 60 would overflow.
    for (const Case& c : std::initializer_list<Case>{
             {0, 60}, {-5, 60}, {5, 300}, {15, 900}, {24 * 60, 86400}, {24 * 60 + 1, 86400}, {INT64_MAX, 86400}}) {
        EXPECT_EQ(routes::mailbox::mailbox_wait(c.minutes).count(), c.seconds) << c.minutes;
    }
}

}  // namespace
