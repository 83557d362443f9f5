/*
 * Serves the ledger integrity check over HTTP: one handler reads back the settings rows that
 * check_company wrote, the other runs check_company_now and turns its findings into the response
 * types declared here. The describe overloads pair each response member with its JSON key, and
 * router() binds both handlers to their paths. The handlers share nothing in memory; what passes
 * from a check to a later status request goes through the company's settings.
 */
#include "modules/integrity/routes.hpp"

#include <string>
#include <vector>

#include "http/guards.hpp"
#include "modules/integrity/check.hpp"
#include "shared/settings.hpp"

namespace routes::integrity {

namespace {

// The time and the amount stay the texts the settings hold, so a stored amount that is no decimal
// is passed on as it stands.
struct IntegrityStatus {
    std::string company_id;
    std::string last_check;
    std::string off_amount;
    bool balanced = true;
};
// The quoted names are the JSON keys: renaming a member leaves the answer as it is, changing a
// string changes it for clients.
constexpr auto describe(json::Tag<IntegrityStatus>) {
    using R = IntegrityStatus;
    return json::record<R>("IntegrityStatus", json::required("company_id", &R::company_id),
                           json::required("last_check", &R::last_check), json::required("off_amount", &R::off_amount),
                           json::required("balanced", &R::balanced));
}

// A booking stored in a journal the company does not have.
struct UnknownJournalBooking {
    std::int64_t id = 0;
    std::string journal_id;
    std::string date;
    std::string description;
};
constexpr auto describe(json::Tag<UnknownJournalBooking>) {
    using R = UnknownJournalBooking;
    return json::record<R>("UnknownJournalBooking", json::required("id", &R::id),
                           json::required("journal_id", &R::journal_id), json::required("date", &R::date),
                           json::required("description", &R::description));
}

// The lines naming one relation the company does not have.
struct UnknownRelationLines {
    std::string relation_id;
    std::int64_t lines = 0;
    std::int64_t first_transaction_id = 0;
};
constexpr auto describe(json::Tag<UnknownRelationLines>) {
    using R = UnknownRelationLines;
    return json::record<R>("UnknownRelationLines", json::required("relation_id", &R::relation_id),
                           json::required("lines", &R::lines),
                           json::required("first_transaction_id", &R::first_transaction_id));
}

struct IntegrityCheck {
    std::string company_id;
    // A default zero also stands here when damage kept the sums from being read; balanced is false
    // then, so a zero alone does not mean that the books balance.
    core::Decimal off_amount;
    bool balanced = true;
    std::vector<UnknownJournalBooking> unknown_journal_bookings;
    std::vector<UnknownRelationLines> unknown_relation_lines;
    // What SQLite's quick check of the whole database file names, then each part of the company's
    // check that the damage kept from being read; empty when the file is sound.
    std::vector<std::string> database_problems;
};
constexpr auto describe(json::Tag<IntegrityCheck>) {
    using R = IntegrityCheck;
    return json::record<R>("IntegrityCheck", json::required("company_id", &R::company_id),
                           json::required("off_amount", &R::off_amount), json::required("balanced", &R::balanced),
                           json::required("unknown_journal_bookings", &R::unknown_journal_bookings),
                           json::required("unknown_relation_lines", &R::unknown_relation_lines),
                           json::required("database_problems", &R::database_problems));
}

}  // namespace

api::HandlerResult status(api::Context& ctx) {
    IntegrityStatus answer;
    answer.company_id = ctx.company_id();
    answer.last_check = storage_sqlite::get_setting(ctx.pool(), answer.company_id, "integrity_last_check", "");
    answer.off_amount = storage_sqlite::get_setting(ctx.pool(), answer.company_id, "integrity_off_amount", "0");
    // Judged from the stored amount alone: "12.50" gives false, while "0.00" and the fallback "0"
    // give true. Damage to the file, which makes check_now answer false, does not enter here.
    answer.balanced = off_amount_is_zero(answer.off_amount);
    return api::record_response(answer);
}

api::HandlerResult check_now(api::Context& ctx) {
    // Comes before any work because the check reads the whole file and writes settings. The route
    // in router() names the same permission, so change both together.
    if (auto admin = routes::auth::require_admin_permission(ctx, "admin.audit"); !admin) return api::refused(admin);
    IntegrityCheck answer;
    answer.company_id = ctx.company_id();
    auto checked = routes::integrity::check_company_now(ctx.pool(), answer.company_id);
    // A damaged file does not end here: its findings come back as a normal answer in
    // database_problems.
    if (!checked) return std::unexpected(std::move(checked.error()));
    answer.off_amount = checked->off_amount;
    answer.balanced = checked->balanced;
    answer.database_problems = std::move(checked->database_problems);
    for (auto& booking : checked->stray_bookings) {
        // Filled by position: three of the members are strings, so reordering them in
        // UnknownJournalBooking would still compile and swap the values.
        answer.unknown_journal_bookings.push_back(
            {booking.id, std::move(booking.journal_id), std::move(booking.date), std::move(booking.description)});
    }
    for (auto& named : checked->unknown_relation_lines) {
        // The target is this file's UnknownRelationLines, not the ledger's type of that name.
        // Three lines first seen in booking 17 become {relation, 3, 17}; both numbers have one
        // type, so their order matters.
        answer.unknown_relation_lines.push_back(
            {std::move(named.relation_id), named.lines, named.first_transaction_id});
    }
    return api::record_response(answer);
}

}  // namespace routes::integrity

// The qualified name makes the body look names up inside routes::integrity, which is how it finds
// the handlers and the response types.
api::Router routes::integrity::router() {
    api::Router r;
    r.get("/status", &status)
        .describe(
            "The result of the company's last balance check: when it ran, by how much debit and credit differ, and "
            "whether they balance.")
        .answers<IntegrityStatus>();
    // A POST because the run writes settings rows and, on finding damage, stops further writes.
    r.post("/check-now", &check_now)
        .needs_administrator("admin.audit")
        .rate_limited("integrity_check_now", "error.rate_limited")
        .describe(
            "Checks now that the company's debits and credits balance, records the result and lists bookings in "
            "journals the company lacks and lines naming relations it lacks.")
        .answers<IntegrityCheck>();
    return r;
}
