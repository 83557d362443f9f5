/*
 * Merges the stored tick, mark and note of a checklist step with figures counted from the bank,
 * mailbox, ledger, asset and VAT modules. read_checklist loads the stored rows, resolves the
 * completers' names in one lookup, gathers the figures and then walks checklist_steps to build the
 * answer in that order. update_step reads one stored step, passes it through apply_step_body and
 * writes the whole result back. The two share only the year_end_checklist table, and automatic
 * figures are not written to it. A failed advisory count becomes 0, while failures of the stored
 * rows, names, year bounds or drawings balance end the read.
 */
#include "modules/yearend/checklist.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "core/clock.hpp"
#include "core/date.hpp"
#include "core/decimal.hpp"
#include "core/log.hpp"
#include "http/error.hpp"
#include "modules/annual_report/public/fixed_assets.hpp"
#include "modules/auth/public/users.hpp"
#include "modules/bank/public/staging_counts.hpp"
#include "modules/ledger/public/periods.hpp"
#include "modules/ledger/public/reads.hpp"
#include "modules/mailbox/public/inbox_counts.hpp"
#include "modules/vat/public/filing.hpp"
#include "modules/vat/public/kor_scheme.hpp"
#include "shared/settings.hpp"

namespace yearend {

namespace {

using core::DomainResult;
using Json = nlohmann::ordered_json;

// The column order is a contract with read_checklist, which reads these by index 0 to 4.
constexpr std::string_view stored_rows_sql =
    "SELECT c.step_key, c.completed_at, c.completed_by, c.marked_na, c.notes FROM year_end_checklist c WHERE "
    "c.company_id = ?1 AND c.fiscal_year = ?2";
// Without step_key in the select list the indexes sit one lower than in stored_rows_sql:
// completed_at is 0 here and 1 there.
constexpr std::string_view current_sql =
    "SELECT completed_at, completed_by, marked_na, notes FROM year_end_checklist WHERE company_id = ?1 AND "
    "fiscal_year = ?2 AND step_key = ?3";
// A conflict overwrites all four state columns, so the caller must pass the merged state; a field
// left null here erases what was stored. The conflict target needs a unique key over company, year
// and step.
constexpr std::string_view upsert_sql =
    "INSERT INTO year_end_checklist (company_id, fiscal_year, step_key, completed_at, completed_by, marked_na, notes) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (company_id, fiscal_year, step_key) DO UPDATE SET completed_at = "
    "excluded.completed_at, completed_by = excluded.completed_by, marked_na = excluded.marked_na, notes = "
    "excluded.notes";

// A count that fails counts as 0: the automatic figures only advise.
std::int64_t count_or_zero(const DomainResult<std::int64_t>& count) { return count.value_or(0); }

// A column that cannot be read and a NULL column both come back as nullopt, so callers cannot tell
// them apart.
std::optional<std::string> text_at(const sqlite::Row& row, std::size_t index) {
    auto value = row.get_at<std::optional<std::string>>(index);
    return value ? std::move(*value) : std::nullopt;
}

// True needs three things: the column was read, it is not NULL, and it is not 0.
bool flag_at(const sqlite::Row& row, std::size_t index) {
    auto value = row.get_at<std::optional<std::int64_t>>(index);
    return value && *value && **value != 0;
}

// The display name when there is one, else the user name, else the stored id.
std::optional<std::string> name_of(const std::optional<std::string>& id, std::optional<std::string> display,
                                   std::optional<std::string> username) {
    // Without an id there is no completer, so any names passed in are ignored.
    if (!id) return std::nullopt;
    if (display) return display;
    if (username) return username;
    return id;
}

// The year's posted balance of the private drawings account; Storage for an unreadable amount.
DomainResult<std::string> drawings_balance(sqlite::Pool& pool, std::string_view company_id, std::int32_t year) {
    ledger::reads::LineFilter filter;
    filter.company_id = std::string(company_id);
    filter.fiscal_year = year;
    // The account comes from the company's setting, with 21000 as the default.
    filter.accounts = {storage_sqlite::get_setting(pool, company_id, "private_drawings_account", "21000")};
    auto sums = ledger::reads::total(pool, filter);
    if (!sums) return std::unexpected(std::move(sums.error()));
    auto balance = sums->net();
    // A total without a net value is shown as "0".
    return balance ? balance->to_string() : std::string("0");
}

// The number of depreciating assets whose expense account has no posted line in the year; 0 when
// a read fails, as the other advisory counts.
std::int64_t missing_depreciation(sqlite::Pool& pool, std::string_view company_id, std::int32_t year) {
    auto accounts = annual_report::fixed_assets::depreciating_expense_accounts(pool, company_id, year);
    if (!accounts) return 0;
    // Remembers per account whether it has lines, so assets sharing an expense account cost one
    // ledger read.
    std::map<std::string, bool, std::less<>> booked;
    std::int64_t missing = 0;
    for (const std::string& account : *accounts) {
        auto found = booked.find(account);
        if (found == booked.end()) {
            auto has = ledger::reads::account_has_lines(pool, company_id, account, year);
            // One failed lookup drops the count gathered so far, so a partial figure is not
            // reported.
            if (!has) return 0;
            found = booked.emplace(account, *has).first;
        }
        // Counts per list entry, not per distinct account: for the accounts A, A, B with lines
        // only on B, the result is 2 after two lookups.
        if (!found->second) ++missing;
    }
    return missing;
}

// The fiscal year's VAT returns: the calendar quarters and months filed, as returns on record of
// either frequency cover them (a month counts in the fiscal year it lies in, a quarter where its
// first month lies), and whether every month the small-business scheme does not wholly cover is.
struct YearReturns {
    std::int64_t quarters_filed = 0;
    std::int64_t months_filed = 0;
    // Starts true and is only ever cleared, by the first month that is due but not filed.
    bool due_filed = true;
    bool scheme_covers_a_month = false;
};

YearReturns year_returns(const vat::kor::Scheme& scheme, const vat::filing::FiledReturns& filed,
                         const core::Date& fiscal_year_start) {
    using vat::filing::Frequency;
    YearReturns returns;
    // Starts on day 1 of the month in which the fiscal year begins, so the walk steps through
    // whole calendar months.
    std::optional<core::Date> month = core::Date::from_ymd(fiscal_year_start.year(), fiscal_year_start.month(), 1);
    // Visits at most twelve months and stops early when the date type cannot hold the next one.
    for (int counted = 0; counted < 12 && month; ++counted, month = month->add_months(1)) {
        const auto of_month = vat::filing::calendar_period_holding(*month, Frequency::Monthly);
        const auto first = of_month.first_day();
        const auto last = of_month.last_day();
        // A month whose first or last day cannot be formed counts as due, since the scheme cannot
        // be shown to cover it.
        const bool due = !first || !last || !vat::kor::covers(scheme, *first, *last);
        if (!due) returns.scheme_covers_a_month = true;
        // A filed month counts even when the scheme covers it; only an unfiled month that is due
        // clears due_filed.
        if (filed.contains(of_month)) {
            ++returns.months_filed;
        } else if (due) {
            returns.due_filed = false;
        }
        // Months 1, 4, 7 and 10 open a quarter. A fiscal year starting in February therefore tests
        // the quarters opening in April, July, October and the following January, and leaves out
        // the one its first month lies in.
        if (month->month() % 3 == 1 &&
            filed.contains(vat::filing::calendar_period_holding(*month, Frequency::Quarterly))) {
            ++returns.quarters_filed;
        }
    }
    return returns;
}

}  // namespace

bool is_checklist_step(std::string_view key) {
    return std::find(checklist_steps.begin(), checklist_steps.end(), key) != checklist_steps.end();
}

StepState apply_step_body(StepState state, const ChecklistStepBody& body, const std::string& now,
                          const std::optional<std::string>& user) {
    // Unmarking alone does not bring back a tick that an earlier mark cleared.
    if (body.marked_na) {
        state.marked_na = *body.marked_na;
        if (*body.marked_na) {
            state.completed_at.reset();
            state.completed_by.reset();
        }
    }
    if (body.completed) {
        // Runs after the mark so that a tick wins: with both fields true the step ends ticked and
        // unmarked. With marked_na true and completed false it ends marked and unticked.
        if (*body.completed) {
            state.completed_at = now;
            state.completed_by = user;
            state.marked_na = false;
        } else {
            state.completed_at.reset();
            state.completed_by.reset();
        }
    }
    // An absent note keeps the stored one, while an empty string replaces it.
    if (body.notes) state.notes = *body.notes;
    return state;
}

DomainResult<Checklist> read_checklist(sqlite::Pool& pool, std::string_view company_id, std::int32_t year) {
    auto rows = pool.query(stored_rows_sql, company_id, year);
    if (!rows) return std::unexpected(storage_error_from_db(rows.error()));
    std::map<std::string, ChecklistStep, std::less<>> stored;
    std::vector<std::string> completers;
    for (const auto& row : *rows) {
        auto key = text_at(row, 0);
        // Rows whose key is not in the fixed list are left out, so they reach neither the name
        // lookup nor the answer.
        if (!key || !is_checklist_step(*key)) continue;
        ChecklistStep step;
        step.key = *key;
        step.completed_at = text_at(row, 1);
        step.completed_by = text_at(row, 2);
        step.marked_na = flag_at(row, 3);
        step.notes = text_at(row, 4);
        if (step.completed_by) completers.push_back(*step.completed_by);
        stored[*key] = std::move(step);
    }
    auto names = routes::auth::names_of_users(pool, completers);
    if (!names) return std::unexpected(std::move(names.error()));
    for (auto& [key, step] : stored) {
        // A step without a completer gets the end iterator, the same as a user who was not found;
        // name_of then yields nothing for the first and the id for the second.
        const auto found = step.completed_by ? names->find(*step.completed_by) : names->end();
        if (found == names->end()) {
            step.completed_by_name = name_of(step.completed_by, std::nullopt, std::nullopt);
        } else {
            step.completed_by_name = name_of(step.completed_by, found->second.display_name, found->second.username);
        }
    }

    const std::int64_t unbooked = count_or_zero(bank::staging_counts::unbooked_in_year(pool, company_id, year));
    const std::int64_t pending = count_or_zero(mailbox::inbox_counts::pending_received_in_year(pool, company_id, year));
    const std::int64_t missing = missing_depreciation(pool, company_id, year);
    // Takes no year, unlike the count of missing bookings above it.
    const std::int64_t assets = count_or_zero(annual_report::fixed_assets::depreciating_count(pool, company_id));
    // Returns are filed per calendar quarter or month: those of the fiscal year's months count.
    auto bounds = ledger::periods::year_bounds(pool, company_id, year);
    if (!bounds) return std::unexpected(std::move(bounds.error()));
    // Returns on record that fail to read count as none, as the other advisory figures.
    const YearReturns returns =
        year_returns(vat::kor::read_scheme(pool, company_id),
                     vat::filing::filed_returns(pool, company_id).value_or(vat::filing::FiledReturns{}), bounds->first);
    const auto periods = ledger::reads::period_counts(pool, company_id, year);
    // Failed period counts become 0 of 0, which the periods_closed step below reports as not
    // closed.
    const std::int64_t closed = periods ? periods->closed : 0;
    const std::int64_t total = periods ? periods->all : 0;
    auto drawings = drawings_balance(pool, company_id, year);
    if (!drawings) return std::unexpected(std::move(drawings.error()));
    const std::string balance = std::move(*drawings);

    Checklist checklist;
    checklist.year = year;
    // Walking the fixed list gives one entry per key in a stable order, whether or not a row is
    // stored.
    for (const std::string_view key : checklist_steps) {
        ChecklistStep step;
        if (auto found = stored.find(key); found != stored.end()) {
            step = found->second;
        } else {
            step.key = std::string(key);
        }
        // The keys inventory, prepayments and annual_report_approved match no branch, so they keep
        // an unset auto_status and a null auto_detail and rest on the human tick alone.
        if (key == "bank_imported") {
            step.auto_status = unbooked == 0;
            step.auto_detail = Json{{"pending", unbooked}};
        } else if (key == "invoices_booked") {
            step.auto_status = pending == 0;
            step.auto_detail = Json{{"pending", pending}};
        } else if (key == "private_drawings") {
            // Only the balance is shown; auto_status stays unset because no verdict is drawn from
            // it.
            step.auto_detail = Json{{"account_balance", balance}};
        } else if (key == "depreciation") {
            // Without depreciating assets there is nothing to judge, so the status stays unset
            // instead of true.
            if (assets == 0) {
                step.auto_detail = Json{{"no_assets", true}};
            } else {
                step.auto_status = missing == 0;
                step.auto_detail = Json{{"assets_total", assets}, {"assets_missing_depreciation", missing}};
            }
        } else if (key == "vat_returns_filed") {
            step.auto_status = returns.due_filed;
            step.auto_detail = Json{{"quarters_filed", returns.quarters_filed}, {"months_filed", returns.months_filed}};
            // The key is added only when it applies; readers must treat its absence as false.
            if (returns.scheme_covers_a_month) step.auto_detail["kor"] = true;
        } else if (key == "periods_closed") {
            // The total > 0 test keeps a year without periods from passing as closed through 0 ==
            // 0.
            step.auto_status = total > 0 && closed == total;
            step.auto_detail = Json{{"closed", closed}, {"total", total}};
        }
        checklist.steps.push_back(std::move(step));
    }
    return checklist;
}

DomainResult<ChecklistStepAnswer> update_step(sqlite::Pool& pool, std::string_view company_id, std::int32_t year,
                                              std::string_view step_key, const ChecklistStepBody& body,
                                              const std::optional<std::string>& user) {
    auto row = pool.query_optional(current_sql, company_id, year, step_key);
    if (!row) return std::unexpected(storage_error_from_db(row.error()));
    StepState state;
    // With no stored row the state keeps its defaults: no tick, no mark and no note.
    if (*row) {
        state.completed_at = text_at(**row, 0);
        state.completed_by = text_at(**row, 1);
        state.marked_na = flag_at(**row, 2);
        state.notes = text_at(**row, 3);
    }
    state = apply_step_body(std::move(state), body, core::clock::now_sql_text(), user);
    // The arguments follow ?1 to ?7 of upsert_sql in order, and the mark is written as 1 or 0
    // because flag_at reads it back as an integer.
    auto stored = pool.execute(upsert_sql, company_id, year, step_key, state.completed_at, state.completed_by,
                               state.marked_na ? 1 : 0, state.notes);
    if (!stored) return std::unexpected(storage_error_from_db(stored.error()));

    ChecklistStepAnswer answer{std::string(step_key), state.completed_at, state.completed_by,
                               std::nullopt,          state.marked_na,    state.notes};
    // An unticked step needs no user lookup and keeps the empty name set above.
    if (state.completed_by) {
        std::optional<std::string> display;
        std::optional<std::string> username;
        // The step is stored by now: a name that cannot be read leaves the answer without it.
        if (auto names = routes::auth::user_names(pool, *state.completed_by); !names) {
            core::log::warn("corvanta::yearend", "name of the user who completed step {} not read: {}", step_key,
                            names.error().to_string());
        } else if (*names) {
            display = std::move((*names)->display_name);
            username = std::move((*names)->username);
        }
        // After a failed or empty lookup both names are unset, so name_of falls back to the stored
        // id.
        answer.completed_by_name = name_of(state.completed_by, std::move(display), std::move(username));
    }
    return answer;
}

}  // namespace yearend
