// The bank feeds' answer readers, the consent return address and the logged form of a stranger's
// text, on any bytes.
// fuzz-links: corvanta_module_psd2 corvanta_module_integrations
//
// Input: the whole text is an aggregator's answer (both feeds read it), a text the callback logs
// and, split at its first newline, a return address and the bytes of a state; the same bytes
// also drive a generated page of transactions with known amounts.
//
// Properties:
//   - the answer reader takes exactly the JSON texts a plain JSON reader takes that nest at most
//     max_provider_answer_depth deep, and gives the same tree, every non-integer number kept as
//     the text that names the same double;
//   - an amount read equals the decimal the written digits name (worked out on the digits,
//     never through a double); an unscaled value that fits int64 with a scale of at most 28, or
//     a plain number of at most 28 digits, is never left out;
//   - a generated page reads back whole: every transaction with its id, exact amount, direction
//     and description, the sum of the amounts to the digit, and the next-page token;
//   - the logged form of a text holds no control character, stays within its limit and, when not
//     cut, reads back as the text;
//   - a return address without a state, given one, carries it exactly once as the callback's
//     query reader sees it, and is seen to carry a state.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "answer_support.hpp"
#include "fuzz_support.hpp"
#include "json/query.hpp"
#include "json_compare.hpp"
#include "modules/psd2/clients.hpp"
#include "modules/psd2/routes.hpp"
#include "modules/psd2/transactions.hpp"

