/*
 * Fetches reference rates and currency names over HTTP and stores them. Both entry points take the
 * same path: build the address from base_url, make one GET, check status and JSON, collect the
 * rows in memory, and only then take a connection and a write transaction. No database lock is
 * held while the network is waited on, and a return before the commit leaves the tables as they
 * were.
 */
#include "modules/currency/rates_service.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "core/date.hpp"
#include "core/text.hpp"
#include "json/output.hpp"
#include "modules/currency/public/rates.hpp"
#include "shared/outbound_http.hpp"
#include "sql/repository_support.hpp"

namespace currency::rates_service {

namespace {

using storage_sqlite::support::lift;

constexpr std::string_view default_currencies = "USD,GBP,CHF,SEK,DKK,NOK,PLN,CZK,JPY,CNY";

// Plain HTTP only to this machine: a service elsewhere is reached over verified TLS.
bool is_loopback(std::string_view url) {
    for (std::string_view prefix : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/",
                                    "http://[::1]:", "http://[::1]/"}) {
        if (url.starts_with(prefix)) return true;
    }
    return false;
}

// One GET to the service; the answer whatever its status, or why none came.
std::expected<outbound_http::Answer, outbound_http::Failure> get(const std::string& url,
                                                                 std::chrono::milliseconds limit) {
    outbound_http::Request request;
    request.url = url;
    request.timeout = limit;
    request.protocols = is_loopback(url) ? "http,https" : "https";
    // A service the operator names on this machine's loopback is the installation's own (a rates
    // mirror run beside it); any other address is outside, and a name of it that leads to this
    // machine or a private network is refused when the connection opens.
    request.reach = is_loopback(url) ? outbound_http::Reach::any : outbound_http::Reach::stand_ins;
    request.answer_limit = answer_limit;
    return outbound_http::send(request);
}

// Gives "404 Not Found", or "404 <unknown status code>" when the answer carries no reason phrase,
// as under HTTP/2.
std::string status_text(const outbound_http::Answer& answer) {
    std::string text = std::to_string(answer.status);
    text += " ";
    text += answer.reason.empty() ? std::string("<unknown status code>") : answer.reason;
    return text;
}

// 1 / quote with six places, as the rows keep it; nullopt for a quote that gives no positive rate.
std::optional<std::string> inverse_text(double quote) {
    if (!std::isfinite(quote) || quote <= 0) return std::nullopt;
    char buffer[64];
    // The service quotes units of the code per unit of the base, while a row holds the reverse: a
    // quote of 1.25 becomes "0.800000".
    std::snprintf(buffer, sizeof buffer, "%.6f", 1.0 / quote);
    // The printed text is judged, not the double: a quote of 3000000 has a positive inverse but
    // prints as "0.000000" and is dropped.
    if (!positive_rate(buffer)) return std::nullopt;
    return std::string(buffer);
}

}  // namespace

std::string base_url() {
    const char* named = std::getenv("CORVANTA_RATES_URL");
    std::string url = named && *named ? std::string(named) : std::string(default_base_url);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::string encode_component(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Where char is signed, a byte above 0x7F would be negative and the shift below would
        // index before the table.
        const auto byte = static_cast<unsigned char>(c);
        // The comma stays plain because it separates the codes in the symbols parameter. A space
        // becomes "%20", and a letter of two UTF-8 bytes becomes two escapes.
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~' || c == ',';
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0F]);
        }
    }
    return out;
}

