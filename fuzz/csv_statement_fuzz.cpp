// The CSV statement reader.
//
// Properties:
//   - any input, under a layout chosen by its first bytes: no crash; reading twice gives the
//     same result or refusal (Import), always exactly one statement; every amount is an exact,
//     never negative decimal, so the direction alone says which way the money went;
//   - records generated from the input and written by the small RFC 4180 writer below (fields
//     holding the separator, quotes, line breaks and blanks; amounts with one underscore between
//     digits; a byte-order mark before the header; runs of short fields after the used ones)
//     read back field for field: the description exactly, the amount with its scale and the
//     direction from its sign, and the signed sum of the entries is the sum written;
//   - the same file with one amount followed by text that is no part of a decimal ("e3", "x",
//     an underscore not between digits) is refused for that amount's line, never read short.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/bank/csv_statement.hpp"

#include "fuzz_support.hpp"

namespace {

namespace bank = import_export::bank;
namespace csv = import_export::bank::csv_bank;

void check_amount(const core::Decimal& amount, std::string_view input) {
    auto again = core::Decimal::parse(amount.to_string());
    if (!again || *again != amount || again->scale() != amount.scale()) {
        fuzz::fail("amount is not an exact decimal", input, amount.to_string());
    }
    if (amount.is_negative()) fuzz::fail("entry amount carries a sign", input, amount.to_string());
}

std::string csv_quoted(std::string_view field) {
    std::string out = "\"";
    for (const char c : field) {
        if (c == '"')
            out += "\"\"";
        else
            out.push_back(c);
    }
    return out + "\"";
}

struct Expected {
    std::string amount;
    bank::CreditDebit direction;
    std::string description;
};

class Generator {
public:
    explicit Generator(std::string_view bytes) : bytes_(bytes) {}

    std::string file(char delimiter, std::vector<Expected>& expected, std::string_view tamper = {}) {
        std::string out = take() % 4 == 0 ? "\xEF\xBB\xBF" : "";
        out += "Datum" + std::string(1, delimiter) + "Bedrag" + std::string(1, delimiter) + "Omschrijving\r\n";
        const std::size_t count = take() % 8;
        for (std::size_t i = 0; i < count; ++i) {
            Expected e;
            std::string digits = std::to_string(take() * 100 + take());
            const std::size_t scale = take() % 3;
            if (scale > 0) {
                while (digits.size() <= scale) digits.insert(0, "0");
                digits.insert(digits.size() - scale, ".");
            }
            e.amount = digits;
            const bool negative = take() % 2 && digits.find_first_not_of("0.") != std::string::npos;
            e.direction = negative ? bank::CreditDebit::Debit : bank::CreditDebit::Credit;
            std::string amount_field = (negative ? "-" : "") + digits;
            if (auto point = amount_field.find('.'); point != std::string::npos && take() % 2)
                amount_field[point] = ',';
            // One underscore between two digits is a digit separator the format allows.
            const std::size_t gap = take() % (amount_field.size() + 1);
            if (gap > 0 && gap < amount_field.size() && is_digit(amount_field[gap - 1]) && is_digit(amount_field[gap]))
                amount_field.insert(gap, "_");
            if (i == 0) amount_field += tamper;
            e.description = text(delimiter);
            const std::string date = "2024-0" + std::to_string(1 + take() % 9) + "-1" + std::to_string(take() % 10);
            std::string short_fields;
            for (std::size_t k = take() % 40; k > 0; --k) short_fields += std::string(1, delimiter) + "a";
            out += date + delimiter + csv_quoted(amount_field) + delimiter + csv_quoted(e.description) + short_fields +
                   (take() % 2 ? "\r\n" : "\n");
            expected.push_back(e);
        }
        return out;
    }

private:
    std::uint8_t take() { return pos_ < bytes_.size() ? static_cast<std::uint8_t>(bytes_[pos_++]) : 0; }
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    std::string text(char delimiter) {
        static constexpr std::string_view pieces[] = {"Factuur", " ", "\"", "\n", "\r\n", "é", "x", "12,50", "'"};
        std::string out;
        const std::size_t count = take() % 6;
        for (std::size_t i = 0; i < count; ++i) {
            if (take() % 5 == 0) out.push_back(delimiter);
            out += pieces[take() % 9];
        }
        return out;
    }

