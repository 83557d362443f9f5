/*
 * Turns a bank's CSV export into one statement: parse_csv pulls records from CsvRecordReader,
 * which cuts fields as views into the text, and only the fields a layout names become strings
 * through field_text. Dates go through PatternParser, which eats the input from the front while it
 * walks the pattern, and amounts through core::Decimal. The reader's position and line number only
 * move forward, so records come in file order and each refusal can name the line its record starts
 * on. The first record that cannot be read ends the whole import, and no partial statement is
 * returned.
 */
#include "formats/bank/csv_statement.hpp"

#include <array>

#include <fmt/format.h>

#include "core/decimal.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace import_export::bank::csv_bank {
namespace {

core::DomainError refuse(std::string text) { return core::DomainError::import(std::move(text)); }

// The first code point of a UTF-8 text (U+FFFD for an invalid start).
char32_t first_code_point(std::string_view text) {
    if (text.empty()) return 0xFFFD;
    const core::Utf8Sequence first = core::read_utf8(text, 0);
    return first.valid ? first.code_point : 0xFFFD;
}

// ---- the date pattern ----

constexpr std::string_view invalid = "input contains invalid characters";
// PatternParser hands these reasons out as views; as constants they outlive the parser. parse_csv
// shows them to the user after "invalid date".
constexpr std::string_view premature = "premature end of input";
constexpr std::string_view out_of_range = "input is out of range";
constexpr std::string_view impossible = "no possible date and time matching input";
constexpr std::string_view not_enough = "input is not enough for unique date and time";
constexpr std::string_view bad_format = "bad or unsupported format string";

constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A field stays empty until a conversion sets it, so an absent value differs from zero and a
// repeated one can be compared. Hour, minute and second are range-checked while reading but do not
// enter the resulting date.
struct DateFields {
    std::optional<std::int64_t> year;
    std::optional<std::int64_t> month;
    std::optional<std::int64_t> day;
    std::optional<std::int64_t> hour;
    std::optional<std::int64_t> minute;
    std::optional<std::int64_t> second;
};

// Holds the unread rest of the input in `input_`; each step removes what it matched from the
// front. After a failure the input stays where reading stopped, so a parser serves for one run
// only.
class PatternParser {
public:
    explicit PatternParser(std::string_view input) : input_(input) {}

    // Walks the pattern once and stops at the first failure. Input left over is no error here,
    // because %F and %D call this method again in the middle of an outer pattern;
    // parse_date_pattern checks the rest at the end.
    std::expected<void, std::string_view> run(std::string_view pattern) {
        for (std::size_t p = 0; p < pattern.size(); ++p) {
            const char c = pattern[p];
            if (c == '%') {
                // A lone % at the end of the pattern has no conversion letter to read.
                if (++p >= pattern.size()) return std::unexpected(bad_format);
                auto step = conversion(pattern[p]);
                if (!step) return step;
            } else if (is_blank(c)) {
                while (!input_.empty() && is_blank(input_.front())) input_.remove_prefix(1);
            } else {
                if (input_.empty()) return std::unexpected(premature);
                if (input_.front() != c) return std::unexpected(invalid);
                input_.remove_prefix(1);
            }
        }
        return {};
    }

    [[nodiscard]] std::string_view rest() const { return input_; }
    [[nodiscard]] const DateFields& fields() const { return fields_; }

private:
    // Reads at least one and at most `max_digits` digits and leaves the rest for the next step.
    // That is how "%Y%m%d" splits "20240131" into 2024, 01 and 31 without separators, while
    // "%d-%m-%Y" also takes "1-2-2024".
    std::expected<std::int64_t, std::string_view> number(std::size_t max_digits, bool allow_sign = false) {
        bool negative = false;
        if (allow_sign && !input_.empty() && (input_.front() == '+' || input_.front() == '-')) {
            negative = input_.front() == '-';
            input_.remove_prefix(1);
            // An explicit sign lifts the limit to nine digits, which still fits the 64-bit value
            // without overflow.
            max_digits = 9;
        }
        if (input_.empty()) return std::unexpected(premature);
        if (!is_digit(input_.front())) return std::unexpected(invalid);
        std::int64_t value = 0;
        std::size_t count = 0;
        while (count < max_digits && !input_.empty() && is_digit(input_.front())) {
            value = value * 10 + (input_.front() - '0');
            input_.remove_prefix(1);
            ++count;
        }
        return negative ? -value : value;
    }

