#pragma once
// The bodies and queries of the annual figures routes (fixed assets, partners' capital and profit
// shares, report texts, the report itself) with their member tables. Optional fields read absent
// or null as none. The company is the route's (the request's, or a body's `company_id`), judged
// by the framework, so the records leave it out (a profit share keeps it: it is answered too).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace annual_report {

// Query of the fixed-asset list: a category (an empty value is a value) and a year the asset was
// held in.
struct FixedAssetsQuery {
    std::optional<std::string> category;
    std::optional<std::int32_t> year;
};
constexpr auto describe(json::Tag<FixedAssetsQuery>) {
    using R = FixedAssetsQuery;
    return json::record<R>("FixedAssetsQuery", json::optional("category", &R::category),
                           json::optional("year", &R::year));
}

// The refusals of an amount text that is no decimal, by field: "Invalid decimal for '<field>':
// <text>" for the fixed assets, "<field> '<text>' is geen geldig getal" for the partner bookings.
inline core::DomainError refuse_purchase_price(std::string_view written) {
    return core::DomainError::validation("Invalid decimal for 'purchase_price': " + std::string(written));
}
inline core::DomainError refuse_residual_value(std::string_view written) {
    return core::DomainError::validation("Invalid decimal for 'residual_value': " + std::string(written));
}
inline core::DomainError refuse_target_opening_balance(std::string_view written) {
    return core::DomainError::validation("target_opening_balance '" + std::string(written) + "' is geen geldig getal");
}
inline core::DomainError refuse_mutation_amount(std::string_view written) {
    return core::DomainError::validation("mutation_amount '" + std::string(written) + "' is geen geldig getal");
}

// Body of the fixed-asset create.
struct CreateFixedAssetBody {
    std::string description;
    std::optional<std::string> category;
    std::string purchase_date;
    core::Decimal purchase_price;
    std::optional<std::string> depreciation_method;
    std::optional<std::int64_t> depreciation_years;
    std::optional<std::string> asset_account_id;
    std::optional<std::string> accumulated_depreciation_account_id;
    std::optional<std::string> expense_account_id;
    std::optional<std::string> disposed_date;
    std::optional<core::Decimal> residual_value;
    std::optional<std::string> notes;
};
constexpr auto describe(json::Tag<CreateFixedAssetBody>) {
    using R = CreateFixedAssetBody;
    return json::record<R>(
        "CreateFixedAssetBody", json::required("description", &R::description),
        json::optional("category", &R::category), json::required("purchase_date", &R::purchase_date),
        json::required("purchase_price", &R::purchase_price).refused_as(&refuse_purchase_price),
        json::optional("depreciation_method", &R::depreciation_method)
            .noted("\"linear\" (over `depreciation_years`) or \"none\"; left out: linear"),
        json::optional("depreciation_years", &R::depreciation_years),
        json::optional("asset_account_id", &R::asset_account_id),
        json::optional("accumulated_depreciation_account_id", &R::accumulated_depreciation_account_id),
        json::optional("expense_account_id", &R::expense_account_id),
        json::optional("disposed_date", &R::disposed_date),
        json::optional("residual_value", &R::residual_value).refused_as(&refuse_residual_value),
        json::optional("notes", &R::notes));
}

// Body of the fixed-asset update: every field but the id keeps the stored value when absent; an
// empty disposal date clears it.
struct UpdateFixedAssetBody {
    std::string id;
    std::optional<std::string> description;
    std::optional<std::string> category;
    std::optional<std::string> purchase_date;
    std::optional<core::Decimal> purchase_price;
    std::optional<std::string> depreciation_method;
    std::optional<std::int64_t> depreciation_years;
    std::optional<std::string> asset_account_id;
    std::optional<std::string> accumulated_depreciation_account_id;
    std::optional<std::string> expense_account_id;
    std::optional<std::string> disposed_date;
    std::optional<core::Decimal> residual_value;
    std::optional<std::string> notes;
};
constexpr auto describe(json::Tag<UpdateFixedAssetBody>) {
    using R = UpdateFixedAssetBody;
    return json::record<R>(
        "UpdateFixedAssetBody", json::required("id", &R::id), json::optional("description", &R::description),
        json::optional("category", &R::category), json::optional("purchase_date", &R::purchase_date),
        json::optional("purchase_price", &R::purchase_price).refused_as(&refuse_purchase_price),
        json::optional("depreciation_method", &R::depreciation_method).noted("\"linear\" or \"none\"; left out: kept"),
        json::optional("depreciation_years", &R::depreciation_years),
        json::optional("asset_account_id", &R::asset_account_id),
        json::optional("accumulated_depreciation_account_id", &R::accumulated_depreciation_account_id),
        json::optional("expense_account_id", &R::expense_account_id),
        json::optional("disposed_date", &R::disposed_date),
        json::optional("residual_value", &R::residual_value).refused_as(&refuse_residual_value),
        json::optional("notes", &R::notes));
}

