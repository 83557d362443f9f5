/*
 * Carries company data between the database, the handlers and JSON. A struct read from a query has
 * a describe_columns overload that ties column names to its members; a struct sent or received as
 * JSON has a describe overload that does the same for keys. The tag argument only selects the
 * overload for a type, so the pair stays next to its struct in this namespace. A new member
 * reaches the database reader or the client only once it is listed in that description too.
 * Turning a row into its answer, with the fallbacks for missing values, is left to the code that
 * handles the requests.
 */
#pragma once
// The records of the companies module: the company as the list, the details page and the
// dashboard show it, the scenario summaries and key figures, the demo seed's counts, and the
// bodies and queries of the company, scenario and demo routes. Plain values.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "json/record.hpp"
#include "modules/companies/public/workflow.hpp"
#include "sql/row_reader.hpp"

namespace companies {

// One row of the company list query; columns that cannot be read fall back (see Company).
struct CompanyRow {
    std::string id;
    std::string name;
    std::string created_at;
    // Set for a scenario to the company it was copied from.
    std::optional<std::string> parent_company_id;
    // Read as an integer, where the answer has a plain bool; company_from_row makes the one from
    // the other.
    std::optional<std::int64_t> is_scenario;
    std::optional<std::string> scenario_label;
    // May be missing here, while Company::workflow_status is a plain string, so the conversion has
    // to supply a status.
    std::optional<std::string> workflow_status;
    std::optional<std::string> workflow_status_at;
    std::optional<std::string> workflow_note;
};
// The members of the tolerant columns are optional, so an unreadable value has nullopt to fall
// back to. The id, name and created_at are plain strings without such a state and are therefore
// read strictly. Keep the two in step: a column made tolerant needs a member that can be empty.
constexpr auto describe_columns(sql::ColumnsTag<CompanyRow>) {
    using R = CompanyRow;
    return sql::columns<R>(sql::column("id", &R::id), sql::column("name", &R::name),
                           sql::column("created_at", &R::created_at),
                           sql::column("parent_company_id", &R::parent_company_id).tolerant(),
                           sql::column("is_scenario", &R::is_scenario).tolerant(),
                           sql::column("scenario_label", &R::scenario_label).tolerant(),
                           sql::column("workflow_status", &R::workflow_status).tolerant(),
                           sql::column("workflow_status_at", &R::workflow_status_at).tolerant(),
                           sql::column("workflow_note", &R::workflow_note).tolerant());
}

// One company of the company list; all nine keys always written.
struct Company {
    std::string id;
    std::string name;
    std::string created_at;
    std::optional<std::string> parent_company_id;
    // Never null, unlike the column it comes from, so a client can test it directly.
    bool is_scenario = false;
    std::optional<std::string> scenario_label;
    std::string workflow_status;
    std::optional<std::string> workflow_status_at;
    std::optional<std::string> workflow_note;
};
// The members listed with optional() are the std::optional ones; as their keys are written too, a
// client sees null for a missing value and not a missing key.
constexpr auto describe(json::Tag<Company>) {
    using R = Company;
    return json::record<R>(
        "Company", json::required("id", &R::id), json::required("name", &R::name),
        json::required("created_at", &R::created_at), json::optional("parent_company_id", &R::parent_company_id),
        json::required("is_scenario", &R::is_scenario), json::optional("scenario_label", &R::scenario_label),
        json::required("workflow_status", &R::workflow_status),
        json::optional("workflow_status_at", &R::workflow_status_at),
        json::optional("workflow_note", &R::workflow_note));
}

// One company's master data as stored (the details query).
struct CompanyDetailsRow {
    std::string id;
    std::string name;
    std::optional<std::string> tax_ident;
    // May be empty in the database; get_company answers "NL" then.
    std::optional<std::string> tax_registration_country;
    std::optional<std::string> street;
    std::optional<std::string> city;
    std::optional<std::string> postal_code;
    std::optional<std::string> country;
    // Optional although the answer's field is not: get_company sends an empty text when the column
    // gives nothing.
    std::optional<std::string> created_at;
};
// Just the id and the name must be readable. Damage in an address or tax column therefore costs
// that one value and not the whole details page.
constexpr auto describe_columns(sql::ColumnsTag<CompanyDetailsRow>) {
    using R = CompanyDetailsRow;
    return sql::columns<R>(
        sql::column("id", &R::id), sql::column("name", &R::name), sql::column("tax_ident", &R::tax_ident).tolerant(),
        sql::column("tax_registration_country", &R::tax_registration_country).tolerant(),
        sql::column("street", &R::street).tolerant(), sql::column("city", &R::city).tolerant(),
        sql::column("postal_code", &R::postal_code).tolerant(), sql::column("country", &R::country).tolerant(),
        sql::column("created_at", &R::created_at).tolerant());
}

// The answer of GET "/api/v1/companies/:id".
struct CompanyDetails {
    std::string id;
    std::string name;
    std::optional<std::string> tax_ident;
    // Holds "NL" when nothing is stored, as does country below, so a client cannot tell a stored
    // "NL" from the fallback.
    std::string tax_registration_country;
    std::optional<std::string> street;
    std::optional<std::string> city;
    std::optional<std::string> postal_code;
    std::string country;
    std::string created_at;
    // Has no counterpart in CompanyDetailsRow, because it is not part of the details query;
    // get_company looks it up separately and leaves it null when it is absent or empty.
    std::optional<std::string> kvk_number;
};
constexpr auto describe(json::Tag<CompanyDetails>) {
    using R = CompanyDetails;
    return json::record<R>("CompanyDetails", json::required("id", &R::id), json::required("name", &R::name),
                           json::optional("tax_ident", &R::tax_ident),
                           json::required("tax_registration_country", &R::tax_registration_country),
                           json::optional("street", &R::street), json::optional("city", &R::city),
                           json::optional("postal_code", &R::postal_code), json::required("country", &R::country),
                           json::required("created_at", &R::created_at), json::optional("kvk_number", &R::kvk_number));
}

// A company's bookings by review state, and all of them.
struct ReviewCounts {
    std::int64_t open = 0;
    std::int64_t question = 0;
    std::int64_t approved = 0;
    // A count of its own and not computed from the three above; nothing in this type makes it
    // equal their sum, so whoever fills the struct must see to that.
    std::int64_t total = 0;
};
constexpr auto describe(json::Tag<ReviewCounts>) {
    using R = ReviewCounts;
    return json::record<R>("ReviewCounts", json::required("open", &R::open), json::required("question", &R::question),
                           json::required("approved", &R::approved), json::required("total", &R::total));
}

// One row of the dashboard's company query.
struct DashboardCompanyRow {
    std::string id;
    std::string name;
    // A company without a stored status is shown as "active" by the dashboard handler.
    std::optional<std::string> workflow_status;
    std::optional<std::string> workflow_status_at;
    std::optional<std::string> workflow_note;
};
// Names only the columns the dashboard query brings. The review counts, the deadline and the
// minutes of a DashboardItem are looked up per company afterwards.
constexpr auto describe_columns(sql::ColumnsTag<DashboardCompanyRow>) {
    using R = DashboardCompanyRow;
    return sql::columns<R>(sql::column("id", &R::id), sql::column("name", &R::name),
                           sql::column("workflow_status", &R::workflow_status).tolerant(),
                           sql::column("workflow_status_at", &R::workflow_status_at).tolerant(),
                           sql::column("workflow_note", &R::workflow_note).tolerant());
}

// One company of the dashboard.
struct DashboardItem {
    std::string id;
    std::string name;
    // Nested as an object of its own under the key "review", written by the description of
    // ReviewCounts.
    ReviewCounts review;
    // Days to the next return deadline of the company's filing frequency (monthly or quarterly);
    // null for a company in the small-business scheme.
    std::optional<std::int64_t> vat_deadline_days;
    std::string workflow_status;
    std::optional<std::string> workflow_status_at;
    std::optional<std::string> workflow_note;
    // Covers the calendar month of the dashboard's as_of day, and is 0 when no module has
    // registered a reader for recorded minutes.
    std::int64_t minutes_this_month = 0;
};
constexpr auto describe(json::Tag<DashboardItem>) {
    using R = DashboardItem;
    return json::record<R>("DashboardItem", json::required("id", &R::id), json::required("name", &R::name),
                           json::required("review", &R::review),
                           json::optional("vat_deadline_days", &R::vat_deadline_days),
                           json::required("workflow_status", &R::workflow_status),
                           json::optional("workflow_status_at", &R::workflow_status_at),
                           json::optional("workflow_note", &R::workflow_note),
                           json::required("minutes_this_month", &R::minutes_this_month));
}

// One scenario of the scenario list.
struct ScenarioSummary {
    std::string id;
    std::string name;
    std::optional<std::string> parent_company_id;
    // Loses the prefix of its column: scenario_label in the row is label here, and the same goes
    // for note, created_at and created_by.
    std::optional<std::string> label;
    std::optional<std::string> note;
    std::optional<std::string> created_at;
    std::optional<std::string> created_by;
    // One name, where the row carries both a display name and a user name of the creator;
    // scenario_from_row reduces the two to this field.
    std::optional<std::string> created_by_name;
};
constexpr auto describe(json::Tag<ScenarioSummary>) {
    using R = ScenarioSummary;
    return json::record<R>("ScenarioSummary", json::required("id", &R::id), json::required("name", &R::name),
                           json::optional("parent_company_id", &R::parent_company_id),
                           json::optional("label", &R::label), json::optional("note", &R::note),
                           json::optional("created_at", &R::created_at), json::optional("created_by", &R::created_by),
                           json::optional("created_by_name", &R::created_by_name));
}

// One row of the scenario list query (scenario columns and the creator's names).
struct ScenarioSummaryRow {
    // With the name the only strict column. A scenario whose creator is unknown still gets its
    // row, with both creator names empty.
    std::string id;
    std::string name;
    std::optional<std::string> parent_company_id;
    std::optional<std::string> scenario_label;
    std::optional<std::string> scenario_note;
    std::optional<std::string> scenario_created_at;
    std::optional<std::string> scenario_created_by;
    std::optional<std::string> creator_display_name;
    std::optional<std::string> creator_username;
};
// These names must match the column names or aliases of the scenario list query exactly; the two
// creator columns do not start with scenario_ as the others about its making do.
constexpr auto describe_columns(sql::ColumnsTag<ScenarioSummaryRow>) {
    using R = ScenarioSummaryRow;
    return sql::columns<R>(sql::column("id", &R::id), sql::column("name", &R::name),
                           sql::column("parent_company_id", &R::parent_company_id).tolerant(),
                           sql::column("scenario_label", &R::scenario_label).tolerant(),
                           sql::column("scenario_note", &R::scenario_note).tolerant(),
                           sql::column("scenario_created_at", &R::scenario_created_at).tolerant(),
                           sql::column("scenario_created_by", &R::scenario_created_by).tolerant(),
                           sql::column("creator_display_name", &R::creator_display_name).tolerant(),
                           sql::column("creator_username", &R::creator_username).tolerant());
}

// The key figures of one company in a scenario comparison.
struct CompareTotals {
    std::string company_id;
    std::string name;
    // The three amounts are core::Decimal and not a floating type, so that sums of money are not
    // rounded to binary fractions on their way to the client.
    core::Decimal net_result;
    core::Decimal total_assets;
    core::Decimal total_liabilities;
    // A number of bookings and not an amount, hence an integer beside the decimals.
    std::int64_t transaction_count = 0;
};
constexpr auto describe(json::Tag<CompareTotals>) {
    using R = CompareTotals;
    return json::record<R>("CompareTotals", json::required("company_id", &R::company_id),
                           json::required("name", &R::name), json::required("net_result", &R::net_result),
                           json::required("total_assets", &R::total_assets),
                           json::required("total_liabilities", &R::total_liabilities),
                           json::required("transaction_count", &R::transaction_count));
}

// The answer of GET "/api/v1/scenarios/:id/compare".
struct Comparison {
    // Both sides use the same record, so the client finds the same six keys under "parent" and
    // under "scenario" and can set them beside each other field by field.
    CompareTotals parent;
    CompareTotals scenario;
    std::optional<std::int32_t> fiscal_year;  // the year compared; null when neither has bookings
};
constexpr auto describe(json::Tag<Comparison>) {
    using R = Comparison;
    return json::record<R>("Comparison", json::required("parent", &R::parent), json::required("scenario", &R::scenario),
                           json::optional("fiscal_year", &R::fiscal_year));
}

// Rows this run of the demo seed created, per kind.
struct SeedSummary {
    // Has no JSON description, as it is not sent itself: the seed handler copies its five counts
    // into a SeededAnswer. A new kind has to be added in both structs and in that copy.
    std::uint32_t accounts = 0;
    std::uint32_t journals = 0;
    std::uint32_t relations = 0;
    std::uint32_t transactions = 0;
    std::uint32_t templates = 0;
};

// A workflow status set, with the time it was set at.
struct WorkflowAnswer {
    // Preset, so the handler leaves it out of its initializer and every answer of this type
    // carries the same word.
    std::string status = "updated";
    std::string id;
    std::string workflow_status;
    // The very text that was stored with the status, as the handler takes the time once and uses
    // it for both.
    std::string workflow_status_at;
};
constexpr auto describe(json::Tag<WorkflowAnswer>) {
    using R = WorkflowAnswer;
    return json::record<R>("WorkflowAnswer", json::required("status", &R::status), json::required("id", &R::id),
                           json::required("workflow_status", &R::workflow_status),
                           json::required("workflow_status_at", &R::workflow_status_at));
}

// The dashboard: the day it was made for and the companies the caller may see.
struct DashboardAnswer {
    // A local day, written with the year first; the handler cuts the month for the recorded
    // minutes out of this same text.
    std::string as_of;
    std::vector<DashboardItem> items;
};
constexpr auto describe(json::Tag<DashboardAnswer>) {
    using R = DashboardAnswer;
    return json::record<R>("DashboardAnswer", json::required("as_of", &R::as_of), json::required("items", &R::items));
}

// A company purged: `deleted` holds the rows removed per kind, keyed in the order counted.
struct PurgeAnswer {
    // Handlers fill this struct with designated initializers, which C++ accepts only in
    // declaration order. Moving a member means moving it in those initializers too; the same holds
    // for the other answers with a preset status.
    std::string status = "purged";
    std::string company_id;
    // A JSON object and not a struct, because its keys are the kinds that count_company_data
    // reports. The ordered type keeps them in the order they were inserted, where nlohmann's
    // default object sorts them by name.
    nlohmann::ordered_json deleted;
    std::string message;
};
constexpr auto describe(json::Tag<PurgeAnswer>) {
    using R = PurgeAnswer;
    return json::record<R>("PurgeAnswer", json::required("status", &R::status),
                           json::required("company_id", &R::company_id), json::required("deleted", &R::deleted),
                           json::required("message", &R::message));
}

// A scenario made: `rows_copied` holds the rows copied per table, keyed in the order copied.
struct ScenarioCreatedAnswer {
    std::string status = "created";
    std::string scenario_id;
    std::string name;
    std::string parent_company_id;
    std::string label;
    // Keyed by table name, with the number of rows copied as the value; ordered for the same
    // reason as the purge counts.
    nlohmann::ordered_json rows_copied;
};
constexpr auto describe(json::Tag<ScenarioCreatedAnswer>) {
    using R = ScenarioCreatedAnswer;
    return json::record<R>("ScenarioCreatedAnswer", json::required("status", &R::status),
                           json::required("scenario_id", &R::scenario_id), json::required("name", &R::name),
                           json::required("parent_company_id", &R::parent_company_id),
                           json::required("label", &R::label), json::required("rows_copied", &R::rows_copied));
}

// A scenario removed.
struct ScenarioDeletedAnswer {
    std::string status = "deleted";
    std::string scenario_id;
};
constexpr auto describe(json::Tag<ScenarioDeletedAnswer>) {
    using R = ScenarioDeletedAnswer;
    return json::record<R>("ScenarioDeletedAnswer", json::required("status", &R::status),
                           json::required("scenario_id", &R::scenario_id));
}

// The demo company seeded, with the rows this run created per kind.
struct SeededAnswer {
    std::string status = "seeded";
    std::string company_id;
    // These five repeat the members of SeedSummary, which count only what this run created; rows
    // that were there before are not included.
    std::uint32_t accounts = 0;
    std::uint32_t journals = 0;
    std::uint32_t relations = 0;
    std::uint32_t transactions = 0;
    std::uint32_t templates = 0;
};
constexpr auto describe(json::Tag<SeededAnswer>) {
    using R = SeededAnswer;
    return json::record<R>("SeededAnswer", json::required("status", &R::status),
                           json::required("company_id", &R::company_id), json::required("accounts", &R::accounts),
                           json::required("journals", &R::journals), json::required("relations", &R::relations),
                           json::required("transactions", &R::transactions),
                           json::required("templates", &R::templates));
}

// Body of POST "/api/v1/companies".
struct CreateCompanyBody {
    // Required here only means that the key is present. A blank text passes the decoder and is
    // refused by create_company.
    std::string id;
    std::string name;
};
constexpr auto describe(json::Tag<CreateCompanyBody>) {
    using R = CreateCompanyBody;
    return json::record<R>("CreateCompanyBody", json::required("id", &R::id), json::required("name", &R::name));
}

// Body of PUT "/api/v1/companies/:id": every field optional, null counts as not given.
struct UpdateCompanyBody {
    // A name is optional here but required when a company is made. change_of turns the body into
    // the CompanyChange that the store writes.
    std::optional<std::string> name;
    std::optional<std::string> tax_ident;
    std::optional<std::string> tax_registration_country;
    std::optional<std::string> street;
    std::optional<std::string> city;
    std::optional<std::string> postal_code;
    std::optional<std::string> country;
    std::optional<std::string> kvk_number;
};
constexpr auto describe(json::Tag<UpdateCompanyBody>) {
    using R = UpdateCompanyBody;
    return json::record<R>(
        "UpdateCompanyBody", json::optional("name", &R::name), json::optional("tax_ident", &R::tax_ident),
        json::optional("tax_registration_country", &R::tax_registration_country), json::optional("street", &R::street),
        json::optional("city", &R::city), json::optional("postal_code", &R::postal_code),
        json::optional("country", &R::country), json::optional("kvk_number", &R::kvk_number));
}

// Body of PUT "/api/v1/companies/:id/workflow".
struct WorkflowBody {
    // Any text gets through decoding; the handler checks it against the known workflow states, so
    // that the client receives the error key made for this case.
    std::string status;
    std::optional<std::string> note;
};
constexpr auto describe(json::Tag<WorkflowBody>) {
    using R = WorkflowBody;
    return json::record<R>("WorkflowBody", json::required("status", &R::status), json::optional("note", &R::note));
}

// Body of POST "/api/v1/scenarios".
struct CreateScenarioBody {
    // The company to copy is not a field of this struct although it stands in the same body: the
    // route takes it from there with company_from, and the handler reads it from the context.
    std::string label;
    std::optional<std::string> note;
};
constexpr auto describe(json::Tag<CreateScenarioBody>) {
    using R = CreateScenarioBody;
    return json::record<R>("CreateScenarioBody", json::required("label", &R::label), json::optional("note", &R::note));
}

// Body of POST "/api/v1/demo/seed".
struct SeedBody {
    // False when the body leaves it out, so nothing is deleted unless the caller asks for it. The
    // company is again taken from the body by the route and not decoded here.
    bool wipe_existing = false;
};
constexpr auto describe(json::Tag<SeedBody>) {
    using R = SeedBody;
    return json::record<R>("SeedBody",
                           json::defaulted("wipe_existing", &R::wipe_existing)
                               .noted("true: the company's bookings, booking templates, relations, journals and "
                                      "ledger accounts are deleted before the demo books are written"));
}

// Query of POST "/api/v1/companies/purge".
struct PurgeQuery {
    std::string company_id;
    // Optional so that a request without it still reaches the handler, which answers with the text
    // that explains how to confirm. As a required key it would be turned down earlier, without
    // that explanation.
    std::optional<std::string> confirm;
};
constexpr auto describe(json::Tag<PurgeQuery>) {
    using R = PurgeQuery;
    return json::record<R>("PurgeQuery", json::required("company_id", &R::company_id),
                           json::optional("confirm", &R::confirm));
}

}  // namespace companies
