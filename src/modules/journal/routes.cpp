/*
 * Serves the journal and transaction requests: each handler turns a decoded body or query into
 * ledger calls for the company the request context gives, and returns a record or a DomainError.
 * The handlers that book prepare the transaction completely, hand it to the ledger writer together
 * with the request's audit row, and mail approvers only once the writer has reported success. A
 * handler that gave the writer that audit row must wrap its answer in audited(), and one that did
 * not must leave it bare, or the request would be logged twice or not at all. Handlers share no
 * state besides the connection pool. The two router functions at the end bind them to paths,
 * permission keys and answer types.
 */
#include "modules/journal/routes.hpp"

#include <algorithm>
#include <utility>

#include "core/clock.hpp"
#include "core/domain_error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "formats/pdf/transaction_sheet.hpp"
#include "formats/xlsx/trial_balance.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "http/helpers.hpp"
#include "http/request_log.hpp"
#include "http/requester.hpp"
#include "json/decode.hpp"
#include "json/encode.hpp"
#include "modules/approvals/public/notify.hpp"
#include "modules/companies/public/directory.hpp"
#include "modules/journal/bodies.hpp"
#include "modules/journal/proposal.hpp"
#include "modules/journal/public/anomaly_dismissals.hpp"
#include "modules/journal/records.hpp"
#include "modules/ledger/public/bookings.hpp"
#include "modules/ledger/public/history.hpp"
#include "modules/ledger/public/journals.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "modules/ledger/public/reads.hpp"
#include "modules/ledger/public/records.hpp"
#include "modules/ledger/public/reviews.hpp"
#include "modules/ledger/public/writer.hpp"
#include "modules/vat/public/payable_accounts.hpp"
#include "shared/audit_chain.hpp"
#include "sql/paging_json.hpp"
#include "sql/repository_support.hpp"

namespace {

using formats::DebitCredit;

::ledger::JournalRepository journals(api::Context& ctx) { return ::ledger::JournalRepository(ctx.state().pool); }

// Built anew over the state's pool at each call, so handlers hold no store between requests.
ledger::TransactionStore bookings(api::Context& ctx) { return ledger::TransactionStore(ctx.state().pool); }

// The request log's row of this request, for the writer to append inside the booking's
// transaction.
std::vector<::ledger::AuditRow> request_rows(const api::Context& ctx) { return api::request_log_rows(ctx); }

// The verified caller a booking is made for, recorded on the approval requests it opens.
std::optional<std::string> requester(const api::Context& ctx) { return api::requesting_user(ctx); }

// Mails the approvers of the requests the writer's hold opened, now that the booking committed.
void notify_approvers(api::Context& ctx, const ::ledger::Booked& booked, std::string_view company_id) {
    // A booking for which the rules opened no request mails nobody. No result is read from the
    // call, and it must come after the writer's success: called earlier, it could announce a
    // booking that is then refused.
    if (booked.requests > 0) ::approvals::notify_booking_approvers(ctx.pool(), company_id, booked.id);
}

// The answer of a change whose request row the writer has written: the request log adds none.
api::Response audited(api::Response response) { return api::with_request_row_written(std::move(response)); }

}  // namespace

namespace {

constexpr std::string_view log_target = "corvanta::journal";

// The user a review is recorded for: the session user the gate verified; any other caller
// (an API key, no credential) is "system". The x-session-id header is never read here.
std::string acting_user(const api::Context& ctx) {
    const auto& caller = ctx.caller();
    // Both tests count: a caller with a user id but no session, such as one using an API key, is
    // recorded as "system", and so is a session without a user id.
    if (caller.has_session() && caller.user_id) return *caller.user_id;
    return "system";
}

std::string review_time_now() { return core::clock::now_rfc3339(); }

// Writes one review action; the number of bookings changed (0: no such transaction).
core::DomainResult<std::size_t> write_review(sqlite::Pool& pool, std::string_view status,
                                             const std::optional<std::string>& note,
                                             const std::optional<std::string>& reviewed_at,
                                             const std::optional<std::string>& reviewer, std::string_view company,
                                             std::int64_t id) {
    // The optionals go through as they are, so a caller that reopens a booking passes no time and
    // no reviewer. A count of 0 is no error at this level; review_transaction and
    // bulk_transactions each turn it into their own not-found answer.
    return ::ledger::set_review(pool, {.company_id = company,
                                       .transaction_id = id,
                                       .status = status,
                                       .note = note,
                                       .reviewed_at = reviewed_at,
                                       .reviewed_by = reviewer});
}

}  // namespace