namespace {

using integrations::psd2::Psd2Transaction;

std::string shown(const core::Decimal& d) { return d.normalize().to_string(); }

// A fractional number is kept, marked, as the text it was written in; "-0" keeps its sign.
std::optional<bool> kept_marked(const json::Value& kept, const json::Value& plain) {
    if (plain.is_number_float()) {
        const auto text = integrations::psd2::number_text(kept);
        if (!text || kept.is_number_integer()) return false;
        return fuzz::floats_close(std::strtod(text->c_str(), nullptr), plain.get<double>());
    }
    if (plain.is_number_integer() && plain.get<std::int64_t>() == 0 && kept.is_binary()) {
        return integrations::psd2::number_text(kept) == "-0.0";
    }
    return std::nullopt;
}

const json::Value* find(const json::Value& value, std::initializer_list<const char*> path) {
    const json::Value* here = &value;
    for (const char* step : path) {
        if (!here->is_object()) return nullptr;
        const auto found = here->find(step);
        if (found == here->end()) return nullptr;
        here = &*found;
    }
    return here;
}

std::optional<std::string> text_at(const json::Value& value, std::initializer_list<const char*> path) {
    const json::Value* found = find(value, path);
    if (found == nullptr || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Tink: an optional sign then digits, within int64, and a scale (2 when unreadable).
void check_tink(const json::Value& element, std::string_view input) {
    const auto read = integrations::psd2::tink::parse_transaction(element);
    const auto id = text_at(element, {"id"});
    const auto unscaled = text_at(element, {"amount", "value", "unscaledValue"});
    std::optional<std::string> expected;
    bool fits = false;
    if (id && unscaled) {
        std::string_view u = *unscaled;
        bool negative = false;
        if (!u.empty() && (u[0] == '+' || u[0] == '-')) negative = u[0] == '-', u.remove_prefix(1);
        long long scale = 2;
        if (auto s = text_at(element, {"amount", "value", "scale"})) {
            std::string_view w = *s;
            if (!w.empty() && w[0] == '+') w.remove_prefix(1);
            const bool all_digits = !w.empty() && w.find_first_not_of("0123456789") == std::string_view::npos;
            while (w.size() > 1 && w.front() == '0') w.remove_prefix(1);
            if (all_digits && w.size() <= 10 && w.find_first_not_of("0123456789") == std::string_view::npos &&
                std::stoull(std::string(w)) <= 0xFFFFFFFFull) {
                scale = static_cast<long long>(std::stoull(std::string(w)));
            }
        }
        if (!u.empty() && u.find_first_not_of("0123456789") == std::string_view::npos) {
            const std::string digits(u);
            const auto first = digits.find_first_not_of('0');
            const std::string trimmed = first == std::string::npos ? "0" : digits.substr(first);
            const std::string limit = negative ? "9223372036854775808" : "9223372036854775807";
            const bool in_range = trimmed.size() < 19 || (trimmed.size() == 19 && trimmed <= limit);
            if (in_range && scale <= 28) {
                fits = true;
                expected = fuzz::canonical(negative, digits, static_cast<long long>(digits.size()) - scale);
            }
        }
    }
    if (fits && !read) fuzz::fail("a tink amount that fits is read", input, element.dump());
    if (read && !fits) fuzz::fail("a tink transaction without a readable amount is left out", input, element.dump());
    if (read) {
        if (read->id != *id) fuzz::fail("tink id as sent", input, read->id);
        if (shown(read->amount) != *expected) {
            fuzz::fail("tink amount equals its digits", input, shown(read->amount) + " != " + *expected);
        }
        if (!read->amount.is_zero() && read->negative != read->amount.is_negative()) {
            fuzz::fail("tink direction follows the sign", input, element.dump());
        }
    }
}

// Yapily: the nested amount when present, else the top-level one; a number as written, else a
// top-level text.
void check_yapily(const json::Value& element, std::string_view input) {
    const auto read = integrations::psd2::yapily::parse_transaction(element);
    if (!read) {
        const auto id = text_at(element, {"id"});
        const json::Value* value = find(element, {"transactionAmount", "amount"});
        if (value == nullptr) value = find(element, {"amount"});
        const auto written = value ? integrations::psd2::number_text(*value) : std::nullopt;
        if (!id || !written) return;
        const auto number = fuzz::json_number(*written);
        if (number && !number->exponent && number->length <= 28 && number->fraction_digits <= 28) {
            fuzz::fail("a plain yapily number of at most 28 digits is read", input, *written);
        }
        return;
    }
    const json::Value* value = find(element, {"transactionAmount", "amount"});
    if (value == nullptr) value = find(element, {"amount"});
    auto written = value ? integrations::psd2::number_text(*value) : std::nullopt;
    if (!written) written = text_at(element, {"amount"});
    if (!written) fuzz::fail("a yapily transaction has a written amount", input, element.dump());
    if (const auto number = fuzz::json_number(*written)) {
        if (shown(read->amount) != number->value) {
            fuzz::fail("yapily amount equals its digits", input, shown(read->amount) + " != " + number->value);
        }
    }
    if (!read->amount.is_zero() && read->negative != read->amount.is_negative()) {
        fuzz::fail("yapily direction follows the sign", input, element.dump());
    }
}

void check_answer(std::string_view input) {
    const auto kept = integrations::psd2::parse_answer(input);
    const json::Value plain = json::Value::parse(input, nullptr, false);
    const bool acceptable = !plain.is_discarded() && fuzz::read_whole(input) &&
                            fuzz::nesting(input) <= integrations::max_provider_answer_depth;
    if (kept.has_value() != acceptable) {
        fuzz::fail("the reader takes exactly the JSON within the depth", input,
                   kept ? "taken" : "refused: " + kept.error().text);
    }
    if (!kept) return;
    if (!fuzz::same_tree(*kept, plain, kept_marked)) fuzz::fail("the kept tree is the plain tree", input, plain.dump());

    const auto tink = integrations::psd2::tink::parse_transactions_page(*kept);
    const auto yapily = integrations::psd2::yapily::parse_transactions_page(*kept);
    if (const json::Value* list = find(*kept, {"transactions"}); list && list->is_array()) {
        for (const json::Value& element : *list) check_tink(element, input);
    }
    if (const json::Value* list = find(*kept, {"data"}); list && list->is_array()) {
        for (const json::Value& element : *list) check_yapily(element, input);
    }
    auto next = text_at(*kept, {"nextPageToken"});
    if (next && next->empty()) next.reset();
    if (tink.next != next) fuzz::fail("tink next is the non-empty token", input, tink.next.value_or("none"));
    next = text_at(*kept, {"meta", "pagination", "next"});
    if (next && next->empty()) next.reset();
    if (yapily.next != next) fuzz::fail("yapily next is the non-empty cursor", input, yapily.next.value_or("none"));
}

// A page written from known transactions reads back whole.
void check_generated(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider source(data, size);
    const std::size_t count = source.ConsumeIntegralInRange<std::size_t>(0, 40);
    const auto text = [](const std::string& s) {
        return json::Value(s).dump(-1, ' ', false, json::Value::error_handler_t::replace);
    };
    const auto read_back = [](const std::string& s) { return json::Value::parse(s).get<std::string>(); };
    struct Known {
        std::string id;  // as written (a JSON text)
        std::int64_t coefficient;
        std::uint32_t scale;
        std::string description;
    };
    std::vector<Known> known;
    std::string tink = R"({"transactions":[)";
    std::string yapily = R"({"data":[)";
    __int128 total = 0;  // at six places
    for (std::size_t i = 0; i < count; ++i) {
        Known k{text(source.ConsumeRandomLengthString(12)), source.ConsumeIntegral<std::int64_t>(),
                source.ConsumeIntegralInRange<std::uint32_t>(0, 6), text(source.ConsumeRandomLengthString(16))};
        __int128 scaled = k.coefficient;
        for (std::uint32_t s = k.scale; s < 6; ++s) scaled *= 10;
        total += scaled;
        const bool negative = k.coefficient < 0;
        std::string digits = std::to_string(k.coefficient);
        if (negative) digits.erase(0, 1);
        const std::string unscaled = (negative ? "-" : source.ConsumeBool() ? "+" : "") + digits;
        if (i > 0) tink += ',', yapily += ',';
        tink += R"({"id":)" + k.id + R"(,"amount":{"value":{"unscaledValue":")" + unscaled + R"(","scale":")" +
                std::to_string(k.scale) + R"("}},"descriptions":{"display":)" + k.description + "}}";
        // Yapily's amount as a number: plain, or digits with an exponent, or as a top-level text.
        std::string plain_text = fuzz::canonical(negative, digits, static_cast<long long>(digits.size()) - k.scale);
        std::string exponent_text = (negative ? "-" : "") + digits + "E-" + std::to_string(k.scale);
        const int form = source.ConsumeIntegralInRange<int>(0, 2);
        const std::string amount = form == 0   ? R"("transactionAmount":{"amount":)" + plain_text + "}"
                                   : form == 1 ? R"("amount":)" + exponent_text
                                               : R"("amount":")" + plain_text + "\"";
        yapily += R"({"id":)" + k.id + "," + amount + R"(,"description":)" + k.description + "}";
        known.push_back(std::move(k));
    }
    const std::string token = source.ConsumeRandomLengthString(20);
    tink += R"(],"nextPageToken":)" + text(token) + "}";
    yapily += R"(],"meta":{"pagination":{"next":)" + text(token) + "}}}";
    // |total| < 40 * 2^63 * 10^6 < 2^127 but may pass int64: written by hand.
    std::string total_digits;
    {
        unsigned __int128 magnitude = total < 0 ? static_cast<unsigned __int128>(-total) : total;
        do {
            total_digits.insert(total_digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
            magnitude /= 10;
        } while (magnitude != 0);
    }
    const std::string expected_total =
        fuzz::canonical(total < 0, total_digits, static_cast<long long>(total_digits.size()) - 6);

    for (const bool is_tink : {true, false}) {
        const std::string& written = is_tink ? tink : yapily;
        auto parsed = integrations::psd2::parse_answer(written);
        if (!parsed) fuzz::fail("a generated page parses", written, parsed.error().text);
        const auto page = is_tink ? integrations::psd2::tink::parse_transactions_page(*parsed)
                                  : integrations::psd2::yapily::parse_transactions_page(*parsed);
        if (page.transactions.size() != known.size()) fuzz::fail("every generated transaction is read", written, "");
        core::Decimal sum;
        for (std::size_t i = 0; i < known.size(); ++i) {
            const Psd2Transaction& t = page.transactions[i];
            const Known& k = known[i];
            bool negative = k.coefficient < 0;
            std::string digits = std::to_string(k.coefficient);
            if (negative) digits.erase(0, 1);
            const std::string expected =
                fuzz::canonical(negative, digits, static_cast<long long>(digits.size()) - k.scale);
            if (t.id != read_back(k.id) || shown(t.amount) != expected || t.negative != negative ||
                t.description != read_back(k.description)) {
                fuzz::fail("a generated transaction reads back", written,
                           t.id + "|" + shown(t.amount) + " != " + expected);
            }
            auto next_sum = sum.checked_add(t.amount);
            if (!next_sum) fuzz::fail("the sum fits a decimal", written, "");
            sum = *next_sum;
        }
        if (shown(sum) != expected_total)
            fuzz::fail("the page sums to the digit", written, shown(sum) + " != " + expected_total);
        const std::optional<std::string> next =
            token.empty() ? std::nullopt : std::optional<std::string>(read_back(text(token)));
        if (page.next != next) fuzz::fail("the next token reads back", written, page.next.value_or("none"));
    }
}