    // A field may be given twice as long as both values agree: "%Y %y" accepts "2024 24" but
    // refuses "2024 23".
    std::expected<void, std::string_view> set(std::optional<std::int64_t>& field, std::int64_t value) {
        if (field && *field != value) return std::unexpected(impossible);
        field = value;
        return {};
    }

    std::expected<void, std::string_view> ranged(std::optional<std::int64_t>& field, std::size_t digits,
                                                 std::int64_t low, std::int64_t high) {
        auto n = number(digits);
        if (!n) return std::unexpected(n.error());
        // The range is tested before the value is stored, so an impossible month such as 13 is
        // reported as out of range and not as a conflict with an earlier one.
        if (*n < low || *n > high) return std::unexpected(out_of_range);
        return set(field, *n);
    }

    // Reads an English month name in either case, by its first three letters and then the
    // remainder if it follows in full. "Mar" and "MARCH" both give 3; of "Sept" only "Sep" is
    // taken, and the "t" stays for the next pattern step to refuse.
    std::expected<void, std::string_view> month_name() {
        static constexpr std::array<std::string_view, 12> names = {"january",   "february", "march",    "april",
                                                                   "may",       "june",     "july",     "august",
                                                                   "september", "october",  "november", "december"};
        if (input_.size() < 3) return std::unexpected(input_.empty() ? premature : invalid);
        const std::string head = core::ascii_lower(input_.substr(0, 3));
        for (std::size_t m = 0; m < names.size(); ++m) {
            if (names[m].substr(0, 3) != head) continue;
            input_.remove_prefix(3);
            const std::string_view more = names[m].substr(3);
            if (input_.size() >= more.size() && core::ascii_lower(input_.substr(0, more.size())) == more) {
                input_.remove_prefix(more.size());
            }
            return set(fields_.month, static_cast<std::int64_t>(m + 1));
        }
        return std::unexpected(invalid);
    }

    // Handles the letter after a %. An unknown letter is a fault of the pattern, not of the input,
    // and gets its own reason.
    std::expected<void, std::string_view> conversion(char spec) {
        switch (spec) {
            case 'Y': {
                auto n = number(4, true);
                if (!n) return std::unexpected(n.error());
                return set(fields_.year, *n);
            }
            case 'y': {
                auto n = number(2);
                if (!n) return std::unexpected(n.error());
                // Two-digit years split at 70: "69" gives 2069 and "70" gives 1970.
                return set(fields_.year, *n < 70 ? 2000 + *n : 1900 + *n);
            }
            case 'm': return ranged(fields_.month, 2, 1, 12);
            case 'd': return ranged(fields_.day, 2, 1, 31);
            case 'e':
                while (!input_.empty() && input_.front() == ' ') input_.remove_prefix(1);
                // Unlike %d, this form first skips spaces, so a day padded as " 5" reads as 5.
                return ranged(fields_.day, 2, 1, 31);
            case 'b':
            case 'B':
            case 'h': return month_name();
            case 'H': return ranged(fields_.hour, 2, 0, 23);
            case 'M': return ranged(fields_.minute, 2, 0, 59);
            // 60 is allowed for a leap second.
            case 'S': return ranged(fields_.second, 2, 0, 60);
            // The composite forms run on the same input and fields, so their parts obey the same
            // range and agreement rules as parts written out.
            case 'F': return run("%Y-%m-%d");
            case 'D': return run("%m/%d/%y");
            case '%':
                if (input_.empty()) return std::unexpected(premature);
                if (input_.front() != '%') return std::unexpected(invalid);
                input_.remove_prefix(1);
                return {};
            default: return std::unexpected(bad_format);
        }
    }

    std::string_view input_;
    DateFields fields_;
};

// ---- the records ----

std::optional<std::string> optional_field(const std::optional<CsvField>& field) {
    // Empty here means that the layout names no such column or that the record is too short for
    // it; both count as no value.
    if (!field) return std::nullopt;
    std::string text = field_text(*field);
    // Blank text counts as no value, as an empty one does.
    if (core::trim(text).empty()) return std::nullopt;
    // Trimming served only the test above: the text goes out with whatever blanks it has.
    return text;
}

// The comparison is exact and case-sensitive. Whatever is not listed, such as "Bij" or "C", leaves
// the entry a credit in parse_csv.
bool is_debit_indicator(std::string_view text) {
    return text == "D" || text == "Af" || text == "af" || text == "Debet" || text == "debet";
}

}  // namespace