namespace routes::journal {

api::HandlerResult list_journals(api::Context& ctx) {
    auto listed = journals(ctx).list_journals(ctx.company_id());
    if (!listed) return std::unexpected(std::move(listed.error()));
    return api::record_response(*listed);
}

// A new journal passes the master data gate before it reaches the repository. When the gate holds
// the change, the answer carries the id of the pending change and no journal is created by this
// request.
api::HandlerResult create_journal(api::Context& ctx, api::Json<ledger::Journal> body) {
    body.value.company_id = ctx.company_id();  // the body's company as the route judged it
    // Serialized after the company has been set, so the payload given to the gate names the
    // company the route judged and not whatever the body held.
    const std::string payload = json::to_json_string(*body);
    const auto gate = ::ledger::gate_master_data_change(ctx.pool(), {.company_id = body->company_id,
                                                                     .entity_type = "journal",
                                                                     .operation = "create",
                                                                     .payload = payload,
                                                                     .requested_by = api::requesting_user(ctx)});
    if (!gate) return std::unexpected(gate.error());
    // Relies on the gate setting pending_change_id whenever the change does not proceed; the id is
    // dereferenced without a further test.
    if (!gate->proceeds()) return api::pending_approval_response(*gate->pending_change_id);
    if (auto created = journals(ctx).create_journal(*body); !created)
        return std::unexpected(std::move(created.error()));
    return api::record_response(storage_sqlite::StatusIdAnswer{"created", body->id});
}

api::HandlerResult update_journal(api::Context& ctx, api::Json<ledger::Journal> body) {
    body.value.company_id = ctx.company_id();  // the body's company as the route judged it
    if (auto updated = journals(ctx).update_journal(*body); !updated)
        return std::unexpected(std::move(updated.error()));
    return api::status_response("updated");
}

api::HandlerResult delete_journal(api::Context& ctx, api::Query<json::RequiredItemQuery> query) {
    auto deleted = journals(ctx).delete_journal(ctx.company_id(), query->id);
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    return api::status_response("deleted");
}

// The order of the steps matters. Ids are resolved and the currency converted first, because the
// duplicate search compares accounts and amounts with stored bookings and would miss a look-alike
// if the new booking still carried other spellings or foreign amounts. Only then is the booking
// written.
api::HandlerResult book_handler(api::Context& ctx, api::Query<::journal::BookQuery> query,
                                api::Json<ledger::Transaction> body) {
    // Moved out of the request, so body.value must not be read after this line.
    ledger::Transaction booking = std::move(body.value);
    booking.company_id = ctx.company_id();  // the body's company as the route judged it
    // Its journal, accounts and relations as the rows' own ids, by the rule every write finds its
    // rows by.
    if (auto resolved = ::ledger::resolve_booking_ids(ctx.pool(), booking); !resolved) {
        return std::unexpected(std::move(resolved.error()));
    }
    if (auto converted = ::journal::rules::convert_currency(ctx.pool(), booking); !converted) {
        return std::unexpected(std::move(converted.error()));
    }
    // An absent force counts as false, so the warning is the default. A client confirms by sending
    // the same booking again with ?force=true, which skips the search altogether.
    if (!query->force.value_or(false)) {
        auto candidates = ::journal::rules::find_duplicates(ctx.pool(), booking);
        if (!candidates) return std::unexpected(std::move(candidates.error()));
        if (!candidates->empty()) {
            // A look-alike is answered as an ordinary record and told apart by its status text. It
            // is not wrapped in audited(), because the writer has not run and so no request row
            // has been written yet.
            return api::record_response(::journal::DuplicateWarningAnswer{
                .candidates = std::move(*candidates),
                .message = "Lijkt op een eerdere boeking — bevestig om toch op te slaan"});
        }
    }
    // The checks' warnings come from the writer's Checks stage, inside the booking's transaction.
    // The approval rules hold the booking inside its own write transaction; their outcome comes
    // back with it.
    auto booked = ::ledger::book(ctx.pool(), booking,
                                 {.audit_rows = request_rows(ctx), .warnings = true, .requested_by = requester(ctx)});
    if (!booked) return std::unexpected(std::move(booked.error()));
    const std::int64_t number = booked->id;
    notify_approvers(ctx, *booked, booking.company_id);
    return audited(api::record_response(::journal::BookedAnswer{.id = number,
                                                                .warnings = ::ledger::wire::to_wire(booked->warnings),
                                                                .approval = ::journal::approval_of(*booked)}));
}

// Each row takes one of two ways. A row that does not build or names an unknown relation is marked
// failed at once and left out; the others gather in `sound` and go to the writer in a single call.
// The second loop then copies the writer's outcomes back to the items they belong to.
api::HandlerResult book_batch(api::Context& ctx, api::Json<::journal::BatchBody> body) {
    const std::string& company = ctx.company_id();  // "booking.create" judged there by the route
    ::journal::BatchAnswer answer;
    auto& items = answer.items;
    std::int64_t booked = 0;
    const auto total = static_cast<std::int64_t>(body->items.size());
    // Sized up front so that both loops can write an item by its own index and the answer keeps
    // the order of the request, whichever loop settles the row.
    items.resize(body->items.size());
    // Rows that build are booked together, each on its own terms, in one write transaction.
    std::vector<ledger::Transaction> sound;
    // Maps a position in `sound` back to the row sent. With three rows of which the second does
    // not build, `sound` holds rows 0 and 2 and this holds {0, 2}, so the writer's second outcome
    // lands in items[2].
    std::vector<std::size_t> sound_index;
    for (std::size_t index = 0; index < body->items.size(); ++index) {
        items[index].index = static_cast<std::int64_t>(index);
        auto booking = ::journal::rules::build_batch_transaction(company, body->items[index]);
        if (!booking) {
            items[index].status = "failed";
            items[index].error = std::move(booking.error());
            continue;
        }
        // The writer would refuse the relation as well, naming the line it built: the item names
        // it where the body does.
        if (const auto& relation = body->items[index].relation_id; relation && !relation->empty()) {
            // The path passed along points at the row as the client numbered it, for the third row
            // "items/2/relation_id". An absent or empty relation is allowed and skips the lookup.
            // Only success or failure is used here; the id found is dropped.
            if (auto known = ::ledger::resolve_relation(ctx.pool(), company,
                                                        "items/" + std::to_string(index) + "/relation_id", *relation);
                !known) {
                // A Validation error concerns this row alone and fails only that row. Any other
                // kind, such as a storage failure, ends the request, and as book_each has not run
                // yet, no row has been booked by then.
                if (known.error().kind() != core::DomainError::Kind::Validation) {
                    return std::unexpected(std::move(known.error()));
                }
                auto classified = api::classify_error(known.error());
                items[index].status = "failed";
                items[index].error = known.error().to_string();
                items[index].error_key = std::move(classified.error_key);
                items[index].error_params = std::move(classified.error_params);
                continue;
            }
        }
        // Its journal, accounts and relation as the rows' own ids, by the rule every write finds
        // its rows by.
        if (auto resolved = ::ledger::resolve_booking_ids(ctx.pool(), *booking); !resolved) {
            return std::unexpected(std::move(resolved.error()));
        }
        // Both vectors must grow together: a push to only one of them would shift every later
        // outcome onto the wrong item.
        sound.push_back(std::move(*booking));
        sound_index.push_back(index);
    }
    // Runs once over all sound rows before the writer sees them. An error here ends the whole
    // request while still nothing is booked.
    if (auto placed = ::journal::rules::place_by_date(ctx.pool(), company, sound); !placed)
        return std::unexpected(placed.error());
    // The result has two layers: the outer one fails when the batch as a whole could not be
    // carried out, the inner ones tell for each row whether it was booked. Warnings are switched
    // off because a batch item has no key to report them in.
    auto results = ::ledger::book_each(
        ctx.pool(), sound, {.audit_rows = request_rows(ctx), .warnings = false, .requested_by = requester(ctx)});
    if (!results) return std::unexpected(std::move(results.error()));
    for (std::size_t k = 0; k < sound.size(); ++k) {
        auto& result = items[sound_index[k]];
        // Outcomes come in the order of `sound`, so k selects the outcome, the transaction and the
        // original index alike.
        const auto& outcome = (*results)[k];
        if (!outcome) {
            // The text stays the error's own; key and parameters are those of the same refusal
            // answered for a single booking, so a client translates both alike.
            auto classified = api::classify_error(outcome.error());
            result.status = "failed";
            result.error = outcome.error().to_string();
            result.error_key = std::move(classified.error_key);
            result.error_params = std::move(classified.error_params);
            continue;
        }
        ++booked;
        notify_approvers(ctx, *outcome, company);
        result.status = "ok";
        result.id = outcome->id;
        result.date = sound[k].date.to_string();
    }
    answer.total = total;
    answer.success = booked;
    // Everything not booked counts as failed, whether it dropped out in the first loop or was
    // refused by the writer, so success and failed add up to total. With five rows, one
    // unbuildable and one refused, booked is 3 and failed is 2.
    answer.failed = total - booked;
    return audited(api::record_response(answer));
}

// Works in two phases. First all entries are checked and unknown accounts flagged, and a single
// error stops the import with nothing booked. Then the entries are booked each on its own terms,
// so the writer may still refuse some of them, and that is what gives "partial_success".
api::HandlerResult import_entries_handler(api::Context& ctx, api::Json<::journal::rules::ImportEntriesBody> body) {
    const std::string& company = ctx.company_id();  // "booking.create" judged there by the route
    // Answers check failures as a record with a status rather than as a DomainError, so the client
    // receives the whole list. It stays outside audited() because it is used only before the
    // writer runs.
    const auto validation_error = [](std::vector<::journal::rules::ImportError> errors) {
        ::journal::ImportAnswer answer;
        answer.status = "validation_error";
        answer.errors = std::move(errors);
        return api::record_response(answer);
    };
    // An empty list is refused explicitly, since it holds no entry that a later check could fail.
    // Index 0 is a filler here, as there is no entry to point at.
    if (body->entries.empty()) return validation_error({{0, std::nullopt, "no entries provided"}});
    auto checked = ::journal::rules::check_entries(company, body->entries);
    // Changes the kept transactions in place, ahead of the account lookup that reads the same
    // `checked`.
    for (auto& kept : checked.kept) {
        if (auto resolved = ::ledger::resolve_booking_ids(ctx.pool(), kept.transaction); !resolved) {
            return std::unexpected(std::move(resolved.error()));
        }
    }
    // With no entry left to book there are no accounts to look up, and the errors already
    // collected are answered below.
    if (!checked.kept.empty()) {
        // Asks for all accounts of the import in one call instead of one per line. Only ids that
        // come back are handed on as known, so an account the company lacks shows by its absence.
        auto names = ::ledger::reads::account_names(ctx.pool(), company, ::journal::rules::accounts_named(checked));
        if (!names) return std::unexpected(std::move(names.error()));
        std::vector<std::string> known;
        known.reserve(names->size());
        for (auto& name : *names) known.push_back(std::move(name.id));
        ::journal::rules::flag_unknown_accounts(checked, std::move(known));
    }
    // Tested after both rounds, so errors of the entries themselves and unknown accounts are
    // reported together. One bad entry among a hundred means that none of the hundred is booked.
    if (!checked.errors.empty()) return validation_error(checked.errors);

    std::vector<ledger::Transaction> entries;
    entries.reserve(checked.kept.size());
    // Copied in the order of checked.kept, which the loop over the results depends on: position k
    // there means the same entry in both lists.
    for (const auto& entry : checked.kept) entries.push_back(entry.transaction);
    if (auto placed = ::journal::rules::place_by_date(ctx.pool(), company, entries); !placed)
        return std::unexpected(placed.error());
    auto results = ::ledger::book_each(
        ctx.pool(), entries, {.audit_rows = request_rows(ctx), .warnings = false, .requested_by = requester(ctx)});
    if (!results) return std::unexpected(std::move(results.error()));
    std::vector<std::int64_t> ids;
    std::vector<::journal::rules::ImportError> failures;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const auto& outcome = (*results)[k];
        if (!outcome) {
            // Reports the index stored with the entry and not k, so the client gets the position
            // the check gave it.
            failures.push_back({checked.kept[k].entry_index, std::nullopt, outcome.error().to_string()});
            continue;
        }
        notify_approvers(ctx, *outcome, company);
        ids.push_back(outcome->id);
    }
    ::journal::ImportAnswer answer;
    // "created" requires that the writer refused nothing. When it refused every entry the status
    // is still "partial_success", with an empty list of ids and one error for each entry.
    if (failures.empty()) {
        answer.status = "created";
        // Counted before the next line moves `ids` away; afterwards its size could no longer be
        // relied on.
        answer.count = static_cast<std::int64_t>(ids.size());
        answer.ids = std::move(ids);
    } else {
        answer.status = "partial_success";
        answer.ids = std::move(ids);
        answer.errors = std::move(failures);
    }
    return audited(api::record_response(answer));
}

