/*
 * Keeps a company's register of fixed assets and derives from it the depreciation of a year, the
 * ledger booking for that depreciation and the yearly investment deduction. The create and update
 * handlers bring dates into one text form and accounts to resolved ids before they write a row;
 * the calculations read those rows back and parse the dates again. The depreciation overview and
 * the posting share one row reader and one year helper, so both work from the same figure per
 * asset. These two and the deduction go by the days of the fiscal year, while the year filter of
 * the list goes by the calendar year. Errors travel back as values, and the first one ends the
 * request.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "http/guards.hpp"
#include "http/requester.hpp"
#include "modules/annual_report/figures.hpp"
#include "modules/annual_report/figures_routes.hpp"
#include "modules/annual_report/routes.hpp"
#include "modules/ledger/public/bookings.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "modules/ledger/public/periods.hpp"
#include "shared/settings.hpp"
#include "sql/repository_support.hpp"

namespace {

using core::Decimal;
using core::DomainError;
using storage_sqlite::support::storage_error;
namespace figures = annual_report::figures;

// Null stands for an absent value alone: a stored empty text stays an empty string in the answer,
// so a client can tell the two apart.
json::Value text_or_null(const std::optional<std::string>& value) {
    return value ? json::Value(*value) : json::Value(nullptr);
}

// The comparison is exact, so "Linear" is refused. The accepted words are stored as they are and
// later handed to the depreciation calculation, so a new method has to be added here and
// understood there.
core::DomainResult<void> validate_depreciation_method(std::string_view method) {
    if (method == "linear" || method == "none") return {};
    return std::unexpected(DomainError::validation("Invalid depreciation_method '" + std::string(method) +
                                                   "' (must be 'linear' or 'none')"));
}

// Text of nothing but whitespace counts as blank too, which keeps a description of a few spaces
// out of the register.
bool blank(std::string_view text) { return core::trim(text).empty(); }

// One asset's stored values as the depreciation reads them.
struct AssetRow {
    std::string id;
    std::string description;
    std::optional<std::string> category;
    // The stored text is kept beside the parsed date in `purchase`: the text goes into the
    // schedule as it stands, the date into the calculation.
    std::string purchase_date;
    Decimal price;
    Decimal residual;
    std::string method;
    std::int64_t years = 0;
    // The text as stored, which may be absent or empty. Both mean the asset is still held, and
    // `disposed` then has no value.
    std::optional<std::string> disposed_text;
    core::Date purchase;
    std::optional<core::Date> disposed;
};

// Reads the dates; a stored date that is no date fails the whole request, whatever the method.
core::DomainResult<AssetRow> read_asset(const sqlite::Row& row) {
    // Columns are read by name, so a SELECT whose rows come here must name all the columns below.
    // The schedule and the posting each have their own SELECT, and a column added here belongs in
    // both.
    AssetRow asset;
    asset.id = row.get<std::string>("id").value_or("");
    asset.description = row.get<std::string>("description").value_or("");
    asset.purchase_date = row.get<std::string>("purchase_date").value_or("");
    asset.price = figures::decimal_or_zero(row.get<std::string>("purchase_price").value_or(""));
    asset.residual = figures::decimal_or_zero(row.get<std::string>("residual_value").value_or(""));
    asset.method = row.get<std::string>("depreciation_method").value_or("");
    asset.years = row.get<std::int64_t>("depreciation_years").value_or(0);
    asset.disposed_text = row.get<std::optional<std::string>>("disposed_date").value_or(std::nullopt);
    auto purchase = figures::parse_ymd_date(asset.purchase_date);
    if (!purchase) return std::unexpected(std::move(purchase.error()));
    asset.purchase = *purchase;
    // An empty disposal date is treated like a missing one instead of going to the parser, where
    // it would have to count as a date to let the request continue.
    if (asset.disposed_text && !asset.disposed_text->empty()) {
        auto disposed = figures::parse_ymd_date(*asset.disposed_text);
        if (!disposed) return std::unexpected(std::move(disposed.error()));
        asset.disposed = *disposed;
    }
    return asset;
}

// The asset's figures of the fiscal year whose days are `days`: its months run from the month
// the year starts in.
figures::DepreciationResult year_of(const AssetRow& asset, const ledger::periods::YearDays& days) {
    // The fiscal year's number alone does not fix its months, so the start month goes along: for a
    // year that starts in April, January to March of the next calendar year still belong to it.
    // Keep both taken from the same `days`, or months would be counted against the wrong year.
    return figures::compute_depreciation(asset.price, asset.residual, asset.purchase, asset.disposed, asset.method,
                                         asset.years, days.fiscal_year, days.start_month());
}

// Gives the row as stored, without parsing dates or amounts. A row whose date the calculations
// would refuse can therefore still be listed, found and corrected. Amounts stay text, so no digits
// are lost to floating point on the way to the client.
json::Value asset_json(const sqlite::Row& row) {
    json::Value out = json::Value::object();
    out["id"] = row.get<std::string>("id").value_or("");
    out["company_id"] = row.get<std::string>("company_id").value_or("");
    out["description"] = row.get<std::string>("description").value_or("");
    out["category"] = text_or_null(row.get<std::optional<std::string>>("category").value_or(std::nullopt));
    out["purchase_date"] = row.get<std::string>("purchase_date").value_or("");
    out["purchase_price"] = row.get<std::string>("purchase_price").value_or("");
    out["depreciation_method"] = row.get<std::string>("depreciation_method").value_or("");
    out["depreciation_years"] = row.get<std::int64_t>("depreciation_years").value_or(0);
    // These four share one rule, null when absent, and the column name doubles as the JSON key, so
    // renaming a column here also renames the member clients read.
    for (const char* column :
         {"asset_account_id", "accumulated_depreciation_account_id", "expense_account_id", "disposed_date"}) {
        out[column] = text_or_null(row.get<std::optional<std::string>>(column).value_or(std::nullopt));
    }
    out["residual_value"] = row.get<std::string>("residual_value").value_or("");
    out["notes"] = text_or_null(row.get<std::optional<std::string>>("notes").value_or(std::nullopt));
    return out;
}

// A date from a client: read, then written back in the one stored form, so the register's text
// comparisons (the year filter, the order) work as calendar comparisons.
core::DomainResult<std::string> canonical_date(std::string_view text) {
    auto parsed = figures::parse_ymd_date(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    // A year of four digits, as every year from outside: the schedule walks the years from here.
    if (parsed->year() < json::year_bound.min || parsed->year() > json::year_bound.max) {
        return std::unexpected(DomainError::validation("Invalid date: " + std::string(text)));
    }
    // Written from the parsed date and not copied from the input, which is what makes the result
    // uniform.
    return parsed->to_string();
}

}  // namespace

namespace routes::annual_report {

// Lists the company's assets, narrowed by category, by year or by both. The SQL grows along with
// the parameter list, so each placeholder number follows from how many values are already in it.
api::HandlerResult list_fixed_assets(api::Context& ctx, api::Query<::annual_report::FixedAssetsQuery> query) {
    std::string sql =
        "SELECT id, company_id, description, category, purchase_date, purchase_price, depreciation_method, "
        "depreciation_years, asset_account_id, accumulated_depreciation_account_id, expense_account_id, "
        "disposed_date, residual_value, notes FROM fixed_assets WHERE company_id = ?1";
    // The company is always ?1, so the first optional filter starts at ?2 whichever one it is.
    std::vector<std::string> parameters{ctx.company_id()};
    if (query->category) {
        // The number is taken before the push: with just the company in the list, size 1 gives ?2,
        // the place the category is about to take.
        sql += " AND category = ?" + std::to_string(parameters.size() + 1);
        parameters.push_back(*query->category);
    }
    if (query->year) {
        // The filter keeps assets held at some moment of the calendar year. For 2024 the purchase
        // must be on or before 2024-12-31 and the disposal absent or on or after 2024-01-01, so an
        // asset sold on 2024-01-01 is listed and one sold on 2023-12-31 is not.
        const auto first = core::Date::from_ymd(*query->year, 1, 1);
        const auto last = core::Date::from_ymd(*query->year, 12, 31);
        if (!first || !last) {
            return std::unexpected(DomainError::validation("Invalid year: " + std::to_string(*query->year)));
        }
        sql += " AND purchase_date <= ?" + std::to_string(parameters.size() + 1) +
               " AND (disposed_date IS NULL OR disposed_date >= ?" + std::to_string(parameters.size() + 2) + ")";
        // The last day goes in first because the purchase test comes first in the SQL. With a
        // category and a year the order is company ?1, category ?2, last day ?3, first day ?4;
        // swapping the two pushes would compare each date with the wrong end of the year.
        parameters.push_back(last->to_string());
        parameters.push_back(first->to_string());
    }
    sql += " ORDER BY purchase_date, description";
    // The query call takes its values as separate arguments, so each possible count needs its own
    // branch: 1 for no filter, 2 for a category, 3 for a year, 4 for both. A further filter needs
    // more branches, since the last one passes exactly four.
    auto rows = parameters.size() == 1   ? ctx.pool().query(sql, parameters[0])
                : parameters.size() == 2 ? ctx.pool().query(sql, parameters[0], parameters[1])
                : parameters.size() == 3
                    ? ctx.pool().query(sql, parameters[0], parameters[1], parameters[2])
                    : ctx.pool().query(sql, parameters[0], parameters[1], parameters[2], parameters[3]);
    if (!rows) return std::unexpected(storage_error(rows.error()));
    json::Value list = json::Value::array();
    for (const auto& row : *rows) list.push_back(asset_json(row));
    return api::json_response(list);
}

namespace {

// An asset's three accounts must be the company's, and of their kind: its depreciation is booked on
// them, a booking on an account the chart lacks is refused at the year's close, far from this
// request, and an asset or its depreciation on a profit-and-loss account (its cost on a balance
// account) would stand in the wrong statement. An empty text or an absent one names none; each
// other is rewritten to the id of the row it names, the one stored.
core::DomainResult<void> check_asset_accounts(sqlite::Pool& pool, std::string_view company,
                                              std::optional<std::string>& asset,
                                              std::optional<std::string>& accumulated,
                                              std::optional<std::string>& expense) {
    // The entries point at the caller's own optionals, so resolving them changes the caller's
    // values in place. The texts are the request's member names, and the last field is the kind of
    // account demanded: balance for the asset and its accumulated depreciation, profit and loss
    // for the expense.
    const ledger::NamedAccount members[] = {
        {"asset_account_id", &asset, ledger::AccountType::Balance},
        {"accumulated_depreciation_account_id", &accumulated, ledger::AccountType::Balance},
        {"expense_account_id", &expense, ledger::AccountType::ProfitLoss}};
    return ledger::resolve_named_accounts(pool, company, members);
}

}  // namespace

// Checks the whole body before the single INSERT, so a refused request leaves nothing behind in
// the register.
api::HandlerResult create_fixed_asset(api::Context& ctx, api::Json<::annual_report::CreateFixedAssetBody> body) {
    const std::string& company = ctx.company_id();  // "report.custom" judged there by the route
    if (blank(body->description)) return std::unexpected(DomainError::validation("description is required"));
    auto purchase = canonical_date(body->purchase_date);
    if (!purchase) return std::unexpected(std::move(purchase.error()));
    // The default is filled in first and then passes the same check as a method the client sent.
    const std::string method = body->depreciation_method.value_or("linear");
    if (auto valid = validate_depreciation_method(method); !valid) return std::unexpected(std::move(valid.error()));
    // The number of years is required to be at least 1 for the method "none" as well; a request
    // that leaves it out stores 5 whatever the method.
    const std::int64_t years = body->depreciation_years.value_or(5);
    if (years < 1) return std::unexpected(DomainError::validation("depreciation_years must be >= 1"));
    const std::string residual = body->residual_value ? body->residual_value->to_string() : std::string("0");
    std::optional<std::string> disposed;
    if (body->disposed_date) {
        auto date = canonical_date(*body->disposed_date);
        if (!date) return std::unexpected(std::move(date.error()));
        disposed = *date;
    }
    // Has to come before the INSERT, which reads the account members of the body after they have
    // been rewritten to the ids of the accounts found.
    if (auto known =
            check_asset_accounts(ctx.pool(), company, body.value.asset_account_id,
                                 body.value.accumulated_depreciation_account_id, body.value.expense_account_id);
        !known) {
        return std::unexpected(std::move(known.error()));
    }
    const std::string id = core::uuid_v4();
    // Values are bound by position, so their order must follow the column list: ?5 is the
    // canonical purchase date and ?12 the canonical disposal date, not the texts from the body.
    auto inserted = ctx.pool().execute(
        "INSERT INTO fixed_assets (id, company_id, description, category, purchase_date, purchase_price, "
        "depreciation_method, depreciation_years, asset_account_id, accumulated_depreciation_account_id, "
        "expense_account_id, disposed_date, residual_value, notes) VALUES "
        "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)",
        id, company, body->description, body->category, *purchase, body->purchase_price.to_string(), method, years,
        body->asset_account_id, body->accumulated_depreciation_account_id, body->expense_account_id, disposed, residual,
        body->notes);
    if (!inserted) return std::unexpected(storage_error(inserted.error()));
    json::Value answer = json::Value::object();
    answer["status"] = "created";
    answer["id"] = id;
    return api::json_response(answer);
}

// A partial update: the stored row is read, members sent by the client replace its values, and the
// merged row is written back whole. The company is part of both statements, so an id that belongs
// to another company is answered as not found.
api::HandlerResult update_fixed_asset(api::Context& ctx, api::Json<::annual_report::UpdateFixedAssetBody> body) {
    const std::string& company = ctx.company_id();  // "report.custom" judged there by the route
    auto stored = ctx.pool().query_optional(
        "SELECT description, category, purchase_date, purchase_price, depreciation_method, depreciation_years, "
        "asset_account_id, accumulated_depreciation_account_id, expense_account_id, disposed_date, residual_value, "
        "notes FROM fixed_assets WHERE id = ?1 AND company_id = ?2",
        body->id, company);
    if (!stored) return std::unexpected(storage_error(stored.error()));
    if (!stored->has_value()) return std::unexpected(DomainError::not_found("FixedAsset", body->id));
    // `row` refers into `stored`, and the two lambdas below capture it by reference, so `stored`
    // must stay alive and unmoved until the last value is merged.
    const sqlite::Row& row = **stored;
    const auto text = [&](const char* column) { return row.get<std::string>(column).value_or(""); };
    const auto optional_text = [&](const char* column) {
        return row.get<std::optional<std::string>>(column).value_or(std::nullopt);
    };
    // The test runs on the merged text, so it also refuses an update that leaves a blank stored
    // description in place.
    const std::string description = body->description.value_or(text("description"));
    if (blank(description)) return std::unexpected(DomainError::validation("description is required"));
    // Whether the member was sent decides, not what it holds: an absent category keeps the stored
    // one, while an empty text sent on purpose replaces it.
    const std::optional<std::string> category = body->category ? body->category : optional_text("category");
    std::string purchase = text("purchase_date");
    if (body->purchase_date) {
        auto date = canonical_date(*body->purchase_date);
        if (!date) return std::unexpected(std::move(date.error()));
        purchase = *date;
    }
    // A price that is not sent is carried over as its stored text without being read as a number,
    // so an unrelated change cannot alter its digits.
    const std::string price = body->purchase_price ? body->purchase_price->to_string() : text("purchase_price");
    const std::string method = body->depreciation_method.value_or(text("depreciation_method"));
    // A stored method is not judged again; the check applies to one the client sends.
    if (body->depreciation_method) {
        if (auto valid = validate_depreciation_method(method); !valid) return std::unexpected(std::move(valid.error()));
    }
    // Unlike the method, the years are tested after the merge. A row stored with fewer than 1 can
    // thus be changed only by a request that also sends a valid number.
    const std::int64_t years =
        body->depreciation_years.value_or(row.get<std::int64_t>("depreciation_years").value_or(0));
    if (years < 1) return std::unexpected(DomainError::validation("depreciation_years must be >= 1"));
    // Runs before the merge below, so the ids found for the accounts in the body are what gets
    // written. Accounts the request does not name are taken from the row afterwards and are not
    // looked up again.
    if (auto known =
            check_asset_accounts(ctx.pool(), company, body.value.asset_account_id,
                                 body.value.accumulated_depreciation_account_id, body.value.expense_account_id);
        !known) {
        return std::unexpected(std::move(known.error()));
    }
    const auto asset_account = body->asset_account_id ? body->asset_account_id : optional_text("asset_account_id");
    const auto accumulated_account = body->accumulated_depreciation_account_id
                                         ? body->accumulated_depreciation_account_id
                                         : optional_text("accumulated_depreciation_account_id");
    const auto expense_account =
        body->expense_account_id ? body->expense_account_id : optional_text("expense_account_id");
    std::optional<std::string> disposed = optional_text("disposed_date");
    // Three cases: an absent member keeps the stored date, an empty text clears it so that the
    // asset counts as held again, and anything else must be a valid date.
    if (body->disposed_date) {
        if (body->disposed_date->empty()) {
            disposed.reset();
        } else {
            auto date = canonical_date(*body->disposed_date);
            if (!date) return std::unexpected(std::move(date.error()));
            disposed = *date;
        }
    }
    const std::string residual = body->residual_value ? body->residual_value->to_string() : text("residual_value");
    const auto notes = body->notes ? body->notes : optional_text("notes");
    auto updated = ctx.pool().execute(
        "UPDATE fixed_assets SET description = ?1, category = ?2, purchase_date = ?3, purchase_price = ?4, "
        "depreciation_method = ?5, depreciation_years = ?6, asset_account_id = ?7, "
        "accumulated_depreciation_account_id = ?8, expense_account_id = ?9, disposed_date = ?10, residual_value = "
        "?11, notes = ?12 WHERE id = ?13 AND company_id = ?14",
        description, category, purchase, price, method, years, asset_account, accumulated_account, expense_account,
        disposed, residual, notes, body->id, company);
    if (!updated) return std::unexpected(storage_error(updated.error()));
    json::Value answer = json::Value::object();
    answer["status"] = "updated";
    answer["id"] = body->id;
    return api::json_response(answer);
}

api::HandlerResult delete_fixed_asset(api::Context& ctx, api::Query<json::RequiredItemQuery> query) {
    auto deleted =
        ctx.pool().execute("DELETE FROM fixed_assets WHERE id = ?1 AND company_id = ?2", query->id, ctx.company_id());
    if (!deleted) return std::unexpected(storage_error(deleted.error()));
    // No row deleted means the id is unknown or belongs to another company; both give the same
    // answer, so the reply does not reveal which.
    if (*deleted == 0) return std::unexpected(DomainError::not_found("FixedAsset", query->id));
    return api::status_response("deleted");
}

// Computes the schedule of one fiscal year without storing anything. Every asset in the register
// gets a line, including those with no depreciation in the year, so `asset_count` here can be
// higher than the one the posting reports.
api::HandlerResult calculate_depreciation(api::Context& ctx, api::Query<json::YearQuery> query) {
    const std::string company(ctx.company_id());
    auto rows = ctx.pool().query(
        "SELECT id, description, category, purchase_date, purchase_price, depreciation_method, depreciation_years, "
        "disposed_date, residual_value FROM fixed_assets WHERE company_id = ?1 ORDER BY purchase_date, description",
        company);
    if (!rows) return std::unexpected(storage_error(rows.error()));
    // Looked up once for all assets, so every line is measured against the same fiscal year.
    auto days = ledger::periods::year_days(ctx.pool(), company, query->year);
    if (!days) return std::unexpected(std::move(days.error()));
    Decimal total_depreciation;
    Decimal total_accumulated;
    Decimal total_book_value;
    json::Value schedule = json::Value::array();
    for (const auto& row : *rows) {
        auto asset = read_asset(row);
        // One asset that cannot be read ends the request, so the totals never silently leave one
        // out.
        if (!asset) return std::unexpected(std::move(asset.error()));
        const auto figures_of_year = year_of(*asset, *days);
        // All three sums are formed and tested before any total changes. An amount too large to
        // add becomes an error instead of a wrong total.
        auto sums = figures::add(total_depreciation, figures_of_year.depreciation_this_year);
        auto accumulated = figures::add(total_accumulated, figures_of_year.accumulated_depreciation);
        auto book_value = figures::add(total_book_value, figures_of_year.book_value_end_of_year);
        if (!sums || !accumulated || !book_value) {
            return std::unexpected(DomainError::validation("error.amount_out_of_range"));
        }
        total_depreciation = *sums;
        total_accumulated = *accumulated;
        total_book_value = *book_value;
        json::Value line = json::Value::object();
        line["asset_id"] = asset->id;
        line["description"] = asset->description;
        line["category"] = text_or_null(row.get<std::optional<std::string>>("category").value_or(std::nullopt));
        line["purchase_date"] = asset->purchase_date;
        line["purchase_price"] = asset->price.to_string();
        line["residual_value"] = asset->residual.to_string();
        line["depreciation_method"] = asset->method;
        line["depreciation_years"] = asset->years;
        line["depreciation_this_year"] = figures_of_year.depreciation_this_year.to_string();
        line["accumulated_depreciation"] = figures_of_year.accumulated_depreciation.to_string();
        line["book_value_end_of_year"] = figures_of_year.book_value_end_of_year.to_string();
        line["months_in_year"] = figures_of_year.months_in_year;
        line["fully_depreciated"] = figures_of_year.fully_depreciated;
        schedule.push_back(std::move(line));
    }
    json::Value answer = json::Value::object();
    answer["year"] = query->year;
    answer["company_id"] = company;
    answer["total_depreciation"] = total_depreciation.to_string();
    answer["total_accumulated"] = total_accumulated.to_string();
    answer["total_book_value"] = total_book_value.to_string();
    // The size must be read before the next line moves the schedule away.
    answer["asset_count"] = static_cast<std::int64_t>(schedule.size());
    answer["schedule"] = std::move(schedule);
    return api::json_response(answer);
}

// Books the year's depreciation as one transaction with a debit and a credit line per asset. It
// looks for an earlier booking first, then builds the lines, and looks again while booking. A year
// that has its booking is answered with that booking's id, so repeating the request is harmless,
// but assets added afterwards do not change what was booked.
api::HandlerResult post_depreciation(api::Context& ctx, api::Query<json::YearQuery> query) {
    const std::string company(ctx.company_id());
    const std::int32_t year = query->year;
    const std::string journal = storage_sqlite::get_setting(ctx.pool(), company, "memo_journal", "MEMO");
    // The two default accounts serve assets that name none of their own, so a company can post
    // without filling in accounts per asset.
    const std::string expense_default =
        storage_sqlite::get_setting(ctx.pool(), company, "depreciation_expense_account", "44400");
    const std::string accumulated_default =
        storage_sqlite::get_setting(ctx.pool(), company, "depreciation_accumulated_account", "00400");
    // The stem is both the start of the new booking's description and the text an earlier one is
    // recognised by. If its wording changes, years booked under the old wording are no longer
    // found and could be booked a second time.
    const std::string stem = "Afschrijving " + std::to_string(year);
    // The year's months are booked on its last day, in the period holding it: 31 March of the
    // next calendar year for a year that starts in April.
    auto days = ledger::periods::year_days(ctx.pool(), company, year);
    if (!days) return std::unexpected(std::move(days.error()));
    const auto date = core::Date::parse(days->last_day());
    if (!date) {
        return std::unexpected(DomainError::validation(
            core::key_text("error.invalid_date", {{"year", std::to_string(year)}, {"month", "12"}, {"day", "31"}})));
    }
    // The mark of a booked year is the booking itself: any booking of the year in the memo journal
    // whose description begins with the stem (ASCII case ignored), drafts and held ones included.
    const auto existing = [&](sqlite::Connection& connection) -> core::DomainResult<std::optional<std::int64_t>> {
        ledger::TransactionFilter filter;
        filter.journal_id = journal;
        filter.fiscal_year = year;
        filter.search = stem;
        storage_sqlite::PaginationParams page;
        page.per_page = 500;
        auto found = ledger::TransactionStore::list_transactions_on(connection, company, filter, page);
        if (!found) return std::unexpected(std::move(found.error()));
        const std::string lowered_stem = core::ascii_lower(stem);
        for (const auto& booking : found->items) {
            // The search narrows the list, and this test decides: the stem has to be at the start.
            // "Afschrijving 2024 - vaste activa" counts for 2024, while a memo that mentions the
            // same words further on does not.
            if (core::ascii_lower(booking.description).starts_with(lowered_stem)) return booking.id;
        }
        return std::nullopt;
    };
    // Called on the spot so that the connection is held for this one question and is gone before
    // the queries below ask the pool again. The answer has three outcomes: an error, an id, or
    // nothing found.
    auto already = [&]() -> core::DomainResult<std::optional<std::int64_t>> {
        auto connection = ctx.pool().acquire();
        if (!connection) return std::unexpected(storage_sqlite::support::storage_error(connection.error()));
        return existing(**connection);
    }();
    if (!already) {
        return std::unexpected(std::move(already.error()));
    } else if (*already) {
        json::Value answer = json::Value::object();
        answer["status"] = "already_posted";
        answer["transaction_id"] = **already;
        answer["year"] = year;
        answer["message"] = "Afschrijvings-boeking voor dit jaar bestaat al.";
        return api::json_response(answer);
    }
    auto rows = ctx.pool().query(
        "SELECT id, description, purchase_date, purchase_price, depreciation_method, depreciation_years, "
        "disposed_date, residual_value, expense_account_id, accumulated_depreciation_account_id FROM fixed_assets "
        "WHERE company_id = ?1 ORDER BY purchase_date, id",
        company);
    if (!rows) return std::unexpected(storage_error(rows.error()));
    ledger::Transaction booking;
    booking.company_id = company;
    booking.journal_id = journal;
    booking.description = stem + " - vaste activa";
    // The period is asked of the fiscal calendar and not taken from the date's month: for a year
    // starting in April the last day falls in March, month 3, yet in the closing period of the
    // year. If no period is found, 12 is used.
    booking.period_number = days->period_of(date->to_string()).value_or(12);
    // Set apart from the date, since the two can differ: for fiscal year 2024 starting in April
    // the date is 2025-03-31.
    booking.fiscal_year = year;
    booking.date = *date;
    Decimal total;
    std::int64_t line_nr = 0;
    for (const auto& row : *rows) {
        auto asset = read_asset(row);
        if (!asset) return std::unexpected(std::move(asset.error()));
        const Decimal amount = year_of(*asset, *days).depreciation_this_year;
        // Skips assets with nothing to write off in this year, so no zero lines reach the ledger
        // and line numbers run on without gaps.
        if (amount.is_zero() || amount.is_negative()) continue;
        const std::string text = asset->description + " (" + asset->id + ")";
        const auto own = [&](const char* column, const std::string& fallback) {
            // The first fallback turns a failed read into an absent account, the second turns an
            // absent account into the company's default.
            return row.get<std::optional<std::string>>(column).value_or(std::nullopt).value_or(fallback);
        };
        ledger::TransactionLine debit;
        debit.line_nr = ++line_nr;
        debit.account_id = own("expense_account_id", expense_default);
        debit.effective_date = *date;
        debit.description = text;
        debit.amount = amount;
        debit.debit_credit = formats::DebitCredit::Debit;
        ledger::TransactionLine credit = debit;
        credit.line_nr = ++line_nr;
        credit.account_id = own("accumulated_depreciation_account_id", accumulated_default);
        credit.debit_credit = formats::DebitCredit::Credit;
        booking.lines.push_back(std::move(debit));
        booking.lines.push_back(std::move(credit));
        auto sum = figures::add(total, amount);
        if (!sum) return std::unexpected(std::move(sum.error()));
        total = *sum;
    }
    // Nothing is booked in this case, so the year carries no mark and can still be posted once an
    // asset has depreciation in it.
    if (booking.lines.empty()) {
        json::Value answer = json::Value::object();
        answer["status"] = "no_depreciation";
        answer["year"] = year;
        answer["message"] = "Geen activa met afschrijving in dit jaar.";
        return api::json_response(answer);
    }
    // The test is asked again under the write lock, so two requests at once book the year once.
    auto booked = figures::book_in_open_year(ctx.pool(), booking, std::nullopt, api::requesting_user(ctx), existing);
    if (!booked) return std::unexpected(std::move(booked.error()));
    json::Value answer = json::Value::object();
    // Another request booked the year between the first look and this one. The lines built here
    // are dropped, and the answer has the same form as the early one, so a client need not tell
    // the two apart.
    if (booked->existing) {
        answer["status"] = "already_posted";
        answer["transaction_id"] = booked->id;
        answer["year"] = year;
        answer["message"] = "Afschrijvings-boeking voor dit jaar bestaat al.";
        return api::json_response(answer);
    }
    answer["status"] = "posted";
    answer["transaction_id"] = booked->id;
    answer["year"] = year;
    answer["total_depreciation"] = total.to_string();
    // Two lines per asset: six lines mean three assets. Assets that were skipped are not counted.
    answer["asset_count"] = static_cast<std::int64_t>(booking.lines.size() / 2);
    answer["journal_id"] = journal;
    answer["approval"] = booked->approval_json();
    return api::json_response(answer);
}

// Adds up the year's qualifying purchases for the investment deduction and separately lists assets
// sold soon after purchase. The two tests are independent, so an asset bought and sold in the same
// fiscal year can stand in both lists.
api::HandlerResult calculate_kia(api::Context& ctx, api::Query<json::YearQuery> query) {
    const std::string company(ctx.company_id());
    auto rows = ctx.pool().query(
        "SELECT id, description, purchase_date, purchase_price, disposed_date FROM fixed_assets WHERE company_id = "
        "?1 ORDER BY purchase_date, description",
        company);
    if (!rows) return std::unexpected(storage_error(rows.error()));
    // The deduction counts the investments of the fiscal year, whatever calendar years its days
    // fall in: an April year takes the February after it.
    auto days = ledger::periods::year_days(ctx.pool(), company, query->year);
    if (!days) return std::unexpected(std::move(days.error()));
    // The same amount is reported as `min_investment_per_asset` at the end; change the two
    // together, or the answer names a limit that was not applied.
    const Decimal minimum = Decimal::from_integer(450);
    Decimal total;
    json::Value qualifying = json::Value::array();
    json::Value candidates = json::Value::array();
    for (const auto& row : *rows) {
        const std::string id = row.get<std::string>("id").value_or("");
        const std::string description = row.get<std::string>("description").value_or("");
        const std::string purchase_text = row.get<std::string>("purchase_date").value_or("");
        auto purchase = figures::parse_ymd_date(purchase_text);
        // Dates are parsed before any test, so an unreadable one fails the request even for an
        // asset that lies outside the year.
        if (!purchase) return std::unexpected(std::move(purchase.error()));
        const Decimal price = figures::decimal_or_zero(row.get<std::string>("purchase_price").value_or(""));
        std::optional<core::Date> disposed;
        if (auto text = row.get<std::optional<std::string>>("disposed_date").value_or(std::nullopt);
            text && !text->empty()) {
            auto date = figures::parse_ymd_date(*text);
            if (!date) return std::unexpected(std::move(date.error()));
            disposed = *date;
        }
        // Only an asset of less than the minimum is left out: one of exactly 450.00 counts.
        if (days->holds(purchase->to_string()) && price >= minimum) {
            auto sum = figures::add(total, price);
            if (!sum) return std::unexpected(std::move(sum.error()));
            total = *sum;
            json::Value item = json::Value::object();
            item["id"] = id;
            item["description"] = description;
            item["purchase_date"] = purchase_text;
            item["purchase_price"] = price.to_string();
            qualifying.push_back(std::move(item));
        }
        // Sold within five fiscal years of the one it was bought in, counted as the years are.
        std::optional<std::int32_t> bought_in;
        // The fiscal year of the purchase is looked up only for assets disposed of in the
        // requested year, which spares a lookup for all the others.
        if (disposed && days->holds(disposed->to_string())) {
            auto place = ledger::periods::period_holding(ctx.pool(), company, *purchase);
            if (!place) return std::unexpected(std::move(place.error()));
            bought_in = place->fiscal_year;
        }
        // For an asset bought in fiscal year 2020, a sale in 2024 gives 4 and is listed, a sale in
        // 2025 gives 5 and is not. With a year starting in April, a purchase in February 2021
        // still counts as 2020. The subtraction is done in 64 bits so that it cannot overflow.
        if (bought_in && static_cast<std::int64_t>(query->year) - *bought_in < 5) {
            json::Value item = json::Value::object();
            item["id"] = id;
            item["description"] = description;
            item["purchase_date"] = purchase_text;
            item["purchase_price"] = price.to_string();
            item["disposed_date"] = disposed->to_string();
            // Candidates are for information: they change neither the total nor the deduction
            // computed from it.
            candidates.push_back(std::move(item));
        }
    }
    // Computed once over the sum of the year, after the loop, because the deduction depends on the
    // total investment and not on single assets.
    const auto kia = figures::compute_kia(query->year, total);
    json::Value answer = json::Value::object();
    answer["year"] = query->year;
    answer["company_id"] = company;
    answer["total_investment"] = total.to_string();
    answer["qualifying_count"] = static_cast<std::int64_t>(qualifying.size());
    answer["qualifying_assets"] = std::move(qualifying);
    if (kia) {
        json::Value result = json::Value::object();
        result["rates_year"] = kia->rates_year;
        result["total_investment"] = kia->total_investment.to_string();
        result["kia_amount"] = kia->kia_amount.to_string();
        result["rate_description"] = kia->rate_description;
        result["source"] = kia->source;
        answer["kia"] = std::move(result);
    } else {
        // Null says that there is no result for this year and total, which differs from a
        // deduction of zero; `kia_available` states the same as a flag.
        answer["kia"] = nullptr;
    }
    answer["kia_available"] = kia.has_value();
    answer["disposal_candidates"] = std::move(candidates);
    answer["min_investment_per_asset"] = 450;
    return api::json_response(answer);
}

}  // namespace routes::annual_report
