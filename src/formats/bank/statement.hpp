#pragma once
// The common result of every bank statement reader (CAMT.053, MT940, CSV): a file of
// statements, each with its lines. Readers fill the file's own data; the matcher fills the
// suggestion fields later, in place. Plain values: copyable, safe to move between threads.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"

namespace import_export::bank {

// The most entries a reader takes from one file (over all its statements) and the most
// statements: a real statement file holds far fewer, and each entry costs some hundreds of bytes
// whatever its line, so the bounds keep a reading's memory bounded too.
inline constexpr std::size_t max_statement_entries = 100'000;
inline constexpr std::size_t max_file_statements = 20'000;

// The format a file was read as.
enum class SourceFormat : std::uint8_t { Camt053, Mt940, Csv };

// The direction of a bank line: Credit = money received on the account, Debit = paid from it.
enum class CreditDebit : std::uint8_t { Credit, Debit };

// One bank line. Its amount is never negative: the direction is `credit_debit`.
struct BankEntry {
    std::optional<std::string> entry_id;
    core::Date date;
    std::optional<core::Date> value_date;
    core::Decimal amount;
    CreditDebit credit_debit = CreditDebit::Credit;
    std::optional<std::string> counterparty_name;
    std::optional<std::string> counterparty_iban;
    std::optional<std::string> counterparty_bic;
    std::string description;
    std::optional<std::string> reference;
    std::optional<std::string> transaction_type;
    // Filled by the matcher; readers leave them empty, 0 and false.
    std::optional<std::string> matched_relation_id;
    std::optional<std::string> matched_account_id;
    float match_confidence = 0.0F;
    bool booked = false;
    std::optional<std::string> matched_invoice_ref;
    std::optional<std::string> match_open_item_reason;

    friend bool operator==(const BankEntry&, const BankEntry&) = default;
};

// One account statement. Balances keep their sign: an overdrawn (debit) balance is negative.
struct BankStatement {
    std::string account_iban;
    std::optional<std::string> account_name;
    std::string currency;
    core::Decimal opening_balance;
    core::Decimal closing_balance;
    std::optional<core::Date> from_date;
    std::optional<core::Date> to_date;
    std::vector<BankEntry> entries;

    friend bool operator==(const BankStatement&, const BankStatement&) = default;
};

// The result of reading one file: its statements in file order and the format it was read as.
struct BankStatementFile {
    std::vector<BankStatement> statements;
    SourceFormat source_format = SourceFormat::Camt053;

    friend bool operator==(const BankStatementFile&, const BankStatementFile&) = default;
};

// "Camt053", "Mt940", "Csv".
[[nodiscard]] std::string_view to_string(SourceFormat format) noexcept;
// "Credit", "Debit".
[[nodiscard]] std::string_view to_string(CreditDebit direction) noexcept;

}  // namespace import_export::bank
