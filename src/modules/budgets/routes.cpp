/*
 * Serves the budget endpoints: the handlers read and write the budgets table directly, while
 * variance and alert figures come from the budgets module's own functions. A write takes a pooled
 * connection, opens an immediate transaction, judges its input, writes and commits; an early
 * return on any error leaves nothing stored. The single-cell delete is the exception, being one
 * statement run straight on the pool. The alert mail runs through a chain of early exits, from
 * preview over empty result and recipient check to the rate limit, before anything is sent. That
 * limiter is the one piece of state kept between requests. The router at the end ties each handler
 * to its path and permission.
 */
#include "modules/budgets/routes.hpp"

#include <chrono>

#include "core/clock.hpp"
#include "core/domain_error.hpp"
#include "core/text.hpp"
#include "http/guards.hpp"
#include "http/rate_limiter.hpp"
#include "modules/auth/public/users.hpp"
#include "modules/budgets/public/budgets.hpp"
#include "modules/groups/public/group_checks.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "modules/ledger/public/periods.hpp"
#include "shared/mail.hpp"
#include "shared/settings.hpp"
#include "sql/repository_support.hpp"

namespace {

using core::Decimal;
using core::DomainError;
using storage_sqlite::support::storage_error;

// The route table at the end hands these names to needs(), so the permission is settled before a
// handler runs; the handlers do not check it again.
constexpr std::string_view budgets_write = "report.custom";
constexpr std::string_view budgets_read = "report.view";
// Mailing figures out is an export of them.
constexpr std::string_view budgets_mail = "report.export";

// A cell is identified by company, fiscal year, account and month. Saving it again replaces
// amount, note and time together, so a save without a note clears the earlier note. The single and
// the bulk save both bind these seven parameters in this order.
constexpr std::string_view upsert_sql =
    "INSERT INTO budgets (company_id, fiscal_year, account_id, month, amount, note, updated_at) VALUES (?1, ?2, ?3, "
    "?4, ?5, ?6, ?7) ON CONFLICT (company_id, fiscal_year, account_id, month) DO UPDATE SET amount = "
    "excluded.amount, note = excluded.note, updated_at = excluded.updated_at";
// Shared by the delete route and by blank amounts in a bulk save; the four conditions are the same
// key the upsert conflicts on, so at most one cell goes.
constexpr std::string_view delete_cell_sql =
    "DELETE FROM budgets WHERE company_id = ?1 AND fiscal_year = ?2 AND account_id = ?3 AND month = ?4";

// Alert mails per company and hour: enough for a person, too few to use the server as a relay.
api::RateLimiter& alert_limiter() {
    // A function-local static is built once, on the first call, even when several worker threads
    // arrive together. Every request then meets the same limiter, with the company id as the key.
    static api::RateLimiter limiter(10, 60);
    return limiter;
}

DomainError invalid_amount(const std::string& reason) { return DomainError::validation("invalid amount: " + reason); }

// A text that is only white space, the no-break space counted as such (core::trim does).
bool blank(std::string_view text) { return core::trim(text).empty(); }

// The alert's recipient may be the company's notification address or the address of one of its
// active users; any other address would let a caller mail the figures anywhere.
core::DomainResult<bool> known_recipient(sqlite::Pool& pool, std::string_view company, std::string_view to,
                                         std::string_view configured) {
    // The setting may be unset and then arrives as an empty text; the first test keeps that from
    // counting as a match. Letter case is ignored on both sides.
    if (!configured.empty() && core::to_lower(to) == core::to_lower(configured)) return true;
    // An address can belong to more than one user, so the loop goes on until one of them proves to
    // belong to the company. No user at all ends in false, which the caller turns into a refusal,
    // while a failed lookup is passed on as an error.
    auto users = routes::auth::active_user_ids_by_email(pool, to);
    if (!users) return std::unexpected(std::move(users.error()));
    // A user of the company is listed there or a member of one of its groups.
    for (const std::string& user : *users) {
        auto listed = routes::auth::user_lists_company(pool, user, company);
        if (!listed) return std::unexpected(std::move(listed.error()));
        if (*listed) return true;
        auto groups = permissions::groups_store::user_group_ids(pool, company, user);
        if (!groups) return std::unexpected(std::move(groups.error()));
        if (!groups->empty()) return true;
    }
    return false;
}

// Used for the preview and for the answer after sending, so both show the same items. Figures go
// out as text, which keeps their decimal places exactly; a JSON number could lose them in a client
// that reads it as floating point.
json::Value alert_items(const std::vector<budgets::BudgetAlertRow>& rows) {
    json::Value items = json::Value::array();
    for (const auto& row : rows) {
        json::Value item = json::Value::object();
        item["account_id"] = row.account_id;
        item["description"] = row.description;
        item["budget"] = row.budget.to_string();
        item["actual"] = row.actual.to_string();
        item["pct_used"] = row.pct.to_string();
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace

namespace routes::budgets {

api::HandlerResult list_budgets(api::Context& ctx, api::Query<json::YearQuery> query) {
    auto rows = ctx.pool().query(
        "SELECT account_id, month, amount, note FROM budgets WHERE company_id = ?1 AND fiscal_year = ?2 ORDER BY "
        "account_id, month",
        ctx.company_id(), query->year);
    if (!rows) return std::unexpected(storage_error(rows.error()));
    json::Value items = json::Value::array();
    for (const auto& row : *rows) {
        json::Value item = json::Value::object();
        item["account_id"] = row.get_at<std::string>(0).value_or("");
        item["month"] = row.get_at<std::int64_t>(1).value_or(0);
        item["amount"] = row.get_at<std::string>(2).value_or("");
        // Two layers are tested here: the outer one says whether the column could be read, the
        // inner one whether it held a value. Either being empty gives a JSON null, so the member
        // is present in each item.
        auto note = row.get_at<std::optional<std::string>>(3);
        item["note"] = note && *note ? json::Value(**note) : json::Value(nullptr);
        items.push_back(std::move(item));
    }
    json::Value answer = json::Value::object();
    answer["year"] = query->year;
    answer["items"] = std::move(items);
    return api::json_response(answer);
}

api::HandlerResult upsert_budget(api::Context& ctx, api::Json<::budgets::UpsertBody> body) {
    const std::string& company = ctx.company_id();  // "report.custom" judged there by the route
    // The month arrives as an 8-bit number, so 0 and 13 to 255 are possible and are refused here,
    // before a connection is taken. It is widened to unsigned for the message so that it prints as
    // a number.
    if (body->month < 1 || body->month > 12) {
        return std::unexpected(DomainError::validation(
            core::key_text("error.invalid_month", {{"month", std::to_string(unsigned{body->month})}})));
    }
    // Parsing serves as a check here. The text itself is stored as it was sent, so "1500.0" is
    // read back as "1500.0" and not in a normalised form.
    if (auto amount = Decimal::parse(body->amount); !amount) return std::unexpected(invalid_amount(amount.error()));
    // The connection is declared before the transaction and is therefore destroyed after it; a
    // rollback on early return still has its connection. Keep this order.
    auto connection = ctx.pool().acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    // The chart is read under the write lock, so the account judged is there when the cell is.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(storage_error(transaction.error()));
    auto account = ledger::resolve_account(**connection, company, "account_id", body->account_id);
    if (!account) return std::unexpected(std::move(account.error()));
    // The cell is stored under the id that resolve_account returned, not under the text in the
    // body, so later lookups meet the chart's own form of the id.
    auto saved = (*connection)
                     ->execute(upsert_sql, company, body->fiscal_year, *account, std::int64_t{body->month},
                               body->amount, body->note, core::clock::now_sql_text());
    if (!saved) return std::unexpected(storage_error(saved.error()));
    if (auto committed = transaction->commit(); !committed) return std::unexpected(storage_error(committed.error()));
    return api::status_response("saved");
}

api::HandlerResult bulk_save(api::Context& ctx, api::Json<::budgets::BulkBody> body) {
    const std::string& company = ctx.company_id();  // "report.custom" judged there by the route
    auto connection = ctx.pool().acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(storage_error(transaction.error()));
    // Every item is judged before the first is written: a month out of the year or an account
    // the chart lacks refuses the whole request, naming the item, rather than being dropped or
    // stored as a budget no report can show.
    for (std::size_t i = 0; i < body->items.size(); ++i) {
        // Taken as a mutable reference because this pass writes the resolved account id back into
        // the item; the second pass relies on that and does not resolve again.
        auto& item = body.value.items[i];
        // The place is the item's zero-based position in the request, so a bad month in the third
        // item is reported at "items/2/month".
        const std::string place = "items/" + std::to_string(i);
        if (item.month < 1 || item.month > 12) {
            return std::unexpected(DomainError::validation(
                core::key_text("error.invalid_month",
                               {{"member", place + "/month"}, {"month", std::to_string(unsigned{item.month})}})));
        }
        auto account = ledger::resolve_account(**connection, company, place + "/account_id", item.account_id);
        if (!account) return std::unexpected(std::move(account.error()));
        item.account_id = std::move(*account);
    }
    // Read once, so all cells of one request carry the same time.
    const std::string saved_at = core::clock::now_sql_text();
    std::int64_t count = 0;
    for (const auto& item : body->items) {
        const std::int64_t month = item.month;
        // A blank amount means the cell is to be emptied. The number of removed rows is not looked
        // at, so blanking a cell that does not exist is no error here, unlike in the delete route.
        if (blank(item.amount)) {
            auto removed = (*connection)->execute(delete_cell_sql, company, body->fiscal_year, item.account_id, month);
            if (!removed) return std::unexpected(storage_error(removed.error()));
            continue;
        }
        // Returning rolls the transaction back: no cell of a refused request stays written.
        if (auto amount = Decimal::parse(item.amount); !amount) return std::unexpected(invalid_amount(amount.error()));
        // Items are written in request order. If the same account and month occur twice, the later
        // one replaces the earlier.
        auto saved = (*connection)
                         ->execute(upsert_sql, company, body->fiscal_year, item.account_id, month, item.amount,
                                   item.note, saved_at);
        if (!saved) return std::unexpected(storage_error(saved.error()));
        // Counts written cells and not deletions: three items of which one is blank answer a count
        // of 2. A repeated cell is counted each time, and an empty item list answers 0.
        ++count;
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(storage_error(committed.error()));
    json::Value answer = json::Value::object();
    answer["status"] = "saved";
    answer["count"] = count;
    return api::json_response(answer);
}

api::HandlerResult delete_budget(api::Context& ctx, api::Query<::budgets::BudgetDeleteQuery> query) {
    auto removed = ctx.pool().execute(delete_cell_sql, ctx.company_id(), query->fiscal_year, query->account_id,
                                      std::int64_t{query->month});
    if (!removed) return std::unexpected(storage_error(removed.error()));
    // No row removed means the cell was not there, which becomes a not-found error with an id such
    // as "2026/4000/3". The month needs no range check, as 13 just matches nothing and ends here
    // too.
    if (*removed == 0) {
        return std::unexpected(core::DomainError::not_found(
            "Budget",
            std::to_string(query->fiscal_year) + "/" + query->account_id + "/" + std::to_string(query->month)));
    }
    return api::status_response("deleted");
}

api::HandlerResult variance(api::Context& ctx, api::Query<::budgets::BudgetVarianceQuery> query) {
    // The leading colons are needed: inside routes::budgets a plain "budgets" would name this
    // namespace and not the module's public one.
    auto table = ::budgets::compute_variance(ctx.pool(), ctx.company_id(), query->year, query->account_id);
    if (!table) return std::unexpected(std::move(table.error()));
    return api::json_response(*table);
}

api::HandlerResult copy_from(api::Context& ctx, api::Json<::budgets::CopyFromBody> body) {
    const std::string& company = ctx.company_id();  // "report.custom" judged there by the route
    // Besides being pointless, equal years would be destructive with overwrite, since the target
    // year is cleared before the source year is read.
    if (body->source_year == body->target_year) {
        return std::unexpected(DomainError::validation("source_year and target_year must differ"));
    }
    // An absent or blank multiplier means an unchanged copy, so the factor starts at 1.
    Decimal multiplier = Decimal::from_integer(1);
    if (body->multiplier && !core::trim(*body->multiplier).empty()) {
        auto parsed = Decimal::parse(*body->multiplier);
        if (!parsed) return std::unexpected(DomainError::validation("invalid multiplier: " + parsed.error()));
        multiplier = *parsed;
    }
    auto connection = ctx.pool().acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(storage_error(transaction.error()));
    // Overwriting empties the whole target year, including cells the source year has no
    // counterpart for. Because this shares the transaction with the copy, a later failure brings
    // the old cells back.
    if (body->overwrite) {
        auto cleared =
            (*connection)
                ->execute("DELETE FROM budgets WHERE company_id = ?1 AND fiscal_year = ?2", company, body->target_year);
        if (!cleared) return std::unexpected(storage_error(cleared.error()));
    }
    auto rows =
        (*connection)
            ->query("SELECT account_id, month, amount, note FROM budgets WHERE company_id = ?1 AND fiscal_year = ?2",
                    company, body->source_year);
    if (!rows) return std::unexpected(storage_error(rows.error()));
    // Without overwrite, a cell that already exists in the target year wins and the copied one is
    // skipped without an error.
    const std::string insert = std::string(body->overwrite ? "INSERT OR REPLACE" : "INSERT OR IGNORE") +
                               " INTO budgets (company_id, fiscal_year, account_id, month, amount, note, updated_at) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
    const std::string copied_at = core::clock::now_sql_text();
    std::int64_t copied = 0;
    for (const auto& row : *rows) {
        auto amount = Decimal::parse(row.get_at<std::string>(2).value_or(""));
        // The multiplication is checked, so a product too large for the decimal type refuses the
        // whole copy rather than storing a wrong amount.
        auto product = (amount ? *amount : Decimal()).checked_mul(multiplier);
        if (!product) return std::unexpected(DomainError::validation("invalid multiplier: amount out of range"));
        // Products are rounded to two places before they are stored: 33.33 times 1.1 is 36.663 and
        // is saved as 36.66. The note goes along unchanged, and a missing note stays null.
        auto written = (*connection)
                           ->execute(insert, company, body->target_year, row.get_at<std::string>(0).value_or(""),
                                     row.get_at<std::int64_t>(1).value_or(0), product->round_dp(2).to_string(),
                                     row.get_at<std::optional<std::string>>(3).value_or(std::nullopt), copied_at);
        if (!written) return std::unexpected(storage_error(written.error()));
        // An ignored insert changes no row and is not counted. With 12 source cells of which 5
        // already exist in the target, the answer shows a source_count of 12 and copied as 7.
        if (*written > 0) ++copied;
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(storage_error(committed.error()));
    json::Value answer = json::Value::object();
    answer["status"] = "copied";
    answer["source_year"] = body->source_year;
    answer["target_year"] = body->target_year;
    answer["source_count"] = static_cast<std::int64_t>(rows->size());
    answer["copied"] = copied;
    answer["multiplier"] = multiplier.to_string();
    return api::json_response(answer);
}

api::HandlerResult send_alerts(api::Context& ctx, api::Json<::budgets::AlertParams> body) {
    const std::string& company = ctx.company_id();  // "report.export" judged there by the route
    // Unasked, the alert counts through today's fiscal month: the number of the period holding
    // today in the company's layout, December 2026 being month 6 of a year that starts in July.
    unsigned through = 0;
    if (body->through_month) {
        through = *body->through_month;
    } else {
        // Today is the UTC date, so around midnight the period can differ from the one a local
        // calendar suggests.
        auto today = ledger::periods::period_holding(ctx.pool(), company, core::clock::today_utc());
        if (!today) return std::unexpected(std::move(today.error()));
        through = today->period_number;
    }
    auto lines = ::budgets::over_budget_lines(ctx.pool(), company, body->year, through,
                                              ::budgets::alert_threshold(ctx.pool(), company));
    if (!lines) return std::unexpected(std::move(lines.error()));
    json::Value answer = json::Value::object();
    // A preview leaves before any recipient is looked up or the limiter is asked, so it works
    // without a notification address and uses up no attempt.
    if (body->dry_run) {
        answer["status"] = "preview";
        answer["count"] = static_cast<std::int64_t>(lines->size());
        answer["items"] = alert_items(*lines);
        return api::json_response(answer);
    }
    // Having nothing to report is a success with its own status, and again no address is needed.
    if (lines->empty()) {
        answer["status"] = "nothing_to_alert";
        answer["count"] = 0;
        answer["to"] = nullptr;
        answer["items"] = json::Value::array();
        return api::json_response(answer);
    }
    const std::string configured = storage_sqlite::get_setting(ctx.pool(), company, "notification_email", "");
    // An address in the request goes before the configured one; an empty text counts as not given.
    // If both are empty the request is refused.
    const std::string recipient = body->to && !body->to->empty() ? *body->to : configured;
    if (recipient.empty()) return std::unexpected(DomainError::validation("error.notification_email_missing"));
    auto known = known_recipient(ctx.pool(), company, recipient, configured);
    if (!known) return std::unexpected(std::move(known.error()));
    if (!*known) return std::unexpected(DomainError::validation("error.budget_alert.recipient_not_allowed"));
    // Asked after the recipient has passed, so refused addresses do not count against the company.
    // A true result means the limit is reached, and the error then carries the seconds to wait.
    if (alert_limiter().try_attempt(company)) {
        return std::unexpected(
            DomainError::rate_limited("error.budget_alert.rate_limited", alert_limiter().retry_after_seconds(company)));
    }
    // The days of the fiscal year let the mail name the calendar month in which the period begins,
    // which depends on the company's year layout.
    auto days = ledger::periods::year_days(ctx.pool(), company, body->year);
    if (!days) return std::unexpected(std::move(days.error()));
    const auto [subject, text] = ::budgets::budget_alert_text(*days, through, *lines);
    // Failures are split in two: a refusal of the address itself goes back as its own error,
    // anything else is reported as a storage error with the mailer's reason.
    if (auto sent = routes::email::send_mail(ctx.pool(), recipient, subject, text); !sent) {
        if (auto refused = routes::email::address_refusal(sent.error())) return std::unexpected(std::move(*refused));
        return std::unexpected(DomainError::storage("email failed: " + sent.error()));
    }
    answer["status"] = "sent";
    answer["count"] = static_cast<std::int64_t>(lines->size());
    answer["to"] = recipient;
    answer["items"] = alert_items(*lines);
    return api::json_response(answer);
}

}  // namespace routes::budgets

// The handler names resolve without a prefix because the body of a function defined as
// routes::budgets::router is looked up in that namespace. The POST routes take the company from
// the body, so a new route with a body needs the same company_from call for ctx.company_id() to
// follow it.
api::Router routes::budgets::router() {
    api::Router r;
    r.get("/", &list_budgets)
        .needs(budgets_read)
        .describe(
            "Lists the company's budget amounts of `year`, one per account and month, as `{\"year\": ..., "
            "\"items\": [...]}`.");
    r.post("/", &upsert_budget)
        .needs(budgets_write)
        .company_from(api::in_body())
        .describe(
            "Saves the budget amount of one account in one month of a fiscal year, replacing any, and answers "
            "`{\"status\": \"saved\"}`.");
    r.post("/bulk", &bulk_save)
        .needs(budgets_write)
        .company_from(api::in_body())
        .describe(
            "Saves many budget amounts of a fiscal year at once (a blank amount deletes its cell) and answers "
            "`{\"status\": \"saved\", \"count\": ...}`.");
    r.del("/delete", &delete_budget)
        .needs(budgets_write)
        .describe(
            "Deletes the budget amount of one account in one month and answers `{\"status\": \"deleted\"}`; a month "
            "without an amount is answered 404 (entity `Budget`, id `<fiscal_year>/<account_id>/<month>`).");
    r.get("/variance", &variance)
        .needs(budgets_read)
        .describe(
            "Compares budget and posted actuals of `year` per account and month, with totals, as `{\"year\": "
            "..., \"items\": [...]}`.");
    r.post("/copy-from", &copy_from)
        .needs(budgets_write)
        .company_from(api::in_body())
        .describe(
            "Copies the budget of `source_year` to `target_year`, times `multiplier`, and answers how many "
            "amounts it copied.");
    r.post("/send-alerts", &send_alerts)
        .needs(budgets_mail)
        .company_from(api::in_body())
        .describe(
            "Mails the accounts over budget through `through_month` (with `dry_run`, only lists them) and "
            "answers their `status`, `count` and `items`.");
    return r;
}
