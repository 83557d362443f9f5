#pragma once
// The bodies and queries of the budget routes with their member tables. Optional text fields
// read absent or null as none. The company is the route's (the request's, or a body's
// `company_id`), judged by the framework, so the records leave it out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace budgets {

// Body of the single save.
struct UpsertBody {
    std::int32_t fiscal_year = 0;
    std::string account_id;
    std::uint8_t month = 0;
    std::string amount;
    std::optional<std::string> note;
};
constexpr auto describe(json::Tag<UpsertBody>) {
    using R = UpsertBody;
    return json::record<R>("UpsertBody", json::required("fiscal_year", &R::fiscal_year),
                           json::required("account_id", &R::account_id), json::required("month", &R::month),
                           json::required("amount", &R::amount), json::optional("note", &R::note));
}

// One cell of a bulk save.
struct BulkItem {
    std::string account_id;
    std::uint8_t month = 0;
    std::string amount;
    std::optional<std::string> note;
};
constexpr auto describe(json::Tag<BulkItem>) {
    using R = BulkItem;
    return json::record<R>("BulkItem", json::required("account_id", &R::account_id), json::required("month", &R::month),
                           json::required("amount", &R::amount), json::optional("note", &R::note));
}

// Body of the bulk save.
struct BulkBody {
    std::int32_t fiscal_year = 0;
    std::vector<BulkItem> items;
};
constexpr auto describe(json::Tag<BulkBody>) {
    using R = BulkBody;
    return json::record<R>("BulkBody", json::required("fiscal_year", &R::fiscal_year),
                           json::required("items", &R::items));
}

// Query of the delete.
struct BudgetDeleteQuery {
    std::int32_t fiscal_year = 0;
    std::string account_id;
    std::uint8_t month = 0;
};
constexpr auto describe(json::Tag<BudgetDeleteQuery>) {
    using R = BudgetDeleteQuery;
    return json::record<R>("BudgetDeleteQuery", json::required("fiscal_year", &R::fiscal_year),
                           json::required("account_id", &R::account_id), json::required("month", &R::month));
}

// Query of the variance table.
struct BudgetVarianceQuery {
    std::int32_t year = 0;
    std::optional<std::string> account_id;
};
constexpr auto describe(json::Tag<BudgetVarianceQuery>) {
    using R = BudgetVarianceQuery;
    return json::record<R>("BudgetVarianceQuery", json::required("year", &R::year),
                           json::optional("account_id", &R::account_id));
}

// Body of the copy between years; the multiplier travels as text.
struct CopyFromBody {
    std::int32_t source_year = 0;
    std::int32_t target_year = 0;
    std::optional<std::string> multiplier;
    bool overwrite = false;
};
constexpr auto describe(json::Tag<CopyFromBody>) {
    using R = CopyFromBody;
    return json::record<R>("CopyFromBody", json::required("source_year", &R::source_year),
                           json::required("target_year", &R::target_year), json::optional("multiplier", &R::multiplier),
                           json::defaulted("overwrite", &R::overwrite));
}

// Body of the alert request.
struct AlertParams {
    std::int32_t year = 0;
    std::optional<std::uint8_t> through_month;
    std::optional<std::string> to;
    bool dry_run = false;
};
constexpr auto describe(json::Tag<AlertParams>) {
    using R = AlertParams;
    return json::record<R>("AlertParams", json::required("year", &R::year),
                           json::optional("through_month", &R::through_month), json::optional("to", &R::to),
                           json::defaulted("dry_run", &R::dry_run)
                               .noted("true: the answer lists the lines over budget and no mail is sent"));
}

}  // namespace budgets
