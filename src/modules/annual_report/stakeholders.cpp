/*
 * Serves the requests that list, create, change and delete a company's stakeholders; the handlers
 * share nothing but the `stakeholders` table. Create and update check first and write last: the
 * name, the role, the decimals, then the partner accounts, and the first refusal ends the request
 * with nothing written. Each statement is bound to the company id of the context, so an id of
 * another company behaves like one that does not exist. Database failures go out through
 * storage_error, refused input as a DomainError.
 */
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "core/crypto.hpp"
#include "core/decimal.hpp"
#include "core/text.hpp"
#include "http/guards.hpp"
#include "modules/annual_report/routes.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "sql/repository_support.hpp"

namespace {

using core::DomainError;
using storage_sqlite::support::storage_error;

// In the order the refusal lists them.
constexpr std::array<std::string_view, 7> roles = {"owner",       "partner",      "limited_partner", "managing_partner",
                                                   "shareholder", "board_member", "member"};

// The list of keys grows while the search runs, so it is complete only when no key matched, which
// is the one case that uses it. The comparison is exact: "Owner" is refused.
core::DomainResult<void> validate_role(std::string_view role) {
    std::string keys;
    for (std::string_view key : roles) {
        if (role == key) return {};
        if (!keys.empty()) keys += ", ";
        keys += key;
    }
    return std::unexpected(
        DomainError::validation("Invalid stakeholder role '" + std::string(role) + "' (must be one of: " + keys + ")"));
}

// Checks only: the text is stored as sent, so 50.5 stays 50.5.
core::DomainResult<void> parse_decimal_field(std::string_view text, std::string_view field) {
    if (core::Decimal::parse(text)) return {};
    return std::unexpected(
        DomainError::validation("Invalid decimal for '" + std::string(field) + "': " + std::string(text)));
}

// A partner's capital and current accounts must be balance accounts of the company: the annual
// report reads each partner's share off their balances, and an account the chart lacks would show
// as nothing, a profit-and-loss account as a year's result. An empty text names none; each other
// is rewritten to the id of the row it names, the one stored.
core::DomainResult<void> check_partner_accounts(sqlite::Pool& pool, std::string_view company,
                                                std::optional<std::string>& capital,
                                                std::optional<std::string>& current) {
    // The entries point at the caller's own optionals, so a rewritten id lands in the request body
    // itself and needs no return value.
    const ledger::NamedAccount members[] = {{"capital_account_id", &capital, ledger::AccountType::Balance},
                                            {"current_account_id", &current, ledger::AccountType::Balance}};
    return ledger::resolve_named_accounts(pool, company, members);
}

// Two layers are unwrapped: the outer one tells whether the column could be read, the inner one
// whether it held NULL. Either way the answer carries a JSON null, while an empty text stays an
// empty string.
json::Value optional_text(const sqlite::Row& row, std::size_t index) {
    auto value = row.get_at<std::optional<std::string>>(index);
    return value && *value ? json::Value(**value) : json::Value(nullptr);
}

}  // namespace

