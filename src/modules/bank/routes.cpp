/*
 * Serves the bank module's HTTP requests by joining the statement readers, the matcher, the ledger
 * lookups, the bank store and the calculations of the rules into one answer per route. An upload
 * goes through format choice, reading, matching and key building before its lines reach staging. A
 * booking request first has its ids, sides and dates settled against the ledger, and only then
 * goes to book_entries. Errors travel as the unexpected side of a result, and a handler returns at
 * the first step that fails. The two open item routes share one check and one calculation, so the
 * list and the totals rest on the same items.
 */
#include "modules/bank/routes.hpp"

#include <span>
#include <utility>

#include "core/domain_error.hpp"
#include "core/text.hpp"
#include "formats/bank/camt053.hpp"
#include "formats/bank/csv_statement.hpp"
#include "formats/bank/mt940.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "http/helpers.hpp"
#include "http/request_log.hpp"
#include "http/requester.hpp"
#include "modules/approvals/public/notify.hpp"
#include "modules/bank/booking.hpp"
#include "modules/bank/store.hpp"
#include "modules/bank_rules/public/matching.hpp"
#include "modules/bank_rules/public/profiles.hpp"
#include "modules/ledger/public/accounts.hpp"
#include "modules/ledger/public/journals.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "modules/ledger/public/periods.hpp"

