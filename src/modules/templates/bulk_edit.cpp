#include "modules/templates/bulk_edit.hpp"

#include <utility>

#include "http/error.hpp"
#include "http/guards.hpp"
#include "modules/templates/store.hpp"
#include "server/route_table.hpp"

namespace routes::bulk_edit {
namespace {

namespace store = ::templates::store;

struct BulkPreviewResponse {
    std::int64_t transaction_count = 0;
    std::int64_t line_count = 0;
    std::int64_t closed_period_count = 0;
    std::vector<BulkPreviewRow> sample;
    std::vector<std::string> warnings;
};
constexpr auto describe(json::Tag<BulkPreviewResponse>) {
    using R = BulkPreviewResponse;
    return json::record<R>("BulkPreviewResponse", json::required("transaction_count", &R::transaction_count),
                           json::required("line_count", &R::line_count),
                           json::required("closed_period_count", &R::closed_period_count),
                           json::required("sample", &R::sample), json::required("warnings", &R::warnings));
}

constexpr std::int64_t sample_limit = 50;

}  // namespace

std::vector<std::string> preview_warnings(const BulkAction& action) {
    struct Warnings {
        std::vector<std::string> operator()(const BulkAction::MoveAccount&) const {
            return {"warning.bulk_edit.move_account_balance_shift"};
        }
        std::vector<std::string> operator()(const BulkAction::ChangeVatCode&) const {
            return {"warning.bulk_edit.vat_no_rate_change"};
        }
        std::vector<std::string> operator()(const BulkAction::AddAttachment&) const {
            return {"warning.bulk_edit.attachment_per_transaction"};
        }
        std::vector<std::string> operator()(const BulkAction::RecomputeMargin&) const { return {}; }
    };
    return std::visit(Warnings{}, action.value);
}

api::HandlerResult preview(api::Context& ctx, api::Json<BulkRequest> body) {
    auto company = routes::require_company_access(
        ctx, body->company_id ? std::optional<std::string_view>(*body->company_id) : std::nullopt);
    if (!company) return std::unexpected(company.error());
    if (std::holds_alternative<BulkAction::RecomputeMargin>(body->action.value)) {
        auto goods = store::count_margin_goods(ctx.pool(), *company, body->filter);
        if (!goods) return std::unexpected(::storage_error_from_db(goods.error()));
        return api::record_response(BulkPreviewResponse{*goods, 0, 0, {}, {}});
    }
    BulkFilter filter = body->filter;
    if (const auto* change = std::get_if<BulkAction::ChangeVatCode>(&body->action.value)) {
        auto accounts = store::vat_code_accounts(ctx.pool(), *company, change->from_vat_code_id);
        if (!accounts) return std::unexpected(::storage_error_from_db(accounts.error()));
        if (!*accounts) {
            return std::unexpected(
                core::DomainError::validation("error.bulk_edit.vat_code_missing|code=" + change->from_vat_code_id));
        }
        filter.account_id = (*accounts)->to_pay_account_id.value_or("");
    }
    auto selection = store::select_lines(ctx.pool(), *company, filter, sample_limit);
    if (!selection) return std::unexpected(::storage_error_from_db(selection.error()));
    return api::record_response(BulkPreviewResponse{selection->transaction_count, selection->line_count,
                                                    selection->closed_period_count, std::move(selection->sample),
                                                    preview_warnings(body->action)});
}

}  // namespace routes::bulk_edit

api::Router routes::bulk_edit::router() {
    api::Router r;
    r.post("/preview", &preview);
    return r;
}