// Reads the whole form, then the workbook, then the settings, and answers a proposal without
// touching the database. A broken form or a missing file is an error answer, whereas a workbook or
// settings that cannot be read give a record with status "parse_error".
api::HandlerResult parse_saldibalans(api::Context&, api::Multipart body) {
    // The gate judged the request's company and the route its key there; nothing here reads a
    // company's rows.
    std::optional<std::string> file;
    std::optional<std::string> config_text;
    // Parts may arrive in any order, and parts with other names are passed over. When "file" comes
    // twice the last one counts; the same goes for "config", except that a blank one leaves an
    // earlier text in place.
    while (true) {
        auto part = body.next_part();
        if (!part) return std::unexpected(core::DomainError::validation("multipart: " + part.error().text));
        // The outer result reports a malformed form, while an empty inner value marks its regular
        // end.
        if (!*part) break;
        if ((*part)->name == "file") {
            file = std::move((*part)->data);
        } else if ((*part)->name == "config") {
            std::string text = ::journal::proposal::config_text((*part)->data);
            // Blank settings count as none, so the defaults below apply instead of a JSON error.
            if (!core::trim(text).empty()) config_text = std::move(text);
        }
    }
    if (!file) return std::unexpected(core::DomainError::validation("error.no_file_uploaded"));
    const auto parse_error = [](std::string message) {
        return api::record_response(::journal::ParseErrorAnswer{.error = std::move(message)});
    };
    auto parsed = formats::xlsx::parse_brugstaat_xlsx(*file);
    if (!parsed) return parse_error(std::move(parsed.error()));
    ::journal::proposal::ProposalConfig config;
    if (config_text) {
        // Settings that were sent bring their own fiscal year; the year found in the workbook is
        // then still answered but does not decide the proposal.
        auto decoded = json::decode_text<::journal::proposal::ProposalConfig>(*config_text);
        if (!decoded) return parse_error("invalid config json: " + decoded.error().to_string());
        config = std::move(*decoded);
    } else {
        // Without settings the workbook's own year is used, and failing that the year before the
        // current one: a sheet without a year that is read during 2025 is taken as 2024.
        config.fiscal_year = parsed->fiscal_year.value_or(core::clock::today_local().year() - 1);
    }
    const auto year = std::to_string(config.fiscal_year);
    ::journal::TrialBalanceAnswer answer;
    // Must come before the rows are moved into the answer below, because the proposal is built
    // from the same parsed sheet.
    answer.proposal = ::journal::proposal::build_proposal(*parsed, config);
    answer.fiscal_year = parsed->fiscal_year;
    answer.columns = parsed->columns;
    answer.rows = std::move(parsed->rows);
    answer.warnings = std::move(parsed->warnings);
    // Filled by position, so the order must follow the members of ProposalSettingsAnswer; the two
    // accounts have the same type, and so do the two dates, so the compiler would not notice a
    // swap. Dates left out become the first and last day of the year, for 2024 "2024-01-01" and
    // "2024-12-31". Only the answer is completed, `config` keeps its empty dates.
    answer.config = {config.fiscal_year,
                     config.tegen_rek_correctie,
                     config.tegen_rek_vjp,
                     config.date_correctie.value_or(year + "-01-01"),
                     config.date_vjp.value_or(year + "-12-31"),
                     config.include_correctie,
                     config.include_vjp};
    return api::record_response(answer);
}

