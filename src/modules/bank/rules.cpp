/*
 * Does the bank module's calculations on plain records and text, without a database or a request.
 * For an upload it tells the format, derives a key per line for staging and writes the JSON
 * answer; for a booking it turns one bank line into a balanced pair of sides in a ledger
 * transaction. For open items, compute_open_items groups ledger lines per invoice, and
 * summarise_open_items then totals its result per relation. No function keeps changing state
 * between calls, so each result depends on the arguments alone.
 */
#include "modules/bank/rules.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>

#include "core/crypto.hpp"
#include "core/date.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "formats/bank/mt940.hpp"
#include "json/encode.hpp"

namespace routes::bank {

namespace bank = import_export::bank;

// Gives equal bank lines of one company equal keys, by hashing the five texts joined with "|", as
// in "c1|2024-03-05|12.50|Credit|Rent". The separators keep neighbouring fields apart: without
// them "1" and "23" would read the same as "12" and "3". The order and spelling of the parts
// belong to the key, so changing either gives known lines new keys.
std::string compute_dedup_hash(std::string_view company_id, std::string_view date, std::string_view amount,
                               std::string_view direction, std::string_view description) {
    std::string message;
    // The 4 is for the four separators between the five parts.
    message.reserve(company_id.size() + date.size() + amount.size() + direction.size() + description.size() + 4);
    message.append(company_id).append("|").append(date).append("|").append(amount).append("|");
    message.append(direction).append("|").append(description);
    return core::sha256_hex(message);
}

// Tells identical lines apart: the first keeps the base key, the second gets the hash of the base
// key followed by "#2", the third by "#3". An occurrence of 0 is treated as the first.
std::string occurrence_key(std::string_view base_key, std::size_t occurrence) {
    if (occurrence <= 1) return std::string(base_key);
    return core::sha256_hex(std::string(base_key) + "#" + std::to_string(occurrence));
}

// Builds the keys in file order. Two payments of 3.20 on one day with the same description are
// both real, so the second gets its own key. Reading the same file again yields the same keys in
// the same places, which is what lets a repeated line be recognised.
std::vector<std::string> staging_keys(std::string_view company_id, const bank::BankStatementFile& file) {
    std::vector<std::string> keys;
    // Declared outside both loops, so equal lines are counted over the whole file and not per
    // statement.
    std::unordered_map<std::string, std::size_t> seen;
    for (const auto& statement : file.statements) {
        for (const auto& entry : statement.entries) {
            std::string base = compute_dedup_hash(company_id, entry.date().to_string(), entry.amount().to_string(),
                                                  bank::to_string(entry.credit_debit()), entry.description());
            // A key seen for the first time starts at zero in the map, so the increment makes its
            // occurrence 1.
            const std::size_t occurrence = ++seen[base];
            keys.push_back(occurrence_key(base, occurrence));
        }
    }
    return keys;
}

namespace {

// The matched members are views into the match, not copies. The answer therefore has to be written
// out while the match still lives, as statement_file_answer does within a single expression.
EntryAnswer answer_of(const bank::BankEntry& entry, const ::bank_rules::EntryMatch& match) {
    const bank::EntryTexts texts = entry.texts();
    auto view = [](const std::optional<std::string>& text) -> std::optional<std::string_view> {
        if (!text) return std::nullopt;
        return std::string_view(*text);
    };
    return EntryAnswer{.entry_id = texts.entry_id,
                       .date = entry.date(),
                       .value_date = entry.value_date(),
                       .amount = entry.amount(),
                       .credit_debit = entry.credit_debit(),
                       .counterparty_name = texts.counterparty_name,
                       .counterparty_iban = texts.counterparty_iban,
                       .counterparty_bic = texts.counterparty_bic,
                       .description = texts.description,
                       .reference = texts.reference,
                       .transaction_type = texts.transaction_type,
                       .matched_relation_id = view(match.relation_id),
                       .matched_account_id = view(match.account_id),
                       .match_confidence = match.confidence,
                       .booked = false,
                       .matched_invoice_ref = view(match.invoice_ref),
                       .match_open_item_reason = view(match.open_item_reason)};
}

}  // namespace

std::string statement_file_answer(const bank::BankStatementFile& file, const ::bank_rules::FileMatches& matches) {
    // Written line by line: the answer never holds every line as a record at once.
    static const ::bank_rules::EntryMatch no_proposal;
    // The outer object is put together by hand and only its parts go through the JSON encoder: the
    // head of a statement, each entry and the source format. Commas are written before every
    // element but the first, so empty lists come out right too.
    std::string out = "{\"statements\":[";
    for (std::size_t s = 0; s < file.statements.size(); ++s) {
        const bank::BankStatement& statement = file.statements[s];
        if (s > 0) out.push_back(',');
        std::optional<std::string_view> account_name;
        if (statement.account_name) account_name = *statement.account_name;
        json::append_json(out, StatementAnswerHead{statement.account_iban, account_name, statement.currency,
                                                   statement.opening_balance, statement.closing_balance,
                                                   statement.from_date, statement.to_date});
        out.pop_back();  // the head's closing brace: its entries follow
        out.append(",\"entries\":[");
        // Fewer proposals than statements, or than entries further down, is allowed: a line
        // without one is answered with no_proposal instead of reading past the end of the vector.
        const std::vector<::bank_rules::EntryMatch>* proposals = s < matches.size() ? &matches[s] : nullptr;
        for (std::size_t e = 0; e < statement.entries.size(); ++e) {
            if (e > 0) out.push_back(',');
            const std::size_t before = out.size();
            const bool proposed = proposals != nullptr && e < proposals->size();
            json::append_json(out, answer_of(statement.entries[e], proposed ? (*proposals)[e] : no_proposal));
            if (e == 0 && statement.entries.size() >= 8) {
                // Sized once from the first line: growing a large answer step by step costs
                // more than writing it.
                const std::size_t each = out.size() - before + 1;
                const std::size_t rest = statement.entries.size() - 1;
                out.reserve(out.size() + each * rest + each * rest / 8 + 1);
            }
        }
        out.append("]}");
    }
    out.append("],\"source_format\":");
    json::append_json(out, file.source_format);
    out.push_back('}');
    return out;
}

// Picks the reader, from strongest sign to weakest: a format named in the request, then the file's
// name or opening characters, then a closer look for MT940, and CSV for what remains. A named
// format is taken at its word, without comparing it with the content.
FormatChoice choose_format(const std::optional<std::string>& format, std::string_view file_name,
                           std::string_view bytes) {
    using bank::SourceFormat;
    if (format) {
        if (*format == "camt053") return {SourceFormat::Camt053, {}};
        if (*format == "mt940") return {SourceFormat::Mt940, {}};
        // Any other name is taken as a CSV profile: "csv_acme" and "acme" both give the profile
        // "acme", and plain "csv" stays "csv", the same profile the guess ends with.
        std::string_view profile = *format;
        if (profile.starts_with("csv_")) profile.remove_prefix(4);
        return {SourceFormat::Csv, std::string(profile)};
    }
    // A byte-order mark is an encoding sign: the content that tells the format comes after it.
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    // Only this view skips the mark; the bytes passed to the reader later still begin with it.
    const std::string_view content = bytes.starts_with(byte_order_mark) ? bytes.substr(byte_order_mark.size()) : bytes;
    // Either sign is enough, and XML is tested first, so a file that opens with an XML declaration
    // goes to the CAMT.053 reader whatever its name.
    if (file_name.ends_with(".xml") || content.starts_with("<?xml")) return {SourceFormat::Camt053, {}};
    if (file_name.ends_with(".sta") || file_name.ends_with(".mt940") || content.starts_with("{1:") ||
        content.starts_with(":20:")) {
        return {SourceFormat::Mt940, {}};
    }
    // Files the tests above miss go to the CSV reader, which refuses MT940 text: a bank's header
    // lines before the first tag, or a statement name in other letters. A name alone does not
    // take a file that holds no field tag away from the CSV reader that reads it today.
    const std::string name = core::ascii_lower(file_name);
    // Repeats two endings from above because this name is in lower case: "export.sta" was already
    // taken by its name alone, while "EXPORT.STA" gets here and also needs a field tag in its
    // content.
    const bool statement_name =
        name.ends_with(".940") || name.ends_with(".swi") || name.ends_with(".sta") || name.ends_with(".mt940");
    if (bank::mt940::looks_like_statement(content) || (statement_name && bank::mt940::holds_field_tag(content))) {
        return {SourceFormat::Mt940, {}};
    }
    return {SourceFormat::Csv, "csv"};
}

core::DomainError no_statement_found(bank::SourceFormat format) {
    switch (format) {
        case bank::SourceFormat::Mt940:
            return core::DomainError::import(
                "No statement in the MT940 file: no line begins with an account (:25:), a balance (:60F:, "
                ":60M:, :62F:, :62M:) or a statement line (:61:)");
        case bank::SourceFormat::Camt053:
            return core::DomainError::import("No statement in the CAMT.053 file: it holds no Stmt element");
        // Leaves the switch for the last return, which also answers for a value that no case
        // names.
        case bank::SourceFormat::Csv: break;
    }
    return core::DomainError::import("No statement in the CSV file");
}

// Returns the first problem found, or nothing when the whole text is valid, which includes an
// empty one. The index counts bytes from zero, not characters.
std::optional<std::string> utf8_problem(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const core::Utf8Sequence sequence = core::read_utf8(bytes, i);
        if (sequence.valid) {
            // Steps over the whole sequence, so the next read starts at the beginning of a
            // character.
            i += sequence.length;
            continue;
        }
        // Keeps a text that breaks off inside a character apart from one with wrong bytes: "ab"
        // followed by a lone 0xC3 is incomplete from index 2.
        if (sequence.truncated) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
        return "invalid utf-8 sequence of " + std::to_string(sequence.length) + " bytes from index " +
               std::to_string(i);
    }
    return std::nullopt;
}

