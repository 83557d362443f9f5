// Approval mails against a real SMTP server on loopback: every active approver with an address
// gets one mail per rule that caught a booking or a change, a soft rule only notifies, the
// per-company switch is read exactly, and the texts a mail names cannot add header lines.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "shared/mail.hpp"
#include "shared/mail_support.hpp"
#include "shared/smtp_settings.hpp"
#include "support/api_fixture.hpp"

namespace {

using mailtest::SmtpServer;

// Sends bookings and relation changes through the request handler and reads the resulting mails
// from an SMTP server that each test starts for itself. The constructor prepares the approver
// group, three rules, the journals and the accounts, so a test only has to start a server, point
// the mail settings at it and then post. The order matters: the settings must be in place before
// the request that triggers the mail. Afterwards delivered and recipients show how many mails
// arrived and for whom.
class ApprovalMail : public ::testing::Test {
protected:
    ApprovalMail() : handler_(fixture_.handler()) {
        auto& pool = fixture_.pool();
        fixture_.add_user("u_second");
        fixture_.add_member("u_second", "default", "Boekhouder");
        // An inactive member of the approver group who does get an address below, so the inactive
        // state is what has to keep mail away.
        fixture_.add_user("u_gone", false);
        fixture_.add_member("u_gone", "default", "Boekhouder");
        apitest::exec(pool,
                      "UPDATE users SET email = id || '@corvanta.test' WHERE id IN ('u_auditor', 'u_second', "
                      "'u_gone', 'u_admin')");
        const std::string accountants = fixture_.group_id("default", "Boekhouder");
        rule("Memoriaal", R"({"type":"journal","journal_id":"MEMO"})", accountants, "hard");
        rule("Relaties", R"({"type":"entity_change","entity_type":"relation","operation":"create"})", accountants,
             "soft");
        // In this raw literal \r\n is still a JSON escape, which becomes a real CR and LF when the
        // trigger is parsed. The journal inserted below carries the real characters, and the two
        // must come out equal for the rule to catch a booking in it.
        rule("Vreemd", R"({"type":"journal","journal_id":"M\r\nBcc: evil@example.com"})", accountants, "hard");
        apitest::exec(pool,
                      "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('default', 'MEMO', "
                      "'Memoriaal', 'Memorial'), ('default', ?1, 'Vreemd', 'Memorial')",
                      std::string("M\r\nBcc: evil@example.com"));
        // The accounts that the two lines of every booking from book refer to.
        apitest::exec(pool,
                      "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('default', "
                      "'4000', 'Kosten', 'ProfitLoss'), ('default', '1000', 'Kas', 'Balance')");
    }
    // The transport setting lives outside the fixture and would otherwise carry over into the next
    // test. By now the test's own server is already gone, since locals of the test body are
    // destroyed before the fixture.
    ~ApprovalMail() override { routes::email::set_test_transport("", std::chrono::milliseconds(0)); }

    // The name also serves as the id, so each rule in a test needs a different one. The trigger is
    // stored as the JSON text passed in.
    void rule(const std::string& name, const std::string& trigger, const std::string& group, const std::string& mode) {
        apitest::exec(fixture_.pool(),
                      "INSERT INTO approval_rules (id, company_id, name, trigger_json, approver_group_id, mode) VALUES "
                      "(?1, 'default', ?1, ?2, ?3, ?4)",
                      name, trigger, group, mode);
    }

    api::Response post(const std::string& target, const std::string& body) {
        api::Request request = apitest::make_request(
            "POST", target, {{"x-session-id", "sess-admin"}, {"content-type", "application/json"}}, body);
        return handler_(request);
    }

    // Builds an entry that balances by putting the same amount on the debit and the credit line.
    // With id 0 the entry gets its number while booking, and the first one in a fresh database
    // becomes #1, which the expected subjects rely on.
    api::Response book(const std::string& journal, const std::string& description, const std::string& amount) {
        return post("/api/v1/journals/book", nlohmann::json{{"company_id", "default"},
                                                            {"id", 0},
                                                            {"journal_id", journal},
                                                            {"description", description},
                                                            {"period_number", 3},
                                                            {"fiscal_year", 2024},
                                                            {"date", "2024-03-10"},
                                                            {"lines",
                                                             {{{"line_nr", 1},
                                                               {"account_id", "4000"},
                                                               {"effective_date", "2024-03-10"},
                                                               {"description", ""},
                                                               {"amount", amount},
                                                               {"debit_credit", "Debit"}},
                                                              {{"line_nr", 2},
                                                               {"account_id", "1000"},
                                                               {"effective_date", "2024-03-10"},
                                                               {"description", ""},
                                                               {"amount", amount},
                                                               {"debit_credit", "Credit"}}}}}
                                                 .dump());
    }

