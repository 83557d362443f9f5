#include "formats/bank/mt940.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"

namespace import_export::bank::mt940 {
namespace {

constexpr std::string_view unsigned_amount_reason = "a bank line amount carries no sign";
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

core::DomainError refuse(std::string text) { return core::DomainError::import(std::move(text)); }

// Byte offset of the n-th code point of `text` (its size when it has fewer).
std::size_t offset_of_char(std::string_view text, std::size_t n) { return core::first_chars(text, n).size(); }

// The n-th code point when it is a single ASCII byte.
std::optional<char> ascii_at(std::string_view text, std::size_t n) {
    const std::size_t at = offset_of_char(text, n);
    if (at >= text.size()) return std::nullopt;
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x80) return std::nullopt;
    return static_cast<char>(byte);
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// The first letter of a statement line's transaction type: S (a SWIFT message), N or F.
bool is_type_start(char c) { return c == 'S' || c == 'N' || c == 'F'; }

std::string with_points(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c == ',') c = '.';
    }
    return out;
}

struct StatementLine {
    core::Date date;
    CreditDebit direction = CreditDebit::Credit;
    core::Decimal amount;
    std::optional<std::string_view> reference;  // a view into the line
};

// Mark, amount and reference from the text after the six date characters. `relaxed` also
// reads lower-case marks, RC/RD after a four-character entry date and a funds-code letter.
core::DomainResult<StatementLine> read_mark_and_amount(std::string_view after, std::string_view rest, bool relaxed) {
    auto is_mark = [&](std::optional<char> c) {
        if (!c) return false;
        const char m = relaxed ? upper(*c) : *c;
        return m == 'C' || m == 'D';
    };
    std::size_t position = 0;
    if (is_mark(ascii_at(after, 4)) ||
        (relaxed && ascii_at(after, 4) && upper(*ascii_at(after, 4)) == 'R' && is_mark(ascii_at(after, 5)))) {
        position = 4;
    } else if (is_mark(ascii_at(after, 6))) {
        position = 6;
    }
    std::string_view mark = after.substr(offset_of_char(after, position));
    std::string head(mark.substr(0, 2));
    if (relaxed) head = core::ascii_upper(head);

    StatementLine line;
    std::size_t length = 1;
    if (head.starts_with("RC")) {
        line.direction = CreditDebit::Credit;
        length = 2;
    } else if (head.starts_with("C")) {
        line.direction = CreditDebit::Credit;
    } else if (head.starts_with("RD")) {
        line.direction = CreditDebit::Debit;
        length = 2;
    } else if (head.starts_with("D")) {
        line.direction = CreditDebit::Debit;
    } else {
        return std::unexpected(refuse(fmt::format("No C/D indicator in :61:: {}", rest)));
    }
    std::string_view tail = mark.substr(length);
    if (relaxed && tail.size() > 1 && is_ascii_letter(tail[0]) && is_digit(tail[1])) tail.remove_prefix(1);
    std::size_t amount_end = 0;
    while (amount_end < tail.size() && !is_ascii_letter(tail[amount_end])) ++amount_end;
    // The amount ends where the transaction type begins (S, N or F). Any other letter belongs to
    // the amount ("1e3", "0x10"), which then does not read instead of being cut short.
    auto starts_type = [&](char c) { return is_type_start(relaxed ? upper(c) : c); };
    if (amount_end < tail.size() && !starts_type(tail[amount_end])) {
        while (amount_end < tail.size() && !starts_type(tail[amount_end]) &&
               !tail.substr(amount_end).starts_with("//")) {
            ++amount_end;
        }
    }
    const std::string amount_text = with_points(tail.substr(0, amount_end));
    auto amount = core::Decimal::parse_written(amount_text, core::Decimal::Underscores::Refused);
    if (!amount) return std::unexpected(refuse(fmt::format("Invalid amount '{}': {}", amount_text, amount.error())));
    // The mark gives the direction; a signed amount would turn it around unseen.
    if (amount->is_negative()) {
        return std::unexpected(refuse(fmt::format("Invalid amount '{}': {}", amount_text, unsigned_amount_reason)));
    }
    line.amount = *amount;

    const std::string_view rest_of_line = tail.substr(amount_end);
    if (const auto open = rest_of_line.find("//"); open != std::string_view::npos) {
        const std::string_view after_open = rest_of_line.substr(open + 2);
        line.reference = after_open.substr(0, after_open.find("//"));
    }
    return line;
}