core::DomainResult<bool> is_credit(std::string_view credit_debit) {
    // The comparison is exact, so "credit" or "CRDT" is refused like any other text.
    if (credit_debit == "Credit") return true;
    if (credit_debit == "Debit") return false;
    // A guessed side would book money received as paid, moving bank and debtor the wrong way.
    return std::unexpected(core::DomainError::validation("Invalid credit_debit '" + std::string(credit_debit) +
                                                         "': expected Credit or Debit"));
}

core::DomainResult<PreparedBooking> prepare_booking(std::string_view company_id, const BookRequest& request,
                                                    const BookEntry& entry) {
    auto date = core::Date::parse_text(entry.date);
    if (!date) return std::unexpected(core::DomainError::import("Invalid date: " + std::string(message(date.error()))));
    auto amount = core::Decimal::parse(entry.amount);
    if (!amount) return std::unexpected(core::DomainError::import("Invalid amount: " + amount.error()));

    const auto direction = is_credit(entry.credit_debit);
    if (!direction) return std::unexpected(direction.error());
    const bool credit = *direction;
    // Money received raises the bank balance, which the ledger books as a debit. The statement's
    // word is the bank's own view of the account, hence the opposite side here.
    const auto bank_side = credit ? formats::DebitCredit::Debit : formats::DebitCredit::Credit;
    const auto counter_side = credit ? formats::DebitCredit::Credit : formats::DebitCredit::Debit;

    ledger::Transaction transaction;
    transaction.company_id = std::string(company_id);
    transaction.journal_id = request.journal_id;
    transaction.description = entry.description;
    // The calendar month and year of the date, not a lookup in the fiscal year: 2024-03-05 gives
    // period 3 of 2024.
    transaction.period_number = static_cast<std::uint8_t>(date->month());
    transaction.fiscal_year = date->year();
    transaction.date = *date;

    ledger::TransactionLine bank_line;
    bank_line.line_nr = 1;
    bank_line.account_id = request.bank_account_id;
    bank_line.effective_date = *date;
    bank_line.description = entry.description;
    bank_line.amount = *amount;
    bank_line.debit_credit = bank_side;
    transaction.lines.push_back(std::move(bank_line));

    // With splits, one payment settles several invoices: each split becomes a counter line of its
    // own. All amounts are parsed and their sum is checked before the first of these lines is
    // made.
    if (entry.splits) {
        std::vector<core::Decimal> parts;
        core::Decimal sum;
        for (std::size_t i = 0; i < entry.splits->size(); ++i) {
            const auto& split = (*entry.splits)[i];
            auto part = core::Decimal::parse(split.amount);
            if (!part) {
                // The index in this message counts from zero, as in the request's array.
                return std::unexpected(core::DomainError::validation(
                    "Invalid split[" + std::to_string(i) + "].amount '" + split.amount + "': " + part.error()));
            }
            auto added = sum.checked_add(*part);
            if (!added) return std::unexpected(core::DomainError::validation("Invalid split amounts: overflow"));
            sum = *added;
            parts.push_back(*part);
        }
        const auto difference = sum.checked_sub(*amount);
        // A difference of exactly one cent still passes: for 100.00, splits of 60.00 and 39.99 are
        // accepted, 60.00 and 39.98 are refused. A difference that cannot be computed is refused
        // as well.
        if (!difference || difference->abs() > core::Decimal::from_scaled(1, 2).value()) {
            return std::unexpected(core::DomainError::validation("Som van splits (" + sum.to_string() +
                                                                 ") klopt niet met bank-regel bedrag (" +
                                                                 amount->to_string() + ")"));
        }
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const auto& split = (*entry.splits)[i];
            ledger::TransactionLine line;
            // The bank line holds number 1, so the first split gets 2.
            line.line_nr = static_cast<std::int64_t>(i) + 2;
            line.account_id = entry.counter_account_id;
            line.doc_ref = split.invoice_ref;
            line.effective_date = *date;
            line.description = entry.description + " (factuur " + split.invoice_ref + ")";
            line.amount = parts[i];
            line.debit_credit = counter_side;
            line.relation_id = entry.relation_id;
            // compute_open_items groups by this reference, so each split counts towards its own
            // invoice.
            line.invoice_ref = split.invoice_ref;
            transaction.lines.push_back(std::move(line));
        }
    } else {
        // Without splits a single counter line takes the full amount, with the entry's own invoice
        // reference if it has one.
        ledger::TransactionLine line;
        line.line_nr = 2;
        line.account_id = entry.counter_account_id;
        line.doc_ref = entry.invoice_ref;
        line.effective_date = *date;
        line.description = entry.description;
        line.amount = *amount;
        line.debit_credit = counter_side;
        line.relation_id = entry.relation_id;
        line.invoice_ref = entry.invoice_ref;
        transaction.lines.push_back(std::move(line));
    }
    return PreparedBooking{std::move(transaction), credit ? "Credit" : "Debit"};
}

