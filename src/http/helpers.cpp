/*
 * Turns request data and database rows into values that route code can use directly: rate-limit
 * keys, display and download names, percentages, ledger balances and JSON objects. Apart from the
 * running minute total that the caller passes in, the functions share no state and need no order
 * of calls. Bad input tends to be absorbed rather than reported: an amount that does not parse
 * counts as zero, a sum that overflows leaves the balance as it was, and a percentage that cannot
 * be computed becomes the largest decimal. The balances over text triples and those over SQL rows
 * follow the same sign rule.
 */
#include "http/helpers.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/text.hpp"
#include "http/field_value.hpp"
#include "http/lib.hpp"

namespace api {

std::optional<std::string_view> as_view(const std::optional<std::string>& text) noexcept {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

bool has_control_characters(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative, pass the `<
        // 0x20` test and flag ordinary UTF-8 text.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (byte == 0xC2 && i + 1 < text.size()) {
            // The second byte is judged only after C2, because 80..9F also occur as continuation
            // bytes of printable characters: À is C3 80 and passes, as does the no-break space C2
            // A0.
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

bool is_clean_name(std::string_view name) noexcept {
    // Only spaces count as blank here, so "" and "  " fail the first test; a lone tab fails the
    // second.
    return name.find_first_not_of(' ') != std::string_view::npos && !has_control_characters(name);
}

namespace {

core::Decimal read_amount(std::string_view text) {
    const std::string_view trimmed = core::trim(text);
    if (trimmed.empty()) return core::Decimal();
    auto value = core::Decimal::parse(trimmed);
    return value ? *value : core::Decimal();
}

core::Decimal add(const core::Decimal& a, const core::Decimal& b) { return a.checked_add(b).value_or(a); }

core::Decimal largest_decimal() { return *core::Decimal::parse("79228162514264337593543950335"); }

}  // namespace

std::string rate_limit_identity(const Headers& headers) {
    // An unusable session header does not end the search: control falls through to the bearer
    // token and then to the shared "anon".
    if (auto session = headers.get("x-session-id"); session && is_ascii_field_value(*session)) {
        return "sess:" + std::string(*session);
    }
    if (auto authorization = headers.get("authorization");
        authorization && is_ascii_field_value(*authorization) && authorization->starts_with("Bearer ")) {
        // 7 is the length of "Bearer ", which must match in exact case.
        return "api:" + core::first_chars(authorization->substr(7), 16);
    }
    return "anon";
}

std::string rate_limit_identity(const Caller& caller, const Headers& headers) {
    // The prefixes keep the id spaces apart: key id 7 gives "key:7" and user id 7 gives "user:7",
    // so the two do not share a count.
    if (caller.api_key_id) return "key:" + *caller.api_key_id;
    if (caller.user_id) return "user:" + *caller.user_id;
    return rate_limit_identity(headers);
}

std::string sanitize_filename_chars(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto length = static_cast<std::int32_t>(name.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // U8_NEXT moves i past the bytes it read and sets c negative for ill-formed input, so the
        // loop always advances and start..i spans exactly this character.
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            out.push_back('_');
            continue;
        }
        // Dropped without a placeholder, unlike other refused characters: "a/b\n.pdf" becomes
        // "a_b.pdf".
        if (c < 32 || (c >= 127 && c <= 159)) continue;
        const auto type = static_cast<UCharCategory>(u_charType(c));
        // The Alphabetic property does not cover decimal digits, so the number categories are
        // tested separately; this also keeps characters such as ².
        const bool numeric = type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
        if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || numeric || c == ' ' || c == '-' || c == '.' || c == '_') {
            out.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        } else {
            out.push_back('_');
        }
    }
    return out;
}

std::string sanitize_filename(std::string_view name) {
    const std::string filtered = sanitize_filename_chars(name);
    // Blankness is tested after filtering, so a name made only of control characters also becomes
    // "document". The trim serves this test alone; outer spaces stay in the result.
    if (core::trim(filtered).empty()) return "document";
    return core::first_chars(filtered, 120);
}

core::Decimal percent_change(const core::Decimal& value, const core::Decimal& base) {
    if (base.is_zero()) return largest_decimal();
    auto difference = value.checked_sub(base);
    if (!difference) return largest_decimal();
    // Dividing by |base| makes the sign follow the direction of change: from -100 to -50 gives 50
    // / 100 * 100 = 50, not -50.
    auto ratio = difference->checked_div(base.abs());
    if (!ratio) return largest_decimal();
    auto percent = ratio->checked_mul(core::Decimal::from_integer(100));
    return percent ? *percent : largest_decimal();
}

std::vector<std::string> label_with_lookup(const std::vector<std::string>& texts,
                                           const std::map<std::string, std::string>& lookup) {
    std::vector<std::string> labels;
    labels.reserve(texts.size());
    for (const auto& text : texts) {
        auto found = lookup.find(text);
        if (found != lookup.end() && !found->second.empty()) {
            // The space after \x94 ends the hex escape; a hex digit placed directly there would be
            // read as part of it.
            labels.push_back(text + " \xE2\x80\x94 " + found->second);
        } else {
            labels.push_back(text);
        }
    }
    return labels;
}

std::unordered_map<std::string, core::Decimal> net_balance_by_account(
    std::vector<std::tuple<std::string, std::string, std::string>> lines) {
    std::unordered_map<std::string, core::Decimal> balances;
    for (const auto& [account, side, amount] : lines) {
        const core::Decimal value = read_amount(amount);
        // The entry is created even when the amount is unreadable, so every account in the lines
        // appears in the result. Debit 100 followed by Credit 30 gives 100 + (-30) = 70.
        auto& entry = balances[account];
        entry = add(entry, side == "Debit" ? value : value.negated());
    }
    return balances;
}

json::Value recap_item_to_json(std::string_view type, std::int64_t count) {
    json::Value item = json::Value::object();
    // These keys match the ones describe(RecapItem) declares in the header; change both together.
    item["type"] = std::string(type);
    item["count"] = count;
    return item;
}

}  // namespace api

namespace perf {

namespace {
core::Decimal signed_amount(const sqlite::Row& row) {
    auto side = row.get<std::string>("debit_credit");
    // Two layers are unwrapped, the read itself and then a possible NULL; if either is missing,
    // the value stays zero.
    auto amount = row.get<std::optional<std::string>>("amt");
    core::Decimal value;
    if (amount && *amount) {
        const std::string_view trimmed = core::trim(**amount);
        if (!trimmed.empty()) {
            if (auto parsed = core::Decimal::parse(trimmed)) value = *parsed;
        }
    }
    return side && *side == "Debit" ? value : value.negated();
}
}  // namespace

// Equal keys must hash equally, so both parts go through std::hash; the unsigned arithmetic may
// wrap without harm.
std::size_t AccountYearHash::operator()(const std::pair<std::string, std::int32_t>& key) const noexcept {
    return std::hash<std::string>{}(key.first) * 31u + std::hash<std::int32_t>{}(key.second);
}

std::unordered_map<std::string, core::Decimal> net_balances_from_rows(const std::vector<sqlite::Row>& rows) {
    std::unordered_map<std::string, core::Decimal> balances;
    for (const auto& row : rows) {
        auto account = row.get<std::string>("account_id");
        if (!account) continue;
        auto& entry = balances[*account];
        entry = entry.checked_add(signed_amount(row)).value_or(entry);
    }
    return balances;
}

std::unordered_map<std::pair<std::string, std::int32_t>, core::Decimal, AccountYearHash> net_balances_by_year_from_rows(
    const std::vector<sqlite::Row>& rows) {
    std::unordered_map<std::pair<std::string, std::int32_t>, core::Decimal, AccountYearHash> balances;
    for (const auto& row : rows) {
        auto account = row.get<std::string>("account_id");
        auto year = row.get<std::int32_t>("fiscal_year");
        // A row lacking either key part is skipped, not filed under a default year.
        if (!account || !year) continue;
        auto& entry = balances[{*account, *year}];
        entry = entry.checked_add(signed_amount(row)).value_or(entry);
    }
    return balances;
}

}  // namespace perf

namespace routes::recap {

json::Value recap_items_to_json(const std::vector<RecapItem>& items) {
    json::Value list = json::Value::array();
    for (const auto& item : items) list.push_back(api::recap_item_to_json(item.type, item.count));
    return list;
}

}  // namespace routes::recap

namespace routes::time_entries {

json::Value time_entry_to_json(const sqlite::Row& row, std::int64_t& total_minutes) {
    auto minutes = row.get<std::int64_t>("minutes");
    const std::int64_t m = minutes ? *minutes : 0;
    // Adds to the caller's total without resetting it, so one variable can run across a whole
    // listing.
    total_minutes += m;
    auto text = [&](std::string_view column) {
        auto v = row.get<std::string>(column);
        return v ? *v : std::string();
    };
    // Unlike `text`, which turns an unreadable column into "", this keeps absence visible so that
    // it becomes JSON null.
    auto present = [&](std::string_view column) -> std::optional<std::string> {
        auto v = row.get<std::optional<std::string>>(column);
        return v ? *v : std::nullopt;
    };
    const auto user_id = present("user_id");
    std::optional<std::string> user_name = present("user_display_name");
    // Falls back from display name to username to id. Only absence triggers the next step: an
    // empty display name is kept.
    if (!user_name) user_name = present("user_username");
    if (!user_name) user_name = user_id;

    json::Value item = json::Value::object();
    auto id = row.get<std::int64_t>("id");
    item["id"] = id ? *id : 0;
    item["company_id"] = text("company_id");
    item["user_id"] = user_id ? json::Value(*user_id) : json::Value(nullptr);
    item["user_name"] = user_name ? json::Value(*user_name) : json::Value(nullptr);
    item["action"] = text("action");
    item["minutes"] = m;
    const auto note = present("note");
    item["note"] = note ? json::Value(*note) : json::Value(nullptr);
    item["entry_date"] = text("entry_date");
    item["created_at"] = text("created_at");
    return item;
}

}  // namespace routes::time_entries