std::expected<core::Date, std::string> parse_date_pattern(std::string_view text, std::string_view pattern) {
    PatternParser parser(text);
    if (auto ran = parser.run(pattern); !ran) return std::unexpected(std::string(ran.error()));
    // Nothing may remain, not even a blank: "2024-01-31 " fails against "%Y-%m-%d".
    if (!parser.rest().empty()) return std::unexpected(std::string("trailing input"));
    const auto& f = parser.fields();
    if (!f.year || !f.month || !f.day) return std::unexpected(std::string(not_enough));
    // The year can have nine digits when it carries a sign, so it is checked against the
    // calendar's limits before it is narrowed for from_ymd.
    if (*f.year < core::Date::min_year || *f.year > core::Date::max_year) {
        return std::unexpected(std::string(out_of_range));
    }
    auto date = core::Date::from_ymd(static_cast<std::int32_t>(*f.year), static_cast<unsigned>(*f.month),
                                     static_cast<unsigned>(*f.day));
    // The day was only checked against 1 to 31 whatever the month, so a date like 30-02-2024 gets
    // this far and is refused here.
    if (!date) return std::unexpected(std::string(out_of_range));
    return *date;
}

std::string field_text(const CsvField& field) {
    if (field.quoted) {
        std::string out;
        out.reserve(field.inside.size() + field.after.size());
        for (std::size_t k = 0; k < field.inside.size(); ++k) {
            out.push_back(field.inside[k]);
            // Inside a closed quote every quote is the first of a doubled pair.
            if (field.inside[k] == '"') ++k;
        }
        // Text after the closing quote is joined on without a gap: a field written "12"x, quotes
        // included, gives 12x.
        out.append(field.after);
        return out;
    }
    // White space goes first so that quotes at the ends are exposed; blanks that lay inside those
    // quotes then stay.
    std::string_view text = core::trim(field.raw);
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return std::string(text);
}

// The delimiter is kept as its UTF-8 bytes, so one outside ASCII is matched and stepped over as a
// whole.
CsvRecordReader::CsvRecordReader(std::string_view text, char32_t delimiter) : text_(text) {
    core::append_utf8(delimiter_, delimiter);
}

// `at` must not lie beyond the text, or substr throws; the callers test that first. Near the end
// substr gives a shorter piece, which does not match a longer delimiter.
bool CsvRecordReader::delimiter_at(std::size_t at) const { return text_.substr(at, delimiter_.size()) == delimiter_; }

// Tries the field as a quoted one and, if that fails, reads it again from its start as raw text.
// Either way `at_` ends on the separator, the line feed or the end of the text without stepping
// over it, because next() decides from that character whether the record goes on.
CsvField CsvRecordReader::read_field() {
    const std::string_view text = text_;
    const std::size_t n = text.size();
    const std::size_t i = at_;
    CsvField field;
    // Blanks before an opening quote are allowed; the quote then starts a quoted field.
    std::size_t j = i;
    while (j < n && (text[j] == ' ' || text[j] == '\t') && !delimiter_at(j)) ++j;
    // The loop above stops at a delimiter even if it is a blank: with tab-separated text, a tab
    // before a quote ends an empty field and is not skipped as padding.
    if (j < n && text[j] == '"') {
        std::size_t k = j + 1;
        // Counted apart and added to `line_` only when the quote closes. If it does not, the field
        // is reread as raw text and next() counts those line feeds as record ends; adding them
        // here too would count them twice.
        std::size_t lines_inside = 0;
        bool closed = false;
        while (k < n) {
            if (text[k] == '"') {
                // Two quotes together stand for one quote in the text and do not close the field,
                // so both are skipped.
                if (k + 1 < n && text[k + 1] == '"') {
                    k += 2;
                    continue;
                }
                closed = true;
                break;
            }
            if (text[k] == '\n') ++lines_inside;
            ++k;
        }
        if (closed) {
            field.quoted = true;
            // For a field written "a""b" the opening quote is at j = 0 and the closing one at k =
            // 5, so this takes the four characters a""b. The pair stays doubled until field_text
            // reads it.
            field.inside = text.substr(j + 1, k - j - 1);
            std::size_t p = k + 1;
            // Anything between the closing quote and the separator is kept as written.
            while (p < n && text[p] != '\n' && !delimiter_at(p)) ++p;
            std::size_t after_end = p;
            if (p < n && text[p] == '\n' && p > k + 1 && text[p - 1] == '\r') --after_end;
            field.after = text.substr(k + 1, after_end - k - 1);
            line_ += lines_inside;
            at_ = p;
            return field;
        }
    }
    // Reached when no quote opens the field or the quote never closes. Reading restarts at `i`, so
    // skipped blanks and the open quote belong to the raw text, and the field ends at the first
    // separator or line feed.
    std::size_t p = i;
    while (p < n && text[p] != '\n' && !delimiter_at(p)) ++p;
    std::size_t end = p;
    // The test `end > i` keeps the look-back inside the field; for an empty first line at the
    // start of the text it would otherwise read before the text.
    if (p < n && text[p] == '\n' && end > i && text[end - 1] == '\r') --end;
    field.raw = text.substr(i, end - i);
    at_ = p;
    return field;
}

