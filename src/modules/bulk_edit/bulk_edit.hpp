#pragma once
// The bulk edit under "/api/v1/bulk-edit" (router nested by module.cpp): a filter
// over one company's booking lines and an action on them. Built so far: the preview and the apply
// of account and VAT-code moves.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "http/lib.hpp"
#include "json/record.hpp"

namespace routes::bulk_edit {

// Which booking lines a bulk edit selects; a present member (also an empty text) is a condition.
struct BulkFilter {
    std::optional<std::string> account_id;
    std::optional<std::string> journal_id;
    std::optional<std::string> date_from;
    std::optional<std::string> date_to;
    std::optional<std::int32_t> fiscal_year;
    std::optional<std::string> relation_id;
};
constexpr auto describe(json::Tag<BulkFilter>) {
    using R = BulkFilter;
    return json::record<R>("BulkFilter", json::optional("account_id", &R::account_id).omissible(),
                           json::optional("journal_id", &R::journal_id).omissible(),
                           json::optional("date_from", &R::date_from).omissible(),
                           json::optional("date_to", &R::date_to).omissible(),
                           json::optional("fiscal_year", &R::fiscal_year).omissible(),
                           json::optional("relation_id", &R::relation_id).omissible());
}

// What a bulk edit does to its selection, tagged by "type".
struct BulkAction {
    struct MoveAccount {
        std::string new_account_id;
    };
    struct ChangeVatCode {
        std::string from_vat_code_id;
        std::string to_vat_code_id;
    };
    struct AddAttachment {
        std::string filename;
        std::string mime_type;
        std::string data_base64;
    };
    struct RecomputeMargin {};
    std::variant<MoveAccount, ChangeVatCode, AddAttachment, RecomputeMargin> value;
};
constexpr auto describe(json::Tag<BulkAction::MoveAccount>) {
    return json::record<BulkAction::MoveAccount>(
        "MoveAccount", json::required("new_account_id", &BulkAction::MoveAccount::new_account_id));
}
constexpr auto describe(json::Tag<BulkAction::ChangeVatCode>) {
    using R = BulkAction::ChangeVatCode;
    return json::record<R>("ChangeVatCode", json::required("from_vat_code_id", &R::from_vat_code_id),
                           json::required("to_vat_code_id", &R::to_vat_code_id));
}
constexpr auto describe(json::Tag<BulkAction::AddAttachment>) {
    using R = BulkAction::AddAttachment;
    return json::record<R>("AddAttachment", json::required("filename", &R::filename),
                           json::required("mime_type", &R::mime_type), json::required("data_base64", &R::data_base64));
}
constexpr auto describe(json::Tag<BulkAction::RecomputeMargin>) {
    return json::record<BulkAction::RecomputeMargin>("RecomputeMargin");
}
constexpr auto describe(json::Tag<BulkAction>) {
    return json::tagged<BulkAction>("BulkAction", "type", &BulkAction::value,
                                    json::alternative<BulkAction::MoveAccount>("move_account"),
                                    json::alternative<BulkAction::ChangeVatCode>("change_vat_code"),
                                    json::alternative<BulkAction::AddAttachment>("add_attachment"),
                                    json::alternative<BulkAction::RecomputeMargin>("recompute_margin"));
}

// The body of the preview and the apply: the filter and the action (the route reads and judges
// the company the body's `company_id` names).
struct BulkRequest {
    BulkFilter filter;
    BulkAction action;
};
constexpr auto describe(json::Tag<BulkRequest>) {
    using R = BulkRequest;
    return json::record<R>("BulkRequest", json::defaulted("filter", &R::filter), json::required("action", &R::action));
}

// One selected line of the sample.
struct BulkPreviewRow {
    std::int64_t transaction_id = 0;
    std::string date;
    std::string journal_id;
    std::string description;
    std::string line_account_id;
    core::Decimal line_amount;
    std::string debit_credit;
    std::int32_t fiscal_year = 0;
    std::int32_t period_number = 0;
    bool period_closed = false;
};
constexpr auto describe(json::Tag<BulkPreviewRow>) {
    using R = BulkPreviewRow;
    return json::record<R>(
        "BulkPreviewRow", json::required("transaction_id", &R::transaction_id), json::required("date", &R::date),
        json::required("journal_id", &R::journal_id), json::required("description", &R::description),
        json::required("line_account_id", &R::line_account_id), json::required("line_amount", &R::line_amount),
        json::required("debit_credit", &R::debit_credit), json::required("fiscal_year", &R::fiscal_year),
        json::required("period_number", &R::period_number), json::required("period_closed", &R::period_closed));
}

// The selection of a filter: its counts and the newest lines.
struct Selection {
    std::int64_t transaction_count = 0;
    std::int64_t line_count = 0;
    std::int64_t closed_period_count = 0;
    std::vector<BulkPreviewRow> sample;
};

// Returns the warning keys shown before the action is applied; pure.
[[nodiscard]] std::vector<std::string> preview_warnings(const BulkAction& action);

// POST /preview: counts, the 50 newest selected lines and the warnings; writes nothing.
[[nodiscard]] api::HandlerResult preview(api::Context& ctx, api::Json<BulkRequest> body);

// Returns the (year, month) of the year and month texts of a margin goods month, or nullopt when
// either is absent or does not read as a 32-bit whole number; pure.
[[nodiscard]] std::optional<std::pair<std::int32_t, std::int32_t>> margin_month_from_texts(
    const std::optional<std::string>& year_text, const std::optional<std::string>& month_text);

// POST /apply: moves accounts ("move_account") or VAT lines ("change_vat_code"), refused whole
// when a selected line lies in a closed period, or attaches one document to every selected
// booking ("add_attachment"), or recomputes the margin totals of every month with margin goods in
// the filter's dates ("recompute_margin"); each in one write transaction, all or nothing.
[[nodiscard]] api::HandlerResult apply(api::Context& ctx, api::Json<BulkRequest> body);

// Returns the router the module nests at "/api/v1/bulk-edit".
[[nodiscard]] api::Router router();

}  // namespace routes::bulk_edit
