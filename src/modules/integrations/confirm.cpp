/*
 * Turns a pending draft of an integration event into a ledger booking, on a user's confirmation or
 * automatically. confirm_draft hands the work to book_draft, which checks the state, parses the
 * suggestion, converts its lines, ties them to owed items, books them and marks the event within
 * one write transaction; approvers are notified only afterwards. auto_confirm_pending selects
 * drafts by confidence and sends them one by one through the same path, so one refusal does not
 * undo the others. The payout matcher and the draft-booked hook are process-wide slots behind one
 * mutex.
 */
#include <algorithm>
#include <charconv>
#include <mutex>

#include "core/log.hpp"
#include "core/text.hpp"
#include "modules/approvals/public/notify.hpp"
#include "modules/integrations/confirm.hpp"
#include "modules/integrations/public/integrations.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "modules/ledger/public/payment_lookup.hpp"
#include "modules/ledger/public/periods.hpp"
#include "modules/ledger/public/writer.hpp"

namespace integrations {

namespace {

// "%Y-%m-%d" exactly: four-digit year, two-digit month and day.
std::optional<core::Date> strict_date(std::string_view text) {
    // The length is tested first, which keeps the fixed positions read here and below within the
    // text. "2024-3-05" has nine characters and is refused.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    for (const std::size_t at : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[at] < '0' || text[at] > '9') return std::nullopt;
    }
    const auto number = [&](std::size_t from, std::size_t count) {
        int value = 0;
        for (std::size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    // Whether the day exists is left to from_ymd: "2024-02-30" passes the tests above and arrives
    // here as 2024, 2 and 30.
    return core::Date::from_ymd(number(0, 4), static_cast<unsigned>(number(5, 2)), static_cast<unsigned>(number(8, 2)));
}

std::string joined(const std::vector<std::string>& keys) {
    std::string out;
    for (const auto& key : keys) {
        if (!out.empty()) out += ", ";
        out += key;
    }
    return out;
}

// Guards the payout matcher and the draft-booked hook.
std::mutex& matcher_mutex() {
    // Local to the function, so it is built on first use and is ready even for a setter that runs
    // during static initialisation.
    static std::mutex mutex;
    return mutex;
}

// Hands out the slot itself without locking; the caller must hold matcher_mutex() for as long as
// it uses the reference.
PayoutMatcher& matcher_slot() {
    static PayoutMatcher matcher;
    return matcher;
}

// A draft booked, rejected or never drafted: the refusal says which, and names the draft.
IntegrationError not_pending(std::string_view draft_id, const std::optional<std::string>& status) {
    // An absent status equals neither text, so it gives "draft_not_pending", and the error then
    // carries no "status" member.
    const bool booked = status == "confirmed" || status == "auto_booked";
    IntegrationError error = IntegrationError::config("draft not in pending_review state")
                                 .with("reason", booked ? "draft_already_booked" : "draft_not_pending")
                                 .with("draft_id", std::string(draft_id));
    if (status) return std::move(error).with("status", *status);
    return error;
}

DraftBookedHook& booked_hook_slot() {
    static DraftBookedHook hook;
    return hook;
}

// Returns a copy made under the lock. The hook therefore runs with the mutex free, and may itself
// call the setters without a deadlock.
DraftBookedHook draft_booked_hook() {
    std::lock_guard lock(matcher_mutex());
    return booked_hook_slot();
}

}  // namespace

// Walks both lists by index, so `lines` must be what to_transaction_lines made of the same
// `suggested`, in the same order. Only the references and the relation are changed; amounts, sides
// and accounts stay as drafted. A line that names no matched transaction, or finds no owed item on
// its account, is left as it is.
Result<void> pay_matched_invoices(sqlite::Connection& connection, std::string_view company_id,
                                  const std::vector<SuggestedLine>& suggested,
                                  std::vector<ledger::TransactionLine>& lines) {
    for (std::size_t i = 0; i < suggested.size() && i < lines.size(); ++i) {
        const auto& matched = suggested[i].matched_transaction_id;
        if (!matched) continue;
        std::int64_t id = 0;
        const auto [end, failed] = std::from_chars(matched->data(), matched->data() + matched->size(), id);
        // The whole text must be a number that fits: "417" is looked up as 417, while "417a" stops
        // before the end and an empty text fails. Such a line is passed over, not refused, and is
        // booked without being tied to an item.
        if (failed != std::errc() || end != matched->data() + matched->size()) continue;
        // A credited line pays what a customer owes; a debited one (money paid back) what the
        // company owes a customer.
        const auto direction = lines[i].debit_credit == formats::DebitCredit::Debit
                                   ? ledger::payment_lookup::Owed::to_customer
                                   : ledger::payment_lookup::Owed::to_company;
        auto owed = ledger::payment_lookup::owed_lines_of(connection, company_id, id, direction);
        if (!owed) return std::unexpected(IntegrationError::storage(owed.error().to_string()));
        // The owed line the draft names by account, relation and number; else the one of its
        // account and relation; else the first of its account. A line the draft put elsewhere (the
        // debtors, an edit) pays no item of the booking.
        const SuggestedLine& wanted = suggested[i];
        // The account must match in every pass; the flags add the relation and the number as
        // further conditions.
        const auto on = [&](bool same_relation, bool same_number) {
            return std::find_if(owed->begin(), owed->end(), [&](const ledger::payment_lookup::OwedItem& item) {
                return item.account_id == lines[i].account_id &&
                       (!same_relation || item.relation_id == wanted.relation_id) &&
                       (!same_number || item.invoice_ref == wanted.matched_invoice_ref);
            });
        };
        // From strict to loose, as the first hit wins. Say the account has INV-1 and INV-2, both
        // of the draft's relation: a draft naming INV-2 takes that item in the first pass, while
        // one naming INV-9 falls to the second pass and takes whichever the ledger listed first.
        auto found = on(true, true);
        if (found == owed->end()) found = on(true, false);
        if (found == owed->end()) found = on(false, false);
        if (found == owed->end()) continue;
        // Kept under the item's number, where it has one, and relation, as a bank payment of it
        // books, so its open item closes.
        if (found->invoice_ref) {
            lines[i].invoice_ref = found->invoice_ref;
            // Replaces the matched transaction's id that to_transaction_lines put here. Where the
            // item has no number, that id stays.
            lines[i].doc_ref = found->invoice_ref;
        }
        if (found->relation_id) lines[i].relation_id = found->relation_id;
    }
    return {};
}

// Translates the ledger's refusal into one the integrations' callers understand. Year, period,
// debit and credit travel as members of their own, so they can be shown without taking the text
// apart. A kind not listed counts as a storage failure, not as something the user can correct in
// the draft.
IntegrationError map_journal_error(const core::DomainError& error) {
    core::log::warn("integrations", "confirm_draft journal error: {}", error.to_string());
    using Kind = core::DomainError::Kind;
    switch (error.kind()) {
        case Kind::Validation: return IntegrationError::config(error.text()).with("reason", "refused_by_books");
        case Kind::PeriodClosed:
            return IntegrationError::config("period closed")
                .with("reason", "period_closed")
                .with("year", std::to_string(error.year()))
                .with("period", std::to_string(error.period()));
        case Kind::NotBalanced:
            return IntegrationError::config("transaction not balanced")
                .with("reason", "not_balanced")
                .with("debit", error.debit().to_string())
                .with("credit", error.credit().to_string());
        default: return IntegrationError::storage(error.to_string());
    }
}

// Gives one booking line for each suggested line, in the same order, which pay_matched_invoices
// depends on. The first line without a usable amount ends the conversion, so a caller never gets
// part of a booking.
Result<std::vector<ledger::TransactionLine>> to_transaction_lines(const std::vector<SuggestedLine>& lines,
                                                                  const core::Date& date) {
    std::vector<ledger::TransactionLine> out;
    out.reserve(lines.size());
    std::int64_t number = 0;
    for (const SuggestedLine& line : lines) {
        // Raised before use, so line numbers start at 1, in the booking and in the refusal alike.
        ++number;
        ledger::TransactionLine booked;
        const core::Decimal zero;
        // A side counts only when it is above zero, and the booked amount is therefore positive,
        // with the side kept apart from it. Debit 0 and credit 25.00 becomes 25.00 on the credit
        // side; a line with neither side above zero is refused below.
        if (line.debit > zero) {
            booked.amount = line.debit;
            booked.debit_credit = formats::DebitCredit::Debit;
        } else if (line.credit > zero) {
            booked.amount = line.credit;
            booked.debit_credit = formats::DebitCredit::Credit;
        } else {
            return std::unexpected(IntegrationError::config("zero-amount line")
                                       .with("reason", "zero_amount_line")
                                       .with("line", std::to_string(number))
                                       .with("account", line.account_id));
        }
        booked.line_nr = number;
        booked.account_id = line.account_id;
        // The transaction's id names the document; the invoice's number, what its open item is
        // kept under, is the booking's to read (pay_matched_invoices).
        booked.doc_ref = line.matched_transaction_id;
        booked.effective_date = date;
        booked.description = line.description;
        booked.relation_id = line.relation_id;
        out.push_back(std::move(booked));
    }
    return out;
}

// Fixes only which journal types are accepted; finding the journal and wording the refusal are the
// ledger's part.
core::DomainResult<std::string> resolve_booking_journal(sqlite::Pool& pool, std::string_view company_id,
                                                        std::string_view member, std::string_view journal_id) {
    using ledger::JournalType;
    // An opening or purchase journal takes none of what the providers bring.
    static constexpr JournalType taken[] = {JournalType::Bank, JournalType::Sales, JournalType::Cash,
                                            JournalType::Memorial};
    return ledger::resolve_journal_of_types(pool, company_id, member, journal_id, taken);
}

namespace {

// The confirmation's write transaction; its connection is back in the pool when this returns.
Result<ConfirmedDraft> book_draft(sqlite::Pool& pool, std::string_view company_id, std::string_view draft_id,
                                  const std::optional<std::string>& journal_override, bool automatic,
                                  const std::optional<std::string>& requested_by) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(IntegrationError::from_database(connection.error()));
    // One write transaction from the state check to the marking: a user's confirmation and the
    // automatic one cannot both find the draft pending and both book it.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(IntegrationError::from_database(transaction.error()));
    sqlite::Connection& db = **connection;