std::optional<CsvRecordHead> CsvRecordReader::next(std::span<const std::int32_t> columns,
                                                   std::span<std::optional<CsvField>> fields) {
    const std::size_t n = text_.size();
    // A final line feed leaves `at_` at the end, so a text that closes its last line yields no
    // extra empty record.
    if (at_ >= n) return std::nullopt;
    // Clears the previous record's fields; without this a short record would show values of the
    // one before it.
    for (auto& field : fields) field.reset();
    CsvRecordHead head;
    // Taken before any field is read, since a quoted field with line feeds moves `line_` on.
    head.line = line_;
    const std::size_t record_start = at_;
    // Every slot is compared, so two slots may name the same column and both receive the field.
    // The sign test must come before the cast, which would turn -1 into a huge index.
    auto keep = [&](std::size_t index, const CsvField& field) {
        for (std::size_t c = 0; c < columns.size() && c < fields.size(); ++c) {
            if (columns[c] >= 0 && static_cast<std::size_t>(columns[c]) == index) fields[c] = field;
        }
    };
    while (true) {
        const CsvField field = read_field();
        keep(head.field_count++, field);
        const std::size_t p = at_;
        if (p < n && delimiter_at(p)) {
            at_ = p + delimiter_.size();
            // The text "a;b;" has three fields. Returning here without adding the third would lose
            // it, since the next call finds the text used up.
            if (at_ >= n) {
                // A separator at the very end gives an empty last field.
                keep(head.field_count++, CsvField{});
                return head;
            }
        } else {
            // Judged on the whole record with its separators, so with a comma as delimiter a line
            // ",," is not blank, while an empty line is.
            head.blank = core::trim(text_.substr(record_start, p - record_start)).empty();
            at_ = p < n ? p + 1 : n;
            // The last record may end without a line feed, and then no new line begins.
            if (p < n) ++line_;
            return head;
        }
    }
}

CsvLayout layout_from_profile(const BankProfile& profile) {
    CsvLayout layout;
    // Only the first code point counts, and bytes that are not valid UTF-8 give U+FFFD. An empty
    // delimiter is caught first and means a comma.
    layout.delimiter = profile.delimiter.empty() ? U',' : first_code_point(profile.delimiter);
    layout.has_header = profile.has_header;
    layout.date_column = profile.date_column;
    layout.date_format = profile.date_format;
    layout.amount_column = profile.amount_column;
    layout.description_column = profile.description_column;
    // CsvLayout starts with columns 3 and 4 for name and account, so an absent value must be
    // copied as well; otherwise a profile without these columns would read them.
    layout.counterparty_name_column = profile.counterparty_name_column;
    layout.counterparty_iban_column = profile.counterparty_iban_column;
    layout.reference_column = profile.reference_column;
    layout.amount_is_signed = profile.amount_is_signed;
    layout.credit_debit_column = profile.credit_debit_column;
    return layout;
}

