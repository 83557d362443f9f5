#include "formats/bank/mt940.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unicode/ucurr.h>
#include <unicode/utypes.h>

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
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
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
    std::string_view after_amount;              // the type code and what follows it
};

// Mark, amount and reference from the text after the six date characters. `relaxed` also
// reads lower-case marks and a funds-code letter.
core::DomainResult<StatementLine> read_mark_and_amount(std::string_view after, std::string_view rest, bool relaxed) {
    auto is_mark = [&](std::optional<char> c) {
        if (!c) return false;
        const char m = relaxed ? upper(*c) : *c;
        return m == 'C' || m == 'D';
    };
    // A reversal mark (RC, RD) may stand after the entry date like C and D.
    auto is_reversal = [&](std::size_t at) {
        const auto r = ascii_at(after, at);
        return r && (relaxed ? upper(*r) : *r) == 'R' && is_mark(ascii_at(after, at + 1));
    };
    // A mark stands further on only behind the four digits of an entry date: a C or D of the type
    // code ("IDXX", "NDDT") after a short amount is no mark.
    const bool entry_date = std::ranges::all_of(std::array<std::size_t, 4>{0, 1, 2, 3}, [&](std::size_t at) {
        const auto c = ascii_at(after, at);
        return c && is_digit(*c);
    });
    std::size_t position = 0;
    if (entry_date && (is_mark(ascii_at(after, 4)) || is_reversal(4))) {
        position = 4;
    } else if (entry_date && is_mark(ascii_at(after, 6))) {
        position = 6;
    }
    std::string_view mark = after.substr(offset_of_char(after, position));
    std::string head(mark.substr(0, 2));
    if (relaxed) head = core::ascii_upper(head);

    StatementLine line;
    std::size_t length = 1;
    // RC is the reversal of a credit, so money leaves the account; RD gives back a debit.
    if (head.starts_with("RC")) {
        line.direction = CreditDebit::Debit;
        length = 2;
    } else if (head.starts_with("C")) {
        line.direction = CreditDebit::Credit;
    } else if (head.starts_with("RD")) {
        line.direction = CreditDebit::Credit;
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
    // The amount ends where the transaction type begins: S, N or F, or a bank's own code of four
    // capital letters ("IDXX"). Any other letter belongs to the amount ("1e3", "0x10", "1E2"),
    // which then does not read instead of being cut short.
    auto starts_type = [&](char c) { return is_type_start(relaxed ? upper(c) : c); };
    auto starts_own_code = [&](std::size_t at) {
        return at + 4 <= tail.size() && std::ranges::all_of(tail.substr(at, 4), is_upper);
    };
    if (amount_end < tail.size() && !starts_type(tail[amount_end]) && !starts_own_code(amount_end)) {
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
    line.after_amount = rest_of_line;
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

// The information field (:86:) holds up to six lines of 65 characters; a line cut at that width
// goes on in the next line's first character, a shorter one ended at a word.
constexpr std::size_t information_width = 65;
constexpr std::string_view information_tag = ":86:";

// The codes of the structured information field ("/CODE/value"): the value of one code runs to
// the next of them, so a free text may hold single slashes.
constexpr std::array<std::string_view, 23> marker_codes = {
    "ADDR", "ATOS", "BENM", "BIC",  "BUSP", "CNTP", "CSID", "EREF", "IBAN", "ISDT", "MARF", "NAME",
    "ORDP", "PREF", "PURP", "REMI", "RTRN", "SVCL", "TRCD", "TRTP", "ULTB", "ULTC", "ULTD"};

bool is_upper_or_digit(char c) { return is_upper(c) || is_digit(c); }

// A bank identifier code on its own: six letters, two letters or digits, perhaps three more.
bool is_bic(std::string_view text) {
    if (text.size() != 8 && text.size() != 11) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i < 6 ? !is_upper(text[i]) : !is_upper_or_digit(text[i])) return false;
    }
    return true;
}

// The message type line a bank writes before each statement: "940", perhaps with a number.
bool is_message_type(std::string_view line) {
    if (line == "940") return true;
    return line.starts_with("940 ") && std::ranges::all_of(core::trim(line.substr(4)), is_digit);
}

// A file header of the form "0000 01INGBNL2AXXXX00001": a number, then a bank code.
bool is_numbered_header(std::string_view line) {
    if (line.size() < 13 || line[4] != ' ') return false;
    for (std::size_t i = 0; i < 4; ++i) {
        if (!is_digit(line[i])) return false;
    }
    return is_digit(line[5]) && is_digit(line[6]) && std::ranges::all_of(line.substr(7, 6), is_upper);
}

// Lines of the message envelope: the end of a text block and block headers or trailers.
bool is_envelope(std::string_view line) { return line == "-" || line.starts_with("-}") || line.starts_with("{"); }

// An account number: an IBAN (two letters, two digits, ten to thirty letters or digits) or a
// domestic number of digits, perhaps with points or a leading P.
bool is_account_number(std::string_view word) {
    if (word.size() >= 14 && word.size() <= 34 && is_upper(word[0]) && is_upper(word[1]) && is_digit(word[2]) &&
        is_digit(word[3])) {
        return std::ranges::all_of(word.substr(4), is_upper_or_digit);
    }
    if (word.starts_with('P')) word.remove_prefix(1);
    const auto digits = std::ranges::count_if(word, is_digit);
    return digits >= 7 && digits <= 18 && std::ranges::all_of(word, [](char c) { return is_digit(c) || c == '.'; });
}

// A line end or a control byte other than a tab: a carriage return alone ends the lines of older
// exports, DOS ends a file with 0x1A, and banks that join their files leave it, or a NUL, between
// the messages. A carriage return before a line feed ends its line with it, the empty line between
// them skipped like any other.
bool is_control_break(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

// The lines of a piece, trimmed, with a look at the next one. A control byte ends a line like a
// line feed, so that it never hides the tag of the line after it.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}

    // The next non-empty line (trimmed) and its untrimmed form; nullopt at the end.
    struct Line {
        std::string_view text;
        std::string_view raw;
    };
    std::optional<Line> next() {
        while (start_ <= text_.size()) {
            std::size_t end = start_;
            while (end < text_.size() && !is_control_break(text_[end])) ++end;
            const std::string_view raw = text_.substr(start_, end - start_);
            start_ = end + 1;
            const std::string_view line = core::trim(raw);
            if (!line.empty()) return Line{line, raw};
        }
        return std::nullopt;
    }
    // The next non-empty line without moving on.
    std::optional<std::string_view> peek() const {
        Lines copy = *this;
        auto line = copy.next();
        if (!line) return std::nullopt;
        return line->text;
    }

private:
    std::string_view text_;
    std::size_t start_ = 0;
};

// Whether a line is a header or trailer of a message rather than text of the field before it.
// A bank code or message type line counts only before another header line or the next
// message's first tag, so that a place name that looks like a bank code stays text.
bool is_message_boundary(std::string_view line, const Lines& lines) {
    if (is_envelope(line) || is_numbered_header(line)) return true;
    if (!is_bic(line) && !is_message_type(line)) return false;
    const auto next = lines.peek();
    if (!next) return true;
    return is_envelope(*next) || is_numbered_header(*next) || is_bic(*next) || is_message_type(*next) ||
           next->starts_with(":20:") || next->starts_with(":940:");
}

struct Markers {
    std::optional<std::string_view> name;
    std::optional<std::string_view> iban;
    std::optional<std::string_view> bic;
    std::optional<std::string_view> remittance;
    std::optional<std::string_view> end_to_end;
    // The free text before the first code.
    std::optional<std::string_view> lead;
    bool coded = false;  // whether any code was found
};

std::optional<std::string_view> given(std::string_view value) {
    value = core::trim(value);
    if (value.empty()) return std::nullopt;
    return value;
}

// A code's value up to a slash (account numbers and bank codes hold none).
std::optional<std::string_view> up_to_slash(std::string_view value) { return given(value.substr(0, value.find('/'))); }

// The remittance text without its kind: "USTD//text" (free) or "STRD/CUR/reference".
std::string_view remittance_text(std::string_view value) {
    value = core::trim(value);
    if (value.starts_with("USTD/")) {
        value.remove_prefix(5);
        if (value.starts_with('/')) value.remove_prefix(1);
    } else if (value.starts_with("STRD/")) {
        value.remove_prefix(5);
        const auto issuer_end = value.find('/');
        value = issuer_end == std::string_view::npos ? std::string_view() : value.substr(issuer_end + 1);
    }
    return value;
}

// The code whose marker "/CODE/" starts at `at`, if any.
std::optional<std::string_view> marker_at(std::string_view text, std::size_t at) {
    for (const std::string_view code : marker_codes) {
        if (text.size() >= at + code.size() + 2 && text.substr(at + 1, code.size()) == code &&
            text[at + 1 + code.size()] == '/') {
            return code;
        }
    }
    return std::nullopt;
}

// Reads the structured codes of an information text; the first value of each code counts.
Markers read_markers(std::string_view text) {
    Markers markers;
    std::optional<std::string_view> code;
    std::size_t value_start = 0;
    auto take = [&](std::string_view value) {
        if (!code) return;
        if (value.ends_with('/')) value.remove_suffix(1);
        auto set = [](std::optional<std::string_view>& field, std::optional<std::string_view> read) {
            if (!field) field = read;
        };
        if (*code == "NAME") {
            set(markers.name, given(value));
        } else if (*code == "IBAN") {
            set(markers.iban, up_to_slash(value));
        } else if (*code == "BIC") {
            set(markers.bic, up_to_slash(value));
        } else if (*code == "REMI") {
            set(markers.remittance, given(remittance_text(value)));
        } else if (*code == "EREF") {
            set(markers.end_to_end, given(value));
        } else if (*code == "CNTP") {
            // The counterparty as account/bank code/name/place.
            std::array<std::string_view, 3> parts{};
            for (auto& part : parts) {
                const auto slash = value.find('/');
                part = value.substr(0, slash);
                value = slash == std::string_view::npos ? std::string_view() : value.substr(slash + 1);
            }
            set(markers.iban, given(parts[0]));
            set(markers.bic, given(parts[1]));
            set(markers.name, given(parts[2]));
        }
    };
    std::size_t at = text.find('/');
    while (at != std::string_view::npos) {
        if (const auto found = marker_at(text, at)) {
            if (!code) markers.lead = given(text.substr(0, at));
            markers.coded = true;
            take(text.substr(value_start, at - value_start));
            code = found;
            value_start = at + found->size() + 2;
            at = text.find('/', value_start);
        } else {
            at = text.find('/', at + 1);
        }
    }
    if (code) take(text.substr(value_start));
    return markers;
}

// An account number that names no account: a bank writes zeros where an entry has no counterparty.
bool names_no_account(std::string_view word) {
    return std::ranges::all_of(word, [](char c) { return c == '0' || c == '.' || c == 'P'; });
}

// An IBAN as written in a field: two letters, two check digits, then letters and digits.
bool is_iban_shaped(std::string_view word) { return is_account_number(word) && is_upper(word.front()); }

// The information field of Triodos's layout: a three-digit code, then subfields each opened by
// ">" and two digits: >10 the counterparty's account (zeros for none), >20 to >29 the text, >31 an
// account and >32, >33 the name where the bank gives them. Its IBAN layout writes the
// counterparty's bank code in >20 and its IBAN in >21, the text from >22 on.
struct Subfields {
    std::optional<std::string_view> account;
    std::optional<std::string_view> bic;
    std::string text;
    std::string name;
};

bool opens_subfield(std::string_view text, std::size_t at) {
    return at + 2 < text.size() && text[at] == '>' && is_digit(text[at + 1]) && is_digit(text[at + 2]);
}

// Triodos cuts the text into subfields of this many characters anywhere in a word.
constexpr std::size_t subfield_text_width = 27;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::optional<Subfields> read_subfields(std::string_view text) {
    std::size_t at = 0;
    if (text.size() >= 3 && is_digit(text[0]) && is_digit(text[1]) && is_digit(text[2])) at = 3;
    if (!opens_subfield(text, at)) return std::nullopt;
    // Each subfield's value as written: a text subfield is one cut piece of the text, so its
    // blanks at either end belong to the text.
    std::array<std::optional<std::string_view>, 100> values{};
    std::vector<std::pair<int, std::string_view>> texts;
    while (at < text.size()) {
        const int code = (text[at + 1] - '0') * 10 + (text[at + 2] - '0');
        std::size_t end = at + 3;
        while (end < text.size() && !opens_subfield(text, end)) ++end;
        const std::string_view value = text.substr(at + 3, end - at - 3);
        if (!values[static_cast<std::size_t>(code)]) values[static_cast<std::size_t>(code)] = value;
        if (code >= 20 && code <= 29) texts.emplace_back(code, value);
        at = end;
    }
    auto trimmed = [&](int code) -> std::optional<std::string_view> {
        const auto& value = values[static_cast<std::size_t>(code)];
        return value ? given(*value) : std::nullopt;
    };
    Subfields fields;
    const auto bank_code = trimmed(20);
    const auto iban = trimmed(21);
    const bool iban_layout = bank_code && iban && is_bic(*bank_code) && is_iban_shaped(*iban);
    if (iban_layout) {
        fields.account = iban;
        fields.bic = bank_code;
    } else if (const auto account = trimmed(10); account && !names_no_account(*account)) {
        fields.account = account;
    } else if (const auto other = trimmed(31); other && !names_no_account(*other)) {
        fields.account = other;
    }
    // The pieces of the text joined straight on, as they were cut; a piece shorter than the
    // width ended where its writer ended it, so a blank parts it from the next unless one of the
    // two already has one there.
    std::size_t previous_width = subfield_text_width;
    for (const auto& [code, piece] : texts) {
        if (iban_layout && code < 22) continue;
        if (!fields.text.empty() && previous_width < subfield_text_width && !is_blank(fields.text.back()) &&
            !piece.empty() && !is_blank(piece.front())) {
            fields.text.push_back(' ');
        }
        fields.text.append(piece);
        previous_width = core::char_count(piece);
    }
    fields.text = std::string(core::trim(fields.text));
    for (const int code : {32, 33}) {
        const auto part = trimmed(code);
        if (!part) continue;
        if (!fields.name.empty()) fields.name.push_back(' ');
        fields.name.append(*part);
    }
    return fields;
}

// Knab's text of 2014: the counterparty as "REK: <account>/NAAM: <name>" after the description.
struct NamedAccount {
    std::optional<std::string_view> lead;
    std::string_view account;
    std::optional<std::string_view> name;
};

std::optional<NamedAccount> read_named_account(std::string_view text) {
    constexpr std::string_view account_mark = "REK:";
    constexpr std::string_view name_mark = "/NAAM:";
    const auto account_at = text.find(account_mark);
    if (account_at == std::string_view::npos) return std::nullopt;
    const std::string_view after = text.substr(account_at + account_mark.size());
    const auto name_at = after.find(name_mark);
    if (name_at == std::string_view::npos) return std::nullopt;
    const std::string_view account = core::trim(after.substr(0, name_at));
    if (!is_account_number(account)) return std::nullopt;
    return NamedAccount{given(text.substr(0, account_at)), account, given(after.substr(name_at + name_mark.size()))};
}

// An account number as compared: its letters and digits alone, upper-cased.
std::string account_key(std::string_view account) {
    std::string key;
    for (const char c : account) {
        if (is_ascii_letter(c) || is_digit(c)) key.push_back(upper(c));
    }
    return key;
}

// Whether two written account numbers name one account: the same letters and digits, or a
// domestic number and the Dutch IBAN (country, check digits, four letters of the bank's code,
// then the number) that holds it at `bank`, leading zeros aside. A domestic number is one at the
// statement's own bank: another bank's IBAN holding the same digits is another account, and
// without a known bank no IBAN is a domestic number's.
bool same_account(std::string_view a, std::string_view b, std::string_view bank) {
    const std::string x = account_key(a);
    const std::string y = account_key(b);
    if (x.empty() || y.empty()) return false;
    if (x == y) return true;
    const bool x_iban = is_upper(x.front());
    if (x_iban == is_upper(y.front())) return false;
    const std::string_view iban = x_iban ? x : y;
    if (iban.size() <= 8 || !iban.starts_with("NL") || bank.empty() || iban.substr(4, 4) != bank) return false;
    auto without_zeros = [](std::string_view number) {
        while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
        return number;
    };
    const std::string_view number = iban.substr(8);
    return std::ranges::all_of(number, is_digit) && without_zeros(number) == without_zeros(x_iban ? y : x);
}

// A line being read: its reference stays a view into the file and its information field is
// gathered from its lines until the entry is complete; the texts are then copied into it once.
struct PendingEntry {
    BankEntry entry;
    std::optional<std::string_view> reference;
    // From the lines right after the :61: line.
    std::optional<std::string_view> account;
    std::optional<std::string_view> name;
    // The information field, its lines joined; whether the last line filled the width.
    std::optional<std::string> information;
    bool information_line_full = false;
};

enum class Field : std::uint8_t { None, StatementLine, Information };

struct Builder {
    std::string account;
    // The currency the account line names after the account, and the one the balances name.
    std::optional<std::string> account_currency;
    std::optional<std::string> balance_currency;
    // The four letters of the code of the bank that keeps the account, where the file tells it.
    std::string bank;
    core::Decimal opening;
    core::Decimal closing;
    std::vector<BankEntry> entries;
    std::optional<PendingEntry> pending;
    // The field the next untagged line continues.
    Field field = Field::None;
    // Whether a balance line was read: a statement that gives only its balances is still one.
    bool balanced = false;

    void finish_pending() {
        field = Field::None;
        if (!pending) return;
        EntryTexts texts;
        texts.reference = pending->reference;
        texts.counterparty_iban = pending->account;
        texts.counterparty_name = pending->name;
        // Texts joined from the field's subfields, kept until the entry has copied them.
        std::optional<Subfields> subfields;
        if (pending->information) {
            const std::string_view information = *pending->information;
            const Markers markers = read_markers(information);
            // The remittance text, else the free text the codes follow, else the whole field.
            texts.description = markers.remittance.value_or(markers.lead.value_or(information));
            if (markers.name) texts.counterparty_name = markers.name;
            if (markers.iban) texts.counterparty_iban = markers.iban;
            texts.counterparty_bic = markers.bic;
            // The payer's own reference names the payment better than the bank's.
            if (markers.end_to_end) texts.reference = markers.end_to_end;
            if (!markers.coded) {
                if ((subfields = read_subfields(information))) {
                    texts.description = subfields->text;
                    if (subfields->account) texts.counterparty_iban = subfields->account;
                    if (subfields->bic) texts.counterparty_bic = subfields->bic;
                    if (!subfields->name.empty()) texts.counterparty_name = subfields->name;
                } else if (const auto named = read_named_account(information)) {
                    texts.description = named->lead.value_or(information);
                    texts.counterparty_iban = named->account;
                    if (named->name) texts.counterparty_name = named->name;
                }
            }
        }
        // A bank that names an account where an entry has no other party (its costs, say) names
        // the statement's own: the account holder is never his own counterparty.
        if (texts.counterparty_iban && same_account(*texts.counterparty_iban, account, bank)) {
            texts.counterparty_iban.reset();
        }
        pending->entry.set_texts(texts);
        entries.push_back(std::move(pending->entry));
        pending.reset();
    }

    bool empty() const { return account.empty() && entries.empty() && !pending && !balanced; }
};

// Rabobank's layout before 2014 (its files open with ":940:") writes the counterparty on the
// statement line itself: after the type code (N and three characters) its account, zeros for
// none, then after blanks its name. ASN Bank, SNS and RegioBank write an IBAN there in files
// without that line; there only an IBAN counts, since another bank's reference may be digits.
void counterparty_on_statement_line(PendingEntry& pending, std::string_view after_amount, bool rabobank_layout) {
    if (after_amount.size() <= 4 || !is_type_start(upper(after_amount[0]))) return;
    std::string_view rest = after_amount.substr(4);
    rest = rest.substr(0, rest.find("//"));
    const auto space = rest.find(' ');
    const std::string_view word = rest.substr(0, space);
    if (rabobank_layout ? !is_account_number(word) : !is_iban_shaped(word)) return;
    if (!names_no_account(word)) pending.account = word;
    if (space != std::string_view::npos) pending.name = given(rest.substr(space + 1));
}

// A line after the :61: line: an account number there is the counterparty's account, the rest
// of its line its name; a line of other text names the counterparty.
void statement_line_detail(PendingEntry& pending, std::string_view line) {
    const auto space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    if (is_account_number(word)) {
        if (!pending.account) pending.account = word;
        if (space != std::string_view::npos && !pending.name) pending.name = given(line.substr(space + 1));
    } else if (!pending.name && !line.starts_with("/")) {
        pending.name = line;
    }
}

// Whether an information field read so far is in Triodos's subfields: its three-digit code,
// alone on its line or followed by a subfield.
bool in_subfield_layout(std::string_view information) {
    if (information.size() < 3 || !std::ranges::all_of(information.substr(0, 3), is_digit)) return false;
    return information.size() == 3 || opens_subfield(information, 3);
}

// Adds a line to the information field, which the entry's first :86: opens: straight on after a
// line cut at the width, else after a space. `tag` is the width of the tag before `raw` on its
// line (that of ":86:" on the field's first line): ING, Knab and Triodos count it in the line's
// 65 characters, ABN AMRO and Rabobank give the first line 65 after it, and a line cut at
// either width goes on straight. Triodos starts a subfield that does not fit its line on the
// next one, so there the line break parts two subfields and is no text of either.
void add_information(PendingEntry& pending, std::string_view text, std::string_view raw, std::size_t tag = 0) {
    if (!pending.information) {
        pending.information.emplace();
    } else if (!pending.information->empty() && !(pending.information_line_full && raw.data() == text.data()) &&
               !(opens_subfield(text, 0) && in_subfield_layout(*pending.information))) {
        pending.information->push_back(' ');
    }
    pending.information->append(text);
    const std::size_t width = core::char_count(raw);
    pending.information_line_full =
        (width >= information_width || (tag > 0 && width + tag == information_width)) && core::trim_end(raw) == raw;
}

BankStatement statement_of(Builder& b) {
    b.finish_pending();
    BankStatement statement;
    statement.account_iban = std::move(b.account);
    statement.currency = b.balance_currency.value_or(b.account_currency.value_or("EUR"));
    statement.opening_balance = b.opening;
    statement.closing_balance = b.closing;
    if (!b.entries.empty()) {
        const auto [earliest, latest] = std::ranges::minmax_element(
            b.entries, [](const BankEntry& x, const BankEntry& y) { return x.date() < y.date(); });
        statement.from_date = earliest->date();
        statement.to_date = latest->date();
    }
    statement.entries = std::move(b.entries);
    b = Builder{};
    return statement;
}

// The account of an account line: Triodos writes its name before it ("TRIODOSBANK/0390123456"),
// other banks a bank code; the account is what follows the slash after such a name.
std::string_view account_of(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == 0 || slash == std::string_view::npos) return text;
    if (!std::ranges::all_of(text.substr(0, slash), is_upper_or_digit)) return text;
    if (!std::ranges::any_of(text.substr(0, slash), is_upper)) return text;
    const std::string_view account = core::trim(text.substr(slash + 1));
    return account.empty() ? text : account;
}