void check_printable(std::string_view input) {
    for (const std::size_t limit : {std::size_t{200}, input.size() % 23}) {
        const std::string shown = integrations::psd2::printable(input, limit);
        for (const char c : shown) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F) fuzz::fail("no control character is logged", input, shown);
        }
        std::size_t points = 0;
        for (const char c : shown) points += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        const bool cut = shown.ends_with("\xE2\x80\xA6") && points == limit + 1;
        if (points > limit + 1) fuzz::fail("the logged form stays within its limit", input, shown);
        if (!cut && input.find('\\') == std::string_view::npos) {
            std::string undone;
            for (std::size_t i = 0; i < shown.size(); ++i) {
                if (shown[i] == '\\' && i + 3 < shown.size() && shown[i + 1] == 'x') {
                    undone += static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16));
                    i += 3;
                } else {
                    undone += shown[i];
                }
            }
            if (undone != input) fuzz::fail("an uncut logged form reads back as the text", input, shown);
        }
    }
}

void check_return_address(std::string_view input) {
    const std::size_t newline = input.find('\n');
    const std::string_view address = input.substr(0, newline);
    const std::string_view seed = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    static constexpr char hex[] = "0123456789abcdef";
    std::string state;
    for (const char c : seed.substr(0, 32)) {
        state += hex[static_cast<unsigned char>(c) >> 4];
        state += hex[static_cast<unsigned char>(c) & 15];
    }
    if (state.empty()) state = "00";
    const std::string returned = integrations::psd2::with_state(address, state);
    if (!integrations::psd2::carries_state(returned)) fuzz::fail("the return address carries a state", input, returned);
    if (integrations::psd2::carries_state(address)) return;
    // What the browser brings back: the query, without the fragment.
    std::string_view query = json::query_text(returned);
    query = query.substr(0, query.find('#'));
    std::size_t states = 0;
    for (const auto pair : json::decode_query_pairs(query)) {
        if (pair.name != "state") continue;
        ++states;
        if (pair.value != state) fuzz::fail("the state comes back as given", input, returned);
    }
    if (states != 1) fuzz::fail("an address without a state comes back with one", input, returned);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_answer(input);
    check_generated(data, size);
    check_printable(input);
    check_return_address(input);
    return 0;
}