core::DomainResult<StatementLine> read_statement_line(std::string_view rest) {
    if (core::char_count(rest) < 16) return std::unexpected(refuse(fmt::format("MT940 :61: line too short: {}", rest)));
    const std::string first_six = core::first_chars(rest, 6);
    auto number = [&](std::size_t pair) -> std::optional<unsigned> {
        auto a = ascii_at(first_six, pair * 2);
        auto b = ascii_at(first_six, pair * 2 + 1);
        if (!a || !b || !is_digit(*a) || !is_digit(*b)) return std::nullopt;
        return static_cast<unsigned>((*a - '0') * 10 + (*b - '0'));
    };
    const auto year = number(0);
    const std::int32_t y = year ? 2000 + static_cast<std::int32_t>(*year) : 2025;
    auto date = core::Date::from_ymd(y, number(1).value_or(1), number(2).value_or(1));
    if (!date) return std::unexpected(refuse(fmt::format("Invalid date in :61:: {}", first_six)));

    const std::string_view after = rest.substr(first_six.size());
    // The strict reading first, so that every line it reads keeps its reading; the relaxed one
    // only for lines it refuses, whose refusal stands when neither reads them.
    auto line = read_mark_and_amount(after, rest, false);
    if (!line) {
        auto relaxed = read_mark_and_amount(after, rest, true);
        if (!relaxed) return std::unexpected(line.error());
        line = std::move(relaxed);
    }
    line->date = *date;
    return line;
}

// Lines of the message envelope: the end of a text block and block headers or trailers.
bool is_envelope(std::string_view line) { return line == "-" || line.starts_with("-}") || line.starts_with("{"); }

// A line being read: its texts stay views into the file until the line is complete, and are
// then copied into the entry once.
struct PendingEntry {
    BankEntry entry;
    EntryTexts texts;
};

struct Builder {
    std::string account;
    core::Decimal opening;
    core::Decimal closing;
    std::vector<BankEntry> entries;
    std::optional<PendingEntry> pending;

    void finish_pending() {
        if (pending) {
            pending->entry.set_texts(pending->texts);
            entries.push_back(std::move(pending->entry));
        }
        pending.reset();
    }
};

void continuation(EntryTexts& texts, std::string_view line) {
    constexpr std::string_view name = "/NAME/";
    constexpr std::string_view iban = "/IBAN/";
    constexpr std::string_view remi = "/REMI/";
    if (line.starts_with(name)) {
        texts.counterparty_name = line.substr(name.size());
    } else if (line.starts_with(iban)) {
        texts.counterparty_iban = line.substr(iban.size());
    } else if (line.starts_with(remi)) {
        texts.description = line.substr(remi.size());
    } else if (const auto at = line.find(name); at != std::string_view::npos) {
        texts.counterparty_name = line.substr(at + name.size());
    } else if (const auto at_iban = line.find(iban); at_iban != std::string_view::npos) {
        const std::string_view value = line.substr(at_iban + iban.size());
        texts.counterparty_iban = value.substr(0, value.find('/'));
    } else if (!texts.counterparty_name && !line.starts_with("/")) {
        texts.counterparty_name = line;
    }
}