api::HandlerResult list_transactions(api::Context& ctx, api::Query<::journal::TransactionListQuery> query) {
    ledger::TransactionFilter filter;
    // Filters the client left out are handed on as absent, not as empty text or 0.
    filter.journal_id = query->journal_id;
    filter.fiscal_year = query->fiscal_year;
    filter.period_number = query->period_number;
    filter.search = query->search;
    storage_sqlite::PaginationParams params;
    params.sort_by = query->sort_by;
    params.sort_dir = query->sort_dir;
    // Pages count from 1: page 0 has no rows, and its answer still gives the full total.
    params.page = query->page.value_or(1);
    // The default of 50 applies only when the key is absent; a number that was sent goes to the
    // store unchanged.
    params.per_page = query->per_page.value_or(50);
    auto page = bookings(ctx).list_transactions(ctx.company_id(), filter, params);
    if (!page) return std::unexpected(std::move(page.error()));
    // Empties whatever lines the store loaded, so each item shows `lines` as an empty list, as the
    // route's description promises. The lines are read through get_transaction.
    for (auto& transaction : page->items) transaction.lines.clear();
    return api::record_response(*page);
}
api::HandlerResult transaction_years(api::Context& ctx) {
    auto years = ::ledger::reads::booked_years(ctx.pool(), ctx.company_id());
    if (!years) return std::unexpected(std::move(years.error()));
    ::journal::YearsAnswer answer;
    answer.years.assign(years->begin(), years->end());
    // The first and last element are the minimum and maximum only because the years come in
    // ascending order: 2021, 2022, 2024 give 2021 and 2024. Without any booking both stay null,
    // and the test also keeps front() and back() from being called on an empty list.
    if (!answer.years.empty()) {
        answer.min = answer.years.front();
        answer.max = answer.years.back();
    }
    return api::record_response(answer);
}

api::HandlerResult get_transaction(api::Context& ctx, api::Query<::journal::TransactionItemQuery> query) {
    const std::string& company = ctx.company_id();
    // An absent id is looked up as 0 and, when no such row exists, ends as an ordinary not-found
    // answer.
    const std::int64_t id = query->id.value_or(0);
    auto transaction = bookings(ctx).get_transaction(company, id);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    // The outer result carries a storage failure and the inner optional a missing row, hence the
    // double dereference below once both have been tested.
    if (!*transaction) return std::unexpected(core::DomainError::not_found("Transaction", std::to_string(id)));
    const auto& booking = **transaction;
    auto review = ::ledger::review_of(ctx.pool(), company, id);
    // Without a readable review row the booking is sent alone.
    if (!review || !*review) return api::record_response(booking);
    auto& stored = **review;
    ::journal::TransactionReview reviewed;
    // A review row without a status reads as "open", the same word review_transaction takes for a
    // booking that is not judged.
    reviewed.review_status = stored.status.value_or("open");
    reviewed.review_note = std::move(stored.note);
    reviewed.reviewed_at = std::move(stored.reviewed_at);
    reviewed.reviewed_by = std::move(stored.reviewed_by);
    reviewed.reviewed_by_name = std::move(stored.reviewer_display_name);
    // The name shown falls back from display name to user name and finally to the user id, and is
    // null only when all three are absent. The last step copies instead of moving, because
    // reviewed_by is also answered under its own key.
    if (!reviewed.reviewed_by_name) reviewed.reviewed_by_name = std::move(stored.reviewer_username);
    if (!reviewed.reviewed_by_name) reviewed.reviewed_by_name = reviewed.reviewed_by;
    return api::record_response(json::joined(booking, reviewed));
}

