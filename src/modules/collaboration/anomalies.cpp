#include "modules/collaboration/anomalies.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/clock.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "json/query.hpp"
#include "modules/journal/public/anomaly.hpp"
#include "modules/journal/public/anomaly_dismissals.hpp"
#include "modules/ledger/public/reads.hpp"
#include "modules/relations/public/lookup.hpp"
#include "modules/vat/public/filing.hpp"

namespace routes::anomalies {

namespace {

using Json = nlohmann::ordered_json;
namespace detector = journal::anomaly;

constexpr std::string_view kinds[] = {"amount_outlier", "account_vat_combo", "duplicate_invoice", "possible_duplicate"};

// Negative figures read as 0; two places, cut rather than rounded, so a bound is never shown
// beyond what it is.
std::string money_text(const core::Decimal& value) {
    const core::Decimal shown = value.is_negative() ? core::Decimal{} : value;
    auto cut = shown.rescale(2, core::Decimal::RoundingMode::TowardZero);
    return cut ? cut->to_string() : shown.to_string();
}

std::string text_in(const std::unordered_map<std::string, std::string>& map, const std::string& key) {
    auto found = map.find(key);
    return found == map.end() ? std::string() : found->second;
}

Json finding_to_json(const detector::Anomaly& finding,
                     const std::unordered_map<std::string, std::string>& account_descriptions,
                     const std::unordered_map<std::string, std::string>& relation_names) {
    Json object{{"type", detector::kind_name(finding)}};
    std::visit(
        [&](const auto& f) {
            using F = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<F, detector::AmountOutlier>) {
                object["account_id"] = f.account_id;
                object["account_description"] = text_in(account_descriptions, f.account_id);
                object["amount"] = money_text(f.amount);
                object["typical_low"] = money_text(f.typical_low);
                object["typical_high"] = money_text(f.typical_high);
            } else if constexpr (std::is_same_v<F, detector::AccountVatCombo>) {
                object["account_id"] = f.account_id;
                object["account_description"] = text_in(account_descriptions, f.account_id);
                object["vat_accounts"] = f.vat_accounts;
                object["usual_vat_accounts"] = f.usual_vat_accounts;
            } else if constexpr (std::is_same_v<F, detector::DuplicateInvoice>) {
                object["relation_id"] = f.relation_id;
                object["relation_name"] = text_in(relation_names, f.relation_id);
                object["invoice_ref"] = f.invoice_ref;
                object["other_transaction_id"] = f.other_transaction_id;
            } else {
                object["relation_id"] = f.relation_id;
                object["relation_name"] = text_in(relation_names, f.relation_id);
                object["amount"] = money_text(f.amount);
                object["other_transaction_id"] = f.other_transaction_id;
                object["days_apart"] = f.days_apart;
            }
        },
        finding);
    return object;
}

std::int64_t transaction_of(const detector::Anomaly& finding) {
    return std::visit([](const auto& f) { return f.transaction_id; }, finding);
}

struct Head {
    std::string date;
    std::string description;
    std::string journal_id;
};

struct PairHash {
    std::size_t operator()(const std::pair<std::int64_t, std::string>& key) const noexcept {
        return std::hash<std::int64_t>{}(key.first) * 31 + std::hash<std::string>{}(key.second);
    }
};

api::Response json_answer(const Json& value) { return api::Response::json(200, value.dump()); }

api::HandlerResult list_anomalies(api::Context& ctx, api::Query<json::CompanyQuery> query) {
    const std::string company = query->company_id.value_or("default");
    auto found = collect_anomalies(ctx.pool(), company, window_start_year());
    if (!found) return std::unexpected(api::ApiError(std::move(found.error())));
    Json items = Json::array();
    for (auto& entry : *found) {
        items.push_back(Json{{"transaction_id", entry.transaction_id},
                             {"date", std::move(entry.date)},
                             {"description", std::move(entry.description)},
                             {"journal_id", std::move(entry.journal_id)},
                             {"anomalies", std::move(entry.anomalies)}});
    }
    const auto total = items.size();
    return json_answer(Json{{"items", std::move(items)}, {"total", total}});
}

api::HandlerResult dismiss_anomaly(api::Context& ctx, api::Json<DismissBody> body) {
    if (std::find(std::begin(kinds), std::end(kinds), body->anomaly_type) == std::end(kinds)) {
        return std::unexpected(api::ApiError(core::DomainError::validation("error.invalid_anomaly_type")));
    }
    std::optional<std::string_view> requested;
    if (body->company_id) requested = *body->company_id;
    auto company = routes::require_company_permission(ctx, requested, "booking.review");
    if (!company) return std::unexpected(std::move(company.error()));
    const auto user = permissions::check::session_user(ctx);
    auto stored = journal::anomaly_dismissals::dismiss(ctx.pool(), *company, body->transaction_id, body->anomaly_type,
                                                       user, core::clock::now_sql_text());
    if (!stored) return std::unexpected(api::ApiError(std::move(stored.error())));
    return json_answer(Json{{"status", "dismissed"}});
}

}  // namespace

