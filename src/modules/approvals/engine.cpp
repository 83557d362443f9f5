/*
 * Judges a ledger booking against its company's approval rules and records the approval requests
 * that follow. hold_booking drives it: it withdraws outdated requests, loads the rules, keeps the
 * enabled ones that match and opens a request for each. It works on the event's connection and
 * reports back through the event's `held` and `requests`. Rules on entity changes are loaded here
 * too but never match a booking.
 */
#include "modules/approvals/engine.hpp"

#include <algorithm>

#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/log.hpp"
#include "modules/ledger/public/posting.hpp"
#include "sql/repository_support.hpp"

namespace approvals::engine {
namespace {

constexpr std::string_view log_target = "approvals";

core::DomainError storage(const sqlite::Error& error) { return core::DomainError::storage(error.message); }

// The hyphens are dropped from the UUID, which leaves 32 hexadecimal digits after the prefix.
std::string new_request_id() {
    std::string id = "apr_";
    for (char c : core::uuid_v4()) {
        if (c != '-') id.push_back(c);
    }
    return id;
}

// The largest line amount on the side reaches the threshold; amounts are never added up.
bool amount_reaches(const ledger::Transaction& booking, const core::Decimal& threshold, std::string_view side) {
    const auto wanted = side == "debit" ? formats::DebitCredit::Debit : formats::DebitCredit::Credit;
    // The line above maps every text other than "debit" to credit, so this check is what keeps an
    // unknown side from being judged as credit.
    if (side != "debit" && side != "credit") return false;
    core::Decimal largest;
    for (const auto& line : booking.lines) {
        if (line.debit_credit == wanted && line.amount > largest) largest = line.amount;
    }
    // Reaching the threshold is enough. Debit lines of 300 and 400 are caught by a debit threshold
    // of 400 but not by one of 500, although together they make 700.
    return largest >= threshold;
}

}  // namespace

core::DomainResult<std::vector<ApprovalRule>> load_rules(sqlite::Connection& connection, std::string_view company_id) {
    auto rows = connection.query(
        "SELECT id, name, trigger_json, approver_group_id, mode, enabled, sort_order FROM approval_rules WHERE "
        "company_id = ?1 ORDER BY sort_order ASC, name ASC",
        company_id);
    if (!rows) return std::unexpected(storage(rows.error()));
    std::vector<ApprovalRule> rules;
    for (const auto& row : *rows) {
        ApprovalRule rule;
        rule.id = row.get_at<std::string>(0).value_or("");
        rule.company_id = std::string(company_id);
        rule.name = row.get_at<std::string>(1).value_or("");
        // A trigger that is null in the table is read as "{}" and has to pass the decoder like any
        // other text.
        auto trigger = trigger_from_json(row.get_at<std::string>(2).value_or("{}"));
        if (!trigger) {
            core::log::warn(log_target, "rule {} skipped: its trigger does not read: {}", rule.id,
                            trigger.error().text());
            // One unreadable trigger does not fail the load, so the company's other rules still
            // apply; the rule left out opens no requests.
            continue;
        }
        rule.trigger = std::move(*trigger);
        // There are two layers: the outer one is empty when the column does not read, the inner
        // one when it is null. Both end as an empty group id.
        auto group = row.get_at<std::optional<std::string>>(3);
        rule.approver_group_id = group && *group ? **group : std::string();
        // Only the exact text "hard" gives a hard rule; any other value, or none, loads as soft. A
        // missing `enabled` counts as off.
        rule.mode = row.get_at<std::string>(4).value_or("soft") == "hard" ? RuleMode::hard : RuleMode::soft;
        rule.enabled = row.get_at<std::int64_t>(5).value_or(0) != 0;
        rule.sort_order = row.get_at<std::int64_t>(6).value_or(0);
        rules.push_back(std::move(rule));
    }
    return rules;
}

bool trigger_matches(const ledger::Transaction& booking, const ApprovalRule& rule) {
    struct Visitor {
        const ledger::Transaction& booking;
        bool operator()(const RuleTrigger::Journal& t) const { return booking.journal_id == t.journal_id; }
        bool operator()(const RuleTrigger::AmountOver& t) const { return amount_reaches(booking, t.amount, t.side); }
        bool operator()(const RuleTrigger::JournalAndAmount& t) const {
            return booking.journal_id == t.journal_id && amount_reaches(booking, t.amount, t.side);
        }
        // These rules wait for a master-data change, which matching_rules judges.
        bool operator()(const RuleTrigger::EntityChange&) const { return false; }
    };
    return std::visit(Visitor{booking}, rule.trigger.value);
}

std::vector<ApprovalRule> match_rules(const std::vector<ApprovalRule>& rules, const ledger::Transaction& booking) {
    std::vector<ApprovalRule> matched;
    for (const auto& rule : rules) {
        if (rule.enabled && trigger_matches(booking, rule)) matched.push_back(rule);
    }
    return matched;
}

core::DomainResult<void> hold_booking(::ledger::BookingEvent& event) {
    // Without the gate option nothing is read or written, and `held` and `requests` keep the
    // values they came with.
    if (!event.options.approval_gate) return {};
    auto& connection = event.connection;
    const auto& booking = event.booking;
    if (event.kind == ::ledger::BookingKind::Update) {
        // The requests judged the booking as it was; the changed one is judged afresh below.
        auto cancelled = connection.execute(
            "UPDATE approval_requests SET status = 'cancelled', decided_at = ?3, decision_reason = "
            "'auto: tx gewijzigd' WHERE company_id = ?1 AND transaction_id = ?2 AND status = 'pending'",
            booking.company_id, booking.id, core::clock::now_sql_text());
        if (!cancelled) return std::unexpected(storage(cancelled.error()));
    }
    auto rules = load_rules(connection, booking.company_id);
    if (!rules) return std::unexpected(std::move(rules.error()));
    bool hard = false;
    for (const auto& rule : match_rules(*rules, booking)) {
        auto opened = connection.execute(
            "INSERT INTO approval_requests (id, company_id, transaction_id, rule_id, mode, status, "
            "required_group_id, requested_by) VALUES (?1, ?2, ?3, ?4, ?5, 'pending', ?6, ?7)",
            new_request_id(), booking.company_id, booking.id, rule.id, std::string(mode_text(rule.mode)),
            rule.approver_group_id, event.options.requested_by);
        if (!opened) return std::unexpected(storage(opened.error()));
        // One hard rule is enough, whatever its place. Soft, hard and soft matches open three
        // requests and hold the booking.
        hard = hard || rule.mode == RuleMode::hard;
        ++event.requests;
    }
    event.held = hard;
    // Soft requests do not stop this: a changed booking that only soft rules catch is posted with
    // its requests still pending. A new booking is not posted from here.
    if (!hard && event.kind == ::ledger::BookingKind::Update) {
        return ::ledger::post_booking(connection, booking.company_id, booking.id);
    }
    return {};
}

}  // namespace approvals::engine