    // Messages are numbered from 1, and a number without a message gives something other than an
    // object. With two mails, messages 1 and 2 are objects and 3 is not, so the result is 2. It
    // does not wait, so the tests need the mails to have arrived before the handler answers.
    static int delivered(const SmtpServer& server) {
        int n = 0;
        while (server.message(n + 1).is_object()) ++n;
        return n;
    }

    // The recipients of the delivered mails, one entry per mail.
    static std::multiset<std::string> recipients(const SmtpServer& server) {
        // A multiset keeps duplicates, so a second mail to the same approver makes the comparison
        // fail where a plain set would hide it.
        std::multiset<std::string> seen;
        for (int n = 1; n <= delivered(server); ++n) {
            const auto mail = server.message(n);
            for (const auto& to : mail["rcpt_tos"]) seen.insert(to.get<std::string>());
        }
        return seen;
    }

    apitest::ApiFixture fixture_;
    api::Handler handler_;
};

// The text with the CRLF line ends of the wire read as LF.
std::string lf(std::string text) {
    // Erasing the CR moves the LF into its place, so the search can go on from the same position:
    // "a\r\nb" becomes "a\nb". A CR without an LF after it stays.
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
    return text;
}

// u_gone and u_admin have addresses as well but are left out, so a mail to either of them fails
// every test that compares with this set.
const std::multiset<std::string> approvers = {"u_auditor@corvanta.test", "u_second@corvanta.test"};

TEST_F(ApprovalMail, AHeldBookingMailsEachActiveApproverOnce) {
    SmtpServer server("starttls");
    mailtest::use_smtp_server(fixture_.pool(), server);
    const auto booked = book("MEMO", "Huur maart", "1250.00");
    ASSERT_EQ(booked.status, 200) << booked.body;
    // Of the three rules only "Memoriaal" names this journal, hence a count of 1, and its hard
    // mode is what sets hard_locked.
    EXPECT_EQ(nlohmann::json::parse(booked.body)["approval"],
              nlohmann::json::parse(R"({"count":1,"hard_locked":true})"));
    // Fatal, because the loop below reads fields of messages 1 and 2 and needs both to exist.
    ASSERT_EQ(delivered(server), 2);
    EXPECT_EQ(recipients(server), approvers);
    for (int n = 1; n <= 2; ++n) {
        const auto mail = server.message(n);
        EXPECT_EQ(mail["subject"], "Goedkeuring gevraagd: boeking #1 in dagboek MEMO");
        EXPECT_EQ(mail["content_type"], "text/plain");
        EXPECT_EQ(mail["charset"], "utf-8");
        // The full text is compared, so any change of wording has to be made here too. Both
        // approvers get the same text, as it names no recipient.
        EXPECT_EQ(lf(mail["body"].get<std::string>()),
                  "Beste,\n\nEr staat een goedkeuringsverzoek op je te wachten.\n\nRegel: Memoriaal\nModus: "
                  "BLOKKEREND — telt niet mee tot er een beslissing is\nBoeking #1 in dagboek MEMO\nOmschrijving: Huur "
                  "maart\n\nOpen Corvanta → Goedkeuringen om te beslissen.\n\n(Deze mail is automatisch verstuurd. "
                  "Wil je geen meldingen meer? Zet 'Goedkeuringen → E-mail' uit in Instellingen.)\n");
    }
}

// With a soft rule the relation exists at once and the change counts as applied, while the
// approval request stays pending for a later judgement.
TEST_F(ApprovalMail, ASoftRuleLetsTheChangeThroughAndOnlyNotifies) {
    SmtpServer server("starttls");
    mailtest::use_smtp_server(fixture_.pool(), server);
    const auto created = post("/api/v1/relations?company_id=default",
                              R"({"company_id":"default","id":"C1","name":"Klant","tax_registration_country":"NL",)"
                              R"("street_address":{"street":"","city":"","postal_code":"","country":"NL"},)"
                              R"("bank_accounts":[]})");
    ASSERT_EQ(created.status, 200) << created.body;
    // The answer is that of an ordinary create and mentions no pending change, so the caller does
    // not notice the soft rule.
    EXPECT_EQ(created.body, R"({"status":"created","id":"C1"})");
    // One row carries all four facts. The relation count is a subquery, so it is reported even
    // when it is zero, whereas a missing change or request leaves no row and stops at the
    // assertion below.
    auto stored = fixture_.pool().query_optional(
        "SELECT (SELECT COUNT(*) FROM relations WHERE id = 'C1'), pc.status, ar.mode, ar.status FROM pending_changes "
        "pc "
        "JOIN approval_requests ar ON ar.pending_change_id = pc.id");
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->get_at<std::int64_t>(0).value_or(0), 1);
    EXPECT_EQ((*stored)->get_at<std::string>(1).value_or(""), "applied");
    EXPECT_EQ((*stored)->get_at<std::string>(2).value_or(""), "soft");
    EXPECT_EQ((*stored)->get_at<std::string>(3).value_or(""), "pending");
    ASSERT_EQ(delivered(server), 2);
    EXPECT_EQ(recipients(server), approvers);
    const auto mail = server.message(1);
    EXPECT_EQ(mail["subject"], "Goedkeuring gevraagd: relation-create");
    const std::string body = lf(mail["body"].get<std::string>());
    // The fragment starts and ends with line breaks, which pins these to whole, consecutive lines
    // of the body.
    EXPECT_NE(body.find("\nModus: ZACHT — verandering is al actief; jouw oordeel komt in de audit-trail\nEntiteit: "
                        "relation\nBewerking: create\n\n"),
              std::string::npos)
        << body;
}