api::HandlerResult delete_transaction(api::Context& ctx, api::Query<::journal::TransactionItemQuery> query) {
    // The request's audit row travels with the removal, which is why the success answer below is
    // wrapped in audited(). An error returns bare, as the other handlers do.
    auto deleted = ::ledger::remove(ctx.pool(), ctx.company_id(), query->id.value_or(0),
                                    {.audit_rows = request_rows(ctx), .warnings = false});
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    return audited(api::status_response("deleted"));
}

// Collects the booking and the company's name into a sheet of plain values, which the PDF code
// lays out and writes. The response is put together only when all bytes are there, so a failure at
// any step is still answered as an error and not as half a document.
api::HandlerResult transaction_pdf(api::Context& ctx, api::Query<::journal::TransactionItemQuery> query) {
    const std::string& company = ctx.company_id();
    const std::int64_t id = query->id.value_or(0);
    auto transaction = bookings(ctx).get_transaction(company, id);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    if (!*transaction) return std::unexpected(core::DomainError::not_found("Transaction", std::to_string(id)));
    auto stored_name = companies::company_name(ctx.pool(), company);
    if (!stored_name) return std::unexpected(std::move(stored_name.error()));
    // A company without a stored name is printed by its id. A failed lookup, in contrast, has
    // already ended the request above.
    std::string name = std::move(*stored_name).value_or(company);
    const auto& booking = **transaction;
    formats::pdf::TransactionSheet sheet;
    sheet.company_name = std::move(name);
    sheet.number = booking.id;
    sheet.date = booking.date;
    sheet.journal_id = booking.journal_id;
    sheet.period = booking.period_number;
    sheet.fiscal_year = booking.fiscal_year;
    sheet.description = booking.description;
    for (const auto& line : booking.lines) {
        // Filled by position in the order of the sheet's line members. The ledger's side is
        // translated because the PDF code has its own type for it; whatever is not Debit is
        // printed as Credit.
        sheet.lines.push_back(
            {line.line_nr, line.account_id, line.description,
             line.debit_credit == DebitCredit::Debit ? formats::pdf::Side::Debit : formats::pdf::Side::Credit,
             line.amount});
    }
    sheet.generated_at = core::clock::now_local("%Y-%m-%d %H:%M");
    auto document = formats::pdf::transaction_document(sheet);
    if (!document) return std::unexpected(std::move(document.error()));
    auto bytes = formats::pdf::write(*document);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    api::Response response;
    response.status = 200;
    response.headers.set("Content-Type", "application/pdf");
    // "inline" lets a browser show the document rather than store it at once. The name is built
    // from the numeric id, so it needs no escaping inside the quotes: booking 42 becomes
    // boeking-42.pdf.
    response.headers.set("Content-Disposition", "inline; filename=\"boeking-" + std::to_string(id) + ".pdf\"");
    response.body = std::move(*bytes);
    return response;
}

// Replaces the stored booking and has the approval rules run again. Mailing the approvers and
// clearing the dismissals follow only after the write has succeeded, and neither can change its
// outcome.
api::HandlerResult update_transaction(api::Context& ctx, api::Json<ledger::Transaction> body) {
    ledger::Transaction booking = std::move(body.value);
    booking.company_id = ctx.company_id();  // the body's company as the route judged it
    if (auto converted = ::journal::rules::convert_currency(ctx.pool(), booking); !converted) {
        return std::unexpected(std::move(converted.error()));
    }
    // The writer's hold cancels the changed booking's pending requests and judges it afresh.
    auto updated = ::ledger::update(
        ctx.pool(), booking, {.audit_rows = request_rows(ctx), .warnings = false, .requested_by = requester(ctx)});
    if (!updated) return std::unexpected(std::move(updated.error()));
    notify_approvers(ctx, *updated, booking.company_id);
    // The changed booking may be flagged again.
    if (auto cleared = ::journal::anomaly_dismissals::forget(ctx.pool(), booking.company_id, booking.id); !cleared) {
        // Only logged, because the change is already committed and an error answer would tell the
        // client that it had failed. The effect is limited to the anomaly list, where earlier
        // dismissals of this booking stay in force.
        core::log::warn(log_target, "dismissals of tx {} kept: {}", booking.id, cleared.error().text());
    }
    return audited(api::record_response(::journal::ReapprovedAnswer{.approval = ::journal::approval_of(*updated)}));
}

