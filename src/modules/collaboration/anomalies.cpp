#include "modules/collaboration/anomalies.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/clock.hpp"
#include "core/large_blocks.hpp"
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
    // The members are appended in their order to a list sized for them: each key is new, so the
    // search operator[] makes for it finds nothing, and the list would grow four times.
    Json object = Json::object();
    auto& members = object.get_ref<Json::object_t&>();
    members.reserve(6);
    const auto add = [&](const char* key, Json value) { members.emplace_back(key, std::move(value)); };
    add("type", detector::kind_name(finding));
    std::visit(
        [&](const auto& f) {
            using F = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<F, detector::AmountOutlier>) {
                add("account_id", f.account_id);
                add("account_description", text_in(account_descriptions, f.account_id));
                add("amount", money_text(f.amount));
                add("typical_low", money_text(f.typical_low));
                add("typical_high", money_text(f.typical_high));
            } else if constexpr (std::is_same_v<F, detector::AccountVatCombo>) {
                add("account_id", f.account_id);
                add("account_description", text_in(account_descriptions, f.account_id));
                add("vat_accounts", f.vat_accounts);
                add("usual_vat_accounts", f.usual_vat_accounts);
            } else if constexpr (std::is_same_v<F, detector::DuplicateInvoice>) {
                add("relation_id", f.relation_id);
                add("relation_name", text_in(relation_names, f.relation_id));
                add("invoice_ref", f.invoice_ref);
                add("other_transaction_id", f.other_transaction_id);
            } else {
                add("relation_id", f.relation_id);
                add("relation_name", text_in(relation_names, f.relation_id));
                add("amount", money_text(f.amount));
                add("other_transaction_id", f.other_transaction_id);
                add("days_apart", f.days_apart);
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

// A dismissal by booking and the place of its kind in `kinds`.
struct DismissedHash {
    std::size_t operator()(const std::pair<std::int64_t, std::size_t>& key) const noexcept {
        return std::hash<std::int64_t>{}(key.first) * 31 + key.second;
    }
};

std::size_t kind_place(std::string_view kind) {
    return static_cast<std::size_t>(std::find(std::begin(kinds), std::end(kinds), kind) - std::begin(kinds));
}

api::Response json_answer(const Json& value) { return api::Response::json(200, value.dump()); }

api::HandlerResult list_anomalies(api::Context& ctx, api::Query<json::CompanyQuery>) {
    const std::string& company = ctx.company_id();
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
    std::unordered_map<std::string, detector::LineCategory> categories;
    // By booking key, as the lines come: a booking's lines follow each other, so its head is
    // kept once, and a flat list spares a node per booking.
    core::LargeVector<std::pair<std::int64_t, Head>> heads;
    core::Date head_date;  // the date of the booking heads holds last
    core::LargeVector<detector::AnomalyLine> lines;
    // Room for every line at once: grown as they came, a million lines were copied twice over
    // into freshly mapped memory on every request.
    auto expected = ledger::reads::line_count(pool, company_id);
    if (!expected) return std::unexpected(std::move(expected.error()));
    lines.reserve(static_cast<std::size_t>(*expected));
    // Each line is turned into the detector's own as it is read: kept whole until the read ends,
    // a million lines held several hundred megabytes, and their cost grew faster than the lines.
    auto read = ledger::reads::for_each_review_line(pool, company_id, from_year, [&](ledger::reads::ReviewLine& row) {
        // An account's category and description are settled at its first line.
        auto [known, first] = categories.try_emplace(row.account_id, detector::LineCategory::Other);
        if (first) {
            if (vat_accounts->contains(row.account_id)) {
                known->second = detector::LineCategory::VatAccount;
            } else if (row.account_type == "ProfitLoss") {
                known->second = detector::LineCategory::ProfitLoss;
            }
            if (row.account_description) account_descriptions.try_emplace(row.account_id, *row.account_description);
        }
        const detector::LineCategory category = known->second;
        const std::int64_t quarter = (row.period_number - 1) / 3 + 1;
        if (heads.empty() || heads.back().first != row.transaction_id) {
            // The year and period are the booking's, so one look per booking settles it.
            if (!filed->contains({row.fiscal_year, quarter})) open_transactions.insert(row.transaction_id);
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
    core::LargeVector<std::int64_t> head_ids;
    head_ids.reserve(heads.size());
    for (const auto& [id, head] : heads) head_ids.push_back(id);
    const auto findings = detector::detect_anomalies(lines, open_transactions);

    auto dismissals = journal::anomaly_dismissals::dismissed(pool, company_id);
    if (!dismissals) return std::unexpected(std::move(dismissals.error()));
    // Keyed by the kind's place, so that no finding builds its kind's name to be looked up; a
    // dismissal of a kind the detector does not have matches nothing, as before.
    std::unordered_set<std::pair<std::int64_t, std::size_t>, DismissedHash> dismissed;
    for (const auto& dismissal : *dismissals) {
        if (const auto place = kind_place(dismissal.anomaly_type); place < std::size(kinds))
            dismissed.emplace(dismissal.transaction_id, place);
    }

    std::vector<TransactionAnomalies> entries;
    std::unordered_map<std::int64_t, std::size_t> entry_of;
    for (const auto& finding : findings) {
        const std::int64_t id = transaction_of(finding);
        if (!dismissed.empty() && dismissed.contains({id, finding.index()})) continue;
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
    // Ordered by their places, then moved once into that order: sorted whole, every step of the
    // merge moved an entry with its texts and findings.
    std::vector<std::size_t> places(entries.size());
    for (std::size_t at = 0; at < places.size(); ++at) places[at] = at;
    std::stable_sort(places.begin(), places.end(), [&](std::size_t a, std::size_t b) {
        if (entries[a].date != entries[b].date) return entries[a].date > entries[b].date;
        return entries[a].transaction_id > entries[b].transaction_id;
    });
    std::vector<TransactionAnomalies> ordered;
    ordered.reserve(entries.size());
    for (const std::size_t at : places) ordered.push_back(std::move(entries[at]));
    return ordered;
}

api::Router router() {
    api::Router r;
    r.get("/", &list_anomalies)
        .needs("report.view")
        .describe(
            "Lists the bookings of the last five years that look wrong, newest first, each with its undismissed "
            "findings, and their `total`.");
    r.post("/dismiss", &dismiss_anomaly)
        .needs_in_named_company("booking.review")
        .describe(
            "Dismisses one kind of finding on one booking, so it is no longer listed, and answers `{\"status\": "
            "\"dismissed\"}`.");
    return r;
}

}  // namespace routes::anomalies