namespace routes::annual_report {

// Does not check the role: an unknown text gets "100.00" like an owner, so a caller validates the
// role before asking.
std::string_view default_share_pct(std::string_view role) {
    // A foundation's result goes to its own equity, an association's likewise: the people who run
    // or make up either have no part of it.
    return role == "board_member" || role == "member" ? "0.00" : "100.00";
}

api::HandlerResult list_stakeholders(api::Context& ctx) {
    auto rows = ctx.pool().query(
        "SELECT id, company_id, name, role, share_pct, capital_account_id, current_account_id, interest_rate_pct, "
        "sort_order FROM stakeholders WHERE company_id = ?1 ORDER BY sort_order, name",
        ctx.company_id());
    if (!rows) return std::unexpected(storage_error(rows.error()));
    json::Value list = json::Value::array();
    for (const auto& row : *rows) {
        json::Value item = json::Value::object();
        // The indexes here and below follow the column order of the SELECT; a column inserted in
        // its middle shifts the ones after it.
        item["id"] = row.get_at<std::string>(0).value_or("");
        item["company_id"] = row.get_at<std::string>(1).value_or("");
        item["name"] = row.get_at<std::string>(2).value_or("");
        item["role"] = row.get_at<std::string>(3).value_or("");
        // Percentages leave as text, exactly as stored, so a share of "33.3300" does not pass
        // through a binary floating-point number.
        item["share_pct"] = row.get_at<std::string>(4).value_or("");
        item["capital_account_id"] = optional_text(row, 5);
        item["current_account_id"] = optional_text(row, 6);
        item["interest_rate_pct"] = optional_text(row, 7);
        item["sort_order"] = row.get_at<std::int64_t>(8).value_or(0);
        list.push_back(std::move(item));
    }
    return api::json_response(list);
}

api::HandlerResult create_stakeholder(api::Context& ctx, api::Json<::annual_report::CreateStakeholderBody> body) {
    const std::string& company = ctx.company_id();  // "report.custom" judged there by the route
    // The trim serves this test only: the name is stored as sent, outer blanks included.
    if (core::trim(body->name).empty())
        return std::unexpected(DomainError::validation("error.annual_report.name_required"));
    const std::string role = body->role.value_or("partner");
    if (auto valid = validate_role(role); !valid) return std::unexpected(valid.error());
    // The default hangs on the role, so the role has to be settled first. A body with role
    // "member" and no share stores "0.00"; a body with neither becomes a "partner" at "100.00".
    const std::string share = body->share_pct.value_or(std::string(default_share_pct(role)));
    if (auto valid = parse_decimal_field(share, "share_pct"); !valid) return std::unexpected(valid.error());
    const std::string interest = body->interest_rate_pct.value_or("0");
    if (auto valid = parse_decimal_field(interest, "interest_rate_pct"); !valid) return std::unexpected(valid.error());
    // Has to run before the INSERT, since it may replace both account texts and the replaced ones
    // are what the row must hold.
    if (auto known =
            check_partner_accounts(ctx.pool(), company, body.value.capital_account_id, body.value.current_account_id);
        !known) {
        return std::unexpected(std::move(known.error()));
    }
    // Made here and not by the database, so the answer can name the new row without reading it
    // back.
    const std::string id = core::uuid_v4();
    auto inserted = ctx.pool().execute(
        "INSERT INTO stakeholders (id, company_id, name, role, share_pct, capital_account_id, current_account_id, "
        "interest_rate_pct, sort_order) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)",
        id, company, body->name, role, share, body->capital_account_id, body->current_account_id, interest,
        body->sort_order.value_or(0));
    if (!inserted) return std::unexpected(storage_error(inserted.error()));
    json::Value answer = json::Value::object();
    answer["status"] = "created";
    answer["id"] = id;
    return api::json_response(answer);
}

// Reads the stored row, lays the given fields over it and writes seven columns back, so a field
// left out keeps its value. With "50.00" stored and a body holding only sort_order 3, the UPDATE
// writes "50.00" again and the position 3.
api::HandlerResult update_stakeholder(api::Context& ctx, api::Json<::annual_report::UpdateStakeholderBody> body) {
    const std::string& company = ctx.company_id();  // "report.custom" judged there by the route
    // The stakeholder is looked up in the caller's company: an id of another company is not found
    // here, however it was learnt.
    auto stored = ctx.pool().query_optional(
        "SELECT name, role, share_pct, capital_account_id, current_account_id, interest_rate_pct, sort_order FROM "
        "stakeholders WHERE id = ?1 AND company_id = ?2",
        body->id, company);
    if (!stored) return std::unexpected(storage_error(stored.error()));
    if (!stored->has_value()) return std::unexpected(DomainError::not_found("Stakeholder", body->id));
    // Refers into `stored`, which must therefore stay alive and unchanged until the UPDATE has
    // bound its values; `keep` below reads through the same reference.
    const sqlite::Row& row = **stored;
    // The blank test runs on the merged name: a blank name that was sent is refused, not treated
    // as left out.
    const std::string name = body->name.value_or(row.get_at<std::string>(0).value_or(""));
    if (core::trim(name).empty()) return std::unexpected(DomainError::validation("error.annual_report.name_required"));
    // Role and percentages are checked only when given. A new role does not touch the share: a
    // partner at "100.00" turned into a "member" stays at "100.00" unless the body also brings a
    // share_pct.
    if (body->role) {
        if (auto valid = validate_role(*body->role); !valid) return std::unexpected(valid.error());
    }
    if (body->share_pct) {
        if (auto valid = parse_decimal_field(*body->share_pct, "share_pct"); !valid) {
            return std::unexpected(valid.error());
        }
    }
    if (body->interest_rate_pct) {
        if (auto valid = parse_decimal_field(*body->interest_rate_pct, "interest_rate_pct"); !valid) {
            return std::unexpected(valid.error());
        }
    }
    // Only the accounts in the body go through this check; stored ones are merged in afterwards by
    // `keep` and are not looked up again.
    if (auto known =
            check_partner_accounts(ctx.pool(), company, body.value.capital_account_id, body.value.current_account_id);
        !known) {
        return std::unexpected(std::move(known.error()));
    }
    // A column that cannot be read and a stored NULL both come out as nullopt, so an unset account
    // is not turned into an empty text by an update of other fields.
    const auto keep = [&row](const std::optional<std::string>& given, std::size_t index) {
        return given ? given : row.get_at<std::optional<std::string>>(index).value_or(std::nullopt);
    };
    // The indexes are those of the SELECT above, 0 for the name to 6 for sort_order, and not the
    // parameter numbers of this statement.
    auto updated = ctx.pool().execute(
        "UPDATE stakeholders SET name = ?1, role = ?2, share_pct = ?3, capital_account_id = ?4, current_account_id = "
        "?5, interest_rate_pct = ?6, sort_order = ?7 WHERE id = ?8 AND company_id = ?9",
        name, body->role.value_or(row.get_at<std::string>(1).value_or("partner")),
        body->share_pct.value_or(row.get_at<std::string>(2).value_or("")), keep(body->capital_account_id, 3),
        keep(body->current_account_id, 4), keep(body->interest_rate_pct, 5),
        body->sort_order.value_or(row.get_at<std::int64_t>(6).value_or(0)), body->id, company);
    if (!updated) return std::unexpected(storage_error(updated.error()));
    json::Value answer = json::Value::object();
    answer["status"] = "updated";
    answer["id"] = body->id;
    return api::json_response(answer);
}

api::HandlerResult delete_stakeholder(api::Context& ctx, api::Query<json::RequiredItemQuery> query) {
    // The profit shares go with the stakeholder through the cascading foreign key.
    auto removed =
        ctx.pool().execute("DELETE FROM stakeholders WHERE id = ?1 AND company_id = ?2", query->id, ctx.company_id());
    if (!removed) return std::unexpected(storage_error(removed.error()));
    // The number of deleted rows doubles as the existence test, so no lookup is needed before the
    // DELETE.
    if (*removed == 0) return std::unexpected(DomainError::not_found("Stakeholder", query->id));
    return api::status_response("deleted");
}

}  // namespace routes::annual_report