namespace routes::bank {

namespace {

namespace bank_formats = import_export::bank;
using core::DomainError;

using api::as_view;

struct CountAnswer {
    std::int64_t count = 0;
};
// The string is the member's name in the JSON and is independent of the C++ field: renaming the
// field leaves the answer as it is, renaming the string changes it for every client.
constexpr auto describe(json::Tag<CountAnswer>) {
    return json::record<CountAnswer>("CountAnswer", json::required("count", &CountAnswer::count));
}

// One shape for two routes: dismiss_handler answers with status "dismissed", book_handler with
// "booked", each with the number of lines it dealt with.
struct StatusCountAnswer {
    std::string status;
    std::int64_t count = 0;
};
constexpr auto describe(json::Tag<StatusCountAnswer>) {
    using R = StatusCountAnswer;
    return json::record<R>("StatusCountAnswer", json::required("status", &R::status),
                           json::required("count", &R::count));
}

// Wraps the lines so that the answer is an object with an "items" member and not a bare array.
struct StagingList {
    std::vector<StagingLine> items;
};
constexpr auto describe(json::Tag<StagingList>) {
    return json::record<StagingList>("StagingList", json::required("items", &StagingList::items));
}

// Reads the statements of an upload with the reader its format names. `guessed`: no format was
// asked for, so a text the CSV reader refuses is read as MT940 when it holds a statement's tags
// behind lines of other text (a bank's change history, say), too many for its head to show.
core::DomainResult<bank_formats::BankStatementFile> read_statements(sqlite::Pool& pool, const FormatChoice& choice,
                                                                    bool guessed, const std::string& bytes,
                                                                    const std::optional<std::string>& account_iban) {
    // CAMT.053 has to leave before the UTF-8 check below: its XML declaration may name another
    // encoding such as windows-1252, and the check would refuse such a file.
    if (choice.format == bank_formats::SourceFormat::Camt053) {
        // The span is a view on the bytes of the upload, not a copy, so it is valid only as long
        // as that string lives unchanged.
        return bank_formats::camt053::parse(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    if (auto problem = utf8_problem(bytes)) return std::unexpected(DomainError::import("Invalid UTF-8: " + *problem));
    if (choice.format == bank_formats::SourceFormat::Mt940) return bank_formats::mt940::parse(bytes);
    // The stored layout is looked up only on the CSV path; the other two formats do not depend on
    // a profile.
    const auto layout = ::bank_rules::profiles::layout_for(pool, choice.profile_id);
    auto csv = bank_formats::csv_bank::parse_csv(bytes, layout, account_iban.value_or(""));
    // When this second reading fails as well, the caller gets the MT940 reader's error, not the
    // CSV reader's. A caller who named the format gets the CSV error as it is.
    if (!csv && guessed && bank_formats::mt940::holds_statement(bytes)) return bank_formats::mt940::parse(bytes);
    return csv;
}

// The error answer of a booking request that stopped after booking some entries: the error as
// always, its params naming how many entries were booked and their transactions, so a retry
// can leave them out.
api::Response partial_failure(const api::ApiError& error, const std::vector<std::int64_t>& booked) {
    // With nothing booked there is nothing for a retry to leave out, so the plain error answer
    // goes out without the two extra params.
    if (booked.empty()) return routes::into_error_response(error);
    api::ErrorAnswer answer = api::classify_error(error.domain());
    // Params the error already carries are kept and extended; anything that is not an object is
    // replaced by an empty one, so that members can be set on it. After transactions 41 and 42
    // were booked, the params gain booked_count 2 and booked_transaction_ids [41, 42].
    if (!answer.error_params.is_object()) answer.error_params = json::Value::object();
    answer.error_params["booked_count"] = booked.size();
    answer.error_params["booked_transaction_ids"] = booked;
    return api::Response::json(answer.status, api::error_body(answer));
}

// Fetches the ledger lines and the relation names, then leaves the arithmetic to
// compute_open_items. The filters are split: the account prefix and the relation narrow the lines
// in the store, while amount and min_open are applied to the finished groups, since they concern
// what is open per invoice and not single lines.
core::DomainResult<std::vector<OpenItem>> open_items_of(api::Context& ctx, const OpenItemsQuery& query) {
    const std::string& company = ctx.company_id();
    auto lines =
        bank_store::open_item_lines(ctx.pool(), company, open_item_account_prefix(query.kind), query.relation_id);
    if (!lines) return std::unexpected(lines.error());
    auto names = bank_store::relation_names(ctx.pool(), company);
    if (!names) return std::unexpected(names.error());
    return compute_open_items(*lines, query, *names);
}

}  // namespace

core::DomainResult<::bank_rules::FileMatches> match_statements(sqlite::Pool& pool, std::string_view company_id,
                                                               const bank_formats::BankStatementFile& file) {
    auto context = ::bank_rules::matcher::load_context(pool, company_id);
    if (!context) return std::unexpected(std::move(context.error()));
    // The proposals are read by position later on: matches[s][e] belongs to entry e of statement
    // s, so the file must not be reordered between matching and answering.
    return ::bank_rules::matcher::match_file(file, *context);
}

// Staging is written last, after reading, the check for statements and matching have all
// succeeded, so an upload refused on the way leaves no lines behind.
api::HandlerResult parse_handler(api::Context& ctx, api::Query<BankParseQuery> query, api::Multipart upload) {
    // The route's own access has judged "bank.import" in this company.
    const std::string& company = ctx.company_id();
    std::string bytes;
    std::string file_name;
    // Each turn has three outcomes: an error ends the request, an empty optional says that no part
    // is left, and a part has its data added to the bytes.
    while (true) {
        auto part = upload.next_part();
        if (!part) return std::unexpected(DomainError::import("Upload error: " + part.error().text));
        if (!*part) break;
        file_name = (*part)->file_name.value_or("");
        bytes.append((*part)->data);
    }
    // Covers both an upload without parts and one whose parts hold no data.
    if (bytes.empty()) return std::unexpected(DomainError::import("No file uploaded"));

    const FormatChoice choice = choose_format(query->format, file_name, bytes);
    auto file = read_statements(ctx.pool(), choice, !query->format.has_value(), bytes, query->account_iban);
    if (!file) return std::unexpected(std::move(file.error()));
    // The format comes from the file that was read and not from the choice, because a text first
    // taken for CSV may have been read as MT940.
    if (file->statements.empty()) return std::unexpected(no_statement_found(file->source_format));

    auto matches = match_statements(ctx.pool(), company, *file);
    if (!matches) return std::unexpected(std::move(matches.error()));
    // One key per entry, in the order of statements and entries in the file. The insert gets file,
    // proposals and keys side by side, so the three have to keep the same order.
    const auto keys = staging_keys(company, *file);
    if (auto staged = bank_store::insert_staging_lines(ctx.pool(), company, *file, *matches, keys); !staged) {
        return std::unexpected(std::move(staged.error()));
    }
    // The answer is built from the file and the proposals, not from the insert's result, so it
    // shows the whole statement even where a line was not new to staging.
    return api::Response::json(200, statement_file_answer(*file, *matches));
}

api::HandlerResult list_staging_handler(api::Context& ctx) {
    auto lines = bank_store::list_staging(ctx.pool(), ctx.company_id());
    if (!lines) return std::unexpected(std::move(lines.error()));
    return api::record_response(StagingList{std::move(*lines)});
}

api::HandlerResult count_staging_handler(api::Context& ctx) {
    auto count = bank_store::count_staging(ctx.pool(), ctx.company_id());
    if (!count) return std::unexpected(std::move(count.error()));
    return api::record_response(CountAnswer{*count});
}

api::HandlerResult dismiss_handler(api::Context& ctx, api::Json<DismissBody> body) {
    const std::string& company = ctx.company_id();  // the body's, judged with "bank.import" by the route
    std::int64_t count = 0;
    for (const std::int64_t id : body->ids) {
        auto changed = bank_store::dismiss_line(ctx.pool(), company, id);
        if (!changed) return std::unexpected(std::move(changed.error()));
        // The answer counts what the store reports as changed, not the ids sent: two ids with
        // results 1 and 0 answer 1.
        count += static_cast<std::int64_t>(*changed);
    }
    return api::record_response(StatusCountAnswer{"dismissed", count});
}

// Works in two phases. The first replaces the ids in the request by the resolved ones and checks
// each entry; the second hands the changed request to book_entries. A check that must refuse the
// whole request belongs in the first phase, because a refusal in the second can come after lines
// are already booked.
api::HandlerResult book_handler(api::Context& ctx, api::Json<BookRequest> body) {
    const std::string& company = ctx.company_id();  // the body's, judged with the import key by the route
    // The journal and accounts are stored as the rows' own ids, by the rule every write finds its
    // rows by; a line's counter account the chart lacks refuses the request before anything is booked.
    auto journal = ::ledger::resolve_journal(ctx.pool(), company, "journal_id", body->journal_id);
    if (!journal) return std::unexpected(std::move(journal.error()));
    // Written back into the body because book_entries is given the body and would otherwise still
    // see the id as the client typed it.
    body.value.journal_id = std::move(*journal);
    auto account = ::ledger::resolve_account(ctx.pool(), company, "bank_account_id", body->bank_account_id);
    if (!account) return std::unexpected(std::move(account.error()));
    body.value.bank_account_id = std::move(*account);

    // Every line books into the year the request names, in the period of that year that holds its
    // date; a line dated outside the year refuses the request before anything is booked.
    auto year = ::ledger::periods::year_days(ctx.pool(), company, body->fiscal_year);
    if (!year) return std::unexpected(std::move(year.error()));
    for (std::size_t index = 0; index < body->entries.size(); ++index) {
        // A line whose side is not given is refused before anything of the request is booked.
        if (auto direction = is_credit(body->entries[index].credit_debit); !direction) {
            return std::unexpected(
                DomainError::validation("Line " + std::to_string(index + 1) + ": " + direction.error().text()));
        }
        const std::string place = "entries/" + std::to_string(index);
        // A reference into the request, so the assignment below changes the entry that is booked
        // later.
        auto& counter = body.value.entries[index].counter_account_id;
        auto counter_found = ::ledger::resolve_account(ctx.pool(), company, place + "/counter_account_id", counter);
        if (!counter_found) return std::unexpected(std::move(counter_found.error()));
        counter = std::move(*counter_found);
        auto& relation = body.value.entries[index].relation_id;
        // A relation is optional: an absent or empty one is left as it came, without a lookup.
        if (relation && !relation->empty()) {
            auto found = ::ledger::resolve_relation(ctx.pool(), company, place + "/relation_id", *relation);
            if (!found) return std::unexpected(std::move(found.error()));
            relation = std::move(*found);
        }
        // A date that does not parse passes this check, which is only about the year;
        // prepare_booking holds the refusal for an unreadable date. With a fiscal year from
        // 2024-01-01 to 2024-12-31, a line dated 2025-01-02 is refused here.
        const auto date = core::Date::parse_text(body->entries[index].date);
        if (date && !year->period_of(date->to_string())) {
            return std::unexpected(DomainError::validation(
                "Line " + std::to_string(index + 1) + " dated " + date->to_string() + " lies outside fiscal year " +
                std::to_string(body->fiscal_year) + " (" + year->first_day() + " to " + year->last_day() + ")"));
        }
    }

    auto outcome =
        book_entries(ctx.pool(), company, *body, *year, api::request_log_rows(ctx), api::requesting_user(ctx));
    // An error here means there is no outcome to report. A refused line is different: it arrives
    // inside the outcome, next to the transactions booked before it.
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    // The approvers hear of a caught line once it is committed.
    for (const std::int64_t id : outcome->caught) ::approvals::notify_booking_approvers(ctx.pool(), company, id);
    const std::vector<std::int64_t>& booked = outcome->transaction_ids;
    if (outcome->refusal) return partial_failure(*outcome->refusal, booked);
    auto answer = api::record_response(StatusCountAnswer{"booked", static_cast<std::int64_t>(booked.size())});
    // With nothing booked no transaction carried the row: the request log writes it.
    return booked.empty() ? answer : api::with_request_row_written(std::move(answer));
}

// A value of the open items' query that does not read is refused rather than read as none: a
// misspelt kind would list the debtors as asked for the creditors, an unreadable amount the whole
// list. The refusal names the member and what it takes.
std::expected<void, core::DomainError> check_open_items_query(const OpenItemsQuery& query) {
    // An absent kind passes and is treated as debtor further on; the comparison is exact, so
    // "Debtor" is refused.
    if (query.kind && *query.kind != "debtor" && *query.kind != "creditor") {
        return std::unexpected(
            core::DomainError::validation("error.validation.invalid_value|member=kind&allowed=debtor, creditor"));
    }
    // The pairs hold pointers to the optionals: *value asks whether the member was given, **value
    // is its text. A member that was not given is not checked.
    for (const auto& [member, value] : {std::pair{"amount", &query.amount}, std::pair{"min_open", &query.min_open}}) {
        if (*value && !core::Decimal::parse(**value)) {
            return std::unexpected(core::DomainError::validation(core::key_text(
                "error.validation.invalid_value", {{"member", member}, {"allowed", "a decimal amount"}})));
        }
    }
    return {};
}

api::HandlerResult open_items_handler(api::Context& ctx, api::Query<OpenItemsQuery> query) {
    // Has to come before the calculation, because compute_open_items passes over values it cannot
    // parse: an unreadable min_open would quietly become one cent.
    if (auto checked = check_open_items_query(*query); !checked) return std::unexpected(std::move(checked.error()));
    auto items = open_items_of(ctx, *query);
    if (!items) return std::unexpected(std::move(items.error()));
    // Taken before the items are moved into the answer, since a moved-from vector no longer tells
    // its size.
    const std::uint64_t count = items->size();
    return api::record_response(OpenItemList{query->kind.value_or("debtor"), count, std::move(*items)});
}

// The same filters apply as for the list, so amount and min_open also narrow the totals: an item
// left out there is not counted here.
api::HandlerResult open_items_summary_handler(api::Context& ctx, api::Query<OpenItemsQuery> query) {
    if (auto checked = check_open_items_query(*query); !checked) return std::unexpected(std::move(checked.error()));
    auto items = open_items_of(ctx, *query);
    if (!items) return std::unexpected(std::move(items.error()));
    return api::record_response(OpenItemSummary{summarise_open_items(*items)});
}

api::Router router() {
    api::Router r;
    // The answer is text written by statement_file_answer, with no record type to name in answers,
    // so the description spells out the members and has to follow when they change.
    r.post("/parse", &parse_handler)
        .needs(import_permission)
        .describe(
            "Reads an uploaded bank statement (CAMT.053, MT940 or CSV), keeps its new lines waiting to be booked, "
            "and answers `{\"statements\": [...], \"source_format\": ...}`: per statement its `account_iban`, "
            "`account_name`, `currency`, `opening_balance`, `closing_balance`, `from_date`, `to_date` and `entries`, "
            "each line with `entry_id`, `date`, `value_date`, `amount`, `credit_debit`, the counterparty's "
            "`counterparty_name`, `counterparty_iban` and `counterparty_bic`, `description`, `reference`, "
            "`transaction_type` and the proposal (`matched_relation_id`, `matched_account_id`, `match_confidence`, "
            "`matched_invoice_ref`, `match_open_item_reason`: money received is matched only to what a customer owes, "
            "an open debit on a balance-sheet line of a posted sale, as the payment providers match it, never to a "
            "purchase, a supplier's reference or a credit note; money paid out only to what the company owes, such as "
            "a supplier's invoice or a credit note); `booked` is false in this answer. "
            "An MT940 or CSV "
            "file is read as UTF-8 and refused when it is none (\"Invalid UTF-8: ...\"); a CAMT.053 file as UTF-8, "
            "or in the encoding its XML declaration names when that is windows-1252, ISO-8859-1 or ISO-8859-15.");
    // The company named in the body is the one the permission is judged in, which is why
    // book_handler takes ctx.company_id() without a check of its own.
    r.post("/book", &book_handler)
        .needs(import_permission)
        .company_from(api::in_body())
        .describe(
            "Books bank lines into a journal, each against its counter account, in one fiscal year, and answers "
            "how many it booked. A line of the batch books the staged line with the same date, amount, side and "
            "description, uploaded or from a bank feed (the first of them still waiting, in the order they were "
            "staged), which then counts as booked with its transaction and leaves the staging list; booking such a "
            "line again is refused (`error.bank.line_already_booked`, naming the line's `date`, `amount` and `side` "
            "and the `transaction_id` that booked it). The lines of one request are committed "
            "together; a refused line stops the request, the lines before it booked. A line's `amount` is the bank's "
            "amount as it stands on the statement, VAT included.")
        .answers<StatusCountAnswer>();
    // The four GET routes do not ask for import_permission; the three POST routes, which upload,
    // book or dismiss, do.
    r.get("/open-items", &open_items_handler)
        .describe("Lists the open debtor or creditor items (`kind`) per invoice reference with what is still open.")
        .answers<OpenItemList>();
    r.get("/open-items/summary", &open_items_summary_handler)
        .describe("Totals the open debtor or creditor items (`kind`) per relation.")
        .answers<OpenItemSummary>();
    r.get("/staging", &list_staging_handler)
        .describe(
            "Lists the company's uploaded bank lines still waiting to be booked, with the account, relation and "
            "invoice suggested.")
        .answers<StagingList>();
    r.get("/staging/count", &count_staging_handler)
        .describe("Counts the company's uploaded bank lines still waiting to be booked.")
        .answers<CountAnswer>();
    r.post("/staging/dismiss", &dismiss_handler)
        .needs(import_permission)
        .company_from(api::in_body())
        .describe("Dismisses the waiting bank lines of `ids` without booking them and answers how many it dismissed.")
        .answers<StatusCountAnswer>();
    return r;
}

}  // namespace routes::bank
