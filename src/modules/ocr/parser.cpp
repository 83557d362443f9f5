/*
 * Turns receipt text into a date, a supplier, amounts and VAT figures by scanning bytes by hand.
 * The small readers at the top each recognise one shape at a given offset, and the public parse
 * functions try them along the text. parse_receipt ties them together in a fixed order: the VAT
 * figures come first because find_total leaves the VAT amount out of its count, then the net
 * amount follows from total and VAT, and validate_receipt checks the outcome. Offsets and lengths
 * are in bytes, and blanks, minus and euro signs beyond ASCII are matched by their UTF-8
 * sequences.
 */
#include "modules/ocr/parser.hpp"

#include <fmt/format.h>

#include <array>
#include <unordered_map>

#include "core/date.hpp"
#include "core/text.hpp"
#include "modules/ocr/table.hpp"
#include "modules/ocr/text_units.hpp"

namespace ocr::parser {
namespace {

// Only ASCII digits count, so no byte of a multi-byte UTF-8 character is taken for one.
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Reads up to `most` digits at `at`; returns how many were read.
std::size_t digit_run(std::string_view text, std::size_t at, std::size_t most) {
    // An offset at or past the end reads 0 digits, so callers need not check it first.
    std::size_t n = 0;
    while (at + n < text.size() && n < most && is_digit(text[at + n])) ++n;
    return n;
}

// Expects digits only and checks nothing. Callers pass at most four, so the value cannot overflow;
// an empty view would give 0.
unsigned read_number(std::string_view digits) {
    unsigned value = 0;
    for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
    return value;
}

// Last gate for both date forms: the year range is checked before the calendar, and either check
// can refuse the figures.
std::optional<std::string> plausible_date(unsigned year, unsigned month, unsigned day) {
    if (year < 1970 || year > 2100) return std::nullopt;
    auto date = core::Date::from_ymd(static_cast<std::int32_t>(year), month, day);
    if (!date) return std::nullopt;
    return date->to_string();
}

// Reads day, month and year from `at`, with one or two digits for day and month. "15/03/24" gives
// 2024-03-15.
std::optional<std::string> day_first(std::string_view text, std::size_t at) {
    const std::size_t day_digits = digit_run(text, at, 2);
    std::size_t pos = at + day_digits;
    if (day_digits == 0 || pos >= text.size()) return std::nullopt;
    const char separator = text[pos];
    // At a run such as "2024" the third character is a digit, not a separator, so a year-first
    // date fails here and is left to year_first.
    if (separator != '-' && separator != '.' && separator != '/') return std::nullopt;
    const std::size_t month_at = ++pos;
    const std::size_t month_digits = digit_run(text, month_at, 2);
    pos += month_digits;
    // The second separator must equal the first, so "15-03/24" is no date.
    if (month_digits == 0 || pos >= text.size() || text[pos] != separator) return std::nullopt;
    const std::size_t year_at = ++pos;
    const std::size_t year_digits = digit_run(text, year_at, 4);
    if (year_digits < 2) return std::nullopt;
    unsigned year = read_number(text.substr(year_at, year_digits));
    // Two-digit years fall in this century: 24 becomes 2024 and 99 becomes 2099. A three-digit
    // year passes unchanged and is refused by plausible_date.
    if (year <= 99) year += 2000;
    return plausible_date(year, read_number(text.substr(month_at, month_digits)),
                          read_number(text.substr(at, day_digits)));
}

std::optional<std::string> year_first(std::string_view text, std::size_t at) {
    // Asking for five digits tells a run of exactly four from a longer one, so the start of
    // "20240315" is not read as a year.
    if (digit_run(text, at, 5) != 4) return std::nullopt;
    std::size_t pos = at + 4;
    if (pos >= text.size() || text[pos] != '-') return std::nullopt;
    const std::size_t month_at = ++pos;
    const std::size_t month_digits = digit_run(text, month_at, 2);
    pos += month_digits;
    if (month_digits == 0 || pos >= text.size() || text[pos] != '-') return std::nullopt;
    const std::size_t day_at = ++pos;
    const std::size_t day_digits = digit_run(text, day_at, 2);
    if (day_digits == 0) return std::nullopt;
    return plausible_date(read_number(text.substr(at, 4)), read_number(text.substr(month_at, month_digits)),
                          read_number(text.substr(day_at, day_digits)));
}

// ---- amounts ----

// The byte length of a blank that may group thousands at `at` (space, no-break space, thin space,
// narrow no-break space); 0 when none stands there.
std::size_t group_blank_at(std::string_view text, std::size_t at) {
    // The guard comes first because both the index and substr need an offset within the text.
    if (at >= text.size()) return 0;
    if (text[at] == ' ') return 1;
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("\xC2\xA0")) return 2;
    if (rest.starts_with("\xE2\x80\x89") || rest.starts_with("\xE2\x80\xAF")) return 3;
    return 0;
}

// The byte length of a blank or a euro sign that ends right before `at`; 0 when none.
std::size_t filler_before(std::string_view text, std::size_t at) {
    const std::string_view head = text.substr(0, at);
    if (head.ends_with(' ')) return 1;
    if (head.ends_with("\xC2\xA0")) return 2;
    if (head.ends_with("\xE2\x80\x89") || head.ends_with("\xE2\x80\xAF") || head.ends_with("\xE2\x82\xAC")) return 3;
    return 0;
}

// The byte length of a blank or a euro sign at `at`; 0 when none.
std::size_t filler_at(std::string_view text, std::size_t at) {
    // Blanks are tried first. The substr that follows accepts an offset equal to the text's length
    // and then gives an empty view.
    if (const std::size_t blank = group_blank_at(text, at)) return blank;
    return text.substr(at).starts_with("\xE2\x82\xAC") ? 3 : 0;
}

// The byte length of a minus (hyphen-minus or U+2212) ending right before `at`; 0 when none.
std::size_t minus_before(std::string_view text, std::size_t at) {
    const std::string_view head = text.substr(0, at);
    if (head.ends_with('-')) return 1;
    if (head.ends_with("\xE2\x88\x92")) return 3;
    return 0;
}

// The byte length of a minus at `at`; 0 when none.
std::size_t minus_at(std::string_view text, std::size_t at) {
    if (at < text.size() && text[at] == '-') return 1;
    return text.substr(at).starts_with("\xE2\x88\x92") ? 3 : 0;
}

bool is_point(char c) noexcept { return c == ',' || c == '.'; }

// An amount normalised for Decimal::parse, without sign or grouping marks.
struct WrittenAmount {
    std::string number;  // digits, a point and two decimals
    // Offset just past the last decimal, where parse_amount goes on and sign_of looks for a
    // trailing minus.
    std::size_t end = 0;
};

// Whether the number stops at `at`: no digit follows, nor a separator with a digit after it.
bool number_ends_at(std::string_view text, std::size_t at) {
    if (at >= text.size()) return true;
    if (is_digit(text[at])) return false;
    // A separator with no digit behind it is punctuation, so "12,50." ends after the 0, while
    // "12.03.24" does not end after "12.03".
    return !(is_point(text[at]) && at + 1 < text.size() && is_digit(text[at + 1]));
}

// Two decimals after a separator at `at` that ends the number; appends them to `number`.
bool two_decimals_at(std::string_view text, std::size_t at, std::string& number) {
    // `number` stays untouched on every failure, which lets read_written_amount go on to try
    // grouped thousands with the same string.
    if (at + 2 >= text.size() || !is_point(text[at]) || !is_digit(text[at + 1]) || !is_digit(text[at + 2])) {
        return false;
    }
    if (!number_ends_at(text, at + 3)) return false;
    number.push_back('.');
    number.append(text.substr(at + 1, 2));
    return true;
}

// The amount whose first digit stands at `start`, read whole: plain digits or thousands grouped by
// one separator kind (".", ",", or a blank), then the other separator and exactly two decimals.
// nullopt for any other shape, so that no part of a number is taken for the whole.
std::optional<WrittenAmount> read_written_amount(std::string_view text, std::size_t start) {
    // Trace of "1.234,56": lead is 1, and ".23" fails as decimals because a 4 follows. The mark
    // becomes ".", one group adds "234", and ",56" then ends the number, giving "1234.56" with end
    // 8.
    const std::size_t lead = digit_run(text, start, text.size());
    WrittenAmount out;
    out.number.assign(text.substr(start, lead));
    std::size_t at = start + lead;
    if (two_decimals_at(text, at, out.number)) {
        out.end = at + 3;
        return out;
    }
    // The first group of a grouped number has at most three digits, so a longer run without its
    // two decimals is no amount.
    if (lead > 3 || at >= text.size()) return std::nullopt;
    // Grouped thousands: the first group's separator decides the kind for every later one.
    const std::size_t blank = group_blank_at(text, at);
    // A plain space stands for every kind of blank here; the loop measures the real width of each
    // blank itself.
    const char mark = blank > 0 ? ' ' : text[at];
    if (blank == 0 && !is_point(mark)) return std::nullopt;
    std::size_t groups = 0;
    while (true) {
        const std::size_t width = blank > 0 ? group_blank_at(text, at) : (text[at] == mark ? 1 : 0);
        // Asking for four digits makes a group of four fail as well as one of two: "1.2345,00"
        // stops here with no group read.
        if (width == 0 || digit_run(text, at + width, 4) != 3) break;
        out.number.append(text.substr(at + width, 3));
        at += width + 3;
        ++groups;
        if (at >= text.size()) break;
    }
    // The decimals need another separator than the groups. "1.234.56" stops at its second "." and
    // is refused, not read as 1234.56.
    if (groups == 0 || at >= text.size() || text[at] == mark) return std::nullopt;
    if (!two_decimals_at(text, at, out.number)) return std::nullopt;
    out.end = at + 3;
    return out;
}

// The sign of the amount written from `start` to `end`: -1 after a minus ("-12,50", "- 12,50",
// "-€ 12,50"), before a minus glued to its end ("12,50-") or between brackets ("(12,50)"); +1
// otherwise. nullopt when the marks around it do not say one thing (a minus glued to a number
// before it as in "5-5,00", or one right before the next number as in "12,50-13,00").
std::optional<int> sign_of(std::string_view text, std::size_t start, std::size_t end) {
    // Steps left over blanks and euro signs to reach a minus or bracket. In "-€ 12,50" it passes
    // the space and the three bytes of the euro sign, then meets the minus.
    std::size_t before = start;
    while (const std::size_t filler = filler_before(text, before)) before -= filler;
    bool negative = false;
    if (const std::size_t minus = minus_before(text, before)) {
        before -= minus;
        // A digit or separator directly before the minus makes it a dash between numbers rather
        // than a sign.
        if (before > 0 && (is_digit(text[before - 1]) || is_point(text[before - 1]))) return std::nullopt;
        negative = true;
        while (const std::size_t filler = filler_before(text, before)) before -= filler;
    }
    // Only a minus directly at the end counts, as `end` has not been moved over blanks. With a
    // minus on both sides the sign is undecided.
    if (const std::size_t minus = minus_at(text, end)) {
        if (negative || (end + minus < text.size() && is_digit(text[end + minus]))) return std::nullopt;
        return -1;
    }
    std::size_t after = end;
    while (const std::size_t filler = filler_at(text, after)) after += filler;
    // Blanks and euro signs inside the brackets were passed on both sides, so "(€ 12,50 )" is
    // negative too. One bracket alone changes nothing.
    const bool bracketed = before > 0 && text[before - 1] == '(' && after < text.size() && text[after] == ')';
    return negative || bracketed ? -1 : 1;
}

// Expects lowered text. find_total asks this first because "subtotaal" also contains "totaal".
bool is_subtotal_line(std::string_view lower) {
    for (std::string_view word : {"subtotaal", "subtotal", "sub-total", "surtotaal", "zwischensumme", "sous-total"}) {
        if (contains(lower, word)) return true;
    }
    return false;
}

// "total" counts only at the very start of the line, the other words anywhere in it.
bool is_total_line(std::string_view lower) {
    return contains(lower, "totaal") || lower.starts_with("total") || contains(lower, "te betalen") ||
           contains(lower, "bedrag");
}

// How many lines gave an amount and the index of the last one; find_total ranks amounts by these.
struct AmountSeen {
    std::size_t count = 0;
    std::size_t last_line = 0;
};

// Takes the largest amount on a total line. Without one it guesses from all amounts: at least half
// the largest, then the most often seen, then the lowest on the receipt. With 25.00, 50.00 and
// 25.00 the half is 25.00, and 25.00 wins with two lines against one.
std::optional<core::Decimal> find_total(const std::vector<std::string_view>& lines,
                                        const std::optional<core::Decimal>& vat_amount) {
    std::optional<core::Decimal> total;
    std::unordered_map<core::Decimal, AmountSeen> seen;
    for (std::size_t number = 0; number < lines.size(); ++number) {
        const std::string lower = core::ascii_lower(lines[number]);
        if (is_subtotal_line(lower)) continue;
        const auto amount = parse_amount(lines[number]);
        if (!amount) continue;
        // A line that also names VAT is passed over, since its amount may be the VAT and not the
        // total.
        if (is_total_line(lower) && !has_vat_keyword(lower) && (!total || *amount > *total)) total = amount;
        // The VAT amount is kept out of the guess, but only after the total line test, which may
        // still take an equal amount.
        if (vat_amount && *amount == *vat_amount) continue;
        AmountSeen& entry = seen[*amount];
        ++entry.count;
        entry.last_line = number;
    }
    if (total || seen.empty()) return total;

    core::Decimal largest = seen.begin()->first;
    for (const auto& [amount, entry] : seen) {
        if (amount > largest) largest = amount;
    }
    const auto half = largest.checked_div(core::Decimal::from_integer(2));
    if (!half) return std::nullopt;
    const std::pair<const core::Decimal, AmountSeen>* best = nullptr;
    for (const auto& candidate : seen) {
        // Keeps small amounts that recur, such as equal item prices, from winning by count.
        if (candidate.first < *half) continue;
        // A line gives at most one amount, so no two entries share a last line and the map's
        // unspecified order cannot change the outcome.
        const bool better = best == nullptr || candidate.second.count > best->second.count ||
                            (candidate.second.count == best->second.count &&
                             (candidate.second.last_line > best->second.last_line ||
                              (candidate.second.last_line == best->second.last_line && candidate.first > best->first)));
        if (better) best = &candidate;
    }
    // Half of a negative amount is larger than the amount itself, so when every amount is negative
    // none qualifies and there is no total.
    if (best == nullptr) return std::nullopt;
    return best->first;
}

bool is_skipped_word(std::string_view lower) {
    for (std::string_view word : {"btw", "ref", "bon", "tijd", "datum", "kassa", "factuur"}) {
        // The whole line must equal the word, so a longer name that contains "bon" is kept.
        if (lower == word) return true;
    }
    return false;
}

// Returns the first trimmed line that looks like a name. The tests run from the top, so the order
// of the lines decides.
std::optional<std::string> find_supplier(const std::vector<std::string_view>& lines) {
    for (std::string_view raw : lines) {
        const std::string_view line = core::trim(raw);
        if (line.empty()) continue;
        std::size_t letters = 0;
        for (char32_t c : text_units::code_points(line)) {
            if (text_units::is_alphabetic(c)) ++letters;
        }
        std::size_t digits = 0;
        for (char c : line) digits += is_digit(c) ? 1 : 0;
        // Drops lines that are mostly numbers: "Tel 0612345678" has 3 letters against 10 digits.
        if (letters < 3 || digits > letters) continue;
        // A short line that ends in a colon, such as "Datum:", is a label. The limit of 10 is in
        // bytes.
        if (line.size() <= 10 && line.back() == ':') continue;
        if (is_skipped_word(core::ascii_lower(line))) continue;
        return std::string(line);
    }
    return std::nullopt;
}

}  // namespace

