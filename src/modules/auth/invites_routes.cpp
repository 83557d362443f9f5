// Client invitations: stored under the digest of a mailed token, accepted with a password.
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/date.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "json/encode.hpp"
#include "modules/auth/failures.hpp"
#include "modules/auth/records.hpp"
#include "modules/auth/routes.hpp"
#include "modules/groups/public/grants.hpp"
#include "modules/groups/public/group_checks.hpp"
#include "shared/audit_chain.hpp"
#include "shared/mail.hpp"
#include "shared/settings.hpp"

namespace routes::auth {

namespace {

constexpr std::string_view invite_log_target = "corvanta::auth";

}  // namespace

// Drops every trailing slash of the base, so "base" and "base//" give the same link. An empty base
// leaves a link that starts at the path. The token is appended without URL encoding; the hex
// digits made by invite_client need none.
std::string invitation_link(std::string_view public_base_url, std::string_view token) {
    std::string_view base = public_base_url;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base) + "/klant-accept.html?token=" + std::string(token);
}

std::string invitation_mail_subject(std::string_view company_name) {
    return std::string(company_name) + " \u2014 uitnodiging Corvanta klant-portal";
}

// The text is fixed apart from the name, company and link. Its "7 dagen" must agree with the
// lifetime that invite_client adds to the clock.
std::string invitation_mail_body(std::string_view name, std::string_view company, std::string_view link) {
    std::string body;
    body += "Beste " + std::string(name) + ",\n";
    body += "\n";
    body += std::string(company) + " heeft een klant-portal voor je klaargezet in Corvanta.\n";
    body += "Via deze omgeving kun je:\n";
    body += "- Bonnen en facturen uploaden zodat je accountant ze direct verwerkt\n";
    body += "- Je administratie meekijken (read-only)\n";
    body += "- Boekingen markeren als 'privé' zodat ze niet zakelijk worden verwerkt\n";
    body += "\n";
    body += "Klik onderstaande link om een wachtwoord te kiezen en in te loggen:\n";
    body += "\n";
    body += std::string(link) + "\n";
    body += "\n";
    body += "De link is 7 dagen geldig. Zie 'm je niet? Check je spam-map.\n";
    body += "\n";
    body += "Vragen? Stuur ze rechtstreeks naar " + std::string(company) + ".\n";
    return body;
}