// Only "creditor" selects the payables prefix; no kind, or any other text, selects the
// receivables. Unknown kinds have to be refused beforehand, as check_open_items_query does.
std::string_view open_item_account_prefix(const std::optional<std::string>& kind) {
    return kind && *kind == "creditor" ? "16" : "13";
}

// Cuts instead of rounding, so the size never grows: 12.349 becomes 12.34 and -12.349 becomes
// -12.34.
core::Decimal two_decimals_cut(const core::Decimal& value) {
    // A value too large to carry two decimals keeps its own digits.
    return value.rescale(2, core::Decimal::RoundingMode::TowardZero).value_or(value);
}

namespace {

// An absent text and an unreadable one give the same fallback, so a caller who must tell them
// apart has to check the text first.
core::Decimal decimal_or(std::optional<std::string_view> text, core::Decimal fallback) {
    if (!text) return fallback;
    auto parsed = core::Decimal::parse(*text);
    return parsed ? *parsed : fallback;
}

// What is collected for one combination of account, relation and invoice reference. The dates stay
// empty when no line of the group has one.
struct Group {
    std::optional<std::string> first_date;
    std::optional<std::string> last_date;
    core::Decimal total_debit;
    core::Decimal total_credit;
};

using GroupKey = std::tuple<std::string, std::optional<std::string>, std::string>;

}  // namespace