bool has_vat_keyword(std::string_view text) {
    const std::string lower = core::ascii_lower(text);
    // "b.t.w" needs its own entry because the dots keep "btw" from being found in it.
    for (std::string_view word : {"btw", "b.t.w", "vat", "tax", "omzetbelasting", "mwst", "mehrwertsteuer", "tva"}) {
        if (contains(lower, word)) return true;
    }
    return false;
}

// Each usable amount replaces the one before, so "21% 100,00 21,00" gives 21.00: "21%" has no
// decimals, and 100.00 is overtaken.
std::optional<core::Decimal> parse_amount(std::string_view text) {
    std::optional<core::Decimal> last;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_digit(text[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        const auto written = read_written_amount(text, start);
        if (!written) {
            // The whole run of digits and separators is passed over: no amount starts inside it.
            while (i < text.size() && (is_digit(text[i]) || text[i] == ',' || text[i] == '.')) ++i;
            // At least one digit was passed over, so the scan moves on. Blanks are not skipped, so
            // a number after one is tried afresh.
            continue;
        }
        i = written->end;
        // Digits right after a colon are a time ("12:30"), not an amount.
        if (start > 0 && text[start - 1] == ':') continue;
        const auto sign = sign_of(text, start, written->end);
        // Undecided signs drop this amount but keep an earlier one.
        if (!sign) continue;
        auto value = core::Decimal::parse(*sign < 0 ? "-" + written->number : written->number);
        if (value) last = *value;
    }
    return last;
}

std::optional<std::uint8_t> parse_rate(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_digit(text[i])) {
            ++i;
            continue;
        }
        // Here i is at the start of a run of digits; each pass moves beyond the number it read,
        // whether or not a "%" follows.
        const std::size_t start = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        const std::string_view whole = text.substr(start, i - start);
        // The fraction is read past and dropped. Without this step the 5 in "9,5%" would be taken
        // as the rate; now the result is 9.
        if (i + 1 < text.size() && (text[i] == ',' || text[i] == '.') && is_digit(text[i + 1])) {
            ++i;
            while (i < text.size() && is_digit(text[i])) ++i;
        }
        std::size_t next = i;
        while (next < text.size() && text[next] == ' ') ++next;
        if (next < text.size() && text[next] == '%') {
            // Leading zeros go before the length test, so "0021%" still gives 21, and a run of
            // zeros becomes "0".
            const std::size_t significant = whole.find_first_not_of('0');
            const std::string_view digits =
                significant == std::string_view::npos ? std::string_view("0") : whole.substr(significant);
            // Three digits at most keep read_number from overflowing. A value such as 300 passes
            // this test, fails the next, and the search goes on.
            if (digits.size() <= 3) {
                const unsigned value = read_number(digits);
                if (value <= 255) return static_cast<std::uint8_t>(value);
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> parse_date(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_digit(text[i])) {
            ++i;
            continue;
        }
        if (auto date = day_first(text, i)) return date;
        if (auto date = year_first(text, i)) return date;
        while (i < text.size() && is_digit(text[i])) ++i;
        // Goes past the whole run, so no date starts halfway through a number. "1924-03-15" lies
        // before 1970 and gives none; restarting at its "24" would have read 2015-03-24.
        ++i;
    }
    return std::nullopt;
}

std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Only a "\r" that belongs to a "\r\n" is dropped; one at the very end of the text stays
        // in the line.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // Stops after a last line without "\n". With one, start equals the size and the loop ends
        // without adding an empty line.
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

ParsedReceipt parse_receipt(std::string_view text, std::span<const OcrLine> boxes) {
    ParsedReceipt out;
    out.raw_text = std::string(text);
    const std::vector<std::string_view> lines = text_lines(text);

    out.date = parse_date(text);

    // The boxes keep the layout of a VAT table, so they go first; the plain lines are read only
    // when no table is found.
    std::vector<VatLine> vat_lines = table::read_vat_table(boxes);
    if (vat_lines.empty()) {
        for (std::string_view line : lines) {
            if (!has_vat_keyword(line)) continue;
            const auto rate = parse_rate(line);
            // A rate of 31 or more is taken for something other than VAT. The line needs both a
            // rate and an amount to count here.
            if (!rate || *rate >= 31) continue;
            if (auto amount = parse_amount(line)) vat_lines.push_back(VatLine{*rate, *amount});
        }
    }
    if (!vat_lines.empty()) {
        const VatLine* largest = &vat_lines.front();
        for (const VatLine& line : vat_lines) {
            // On equal amounts the later line wins.
            if (line.amount >= largest->amount) largest = &line;
        }
        // `largest` points into vat_lines, so its values are copied before the vector is moved.
        out.vat_amount = largest->amount;
        out.vat_rate = largest->rate;
        out.vat_lines = std::move(vat_lines);
    } else {
        for (std::string_view line : lines) {
            if (!has_vat_keyword(line)) continue;
            // No line had both figures, so rate and amount may come from different lines, such as
            // "BTW 21%" and then "BTW 3,47". The last of each wins.
            if (auto rate = parse_rate(line); rate && *rate < 31) out.vat_rate = rate;
            if (auto amount = parse_amount(line)) out.vat_amount = amount;
        }
    }

    out.total = find_total(lines, out.vat_amount);
    // A receipt of several rates owes every VAT line it shows, not the largest alone: the net is
    // what is left of the total after all of them.
    std::optional<core::Decimal> vat_owed = out.vat_amount;
    if (!out.vat_lines.empty()) {
        vat_owed = core::Decimal();
        for (const VatLine& line : out.vat_lines) {
            // Once a sum goes out of range vat_owed stays empty, and no net amount is given.
            vat_owed = vat_owed ? vat_owed->checked_add(line.amount) : std::nullopt;
        }
    }
    if (out.total && vat_owed) {
        // With a total of 230.00 and VAT lines of 21.00 and 9.00, vat_amount is 21.00 but the net
        // is 200.00. A net of zero or less is left absent.
        if (auto net = out.total->checked_sub(*vat_owed); net && *net > core::Decimal()) out.net_amount = net;
    }
    out.supplier = find_supplier(lines);
    out.validation = validate_receipt(out.vat_lines.size(), out.total, out.vat_amount, out.vat_rate);
    return out;
}

ReceiptValidation validate_receipt(std::size_t vat_line_count, const std::optional<core::Decimal>& total,
                                   const std::optional<core::Decimal>& vat_amount,
                                   std::optional<std::uint8_t> vat_rate) {
    ReceiptValidation out;
    // With several rates, vat_amount covers one of them while the total covers all, so the
    // comparison would mean nothing. vat_consistent then stays absent, which differs from false.
    if (vat_line_count > 1 || !total || !vat_amount || !vat_rate) return out;
    // A zero rate allows no VAT at all, so it skips the tolerance below and has its own warning.
    if (*vat_rate == 0) {
        out.vat_consistent = vat_amount->is_zero();
        if (!vat_amount->is_zero()) {
            out.warnings.push_back(fmt::format(
                "BTW-tarief 0% maar bon vermeldt BTW-bedrag {}; mogelijk verkeerd tarief gelezen", *vat_amount));
        }
        return out;
    }
    // The total includes VAT, so the VAT in it is total * rate / (100 + rate): 121.00 at 21% gives
    // 2541 / 121 = 21.00.
    const core::Decimal rate = core::Decimal::from_integer(*vat_rate);
    const auto gross_rate = rate.checked_add(core::Decimal::from_integer(100));
    const auto product = total->checked_mul(rate);
    if (!gross_rate || !product) return out;  // beyond the decimal range: left unchecked
    const auto expected = product->checked_div(*gross_rate);
    if (!expected) return out;
    const auto difference = vat_amount->checked_sub(*expected);
    // abs keeps the allowance positive for a negative total, such as that of a refund.
    const auto one_percent = expected->abs().checked_mul(*core::Decimal::parse("0.01"));
    if (!difference || !one_percent) return out;
    const core::Decimal minimum = *core::Decimal::parse("0.02");
    // The larger of 1% and 0.02 applies. At 21.00 expected, 0.21 is allowed and 21.15 passes; at
    // 0.83 expected, 1% is below a cent, so 0.02 leaves room for rounding.
    const core::Decimal allowance = *one_percent > minimum ? *one_percent : minimum;
    const core::Decimal gap = difference->abs();
    out.vat_consistent = gap <= allowance;
    if (gap > allowance) {
        // Rounding serves the message only; the comparison above used the unrounded figures.
        out.warnings.push_back(fmt::format("BTW {}% \u00D7 subtotaal zou {} geven, bon vermeldt {} (verschil {})",
                                           static_cast<unsigned>(*vat_rate), expected->round_dp(2), *vat_amount,
                                           gap.round_dp(2)));
    }
    return out;
}

}  // namespace ocr::parser