// Loads the source, builds its mirror image dated today and lets the writer store it along with
// audit rows for both bookings. The source is read outside the write transaction, so what is
// tested on it here must be something a concurrent reversal does not alter.
api::HandlerResult reverse_transaction(api::Context& ctx, api::Json<::journal::ReverseBody> body) {
    const std::string& company = ctx.company_id();  // "booking.reverse" judged there by the route
    auto source = bookings(ctx).get_transaction(company, body->id);
    if (!source) return std::unexpected(std::move(source.error()));
    if (!*source) return std::unexpected(core::DomainError::not_found("Transaction", std::to_string(body->id)));
    // A booking that itself reverses another one cannot be reversed again. This can be told from
    // the row just loaded; whether the source already has a reversal is left to the writer, which
    // tests it in the transaction that inserts the new one, so two simultaneous requests cannot
    // both succeed.
    if ((*source)->reverses_id) {
        return std::unexpected(core::DomainError::validation("error.cannot_reverse_reversal"));
    }
    // Read once and used for the booking as well as for the answer, so the two dates cannot differ
    // when the request runs across midnight. The day is the UTC one.
    const auto today = core::clock::today_utc();
    auto reversal = ::journal::rules::reversal_of(**source, company, today, body->reason);
    // The rule works on a list of bookings; a span of length one lets this single booking go
    // through the same code as a batch and be changed in place.
    if (auto placed = ::journal::rules::place_by_date(ctx.pool(), company, std::span(&reversal, 1)); !placed) {
        return std::unexpected(placed.error());
    }
    // The test for an earlier reversal, the number, the insert and the audit rows (the two of the
    // reversal, then the request's) share one immediate transaction.
    const std::string source_id = std::to_string(body->id);
    ::ledger::BookingOptions options{
        .audit_rows = request_rows(ctx), .warnings = false, .requested_by = requester(ctx)};
    // A callback, because the audit rows name the reversal's number, which exists only once the
    // writer has assigned it. It captures this function's locals by reference and so must not be
    // kept beyond the call to the writer below.
    options.audit_rows_of = [&](std::span<const std::int64_t> numbers) {
        // An empty span gives an empty id text, as front() on it would be undefined.
        const std::string reversal_id = numbers.empty() ? std::string() : std::to_string(numbers.front());
        return std::vector<::ledger::AuditRow>{
            {.company_id = company,
             .user_id = std::nullopt,
             .action = "reverse",
             .entity_type = "transaction",
             .entity_id = source_id,
             .details = "Storno geboekt als #" + reversal_id + ": " + reversal.description},
            {.company_id = company,
             .user_id = std::nullopt,
             .action = "reversed_from",
             .entity_type = "transaction",
             .entity_id = reversal_id,
             .details = "Draait boeking #" + source_id + " terug"}};
    };
    auto booked = ::ledger::reverse(ctx.pool(), reversal, options);
    if (!booked) return std::unexpected(std::move(booked.error()));
    const std::int64_t number = booked->id;
    notify_approvers(ctx, *booked, company);
    // The reason answered is the description the reversal was booked with, so the client sees the
    // text that stands in the books.
    return audited(api::record_response(::journal::ReversedAnswer{
        .original_id = body->id, .reversal_id = number, .date = today.to_string(), .reason = reversal.description}));
}

api::HandlerResult review_transaction(api::Context& ctx, api::Json<::journal::ReviewBody> body) {
    const std::string& status = body->status;
    // Compared exactly, case included. Note that the bulk route calls its action "approve" where
    // the status here is "approved".
    if (status != "open" && status != "question" && status != "approved") {
        return std::unexpected(core::DomainError::validation("error.review.invalid_status"));
    }
    const std::string& company = ctx.company_id();  // "booking.review" judged there by the route
    std::optional<std::string> reviewer;
    std::optional<std::string> reviewed_at;
    // A judgement records who gave it and when. Setting a booking back to "open" is no judgement,
    // so both stay empty and are passed to the ledger as absent.
    if (status != "open") {
        reviewer = acting_user(ctx);
        reviewed_at = review_time_now();
    }
    auto changed = write_review(ctx.pool(), status, body->note, reviewed_at, reviewer, company, body->id);
    if (!changed) return std::unexpected(std::move(changed.error()));
    // A missing booking shows as zero rows changed and not as an error, so it has to be tested
    // separately to become a not-found answer.
    if (*changed == 0) return std::unexpected(core::DomainError::not_found("Transaction", std::to_string(body->id)));
    return api::record_response(::journal::ReviewAnswer{.review_status = status});
}

// All checks on the list, the action and the permissions come before the first change. After that
// each id is handled in a call of its own: a failure is noted for that id, the ones before it stay
// done and the ones after it are still tried.
api::HandlerResult bulk_transactions(api::Context& ctx, api::Json<::journal::BulkBody> body) {
    constexpr std::size_t max_ids = 500;
    // An empty list is refused rather than answered as a success that did nothing.
    if (body->ids.empty()) return std::unexpected(core::DomainError::validation("error.bulk.no_ids"));
    if (body->ids.size() > max_ids) {
        return std::unexpected(
            core::DomainError::validation(core::key_text("error.bulk.too_many", {{"max", std::to_string(max_ids)}})));
    }
    const std::string& action = body->action;
    const std::string& company = ctx.company_id();  // "booking.review" judged there by the route
    // Deleting takes the delete key as well, which only the body's action tells.
    if (action == "delete") {
        if (auto allowed = permissions::check::require_permission(ctx, company, "booking.delete"); !allowed) {
            return api::refused(allowed);
        }
    }
    // Holds the review status that belongs to the action, where "approve" becomes "approved". It
    // stays empty for "delete" and for unknown texts, which the test below tells apart; from there
    // on, empty means delete. The views point at literals and so stay valid.
    std::optional<std::string_view> status;
    if (action == "open") status = "open";
    if (action == "question") status = "question";
    if (action == "approve") status = "approved";
    if (!status && action != "delete") {
        return std::unexpected(core::DomainError::validation("error.bulk.invalid_action"));
    }
    // Deleting in bulk removes bookings just as the single delete does, so it needs the same key.
    if (action == "delete") {
        if (auto allowed = routes::auth::require_admin_permission(ctx, "booking.delete"); !allowed) {
            return api::refused(allowed);
        }
    }
    ::journal::BulkAnswer answer;
    answer.action = action;
    auto& succeeded = answer.succeeded;
    const auto fail = [&](std::int64_t id, std::string error) { answer.failed.push_back({id, std::move(error)}); };
    if (status) {
        std::optional<std::string> reviewer;
        std::optional<std::string> reviewed_at;
        // Determined once before the loop, so all bookings of one request carry the same reviewer
        // and the same time.
        if (*status != "open") {
            reviewer = acting_user(ctx);
            reviewed_at = review_time_now();
        }
        for (const std::int64_t id : body->ids) {
            auto changed = write_review(ctx.pool(), *status, body->note, reviewed_at, reviewer, company, id);
            if (!changed) {
                fail(id, changed.error().text());
            } else if (*changed == 0) {
                // A missing booking is reported by the same word in the delete branch, so a client
                // can treat both alike.
                fail(id, "not_found");
            } else {
                succeeded.push_back(id);
            }
        }
    } else {
        // An id sent twice is tried twice: the first removes the booking, the second finds nothing
        // and is listed as "not_found".
        for (const std::int64_t id : body->ids) {
            auto deleted = ::ledger::remove(ctx.pool(), company, id);
            if (!deleted && deleted.error().kind() == core::DomainError::Kind::NotFound) {
                fail(id, "not_found");  // as a review of a missing id
            } else if (!deleted) {
                fail(id, deleted.error().to_string());
            } else {
                succeeded.push_back(id);
            }
        }
    }
    // Taken from the lists themselves. Each pass through a loop puts its id in exactly one of
    // them, so the two counts add up to the number of ids sent.
    answer.succeeded_count = static_cast<std::int64_t>(answer.succeeded.size());
    answer.failed_count = static_cast<std::int64_t>(answer.failed.size());
    // Not wrapped in audited(), since neither branch gave the writer a request row; the request
    // log adds its own.
    return api::record_response(answer);
}