    // The company is part of the search, so a draft of another company is reported as not found,
    // just like an id that does not exist.
    auto row = db.query_optional(
        "SELECT integration_id, suggested_lines_json, match_status FROM integration_events WHERE id = ?1 AND "
        "company_id = ?2",
        draft_id, company_id);
    if (!row) return std::unexpected(IntegrationError::from_database(row.error()));
    if (!*row) return std::unexpected(IntegrationError::not_found(std::string(draft_id)));
    // A NULL status and a column that cannot be read both end up as no status, and the next line
    // refuses either one.
    const auto status = (*row)->get<std::optional<std::string>>("match_status").value_or(std::nullopt);
    if (status != "pending_review") return std::unexpected(not_pending(draft_id, status));
    auto integration_id = (*row)->get<std::string>("integration_id");
    if (!integration_id) return std::unexpected(IntegrationError::from_database(integration_id.error()));
    const auto stored = (*row)->get<std::optional<std::string>>("suggested_lines_json").value_or(std::nullopt);
    auto suggestion =
        parse_suggestion(stored ? std::optional<std::string_view>(*stored) : std::optional<std::string_view>{});
    if (!suggestion) {
        return std::unexpected(IntegrationError::config("no valid booking suggestion").with("reason", "no_suggestion"));
    }
    // A suggestion can be well formed and still carry open issues. It is refused here for
    // automatic and manual confirmation alike, before a journal or account is looked up.
    if (!suggestion->issues.empty()) {
        const std::string issues = joined(suggestion->issues);
        return std::unexpected(IntegrationError::config("suggestion has unresolved issues: " + issues)
                                   .with("reason", "unresolved_issues")
                                   .with("issues", issues));
    }

