/*
 * Looks at a booking inside its write transaction and adds warnings about likely mistakes without
 * stopping it. The hook reads the company's flags, turns them into a list of checks, runs these in
 * order and appends their findings to the event. Each check receives the same context and compares
 * the booking with keywords or with earlier bookings read over the same connection. A failed
 * history or account read is logged and costs only the findings that depend on it.
 */
#include "modules/journal/checks.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <tuple>

#include "core/log.hpp"
#include "core/text.hpp"
#include "modules/ledger/public/history.hpp"
#include "modules/ledger/public/writer.hpp"
#include "modules/vat/public/payable_accounts.hpp"
#include "shared/settings.hpp"

namespace journal::checks {

namespace {

// A check never fails the booking it looks at: a read it cannot make leaves its findings out,
// and the log says which.
template <class Error>
void log_unread(std::string_view check, std::string_view what, const Error& error) {
    core::log::warn("corvanta::journal::checks", "{}: {} not read, findings left out: {}", check, what,
                    error.to_string());
}

// Accented and plain spellings are both listed because the search compares bytes and does not fold
// accents. Entries must be lower case, since they are searched for in lowered text.
constexpr std::array<std::string_view, 4> explicit_words{"privé", "prive", "personal", "private"};
constexpr std::array<std::string_view, 15> category_words{
    "boodschappen", "supermarkt", "albert heijn", "jumbo", "lidl",        "aldi",       "kleding", "schoenen",
    "h&m",          "zara",       "vakantie",     "hotel", "booking.com", "restaurant", "diner"};

// The message key is built from both names: check "a" with reason "match" gives "check.a.match".
// Renaming a check or a reason therefore changes the key that readers of the warning receive.
Warning make_warning(std::string_view check, Severity severity, std::string_view reason,
                     std::vector<ledger::WarningParam> params) {
    return Warning{std::string(check), severity, "check." + std::string(check) + "." + std::string(reason),
                   std::move(params)};
}

// A window day that cannot be formed (a date at the end of the calendar) skips the check.
std::optional<std::pair<std::string, std::string>> window(const core::Date& date, std::int64_t from, std::int64_t to) {
    // Offsets are in days relative to the booking date, negative ones lying before it. From
    // 2024-07-01, the offsets -180 and -1 give 2024-01-03 and 2024-06-30.
    auto first = date.add_days(from);
    auto last = date.add_days(to);
    if (!first || !last) return std::nullopt;
    return std::pair{first->to_string(), last->to_string()};
}

}  // namespace

// Surrounding space and ASCII case are ignored, so " Yes " is true. Empty or unknown text yields
// `fallback` and not false.
bool parse_flag(std::string_view text, bool fallback) {
    const std::string word = core::ascii_lower(core::trim(text));
    if (word == "1" || word == "true" || word == "yes" || word == "on") return true;
    if (word == "0" || word == "false" || word == "no" || word == "off") return false;
    return fallback;
}

ChecksSettings read_settings(sqlite::Connection& connection, std::string_view company_id) {
    // Read for every booking inside its write transaction: one query for the five flags.
    static constexpr std::array<storage_sqlite::SettingRead, 5> keys{{{"checks_enabled", "true"},
                                                                      {"checks_duplicate_invoice_enabled", "true"},
                                                                      {"checks_private_account_enabled", "true"},
                                                                      {"checks_vat_rate_consistency_enabled", "true"},
                                                                      {"checks_outlier_amount_enabled", "true"}}};
    const auto values = storage_sqlite::get_settings(connection, company_id, keys);
    // The index is the position in `keys`, so reordering that array means reordering the
    // assignments below too. With true as the fallback, a check stays on when its stored text is
    // no known flag word.
    const auto flag = [&](std::size_t index) { return parse_flag(values[index], true); };
    ChecksSettings settings;
    settings.enabled = flag(0);
    settings.duplicate_invoice = flag(1);
    settings.private_account = flag(2);
    settings.vat_rate_consistency = flag(3);
    settings.outlier_amount = flag(4);
    return settings;
}

// The returned pointers refer to function statics that live until the program ends, so callers may
// keep them but must not delete them. The main switch overrides the four single flags: when it is
// off the list is empty.
std::vector<const Check*> enabled_checks(const ChecksSettings& settings) {
    // The checks hold no state, so every booking shares one instance of each.
    static const DuplicateInvoiceCheck duplicate_invoice;
    static const PrivateAccountCheck private_account;
    static const VatRateConsistencyCheck vat_rate_consistency;
    static const OutlierAmountCheck outlier_amount;
    std::vector<const Check*> checks;
    if (!settings.enabled) return checks;
    checks.reserve(4);
    if (settings.duplicate_invoice) checks.push_back(&duplicate_invoice);
    if (settings.private_account) checks.push_back(&private_account);
    if (settings.vat_rate_consistency) checks.push_back(&vat_rate_consistency);
    if (settings.outlier_amount) checks.push_back(&outlier_amount);
    return checks;
}

namespace {

// Appends `found` to `warnings`, taking its storage whole when there is nothing to append to.
void append_warnings(std::vector<Warning>& warnings, std::vector<Warning> found) {
    if (warnings.empty()) {
        warnings = std::move(found);
    } else {
        std::move(found.begin(), found.end(), std::back_inserter(warnings));
    }
}

}  // namespace

// Findings keep the order of `checks`, and within one check the order in which it reported them.
std::vector<Warning> run_checks(std::span<const Check* const> checks, const CheckContext& context) {
    std::vector<Warning> warnings;
    for (const Check* check : checks) append_warnings(warnings, check->run(context));
    return warnings;
}

ledger::BookingHookDeclaration booking_checks_hook() {
    // Both paths of the hook return success, so a finding is advice and does not refuse the
    // booking. With no check enabled it returns before building a context or reading any history.
    return {.stage = ledger::BookingStage::Checks,
            .name = "journal.checks",
            .hook = [](ledger::BookingEvent& event) -> core::DomainResult<void> {
                const auto& booking = event.booking;
                const auto checks = enabled_checks(read_settings(event.connection, booking.company_id));
                if (checks.empty()) return {};
                const CheckContext context{event.connection, booking.company_id, booking, booking.id, event.accounts};
                // Appending keeps the warnings already on the event.
                append_warnings(event.warnings, run_checks(checks, context));
                return {};
            }};
}

std::optional<std::string_view> first_keyword(std::string_view lowered_text,
                                              std::span<const std::string_view> keywords) {
    // The order of the list decides, not the position in the text: "diner in hotel" returns
    // "hotel", which stands earlier among the category words. A match may lie inside a longer
    // word, and the text must already be in lower case.
    for (std::string_view word : keywords) {
        if (lowered_text.find(word) != std::string_view::npos) return word;
    }
    return std::nullopt;
}

std::span<const std::string_view> explicit_keywords() { return explicit_words; }
std::span<const std::string_view> category_keywords() { return category_words; }

// Compares an amount with the median of its history to find a shift of a factor ten or more. With
// the history 10, 20, 30, 40, 50 the median is 30: an amount of 300 is too high with 30 suggested,
// 3 is too low with 30 suggested, and 100 gives no verdict.
std::optional<OutlierVerdict> judge_outlier(const core::Decimal& amount, std::span<const core::Decimal> history) {
    std::vector<core::Decimal> samples;
    for (const auto& value : history) {
        // Zero amounts would pull the median down, so they are dropped before the samples are
        // counted; five entries of which one is zero are too few.
        if (!value.is_zero()) samples.push_back(value);
    }
    if (samples.size() < 5) return std::nullopt;
    std::sort(samples.begin(), samples.end());
    // An even count takes the upper of the two middle values: for six sorted samples that is index
    // 3, the fourth.
    const core::Decimal median = samples[samples.size() / 2];
    const core::Decimal ten = core::Decimal::from_integer(10);
    OutlierVerdict verdict;
    verdict.median = median;
    verdict.samples = samples.size();
    // Both bounds are found by multiplying, which avoids a rounded quotient in the comparison. A
    // product that does not fit leaves its optional empty, and that side is then not reported.
    auto tenfold_median = median.checked_mul(ten);
    auto tenfold_amount = amount.checked_mul(ten);
    if (tenfold_median && amount >= *tenfold_median) {
        verdict.too_high = true;
        auto suggested = amount.checked_div(ten);
        if (!suggested) return std::nullopt;
        verdict.suggested_amount = suggested->round_dp(2);
    } else if (tenfold_amount && *tenfold_amount <= median) {
        verdict.too_high = false;
        verdict.suggested_amount = tenfold_amount->round_dp(2);
    } else {
        return std::nullopt;
    }
    return verdict;
}

// Collects the distinct relation and invoice pairs in order of first appearance. An invoice spread
// over several lines thus leads to one read and at most one warning.
std::vector<std::pair<std::string, std::string>> reference_pairs(const ledger::Transaction& transaction) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& line : transaction.lines) {
        if (!line.relation_id || !line.invoice_ref || line.relation_id->empty() || line.invoice_ref->empty()) continue;
        std::pair pair{*line.relation_id, *line.invoice_ref};
        if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) pairs.push_back(std::move(pair));
    }
    return pairs;
}