// Adds up both sides per invoice and lists what is left. An invoice debited for 121.00 with a
// payment of 100.00 credited leaves 21.00 open for a debtor; for a creditor the subtraction runs
// the other way round, so an unpaid purchase is positive too. An overpaid invoice gives a negative
// amount and is still listed, because the filters look at its size.
std::vector<OpenItem> compute_open_items(const std::vector<OpenItemLine>& lines, const OpenItemsQuery& query,
                                         const std::vector<std::pair<std::string, std::string>>& relation_names) {
    const bool payables = open_item_account_prefix(query.kind) == "16";
    std::map<GroupKey, Group> groups;
    for (const auto& line : lines) {
        // The relation is part of the key even when absent: lines without one form their own group
        // and are not added to a relation's lines with the same reference.
        Group& group = groups[GroupKey{line.account_id, line.relation_id, line.invoice_ref}];
        const core::Decimal& amount = line.amount;
        if (line.debit_credit == "Debit") {
            if (auto sum = group.total_debit.checked_add(amount)) group.total_debit = *sum;
        } else if (line.debit_credit == "Credit") {
            if (auto sum = group.total_credit.checked_add(amount)) group.total_credit = *sum;
        }
        // Dates are compared as text, which follows the calendar only when they are written year
        // first with leading zeros, as in 2024-03-05.
        if (line.effective_date) {
            if (!group.first_date || *line.effective_date < *group.first_date) group.first_date = line.effective_date;
            if (!group.last_date || *line.effective_date > *group.last_date) group.last_date = line.effective_date;
        }
    }

    const core::Decimal cent = core::Decimal::from_scaled(1, 2).value();
    // One cent by default, so settled invoices drop out. A min_open of 0 lets them through, since
    // a size of zero is not below it.
    const core::Decimal minimum =
        decimal_or(query.min_open ? std::optional<std::string_view>(*query.min_open) : std::nullopt, cent);
    std::optional<core::Decimal> filter;
    if (query.amount) {
        // The sign is dropped, as the comparison is with the size of the open amount: -50 finds
        // the same items as 50.
        if (auto parsed = core::Decimal::parse(*query.amount)) filter = parsed->abs();
    }
    std::map<std::string, std::string, std::less<>> names(relation_names.begin(), relation_names.end());

    std::vector<OpenItem> items;
    for (const auto& [key, group] : groups) {
        auto open = payables ? group.total_credit.checked_sub(group.total_debit)
                             : group.total_debit.checked_sub(group.total_credit);
        if (!open) continue;
        const core::Decimal size = open->abs();
        if (size < minimum) continue;
        // One cent of play either way: an amount of 50 finds 49.99 up to and including 50.01. The
        // comparison uses the full amount, before it is cut to two decimals.
        if (filter) {
            auto gap = size.checked_sub(*filter);
            if (!gap || gap->abs() > cent) continue;
        }
        const auto& [account_id, relation_id, invoice_ref] = key;
        OpenItem item;
        item.account_id = account_id;
        item.relation_id = relation_id;
        // A relation that is not among the names keeps its id and has no name; the item is listed
        // all the same.
        if (relation_id) {
            if (auto found = names.find(*relation_id); found != names.end()) item.relation_name = found->second;
        }
        item.invoice_ref = invoice_ref;
        item.first_date = group.first_date;
        item.last_date = group.last_date;
        // Each figure is cut on its own, after the filters. Totals of 10.001 and 5.009 show as
        // 10.00 and 5.00, while the open 4.992 shows as 4.99.
        item.total_debit = two_decimals_cut(group.total_debit);
        item.total_credit = two_decimals_cut(group.total_credit);
        item.open_amount = two_decimals_cut(*open);
        items.push_back(std::move(item));
    }
    // Newest last date first, items without a date at the end, and equal dates by invoice
    // reference as text. The presence test has to come first, so that the next line compares two
    // dates that both exist. Full ties keep the order of the groups: account, then relation.
    std::stable_sort(items.begin(), items.end(), [](const OpenItem& a, const OpenItem& b) {
        if (a.last_date.has_value() != b.last_date.has_value()) return a.last_date.has_value();
        if (a.last_date && *a.last_date != *b.last_date) return *a.last_date > *b.last_date;
        return a.invoice_ref < b.invoice_ref;
    });
    return items;
}

