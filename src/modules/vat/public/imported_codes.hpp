#pragma once
// Writes of VAT codes that an import of outside files or a chart template makes, on the caller's
// connection so that they join the import's or the template's one transaction.

#include <optional>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "sql/sqlite.hpp"

namespace vat::codes {

// Adds VAT code `id` of the company at rate 0 with the given accounts on `connection` unless the
// company has it already. Returns whether it was added; Storage with SQLite's message on failure.
[[nodiscard]] core::DomainResult<bool> add_code_if_missing(sqlite::Connection& connection, std::string_view company_id,
                                                           std::string_view id, std::string_view description,
                                                           const std::optional<std::string>& to_pay_account_id,
                                                           const std::optional<std::string>& to_claim_account_id);

// As add_code_if_missing, at `rate` (a decimal text such as "21").
[[nodiscard]] core::DomainResult<bool> add_rated_code_if_missing(sqlite::Connection& connection,
                                                                 std::string_view company_id, std::string_view id,
                                                                 std::string_view description, std::string_view rate,
                                                                 const std::optional<std::string>& to_pay_account_id,
                                                                 const std::optional<std::string>& to_claim_account_id);

// A VAT code as a file of codes gives it; an account counts only when the file has its column.
struct ImportedCode {
    std::string id;
    std::string description;
    std::string rate;
    std::optional<std::string> to_pay_account_id;
    std::optional<std::string> to_claim_account_id;
    bool has_to_pay_column = false;
    bool has_to_claim_column = false;
};

// Inserts the company's code on `connection`, or overwrites an existing code's description, rate
// and each account whose column the file has. Storage with SQLite's message on failure.
[[nodiscard]] core::DomainResult<void> upsert_imported_code(sqlite::Connection& connection, std::string_view company_id,
                                                            const ImportedCode& code);

}  // namespace vat::codes
