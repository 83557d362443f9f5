/*
 * Turns aggregator answers into a common transaction form and stages that form as bank lines. An
 * answer is parsed with its numbers kept as written, a page reader picks out the list and the
 * next-page marker, and a reader for one element yields a transaction or nothing. Unreadable
 * elements are dropped without failing the page. Amounts go from text or integer to an exact
 * decimal, with the sign kept apart in a flag, since the staged line holds a magnitude and a
 * direction. Yapily numbers must come from parse_answer, because number_text recognises the marker
 * it leaves.
 */
#include "modules/psd2/transactions.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

#include "core/books_zone.hpp"
#include "modules/bank/public/feed_lines.hpp"

namespace integrations::psd2 {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The reader takes "-0" for the integer 0 and loses its sign; written as "-0.0" it stays a
// number text that keeps it. Strings are passed over whole, and so is an exponent's "-0" ("1e-0"):
// a point there would break a valid number.
std::string keep_negative_zero(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        out += c;
        // Inside a string, a backslash takes the next character along, so an escaped quote does
        // not end the string and a "-0" in a description stays untouched.
        if (in_string) {
            if (c == '\\' && at + 1 < text.size())
                out += text[++at];
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '-' && at + 1 < text.size() && text[at + 1] == '0' &&
                   !(at > 0 && (text[at - 1] == 'e' || text[at - 1] == 'E'))) {
            // The NUL stands for the end of the text, which ends a number just as a comma or
            // bracket does.
            const char after = at + 2 < text.size() ? text[at + 2] : '\0';
            // "[-0]" becomes "[-0.0]", while "-0.5" and "-0e3" already keep their text and stay as
            // they are. "-01" is also left alone, so the parser still sees the invalid number.
            if (!is_digit(after) && after != '.' && after != 'e' && after != 'E') {
                // The minus is already in the output; this writes the rest, and the step below
                // skips the zero it replaces.
                out += "0.0";
                ++at;
            }
        }
    }
    return out;
}