// Example: booking 7 of 5 January and booking 12 of 1 February are on the credit side, and booking
// 9 between them is on the debit side. Checking 12 finds 7 as the earliest, on the same side, and
// reports 7. Checking 9 reports nothing, because its side differs from that of 7.
std::vector<Warning> DuplicateInvoiceCheck::run(const CheckContext& context) const {
    std::vector<Warning> warnings;
    const auto pairs = reference_pairs(context.transaction);
    if (pairs.empty()) return warnings;
    const auto days = window(context.transaction.date, -365, 365);
    if (!days) return warnings;
    for (const auto& [relation, invoice] : pairs) {
        // The booking itself is among them (the check runs once its rows are written): its side
        // towards the relation is read as the others' are. The earliest booking (by date, then
        // number) stands on the invoice's side; a payment, a credit note or a reversal names the
        // invoice from the other side and is no second invoice, nor is a second payment.
        auto found = ledger::reads::invoice_bookings(context.connection, context.company_id, days->first, days->second,
                                                     relation, invoice, 1000);
        if (!found) {
            log_unread(name(), "invoice bookings", found.error());
            continue;
        }
        std::optional<formats::DebitCredit> own_side;
        // Points into `found`, which must stay unchanged until the comparison below is done.
        const ledger::reads::DatedBooking* first = nullptr;
        for (const auto& booking : *found) {
            // Without a transaction id, or when the booking is not among the rows, `own_side`
            // stays empty and the pair is skipped.
            if (context.transaction_id && booking.id == *context.transaction_id) own_side = booking.side;
            if (!booking.side) continue;
            if (!first || std::tie(booking.date, booking.id) < std::tie(first->date, first->id)) first = &booking;
        }
        if (!own_side || !first || first->side != own_side) continue;
        std::vector<std::int64_t> matches;
        for (const auto& booking : *found) {
            if (context.transaction_id && booking.id == *context.transaction_id) continue;
            if (booking.side != own_side) continue;
            // The warning names at most five other bookings.
            if (matches.size() == 5) break;
            matches.push_back(booking.id);
        }
        if (matches.empty()) continue;
        warnings.push_back(make_warning(name(), Severity::Warning, "match",
                                        {{"invoice_ref", invoice}, {"relation_id", relation}, {"matches", matches}}));
    }
    return warnings;
}