// The four letters of a bank's code at the start of `text` (a BIC, the address of a block
// header), empty when they are not four capitals.
std::string bank_code_at(std::string_view text, std::size_t at) {
    if (text.size() < at + 4 || !std::ranges::all_of(text.substr(at, 4), is_upper)) return {};
    return std::string(text.substr(at, 4));
}

// The bank a message's header line names: the sender's address in a basic header block
// ("{1:F01RABONL2UAXXX..."), a line of the bank's BIC alone (ABN AMRO's "ABNANL2A"), or the
// BIC in a numbered header ("0000 01INGBNL2AXXXX00001"); empty for any other line.
std::string header_bank(std::string_view line) {
    if (line.starts_with("{1:F01")) return bank_code_at(line, 6);
    if (is_bic(line)) return bank_code_at(line, 0);
    if (is_numbered_header(line)) return bank_code_at(line, 7);
    return {};
}

// The bank that keeps the account of an account line's text: an IBAN's own bank code, else the
// bank before the account (a BIC, or Triodos's name), else `header`, the one the message's header
// named.
std::string account_bank(std::string_view text, std::string_view account, std::string_view header) {
    if (const std::string key = account_key(account); is_iban_shaped(key) && key.starts_with("NL")) {
        return bank_code_at(key, 4);
    }
    const std::string_view before = text.substr(0, text.find('/'));
    if (before.size() < text.size()) {
        if (is_bic(before)) return bank_code_at(before, 0);
        if (before == "TRIODOSBANK") return "TRIO";
    }
    return std::string(header);
}

