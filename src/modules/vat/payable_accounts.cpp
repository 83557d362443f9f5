#include "modules/vat/public/payable_accounts.hpp"

#include <utility>

#include "core/text.hpp"
#include "sql/repository_support.hpp"

namespace vat::codes {

namespace {

// The accounts read through `source`: a pool or a connection.
template <class Source>
core::DomainResult<std::vector<std::string>> payable_accounts_of(Source& source, std::string_view company_id) {
    auto rows = source.query(
        "SELECT to_pay_account_id FROM vat_codes WHERE company_id = ?1 AND to_pay_account_id IS NOT NULL", company_id);
    if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
    std::vector<std::string> accounts;
    accounts.reserve(rows->size());
    for (const auto& row : *rows) {
        auto account = row.template get_at<std::string>(0);
        if (!account) return std::unexpected(storage_sqlite::support::storage_error(account.error()));
        accounts.push_back(std::move(*account));
    }
    return accounts;
}

}  // namespace

core::DomainResult<std::vector<std::string>> payable_accounts(sqlite::Pool& pool, std::string_view company_id) {
    return payable_accounts_of(pool, company_id);
}

core::DomainResult<std::vector<std::string>> payable_accounts(sqlite::Connection& connection,
                                                              std::string_view company_id) {
    return payable_accounts_of(connection, company_id);
}

core::DomainResult<std::optional<CodeAccounts>> code_accounts(sqlite::Connection& connection,
                                                              std::string_view company_id, std::string_view code_id) {
    auto row = connection.query_optional(
        "SELECT to_pay_account_id, to_claim_account_id FROM vat_codes WHERE company_id = ?1 AND id = ?2", company_id,
        code_id);
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    if (!*row) return std::optional<CodeAccounts>();
    const auto text = [&](std::size_t column) {
        return (*row)->get_at<std::optional<std::string>>(column).value_or(std::nullopt);
    };
    return std::optional<CodeAccounts>(CodeAccounts{text(0), text(1)});
}

namespace {

// The company's VAT codes with `column` set, in code order, each with that account and its rate
// on `day`. The period lookup is the effective-rate route's: dates compared as stored text, the
// latest valid_from among the periods covering the day, else the code's own rate.
core::DomainResult<std::vector<PayableRate>> code_rates_on(sqlite::Pool& pool, std::string_view company_id,
                                                           const core::Date& day, std::string_view column) {
    const std::string account = "vc." + std::string(column);
    auto rows = pool.query(
        "SELECT " + account +
            ", vc.id, COALESCE((SELECT vrp.rate FROM vat_rate_periods vrp WHERE vrp.company_id = vc.company_id AND "
            "vrp.vat_code_id = vc.id AND vrp.valid_from <= ?2 AND (vrp.valid_to IS NULL OR vrp.valid_to >= ?2) ORDER "
            "BY vrp.valid_from DESC LIMIT 1), vc.rate) FROM vat_codes vc WHERE vc.company_id = ?1 AND " +
            account + " IS NOT NULL ORDER BY vc.id",
        company_id, day.to_string());
    if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
    std::vector<PayableRate> rates;
    rates.reserve(rows->size());
    for (const auto& row : *rows) {
        auto account_id = row.get_at<std::string>(0);
        if (!account_id) return std::unexpected(storage_sqlite::support::storage_error(account_id.error()));
        auto code = row.get_at<std::string>(1);
        if (!code) return std::unexpected(storage_sqlite::support::storage_error(code.error()));
        // A rate that is no text, or text that is no decimal, names no percentage.
        std::optional<core::Decimal> rate;
        if (auto text = row.get_at<std::string>(2)) {
            if (auto parsed = core::Decimal::parse(core::trim(*text))) rate = *parsed;
        }
        rates.push_back(PayableRate{std::move(*account_id), std::move(*code), rate});
    }
    return rates;
}

}  // namespace

core::DomainResult<std::vector<PayableRate>> payable_rates(sqlite::Pool& pool, std::string_view company_id,
                                                           const core::Date& day) {
    return code_rates_on(pool, company_id, day, "to_pay_account_id");
}

core::DomainResult<std::optional<std::string>> account_for_rate(sqlite::Pool& pool, std::string_view company_id,
                                                                const core::Date& day, const core::Decimal& rate,
                                                                VatSide side) {
    auto codes =
        code_rates_on(pool, company_id, day, side == VatSide::Payable ? "to_pay_account_id" : "to_claim_account_id");
    if (!codes) return std::unexpected(std::move(codes.error()));
    // Only the rate in force on the day counts: a code whose own rate a period has replaced no
    // longer books at it.
    for (auto& code : *codes) {
        if (code.rate && *code.rate == rate) return std::optional<std::string>(std::move(code.account_id));
    }
    return std::optional<std::string>{};
}

}  // namespace vat::codes