std::vector<BankProfile> builtin_profiles() {
    // The arguments are positional and many share a type, so a swapped pair still compiles. For
    // "ing" the numbers after the date format are amount 6, description 8, name 1, account 3, no
    // reference, unsigned amounts, indicator 5.
    auto profile = [](std::string id, std::string name, std::string description, std::string delimiter, bool has_header,
                      std::int32_t date_column, std::string date_format, std::int32_t amount_column,
                      std::int32_t description_column, std::optional<std::int32_t> name_column,
                      std::optional<std::int32_t> iban_column, std::optional<std::int32_t> reference_column,
                      bool amount_is_signed, std::optional<std::int32_t> credit_debit_column) {
        BankProfile p;
        p.id = std::move(id);
        p.name = std::move(name);
        p.description = std::move(description);
        p.delimiter = std::move(delimiter);
        p.has_header = has_header;
        p.date_column = date_column;
        p.date_format = std::move(date_format);
        p.amount_column = amount_column;
        p.description_column = description_column;
        p.counterparty_name_column = name_column;
        p.counterparty_iban_column = iban_column;
        p.reference_column = reference_column;
        p.amount_is_signed = amount_is_signed;
        // The profiles below keep a pairing: those with signed amounts name no indicator column,
        // and the unsigned ones (ing, knab, triodos) each name one.
        p.credit_debit_column = credit_debit_column;
        p.is_builtin = true;
        return p;
    };
    constexpr std::nullopt_t none = std::nullopt;
    // Shared by asn and regiobank, whose columns and date format equal those of sns; a change to
    // that layout has to be made in all three.
    const std::string volksbank = "Same format as SNS Bank (de Volksbank)";
    return {
        profile("camt053", "CAMT.053 (XML)", "Standard XML format, all Dutch banks", ",", true, 0, "%Y-%m-%d", 1, 2,
                none, none, none, true, none),
        profile("ing", "ING Bank", "Semicolon-separated, date YYYYMMDD, Af/Bij column", ";", true, 0, "%Y%m%d", 6, 8, 1,
                3, none, false, 5),
        profile("rabo", "Rabobank", "Comma-separated, signed amounts, no header", ",", false, 4, "%Y-%m-%d", 6, 18, 9,
                8, none, true, none),
        profile("abn", "ABN AMRO", "Tab-separated, signed amounts", "\t", true, 0, "%Y%m%d", 6, 7, none, 1, none, true,
                none),
        profile("knab", "KNAB", "Semicolon-separated, date DD-MM-YYYY, CreditDebit column", ";", true, 1, "%d-%m-%Y", 4,
                9, 6, 5, 14, false, 3),
        profile("sns", "SNS Bank", "Comma-separated, no header, signed amounts", ",", false, 0, "%d-%m-%Y", 6, 15, 3, 2,
                none, true, none),
        profile("asn", "ASN Bank", volksbank, ",", false, 0, "%d-%m-%Y", 6, 15, 3, 2, none, true, none),
        profile("triodos", "Triodos Bank", "Comma-separated, Debit/Credit column, date DD-MM-YYYY", ",", true, 0,
                "%d-%m-%Y", 2, 7, 4, 5, none, false, 3),
        profile("bunq", "bunq", "Comma-separated, signed amounts", ",", true, 0, "%Y-%m-%d", 5, 1, 3, none, none, true,
                none),
        profile("regiobank", "RegioBank", volksbank, ",", false, 0, "%d-%m-%Y", 6, 15, 3, 2, none, true, none),
    };
}