// Totals the open amounts per relation, largest first. Items without a relation are left out, so
// the rows need not add up to the whole list.
std::vector<OpenItemSummaryRow> summarise_open_items(const std::vector<OpenItem>& items) {
    struct Total {
        std::optional<std::string> name;
        std::int64_t count = 0;
        core::Decimal sum;
    };
    // Remembers the order in which relations first appear, which the map, sorted by id, does not.
    // The stable sort below then keeps that order for relations with equal sums.
    std::vector<std::string> order;
    std::map<std::string, Total, std::less<>> totals;
    for (const auto& item : items) {
        if (!item.relation_id || item.relation_id->empty()) continue;
        auto [at, added] = totals.try_emplace(*item.relation_id);
        if (added) order.push_back(*item.relation_id);
        Total& total = at->second;
        ++total.count;
        // The first name found stays; later items fill it only while it is still empty.
        if (!total.name && item.relation_name) total.name = item.relation_name;
        if (auto sum = total.sum.checked_add(item.open_amount)) total.sum = *sum;
    }
    std::vector<std::pair<core::Decimal, OpenItemSummaryRow>> rows;
    for (const auto& relation : order) {
        const Total& total = totals.find(relation)->second;
        // The rounded sum is both what is shown and what the rows are sorted by. If it cannot be
        // brought to two decimals, it is shown as it is.
        const core::Decimal rounded = total.sum.round_dp(2, core::Decimal::RoundingMode::HalfAwayFromZero);
        rows.push_back(
            {rounded, OpenItemSummaryRow{relation, total.name, total.count, rounded.rescale(2).value_or(rounded)}});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<OpenItemSummaryRow> result;
    result.reserve(rows.size());
    for (auto& row : rows) result.push_back(std::move(row.second));
    return result;
}

// Builds a LIKE pattern that finds the text anywhere, with its own wildcards taken literally:
// "50%_a" becomes "%50\%\_a%". SQLite has no escape character by default, so the query has to name
// the backslash with ESCAPE. An empty text gives "%%", which matches every text.
std::string contains_pattern(std::string_view text) {
    std::string pattern = "%";
    for (const char c : text) {
        // The backslash is escaped too; otherwise one in the text would turn the character after
        // it into an escaped one.
        if (c == '\\' || c == '%' || c == '_') pattern += '\\';
        pattern += c;
    }
    pattern += '%';
    return pattern;
}

}  // namespace routes::bank
