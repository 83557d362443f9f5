/*
 * Serves the HTTP routes for booking templates and turns templates into ledger transactions,
 * either on request or when a recurring date has come due. Handlers take the company from the
 * request context, call the template store, and map database errors to domain errors before
 * wrapping the result in an answer record. Both booking paths build the transaction from the
 * stored lines, set its fiscal place from its date, hand it to the ledger and then notify
 * approvers if a request was opened. The recurring path also claims each date in the same database
 * transaction as the booking, so the stored next run date is the state that concurrent runs
 * coordinate on. The background sweep and the run route share that path and differ in the
 * requester they pass and in how they report a failure.
 */
#include "modules/templates/routes.hpp"

#include <utility>

#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "http/helpers.hpp"
#include "http/requester.hpp"
#include "modules/approvals/public/notify.hpp"
#include "modules/bank_rules/public/name_match.hpp"
#include "modules/journal/public/approval.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "modules/ledger/public/periods.hpp"
#include "modules/ledger/public/records.hpp"
#include "modules/ledger/public/writer.hpp"
#include "modules/relations/public/lookup.hpp"
#include "modules/templates/rules.hpp"
#include "modules/templates/store.hpp"
#include "shared/records.hpp"

namespace routes::templates {
namespace {

namespace store = ::templates::store;
using ::templates::DueTemplate;

constexpr std::string_view log_target = "corvanta::templates";

// Answer of booking one template now. The booking exists in either case; `approval` adds what
// journal::approval_of derives from it.
struct BookedAnswer {
    std::string status;
    std::int64_t transaction_id = 0;
    std::optional<::journal::CreateResult> approval;
};
// Declared in the same namespace as the record so that argument-dependent lookup through json::Tag
// can find it; moving one without the other breaks that lookup. The same holds for the other
// describe functions here.
constexpr auto describe(json::Tag<BookedAnswer>) {
    return json::record<BookedAnswer>("BookedAnswer", json::required("status", &BookedAnswer::status),
                                      json::required("transaction_id", &BookedAnswer::transaction_id),
                                      json::optional("approval", &BookedAnswer::approval));
}

// Wraps the list in an object, so the JSON answer is {"items": [...]} and not a bare array.
struct ListAnswer {
    std::vector<::templates::TemplateListItem> items;
};
constexpr auto describe(json::Tag<ListAnswer>) {
    return json::record<ListAnswer>("ListAnswer", json::required("items", &ListAnswer::items));
}

struct SuggestionAnswer {
    std::vector<::templates::TemplateSuggestion> items;
};
constexpr auto describe(json::Tag<SuggestionAnswer>) {
    return json::record<SuggestionAnswer>("SuggestionAnswer", json::required("items", &SuggestionAnswer::items));
}

// `match` tells which criterion hit, "iban" or "name". Both members are set together or both left
// empty, so a caller can test either one.
struct MatchAnswer {
    std::optional<std::string> match;
    std::optional<::templates::TemplateMatch> template_;
};
// The C++ member carries a trailing underscore because `template` is a keyword; the JSON key has
// none.
constexpr auto describe(json::Tag<MatchAnswer>) {
    return json::record<MatchAnswer>("MatchAnswer", json::optional("match", &MatchAnswer::match),
                                     json::optional("template", &MatchAnswer::template_));
}

// `count` is the number of templates that booked something, not of transactions: one template with
// three due dates and another with one give a count of 2, with four transaction ids spread over
// the two items.
struct RunAnswer {
    std::string status;
    std::int64_t count = 0;
    std::vector<RunEntry> items;
};
constexpr auto describe(json::Tag<RunAnswer>) {
    return json::record<RunAnswer>("RunAnswer", json::required("status", &RunAnswer::status),
                                   json::required("count", &RunAnswer::count),
                                   json::required("items", &RunAnswer::items));
}

// The value of the query's last pair named `key`, or `fallback` when none is. Reads the pairs as
// they are, so that a query of many pairs costs no map of them.
std::string value_or(const api::Context& ctx, std::string_view key, std::string fallback) {
    std::optional<std::string_view> found;
    for (const json::DecodedPair pair : ctx.query()) {
        // Keeps overwriting, so the last pair wins: relation_id=7&relation_id=9 yields "9". A pair
        // with an empty value still counts as found and yields the empty text, not the fallback.
        if (pair.name == key) found = pair.value;
    }
    return found ? std::string(*found) : std::move(fallback);
}

// Gives the booking the fiscal year and period that hold its date, as the company's periods lay
// them out: a year that starts after January names neither the date's calendar year nor its month.
core::DomainResult<void> place_by_date(sqlite::Connection& connection, ledger::Transaction& booking) {
    // Looks the period up under the booking's own company and date, so both must be set before
    // this call. With monthly periods starting in July, 10 August belongs to period 2, not 8. On
    // an error the booking is left unchanged.
    auto place = ledger::periods::period_holding(connection, booking.company_id, booking.date);
    if (!place) return std::unexpected(std::move(place.error()));
    booking.fiscal_year = place->fiscal_year;
    booking.period_number = place->period_number;
    return {};
}

// Books one occurrence: the claim (the conditional move of next_run_date) and the booking share
// one immediate transaction, so an occurrence is booked exactly once or, on any failure, not at
// all with its date left where it was. Returns nullopt when another run claimed it first.
core::DomainResult<std::optional<std::int64_t>> book_occurrence(sqlite::Pool& pool, std::string_view company_id,
                                                                const DueTemplate& due, const core::Date& occurrence,
                                                                ledger::Transaction booking, std::string_view next_text,
                                                                const std::string& today_text,
                                                                const std::optional<std::string>& requested_by) {
    // The connection goes back once the transaction is committed: the approvers' notice reads
    // through the pool, and held meanwhile, as many runs as the pool has connections waited for
    // each other.
    auto booked = [&]() -> core::DomainResult<std::optional<::ledger::Booked>> {
        auto connection = pool.acquire();
        if (!connection) return std::unexpected(::storage_error_from_db(connection.error()));
        // An immediate transaction takes SQLite's write lock at the start. Claim and booking then
        // run under one lock, without having to upgrade from a read lock halfway, where another
        // writer could get in between.
        auto tx = sqlite::Transaction::begin_immediate(**connection);
        if (!tx) return std::unexpected(::storage_error_from_db(tx.error()));
        // Passes the date this run believes is stored together with the one to store instead. If
        // two runs both read 2024-03-15, the first moves it on, and the second no longer finds
        // that date and gets false.
        auto claimed = store::claim_occurrence(tx->connection(), company_id, due.id, occurrence.to_string(), next_text,
                                               today_text);
        if (!claimed) return std::unexpected(::storage_error_from_db(claimed.error()));
        // A lost claim is a normal outcome, not an error: an empty optional inside a successful
        // result. Leaving here skips the commit, and no booking was attempted.
        if (!*claimed) return std::optional<::ledger::Booked>();
        // Works on this function's own copy of the booking, over the transaction's connection, so
        // the period is read in the same transaction that writes the booking.
        if (auto placed = place_by_date(tx->connection(), booking); !placed) return std::unexpected(placed.error());
        // Uses the ledger call that works on a given connection. The variant taking the pool would
        // book outside this transaction and separate the booking from its claim.
        auto made = ::ledger::book_in(tx->connection(), booking, {.requested_by = requested_by});
        if (!made) return std::unexpected(std::move(made.error()));
        // The booking may be reported only after the commit succeeds; until then neither the moved
        // date nor the transaction is durable.
        if (auto committed = tx->commit(); !committed) {
            return std::unexpected(::storage_error_from_db(committed.error()));
        }
        return std::optional<::ledger::Booked>(std::move(*made));
    }();
    if (!booked) return std::unexpected(std::move(booked.error()));
    if (!*booked) return std::optional<std::int64_t>();
    // Reached only after the commit, so the approvers are never told of a booking that was rolled
    // back. No notice goes out when the booking opened no approval request.
    if ((*booked)->requests > 0) ::approvals::notify_booking_approvers(pool, company_id, (*booked)->id);
    return std::optional<std::int64_t>((*booked)->id);
}

// The occurrences of one template a run books at most: a next run date far in the past would
// otherwise book one for every week or month since, all in one go. The next run goes on from
// the date this one stored.
constexpr std::size_t max_occurrences_per_run = 1000;

// Books the due occurrences of one template (at most max_occurrences_per_run), one transaction
// per occurrence.
core::DomainResult<std::optional<RunEntry>> run_template(const std::shared_ptr<sqlite::Pool>& pool,
                                                         std::string_view company_id, const DueTemplate& due,
                                                         const core::Date& today,
                                                         const std::optional<std::string>& requested_by) {
    // A date stored before saves were checked is the template's fault, named, not the server's.
    auto parsed = ::templates::run_date_of(due.id, due.next_run_date);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    const std::string today_text = today.to_string();
    // Starts with the stored date and no ids. Both are updated only after a committed booking, so
    // the entry's next_run_date is always the date the last successful step stored.
    RunEntry entry{due.id, {}, due.next_run_date};
    core::Date occurrence = *parsed;
    // The comparison is inclusive, so an occurrence dated today is booked today. With steps of
    // seven days, a stored 1 March and today 16 March, the loop books 1, 8 and 15 March and ends
    // with 22 March stored. At the cap, a weekly template has caught up roughly 19 years in one
    // run.
    while (occurrence.days_since_epoch() <= today.days_since_epoch() &&
           entry.created_transaction_ids.size() < max_occurrences_per_run) {
        // The following date is worked out before booking because the claim has to store it. A
        // date that cannot be advanced therefore stops the template before anything is written for
        // this occurrence.
        auto next = ::templates::advance_run_date(occurrence, due.recurrence_interval, due.recurring_day);
        if (!next) return std::unexpected(core::DomainError::storage("next_run_date out of range"));
        const std::string next_text = next->to_string();
        // Built anew on each pass because the transaction carries the occurrence's date, not
        // today's. Lines that cannot be booked end the template here with its date unmoved;
        // occurrences booked in earlier passes stay, as each had its own commit.
        auto booking = ::templates::build_transaction(company_id, due.id, due.journal_id, due.lines, occurrence);
        if (!booking) return std::unexpected(std::move(booking.error()));
        auto booked =
            book_occurrence(*pool, company_id, due, occurrence, *booking, next_text, today_text, requested_by);
        if (!booked) return std::unexpected(std::move(booked.error()));
        // Another run (or a save of the template) moved the date first: what is left is theirs.
        if (!*booked) break;
        // These three updates belong together: the id is recorded, the entry shows the date just
        // stored, and the loop moves to that same date, which the next claim will expect to find
        // in the row.
        entry.created_transaction_ids.push_back(**booked);
        entry.next_run_date = next_text;
        occurrence = *next;
    }
    // Nothing booked, for instance because another run claimed the first date, gives an empty
    // optional, so callers list only templates that produced a transaction.
    if (entry.created_transaction_ids.empty()) return std::optional<RunEntry>();
    return std::optional<RunEntry>(std::move(entry));
}

}  // namespace

// Books on the given date whatever the template's recurrence says. Unlike book_occurrence it
// claims no date, so the recurring schedule stays where it is and a repeated call goes through the
// booking again.
core::DomainResult<::ledger::Booked> book_template(const std::shared_ptr<sqlite::Pool>& pool,
                                                   std::string_view company_id, std::string_view template_id,
                                                   std::string_view journal_id, std::string_view lines,
                                                   const core::Date& date,
                                                   const std::optional<std::string>& requested_by) {
    auto transaction = ::templates::build_transaction(company_id, template_id, journal_id, lines, date);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    {
        // The inner block returns the connection to the pool before ledger::book is called, which
        // is handed the pool itself. Holding one connection while waiting for a second could leave
        // concurrent callers blocked on each other when the pool is small.
        auto connection = pool->acquire();
        if (!connection) return std::unexpected(::storage_error_from_db(connection.error()));
        if (auto placed = place_by_date(**connection, *transaction); !placed) return std::unexpected(placed.error());
    }
    auto booked = ::ledger::book(*pool, *transaction, {.requested_by = requested_by});
    if (!booked) return std::unexpected(std::move(booked.error()));
    // Runs after the ledger call has returned successfully, so the id handed to the notifier
    // belongs to a finished booking.
    if (booked->requests > 0) ::approvals::notify_booking_approvers(*pool, company_id, booked->id);
    return booked;
}

// Separates two kinds of failure. A due query that fails is returned as the error, since nothing
// could be run; a template that fails is put in `failure` inside a successful result, beside the
// entries of those that worked.
core::DomainResult<CompanyRun> run_recurring_for_company(const std::shared_ptr<sqlite::Pool>& pool,
                                                         std::string_view company_id, const core::Date& today,
                                                         const std::optional<std::string>& requested_by) {
    auto due = store::due(*pool, company_id, today.to_string());
    if (!due) return std::unexpected(::storage_error_from_db(due.error()));
    CompanyRun run;
    for (const DueTemplate& row : *due) {
        auto entry = run_template(pool, company_id, row, today, requested_by);
        if (!entry) {
            // Logs before the error may be moved into `failure` below; reading it after that move
            // would log a moved-from value.
            core::log::error(log_target, "Recurring template {} of company {} failed: {}", row.id, company_id,
                             entry.error().debug_string());
            // Keeps only the first failure. If the second and fourth of five templates fail, the
            // second's error is returned, the fourth's appears only in the log, and the other
            // three are still run.
            if (!run.failure) run.failure = std::move(entry.error());
            continue;
        }
        // An empty result means the template booked nothing and is left out of the entries without
        // counting as a failure.
        if (*entry) run.entries.push_back(std::move(**entry));
    }
    return run;
}

void run_recurring_sweep(sqlite::Pool& pool) {
    // Needs a pool already owned by a shared_ptr; on any other pool shared_from_this throws
    // std::bad_weak_ptr. The shared handle is what the per-company run takes.
    const std::shared_ptr<sqlite::Pool> shared = pool.shared_from_this();
    auto companies = store::recurring_companies(pool);
    if (!companies) return;
    // Read once before the loop, so every company in one sweep is measured against the same day
    // even if midnight passes meanwhile.
    const core::Date today = core::clock::today_local();
    for (const std::string& company : *companies) {
        // Passes no requester, as no user stands behind the background run. A company that fails
        // is logged and the loop goes on to the next.
        auto run = run_recurring_for_company(shared, company, today, std::nullopt);
        if (!run) {
            core::log::error(log_target, "Recurring sweep failed for company {}: {}", company,
                             run.error().debug_string());
            continue;
        }
        // A template failure does not exclude bookings: the same company can log this error and
        // also the count of templates processed below.
        if (run->failure) {
            core::log::error(log_target, "Recurring sweep failed for company {}: {}", company,
                             run->failure->debug_string());
        }
        if (!run->entries.empty()) {
            core::log::info(log_target, "Recurring sweep: {} template(s) processed for company {}", run->entries.size(),
                            company);
        }
    }
}

api::HandlerResult list_templates(api::Context& ctx) {
    auto items = store::list(ctx.pool(), ctx.company_id());
    if (!items) return std::unexpected(::storage_error_from_db(items.error()));
    return api::record_response(ListAnswer{std::move(*items)});
}

api::HandlerResult get_template(api::Context& ctx, api::Query<json::RequiredItemQuery> query) {
    const std::string id = query->id;
    // The lookup is bound to the context's company, so an id held by another company gives the
    // same answer as one that does not exist.
    auto found = store::find(ctx.pool(), ctx.company_id(), id);
    if (!found) return std::unexpected(::storage_error_from_db(found.error()));
    if (!*found) return std::unexpected(core::DomainError::not_found("Template", id));
    return api::record_response(**found);
}

namespace {

// A template names its journal, each line's account and relation and its own relation: each must
// be the company's, or every booking made from it fails (or books on a relation that is not
// there) long after the template was saved. An empty text names none; each id is kept as the
// row's own, by the rule every write finds its rows by.
core::DomainResult<void> check_template_rows(sqlite::Pool& pool, std::string_view company, BookingTemplate& stored) {
    // The journal is resolved unconditionally, whereas empty relations and accounts are passed
    // over: a template has to name a journal, but may leave those blank. The resolved id replaces
    // the one sent.
    auto journal = ledger::resolve_journal(pool, company, "journal_id", stored.journal_id);
    if (!journal) return std::unexpected(std::move(journal.error()));
    stored.journal_id = std::move(*journal);
    // Shared by the template's own relation and those of its lines. `member` is the path an error
    // is reported under, and the id is overwritten in place with the resolved one. An absent or
    // empty id succeeds untouched.
    auto relation = [&](std::string_view member, std::optional<std::string>& id) -> core::DomainResult<void> {
        if (!id || id->empty()) return {};
        auto found = ledger::resolve_relation(pool, company, member, *id);
        if (!found) return std::unexpected(std::move(found.error()));
        id = std::move(*found);
        return {};
    };
    if (auto known = relation("relation_id", stored.relation_id); !known) return known;
    for (std::size_t i = 0; i < stored.lines.size(); ++i) {
        ::templates::TemplateLine& line = stored.lines[i];
        // Builds the path of the offending member with a zero-based index: a bad account in the
        // second line is reported as "lines/1/account_id".
        const std::string place = "lines/" + std::to_string(i);
        if (!line.account_id.empty()) {
            auto account = ledger::resolve_account(pool, company, place + "/account_id", line.account_id);
            if (!account) return std::unexpected(std::move(account.error()));
            line.account_id = std::move(*account);
        }
        if (auto known = relation(place + "/relation_id", line.relation_id); !known) return known;
    }
    return {};
}

}  // namespace

api::HandlerResult save_template(api::Context& ctx, api::Json<BookingTemplate> body) {
    // Set before the row checks and the save, which both read the company from the body, so they
    // use the same company as the rest of the request.
    body.value.company_id = ctx.company_id();  // the body's company as the route judged it
    // The id is fixed before validation because a rejected next run date is reported under it,
    // also for a template that is not stored yet.
    const std::string id = body->id ? *body->id : core::uuid_v4();
    // Checked whether or not the template recurs: no stored date is left for a run to trip over.
    if (body->next_run_date) {
        if (auto date = ::templates::run_date_of(id, *body->next_run_date); !date) {
            return std::unexpected(std::move(date.error()));
        }
    }
    // Has to precede the save: it rewrites the ids in the body, and lines_text below serialises
    // the lines as they then stand. Serialising first would store the ids as they were sent.
    if (auto known = check_template_rows(ctx.pool(), body->company_id, body.value); !known) {
        return std::unexpected(std::move(known.error()));
    }
    auto saved = store::save(ctx.pool(), id, *body, ::templates::lines_text(body->lines));
    if (!saved) return std::unexpected(::storage_error_from_db(saved.error()));
    // Ids are unique across companies: an id another company holds is never taken over.
    if (!*saved) return std::unexpected(core::DomainError::already_exists("BookingTemplate", id));
    // The status is "created" whether the id was sent or generated here; the id in the answer is
    // the one to use in later calls.
    return api::record_response(storage_sqlite::StatusIdAnswer{"created", id});
}

api::HandlerResult delete_template(api::Context& ctx, api::Query<json::RequiredItemQuery> query) {
    const std::string id = query->id;
    auto deleted = store::remove(ctx.pool(), ctx.company_id(), id);
    if (!deleted) return std::unexpected(::storage_error_from_db(deleted.error()));
    // The store reports whether a row was removed, so deleting the same template a second time
    // answers NotFound rather than "deleted".
    if (!*deleted) return std::unexpected(core::DomainError::not_found("BookingTemplate", id));
    return api::status_response("deleted");
}

api::HandlerResult for_relation(api::Context& ctx) {
    // A query without `relation_id` is not rejected; the store is asked with an empty text. The
    // selection of templates is left to the store.
    auto items = store::for_relation(ctx.pool(), ctx.company_id(), value_or(ctx, "relation_id", ""));
    if (!items) return std::unexpected(::storage_error_from_db(items.error()));
    return api::record_response(SuggestionAnswer{std::move(*items)});
}

api::HandlerResult for_match(api::Context& ctx, api::Query<ForMatchQuery> query) {
    const std::string& company = ctx.company_id();
    // An absent value and an empty one are treated alike: the step for that criterion is skipped.
    const std::string iban = query->iban.value_or("");
    const std::string name = query->name.value_or("");
    if (!iban.empty()) {
        auto found = store::by_iban(ctx.pool(), company, iban);
        if (!found) return std::unexpected(::storage_error_from_db(found.error()));
        // An IBAN hit ends the search, so the name is not looked at even if it would fit a
        // different template. An IBAN without a hit falls through to the name step.
        if (*found) return api::record_response(MatchAnswer{"iban", std::move(**found)});
    }
    if (!name.empty()) {
        auto patterns = store::name_patterns(ctx.pool(), company);
        if (!patterns) return std::unexpected(::storage_error_from_db(patterns.error()));
        // name_fits is given an already lowered name, so it is lowered once here instead of once
        // per pattern: "ACME Trading" is compared as "acme trading".
        const std::string lowered = core::to_lower(name);
        for (auto& pattern : *patterns) {
            // The first fitting pattern wins. When several fit, the order in which the store
            // returns them decides, and a longer or more exact pattern gets no preference here.
            if (::bank_rules::name_fits(lowered, pattern.pattern)) {
                return api::record_response(MatchAnswer{"name", std::move(pattern.match)});
            }
        }
    }
    // No fit is a successful answer with both members null, not a NotFound.
    return api::record_response(MatchAnswer{});
}

api::HandlerResult run_one(api::Context& ctx, api::Json<RunOneBody> body) {
    const std::string& company = ctx.company_id();  // "booking.create" judged there by the route
    // Reads only the journal and the lines text, which is all a booking needs. The template need
    // not be recurring or due to be booked this way.
    auto found = store::bookable(ctx.pool(), company, body->id);
    if (!found) return std::unexpected(::storage_error_from_db(found.error()));
    if (!*found) return std::unexpected(core::DomainError::not_found("BookingTemplate", body->id));
    // Dated today in local time and judged for the requesting user, whose approval rules may turn
    // the booking into one that waits for approval.
    auto booked = book_template(ctx.state().pool, company, body->id, (*found)->journal_id, (*found)->lines,
                                core::clock::today_local(), api::requesting_user(ctx));
    if (!booked) return std::unexpected(std::move(booked.error()));
    return api::record_response(BookedAnswer{"created", booked->id, ::journal::approval_of(*booked)});
}

api::HandlerResult run_recurring(api::Context& ctx, api::Json<RunBody>) {
    // "booking.create" judged by the route in the body's company.
    auto run = run_recurring_for_company(ctx.state().pool, ctx.company_id(), core::clock::today_local(),
                                         api::requesting_user(ctx));
    if (!run) return std::unexpected(std::move(run.error()));
    // The error replaces the list of entries in the answer, but bookings of the other templates
    // are already committed. Calling again does not repeat them, because their next run dates have
    // moved on.
    if (run->failure) return std::unexpected(std::move(*run->failure));
    const auto count = static_cast<std::int64_t>(run->entries.size());
    return api::record_response(RunAnswer{"ok", count, std::move(run->entries)});
}

}  // namespace routes::templates