std::vector<Warning> PrivateAccountCheck::run(const CheckContext& context) const {
    std::vector<Warning> warnings;
    const std::string text = core::to_lower(context.transaction.description);
    bool explicit_found = false;
    // An explicit word in the description is the strongest finding and suppresses the weaker
    // category search further down; the account names are examined either way.
    if (auto word = first_keyword(text, explicit_keywords())) {
        warnings.push_back(make_warning(name(), Severity::Critical, "explicit", {{"keyword", std::string(*word)}}));
        explicit_found = true;
    }
    const auto& lines = context.transaction.lines;
    // Adds one informational warning for each account whose description contains an explicit word,
    // whatever the booking's own description says.
    const auto named_private = [&](std::span<const ledger::reads::AccountName> names) {
        for (const auto& account : names) {
            if (first_keyword(core::to_lower(account.description), explicit_keywords())) {
                warnings.push_back(
                    make_warning(name(), Severity::Info, "account_named_private",
                                 {{"account_id", account.id}, {"account_description", account.description}}));
            }
        }
    };
    // Account names already supplied in the context are used as they are, which saves a query for
    // the booking.
    if (context.accounts) {
        named_private(*context.accounts);
    } else if (!lines.empty()) {
        std::vector<std::string> accounts;
        accounts.reserve(lines.size());
        for (const auto& line : lines) accounts.push_back(line.account_id);
        if (auto names = ledger::reads::account_names(context.connection, context.company_id, accounts)) {
            named_private(*names);
        } else {
            log_unread(name(), "account names", names.error());
        }
    }
    if (!explicit_found) {
        if (auto word = first_keyword(text, category_keywords())) {
            warnings.push_back(
                make_warning(name(), Severity::Warning, "suspicious_category", {{"category", std::string(*word)}}));
        }
    }
    return warnings;
}