// Whether a text is an IBAN whose check digits hold (ISO 13616: the country and check digits moved
// to the end, letters as 10 to 35, the number modulo 97 is 1).
bool holds_iban_check(std::string_view text) {
    if (text.size() < 5 || text.size() > 34 || !is_upper(text[0]) || !is_upper(text[1]) || !is_digit(text[2]) ||
        !is_digit(text[3]) || !std::ranges::all_of(text, is_upper_or_digit)) {
        return false;
    }
    unsigned remainder = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[(i + 4) % text.size()];
        if (is_digit(c)) {
            remainder = (remainder * 10 + static_cast<unsigned>(c - '0')) % 97;
        } else {
            remainder = (remainder * 100 + static_cast<unsigned>(c - 'A' + 10)) % 97;
        }
    }
    return remainder == 1;
}

// Whether three capitals are a currency's code of ISO 4217, current or withdrawn (ICU's
// currency data); false where ICU cannot tell.
bool is_currency_code(std::string_view code) {
    if (code.size() != 3 || !std::ranges::all_of(code, is_upper)) return false;
    const std::array<UChar, 4> wide{static_cast<UChar>(code[0]), static_cast<UChar>(code[1]),
                                    static_cast<UChar>(code[2]), 0};
    UErrorCode status = U_ZERO_ERROR;
    const UBool known = ucurr_isAvailable(wide.data(), U_DATE_MIN, U_DATE_MAX, &status);
    return U_SUCCESS(status) && known != 0;
}

