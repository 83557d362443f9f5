#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/domain_error.hpp"
#include "http/lib.hpp"
#include "json/record.hpp"
#include "sql/pool.hpp"

// The anomaly list under "/api/v1/anomalies": the findings of the booking detector on the
// bookings of quarters whose VAT return is not filed yet, learned from the filed ones, over the
// current and four previous fiscal years; less what users dismissed. Reading needs
// "report.view", dismissing "booking.review", both in the company concerned.
namespace routes::anomalies {

// One booking with its findings, each already in its JSON form (never empty).
struct TransactionAnomalies {
    std::int64_t transaction_id = 0;
    std::string date;
    std::string description;
    std::string journal_id;
    std::vector<nlohmann::ordered_json> anomalies;
};

// Returns the company's bookings with undismissed findings, by date then id, newest first, for
// the fiscal years from `from_year` on. Reads only; Storage when a read fails.
[[nodiscard]] core::DomainResult<std::vector<TransactionAnomalies>> collect_anomalies(sqlite::Pool& pool,
                                                                                      std::string_view company_id,
                                                                                      std::int64_t from_year);

// Returns the first fiscal year the list looks at: the fiscal year holding the local day (in the
// company's layout) less four, the calendar year less four where its periods cannot be read.
[[nodiscard]] std::int64_t window_start_year(sqlite::Pool& pool, std::string_view company_id);

// Body of POST "/dismiss".
struct DismissBody {
    std::int64_t transaction_id = 0;
    std::string anomaly_type;
};
constexpr auto describe(json::Tag<DismissBody>) {
    using R = DismissBody;
    return json::record<R>("DismissBody", json::required("transaction_id", &R::transaction_id),
                           json::required("anomaly_type", &R::anomaly_type)
                               .noted("one of \"amount_outlier\", \"account_vat_combo\", \"duplicate_invoice\", "
                                      "\"possible_duplicate\""));
}

// The routes: GET "/" and POST "/dismiss".
[[nodiscard]] api::Router router();

}  // namespace routes::anomalies
