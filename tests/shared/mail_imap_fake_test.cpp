// The receipt mailbox's IMAP session against a scripted peer over TLS, for the answers a real
// server does not give on demand: NO and BAD at each step, a connection broken inside a message
// and a peer that stops answering.

#include <gtest/gtest.h>

#include <optional>

#include "mail_support.hpp"
#include "shared/mail/imap_session.hpp"

namespace {

using mailbox::MailboxErrorKind;
using mailtest::ScriptedImap;
using Step = ScriptedImap::Step;
using Then = ScriptedImap::Then;

// Sent as it stands once TLS is up: "{tag}" is filled in only in the answers to commands, as a
// greeting has no command to take a tag from.
const std::string greeting = "* OK [CAPABILITY IMAP4rev1] ready\r\n";
// The line break at the end belongs to the message. The tests compare the bytes read with this
// whole string, so a reader that trims, or that stops at the blank line, fails them.
const std::string message_one = "From: a@example.test\r\nSubject: one\r\n\r\nbody one\r\n";
const std::string message_two = "From: b@example.test\r\nSubject: two\r\n\r\nbody two\r\n";

// IMAP's literal form: the byte count in braces, a line break, then exactly that many bytes.
// message_one has 22 + 14 + 2 + 10 = 48 bytes, so it goes out as "{48}" and its text. Counting the
// string itself keeps the announced length right when a message is edited.
std::string literal(const std::string& bytes) { return "{" + std::to_string(bytes.size()) + "}\r\n" + bytes; }

// The steps of a mailbox with UIDs 3 and 7 that accepts everything; `changed` replaces the step
// of the same prefix, so a case states only where it differs.
std::vector<Step> script(const std::vector<Step>& changed) {
    // No prefix here is the start of another, so the order of the steps does not decide which one
    // answers a command.
    std::vector<Step> steps = {
        {"LOGIN ", "{tag} OK [CAPABILITY IMAP4rev1] Logged in\r\n"},
        {"SELECT ", "* 2 EXISTS\r\n* FLAGS (\\Seen \\Deleted)\r\n{tag} OK [READ-WRITE] Select completed\r\n"},
        {"UID SEARCH UNSEEN", "* SEARCH 3 7\r\n{tag} OK Search completed\r\n"},
        {"UID FETCH ", "* 1 FETCH (UID 3 BODY[] " + literal(message_one) + ")\r\n* 2 FETCH (UID 7 BODY[] " +
                           literal(message_two) + ")\r\n{tag} OK Fetch completed\r\n"},
        {"UID STORE ", "* 1 FETCH (UID 3 FLAGS (\\Seen))\r\n{tag} OK Store completed\r\n"},
        {"LOGOUT", "* BYE Logging out\r\n{tag} OK Logout completed\r\n"},
    };
    for (const Step& change : changed) {
        for (Step& step : steps) {
            // The whole step is swapped, its `then` included. A change whose prefix equals none of
            // those above is dropped silently, so it must be spelled the same, trailing space too:
            // "LOGIN" would leave the accepting "LOGIN " step in place.
            if (step.prefix == change.prefix) step = change;
        }
    }
    return steps;
}

// What a poll's conversation came to: the first error, and what was read before it.
struct Outcome {
    // Empty when everything up to the marking succeeded; how the logout went is not recorded.
    std::optional<mailbox::MailboxError> error;
    std::vector<std::uint32_t> uids;
    // Filled only once the fetch has succeeded, and kept when the marking fails afterwards.
    std::vector<mailbox::RawMessage> messages;
};

// Opens, searches, fetches what was found and marks the first message seen, stopping at the
// first error; logs out only when all went well.
Outcome converse(const ScriptedImap& peer, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    Outcome outcome;
    // Opening covers LOGIN and SELECT as well as the connection, so a refusal of either ends the
    // conversation here, before any search.
    auto session = mailbox::ImapSession::open(peer.config(), {peer.ca_file(), timeout});
    if (!session) {
        outcome.error = session.error();
        return outcome;
    }
    auto uids = session->search_unseen();
    if (!uids) {
        outcome.error = uids.error();
        return outcome;
    }
    outcome.uids = *uids;
    auto messages = session->fetch(*uids);
    if (!messages) {
        outcome.error = messages.error();
        return outcome;
    }
    outcome.messages = std::move(*messages);
    // front() needs at least one UID, so a script whose search succeeds but finds nothing must not
    // be run through this helper. With the default answer "3 7" it marks UID 3 alone.
    if (auto marked = session->mark_seen({outcome.uids.front()}); !marked) {
        outcome.error = marked.error();
        return outcome;
    }
    session->logout();
    return outcome;
}

// The EXPUNGE and the FETCH that carries only flags must neither end the reading nor count as
// messages, and the " FLAGS ())" after the second literal must not end up in its bytes. That works
// only if the reader goes by the announced byte count.
TEST(ImapSessionScripted, ReadsLiteralsBetweenOtherResponsesAndSendsTheCommandsAsWritten) {
    ScriptedImap peer(greeting, script({{"UID FETCH ",
                                         // An unrelated response and one without a body come in between.
                                         "* 1 FETCH (UID 3 BODY[] " + literal(message_one) + ")\r\n* 5 EXPUNGE\r\n" +
                                             "* 2 FETCH (UID 7 FLAGS ())\r\n* 3 FETCH (UID 7 BODY[] " +
                                             literal(message_two) + " FLAGS ())\r\n{tag} OK Fetch completed\r\n"}}));
    const Outcome outcome = converse(peer);
    ASSERT_FALSE(outcome.error) << outcome.error->display();
    EXPECT_EQ(outcome.uids, (std::vector<std::uint32_t>{3, 7}));
    // An ASSERT, because the lines below index both entries. A third entry would mean that the
    // flags-only response was taken for a message.
    ASSERT_EQ(outcome.messages.size(), 2u);
    EXPECT_EQ(outcome.messages[0].uid, 3u);
    EXPECT_EQ(outcome.messages[0].bytes, message_one);
    EXPECT_EQ(outcome.messages[1].uid, 7u);
    EXPECT_EQ(outcome.messages[1].bytes, message_two);
    // BODY.PEEK fetches without setting \Seen, so the flag comes only from the separate UID STORE,
    // which names UID 3 and leaves UID 7 unseen.
    EXPECT_EQ(peer.commands(),
              (std::vector<std::string>{"LOGIN \"mailer\" \"secret\"", "SELECT \"INBOX\"", "UID SEARCH UNSEEN",
                                        "UID FETCH 3,7 (UID BODY.PEEK[])", "UID STORE 3 +FLAGS (\\Seen)", "LOGOUT"}));
}

// Runs the same conversation once per case with one answer or the greeting changed. The kind names
// the step that failed; the text then tells NO ("no response"), BAD ("bad response"), a lost
// connection and a timeout apart. A refused UID STORE has no kind of its own and is reported as
// Fetch.
TEST(ImapSessionScripted, EachRefusalOrBreakIsTheErrorOfItsStep) {
    struct Case {
        std::string name;
        std::string greeting;
        std::vector<Step> changed;
        MailboxErrorKind kind;
        std::string display;
        // The cases that expect "timed out" lower this to 700 ms, so that they do not each wait
        // ten seconds.
        std::chrono::milliseconds timeout = std::chrono::seconds(10);
    };
    // Announces 500 bytes but holds only 26 of them (22 for the From line and its break, 4 for
    // "Subj"), so the client is still owed 474 when the peer closes or stalls.
    const std::string partial = "* 1 FETCH (UID 3 BODY[] {500}\r\nFrom: a@example.test\r\nSubj";
    // In the "above the limit" case the peer sends the size and then stalls, so "message too
    // large" has to come from the announced size alone; waiting for the bytes would end in a
    // timeout instead. With an empty greeting the peer finishes the TLS handshake and then says
    // nothing.
    const std::vector<Case> cases = {
        {"greeting says goodbye",
         "* BYE too busy\r\n",
         {},
         MailboxErrorKind::Login,
         "IMAP login failed: bad response: * BYE too busy"},
        {"login NO",
         greeting,
         {{"LOGIN ", "{tag} NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"}},
         MailboxErrorKind::Login,
         "IMAP login failed: no response: [AUTHENTICATIONFAILED] Authentication failed."},
        {"login NO that echoes the command, the password masked in it",
         greeting,
         {{"LOGIN ", "{tag} NO you sent LOGIN \"mailer\" \"secret\"\r\n"}},
         MailboxErrorKind::Login,
         "IMAP login failed: no response: you sent LOGIN \"mailer\" \"[redacted]\""},
        {"login BAD",
         greeting,
         {{"LOGIN ", "{tag} BAD Error in IMAP command\r\n"}},
         MailboxErrorKind::Login,
         "IMAP login failed: bad response: Error in IMAP command"},
        {"login answer cut off",
         greeting,
         {{"LOGIN ", "{tag} OK Logg", Then::Close}},
         MailboxErrorKind::Login,
         "IMAP login failed: connection lost"},
        {"select NO",
         greeting,
         {{"SELECT ", "{tag} NO Mailbox doesn't exist: INBOX\r\n"}},
         MailboxErrorKind::Select,
         "IMAP folder select failed: no response: Mailbox doesn't exist: INBOX"},
        {"select BAD",
         greeting,
         {{"SELECT ", "{tag} BAD Invalid mailbox name\r\n"}},
         MailboxErrorKind::Select,
         "IMAP folder select failed: bad response: Invalid mailbox name"},
        {"search NO",
         greeting,
         {{"UID SEARCH UNSEEN", "{tag} NO Search failed\r\n"}},
         MailboxErrorKind::Search,
         "IMAP search failed: no response: Search failed"},
        {"search BAD",
         greeting,
         {{"UID SEARCH UNSEEN", "{tag} BAD Unknown criterion\r\n"}},
         MailboxErrorKind::Search,
         "IMAP search failed: bad response: Unknown criterion"},
        {"fetch NO",
         greeting,
         {{"UID FETCH ", "{tag} NO [SERVERBUG] Internal error\r\n"}},
         MailboxErrorKind::Fetch,
         "IMAP fetch failed: no response: [SERVERBUG] Internal error"},
        {"fetch BAD after a message",
         greeting,
         {{"UID FETCH ", "* 1 FETCH (UID 3 BODY[] " + literal(message_one) + ")\r\n{tag} BAD Invalid set\r\n"}},
         MailboxErrorKind::Fetch,
         "IMAP fetch failed: bad response: Invalid set"},
        {"connection broken inside a message",
         greeting,
         {{"UID FETCH ", partial, Then::Close}},
         MailboxErrorKind::Fetch,
         "IMAP fetch failed: connection lost"},
        {"message announced above the limit",
         greeting,
         {{"UID FETCH ", "* 1 FETCH (UID 3 BODY[] {52428801}\r\n", Then::Stall}},
         MailboxErrorKind::Fetch,
         "IMAP fetch failed: io: message too large"},
        {"store NO",
         greeting,
         {{"UID STORE ", "{tag} NO Mailbox is read-only\r\n"}},
         MailboxErrorKind::Fetch,
         "IMAP fetch failed: no response: Mailbox is read-only"},
        {"store BAD",
         greeting,
         {{"UID STORE ", "{tag} BAD Invalid flag\r\n"}},
         MailboxErrorKind::Fetch,
         "IMAP fetch failed: bad response: Invalid flag"},
        {"peer stalls in the greeting",
         "",
         {},
         MailboxErrorKind::Login,
         "IMAP login failed: io: timed out",
         std::chrono::milliseconds(700)},
        {"peer stalls inside a message",
         greeting,
         {{"UID FETCH ", partial, Then::Stall}},
         MailboxErrorKind::Fetch,
         "IMAP fetch failed: io: timed out",
         std::chrono::milliseconds(700)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A peer's script is fixed when it is built and its command record only grows, so each
        // case gets its own. Its destruction at the end of the pass also releases a stalled peer.
        ScriptedImap peer(c.greeting, script(c.changed));
        const Outcome outcome = converse(peer, c.timeout);
        // Ends the whole test, later cases included, as the lines below dereference the error.
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind, c.kind);
        // The whole text is compared, so the case that echoes the LOGIN line also proves that the
        // password is masked while the user name stays.
        EXPECT_EQ(outcome.error->display(), c.display);
        // A failed fetch hands back nothing read before the failure.
        if (c.kind == MailboxErrorKind::Fetch && !c.name.starts_with("store")) {
            // The store cases share the Fetch kind but are left out by name: their messages had
            // been read before the marking failed.
            EXPECT_TRUE(outcome.messages.empty());
        }
        // A refused LOGIN is the end: SELECT is never sent after it.
        if (c.kind == MailboxErrorKind::Login) {
            for (const std::string& command : peer.commands()) EXPECT_FALSE(command.starts_with("SELECT"));
        }
    }
}

TEST(ImapSessionScripted, WritingToAPeerThatWentAwayIsAnErrorNotTheEndOfTheProcess) {
    // SELECT is answered in full before the close, so opening succeeds and the search is the first
    // to meet the break.
    ScriptedImap peer(greeting, script({{"SELECT ", "{tag} OK Select completed\r\n", Then::Close}}));
    auto session = mailbox::ImapSession::open(peer.config(), {peer.ca_file(), std::chrono::seconds(10)});
    ASSERT_TRUE(session) << session.error().display();
    auto searched = session->search_unseen();
    ASSERT_FALSE(searched);
    EXPECT_EQ(searched.error().display(), "IMAP search failed: connection lost");
    // By now the peer's reset has arrived: the next write meets a closed pipe.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Writing to such a socket raises SIGPIPE by default, which would end the process, so getting
    // past this call is itself part of the check.
    auto marked = session->mark_seen({3});
    ASSERT_FALSE(marked);
    EXPECT_EQ(marked.error().kind, MailboxErrorKind::Fetch);
    // Has no result to check: it only has to return on a dead connection.
    session->logout();
}

TEST(ImapSessionScripted, ConnectionTestLogsOutAndIgnoresARefusedLogout) {
    {
        ScriptedImap peer(greeting, script({}));
        auto tested = mailbox::test_connection(peer.config(), {peer.ca_file(), std::chrono::seconds(10)});
        ASSERT_TRUE(tested) << tested.error().display();
        // No UID SEARCH or UID FETCH appears: the connection test stops at the folder and leaves
        // the mail alone.
        EXPECT_EQ(peer.commands(),
                  (std::vector<std::string>{"LOGIN \"mailer\" \"secret\"", "SELECT \"INBOX\"", "LOGOUT"}));
    }
    {
        // The answer lacks its line break and the connection then closes, so the client never gets
        // a complete reply to LOGOUT. Login and folder had already passed, so the test must still
        // succeed.
        ScriptedImap peer(greeting, script({{"LOGOUT", "{tag} BAD no", Then::Close}}));
        auto tested = mailbox::test_connection(peer.config(), {peer.ca_file(), std::chrono::seconds(10)});
        EXPECT_TRUE(tested) << tested.error().display();
    }
    {
        // The fake's certificate is not trusted by Debian's own roots.
        ScriptedImap peer(greeting, script({}));
        auto tested = mailbox::test_connection(peer.config(), {"", std::chrono::seconds(10)});
        ASSERT_FALSE(tested);
        EXPECT_TRUE(tested.error().display().starts_with("IMAP connection failed: TLS: ")) << tested.error().display();
        // The certificate is refused during the handshake, so no command, and with it no password,
        // reaches the peer.
        EXPECT_TRUE(peer.commands().empty());
    }
}

}  // namespace