    std::string journal;
    // An override takes the place of the integration's journal, which is then not read at all, so
    // a draft can be confirmed by hand even where none is configured.
    if (journal_override) {
        journal = *journal_override;
    } else {
        auto found = db.query_optional("SELECT sync_journal_id FROM integrations WHERE id = ?1", *integration_id);
        if (!found) return std::unexpected(IntegrationError::from_database(found.error()));
        // A missing integration row and a NULL journal both come out as none and lead to the same
        // "no_journal" refusal.
        const auto configured =
            *found ? (*found)->get<std::optional<std::string>>("sync_journal_id").value_or(std::nullopt) : std::nullopt;
        if (!configured) {
            return std::unexpected(IntegrationError::config("no journal configured").with("reason", "no_journal"));
        }
        journal = *configured;
    }
    const auto date = strict_date(suggestion->date);
    if (!date) {
        return std::unexpected(IntegrationError::config("invalid date " + suggestion->date)
                                   .with("reason", "invalid_date")
                                   .with("date", suggestion->date));
    }
    auto lines = to_transaction_lines(suggestion->lines, *date);
    if (!lines) return std::unexpected(std::move(lines.error()));
    // Has to follow the conversion, because it overwrites the references set there, and precede
    // the booking, which takes the lines as they are. It reads through `db`, so the owed items are
    // seen from inside this write transaction.
    if (auto paid = pay_matched_invoices(db, company_id, suggestion->lines, *lines); !paid) {
        return std::unexpected(std::move(paid.error()));
    }
    // Named here, with the account, where the writer's refusal would only say a line is wrong.
    auto missing = accounts_missing(db, company_id, *suggestion);
    if (!missing) return std::unexpected(std::move(missing.error()));
    // Only the first missing account is named, even when the draft has several.
    if (!missing->empty()) {
        return std::unexpected(IntegrationError::config("account '" + missing->front() + "' does not exist")
                                   .with("reason", "account_missing")
                                   .with("account", missing->front()));
    }