// Makes a full booking out of one amount including VAT. Input is checked first, then the VAT is
// split off and its account found, and only then is the transaction built, resolved, placed and
// written. Each refusal of the input comes before the writer is called, so nothing has been booked
// when it is answered.
api::HandlerResult quick_book(api::Context& ctx, api::Json<::journal::QuickBookBody> body) {
    // Only the exact words "income" and "expense" are accepted. The flag later picks the side of
    // the VAT account and the default description.
    const bool income = body->kind == "income";
    if (!income && body->kind != "expense") {
        return std::unexpected(core::DomainError::validation("error.quickbook.invalid_kind"));
    }
    // A quick booking books into the request's company, where the route judged "booking.create".
    // The body may name that company too; a body naming another one would book where the caller
    // did not point, so it is refused rather than followed.
    const std::string& company = ctx.company_id();
    if (body->company_id) {
        // Compared with outer blanks removed, so " A1 " matches company A1. A company_id of only
        // blanks counts as not given.
        const std::string_view named = core::trim(*body->company_id);
        if (!named.empty() && named != core::trim(company)) {
            // The same key the route table answers for a body and a query naming two companies.
            return std::unexpected(core::DomainError::validation("error.company_mismatch"));
        }
    }
    if (body->relation_id && !body->relation_id->empty()) {
        auto relation = ::ledger::resolve_relation(ctx.pool(), company, "relation_id", *body->relation_id);
        if (!relation) return std::unexpected(std::move(relation.error()));
        // Overwrites the text sent with the id found, which is what quick_transaction receives
        // below. An empty relation skips this step and is passed on as it is.
        body.value.relation_id = std::move(*relation);
    }
    const core::Decimal& gross = body->amount_inc_vat;
    // The direction of the booking follows from its kind, so the amount has to be above zero: 0
    // and -10 are refused with the same key.
    if (gross.is_zero() || gross.is_negative()) {
        return std::unexpected(core::DomainError::validation("error.quickbook.amount_zero"));
    }
    // The rate is a whole percentage; 30 still passes and 31 does not.
    if (body->vat_rate > 30) return std::unexpected(core::DomainError::validation("error.quickbook.vat_rate_too_high"));
    auto date = core::Date::parse(body->date);
    if (!date) return std::unexpected(core::DomainError::validation("error.quickbook.invalid_date"));
    // Splits the amount into VAT and net. An amount of 121.00 at 21 percent holds 21.00 VAT and
    // 100.00 net.
    auto split = ::journal::rules::split_vat(gross, body->vat_rate);
    if (!split) return std::unexpected(core::DomainError::validation("error.quickbook.invalid_amount"));

    std::optional<std::string> vat_account;
    // When the split leaves no VAT, as at rate 0, no account is looked up, and the answer then
    // shows vat_account_used as null.
    if (split->vat > core::Decimal()) {
        auto account =
            ::vat::codes::account_for_rate(ctx.pool(), company, *date, core::Decimal::from_integer(body->vat_rate),
                                           income ? ::vat::codes::VatSide::Payable : ::vat::codes::VatSide::Claimable);
        // A failed lookup and a lookup that finds no account are kept apart: the first passes on
        // its own error, the second is refused below with a key that tells the user what is
        // missing.
        if (!account) return std::unexpected(account.error());
        vat_account = std::move(*account);
        // Booking the gross on the category account while answering a VAT split would report
        // VAT that is nowhere in the books.
        if (!vat_account) return std::unexpected(core::DomainError::validation("error.quickbook.no_vat_code"));
    }

    // By now vat_account_id is set exactly when the split holds VAT, as the checks above have
    // returned in the remaining case.
    ledger::Transaction booking =
        ::journal::rules::quick_transaction({.company_id = company,
                                             .income = income,
                                             .description = body->description.value_or(income ? "Inkomst" : "Uitgave"),
                                             .date = *date,
                                             .payment_account_id = body->payment_account_id,
                                             .category_account_id = body->category_account_id,
                                             .vat_account_id = vat_account,
                                             .gross = gross,
                                             .split = *split,
                                             .relation_id = body->relation_id});
    if (auto resolved = ::ledger::resolve_booking_ids(ctx.pool(), booking); !resolved) {
        return std::unexpected(std::move(resolved.error()));
    }
    if (auto placed = ::journal::rules::place_by_date(ctx.pool(), company, std::span(&booking, 1)); !placed) {
        return std::unexpected(placed.error());
    }
    // Warnings are switched off because QuickBookAnswer has no key for them. There is no search
    // for look-alikes on this path either, so the same quick booking sent twice is not held back
    // by a duplicate warning.
    auto booked = ::ledger::book(ctx.pool(), booking,
                                 {.audit_rows = request_rows(ctx), .warnings = false, .requested_by = requester(ctx)});
    if (!booked) return std::unexpected(std::move(booked.error()));
    notify_approvers(ctx, *booked, booking.company_id);
    return audited(api::record_response(::journal::QuickBookAnswer{.id = booked->id,
                                                                   .vat_amount = split->vat,
                                                                   .net_amount = split->net,
                                                                   .vat_account_used = vat_account,
                                                                   .approval = ::journal::approval_of(*booked)}));
}

}  // namespace routes::journal