// An account line's text parted into its account and the currency written after it: a bank
// writes a foreign-currency account with its currency's code behind the number, straight on
// ("NL32INGB0007007015USD") or after a blank, and a euro account likewise with "EUR". Three
// capitals after a digit or a blank are a currency where they name one or follow a whole IBAN,
// unless they belong to an IBAN whose check digits hold with them and not without (some
// countries' IBANs end in a currency's letters); other letters stay the account's.
struct AccountLine {
    std::string_view written;
    std::optional<std::string_view> currency;
};
AccountLine account_line(std::string_view rest) {
    const std::string_view text = core::trim(rest);
    if (const auto eur = text.find("EUR"); eur != std::string_view::npos) {
        return {core::trim(text.substr(0, eur)), text.substr(eur, 3)};
    }
    if (text.size() < 4) return {text, std::nullopt};
    const std::string_view code = text.substr(text.size() - 3);
    const char before = text[text.size() - 4];
    if (!std::ranges::all_of(code, is_upper) || !(is_digit(before) || is_blank(before))) return {text, std::nullopt};
    const std::string_view account = core::trim(text.substr(0, text.size() - 3));
    if (holds_iban_check(text) && !holds_iban_check(account)) return {text, std::nullopt};
    if (!is_currency_code(code) && !holds_iban_check(account_of(account))) return {text, std::nullopt};
    return {account, code};
}