    ledger::Transaction booking;
    booking.company_id = std::string(company_id);
    booking.journal_id = journal;
    booking.description = suggestion->description;
    booking.date = *date;
    // The year and period that hold the date, read with the booking: a year that starts after
    // January names neither the date's calendar year nor its month.
    auto place = ledger::periods::period_holding(db, company_id, *date);
    if (!place) return std::unexpected(map_journal_error(place.error()));
    booking.fiscal_year = place->fiscal_year;
    booking.period_number = place->period_number;
    // The lines are given away here; nothing below may read `lines` again.
    booking.lines = std::move(*lines);
    // The ledger's one writer books it, with its hooks (the approval hold among them), inside
    // this transaction.
    auto booked = ledger::book_in(db, booking, {.requested_by = requested_by});
    // A closed period or an unbalanced draft can surface here. The return comes before the commit,
    // so the event is not marked either.
    if (!booked) return std::unexpected(map_journal_error(booked.error()));

    // Stores the booking's id on the event together with the new status, so the draft leads to its
    // transaction. The status tells a user's confirmation from an automatic one, and not_pending
    // counts both as booked.
    auto marked = db.execute(
        "UPDATE integration_events SET match_status = ?1, transaction_id = ?2 WHERE id = ?3 AND company_id = ?4 AND "
        "match_status = 'pending_review'",
        automatic ? "auto_booked" : "confirmed", std::to_string(booked->id), draft_id, company_id);
    if (!marked) return std::unexpected(IntegrationError::from_database(marked.error()));
    // No row was still pending, so the booking made just above must not stand: this returns
    // without committing it.
    if (*marked == 0) return std::unexpected(not_pending(draft_id, std::nullopt));
    // Runs after the marking and before the commit, on the same connection. What the hook writes
    // there stands or falls with the booking, and an error from it gives up the booking and the
    // marking as well. With no hook set, this step is skipped.
    if (const auto hook = draft_booked_hook()) {
        if (auto written = hook(db, company_id, draft_id, booked->id); !written) {
            return std::unexpected(std::move(written.error()));
        }
    }
    if (auto committed = transaction->commit(); !committed) {
        return std::unexpected(IntegrationError::from_database(committed.error()));
    }
    return ConfirmedDraft{std::string(draft_id), booked->id, booked->requests};
}

}  // namespace

Result<ConfirmedDraft> confirm_draft(sqlite::Pool& pool, std::string_view company_id, std::string_view draft_id,
                                     const std::optional<std::string>& journal_override, bool automatic,
                                     const std::optional<std::string>& requested_by) {
    // The outcome is settled here; the notification below does not change what is returned. A
    // refused draft, or a booking that raised no approval requests, notifies nobody.
    auto confirmed = book_draft(pool, company_id, draft_id, journal_override, automatic, requested_by);
    // Mailed once the booking has committed, its connection back in the pool.
    if (confirmed && confirmed->approval_requests > 0)
        approvals::notify_booking_approvers(pool, company_id, confirmed->transaction_id);
    return confirmed;
}

// Returns how many drafts were booked. Zero has several causes: nothing to book, no journal, a
// mode that forbids it, or settings or drafts that could not be read; callers cannot tell these
// apart from the number.
std::size_t auto_confirm_pending(sqlite::Pool& pool, std::string_view integration_id, std::string_view company_id) {
    auto settings =
        pool.query_optional("SELECT config_json, sync_journal_id FROM integrations WHERE id = ?1 AND company_id = ?2",
                            integration_id, company_id);
    if (!settings || !*settings) return 0;
    const auto journal = (*settings)->get<std::optional<std::string>>("sync_journal_id").value_or(std::nullopt);
    if (!journal) return 0;
    const auto config = (*settings)->get<std::string>("config_json");
    // A configuration that cannot be read counts as Never, so a failed read does not lead to
    // bookings nobody asked for.
    const AutoConfirmMode mode = config ? auto_confirm_mode_of(*config) : AutoConfirmMode::Never;
    if (mode == AutoConfirmMode::Never) return 0;
    auto drafts = pool.query(
        "SELECT id, match_confidence FROM integration_events WHERE integration_id = ?1 AND company_id = ?2 AND "
        "match_status = 'pending_review'",
        integration_id, company_id);
    if (!drafts) return 0;
    // The list is settled before the first booking. A draft that arrives during the run waits for
    // the next one, and a draft that a user confirms meanwhile is turned away by book_draft's own
    // state check.
    std::vector<std::pair<std::string, std::optional<std::string>>> pending;
    pending.reserve(drafts->size());
    for (const auto& row : *drafts) {
        auto id = row.get<std::string>("id");
        auto confidence = row.get<std::optional<std::string>>("match_confidence");
        // One unreadable row ends the run while nothing has been booked yet.
        if (!id || !confidence) return 0;
        pending.emplace_back(std::move(*id), std::move(*confidence));
    }
    std::size_t booked = 0;
    for (const auto& [id, confidence] : pending) {
        const bool high = confidence == "high";
        const bool matched = high || confidence == "medium" || confidence == "low";
        // GreenOnly takes "high" alone; the other mode left at this point also takes "medium" and
        // "low". A draft with no confidence, or with some other text, is left pending in both.
        if (mode == AutoConfirmMode::GreenOnly ? !high : !matched) continue;
        // Each draft gets its own transaction. Without an override, book_draft reads the
        // integration's journal again, so a change made during the run applies to the drafts still
        // to come.
        auto confirmed = confirm_draft(pool, company_id, id, std::nullopt, true);
        if (confirmed) {
            ++booked;
        } else {
            // A failure is logged and passed over, so the remaining drafts still get their turn.
            core::log::warn("integrations", "auto-confirm: draft {} for integration {} failed: {}",
                            core::escape_control(id), core::escape_control(integration_id),
                            confirmed.error().to_string());
        }
    }
    return booked;
}

// Replaces whatever was set before. Code that already took a copy through payout_matcher goes on
// using the earlier one.
void set_payout_matcher(PayoutMatcher matcher) {
    std::lock_guard lock(matcher_mutex());
    matcher_slot() = std::move(matcher);
}

void set_draft_booked_hook(DraftBookedHook hook) {
    std::lock_guard lock(matcher_mutex());
    booked_hook_slot() = std::move(hook);
}

// Returns a copy, so the caller runs the matcher after the lock is released and a slow one does
// not hold up the setters.
PayoutMatcher payout_matcher() {
    std::lock_guard lock(matcher_mutex());
    return matcher_slot();
}

}  // namespace integrations
