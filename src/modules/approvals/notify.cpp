/*
 * Writes and sends the mails that ask approvers for a decision, in Dutch, for bookings and for
 * master-data changes. notify_booking_approvers starts from a booking's pending requests and calls
 * notify_approvers for each; the entity gate calls it directly. notify_approvers checks the
 * settings, finds the group's active addresses, and has compose_approval_mail write one text for
 * all of them. Mailing is best effort: no function reports a failure to its caller.
 */
#include "modules/approvals/notify.hpp"

#include "core/log.hpp"
#include "modules/approvals/public/notify.hpp"
#include "modules/auth/public/users.hpp"
#include "modules/groups/public/group_checks.hpp"
#include "modules/ledger/public/posting.hpp"
#include "shared/mail.hpp"
#include "shared/settings.hpp"

namespace approvals::notify {
namespace {

constexpr std::string_view log_target = "approvals";

// A header line never carries a line break of the texts it names, whatever the mail layer does.
std::string one_line(std::string text) {
    for (char& c : text) {
        // Each break character becomes one space, so "\r\n" leaves two and the length stays the
        // same.
        if (c == '\r' || c == '\n') c = ' ';
    }
    return text;
}

// The short form for the subject, such as "boeking #12 in dagboek VRK" or "relation-update #7". An
// entity without an id, as when one is being created, leaves out the number.
struct ShortText {
    std::string operator()(const BookingContext& booking) const {
        return "boeking #" + std::to_string(booking.transaction_id) + " in dagboek " + booking.journal_id;
    }
    std::string operator()(const EntityContext& entity) const {
        std::string text = entity.entity_type + "-" + entity.operation;
        if (entity.entity_id) text += " #" + *entity.entity_id;
        return text;
    }
};

// The longer form for the body. Both overloads end with a line break, which compose_approval_mail
// needs: it adds another before its closing text to get an empty line.
struct ContextBlock {
    std::string operator()(const BookingContext& booking) const {
        return "Boeking #" + std::to_string(booking.transaction_id) + " in dagboek " + booking.journal_id +
               "\nOmschrijving: " + booking.description + "\n";
    }
    std::string operator()(const EntityContext& entity) const {
        std::string text = "Entiteit: " + entity.entity_type + "\nBewerking: " + entity.operation;
        if (entity.entity_id) text += " #" + *entity.entity_id;
        return text + "\n";
    }
};

}  // namespace

ApprovalMail compose_approval_mail(std::string_view rule_name, std::string_view mode, const ApprovalContext& context) {
    ApprovalMail mail;
    // The subject holds stored text such as the journal id, so it passes through one_line as a
    // whole. The body may keep its line breaks.
    mail.subject = one_line("Goedkeuring gevraagd: " + std::visit(ShortText{}, context));
    // Any mode other than "hard" is described as soft, the same fallback load_rules uses.
    const std::string_view mode_line = mode == "hard"
                                           ? "BLOKKEREND — telt niet mee tot er een beslissing is"
                                           : "ZACHT — verandering is al actief; jouw oordeel komt in de audit-trail";
    mail.body = "Beste,\n\nEr staat een goedkeuringsverzoek op je te wachten.\n\nRegel: " + std::string(rule_name) +
                "\nModus: " + std::string(mode_line) + "\n" + std::visit(ContextBlock{}, context) +
                "\nOpen Corvanta → Goedkeuringen om te beslissen.\n\n(Deze mail is automatisch verstuurd. Wil je geen "
                "meldingen meer? Zet 'Goedkeuringen → E-mail' uit in Instellingen.)\n";
    return mail;
}

// The checks run from settings to members to addresses, and each one that comes up empty or fails
// ends the call without a log line. Only a failed send is logged.
void notify_approvers(sqlite::Pool& pool, std::string_view company_id, std::string_view group_id,
                      std::string_view rule_name, std::string_view mode, const ApprovalContext& context) {
    const std::string enabled = storage_sqlite::get_setting(pool, company_id, "approval.notify.email", "true");
    // Just "true" and "1" switch the mails on. A company that never stored the setting gets "true"
    // and so is mailed.
    if (enabled != "true" && enabled != "1") return;
    // The mail server is looked up under "default" and not under the company, so all companies
    // share this check; without a host there is no point in looking up members.
    if (storage_sqlite::get_setting(pool, "default", "smtp_host", "").empty()) return;
    auto members = permissions::groups_store::group_member_ids(pool, company_id, group_id);
    if (!members) return;
    auto addresses = routes::auth::active_user_emails(pool, *members);
    if (!addresses || addresses->empty()) return;
    const ApprovalMail mail = compose_approval_mail(rule_name, mode, context);
    for (const std::string& address : *addresses) {
        // A failed address is logged and the loop goes on, so it does not keep the others from
        // their mail.
        if (auto sent = routes::email::send_mail(pool, address, mail.subject, mail.body); !sent) {
            core::log::warn(log_target, "approval-mail naar {} mislukt: {}", address, sent.error());
        }
    }
}

}  // namespace approvals::notify

namespace approvals {

// Call this after the booking's transaction has committed: it reads through the pool, and another
// connection does not see the requests before then.
void notify_booking_approvers(sqlite::Pool& pool, std::string_view company_id, std::int64_t transaction_id) {
    // The mode comes from the request, as it was when opened, but the name from the rule as it is
    // now. The inner join leaves out a request whose rule no longer exists.
    auto rows = pool.query(
        "SELECT ar.required_group_id, rule.name, ar.mode FROM approval_requests ar JOIN approval_rules rule ON "
        "rule.company_id = ar.company_id AND rule.id = ar.rule_id WHERE ar.company_id = ?1 AND ar.transaction_id = ?2 "
        "AND ar.status = 'pending' ORDER BY rule.sort_order ASC, rule.name ASC",
        company_id, transaction_id);
    if (!rows) {
        core::log::warn("approvals", "approval mails of tx {} not sent: {}", transaction_id, rows.error().message);
        return;
    }
    if (rows->empty()) return;
    // The booking is the ledger's; the mail names its journal and description.
    auto summary = ::ledger::booking_summary(pool, company_id, transaction_id);
    // The first test catches a failed read, the second a booking that was not found. Either way no
    // mail goes out, since it could not say what is to be decided.
    if (!summary || !*summary) {
        core::log::warn("approvals", "approval mails of tx {} not sent: the booking cannot be read", transaction_id);
        return;
    }
    const notify::BookingContext booking{.transaction_id = transaction_id,
                                         .journal_id = (*summary)->journal_id.value_or(""),
                                         .description = (*summary)->description.value_or("")};
    for (const auto& row : *rows) {
        auto group = row.get_at<std::optional<std::string>>(0);
        notify::notify_approvers(pool, company_id, group && *group ? **group : std::string(),
                                 row.get_at<std::string>(1).value_or(""), row.get_at<std::string>(2).value_or(""),
                                 booking);
    }
}

}  // namespace approvals
