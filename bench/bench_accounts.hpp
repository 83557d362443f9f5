#pragma once
// The accounts and amounts of the report benches' books: two-line bookings between a balance
// account and a result account, with amounts spread over 1.00 to 9,999.99.

#include <string>

namespace bench_accounts {

inline constexpr int accounts_per_kind = 100;

// The amount of booking `n` as text with two decimals.
inline std::string amount_text(int n) {
    const long long cents = 100 + (static_cast<long long>(n) * 7919) % 999'900;
    return std::to_string(cents / 100) + "." + (cents % 100 < 10 ? "0" : "") + std::to_string(cents % 100);
}

// The balance account booking `n` debits.
inline std::string balance_account(int n) { return std::to_string(1000 + n % accounts_per_kind); }

// The result account booking `n` credits: revenue and costs in turn.
inline std::string result_account(int n) {
    return std::to_string((n % 2 ? 4000 : 8000) + (n / 2) % (accounts_per_kind / 2));
}

}  // namespace bench_accounts