TEST_F(ApprovalMail, TheTextsAMailNamesAddNoHeaderLine) {
    SmtpServer server("starttls");
    mailtest::use_smtp_server(fixture_.pool(), server);
    // The booking itself succeeds under the odd journal name; it is the mail that has to cope with
    // the line break in it.
    const auto booked = book("M\r\nBcc: evil@example.com", "Vreemd", "10");
    ASSERT_EQ(booked.status, 200) << booked.body;
    ASSERT_EQ(delivered(server), 2);
    EXPECT_EQ(recipients(server), approvers);
    for (int n = 1; n <= 2; ++n) {
        const auto mail = server.message(n);
        // CR and LF each turn into a space, which explains the two spaces after "M". The name
        // stays readable but remains on the subject line.
        EXPECT_EQ(mail["subject"], "Goedkeuring gevraagd: boeking #1 in dagboek M  Bcc: evil@example.com");
        const std::string raw = mail["raw"].get<std::string>();
        // The first empty line ends the headers. The search stops there because the body may name
        // the journal too, and a line break in the body does no harm.
        const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
        EXPECT_EQ(head.find("\r\nBcc:"), std::string::npos) << head;
    }
}

TEST_F(ApprovalMail, OnlyTrueOrOneSwitchesTheMailsOn) {
    SmtpServer server("starttls");
    mailtest::use_smtp_server(fixture_.pool(), server);
    struct Case {
        const char* value;
        int mails;
    };
    // The server keeps its mails between rounds, so the expected number is a running total: it
    // stays 0 for four rounds and becomes 2 after the last.
    int expected = 0;
    int booking = 0;
    // Values are neither trimmed nor case-folded, so "TRUE" and " true" count as off. The accepted
    // value comes last and shows that the silence before it was due to the switch and not to a
    // broken mail setup.
    for (const Case& c : {Case{"false", 0}, Case{"TRUE", 0}, Case{"yes", 0}, Case{" true", 0}, Case{"1", 2}}) {
        SCOPED_TRACE(c.value);
        // From the second round on the key already exists, so the insert has to turn into an
        // update.
        apitest::exec(fixture_.pool(),
                      "INSERT INTO settings (company_id, key, value) VALUES ('default', 'approval.notify.email', ?1) "
                      "ON CONFLICT(company_id, key) DO UPDATE SET value = excluded.value",
                      std::string(c.value));
        // Distinct amounts keep the duplicate check quiet.
        const auto booked = book("MEMO", "Post", std::to_string(100 + ++booking));
        ASSERT_EQ(booked.status, 200) << booked.body;
        // The switch silences the mail only; the rule still catches the booking and makes its
        // request in every round.
        EXPECT_EQ(nlohmann::json::parse(booked.body)["approval"]["count"], 1);
        expected += c.mails;
        EXPECT_EQ(delivered(server), expected);
    }
}

}  // namespace