// `entries` counts the entries of the file so far, over all its pieces.
core::DomainResult<std::optional<BankStatement>> read_piece(std::string_view piece, std::size_t& entries) {
    Builder b;
    std::size_t start = 0;
    while (start <= piece.size()) {
        auto end = piece.find('\n', start);
        if (end == std::string_view::npos) end = piece.size();
        std::string_view line = piece.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = core::trim(line);
        if (line.empty()) continue;

        if (line.starts_with(":25:")) {
            const std::string_view rest = line.substr(4);
            const auto eur = rest.find("EUR");
            b.account = std::string(core::trim(eur == std::string_view::npos ? rest : rest.substr(0, eur)));
        } else if (line.starts_with(":60F:") || line.starts_with(":60M:")) {
            auto balance = parse_balance(line.substr(5));
            if (!balance) return std::unexpected(balance.error());
            b.opening = *balance;
        } else if (line.starts_with(":62F:") || line.starts_with(":62M:")) {
            auto balance = parse_balance(line.substr(5));
            if (!balance) return std::unexpected(balance.error());
            b.closing = *balance;
        } else if (line.starts_with(":61:")) {
            b.finish_pending();
            if (++entries > max_statement_entries) {
                return std::unexpected(
                    refuse(fmt::format("MT940: more than {} entries in one file", max_statement_entries)));
            }
            auto parsed = read_statement_line(line.substr(4));
            if (!parsed) return std::unexpected(parsed.error());
            PendingEntry pending;
            pending.entry.set_date(parsed->date);
            pending.entry.set_credit_debit(parsed->direction);
            pending.entry.set_amount(parsed->amount);
            pending.texts.reference = parsed->reference;
            b.pending = std::move(pending);
        } else if (line.starts_with(":86:")) {
            if (b.pending) b.pending->texts.description = line.substr(4);
        } else if (line.starts_with(":")) {
            // Other tags neither end the pending entry nor change the statement.
        } else if (b.pending && !is_envelope(line)) {
            continuation(b.pending->texts, line);
        }
    }
    b.finish_pending();
    if (b.account.empty() && b.entries.empty()) return std::optional<BankStatement>{};
    BankStatement statement;
    statement.account_iban = std::move(b.account);
    statement.currency = "EUR";
    statement.opening_balance = b.opening;
    statement.closing_balance = b.closing;
    if (!b.entries.empty()) {
        statement.from_date = b.entries.front().date();
        statement.to_date = b.entries.back().date();
    }
    statement.entries = std::move(b.entries);
    return std::optional<BankStatement>(std::move(statement));
}

}  // namespace

core::DomainResult<core::Decimal> parse_balance(std::string_view text) {
    if (core::char_count(text) < 10) return std::unexpected(refuse(fmt::format("MT940 balance too short: {}", text)));
    const std::string amount_text = with_points(text.substr(offset_of_char(text, 10)));
    auto amount = core::Decimal::parse_written(amount_text, core::Decimal::Underscores::Refused);
    if (!amount) return std::unexpected(refuse(fmt::format("Invalid balance '{}': {}", amount_text, amount.error())));
    // The mark says on which side the balance stands: D (debit) is an overdrawn account.
    if (upper(text.front()) == 'D') return amount->abs().negated();
    return *amount;
}

core::DomainResult<BankStatementFile> parse(std::string_view text) {
    // A byte-order mark is an encoding sign of the file, not part of its first line.
    if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
    BankStatementFile file;
    file.source_format = SourceFormat::Mt940;
    // Each piece is read as it is cut off, so that no list of pieces grows with the blocks.
    constexpr std::string_view block = "{4:";
    std::size_t start = 0;
    std::size_t entries = 0;
    while (true) {
        const auto next = text.find(block, start);
        const std::string_view piece =
            text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
        auto statement = read_piece(piece, entries);
        if (!statement) return std::unexpected(statement.error());
        if (*statement) {
            if (file.statements.size() == max_file_statements) {
                return std::unexpected(
                    refuse(fmt::format("MT940: more than {} statements in one file", max_file_statements)));
            }
            file.statements.push_back(std::move(**statement));
        }
        if (next == std::string_view::npos) break;
        start = next + block.size();
    }
    return file;
}

}  // namespace import_export::bank::mt940
