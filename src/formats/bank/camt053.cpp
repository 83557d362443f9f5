#include "formats/bank/camt053.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/text.hpp"

namespace import_export::bank::camt053 {
namespace {

// The widths at which banks cut a party's name: a line of the old payment formats, and the
// name field of the SEPA formats.
constexpr std::array<std::size_t, 2> name_widths{35, 70};

// Whether two folded names are one: alike, or the longer cut at a name field's width (its
// blanks at the cut dropped) is the shorter.
bool same_folded_name(std::string_view a, std::string_view b) {
    if (a == b) return true;
    const std::string_view shorter = a.size() < b.size() ? a : b;
    const std::string_view longer = a.size() < b.size() ? b : a;
    if (shorter.empty()) return false;
    const std::size_t length = core::char_count(longer);
    return std::ranges::any_of(name_widths, [&](std::size_t width) {
        return length > width && core::trim_end(core::first_chars(longer, width)) == shorter;
    });
}

// The transaction details of every `NtryDtls` of an entry, in document order.
std::vector<const CamtTransactionDetails*> transactions_of(const std::vector<CamtEntryDetails>& details) {
    std::vector<const CamtTransactionDetails*> out;
    for (const auto& block : details) {
        for (const auto& tx : block.transaction_details) out.push_back(&tx);
    }
    return out;
}

std::optional<std::string> party_name(const std::optional<CamtParty>& party) {
    if (!party) return std::nullopt;
    if (party->name) return party->name;
    if (party->party && party->party->name) return party->party->name;
    return std::nullopt;
}

std::optional<std::string> account_iban(const std::optional<CamtPartyAccount>& account) {
    if (!account || !account->id) return std::nullopt;
    return account_number(*account->id);
}

std::optional<std::string> agent_bic(const std::optional<CamtAgent>& agent) {
    if (!agent || !agent->financial_institution_id) return std::nullopt;
    return agent->financial_institution_id->bic;
}

// The date text a CAMT date element carries: `Dt`, or the date part of `DtTm`.
std::string date_text(const CamtDate& date) {
    if (date.date) return *date.date;
    const std::string_view stamp = core::trim(*date.date_time);
    return std::string(stamp.substr(0, stamp.find('T')));
}

// Whether an entry reverses an earlier one: the schemas' boolean, "true" or "1".
bool is_reversal(const CamtEntry& ntry) {
    if (!ntry.reversal_indicator) return false;
    const std::string_view flag = core::trim(*ntry.reversal_indicator);
    return flag == "true" || flag == "1";
}

// Copies the texts the line keeps into it; the sides of returned or reversed transactions go to
// `returned`.
core::DomainResult<BankEntry> read_entry(const CamtEntry& ntry, std::vector<ReturnedSides>& returned) {
    BankEntry entry;
    auto amount = parse_amount(ntry.amount.value);
    if (!amount) {
        return std::unexpected(
            core::DomainError::import(fmt::format("Invalid amount '{}': {}", ntry.amount.value, amount.error())));
    }
    // The indicator gives the direction; a signed amount would turn it around unseen.
    if (amount->is_negative()) {
        return std::unexpected(core::DomainError::import(
            fmt::format("Invalid amount '{}': a bank line amount carries no sign", ntry.amount.value)));
    }
    entry.set_amount(*amount);
    entry.set_credit_debit(ntry.credit_debit_indicator == "CRDT" ? CreditDebit::Credit : CreditDebit::Debit);

    // An entry without booking date (allowed by the schemas) is dated by its value date.
    const CamtDate& booking = ntry.booking_date ? *ntry.booking_date : *ntry.value_date;
    const std::string booking_text = date_text(booking);
    auto date = parse_date(booking_text);
    if (!date) {
        const std::string& as_written = booking.date ? *booking.date : *booking.date_time;
        return std::unexpected(
            core::DomainError::import(fmt::format("Invalid date '{}': {}", as_written, date.error())));
    }
    entry.set_date(*date);
    if (ntry.value_date) {
        if (auto value = parse_date(date_text(*ntry.value_date))) entry.set_value_date(*value);
    }

    TransactionDetails details = transaction_details(ntry.entry_details, entry.credit_debit(), is_reversal(ntry));
    returned = std::move(details.returned);
    std::string_view own_text = details.description;
    if (own_text.empty() && ntry.additional_entry_info) own_text = *ntry.additional_entry_info;
    // A batch's total is no payment of its first transaction: the line says what it is.
    std::string batch;
    if (details.transactions > 1) {
        batch = fmt::format("Batch van {} transacties", details.transactions);
        if (!own_text.empty()) batch.append(": ").append(own_text);
    }
    const std::string_view description = details.transactions > 1 ? std::string_view(batch) : own_text;
    std::optional<std::string_view> transaction_type;
    if (ntry.bank_transaction_code && ntry.bank_transaction_code->domain) {
        transaction_type = ntry.bank_transaction_code->domain->code;
    }
    entry.set_texts({.entry_id = ntry.account_servicer_reference,
                     .counterparty_name = details.counterparty_name,
                     .counterparty_iban = details.counterparty_iban,
                     .counterparty_bic = details.counterparty_bic,
                     .description = description,
                     .reference = details.reference,
                     .transaction_type = transaction_type});
    return entry;
}

// The entry counts of the statements being read on this thread (only those with entries, in
// document order), so that each statement's lines are allocated once at their final size.
struct PlannedCounts {
    std::vector<std::size_t> counts;
    std::size_t next = 0;
};
thread_local PlannedCounts* planned_counts = nullptr;

// Makes `plan` the one CamtEntries::push_back draws from while it lives.
class PlanScope {
public:
    explicit PlanScope(PlannedCounts& plan) : previous_(std::exchange(planned_counts, &plan)) {}
    PlanScope(const PlanScope&) = delete;
    PlanScope& operator=(const PlanScope&) = delete;
    ~PlanScope() { planned_counts = previous_; }

private:
    PlannedCounts* previous_;
};

}  // namespace

void CamtEntries::push_back(CamtEntry&& entry) {
    if (lines.capacity() == 0 && planned_counts && planned_counts->next < planned_counts->counts.size()) {
        lines.reserve(planned_counts->counts[planned_counts->next++]);
    }
    if (refusal) return;
    std::vector<ReturnedSides> sides;
    auto line = read_entry(entry, sides);
    if (!line) {
        refusal = std::move(line.error());
        return;
    }
    if (!sides.empty()) returned.push_back({lines.size(), std::move(sides)});
    lines.push_back(std::move(*line));
}

std::optional<std::vector<std::size_t>> count_entries(std::string_view text) {
    xml::Reader reader(text);
    std::vector<std::size_t> counts;
    // Whether the open element at depth 2 is the statement list, and at depth 3 a statement in it.
    bool in_list = false;
    bool in_statement = false;
    xml::Event event;
    while (true) {
        if (!reader.next_into(event)) return std::nullopt;
        if (event.kind == xml::EventKind::Eof) return std::nullopt;
        if (event.kind == xml::EventKind::End) {
            if (reader.depth() == 0) return counts;
            continue;
        }
        if (event.kind != xml::EventKind::Start) continue;
        const std::string_view name = xml::local_name(event.name);
        switch (reader.depth()) {
            case 2: in_list = name == "BkToCstmrStmt"; break;
            case 3:
                in_statement = in_list && name == "Stmt";
                if (in_statement) counts.push_back(0);
                break;
            case 4:
                if (in_statement && name == "Ntry") ++counts.back();
                break;
            default: break;
        }
    }
}

std::optional<std::string> check_date(const CamtDate& date) {
    if (!date.date && !date.date_time) return std::string("missing field `Dt`");
    return std::nullopt;
}

std::optional<std::string> check_entry(const CamtEntry& entry) {
    if (!entry.booking_date && !entry.value_date) return std::string("missing field `BookgDt`");
    return std::nullopt;
}

std::optional<core::Decimal> find_balance(const std::vector<CamtBalance>& balances, std::string_view code) {
    for (const auto& balance : balances) {
        const auto& found = balance.balance_type.code_or_proprietary.code;
        if (!found || *found != code) continue;
        auto amount = parse_amount(balance.amount.value);
        if (!amount) return std::nullopt;
        if (balance.credit_debit_indicator && core::trim(*balance.credit_debit_indicator) == "DBIT") {
            return amount->abs().negated();
        }
        return *amount;
    }
    return std::nullopt;
}

// Schema decimals have no digit separators, so an underscore is refused rather than skipped.
std::expected<core::Decimal, std::string> parse_amount(std::string_view text) {
    return core::Decimal::parse_written(core::trim(text), core::Decimal::Underscores::Refused);
}

namespace {

// A schema date may carry a time zone ("2024-01-31Z", "2024-01-31+01:00"); the day stays the
// day written.
std::string_view without_zone(std::string_view text) {
    if (text.size() == 11 && text.back() == 'Z') return text.substr(0, 10);
    if (text.size() == 16 && (text[10] == '+' || text[10] == '-') && text[13] == ':') return text.substr(0, 10);
    return text;
}

}  // namespace

std::expected<core::Date, std::string> parse_date(std::string_view text) {
    auto date = core::Date::parse_text(without_zone(core::trim(text)));
    if (!date) return std::unexpected(std::string(core::message(date.error())));
    return *date;
}

namespace {

// What one transaction's details give; `reversal` where its entry reverses an earlier one.
TransactionDetails one_transaction(const CamtTransactionDetails& tx, CreditDebit direction, bool reversal) {
    TransactionDetails out;
    out.transactions = 1;
    // Money received comes from the debtor; money paid goes to the creditor. The other side is
    // the account holder itself.
    // A return or a reversal keeps the roles of the payment it returns or reverses, so its other
    // party stands on the side that payment's direction gave.
    const bool returned = tx.return_info.has_value() || reversal;
    const bool debtor_side = (direction == CreditDebit::Credit) != returned;
    auto side = [&](bool debtor) {
        PartyTexts party;
        if (tx.related_parties) {
            const auto& parties = *tx.related_parties;
            party.name = party_name(debtor ? parties.debtor : parties.creditor);
            party.iban = account_iban(debtor ? parties.debtor_account : parties.creditor_account);
            party.bic = agent_bic(debtor ? parties.debtor_agent : parties.creditor_agent);
        }
        if (!party.bic && tx.related_agents) {
            const auto& agents = *tx.related_agents;
            party.bic = agent_bic(debtor ? agents.debtor_agent : agents.creditor_agent);
        }
        return party;
    };
    PartyTexts counterparty = side(debtor_side);
    if (returned) {
        // A return or reversal that names one party names it on whichever side its bank chose:
        // that party is the counterparty, unless it is the account holder, which only the
        // statement tells.
        PartyTexts other = side(!debtor_side);
        if (!counterparty.name && !counterparty.iban) std::swap(counterparty, other);
        out.returned.push_back({counterparty, std::move(other)});
    }
    out.counterparty_name = std::move(counterparty.name);
    out.counterparty_iban = std::move(counterparty.iban);
    out.counterparty_bic = std::move(counterparty.bic);
    if (tx.remittance_info) {
        const auto& remittance = *tx.remittance_info;
        for (const auto& line : remittance.unstructured) {
            if (line.empty()) continue;
            if (!out.description.empty()) out.description.push_back(' ');
            out.description.append(line);
        }
        for (const auto& structured : remittance.structured) {
            if (structured.creditor_reference_info && structured.creditor_reference_info->reference) {
                out.reference = structured.creditor_reference_info->reference;
                break;
            }
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> account_number(const CamtAccountId& id) {
    if (id.iban) return id.iban;
    if (id.other) return id.other->id;
    return std::nullopt;
}

TransactionDetails transaction_details(const std::vector<CamtEntryDetails>& details, CreditDebit direction,
                                       bool reversal) {
    const auto transactions = transactions_of(details);
    if (transactions.empty()) return {};
    TransactionDetails out = one_transaction(*transactions.front(), direction, reversal);
    if (transactions.size() == 1) return out;
    // A batch: the total of several payments. A party or reference of its first payment is the
    // whole line's only when every payment gives the same one.
    out.transactions = transactions.size();
    bool one_party = true;
    bool one_bank = true;
    bool one_reference = true;
    // Returns keep both sides of each, so that the statement can still tell which party of each
    // is its holder: the batch's counterparty is then the one party besides the holder.
    bool all_returns = !out.returned.empty();
    std::vector<std::string> texts;
    if (!out.description.empty()) texts.push_back(out.description);
    for (std::size_t i = 1; i < transactions.size(); ++i) {
        TransactionDetails next = one_transaction(*transactions[i], direction, reversal);
        one_party = one_party && next.counterparty_name == out.counterparty_name &&
                    next.counterparty_iban == out.counterparty_iban;
        one_bank = one_bank && next.counterparty_bic == out.counterparty_bic;
        one_reference = one_reference && next.reference == out.reference;
        all_returns = all_returns && !next.returned.empty();
        if (all_returns) std::ranges::move(next.returned, std::back_inserter(out.returned));
        if (!next.description.empty()) texts.push_back(next.description);
    }
    if (!one_party) {
        out.counterparty_name.reset();
        out.counterparty_iban.reset();
    }
    if (!one_party || !one_bank) out.counterparty_bic.reset();
    if (!one_reference) out.reference.reset();
    if (!all_returns) out.returned.clear();
    out.description.clear();
    for (const std::string& text : texts) {
        if (!out.description.empty()) out.description.append("; ");
        out.description.append(text);
    }
    return out;
}

bool same_printed_name(std::string_view name, std::string_view owner) {
    return same_folded_name(core::fold_printed_name(name), core::fold_printed_name(owner));
}

core::Date earliest_date(const std::vector<BankEntry>& entries, core::Date today) {
    if (entries.empty()) return today;
    return std::ranges::min_element(entries, {}, &BankEntry::date)->date();
}

core::Date latest_date(const std::vector<BankEntry>& entries, core::Date today) {
    if (entries.empty()) return today;
    return std::ranges::max_element(entries, {}, &BankEntry::date)->date();
}

namespace {

// Whether a party is the statement's account holder: its account is the statement's, or, where
// it gives no account, its name is the owner's as banks print it.
bool is_account_holder(const PartyTexts& party, const BankStatement& statement, const std::string& owner) {
    auto key = [](std::string_view text) { return core::ascii_upper(core::trim(text)); };
    if (party.iban) return !statement.account_iban.empty() && key(*party.iban) == key(statement.account_iban);
    return party.name && statement.account_name && same_folded_name(core::fold_printed_name(*party.name), owner);
}

// The party a returned or reversed transaction gives: the side taken, else the other side where
// the taken one is the account holder; nobody where that side names nobody or the holder too.
PartyTexts party_besides_holder(const ReturnedSides& sides, const BankStatement& statement, const std::string& owner) {
    if (!is_account_holder(sides.taken, statement, owner)) return sides.taken;
    const PartyTexts& other = sides.other;
    if ((other.iban || other.name) && !is_account_holder(other, statement, owner)) return other;
    return {};
}

// A line of returned or reversed transactions names the party besides the account holder that
// each of them gives, where they all give the same one (its bank only where they all name the
// same); else none: the holder is never his own counterparty.
void take_other_party(BankStatement& statement, const ReturnedParty& returned) {
    BankEntry& entry = statement.entries[returned.line];
    const std::string owner = statement.account_name ? core::fold_printed_name(*statement.account_name) : "";
    std::optional<PartyTexts> party;
    bool one_party = true;
    bool one_bank = true;
    for (const ReturnedSides& sides : returned.sides) {
        PartyTexts given = party_besides_holder(sides, statement, owner);
        if (!party) {
            party = std::move(given);
            continue;
        }
        one_party = one_party && given.name == party->name && given.iban == party->iban;
        one_bank = one_bank && given.bic == party->bic;
    }
    if (!party || !one_party) party = PartyTexts{};
    if (!one_bank) party->bic.reset();
    // The texts view the entry's own strings and the party's, which outlive the copy.
    EntryTexts texts = entry.texts();
    texts.counterparty_name = party->name;
    texts.counterparty_iban = party->iban;
    texts.counterparty_bic = party->bic;
    entry.set_texts(texts);
}

}  // namespace

core::DomainResult<BankStatementFile> parse(std::string_view bytes, core::Date today) {
    // A file that declares a single-byte encoding is read in it; the reading below then views
    // the text made of it.
    const std::optional<std::string> text = xml::utf8_document(bytes);
    if (text) bytes = *text;
    if (!core::is_valid_utf8(bytes)) {
        return std::unexpected(
            core::DomainError::import("Failed to read CAMT.053 file: stream did not contain valid UTF-8"));
    }
    // Counted from the XML events before decoding: the lines read are checked against it, and
    // each statement's lines are allocated at their final size.
    const auto counted = count_entries(bytes);
    PlannedCounts plan;
    if (counted) std::ranges::copy_if(*counted, std::back_inserter(plan.counts), [](std::size_t n) { return n > 0; });
    const PlanScope scope(plan);
    auto document = xml::decode_document<CamtDocument>(bytes);
    if (!document) {
        return std::unexpected(
            core::DomainError::import(fmt::format("CAMT.053 parse error: {}", document.error().text)));
    }
    auto& statements = document->bank_to_customer_statement.statements;
    for (auto& stmt : statements) {
        if (stmt.entries.refusal) return std::unexpected(std::move(*stmt.entries.refusal));
    }
    // Never a file read in part without a word: what was read must be what the XML holds.
    const std::size_t statements_held = counted ? counted->size() : 0;
    if (statements_held != statements.size()) {
        return std::unexpected(core::DomainError::import(fmt::format(
            "CAMT.053 parse error: the file holds {} statements, {} were read", statements_held, statements.size())));
    }
    for (std::size_t i = 0; i < statements.size(); ++i) {
        if ((*counted)[i] != statements[i].entries.lines.size()) {
            return std::unexpected(core::DomainError::import(
                fmt::format("CAMT.053 parse error: a statement holds {} entries, {} were read", (*counted)[i],
                            statements[i].entries.lines.size())));
        }
    }

    BankStatementFile file;
    file.source_format = SourceFormat::Camt053;
    file.statements.reserve(statements.size());
    for (auto& stmt : statements) {
        BankStatement statement;
        // An account known by another number than an IBAN is still the statement's account.
        statement.account_iban = account_number(stmt.account.id).value_or("");
        if (stmt.account.owner) statement.account_name = stmt.account.owner->name;
        statement.currency = stmt.account.currency.value_or("EUR");
        auto opening = find_balance(stmt.balances, "OPBD");
        if (!opening) opening = find_balance(stmt.balances, "PRCD");
        statement.opening_balance = opening.value_or(core::Decimal{});
        statement.closing_balance = find_balance(stmt.balances, "CLBD").value_or(core::Decimal{});
        statement.entries = std::move(stmt.entries.lines);
        for (const ReturnedParty& returned : stmt.entries.returned) take_other_party(statement, returned);
        if (!statement.entries.empty()) statement.from_date = earliest_date(statement.entries, today);
        statement.to_date = latest_date(statement.entries, today);
        file.statements.push_back(std::move(statement));
    }
    return file;
}

core::DomainResult<BankStatementFile> parse(std::span<const std::uint8_t> bytes, core::Date today) {
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), today);
}

core::DomainResult<BankStatementFile> parse(std::span<const std::uint8_t> bytes) {
    return parse(bytes, core::clock::today_local());
}

}  // namespace import_export::bank::camt053
