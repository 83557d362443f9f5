// The record decoder (member tables) over a journal-like record that uses every value form:
// text, integers of several widths, flag, double, Decimal (also one read through its text with
// its field's own refusal), Date, lists, a pair, an optional, a three-state member, a defaulted
// member, an enumeration, a tagged variant and a nested record.
//
// Properties, for any input text:
//   - a text decodes as a request body (decode_body) exactly when it decodes as a whole text
//     (decode_text), to the same record, and is then valid JSON for the reference parser
//     (members the record does not have included: a number in them is judged as in a read one);
//   - the two encoders agree byte for byte: to_json_string(r) == dump(to_json(r));
//   - decode -> encode -> decode gives the same record: its encoding is unchanged (doubles
//     compared exactly, see fuzz_support.hpp);
//   - whatever decodes holds a year (the member "year" and the years of its dates) from 1 to
//     9999;
//   - a failure carries the field's own refusal only for a text that core::Decimal::parse does
//     not read, and then says so in its message.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "json/decode.hpp"
#include "json/encode.hpp"
#include "json/output.hpp"
#include "json/variant.hpp"

#include "fuzz_support.hpp"
#include "json_compare.hpp"

namespace fuzz_records {

enum class Side : std::uint8_t { Debit, Credit };
constexpr auto describe(json::Tag<Side>) {
    return json::enumeration<Side>("Side", {{"Debit", Side::Debit}, {"Credit", Side::Credit}});
}

inline constexpr std::string_view fee_refusal = "fee is no amount: ";
core::DomainError refuse_fee(std::string_view written) {
    return core::DomainError::validation(std::string(fee_refusal) + std::string(written));
}

struct Line {
    std::string account;
    core::Decimal amount;
    Side side = Side::Debit;
    std::optional<std::string> memo;
    std::vector<std::int16_t> tags;
    std::optional<core::Decimal> fee;
};
constexpr auto describe(json::Tag<Line>) {
    using R = Line;
    return json::record<R>("Line", json::required("account", &R::account), json::required("amount", &R::amount),
                           json::required("side", &R::side), json::optional("memo", &R::memo).omissible(),
                           json::defaulted("tags", &R::tags),
                           json::optional("fee", &R::fee).refused_as(&refuse_fee).omissible());
}

struct Account {
    std::string code;
};
constexpr auto describe(json::Tag<Account>) {
    return json::record<Account>("Account", json::required("code", &Account::code));
}
struct Group {
    std::int64_t id = 0;
    std::vector<std::string> names;
};
constexpr auto describe(json::Tag<Group>) {
    return json::record<Group>("Group", json::required("id", &Group::id), json::required("names", &Group::names));
}
struct Blank {};
constexpr auto describe(json::Tag<Blank>) { return json::record<Blank>("Blank"); }

struct Row {
    std::variant<Account, Group, Blank> value;
};
constexpr auto describe(json::Tag<Row>) {
    return json::tagged<Row>("Row", "type", &Row::value, json::alternative<Account>("account"),
                             json::alternative<Group>("group"), json::alternative<Blank>("blank"));
}

struct Entry {
    std::int64_t id = 0;
    core::Date date;
    std::vector<Line> lines;
    bool posted = false;
    double rate = 0;
    std::uint8_t level = 0;
    std::int32_t year = 0;
    std::uint64_t count = 0;
    std::optional<core::Date> due;
    json::Tristate<std::string> note;
    std::pair<std::string, std::string> codes;
    nlohmann::ordered_json extra;
    std::string currency;
    std::vector<Row> rows;
};
constexpr auto describe(json::Tag<Entry>) {
    using R = Entry;
    return json::record<R>(
        "Entry", json::required("id", &R::id), json::required("date", &R::date), json::required("lines", &R::lines),
        json::defaulted("posted", &R::posted), json::defaulted("rate", &R::rate), json::defaulted("level", &R::level),
        json::defaulted("year", &R::year, 2024), json::defaulted("count", &R::count),
        json::optional("due", &R::due).omissible(), json::tristate("note", &R::note),
        json::defaulted("codes", &R::codes), json::defaulted_by("extra", &R::extra, &json::empty_object),
        json::defaulted("currency", &R::currency, "EUR"), json::defaulted("rows", &R::rows));
}

}  // namespace fuzz_records

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz_records::Entry;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    auto body = json::decode_body<Entry>(input);
    auto text = json::decode_text<Entry>(input);
    if (!body) {
        if (text) fuzz::fail("whole text decodes but the body does not", input, body.error().to_string());
        if (const auto& refusal = body.error().error.refusal) {
            const std::string& said = refusal->text();
            if (!said.starts_with(fuzz_records::fee_refusal) ||
                core::Decimal::parse(std::string_view(said).substr(fuzz_records::fee_refusal.size())))
                fuzz::fail("a refusal for a text that reads, or not the field's own", input, said);
        }
        return 0;
    }

    const auto four_digits = [](std::int64_t year) { return year >= 1 && year <= 9999; };
    if (!four_digits(body->year) || !four_digits(body->date.year()) || (body->due && !four_digits(body->due->year())))
        fuzz::fail("a year outside four digits decodes", input, std::to_string(body->year));

    const std::string encoded = json::to_json_string(*body);
    const std::string tree = json::dump(json::to_json(*body));
    if (encoded != tree) fuzz::fail("the two encoders differ", input, encoded + "\n" + tree);

    if (!text) fuzz::fail("the body decodes but the whole text does not", input, text.error().to_string());
    if (json::to_json_string(*text) != encoded)
        fuzz::fail("whole text and body decode to different records", input, json::to_json_string(*text));
    // Skipped members included: their texts are checked like any other.
    if (!nlohmann::json::accept(input)) fuzz::fail("decoded text is not JSON for the reference", input, encoded);

    auto again = json::decode_text<Entry>(encoded);
    if (!again) fuzz::fail("encoded record does not decode", input, encoded + "\n" + again.error().to_string());
    // Compared as JSON, so that equal values written differently still agree.
    const std::string reencoded = json::to_json_string(*again);
    if (reencoded != encoded &&
        !fuzz::same_json(nlohmann::ordered_json::parse(encoded), nlohmann::ordered_json::parse(reencoded)))
        fuzz::fail("decode -> encode -> decode changes the record", input, encoded + "\n" + reencoded);
    return 0;
}