    std::string_view bytes_;
    std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // A layout from the first two bytes, the file from the rest.
    csv::CsvLayout layout = csv::CsvLayout::default_layout();
    static constexpr char32_t delimiters[] = {U',', U';', U'\t', U'|', U'€'};
    static constexpr std::string_view formats[] = {"%Y-%m-%d", "%Y%m%d", "%d-%m-%Y", "%d %b %Y"};
    const std::uint8_t a = size > 0 ? data[0] : 0;
    const std::uint8_t b = size > 1 ? data[1] : 0;
    layout.delimiter = delimiters[a % 5];
    layout.has_header = (a >> 3) & 1;
    layout.amount_is_signed = (a >> 4) & 1;
    layout.credit_debit_column = (a >> 5) & 1 ? std::optional<std::int32_t>(b % 6) : std::nullopt;
    layout.date_format = std::string(formats[(b >> 3) % 4]);
    layout.reference_column = (b >> 5) & 1 ? std::optional<std::int32_t>(5) : std::nullopt;
    const std::string_view text = input.substr(std::min<std::size_t>(size, 2));

    const auto first = csv::parse_csv(text, layout, "NL69INGB0123456789");
    const auto second = csv::parse_csv(text, layout, "NL69INGB0123456789");
    if (first.has_value() != second.has_value()) fuzz::fail("two readings disagree", input, "");
    if (first) {
        if (*first != *second) fuzz::fail("two readings give different statements", input, "");
        // Lines own their texts: a copy reads the same, and so does what it was moved into.
        bank::BankStatementFile copy = *first;
        if (copy != *first) fuzz::fail("a copied file differs", input, "");
        const bank::BankStatementFile moved = std::move(copy);
        if (moved != *first) fuzz::fail("a moved file differs", input, "");
        if (first->statements.size() != 1) fuzz::fail("not exactly one statement", input, "");
        for (const auto& entry : first->statements[0].entries) check_amount(entry.amount(), input);
    } else {
        if (first.error() != second.error()) fuzz::fail("two readings refuse differently", input, "");
        if (first.error().kind() != core::DomainError::Kind::Import) {
            fuzz::fail("refusal of another kind", input, first.error().to_string());
        }
    }

    static constexpr char plain_delimiters[] = {',', ';', '\t', '|'};
    const char delimiter = plain_delimiters[a % 4];
    std::vector<Expected> expected;
    const std::string file = Generator(input).file(delimiter, expected);
    csv::CsvLayout generated_layout = csv::CsvLayout::default_layout();
    generated_layout.delimiter = static_cast<char32_t>(delimiter);
    const auto read = csv::parse_csv(file, generated_layout, "");
    if (!read) fuzz::fail("generated file is refused", input, file + "\n" + read.error().text());
    const auto& entries = read->statements.at(0).entries;
    if (entries.size() != expected.size()) fuzz::fail("generated records lost", input, file);
    core::Decimal written_sum;
    core::Decimal read_sum;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (entries[i].amount().to_string() != expected[i].amount) fuzz::fail("amount not as written", input, file);
        if (entries[i].credit_debit() != expected[i].direction) fuzz::fail("direction not from the sign", input, file);
        if (entries[i].description() != expected[i].description) fuzz::fail("description not as written", input, file);
        const core::Decimal amount = *core::Decimal::parse(expected[i].amount);
        const bool debit = expected[i].direction == bank::CreditDebit::Debit;
        written_sum = *written_sum.checked_add(debit ? amount.negated() : amount);
        const bool read_debit = entries[i].credit_debit() == bank::CreditDebit::Debit;
        read_sum = *read_sum.checked_add(read_debit ? entries[i].amount().negated() : entries[i].amount());
    }
    if (read_sum != written_sum) fuzz::fail("entries do not sum to what was written", input, file);

    // The same records with text glued to the first amount: refused, never read short.
    static constexpr std::string_view tampers[] = {"e3", "x", "_", "__0", "_.5", "E", "0x"};
    std::vector<Expected> unused;
    const std::string tampered = Generator(input).file(delimiter, unused, tampers[b % 7]);
    if (!unused.empty()) {
        const auto refused = csv::parse_csv(tampered, generated_layout, "");
        if (refused || refused.error().text().find("invalid amount") == std::string::npos) {
            fuzz::fail("an amount with text glued to it is not refused", input, tampered);
        }
    }
    return 0;
}