// Makes every check before it stores anything, then stores the invitation, and only then mails the
// link, so a mailed link has its row in the table.
api::HandlerResult invite_client(api::Context& ctx, api::Json<InviteClientBody> body) {
    sqlite::Pool& pool = ctx.pool();
    auto inviter = require_admin_permission(ctx, "admin.users");
    if (!inviter) return api::refused(inviter);
    // accept_invite uses the stored address as the username, so its form is settled here: " Jan@X
    // " becomes "jan@x". Beyond that, only the presence of an '@' is checked.
    const std::string email = core::to_lower(core::trim(body->email));
    if (email.empty() || email.find('@') == std::string::npos) {
        return fail(core::DomainError::validation("error.invite.invalid_email"));
    }
    const std::string name(core::trim(body->display_name));
    if (name.empty()) return fail(core::DomainError::validation("error.invite.no_name"));
    if (auto valid = check_user_names(std::nullopt, name); !valid) return api::refused(valid);
    std::vector<std::string> groups;
    if (body->group_ids && !body->group_ids->empty()) {
        groups = *body->group_ids;
        // The invitation grants what a direct membership would: groups of the company only, and
        // an Admin system group only from an installation administrator.
        auto connection = pool.acquire();
        // The connection lives only within this branch, so it is gone before the next block
        // acquires one.
        if (!connection) return fail_db(connection.error());
        for (const auto& group : groups) {
            auto owned = permissions::groups_store::group_in_company(**connection, body->company_id, group);
            if (!owned) return fail(owned.error());
            if (!*owned) return fail(core::DomainError::validation("error.user.unknown_group"));
            if (auto allowed = may_join_group(ctx, **connection, body->company_id, group); !allowed) {
                return api::refused(allowed);
            }
        }
    } else {
        // A missing list and an empty list are treated alike: both invite to the company's "Klant"
        // system group, and a company without that group cannot invite this way.
        auto id = permissions::groups_store::system_group_id(pool, body->company_id, "Klant");
        if (!id) return fail(std::move(id.error()));
        if (!*id) return fail(core::DomainError::validation("error.invite.no_klant_group"));
        groups.push_back(std::move(**id));
    }
    // Accepting grants the groups' keys in the company: the inviter may hand out no key it could
    // not grant itself, the client group's own included.
    {
        // Runs for both branches above, so the default group is checked as well as the listed
        // ones. The extra braces end the connection's life before the pool is used again below.
        auto grantor = permissions::grants::Grantor::of(ctx, body->company_id);
        if (!grantor) return std::unexpected(std::move(grantor.error()));
        auto connection = pool.acquire();
        if (!connection) return fail_db(connection.error());
        for (const auto& group : groups) {
            if (auto granted =
                    permissions::grants::require_group_grantable(*grantor, **connection, body->company_id, group);
                !granted) {
                return api::refused(granted);
            }
        }
    }
    // A UUID of 36 characters loses its 4 dashes, which leaves a token of 32 hex digits.
    std::string token;
    for (char c : core::uuid_v4()) {
        if (c != '-') token.push_back(c);
    }
    // 604800 seconds is 7 * 24 * 3600, the seven days that the mail text names.
    const std::string expires_at = core::clock::now().add_seconds(604800).to_rfc3339();
    const std::string group_text = json::to_json_string(groups);
    // The row holds the token's digest, not the token. accept_invite hashes what it receives in
    // the same way to find the row, so both must keep using hash_token.
    auto inserted = pool.execute(
        "INSERT INTO user_invites (token, company_id, email, display_name, group_ids_json, invited_by, expires_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        hash_token(token), body->company_id, email, name, group_text, *inviter, expires_at);
    if (!inserted) return fail_db(inserted.error());

    // The base URL is read under "default" and the company name under the company itself. Without
    // a name the company id stands in, in both the subject and the body.
    const std::string link =
        invitation_link(storage_sqlite::get_setting(pool, "default", "public_base_url", ""), token);
    const std::string company_name =
        storage_sqlite::get_setting(pool, body->company_id, "company_name", body->company_id);
    auto sent = routes::email::send_mail(pool, email, invitation_mail_subject(company_name),
                                         invitation_mail_body(name, company_name, link));
    std::string mail_status = "sent";
    // A failed mail does not fail the request: the invitation stays stored, and the response
    // carries the link along with the status "failed". The error text is escaped so that control
    // characters in it cannot break up the log line.
    if (!sent) {
        mail_status = "failed";
        core::log::warn(invite_log_target, "invite-mail mislukt: {}", core::escape_control(sent.error()));
    }
    // Appended after the sending so that the entry can record how the mail went, as in
    // "mail=failed expires=...".
    audit_chain::append_entry(pool, body->company_id, "client_invite", "user", email,
                              "mail=" + mail_status + " expires=" + expires_at);
    // The plain token is returned here because the table, which holds only its digest, cannot give
    // it back later.
    return api::record_response(InviteSent{"invited", token, expires_at, link, mail_status});
}

// Does the lookups and the slow hashing first, then claims the invitation and creates the user,
// the company link and the memberships in one transaction. Each failure after the begin returns
// before the commit.
api::HandlerResult accept_invite(api::Context& ctx, api::Json<AcceptInviteBody> body) {
    sqlite::Pool& pool = ctx.pool();
    if (!long_enough(body->password, 8)) return fail(core::DomainError::validation("error.invite.password_too_short"));
    const std::string stored_token = hash_token(body->token);
    auto invitation = open_invitation(pool, stored_token);
    if (!invitation) return fail(std::move(invitation.error()));
    const std::string& company_id = invitation->company_id;
    const std::string& email = invitation->email;
    const std::string& display_name = invitation->display_name;
    std::vector<std::string> groups;
    if (invitation->group_ids_json) {
        // With exceptions off, malformed JSON gives a discarded value, which is not an array, so
        // the list stays empty. One element that is not a string empties the whole list: ["a", 3,
        // "b"] gives no groups, not just "a". An empty list does not stop the acceptance; the user
        // then gets the company link alone.
        auto parsed = nlohmann::json::parse(*invitation->group_ids_json, nullptr, false);
        if (parsed.is_array()) {
            for (const auto& element : parsed) {
                if (!element.is_string()) {
                    groups.clear();
                    break;
                }
                groups.push_back(element.get<std::string>());
            }
        }
    }
    auto existing = pool.query_optional("SELECT id FROM users WHERE username = ?1 LIMIT 1", email);
    if (!existing) return fail_db(existing.error());
    if (*existing) return fail(core::DomainError::validation("error.invite.user_exists"));
    const std::string user_id = core::uuid_v4();
    // Hashed before the transaction begins, since Argon2 is slow by design and the write lock
    // would keep other writers waiting meanwhile.
    auto hash = hash_password(body->password);
    if (!hash) return fail(std::move(hash.error()));
    // Decides which of the two INSERTs below fits the users table of this database.
    const bool role = users_have_role_column(pool);

    // The invitation is claimed in the same transaction that creates the user, and only while
    // unused: a token cannot create two accounts.
    auto connection = pool.acquire();
    if (!connection) return fail_db(connection.error());
    // An immediate transaction takes the write lock at the start, so no other writer can come
    // between the claim and the inserts.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return fail_db(transaction.error());
    sqlite::Connection& db = transaction->connection();
    // The count of changed rows decides who wins. Of two requests with the same token, the first
    // sets used_at and changes 1 row; the second then finds used_at filled, changes 0 rows and
    // ends as already used.
    auto claimed = db.execute("UPDATE user_invites SET used_at = ?1 WHERE token = ?2 AND used_at IS NULL",
                              api::current_time_text(), stored_token);
    if (!claimed) return fail_db(claimed.error());
    if (*claimed == 0) return fail(core::DomainError::validation("error.invite.already_used"));
    // The address is bound twice, as username and as email. The variants differ only in the role
    // column.
    auto inserted =
        role ? db.execute(
                   "INSERT INTO users (id, username, password_hash, display_name, email, role) VALUES (?1, ?2, "
                   "?3, ?4, ?5, 'Boekhouder')",
                   user_id, email, *hash, display_name, email)
             : db.execute(
                   "INSERT INTO users (id, username, password_hash, display_name, email) VALUES (?1, ?2, ?3, "
                   "?4, ?5)",
                   user_id, email, *hash, display_name, email);
    if (!inserted) return fail_db(inserted.error());
    // A link or membership that cannot be stored fails the whole acceptance: no account is
    // left without the access it was invited to.
    auto linked =
        db.execute("INSERT OR IGNORE INTO user_companies (user_id, company_id) VALUES (?1, ?2)", user_id, company_id);
    if (!linked) return fail_db(linked.error());
    // Uses the transaction's connection, because the new user row is not yet visible to any other.
    for (const auto& group : groups) {
        auto member = permissions::groups_store::add_group_member(db, company_id, user_id, group);
        if (!member) return fail(std::move(member.error()));
    }
    auto committed = transaction->commit();
    if (!committed) return fail_db(committed.error());

    // Written only after the commit, so a rejected acceptance leaves no such entry. It goes
    // through the pool, where a write on another connection would have to wait while the
    // transaction was still open.
    audit_chain::append_entry(pool, company_id, "client_invite_accepted", "user", user_id, email);
    return api::record_response(InviteAccepted{"activated", user_id, email, company_id});
}

}  // namespace routes::auth
