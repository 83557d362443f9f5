#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/decimal.hpp"
#include "http/caller.hpp"
#include "http/http.hpp"
#include "json/output.hpp"
#include "json/record.hpp"
#include "sql/sqlite.hpp"

// Small helpers shared by route modules: caller identity for rate limits, download
// file names, percentage change, labels, ledger sums and the listing rows of time entries and the recap.
namespace api {

// Returns a view of the text when it is set, else nullopt; the view borrows from `text`. Pure.
[[nodiscard]] std::optional<std::string_view> as_view(const std::optional<std::string>& text) noexcept;

// Returns "sess:" + the readable x-session-id, else "api:" + the first 16 characters of a
// "Bearer " value, else "anon". No I/O.
[[nodiscard]] std::string rate_limit_identity(const Headers& headers);

// Returns "key:" + the API key's id, else "user:" + the user's id, else the identity the headers
// give: a limit on costly work counts per person, so a fresh login does not start a new count.
// No I/O.
[[nodiscard]] std::string rate_limit_identity(const Caller& caller, const Headers& headers);

// Returns whether the text holds a control character (C0, DEL or C1). Pure.
[[nodiscard]] bool has_control_characters(std::string_view text) noexcept;

// Returns whether a user or group name is usable: not blank and free of control characters
// (C0, DEL and C1, which would let two names look alike or cut a log line). Pure.
[[nodiscard]] bool is_clean_name(std::string_view name) noexcept;

// Returns the name with control characters dropped and every character that is not a letter,
// digit, blank, '-', '.' or '_' replaced by '_'. Pure.
[[nodiscard]] std::string sanitize_filename_chars(std::string_view name);

// Returns sanitize_filename_chars(name) cut to 120 characters, or "document" when it is blank.
[[nodiscard]] std::string sanitize_filename(std::string_view name);

// Returns (value - base) / |base| * 100; the largest decimal when base is zero; never fails.
[[nodiscard]] core::Decimal percent_change(const core::Decimal& value, const core::Decimal& base);

// Returns one label per text: "text — value" when the map holds a non-empty value, else the text.
[[nodiscard]] std::vector<std::string> label_with_lookup(const std::vector<std::string>& texts,
                                                         const std::map<std::string, std::string>& lookup);

// Returns account -> net balance (Debit positive, every other side negative) of
// (account, side, amount) triples; unreadable amounts count zero.
[[nodiscard]] std::unordered_map<std::string, core::Decimal> net_balance_by_account(
    std::vector<std::tuple<std::string, std::string, std::string>> lines);

// Returns the object of a recap row {"type", "count"}.
[[nodiscard]] json::Value recap_item_to_json(std::string_view type, std::int64_t count);

}  // namespace api

namespace perf {

// Returns account -> net balance of rows with account_id, debit_credit and amt (text or NULL).
[[nodiscard]] std::unordered_map<std::string, core::Decimal> net_balances_from_rows(
    const std::vector<sqlite::Row>& rows);

struct AccountYearHash {
    std::size_t operator()(const std::pair<std::string, std::int32_t>& key) const noexcept;
};
// Returns (account, fiscal_year) -> net balance of rows that also carry fiscal_year.
[[nodiscard]] std::unordered_map<std::pair<std::string, std::int32_t>, core::Decimal, AccountYearHash>
net_balances_by_year_from_rows(const std::vector<sqlite::Row>& rows);

}  // namespace perf

namespace routes::recap {

// One row of the recap summary: the kind of change and how many of it were found.
struct RecapItem {
    std::string type;
    std::int64_t count = 0;
};
constexpr auto describe(json::Tag<RecapItem>) {
    using R = RecapItem;
    return json::record<R>("RecapItem", json::required("type", &R::type), json::required("count", &R::count));
}

// Returns the JSON array of the rows, each {"type", "count"}, in list order; [] when empty. Never fails.
[[nodiscard]] json::Value recap_items_to_json(const std::vector<RecapItem>& items);

}  // namespace routes::recap

namespace routes::time_entries {

// Returns the list item of one time-entry row and adds its minutes to `total_minutes`; never fails.
[[nodiscard]] json::Value time_entry_to_json(const sqlite::Row& row, std::int64_t& total_minutes);

}  // namespace routes::time_entries