// Each entry ties a handler to its permission key and its answer type. company_from(in_body())
// belongs with the handlers that overwrite the body's company with ctx.company_id(): it makes the
// company the route judges the one the body names. Changing one of the two without the other could
// make a handler book where the client did not point.
api::Router routes::journal::journals_router() {
    api::Router r;
    r.get("/", &list_journals)
        .describe("The company's journals (INKOOP, VERKOOP, BANK, MEMO, ...).")
        .answers<std::vector<ledger::Journal>>();
    r.post("/", &create_journal)
        .needs("journal.manage")
        .company_from(api::in_body())
        .describe("Adds a journal, or holds it for approval, and answers its id.")
        .answers<storage_sqlite::StatusIdAnswer>();
    r.put("/update", &update_journal)
        .needs("journal.manage")
        .company_from(api::in_body())
        .describe(
            "Changes a journal and answers `{\"status\": \"updated\"}`; a journal the company lacks is "
            "answered 404.");
    // Takes its company from the request and not from a body, because the handler reads only the
    // query.
    r.del("/delete", &delete_journal)
        .needs("journal.manage")
        .describe(
            "Deletes the journal `id` and answers `{\"status\": \"deleted\"}`; a journal the company lacks "
            "is answered 404.");
    r.post("/book", &book_handler)
        .needs("booking.create")
        .company_from(api::in_body())
        .describe(
            "Books a balanced transaction and answers `BookedAnswer`, unless it looks like an earlier one and `force` "
            "is not true: then nothing is booked and the answer is 200 `{\"status\": \"duplicate_warning\", "
            "\"candidates\": [{\"id\", \"date\", \"description\", \"journal_id\", \"amount\"}], \"message\": "
            "...}`. A look-alike is an earlier booking of the company dated at most 3 days before or after, with a "
            "debit line on the account of the new booking's largest debit line for the same amount, and the same "
            "debit total; up to 3 are named, latest first. The check reads the books before the booking is "
            "written, so two copies sent at the same time may each pass it and both be booked.")
        .answers<::journal::BookedAnswer>()
        .writes_on_lane();
    r.post("/book-batch", &book_batch)
        .needs("booking.create")
        .company_from(api::in_body())
        .describe(
            "Books many transactions, each on its own: the answer tells per row whether it was booked, with its id, or "
            "why not.")
        .answers<::journal::BatchAnswer>();
    r.post("/import-entries", &import_entries_handler)
        .needs("booking.create")
        .company_from(api::in_body())
        .describe(
            "Checks a set of journal entries and books them only when all pass; answers their ids or the errors found.")
        .answers<::journal::ImportAnswer>();
    // The upload is a multipart form, so no company is taken from its body, and the handler does
    // not use one.
    r.post("/parse-saldibalans", &parse_saldibalans)
        .needs("booking.create")
        .describe(
            "Reads an uploaded trial-balance spreadsheet and proposes the opening and correction bookings from it; "
            "books nothing.")
        .answers<::journal::TrialBalanceAnswer>();
    return r;
}

api::Router routes::journal::transactions_router() {
    api::Router r;
    r.get("/", &list_transactions)
        .describe(
            "One page of the company's transactions, without their lines: `lines` is `[]` on every item here, and "
            "`GET /api/v1/transactions/get` answers one transaction with its lines.")
        .answers<storage_sqlite::PaginatedResult<ledger::Transaction>>();
    r.get("/years", &transaction_years)
        .describe("The fiscal years that hold a transaction.")
        .answers<::journal::YearsAnswer>();
    // The declared type describes the full answer. When no review row can be read the handler
    // sends the booking without the review keys.
    r.get("/get", &get_transaction)
        .describe("One transaction with its lines, followed by its review.")
        .answers<json::Joined<ledger::Transaction, ::journal::TransactionReview>>();
    // Declares no answer type because the body is PDF bytes and not a JSON record.
    r.get("/pdf", &transaction_pdf).describe("One transaction as a PDF (download).");
    r.put("/update", &update_transaction)
        .needs("booking.update")
        .company_from(api::in_body())
        .describe(
            "Replaces a booked transaction and its lines; the approval rules judge it afresh. A line left the same in "
            "account, amount, side, relation and invoice_ref keeps the foreign amount it settles of a foreign invoice; "
            "a line changed in one of them loses it.")
        .answers<::journal::ReapprovedAnswer>();
    // Asks for the delete key as an administrator. bulk_transactions makes the corresponding check
    // itself for its delete action, as its route requires only "booking.review", so a change to
    // the rule here has to be made there as well.
    r.del("/delete", &delete_transaction)
        .needs_here_as_administrator("booking.delete")
        .describe(
            "Deletes the transaction `id` from the books and answers `{\"status\": \"deleted\"}`; an id the company "
            "has no transaction of is answered 404.");
    r.post("/reverse", &reverse_transaction)
        .needs("booking.reverse")
        .company_from(api::in_body())
        .describe(
            "Books a reversal of one transaction dated today, its lines with debit and credit swapped, and answers "
            "both ids.")
        .answers<::journal::ReversedAnswer>();
    r.post("/review", &review_transaction)
        .needs("booking.review")
        .company_from(api::in_body())
        .describe("Sets one transaction's review status (`open`, `question` or `approved`) with an optional note.")
        .answers<::journal::ReviewAnswer>();
    r.post("/bulk", &bulk_transactions)
        .needs("booking.review")
        .company_from(api::in_body())
        .describe(
            "Sets the review status of, or deletes, up to 500 transactions at once; answers which succeeded and which "
            "failed. `action` is `open`, `question` or `approve` (the review statuses `open`, `question` and "
            "`approved`) or `delete` (which needs `booking.delete` as well); any other text answers 400 "
            "`error.bulk.invalid_action`.")
        .answers<::journal::BulkAnswer>();
    // Unlike most other writing routes it does not take the company from the body. The request's
    // own company is judged, and the handler compares the body's company_id with it.
    r.post("/quick-book", &quick_book)
        .needs("booking.create")
        .describe(
            "Books an income or expense from its amount including VAT, splitting off the VAT, and answers the id and "
            "the split. It books into the request's company: a body `company_id` naming another is refused 400 "
            "`error.company_mismatch` and nothing is booked.")
        .answers<::journal::QuickBookAnswer>();
    return r;
}
