#include "modules/webshops/orders.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto.hpp"
#include "core/date.hpp"
#include "core/text.hpp"
#include "modules/vat/public/payable_accounts.hpp"
#include "modules/webshops/store.hpp"
#include "shared/outbound_http.hpp"

namespace integrations::webshops {

namespace {

bool host_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// A DNS name: labels of letters, digits and inner hyphens, joined by single dots.
bool host_name(std::string_view host) {
    if (host.empty() || host.size() > 253 || !std::all_of(host.begin(), host.end(), host_character)) return false;
    for (std::string_view rest = host;;) {
        const std::size_t dot = rest.find('.');
        const std::string_view label = rest.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        if (dot == std::string_view::npos) return true;
        rest = rest.substr(dot + 1);
    }
}

// The host of an address plain_shop_url took: between the scheme and the port or path.
std::string_view shop_host(std::string_view url) {
    std::string_view rest = url.substr(url.find("://") + 3);
    rest = rest.substr(0, rest.find('/'));
    return rest.substr(0, rest.find(':'));
}

// Whether a host name (host_name took it) may name a public shop: a name of two labels at least
// whose last is no number (so no IPv4 literal in any form: "10.0.0.1", "2130706433", "0x7f.1"),
// and not "localhost" or a name under it. Where the name leads is judged again once it is
// resolved, before each call.
bool public_host_name(std::string_view host) {
    const std::string lower = core::to_lower(host);
    const std::size_t dot = lower.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string_view last = std::string_view(lower).substr(dot + 1);
    const bool numeric = std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
    const bool hex = last.starts_with("0x");
    if (numeric || hex) return false;
    return last != "localhost";
}

bool path_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

// http(s)://host[:port][/path] with nothing that could move the request elsewhere.
bool plain_shop_url(std::string_view url) {
    const std::string lower = core::to_lower(url);
    std::string_view rest = url;
    if (lower.starts_with("https://")) {
        rest.remove_prefix(8);
    } else if (lower.starts_with("http://")) {
        rest.remove_prefix(7);
    } else {
        return false;
    }
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        authority = authority.substr(0, colon);
    }
    if (!host_name(authority)) return false;
    if (!std::all_of(path.begin(), path.end(), path_character)) return false;
    for (std::string_view segments = path; !segments.empty();) {
        const std::size_t next = segments.find('/', 1);
        std::string_view segment = segments.substr(0, next);
        if (segment.starts_with('/')) segment.remove_prefix(1);
        if (segment == ".." || segment == ".") return false;
        if (next == std::string_view::npos) break;
        segments = segments.substr(next);
    }
    return true;
}

std::string text_member(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Amounts come only from their decimal text: a JSON number is not trusted to be exact.
core::Decimal text_amount(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return {};
    auto parsed = core::Decimal::parse(found->get_ref<const std::string&>());
    return parsed ? *parsed : core::Decimal{};
}

std::optional<std::int64_t> signed_integer(const json::Value& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::string> joined_name(std::string_view first, std::string_view last) {
    if (first.empty() && last.empty()) return std::nullopt;
    return std::string(core::trim(std::string(first) + " " + std::string(last)));
}

// The instant of "YYYY-MM-DDTHH:MM:SS[.fraction][Z|+HH:MM|-HH:MM]" (no offset: UTC) as
// (seconds since the epoch, nanoseconds); none for any other text.
std::optional<std::pair<std::int64_t, std::int64_t>> instant(std::string_view text) {
    const auto number = [&](std::size_t at, std::size_t width) -> std::optional<int> {
        if (at + width > text.size()) return std::nullopt;
        int value = 0;
        for (std::size_t i = at; i < at + width; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
        (text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    std::size_t at = 19;
    std::int64_t nanos = 0;
    if (at < text.size() && text[at] == '.') {
        std::int64_t scale = 100'000'000;
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10) {
            nanos += (text[at] - '0') * scale;
        }
    }
    std::int64_t offset = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const auto hours = number(at + 1, 2), minutes = number(at + 4, 2);
        if (!hours || !minutes || text[at + 3] != ':') return std::nullopt;
        offset = (text[at] == '-' ? -1 : 1) * (*hours * 3600 + *minutes * 60);
        at += 6;
    }
    if (at != text.size()) return std::nullopt;
    const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
    return std::pair{days * 86400 + *hour * 3600 + *minute * 60 + *second - offset, nanos};
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

}  // namespace

bool is_paid_status(std::string_view status) {
    static constexpr std::array<std::string_view, 5> paid = {"paid", "processing", "completed", "fulfilled",
                                                             "partially_refunded"};
    return std::any_of(paid.begin(), paid.end(),
                       [&](std::string_view word) { return ascii_equal_ignoring_case(status, word); });
}

std::vector<RateAmount> rate_totals(const WebshopOrder& order) {
    const std::vector<RateAmount> whole = {
        RateAmount{std::nullopt, order.total.checked_sub(order.total_tax).value_or(core::Decimal{}), order.total_tax}};
    if (order.parts.empty()) return whole;
    std::vector<RateAmount> totals;
    for (const RateAmount& part : order.parts) {
        const auto same = std::find_if(totals.begin(), totals.end(),
                                       [&](const RateAmount& total) { return total.rate == part.rate; });
        if (same == totals.end()) {
            totals.push_back(part);
            continue;
        }
        const auto net = same->net.checked_add(part.net);
        const auto tax = same->tax.checked_add(part.tax);
        if (!net || !tax) return whole;  // beyond the decimal's range: booked as one
        same->net = *net;
        same->tax = *tax;
    }
    std::stable_sort(totals.begin(), totals.end(), [](const RateAmount& a, const RateAmount& b) {
        return a.rate.value_or(core::Decimal{}) > b.rate.value_or(core::Decimal{});
    });
    return totals;
}

namespace {

// The books day of a shop time stamp: the day it fell on in the books' time zone, so that an
// order paid at 00:30 counts on its own day and not on the UTC day before. A text that is no date
// keeps its first ten bytes, or the whole text where it is shorter or the cut would split a
// character, and the books refuse it as they refused it before.
std::string date_of(std::string_view stamp, core::UnzonedTime unzoned) {
    if (const auto day = core::books_date_of(stamp, unzoned)) return day->to_string();
    const bool cut = stamp.size() > 10 && (static_cast<unsigned char>(stamp[10]) & 0xC0) != 0x80;
    return std::string(cut ? stamp.substr(0, 10) : stamp);
}

// "21%" for 21.00.
std::string percent_text(const core::Decimal& rate) { return rate.normalize().to_string() + "%"; }

// Appends a line of `amount` on the side the booking gives it (`credit`), on the other side
// where the amount is negative; nothing for zero.
void add_line(std::vector<SuggestedLine>& lines, const std::string& account, const core::Decimal& amount, bool credit,
              std::string description) {
    if (amount.is_zero()) return;
    const bool on_credit = amount.is_negative() ? !credit : credit;
    const core::Decimal zero;
    lines.push_back(SuggestedLine{account, on_credit ? zero : amount.abs(), on_credit ? amount.abs() : zero,
                                  std::move(description), std::nullopt, std::nullopt});
}

// The words of a sale's lines and of a refund's.
struct LineWords {
    std::string_view bank;     // "Order"
    std::string_view revenue;  // "Omzet order"
    std::string_view vat;      // "BTW order"
};
constexpr LineWords sale_words{"Order", "Omzet order", "BTW order"};
constexpr LineWords refund_words{"Terugbetaling order", "Omzet terugbetaling order", "BTW terugbetaling order"};

// Fills the booking of `gross` (the money in or out) and its rate amounts: the bank line on the
// debit side for a sale (`sale`), on the credit side for a refund, and per rate the revenue and
// the VAT on the other side. A missing account leaves the issue key and no lines.
void book_rates(SuggestedBooking& booking, const core::Decimal& gross, const std::vector<RateAmount>& rates,
                const ShopAccounts& accounts, const std::string& number, bool sale) {
    const WebshopBookingConfig& config = accounts.booking;
    if (!config.bank_webshop_account_id) {
        booking.issues.emplace_back("integrations.draft.issue.bank_webshop_missing");
        return;
    }
    if (!config.default_revenue_account_id) {
        booking.issues.emplace_back("integrations.draft.issue.revenue_missing");
        return;
    }
    std::optional<core::Decimal> highest;
    for (const SalesRate& known : accounts.sales_rates) {
        if (!highest || known.rate > *highest) highest = known.rate;
    }
    const LineWords& words = sale ? sale_words : refund_words;
    std::vector<SuggestedLine> lines;
    add_line(lines, *config.bank_webshop_account_id, gross, !sale, std::string(words.bank) + " " + number);
    const bool several = rates.size() > 1;
    for (const RateAmount& part : rates) {
        const std::string suffix = several && part.rate ? " " + percent_text(*part.rate) : std::string();
        const bool low = part.rate && *part.rate > core::Decimal{} && highest && *part.rate < *highest;
        const bool zero = part.rate && part.rate->is_zero();
        const std::optional<std::string>& zero_revenue = accounts.revenue.zero_rate_revenue_account_id;
        const std::optional<std::string>& revenue = low ? accounts.revenue.low_rate_revenue_account_id
                                                    : zero && zero_revenue ? zero_revenue
                                                                           : config.default_revenue_account_id;
        if (!revenue) {
            booking.issues.emplace_back("integrations.draft.issue.low_rate_revenue_missing");
            return;
        }
        // Booked where it always was, so the draft confirms as before (by hand or on its own),
        // but turnover at 0 % beside the high rate's is worth a look: the draft says so. The
        // rates are grouped, so this is said once.
        if (zero && !zero_revenue && !part.net.is_zero()) {
            if (!booking.notes) booking.notes.emplace();
            booking.notes->emplace_back("integrations.draft.note.zero_rate_on_high_rate_account");
        }
        add_line(lines, *revenue, part.net, sale, std::string(words.revenue) + " " + number + suffix);
        if (part.tax.is_zero()) continue;
        std::optional<std::string> vat_account;
        if (part.rate) {
            const auto code = std::find_if(accounts.sales_rates.begin(), accounts.sales_rates.end(),
                                           [&](const SalesRate& known) { return known.rate == *part.rate; });
            if (code != accounts.sales_rates.end()) vat_account = code->vat_account_id;
        }
        if (!vat_account) vat_account = config.vat_account_id;
        if (!vat_account) {
            booking.issues.emplace_back("integrations.draft.issue.vat_account_missing");
            return;
        }
        add_line(lines, *vat_account, part.tax, sale, std::string(words.vat) + " " + number + suffix);
    }
    booking.lines = std::move(lines);
}

std::string customer_of(const WebshopOrder& order) { return order.customer_name.value_or("Onbekende klant"); }

}  // namespace

SuggestedBooking order_draft(const WebshopOrder& order, const ShopAccounts& accounts) {
    SuggestedBooking booking;
    booking.date = date_of(order.created_at, order.unzoned);
    booking.description = "Webshop order " + order.number + " \xE2\x80\x94 " + customer_of(order);
    if (!order.total.checked_sub(order.total_tax)) {
        // Amounts beyond the decimal range are not booked from a guess.
        booking.issues.emplace_back("integrations.draft.issue.amount_out_of_range");
        return booking;
    }
    book_rates(booking, order.total, rate_totals(order), accounts, order.number, true);
    return booking;
}

SuggestedBooking refund_draft(const WebshopOrder& order, const ShopRefund& refund, const ShopAccounts& accounts) {
    SuggestedBooking booking;
    booking.date = date_of(refund.created_at, refund.unzoned);
    booking.description = "Terugbetaling webshop order " + order.number + " \xE2\x80\x94 " + customer_of(order);
    std::vector<RateAmount> rates = rate_totals(order);
    const bool whole = refund.amount == order.total;
    if (!whole) {
        // Each rate takes its share of the order's total, rounded to cents, the last one what is
        // left; its VAT is the share of its own VAT.
        if (order.total <= core::Decimal{}) {
            booking.issues.emplace_back("integrations.draft.issue.amount_out_of_range");
            return booking;
        }
        core::Decimal left = refund.amount;
        for (std::size_t i = 0; i < rates.size(); ++i) {
            RateAmount& part = rates[i];
            const auto part_gross = part.net.checked_add(part.tax);
            std::optional<core::Decimal> share = left;
            if (i + 1 < rates.size()) {
                const auto scaled = part_gross ? refund.amount.checked_mul(*part_gross) : std::nullopt;
                const auto divided = scaled ? scaled->checked_div(order.total) : std::nullopt;
                share = divided ? std::optional(divided->round_dp(2, core::Decimal::RoundingMode::HalfAwayFromZero))
                                : std::nullopt;
            }
            const auto vat_scaled = share && part_gross && !part_gross->is_zero() ? share->checked_mul(part.tax)
                                                                                  : std::optional(core::Decimal{});
            const auto vat =
                vat_scaled && part_gross && !part_gross->is_zero() ? vat_scaled->checked_div(*part_gross) : vat_scaled;
            const auto rest = share ? left.checked_sub(*share) : std::nullopt;
            if (!share || !vat || !rest) {
                booking.issues.emplace_back("integrations.draft.issue.amount_out_of_range");
                return booking;
            }
            part.tax = vat->round_dp(2, core::Decimal::RoundingMode::HalfAwayFromZero);
            part.net = share->checked_sub(part.tax).value_or(core::Decimal{});
            left = *rest;
        }
    }
    book_rates(booking, refund.amount, rates, accounts, order.number, false);
    if (!whole && rates.size() > 1 && !booking.lines.empty()) {
        booking.issues.emplace_back("integrations.draft.issue.refund_split_estimated");
    }
    return booking;
}

Result<ShopAccounts> shop_accounts(const SyncContext& context, const json::Value& config, std::string_view day) {
    ShopAccounts accounts{
        config_or_fallback<WebshopBookingConfig>(config), config_or_fallback<ShopRevenueConfig>(config), {}};
    const auto date = core::Date::parse(day);
    if (!date || !context.integrations.pool) return accounts;
    auto rates = vat::codes::payable_rates(*context.integrations.pool, context.company_id, *date);
    if (!rates) return std::unexpected(IntegrationError::storage(rates.error().to_string()));
    for (auto& rate : *rates) {
        if (rate.rate) accounts.sales_rates.push_back(SalesRate{*rate.rate, std::move(rate.account_id)});
    }
    return accounts;
}

namespace {

// Whether a draft of the shop item still stands in the company: its event is booked, or awaits
// review, also where its integration was deleted (its drafts can still be confirmed). Names the
// issue that tells why no second draft is made.
Result<std::optional<std::string>> standing_draft(sqlite::Connection& connection, const SyncContext& context,
                                                  const ShopRun& run, std::string_view item) {
    auto drafted = drafted_items(connection, context.company_id, run.shop, item);
    if (!drafted) return std::unexpected(drafted.error());
    std::optional<std::string> standing;
    for (const DraftedItem& earlier : *drafted) {
        auto event = find_event(connection, earlier.integration_id, earlier.external_id, earlier.event_type);
        if (!event) return std::unexpected(event.error());
        if (!*event) continue;
        const std::optional<std::string>& status = (*event)->match_status;
        if (status == "confirmed" || status == "auto_booked") {
            return std::optional<std::string>("integrations.draft.issue.already_booked");
        }
        if (status == "pending_review") standing = "integrations.draft.issue.already_drafted";
    }
    return standing;
}

// Makes the row a draft awaiting review, or, given a reason, a row recorded as skipped whose
// suggestion names the reason instead of lines.
void settle(EventRow& row, SuggestedBooking booking, std::optional<std::string> skipped_for) {
    if (skipped_for) {
        booking.lines.clear();
        booking.issues = {std::move(*skipped_for)};
    }
    row.suggested_lines_json = suggestion_text(booking);
    row.match_status = skipped_for ? "skipped" : "pending_review";
}

std::string payload_text(const json::Value& payload) {
    try {
        return payload.dump();
    } catch (...) {
        return "{}";  // text that is not UTF-8 cannot be written back
    }
}

}  // namespace

ShopRun shop_run(std::string_view kind, std::string_view base) {
    return ShopRun{std::string(kind) + " " + core::to_lower(base)};
}

Result<std::size_t> store_order_event(const SyncContext& context, std::string_view provider_kind, const ShopRun& run,
                                      const WebshopOrder& order, const json::Value& payload) {
    if (!context.integrations.pool) return std::unexpected(IntegrationError::storage("no database"));
    sqlite::Pool& pool = *context.integrations.pool;
    // The rates are read before the connection is taken: the pool lends one at a time.
    auto accounts = shop_accounts(context, context.config, date_of(order.created_at, order.unzoned));
    if (!accounts) return std::unexpected(accounts.error());

    auto connection = pool.acquire();
    if (!connection) return std::unexpected(IntegrationError::from_database(connection.error()));
    sqlite::Connection& db = **connection;
    // The rows and their records in one write: a second run of the same shop finds both or none.
    auto transaction = sqlite::Transaction::begin_immediate(db);
    if (!transaction) return std::unexpected(IntegrationError::from_database(transaction.error()));

    const std::string order_item = "order:" + order.external_id;
    std::size_t stored = 0;
    const auto store = [&](EventRow& row, std::optional<std::string_view> drafted_item) -> Result<void> {
        const std::string id = core::uuid_v4();
        auto inserted = insert_event(db, id, now_text(), row);
        if (!inserted) return std::unexpected(inserted.error());
        if (!*inserted) return {};
        ++stored;
        if (drafted_item && row.match_status == "pending_review") {
            return record_drafted(db, context.company_id, run.shop, *drafted_item,
                                  DraftedItem{context.integration_id, row.external_id, row.event_type});
        }
        return {};
    };
    const auto base_row = [&](std::string event_type, std::string payload_json) {
        EventRow row;
        row.integration_id = context.integration_id;
        row.company_id = context.company_id;
        row.provider = std::string(provider_kind);
        row.external_id = order.external_id;
        row.event_type = std::move(event_type);
        row.payload_json = std::move(payload_json);
        return row;
    };

    EventRow order_row = base_row("order." + order.status, payload_text(payload));
    const bool paid = is_paid_status(order.status);
    if (paid) {
        auto standing = standing_draft(db, context, run, order_item);
        if (!standing) return std::unexpected(standing.error());
        // A free order moves no money: two lines of zero could never be booked.
        if (order.total.is_zero()) standing = std::optional<std::string>("integrations.draft.issue.zero_total");
        settle(order_row, order_draft(order, *accounts), std::move(*standing));
    }
    if (auto done = store(order_row, order_item); !done) return std::unexpected(done.error());

    for (const ShopRefund& refund : order.refunds) {
        if (refund.amount <= core::Decimal{}) continue;
        const std::string refund_item = "refund:" + order.external_id + ":" + refund.id;
        EventRow row = base_row("refund." + refund.id, payload_text(payload));
        if (auto known = find_event(db, context.integration_id, row.external_id, row.event_type); !known) {
            return std::unexpected(known.error());
        } else if (*known) {
            continue;  // stored by an earlier run
        }
        auto order_standing = standing_draft(db, context, run, order_item);
        if (!order_standing) return std::unexpected(order_standing.error());
        auto refund_standing = standing_draft(db, context, run, refund_item);
        if (!refund_standing) return std::unexpected(refund_standing.error());
        // Of an order neither booked nor waiting to be there is nothing to take back.
        if (!*order_standing)
            refund_standing = std::optional<std::string>("integrations.draft.issue.order_not_drafted");
        settle(row, refund_draft(order, refund, *accounts), std::move(*refund_standing));
        if (auto done = store(row, refund_item); !done) return std::unexpected(done.error());
    }
    if (auto committed = transaction->commit(); !committed) {
        return std::unexpected(IntegrationError::from_database(committed.error()));
    }
    return stored;
}

std::string later_time(std::string current, std::string_view candidate) {
    if (candidate.empty()) return current;
    const auto before = instant(current);
    const auto after = instant(candidate);
    // Shops write their local offset: compare instants where both read, else the texts.
    const bool later = before && after ? *after > *before : candidate > std::string_view(current);
    return later ? std::string(candidate) : current;
}

Result<void> check_shop_domain(const json::Value& config) {
    const ShopifyConfig decoded = config_or_fallback<ShopifyConfig>(config);
    const bool mocked =
        decoded.mock_base_url && !decoded.mock_base_url->empty() && fake_service_usable(*decoded.mock_base_url);
    if (!mocked && decoded.shop_domain && !decoded.shop_domain->empty()) {
        std::string_view domain = *decoded.shop_domain;
        while (domain.starts_with("https://")) domain.remove_prefix(8);
        while (domain.starts_with("http://")) domain.remove_prefix(7);
        while (domain.ends_with('/')) domain.remove_suffix(1);
        // The access token goes to this host: "evil.example@shop" or "shop/../x" must not pass.
        if (!host_name(domain)) {
            return std::unexpected(IntegrationError::config("shop_domain is not a host name")
                                       .with("reason", "not_a_host_name")
                                       .with("member", "shop_domain"));
        }
        // Every Shopify shop answers under the provider's own domain; any other host is someone
        // else's server.
        constexpr std::string_view shop_suffix = ".myshopify.com";
        if (domain.size() <= shop_suffix.size() || !core::to_lower(domain).ends_with(shop_suffix)) {
            return std::unexpected(IntegrationError::config("shop_domain is not a myshopify.com name")
                                       .with("reason", "not_a_shop_domain")
                                       .with("member", "shop_domain"));
        }
    }
    return {};
}

Result<std::string> shopify_address(const json::Value& config) {
    if (auto checked = check_shop_domain(config); !checked) return std::unexpected(checked.error());
    return shopify_base_url(config);
}

Result<std::string> woocommerce_address(const json::Value& config) {
    if (!woocommerce_stand_in(config)) {
        const WooConfig decoded = config_or_fallback<WooConfig>(config);
        if (decoded.shop_url && !decoded.shop_url->empty()) {
            std::string_view shop = *decoded.shop_url;
            while (shop.ends_with('/')) shop.remove_suffix(1);
            // The consumer key and secret go to this address in every request.
            if (!plain_shop_url(shop)) {
                return std::unexpected(IntegrationError::config("shop_url is not a shop address")
                                           .with("reason", "not_a_shop_address")
                                           .with("member", "shop_url"));
            }
            if (!core::to_lower(shop).starts_with("https://")) {
                return std::unexpected(IntegrationError::config("shop_url must be https")
                                           .with("reason", "not_https")
                                           .with("member", "shop_url"));
            }
            // Whoever may store a shop must not reach this machine or the intranet through it.
            if (!public_host_name(shop_host(shop))) {
                return std::unexpected(IntegrationError::config("shop_url is not a public host")
                                           .with("reason", "not_public_host")
                                           .with("member", "shop_url"));
            }
        }
    }
    return woocommerce_base_url(config);
}

bool woocommerce_stand_in(const json::Value& config) {
    const WooConfig decoded = config_or_fallback<WooConfig>(config);
    return decoded.mock_base_url && !decoded.mock_base_url->empty() && fake_service_usable(*decoded.mock_base_url);
}

Result<void> check_shop_url(const json::Value& config) {
    const WooConfig decoded = config_or_fallback<WooConfig>(config);
    // A missing address is left to the test and the sync, which name it.
    if (!decoded.shop_url || decoded.shop_url->empty()) return {};
    if (auto address = woocommerce_address(config); !address) return std::unexpected(address.error());
    return {};
}

std::optional<std::string> next_page_info(std::string_view link) {
    for (std::string_view rest = link;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view piece = core::trim(rest.substr(0, comma));
        if (piece.find("rel=\"next\"") != std::string_view::npos) {
            const std::size_t open = piece.find('<');
            const std::size_t close = piece.find('>');
            if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
            const std::string_view url = piece.substr(open + 1, close - open - 1);
            // A second "<" inside the brackets is no address: its page would be the rest of the header.
            if (url.find('<') != std::string_view::npos) return std::nullopt;
            const std::size_t question = url.find('?');
            if (question == std::string_view::npos) return std::nullopt;
            for (std::string_view query = url.substr(question + 1);;) {
                const std::size_t amp = query.find('&');
                const std::string_view part = query.substr(0, amp);
                if (part.starts_with("page_info=")) return std::string(part.substr(10));
                if (amp == std::string_view::npos) break;
                query = query.substr(amp + 1);
            }
        }
        if (comma == std::string_view::npos) return std::nullopt;
        rest = rest.substr(comma + 1);
    }
}

namespace {

const json::Value& member_or_null(const json::Value& object, std::string_view key) {
    static const json::Value none;
    if (!object.is_object()) return none;
    const auto found = object.find(key);
    return found == object.end() ? none : *found;
}

// The list at `key`; an empty one when it is no list.
const json::Value& list_member(const json::Value& object, std::string_view key) {
    static const json::Value empty = json::Value::array();
    const json::Value& list = member_or_null(object, key);
    return list.is_array() ? list : empty;
}

// One part of an order as a shop lists it: its amount without VAT, its VAT, and the rates of the
// VAT (a part taxed at several rates cannot be split and fails the whole reading).
struct ListedPart {
    core::Decimal net;
    core::Decimal tax;
    std::vector<core::Decimal> rates;
};

// The parts as rate amounts where every part names one rate (or has no VAT: rate zero) and
// together they make the order's total and tax; empty otherwise.
std::vector<RateAmount> checked_parts(const std::vector<ListedPart>& listed, const WebshopOrder& order) {
    std::vector<RateAmount> parts;
    core::Decimal gross;
    core::Decimal tax;
    for (const ListedPart& part : listed) {
        std::optional<core::Decimal> rate;
        if (part.tax.is_zero() && part.rates.empty()) {
            rate = core::Decimal{};
        } else if (part.rates.size() == 1) {
            rate = part.rates.front();
        } else {
            return {};
        }
        const auto part_gross = part.net.checked_add(part.tax);
        const auto summed = part_gross ? gross.checked_add(*part_gross) : std::nullopt;
        const auto taxed = tax.checked_add(part.tax);
        if (!summed || !taxed) return {};
        gross = *summed;
        tax = *taxed;
        parts.push_back(RateAmount{rate, part.net, part.tax});
    }
    if (gross != order.total || tax != order.total_tax) return {};
    return parts;
}

// A rate the shop writes as a JSON number or a decimal text, times `scale` (100 for a fraction),
// as a percentage of at most four places; none for anything else. A rate only chooses the
// accounts: the amounts booked are still read from their texts.
std::optional<core::Decimal> percent_member(const json::Value& object, std::string_view key, std::int64_t scale) {
    const json::Value& value = member_or_null(object, key);
    std::optional<core::Decimal> read;
    if (const auto whole = signed_integer(value)) {
        read = core::Decimal::from_integer(*whole);
    } else if (value.is_number_float()) {
        read = core::Decimal::from_f64(value.get<double>());
    } else if (value.is_string()) {
        if (auto parsed = core::Decimal::parse(value.get_ref<const std::string&>())) read = *parsed;
    }
    const auto scaled = read ? read->checked_mul(core::Decimal::from_integer(scale)) : std::nullopt;
    if (!scaled) return std::nullopt;
    return scaled->round_dp(4).normalize();
}

void add_rate(std::vector<core::Decimal>& rates, const core::Decimal& rate) {
    if (std::find(rates.begin(), rates.end(), rate) == rates.end()) rates.push_back(rate);
}

// Shopify: items at price times quantity, shipping at its price, each less the discounts
// allocated to it; the tax lines name the VAT and its rate as a fraction (0.21).
std::vector<RateAmount> shopify_parts(const json::Value& object, const WebshopOrder& order) {
    const json::Value& included = member_or_null(object, "taxes_included");
    const bool taxes_included = included.is_boolean() && included.get<bool>();
    std::vector<ListedPart> listed;
    const auto read = [&](const json::Value& item, bool counted) -> bool {
        core::Decimal gross = text_amount(item, "price");
        if (counted) {
            const auto quantity = signed_integer(member_or_null(item, "quantity"));
            const auto times = quantity ? gross.checked_mul(core::Decimal::from_integer(*quantity)) : std::nullopt;
            if (!times) return false;
            gross = *times;
        }
        for (const json::Value& discount : list_member(item, "discount_allocations")) {
            const auto less = gross.checked_sub(text_amount(discount, "amount"));
            if (!less) return false;
            gross = *less;
        }
        ListedPart part;
        for (const json::Value& tax_line : list_member(item, "tax_lines")) {
            const core::Decimal price = text_amount(tax_line, "price");
            if (price.is_zero()) continue;
            const auto taxed = part.tax.checked_add(price);
            const auto rate = percent_member(tax_line, "rate", 100);
            if (!taxed || !rate) return false;
            part.tax = *taxed;
            add_rate(part.rates, *rate);
        }
        const auto net = taxes_included ? gross.checked_sub(part.tax) : std::optional(gross);
        if (!net) return false;
        part.net = *net;
        listed.push_back(std::move(part));
        return true;
    };
    for (const json::Value& item : list_member(object, "line_items")) {
        if (!read(item, true)) return {};
    }
    for (const json::Value& item : list_member(object, "shipping_lines")) {
        if (!read(item, false)) return {};
    }
    if (listed.empty()) return {};
    return checked_parts(listed, order);
}

// WooCommerce: items (their totals after coupons), shipping and fees, each with its VAT per tax
// rate id; the order's tax lines give each id its percentage.
std::vector<RateAmount> woocommerce_parts(const json::Value& object, const WebshopOrder& order) {
    std::vector<std::pair<std::int64_t, core::Decimal>> percent_of;
    for (const json::Value& tax_line : list_member(object, "tax_lines")) {
        const auto id = signed_integer(member_or_null(tax_line, "rate_id"));
        const auto percent = percent_member(tax_line, "rate_percent", 1);
        if (id && percent) percent_of.emplace_back(*id, *percent);
    }
    std::vector<ListedPart> listed;
    for (const std::string_view list : {"line_items", "shipping_lines", "fee_lines"}) {
        for (const json::Value& item : list_member(object, list)) {
            ListedPart part{text_amount(item, "total"), text_amount(item, "total_tax"), {}};
            for (const json::Value& tax : list_member(item, "taxes")) {
                if (text_amount(tax, "total").is_zero()) continue;
                const auto id = signed_integer(member_or_null(tax, "id"));
                const auto known = std::find_if(percent_of.begin(), percent_of.end(),
                                                [&](const auto& entry) { return id && entry.first == *id; });
                if (known == percent_of.end()) return {};
                add_rate(part.rates, known->second);
            }
            listed.push_back(std::move(part));
        }
    }
    if (listed.empty()) return {};
    return checked_parts(listed, order);
}

// An id written as an integer or a text; none otherwise.
std::optional<std::string> id_text(const json::Value& value) {
    if (const auto number = signed_integer(value)) return std::to_string(*number);
    if (value.is_string() && !value.get_ref<const std::string&>().empty()) return value.get<std::string>();
    return std::nullopt;
}

}  // namespace

std::optional<WebshopOrder> shopify_order(const json::Value& order) {
    if (!order.is_object() || !order.contains("id")) return std::nullopt;
    const auto id = signed_integer(order["id"]);
    if (!id) return std::nullopt;
    WebshopOrder out;
    out.external_id = std::to_string(*id);
    if (const auto name = order.find("name"); name != order.end() && name->is_string()) {
        out.number = name->get<std::string>();
    } else if (const auto number = order.find("order_number"); number != order.end() && signed_integer(*number)) {
        out.number = "#" + std::to_string(*signed_integer(*number));
    } else {
        out.number = out.external_id;
    }
    out.created_at = text_member(order, "created_at");
    out.updated_at = text_member(order, "updated_at");
    out.status = text_member(order, "financial_status");
    if (const auto customer = order.find("customer"); customer != order.end() && customer->is_object()) {
        auto name = joined_name(text_member(*customer, "first_name"), text_member(*customer, "last_name"));
        if (name && !name->empty()) out.customer_name = std::move(name);
    }
    out.total = text_amount(order, "total_price");
    out.total_tax = text_amount(order, "total_tax");
    out.parts = shopify_parts(order, out);
    // The money of a refund is what its successful refund transactions paid back.
    for (const json::Value& refund : list_member(order, "refunds")) {
        const auto id = id_text(member_or_null(refund, "id"));
        if (!id) continue;
        ShopRefund read{*id, text_member(refund, "created_at"), {}, core::UnzonedTime::books_local};
        for (const json::Value& transaction : list_member(refund, "transactions")) {
            if (text_member(transaction, "kind") != "refund" || text_member(transaction, "status") != "success")
                continue;
            read.amount = read.amount.checked_add(text_amount(transaction, "amount")).value_or(core::Decimal{});
        }
        out.refunds.push_back(std::move(read));
    }
    return out;
}

std::optional<WebshopOrder> woocommerce_order(const json::Value& order) {
    if (!order.is_object() || !order.contains("id")) return std::nullopt;
    WebshopOrder out;
    const json::Value& id = order["id"];
    if (const auto number = signed_integer(id)) {
        out.external_id = std::to_string(*number);
    } else if (id.is_string()) {
        out.external_id = id.get<std::string>();
    } else {
        return std::nullopt;
    }
    const auto number = order.find("number");
    out.number = number != order.end() && number->is_string() ? number->get<std::string>() : out.external_id;
    // The "_gmt" members are UTC written without an offset; the cursor keeps GMT times.
    const bool created_in_utc = order.contains("date_created_gmt");
    const bool modified_in_utc = order.contains("date_modified_gmt");
    out.created_at = text_member(order, created_in_utc ? "date_created_gmt" : "date_created");
    out.updated_at = text_member(order, modified_in_utc ? "date_modified_gmt" : "date_modified");
    if (created_in_utc) out.unzoned = core::UnzonedTime::utc;
    out.status = text_member(order, "status");
    const json::Value billing = order.contains("billing") ? order["billing"] : json::Value();
    out.customer_name = joined_name(text_member(billing, "first_name"), text_member(billing, "last_name"));
    out.total = text_amount(order, "total");
    out.total_tax = text_amount(order, "total_tax");
    out.parts = woocommerce_parts(order, out);
    // The order lists its refunds with their totals below zero and no date of their own: the
    // order's last change is when the latest was made.
    for (const json::Value& refund : list_member(order, "refunds")) {
        const auto id = id_text(member_or_null(refund, "id"));
        if (!id) continue;
        out.refunds.push_back(ShopRefund{*id, out.updated_at, text_amount(refund, "total").negated(),
                                         modified_in_utc ? core::UnzonedTime::utc : core::UnzonedTime::books_local});
    }
    return out;
}

}  // namespace integrations::webshops
