/*
 * Answers two routes: one lists bookings that look wrong, the other dismisses one kind of finding
 * on one booking. The listing asks window_start_year for its first year and hands it to
 * collect_anomalies, which streams the ledger lines into the detector's form, marks bookings
 * outside filed VAT returns as open, runs the detector, drops dismissed findings, then adds
 * booking heads and relation names. Dismissals are the state the two routes share: dismiss_anomaly
 * stores booking id and kind, and a later listing leaves out findings with that same pair.
 */
#include "modules/collaboration/anomalies.hpp"

#include <algorithm>
#include <chrono>
#include <map>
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
#include "modules/ledger/public/periods.hpp"
#include "modules/ledger/public/reads.hpp"
#include "modules/relations/public/lookup.hpp"
#include "modules/vat/public/filing.hpp"

namespace routes::anomalies {

namespace {

using Json = nlohmann::ordered_json;
namespace detector = journal::anomaly;

// The kinds a caller may dismiss. The spelling has to equal what detector::kind_name gives for a
// finding, since collect_anomalies compares the two as text; a kind spelled otherwise would be
// stored and hide nothing.
constexpr std::string_view kinds[] = {"amount_outlier", "account_vat_combo", "duplicate_invoice", "possible_duplicate"};

// Negative figures read as 0; two places, cut rather than rounded, so a bound is never shown
// beyond what it is.
std::string money_text(const core::Decimal& value) {
    const core::Decimal shown = value.is_negative() ? core::Decimal{} : value;
    // 12.349 becomes 12.34 and -5 becomes zero. A value that cannot be rescaled is shown with its
    // full text, so the finding still gets its figure.
    auto cut = shown.rescale(2, core::Decimal::RoundingMode::TowardZero);
    return cut ? cut->to_string() : shown.to_string();
}

// A missing key gives an empty text: an account without a description or a relation without a name
// still leaves its finding in the list.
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
    // This is the ordered object's underlying list, where emplace_back does not look for a key
    // that is already there, so the keys added in one branch must differ.
    auto& members = object.get_ref<Json::object_t&>();
    // Six is the longest case: the type plus five members, for an amount outlier or the kind in
    // the last branch; the other two fill five.
    members.reserve(6);
    const auto add = [&](const char* key, Json value) { members.emplace_back(key, std::move(value)); };
    add("type", detector::kind_name(finding));
    std::visit(
        [&](const auto& f) {
            using F = std::decay_t<decltype(f)>;
            // The branch is chosen at compile time, so members a kind does not have are never
            // touched. The final else takes whatever kind remains; a new kind with other members
            // needs a branch of its own before it.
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

// A dismissal by booking and kind.
struct DismissedHash {
    // The standard library has no hash for a pair, so the two parts are hashed apart and mixed. A
    // clash costs one more comparison and no wrong match.
    std::size_t operator()(const std::pair<std::int64_t, std::string>& key) const noexcept {
        return std::hash<std::int64_t>{}(key.first) * 31 + std::hash<std::string>{}(key.second);
    }
};

api::Response json_answer(const Json& value) { return api::Response::json(200, value.dump()); }

api::HandlerResult list_anomalies(api::Context& ctx) {
    const std::string& company = ctx.company_id();
    auto found = collect_anomalies(ctx.pool(), company, window_start_year(ctx.pool(), company));
    if (!found) return std::unexpected(api::ApiError(std::move(found.error())));
    Json items = Json::array();
    for (auto& entry : *found) {
        items.push_back(Json{{"transaction_id", entry.transaction_id},
                             {"date", std::move(entry.date)},
                             {"description", std::move(entry.description)},
                             {"journal_id", std::move(entry.journal_id)},
                             {"anomalies", std::move(entry.anomalies)}});
    }
    // Read before items is moved into the answer: the braces are evaluated left to right, so the
    // moved list would no longer give its count. It counts bookings, not findings: one booking
    // with three findings adds 1.
    const auto total = items.size();
    return json_answer(Json{{"items", std::move(items)}, {"total", total}});
}

api::HandlerResult dismiss_anomaly(api::Context& ctx, api::Json<DismissBody> body) {
    // Tested before the store is called, so an unknown kind leaves no row behind.
    if (std::find(std::begin(kinds), std::end(kinds), body->anomaly_type) == std::end(kinds)) {
        return std::unexpected(api::ApiError(core::DomainError::validation("error.invalid_anomaly_type")));
    }
    const std::string& company = ctx.company_id();  // the body's, where the route judged "booking.review"
    const auto user = permissions::check::session_user(ctx);
    auto stored = journal::anomaly_dismissals::dismiss(ctx.pool(), company, body->transaction_id, body->anomaly_type,
                                                       user, core::clock::now_sql_text());
    if (!stored) return std::unexpected(api::ApiError(std::move(stored.error())));
    return json_answer(Json{{"status", "dismissed"}});
}

}  // namespace

std::int64_t window_start_year(sqlite::Pool& pool, std::string_view company_id) {
    const core::Date today = core::clock::today_local();
    const auto place = ledger::periods::period_holding(pool, company_id, today);
    // Four years back plus the current one makes five: in fiscal year 2024 the window starts at
    // 2020. The company's own layout decides, so a day in January 2024 that still belongs to
    // fiscal year 2023 gives 2019.
    return (place ? place->fiscal_year : today.year()) - 4;
}

core::DomainResult<std::vector<TransactionAnomalies>> collect_anomalies(sqlite::Pool& pool, std::string_view company_id,
                                                                        std::int64_t from_year) {
    auto vat_accounts = vat::filing::vat_accounts(pool, company_id);
    if (!vat_accounts) return std::unexpected(std::move(vat_accounts.error()));
    auto filed = vat::filing::filed_returns(pool, company_id);
    if (!filed) return std::unexpected(std::move(filed.error()));
    std::unordered_set<std::int64_t> open_transactions;
    std::unordered_map<std::string, std::string> account_descriptions;
    std::unordered_map<std::string, detector::LineCategory> categories;
    std::vector<detector::AnomalyLine> lines;
    auto expected = ledger::reads::line_count(pool, company_id);
    if (!expected) return std::unexpected(std::move(expected.error()));
    lines.reserve(static_cast<std::size_t>(*expected));
    // A booking's lines follow each other: its date is read once, at its first line.
    std::optional<std::int64_t> last_booking;
    core::Date booking_date;
    // Each line is turned into the detector's own as it is read: kept whole until the read ends,
    // a million lines held several hundred megabytes.
    auto read = ledger::reads::for_each_review_line(pool, company_id, from_year, [&](ledger::reads::ReviewLine& row) {
        // An account's category and description are settled at its first line.
        auto [known, first] = categories.try_emplace(row.account_id, detector::LineCategory::Other);
        if (first) {
            // The VAT test goes first: an account in the VAT set is a VAT account even if its type
            // is ProfitLoss. Accounts in neither group keep Other.
            if (vat_accounts->contains(row.account_id)) {
                known->second = detector::LineCategory::VatAccount;
            } else if (row.account_type == "ProfitLoss") {
                known->second = detector::LineCategory::ProfitLoss;
            }
            if (row.account_description) account_descriptions.try_emplace(row.account_id, *row.account_description);
        }
        // last_booking is empty before the first line, so that line differs from it and sets the
        // date. A booking's further lines reuse booking_date, which is why it lives outside the
        // callback.
        if (last_booking != row.transaction_id) {
            last_booking = row.transaction_id;
            // The date is the booking's, so one look per booking settles it. A return is filed
            // per calendar month or quarter, so the date's month names it whatever month the
            // fiscal year starts in; a booking whose date does not read is open.
            const auto date = core::Date::parse(row.date);
            const bool in_filed = date && filed->covers(*date);
            if (!in_filed) open_transactions.insert(row.transaction_id);
            booking_date = date ? *date : core::Date{};
        }
        // The texts are moved out of the row last: the account id is still needed above for the
        // category, the description and the VAT test.
        lines.push_back(detector::AnomalyLine{std::move(row.account_id), std::move(row.relation_id),
                                              std::move(row.invoice_ref), row.transaction_id, row.amount, booking_date,
                                              known->second, row.side});
    });
    if (!read) return std::unexpected(std::move(read.error()));
    const auto findings = detector::detect_anomalies(lines, open_transactions);
    lines = {};

    auto dismissals = journal::anomaly_dismissals::dismissed(pool, company_id);
    if (!dismissals) return std::unexpected(std::move(dismissals.error()));
    std::unordered_set<std::pair<std::int64_t, std::string>, DismissedHash> dismissed;
    for (auto& dismissal : *dismissals) dismissed.emplace(dismissal.transaction_id, std::move(dismissal.anomaly_type));
    // The undismissed findings by booking, in the order the detector gave them.
    std::map<std::int64_t, std::vector<const detector::Anomaly*>> flagged;
    for (const auto& finding : findings) {
        const std::int64_t id = transaction_of(finding);
        // Findings are dismissed per kind: with duplicate_invoice dismissed on booking 7, an
        // amount_outlier on 7 still shows. The empty test spares building a key text per finding
        // when nothing was dismissed.
        if (!dismissed.empty() && dismissed.contains({id, std::string(detector::kind_name(finding))})) continue;
        // Points into findings, which must therefore stay alive and unchanged until the entries
        // are built.
        flagged[id].push_back(&finding);
    }
    std::vector<std::int64_t> ids;
    ids.reserve(flagged.size());
    // A map walks its keys in order, so the ids come out ascending and without repeats, and one
    // call can fetch the heads for them.
    for (const auto& [id, found] : flagged) ids.push_back(id);
    auto heads = ledger::reads::booking_heads(pool, company_id, ids);
    if (!heads) return std::unexpected(std::move(heads.error()));
    auto relation_names = relations::lookup::names(pool, company_id);
    if (!relation_names) return std::unexpected(relation_names.error());

    std::vector<TransactionAnomalies> entries;
    entries.reserve(heads->size());
    for (auto& head : *heads) {
        TransactionAnomalies entry{
            head.id, std::move(head.date), std::move(head.description), std::move(head.journal_id), {}};
        // The ids asked for are the keys of flagged, so at() finds the findings of a returned
        // head. A booking for which no head came back gets no entry.
        for (const detector::Anomaly* finding : flagged.at(head.id)) {
            entry.anomalies.push_back(finding_to_json(*finding, account_descriptions, *relation_names));
        }
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const TransactionAnomalies& a, const TransactionAnomalies& b) {
        // The dates are compared as text, which matches day order as long as they are written year
        // first, as in 2024-03-09. On one day the higher id leads: 12 before 7.
        if (a.date != b.date) return a.date > b.date;
        return a.transaction_id > b.transaction_id;
    });
    return entries;
}

api::Router router() {
    api::Router r;
    r.get("/", &list_anomalies)
        .needs("report.view")
        .describe(
            "Lists the bookings of the last five years that look wrong, newest first, each with its undismissed "
            "findings, and their `total`.");
    r.post("/dismiss", &dismiss_anomaly)
        .needs("booking.review")
        .company_from(api::in_body())
        .describe(
            "Dismisses one kind of finding on one booking, so it is no longer listed, and answers `{\"status\": "
            "\"dismissed\"}`.");
    return r;
}

}  // namespace routes::anomalies
