#pragma once
// The ledger accounts on which a company books the VAT it owes or claims, for other modules that
// tell VAT lines of a sale from its revenue or book VAT at a rate. One pooled connection per call
// (or the caller's); thread-safe.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace vat::codes {

// Returns every non-null account-to-pay of the company's VAT codes (repeats kept, in no
// particular order); Storage with the database's message on failure.
[[nodiscard]] core::DomainResult<std::vector<std::string>> payable_accounts(sqlite::Pool& pool,
                                                                            std::string_view company_id);

// The same accounts read on the caller's connection (within its transaction, if any).
[[nodiscard]] core::DomainResult<std::vector<std::string>> payable_accounts(sqlite::Connection& connection,
                                                                            std::string_view company_id);

// The two accounts of one VAT code as stored (NULL, or a value that is not text, as nullopt).
struct CodeAccounts {
    std::optional<std::string> to_pay_account_id;
    std::optional<std::string> to_claim_account_id;
};

// Returns the accounts of the company's VAT code `code_id`, nullopt when it has no such code, read
// on the caller's connection (within its transaction, if any). Storage on failure.
[[nodiscard]] core::DomainResult<std::optional<CodeAccounts>> code_accounts(sqlite::Connection& connection,
                                                                            std::string_view company_id,
                                                                            std::string_view code_id);

// One VAT code's account to pay with the code's rate on a day.
struct PayableRate {
    std::string account_id;
    std::string code_id;
    std::optional<core::Decimal> rate;  // percent; nullopt when the stored text is no decimal
};

// Returns every VAT code of the company that has an account to pay, in code order, with its rate
// on `day`: the rate of its rate period covering the day (the latest begun of several), else the
// code's own rate, as GET /api/v1/vat/rates/effective answers it. Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<PayableRate>> payable_rates(sqlite::Pool& pool,
                                                                         std::string_view company_id,
                                                                         const core::Date& day);

// The account of a VAT code a booking takes: the VAT owed on a sale or the VAT claimed on a purchase.
enum class VatSide { Payable, Claimable };

// Returns the `side` account of the first VAT code of the company (in code order) whose rate in
// force on `day` is `rate` percent: the rate of its period covering the day (the latest begun of
// several), else the code's own rate, as payable_rates reads it; among the codes with that account
// set; nullopt when none. Storage on failure.
[[nodiscard]] core::DomainResult<std::optional<std::string>> account_for_rate(sqlite::Pool& pool,
                                                                              std::string_view company_id,
                                                                              const core::Date& day,
                                                                              const core::Decimal& rate, VatSide side);

}  // namespace vat::codes
