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

core::DomainResult<std::vector<PayableRate>> payable_rates(sqlite::Pool& pool, std::string_view company_id,
                                                           const core::Date& day) {
    // The period lookup is the effective-rate route's: dates compared as stored text, the latest
    // valid_from among the periods covering the day.
    auto rows = pool.query(
        "SELECT vc.to_pay_account_id, vc.id, COALESCE((SELECT vrp.rate FROM vat_rate_periods vrp WHERE "
        "vrp.company_id = vc.company_id AND vrp.vat_code_id = vc.id AND vrp.valid_from <= ?2 AND (vrp.valid_to IS "
        "NULL OR vrp.valid_to >= ?2) ORDER BY vrp.valid_from DESC LIMIT 1), vc.rate) FROM vat_codes vc WHERE "
        "vc.company_id = ?1 AND vc.to_pay_account_id IS NOT NULL ORDER BY vc.id",
        company_id, day.to_string());
    if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
    std::vector<PayableRate> rates;
    rates.reserve(rows->size());
    for (const auto& row : *rows) {
        auto account = row.get_at<std::string>(0);
        if (!account) return std::unexpected(storage_sqlite::support::storage_error(account.error()));
        auto code = row.get_at<std::string>(1);
        if (!code) return std::unexpected(storage_sqlite::support::storage_error(code.error()));
        // A rate that is no text, or text that is no decimal, names no percentage.
        std::optional<core::Decimal> rate;
        if (auto text = row.get_at<std::string>(2)) {
            if (auto parsed = core::Decimal::parse(core::trim(*text))) rate = *parsed;
        }
        rates.push_back(PayableRate{std::move(*account), std::move(*code), rate});
    }
    return rates;
}

core::DomainResult<std::optional<std::string>> account_for_rate(sqlite::Pool& pool, std::string_view company_id,
                                                                std::string_view day, double rate, VatSide side) {
    const std::string column = side == VatSide::Payable ? "to_pay_account_id" : "to_claim_account_id";
    auto row = pool.query_optional(
        "SELECT vc." + column +
            " AS acc FROM vat_codes vc LEFT JOIN vat_rate_periods vrp ON vrp.company_id = vc.company_id AND "
            "vrp.vat_code_id = vc.id AND date(?2) BETWEEN date(vrp.valid_from) AND COALESCE(date(vrp.valid_to), "
            "date('9999-12-31')) WHERE vc.company_id = ?1 AND ( CAST(vrp.rate AS REAL) = ?3 OR CAST(vc.rate AS "
            "REAL) = ?3 ) AND vc." +
            column + " IS NOT NULL LIMIT 1",
        company_id, day, rate);
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    if (!*row) return std::optional<std::string>{};
    auto account = (*row)->get_at<std::string>(0);
    if (!account) return std::unexpected(storage_sqlite::support::storage_error(account.error()));
    return std::optional<std::string>(std::move(*account));
}

}  // namespace vat::codes