// Body of the opening-balance correction of one partner.
struct BookCorrectionBody {
    std::int32_t fiscal_year = 0;
    std::string stakeholder_id;
    core::Decimal target_opening_balance;
    std::optional<std::string> target_account_id;
    std::string offset_account_id;
    std::optional<std::string> description;
    std::optional<std::string> journal_id;
};
constexpr auto describe(json::Tag<BookCorrectionBody>) {
    using R = BookCorrectionBody;
    return json::record<R>(
        "BookCorrectionBody", json::required("fiscal_year", &R::fiscal_year),
        json::required("stakeholder_id", &R::stakeholder_id),
        json::required("target_opening_balance", &R::target_opening_balance).refused_as(&refuse_target_opening_balance),
        json::optional("target_account_id", &R::target_account_id),
        json::required("offset_account_id", &R::offset_account_id), json::optional("description", &R::description),
        json::optional("journal_id", &R::journal_id));
}

// Body of the year's inventory mutation: the mutation itself, or the closing figure wanted. The
// closing figure is text: it is read only when no mutation is given, and a body with a mutation
// books it whatever the closing figure says.
struct BookInventoryMutationBody {
    std::int32_t fiscal_year = 0;
    std::string voorraad_account_id;
    std::string kostprijs_account_id;
    std::optional<std::string> target_closing_balance;
    std::optional<core::Decimal> mutation_amount;
    std::optional<std::uint8_t> period_number;
    std::optional<std::string> journal_id;
    std::optional<std::string> description;
};
constexpr auto describe(json::Tag<BookInventoryMutationBody>) {
    using R = BookInventoryMutationBody;
    return json::record<R>("BookVoorraadMutationBody", json::required("fiscal_year", &R::fiscal_year),
                           json::required("voorraad_account_id", &R::voorraad_account_id),
                           json::required("kostprijs_account_id", &R::kostprijs_account_id),
                           json::optional("target_closing_balance", &R::target_closing_balance),
                           json::optional("mutation_amount", &R::mutation_amount).refused_as(&refuse_mutation_amount),
                           json::optional("period_number", &R::period_number),
                           json::optional("journal_id", &R::journal_id),
                           json::optional("description", &R::description));
}

// One partner's agreed share of a year: the save body and the list item.
struct ProfitShareRow {
    std::optional<std::int64_t> id;
    std::optional<std::string> company_id;
    std::string stakeholder_id;
    std::int32_t fiscal_year = 0;
    std::string share_pct;
    std::string fixed_interest_amount;
    std::optional<std::string> notes;
};
constexpr auto describe(json::Tag<ProfitShareRow>) {
    using R = ProfitShareRow;
    return json::record<R>("ProfitShareRow", json::optional("id", &R::id).omissible(),
                           json::optional("company_id", &R::company_id).omissible(),
                           json::required("stakeholder_id", &R::stakeholder_id),
                           json::required("fiscal_year", &R::fiscal_year), json::required("share_pct", &R::share_pct),
                           json::defaulted("fixed_interest_amount", &R::fixed_interest_amount, "0"),
                           json::optional("notes", &R::notes).omissible().left_out_of_results_when_absent());
}

// Body of the text save.
struct UpsertTextBody {
    std::string key;
    std::string value;
};
constexpr auto describe(json::Tag<UpsertTextBody>) {
    using R = UpsertTextBody;
    return json::record<R>("UpsertTextBody", json::required("key", &R::key), json::required("value", &R::value));
}

// Query of the default texts.
struct TextDefaultsQuery {
    std::string legal_form;
};
constexpr auto describe(json::Tag<TextDefaultsQuery>) {
    return json::record<TextDefaultsQuery>("TextDefaultsQuery",
                                           json::required("legal_form", &TextDefaultsQuery::legal_form)
                                               .noted("one of \"eenmanszaak\", \"vof\", \"maatschap\", \"cv\", \"bv\", "
                                                      "\"nv\", \"stichting\", \"vereniging\", \"cooperatie\""));
}

// Query of the report data and its PDF.
struct AnnualReportQuery {
    std::int32_t fiscal_year = 0;
    std::optional<bool> post_result_destination;
    std::optional<bool> exclude_result_accounts;
};
constexpr auto describe(json::Tag<AnnualReportQuery>) {
    using R = AnnualReportQuery;
    return json::record<R>("AnnualReportQuery", json::required("fiscal_year", &R::fiscal_year),
                           json::optional("post_result_destination", &R::post_result_destination)
                               .noted("true: the year's result (and the year before's) is added to the liabilities' "
                                      "section \"Eigen vermogen\", the balance after the result's appropriation; "
                                      "default false"),
                           json::optional("exclude_result_accounts", &R::exclude_result_accounts)
                               .noted("true: the exclusion rules of the account rules leave their accounts out of "
                                      "the profit-and-loss groups; default false"));
}

}  // namespace annual_report