std::int64_t window_start_year() { return core::clock::today_local().year() - 4; }

core::DomainResult<std::vector<TransactionAnomalies>> collect_anomalies(sqlite::Pool& pool, std::string_view company_id,
                                                                        std::int64_t from_year) {
    auto vat_accounts = vat::filing::vat_accounts(pool, company_id);
    if (!vat_accounts) return std::unexpected(std::move(vat_accounts.error()));
    auto filed = vat::filing::filed_quarters(pool, company_id);
    if (!filed) return std::unexpected(std::move(filed.error()));
    std::unordered_set<std::int64_t> open_transactions;
    std::unordered_map<std::string, std::string> account_descriptions;
    // By booking key, as the lines come: a booking's lines follow each other, so its head is
    // kept once, and a flat list spares a node per booking.
    std::vector<std::pair<std::int64_t, Head>> heads;
    core::Date head_date;  // the date of the booking heads holds last
    std::vector<detector::AnomalyLine> lines;
    // Each line is turned into the detector's own as it is read: kept whole until the read ends,
    // a million lines held several hundred megabytes, and their cost grew faster than the lines.
    auto read = ledger::reads::for_each_review_line(pool, company_id, from_year, [&](ledger::reads::ReviewLine& row) {
        detector::LineCategory category = detector::LineCategory::Other;
        if (vat_accounts->contains(row.account_id)) {
            category = detector::LineCategory::VatAccount;
        } else if (row.account_type == "ProfitLoss") {
            category = detector::LineCategory::ProfitLoss;
        }
        const std::int64_t quarter = (row.period_number - 1) / 3 + 1;
        if (!filed->contains({row.fiscal_year, quarter})) open_transactions.insert(row.transaction_id);
        if (row.account_description) account_descriptions.try_emplace(row.account_id, *row.account_description);
        if (heads.empty() || heads.back().first != row.transaction_id) {
            const auto date = core::Date::parse(row.date);
            head_date = date ? *date : core::Date{};
            heads.emplace_back(row.transaction_id,
                               Head{std::move(row.date), std::move(row.description), std::move(row.journal_id)});
        }
        lines.push_back(detector::AnomalyLine{std::move(row.account_id), std::move(row.relation_id),
                                              std::move(row.invoice_ref), row.transaction_id, row.amount, head_date,
                                              category});
    });
    if (!read) return std::unexpected(std::move(read.error()));
    auto relation_names = relations::lookup::names(pool, company_id);
    if (!relation_names) return std::unexpected(relation_names.error());
    // The first head read of a booking stands, whatever order the lines came in.
    const auto by_id = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(heads.begin(), heads.end(), by_id)) {
        std::stable_sort(heads.begin(), heads.end(), by_id);
        heads.erase(
            std::unique(heads.begin(), heads.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
            heads.end());
    }
    // The keys apart from the heads, so that a look-up searches a few megabytes, not the heads.
    std::vector<std::int64_t> head_ids;
    head_ids.reserve(heads.size());
    for (const auto& [id, head] : heads) head_ids.push_back(id);
    const auto findings = detector::detect_anomalies(lines, open_transactions);

    auto dismissals = journal::anomaly_dismissals::dismissed(pool, company_id);
    if (!dismissals) return std::unexpected(std::move(dismissals.error()));
    std::unordered_set<std::pair<std::int64_t, std::string>, PairHash> dismissed;
    for (auto& dismissal : *dismissals) dismissed.emplace(dismissal.transaction_id, std::move(dismissal.anomaly_type));

    std::vector<TransactionAnomalies> entries;
    std::unordered_map<std::int64_t, std::size_t> entry_of;
    for (const auto& finding : findings) {
        const std::int64_t id = transaction_of(finding);
        if (dismissed.contains({id, std::string(detector::kind_name(finding))})) continue;
        const auto found = std::lower_bound(head_ids.begin(), head_ids.end(), id);
        if (found == head_ids.end() || *found != id) continue;
        const auto head = heads.begin() + (found - head_ids.begin());
        auto [slot, created] = entry_of.try_emplace(id, entries.size());
        if (created) {
            entries.push_back(
                TransactionAnomalies{id, head->second.date, head->second.description, head->second.journal_id, {}});
        }
        entries[slot->second].anomalies.push_back(finding_to_json(finding, account_descriptions, *relation_names));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        if (a.date != b.date) return a.date > b.date;
        return a.transaction_id > b.transaction_id;
    });
    return entries;
}

api::Router router() {
    api::Router r;
    r.get("/", &list_anomalies).needs("report.view");
    r.post("/dismiss", &dismiss_anomaly).needs_in_named_company("booking.review");
    return r;
}

}  // namespace routes::anomalies