// The routes that write (save, delete and both runs) require "booking.create". Those with a body
// also declare that the company comes from it, so the permission is judged for the company the
// handler then reads from the context. A new writing route needs the same declarations, since the
// handlers do not check the permission themselves.
api::Router routes::templates::router() {
    api::Router r;
    r.get("/", &list_templates)
        .describe("Lists the company's booking templates by name, with their lines and recurrence.")
        .answers<ListAnswer>();
    r.post("/", &save_template)
        .needs("booking.create")
        .company_from(api::in_body())
        .describe("Saves a booking template (a new one when `id` is left out) and answers its `id`.")
        .answers<storage_sqlite::StatusIdAnswer>();
    r.get("/get", &get_template)
        .describe("Answers one booking template of the company (`id`) with its name, journal and lines.")
        .answers<::templates::TemplateDetail>();
    r.get("/for-relation", &for_relation)
        .describe("Proposes at most five booking templates for the relation `relation_id` of the company `company_id`.")
        .answers<SuggestionAnswer>();
    r.get("/for-match", &for_match)
        .describe(
            "Finds the template that fits a bank line's counter-party, by `iban` first, then by `name`; both members "
            "are null when none fits.")
        .answers<MatchAnswer>();
    r.del("/delete", &delete_template)
        .needs("booking.create")
        .describe("Deletes one booking template (`id`) and answers `{\"status\": \"deleted\"}`.");
    r.post("/run-recurring", &run_recurring)
        .needs("booking.create")
        .company_from(api::in_body())
        .describe(
            "Books every due occurrence of the company's recurring templates up to today and lists the transactions "
            "each one made.")
        .answers<RunAnswer>();
    r.post("/run-one", &run_one)
        .needs("booking.create")
        .company_from(api::in_body())
        .describe(
            "Books one template now as a transaction dated today and answers its `transaction_id` and, when it needs "
            "approval, the `approval`.")
        .answers<BookedAnswer>();
    return r;
}