// The currency of a balance from the text after its tag (mark, six-digit date, three letters),
// nullopt when those places hold no three capitals.
std::optional<std::string> balance_currency(std::string_view text) {
    if (text.size() < 10) return std::nullopt;
    const std::string_view code = text.substr(7, 3);
    if (!std::ranges::all_of(code, is_upper)) return std::nullopt;
    return std::string(code);
}

// Takes a balance's currency into the statement being built: every balance of a statement and
// its account line name one currency, or the statement is refused, since its amounts would be
// read in the wrong one.
core::DomainResult<void> take_currency(Builder& b, std::string_view balance_text) {
    const auto currency = balance_currency(balance_text);
    if (!currency) return {};
    if (b.balance_currency && *b.balance_currency != *currency) {
        return std::unexpected(refuse(fmt::format("MT940: the balances of one statement name two currencies, {} and {}",
                                                  *b.balance_currency, *currency)));
    }
    if (b.account_currency && *b.account_currency != *currency) {
        return std::unexpected(refuse(fmt::format("MT940: the account {} is written in {}, its balances in {}",
                                                  b.account, *b.account_currency, *currency)));
    }
    b.balance_currency = currency;
    return {};
}

// Reads one piece of the file into `file`: a statement for each :20: line that follows an
// account or entries. `entries` counts the entries of the file so far, over all its pieces;
// `bank` is the bank the last header named, which the next piece's accounts keep.
core::DomainResult<void> read_piece(std::string_view piece, std::size_t& entries, std::string& bank,
                                    BankStatementFile& file) {
    Builder b;
    auto emit = [&]() -> core::DomainResult<void> {
        if (b.empty()) return {};
        if (file.statements.size() == max_file_statements) {
            return std::unexpected(
                refuse(fmt::format("MT940: more than {} statements in one file", max_file_statements)));
        }
        file.statements.push_back(statement_of(b));
        return {};
    };
    // Rabobank's ":940:" line before its statements: its layout before 2014 names the
    // counterparty on the statement line.
    bool rabobank_layout = false;
    Lines lines(piece);
    while (const auto next = lines.next()) {
        const std::string_view line = next->text;
        // Any tag ends the field whose lines it follows.
        if (line.starts_with(":")) b.field = Field::None;
        if (line == ":940:") {
            rabobank_layout = true;
            bank = "RABO";
        } else if (line.starts_with(":20:")) {
            if (auto done = emit(); !done) return done;
        } else if (line.starts_with(":25:")) {
            const AccountLine parted = account_line(line.substr(4));
            b.account = std::string(account_of(parted.written));
            b.bank = account_bank(parted.written, b.account, bank);
            // A later account line replaces the account, and with it the currency it names.
            b.account_currency.reset();
            if (parted.currency) {
                if (b.balance_currency && *b.balance_currency != *parted.currency) {
                    return std::unexpected(
                        refuse(fmt::format("MT940: the account {} is written in {}, its balances in {}", b.account,
                                           *parted.currency, *b.balance_currency)));
                }
                b.account_currency = std::string(*parted.currency);
            }
        } else if (line.starts_with(":60F:") || line.starts_with(":60M:")) {
            auto balance = parse_balance(line.substr(5));
            if (!balance) return std::unexpected(balance.error());
            if (auto taken = take_currency(b, line.substr(5)); !taken) return taken;
            b.opening = *balance;
            b.balanced = true;
        } else if (line.starts_with(":62F:") || line.starts_with(":62M:")) {
            auto balance = parse_balance(line.substr(5));
            if (!balance) return std::unexpected(balance.error());
            if (auto taken = take_currency(b, line.substr(5)); !taken) return taken;
            b.closing = *balance;
            b.balanced = true;
            // The statement's own information (an :86: after its closing balance) is no
            // entry's text.
            b.finish_pending();
        } else if (line.starts_with(":64:") || line.starts_with(":65:")) {
            b.finish_pending();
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
            pending.reference = parsed->reference;
            counterparty_on_statement_line(pending, parsed->after_amount, rabobank_layout);
            b.pending = std::move(pending);
            b.field = Field::StatementLine;
        } else if (line.starts_with(":86:")) {
            if (b.pending) {
                // A second information field of the entry goes on after the first, never in its
                // place: no text the bank wrote is dropped.
                const std::string_view raw = next->raw.substr(next->raw.find(":86:") + 4);
                b.pending->information_line_full = false;
                add_information(*b.pending, core::trim(raw), raw, information_tag.size());
                b.field = Field::Information;
            }
        } else if (line.starts_with(":")) {
            // Other tags neither end the pending entry nor change the statement.
        } else if (is_message_boundary(line, lines)) {
            if (std::string named = header_bank(line); !named.empty()) bank = std::move(named);
            b.finish_pending();
        } else if (b.pending && b.field == Field::Information) {
            add_information(*b.pending, line, next->raw);
        } else if (b.pending && b.field == Field::StatementLine) {
            statement_line_detail(*b.pending, line);
        }
    }
    return emit();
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

namespace {

// How many lines of a file's head tell whether it is MT940: the banks' header lines and the
// message's first fields fit in far fewer.
constexpr std::size_t head_lines = 16;

bool is_field_tag(std::string_view line) {
    if (line.size() < 4 || line[0] != ':' || !is_digit(line[1]) || !is_digit(line[2])) return false;
    return line[3] == ':' || (line.size() >= 5 && is_ascii_letter(line[3]) && line[4] == ':');
}

std::string_view without_byte_order_mark(std::string_view text) {
    return text.starts_with(byte_order_mark) ? text.substr(byte_order_mark.size()) : text;
}

// Whether, among the first `limit` lines, a ":20:" line is followed by a line of a statement's
// account, opening balance or first statement line.
bool reference_then_statement(std::string_view text, std::size_t limit) {
    Lines lines(without_byte_order_mark(text));
    bool reference_seen = false;
    for (std::size_t n = 0; n < limit; ++n) {
        const auto line = lines.next();
        if (!line) return false;
        if (line->text.starts_with(":20:")) {
            reference_seen = true;
        } else if (reference_seen && (line->text.starts_with(":25:") || line->text.starts_with(":60F:") ||
                                      line->text.starts_with(":60M:") || line->text.starts_with(":61:"))) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool looks_like_statement(std::string_view text) { return reference_then_statement(text, head_lines); }

bool holds_statement(std::string_view text) {
    return reference_then_statement(text, std::numeric_limits<std::size_t>::max());
}

bool holds_field_tag(std::string_view text) {
    Lines lines(without_byte_order_mark(text));
    for (std::size_t n = 0; n < head_lines; ++n) {
        const auto line = lines.next();
        if (!line) return false;
        if (is_field_tag(line->text) || line->text.starts_with("{1:")) return true;
    }
    return false;
}

core::DomainResult<BankStatementFile> parse(std::string_view text) {
    // A byte-order mark is an encoding sign of the file, not part of its first line.
    text = without_byte_order_mark(text);
    BankStatementFile file;
    file.source_format = SourceFormat::Mt940;
    // Each piece is read as it is cut off, so that no list of pieces grows with the blocks.
    constexpr std::string_view block = "{4:";
    std::size_t start = 0;
    std::size_t entries = 0;
    std::string bank;
    while (true) {
        const auto next = text.find(block, start);
        const std::string_view piece =
            text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
        if (auto read = read_piece(piece, entries, bank, file); !read) return std::unexpected(read.error());
        if (next == std::string_view::npos) break;
        start = next + block.size();
    }
    return file;
}

}  // namespace import_export::bank::mt940