core::DomainResult<Fetched> fetch_rates(sqlite::Pool& pool, const FetchRequest& ask, std::chrono::milliseconds limit) {
    const std::string provider = ask.provider.value_or(std::string(provider_id));
    // Refused before an address is built, so an unknown provider causes no request.
    if (provider != provider_id) {
        return std::unexpected(
            core::DomainError::validation("Unknown provider: " + provider + ". Available: frankfurter"));
    }
    // The base asked for goes into the query and is also the to-currency of the rows stored below.
    const std::string base = ask.base.value_or("EUR");
    const std::string currencies = ask.currencies.value_or(std::string(default_currencies));
    // A day is sent as the service writes it, so that "2024-1-5" and "2024-01-05" ask the same.
    std::string day = "latest";
    if (ask.date && *ask.date != "latest") {
        auto parsed = core::Date::parse_text(*ask.date);
        if (!parsed) {
            return std::unexpected(
                core::DomainError::validation("Invalid date: " + std::string(core::message(parsed.error()))));
        }
        day = parsed->to_string();
    }
    const std::string url = base_url() + "/v1/" + encode_component(day) + "?base=" + encode_component(base) +
                            "&symbols=" + encode_component(currencies);

    auto answer = get(url, limit);
    if (!answer) return std::unexpected(core::DomainError::import("Could not fetch rates: " + answer.error().text));
    if (answer->status < 200 || answer->status > 299) {
        return std::unexpected(
            core::DomainError::import("Provider returned error " + status_text(*answer) + ": " + url));
    }
    // The false turns exceptions off: a body that does not parse gives a discarded value, tested
    // next, instead of a throw.
    const auto document = json::Value::parse(answer->body, nullptr, false);
    if (document.is_discarded()) {
        return std::unexpected(core::DomainError::import("Invalid JSON: the answer is no valid JSON"));
    }
    // Rows without the day they hold would be read as rates of whatever day is asked; the
    // answer's own day is the only one trusted.
    std::optional<core::Date> rate_day;
    if (document.is_object() && document.contains("date") && document["date"].is_string()) {
        rate_day = core::Date::parse(document["date"].get<std::string>());
    }
    if (!rate_day) return std::unexpected(core::DomainError::import("Rates answer without a valid date"));

    std::vector<std::pair<std::string, std::string>> rows;
    // An answer without a "rates" object is no failure: the list stays empty, nothing is inserted
    // and rates_saved is 0.
    if (document.contains("rates") && document["rates"].is_object()) {
        for (const auto& [code, value] : document["rates"].items()) {
            if (!value.is_number()) continue;
            if (auto rate = inverse_text(value.get<double>())) rows.emplace_back(code, std::move(*rate));
        }
    }

    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    // Declared after the connection and so destroyed before it: on an early return the transaction
    // ends while its connection is still held. Beginning immediately takes the write lock here
    // rather than at the first insert.
    auto transaction = lift(sqlite::Transaction::begin_immediate(**connection));
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    // The rows carry the answer's day, not the one asked for: if a Sunday is asked and the answer
    // names the Friday before, they are stored under Friday.
    const std::string day_text = rate_day->to_string();
    for (const auto& [code, rate] : rows) {
        // The quoted code is the from-currency. With base EUR, a USD quote of 1.25 is kept as USD
        // to EUR at 0.800000.
        auto written = lift((*connection)
                                ->execute("INSERT OR REPLACE INTO exchange_rates (from_currency, to_currency, rate, "
                                          "date) VALUES (?1, ?2, ?3, ?4)",
                                          code, base, rate, day_text));
        if (!written) return std::unexpected(std::move(written.error()));
    }
    if (auto committed = lift(transaction->commit()); !committed) return std::unexpected(std::move(committed.error()));
    // The count covers rows that replaced an earlier rate as well as new ones.
    return Fetched{provider, day_text, static_cast<std::int32_t>(rows.size())};
}

core::DomainResult<Synced> sync_currencies(sqlite::Pool& pool, std::chrono::milliseconds limit) {
    const std::string url = base_url() + "/v1/currencies";
    auto answer = get(url, limit);
    if (!answer)
        return std::unexpected(core::DomainError::import("Could not fetch currencies: " + answer.error().text));
    if (answer->status < 200 || answer->status > 299) {
        return std::unexpected(
            core::DomainError::import("Provider returned error " + status_text(*answer) + ": " + url));
    }
    const auto document = json::Value::parse(answer->body, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        return std::unexpected(core::DomainError::import("Invalid JSON: the answer is no object of currency names"));
    }
    // The whole list is checked before anything is written. Unlike fetch_rates, which skips a
    // quote it cannot use, one name that is not text refuses the entire answer.
    std::map<std::string, std::string> names;
    for (const auto& [code, name] : document.items()) {
        if (!name.is_string()) {
            return std::unexpected(core::DomainError::import("Invalid JSON: the name of " + code + " is no text"));
        }
        names[code] = name.get<std::string>();
    }
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto transaction = lift(sqlite::Transaction::begin_immediate(**connection));
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    std::int32_t added = 0;
    for (const auto& [code, name] : names) {
        // ?1 is used twice, as code and as symbol. IGNORE leaves a known code's row alone, so a
        // name, decimals or active flag changed since survives the next sync.
        auto inserted = lift(
            (*connection)
                ->execute(
                    "INSERT OR IGNORE INTO currencies (code, name, symbol, decimals, active) VALUES (?1, ?2, ?1, 2, 0)",
                    code, name));
        if (!inserted) return std::unexpected(std::move(inserted.error()));
        // The statement reports the rows it wrote: 1 for a new code, 0 for an ignored one.
        added += static_cast<std::int32_t>(*inserted);
    }
    if (auto committed = lift(transaction->commit()); !committed) return std::unexpected(std::move(committed.error()));
    return Synced{static_cast<std::int64_t>(names.size()), added};
}

}  // namespace currency::rates_service