// The returned pointer refers into the object, so it is valid only while that value lives
// unchanged.
const json::Value* member(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Follows a JSON pointer of plain member names ("/a/b"); none when a step is missing.
const json::Value* at_pointer(const json::Value& value, std::string_view pointer) {
    const json::Value* here = &value;
    while (!pointer.empty()) {
        // For "/a/b" the slash is dropped, "a" is looked up and "/b" remains; the next round looks
        // up "b" and leaves nothing. An empty pointer returns the value itself.
        pointer.remove_prefix(1);
        const std::size_t slash = pointer.find('/');
        here = member(*here, pointer.substr(0, slash));
        if (here == nullptr) return nullptr;
        pointer = slash == std::string_view::npos ? std::string_view() : pointer.substr(slash);
    }
    return here;
}

std::optional<std::string> text_of(const json::Value* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Used for the next-page marker, where an empty text has to count as no further page.
std::optional<std::string> non_empty_text(const json::Value* value) {
    auto text = text_of(value);
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// A missing list, or one that is not an array, gives an empty page rather than an error, and the
// next-page marker is kept even then.
template <class Reader>
TransactionPage read_page(const json::Value* list, std::optional<std::string> next, Reader read) {
    TransactionPage page;
    if (list != nullptr && list->is_array()) {
        for (const json::Value& element : *list) {
            if (auto transaction = read(element)) page.transactions.push_back(std::move(*transaction));
        }
    }
    page.next = std::move(next);
    return page;
}

// A decimal written as the aggregator wrote it: plain or with an exponent, held exactly (never
// rounded); none for anything else, infinities and not-a-number included.
std::optional<core::Decimal> exact_decimal(std::string_view text) {
    // The plain form is tried first; a text such as "1.2e3" is left to the exponent parser.
    if (auto plain = core::Decimal::parse(text)) return *plain;
    if (auto exponent = core::Decimal::parse_exponent(text)) return *exponent;
    return std::nullopt;
}

}  // namespace

Result<json::Value> parse_answer(std::string_view text) {
    // The rewrite has to precede parsing, as the sign of "-0" cannot be recovered afterwards. As
    // "-0.0" it is no integer, so its text is kept and number_text returns it with the minus.
    const std::string kept = keep_negative_zero(text);
    return parse_answer_json(kept, WrittenNumber::Marked);
}

std::optional<std::string> number_text(const json::Value& value) {
    if (value.is_number_integer()) return value.dump();
    if (!value.is_binary()) return std::nullopt;
    const auto& bytes = value.get_binary();
    // The subtype tells a kept number from other binary values, which must not be read as digits.
    if (!bytes.has_subtype() || bytes.subtype() != written_number_subtype) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

namespace tink {

TransactionPage parse_transactions_page(const json::Value& answer) {
    return read_page(member(answer, "transactions"), non_empty_text(member(answer, "nextPageToken")),
                     [](const json::Value& element) { return parse_transaction(element); });
}

std::optional<Psd2Transaction> parse_transaction(const json::Value& element) {
    auto id = text_of(member(element, "id"));
    if (!id) return std::nullopt;
    auto unscaled = text_of(at_pointer(element, "/amount/value/unscaledValue"));
    if (!unscaled) return std::nullopt;
    std::string_view digits = *unscaled;
    // from_chars refuses a leading plus, so it is removed by hand.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::int64_t coefficient = 0;
    // from_chars takes an optional "-" and digits only; the whole text must be used.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), coefficient);
    // Overflow, trailing characters and empty text are refused. The last test catches "+-5", which
    // would otherwise read as -5 once the plus is gone.
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
        (unscaled->starts_with('+') && digits.starts_with('-'))) {
        return std::nullopt;
    }
    // Without a scale the value is taken as hundredths: an unscaled "1234" becomes 12.34. With
    // scale "3" it becomes 1.234.
    std::uint32_t scale = 2;
    if (auto scale_text = text_of(at_pointer(element, "/amount/value/scale"))) {
        std::string_view written = *scale_text;
        if (written.starts_with('+')) written.remove_prefix(1);
        std::uint32_t read = 0;
        const auto [scale_end, scale_error] = std::from_chars(written.data(), written.data() + written.size(), read);
        if (scale_error == std::errc() && scale_end == written.data() + written.size() && !written.empty() &&
            !written.starts_with('-')) {
            scale = read;
        }
    }
    // A scale beyond what a decimal holds cannot be staged exactly: the transaction is left out
    // rather than rounded.
    auto amount = core::Decimal::from_scaled(coefficient, scale);
    if (!amount) return std::nullopt;
    Psd2Transaction out;
    out.id = std::move(*id);
    out.amount = *amount;
    out.negative = coefficient < 0;
    const json::Value* descriptions = member(element, "descriptions");
    // The display text wins whenever it is a text, even an empty one; the plain description is
    // read only when it is absent or of another type.
    if (auto display = text_of(descriptions ? member(*descriptions, "display") : nullptr)) {
        out.description = std::move(*display);
    } else if (auto description = text_of(member(element, "description"))) {
        out.description = std::move(*description);
    }
    if (auto booked = text_of(at_pointer(element, "/dates/booked"))) {
        out.date = std::move(*booked);
    } else if (auto date = text_of(member(element, "date"))) {
        out.date = std::move(*date);
    }
    out.counterparty_name = text_of(at_pointer(element, "/identifiers/providerTransactionId"));
    if (!out.counterparty_name) out.counterparty_name = text_of(at_pointer(element, "/counterparties/payer/name"));
    return out;
}

}  // namespace tink

namespace yapily {

TransactionPage parse_transactions_page(const json::Value& answer) {
    return read_page(member(answer, "data"), non_empty_text(at_pointer(answer, "/meta/pagination/next")),
                     [](const json::Value& element) { return parse_transaction(element); });
}

std::optional<Psd2Transaction> parse_transaction(const json::Value& element) {
    auto id = text_of(member(element, "id"));
    if (!id) return std::nullopt;
    const json::Value* amount_value = at_pointer(element, "/transactionAmount/amount");
    // The nested amount is preferred; the top-level member is a fallback for when the nested one
    // is absent.
    if (amount_value == nullptr) amount_value = member(element, "amount");
    std::optional<std::string> written = amount_value ? number_text(*amount_value) : std::nullopt;
    // number_text gives nothing for a JSON string, so an amount written as "12.34" in quotes is
    // picked up here.
    if (!written) written = text_of(member(element, "amount"));
    if (!written) return std::nullopt;
    auto amount = exact_decimal(*written);
    if (!amount) return std::nullopt;
    Psd2Transaction out;
    out.id = std::move(*id);
    out.amount = *amount;
    // The sign is read from the text, because a zero amount such as "-0.0" need not keep it as a
    // decimal.
    out.negative = written->starts_with('-');
    const json::Value* description = member(element, "description");
    // The fallback depends on presence, not type: a description that is present but null gives an
    // empty text, and the reference is not consulted. The date and the name below work the same
    // way.
    if (description == nullptr) description = member(element, "reference");
    out.description = text_of(description).value_or("");
    const json::Value* date = member(element, "date");
    if (date == nullptr) date = member(element, "bookingDateTime");
    out.date = text_of(date).value_or("");
    const json::Value* name = at_pointer(element, "/payeeDetails/name");
    if (name == nullptr) name = at_pointer(element, "/payerDetails/name");
    out.counterparty_name = text_of(name);
    return out;
}

}  // namespace yapily

// The kind is part of the key so that equal ids from two aggregators do not collide. The text must
// stay stable, or transactions staged earlier would be stored again.
std::string dedup_key(std::string_view provider_kind, std::string_view transaction_id) {
    return "psd2:" + std::string(provider_kind) + ":" + std::string(transaction_id);
}

Result<bool> stage_transaction(sqlite::Pool& pool, std::string_view company_id, std::string_view provider_kind,
                               std::string_view bank_id, const Psd2Transaction& transaction) {
    bank::feed_lines::FeedLine line;
    line.company_id = std::string(company_id);
    // The line's date is the day the booking fell on in the books' time zone, as a statement's
    // date is; a text that reads as no date is kept as the aggregator wrote it.
    const auto day = core::books_date_of(transaction.date);
    line.statement_date = day ? day->to_string() : transaction.date;
    // The sign moves into the direction: -12.50 is staged as 12.5 with Debit. Dropping trailing
    // zeros gives 12.5 and 12.50 the same written form.
    line.amount = transaction.amount.abs().normalize();
    line.direction = transaction.negative ? bank::feed_lines::Direction::Debit : bank::feed_lines::Direction::Credit;
    line.description = transaction.description;
    line.counterparty_name = transaction.counterparty_name;
    line.bank_account = std::string(bank_id);
    line.dedup_key = dedup_key(provider_kind, transaction.id);
    auto staged = bank::feed_lines::stage(pool, line);
    if (!staged) return std::unexpected(IntegrationError::storage(staged.error().text()));
    return *staged;
}

}  // namespace integrations::psd2