core::DomainResult<BankStatementFile> parse_csv(std::string_view text, const CsvLayout& layout,
                                                std::string_view account_iban) {
    // A byte-order mark is an encoding sign, not part of the first field.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

    // Only the columns the layout reads are kept of each record.
    enum Slot : std::size_t {
        // A slot is the common index of `columns` and `fields`: the first array says where a value
        // stands, the second receives it. `slot_count` must stay last, as it sizes both.
        date_slot,
        amount_slot,
        description_slot,
        name_slot,
        iban_slot,
        reference_slot,
        indicator_slot,
        slot_count
    };
    // -1 is the reader's mark for a column not wanted; its field then stays empty in every record.
    const auto optional_column = [](const std::optional<std::int32_t>& column) { return column.value_or(-1); };
    // The array starts as zeros, and 0 names the first column, so every slot needs its own
    // assignment below.
    std::array<std::int32_t, slot_count> columns{};
    columns[date_slot] = layout.date_column;
    columns[amount_slot] = layout.amount_column;
    columns[description_slot] = layout.description_column;
    columns[name_slot] = optional_column(layout.counterparty_name_column);
    columns[iban_slot] = optional_column(layout.counterparty_iban_column);
    columns[reference_slot] = optional_column(layout.reference_column);
    // With signed amounts the sign alone decides the direction, so an indicator column in the
    // layout is ignored.
    columns[indicator_slot] = layout.amount_is_signed ? -1 : optional_column(layout.credit_debit_column);
    std::array<std::optional<CsvField>, slot_count> fields;

    BankStatement statement;
    statement.account_iban = std::string(account_iban);
    statement.currency = "EUR";
    CsvRecordReader reader(text, layout.delimiter);
    bool header = layout.has_header;
    while (const auto record = reader.next(columns, fields)) {
        // Tested before the blank check, so the first record is taken as the header whatever it
        // holds, and only that one.
        if (header) {
            header = false;
            continue;
        }
        if (record->blank) continue;
        const std::size_t line = record->line;
        // Each entry holds far more than its shortest line: the count is bounded, so that memory
        // stays bounded whatever the upload.
        if (statement.entries.size() == max_statement_entries) {
            // The check runs before an entry is added and after blank records are skipped: exactly
            // max_statement_entries entries are accepted, and the next non-blank record is
            // refused.
            return std::unexpected(
                refuse(fmt::format("Line {}: more than {} entries in one file", line, max_statement_entries)));
        }
        // Demands that the column exists, not that it holds text. An empty date then fails in
        // parse_date_pattern, while an empty description is accepted. Column numbers in the
        // message count from 0, as in the layout.
        auto required = [&](Slot slot) -> core::DomainResult<std::string> {
            if (!fields[slot]) {
                return std::unexpected(refuse(fmt::format("Line {}: column {} not found", line, columns[slot])));
            }
            return field_text(*fields[slot]);
        };

        auto date_text = required(date_slot);
        if (!date_text) return std::unexpected(date_text.error());
        auto date = parse_date_pattern(*date_text, layout.date_format);
        if (!date) {
            return std::unexpected(
                refuse(fmt::format("Line {}: invalid date '{}': {}", line, *date_text, date.error())));
        }

        auto amount_field = required(amount_slot);
        if (!amount_field) return std::unexpected(amount_field.error());
        // "12,50" becomes "12.50". Thousands separators are not removed: "1.234,56" becomes
        // "1.234.56". A refusal quotes the changed text, not the field as written.
        std::string amount_text = std::move(*amount_field);
        for (auto& c : amount_text) {
            if (c == ',') c = '.';
        }
        auto amount = core::Decimal::parse_written(amount_text, core::Decimal::Underscores::BetweenDigits);
        if (!amount) {
            return std::unexpected(
                refuse(fmt::format("Line {}: invalid amount '{}': {}", line, amount_text, amount.error())));
        }

        // Credit is the starting point, so with unsigned amounts a missing or unlisted indicator
        // leaves the entry a credit.
        CreditDebit direction = CreditDebit::Credit;
        if (layout.amount_is_signed) {
            if (amount->is_negative()) direction = CreditDebit::Debit;
        } else if (fields[indicator_slot] && is_debit_indicator(field_text(*fields[indicator_slot]))) {
            direction = CreditDebit::Debit;
        }

        auto description = required(description_slot);
        if (!description) return std::unexpected(description.error());

        const auto name = optional_field(fields[name_slot]);
        const auto iban = optional_field(fields[iban_slot]);
        const auto reference = optional_field(fields[reference_slot]);
        BankEntry entry;
        entry.set_date(*date);
        // The direction already carries the sign: -12.50 in a signed layout is stored as a debit
        // of 12.50.
        entry.set_amount(amount->abs());
        entry.set_credit_debit(direction);
        entry.set_texts({.counterparty_name = name,
                         .counterparty_iban = iban,
                         .description = *description,
                         .reference = reference});
        statement.entries.push_back(std::move(entry));
    }
    // A file with only a header has no entries, and front() and back() may not be called on an
    // empty vector; the two dates then keep their defaults.
    if (!statement.entries.empty()) {
        statement.from_date = statement.entries.front().date();
        statement.to_date = statement.entries.back().date();
    }
    BankStatementFile file;
    file.source_format = SourceFormat::Csv;
    // The statement is added even without entries, so a successful result holds exactly one.
    file.statements.push_back(std::move(statement));
    return file;
}

}  // namespace import_export::bank::csv_bank