// Compares the booking's VAT as a percentage of revenue with the same share in the relation's
// earlier bookings. Credit lines of 21 VAT and 100 revenue give 21; a history of 90 VAT on 1000
// revenue gives 9, and the difference of 12 is reported.
std::vector<Warning> VatRateConsistencyCheck::run(const CheckContext& context) const {
    std::vector<Warning> warnings;
    const auto& lines = context.transaction.lines;
    // The first line that carries a relation decides for the whole booking; if that relation is an
    // empty string, the check ends even when later lines name another.
    auto first =
        std::find_if(lines.begin(), lines.end(), [](const auto& line) { return line.relation_id.has_value(); });
    if (first == lines.end() || first->relation_id->empty()) return warnings;
    const std::string relation = *first->relation_id;

    std::vector<std::string> vat_accounts;
    const auto read_accounts = vat::codes::payable_accounts(context.connection, context.company_id);
    if (read_accounts) {
        vat_accounts = *read_accounts;
    } else {
        log_unread(name(), "VAT accounts", read_accounts.error());
    }
    // If this read fails the list stays empty, no line counts as revenue, and the zero total below
    // ends the check.
    std::vector<std::string> revenue_accounts;
    if (auto ids = ledger::reads::profit_loss_account_ids(context.connection, context.company_id)) {
        revenue_accounts = std::move(*ids);
    } else {
        log_unread(name(), "revenue accounts", ids.error());
    }
    const auto contains = [](const std::vector<std::string>& list, const std::string& id) {
        return std::find(list.begin(), list.end(), id) != list.end();
    };
    core::Decimal vat_total;
    core::Decimal revenue_total;
    for (const auto& line : lines) {
        // Only credit lines count towards the two totals. An account present in both lists is
        // taken as VAT, because that list is tested first.
        if (line.debit_credit != formats::DebitCredit::Credit) continue;
        if (contains(vat_accounts, line.account_id)) {
            auto sum = vat_total.checked_add(line.amount);
            // A total that does not fit ends the check without a finding, as a partial sum would
            // give a false percentage.
            if (!sum) return warnings;
            vat_total = *sum;
        } else if (contains(revenue_accounts, line.account_id)) {
            auto sum = revenue_total.checked_add(line.amount);
            if (!sum) return warnings;
            revenue_total = *sum;
        }
    }
    // Guards the division: a booking without credited revenue has no rate to compare.
    if (revenue_total.is_zero()) return warnings;
    auto ratio = vat_total.checked_div(revenue_total);
    if (!ratio) return warnings;
    auto percent = ratio->checked_mul(core::Decimal::from_integer(100));
    if (!percent) return warnings;
    const std::int64_t current = percent->round_dp(0).to_i64().value_or(0);

    // The window ends the day before the booking, so neither the booking nor others of the same
    // date count as history.
    const auto days = window(context.transaction.date, -180, -1);
    if (!days) return warnings;
    // Stays zero when the count cannot be read, which then falls under the minimum of three
    // bookings.
    std::int64_t history_txs = 0;
    if (auto count = ledger::reads::relation_booking_count(context.connection, context.company_id, days->first,
                                                           days->second, relation)) {
        history_txs = *count;
    } else {
        log_unread(name(), "relation history", count.error());
    }
    // Without the VAT accounts the history cannot be told apart into VAT and revenue.
    if (history_txs < 3 || !read_accounts) return warnings;
    auto sums = ledger::reads::relation_vat_revenue_totals(context.connection, context.company_id, days->first,
                                                           days->second, relation, vat_accounts);
    if (!sums) {
        log_unread(name(), "relation totals", sums.error());
        return warnings;
    }
    // A history whose revenue is zero or negative gives no usable share.
    if (sums->revenue <= core::Decimal()) return warnings;
    // The history's share rounds half away from zero, as it always has; a share beyond 64 bits
    // holds at the bound of its sign.
    const auto history_ratio = sums->vat.checked_div(sums->revenue);
    if (!history_ratio) return warnings;
    const auto history_percent = history_ratio->checked_mul(core::Decimal::from_integer(100));
    const std::int64_t history =
        !history_percent ? (history_ratio->is_negative() ? std::numeric_limits<std::int64_t>::min()
                                                         : std::numeric_limits<std::int64_t>::max())
                         : history_percent->round_dp(0, core::Decimal::RoundingMode::HalfAwayFromZero)
                               .to_i64()
                               .value_or(history_percent->is_negative() ? std::numeric_limits<std::int64_t>::min()
                                                                        : std::numeric_limits<std::int64_t>::max());
    const std::int64_t difference = current > history ? current - history : history - current;
    // Measured in whole percentage points after rounding: 21 against 17 stays silent, 21 against
    // 16 is reported.
    if (difference < 5) return warnings;
    warnings.push_back(make_warning(
        name(), Severity::Warning, "diff",
        {{"relation_id", relation}, {"current_pct", current}, {"history_pct", history}, {"history_txs", history_txs}}));
    return warnings;
}

// Judges each line by itself against the preceding year's amounts for the same account, relation
// and debit or credit side, so one booking can yield several warnings.
std::vector<Warning> OutlierAmountCheck::run(const CheckContext& context) const {
    std::vector<Warning> warnings;
    const auto days = window(context.transaction.date, -365, -1);
    if (!days) return warnings;
    for (const auto& line : context.transaction.lines) {
        if (!line.relation_id || line.relation_id->empty() || line.amount.is_zero()) continue;
        auto amounts =
            ledger::reads::line_amount_history(context.connection, context.company_id, days->first, days->second,
                                               line.account_id, *line.relation_id, line.debit_credit);
        if (!amounts) {
            log_unread(name(), "amount history", amounts.error());
            // A failed read skips this line only; the remaining lines are still judged.
            continue;
        }
        // A cheap early exit; `judge_outlier` counts again after dropping zeros, so passing here
        // does not guarantee a verdict.
        if (amounts->size() < 5) continue;
        auto verdict = judge_outlier(line.amount, *amounts);
        if (!verdict) continue;
        warnings.push_back(make_warning(name(), Severity::Warning, verdict->too_high ? "too_high" : "too_low",
                                        {{"account_id", line.account_id},
                                         {"relation_id", *line.relation_id},
                                         {"amount", line.amount.to_string()},
                                         {"median", verdict->median.to_string()},
                                         {"samples", static_cast<std::int64_t>(verdict->samples)},
                                         {"suggested_amount", verdict->suggested_amount.to_string()}}));
    }
    return warnings;
}

}  // namespace journal::checks
