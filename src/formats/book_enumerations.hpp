#pragma once
// The enumerations of the books with their stored names: plain values the ledger keeps and the
// audit-file formats read and write, so they sit with the formats, which build on core alone.
// The names are the exact, case-sensitive texts stored in the database and sent in JSON.

#include <optional>
#include <string_view>

namespace formats {

enum class AccountType { Balance, ProfitLoss };
enum class DebitCredit { Debit, Credit };
enum class JournalType { Opening, Purchase, Sales, Bank, Cash, Memorial };
enum class PeriodStatus { Open, Closed };

// The value's stored name.
[[nodiscard]] constexpr std::string_view to_string(AccountType value) {
    switch (value) {
        case AccountType::Balance: return "Balance";
        case AccountType::ProfitLoss: return "ProfitLoss";
    }
    return "Balance";
}

// The value's stored name.
[[nodiscard]] constexpr std::string_view to_string(DebitCredit value) {
    switch (value) {
        case DebitCredit::Debit: return "Debit";
        case DebitCredit::Credit: return "Credit";
    }
    return "Debit";
}

// The value's stored name.
[[nodiscard]] constexpr std::string_view to_string(JournalType value) {
    switch (value) {
        case JournalType::Opening: return "Opening";
        case JournalType::Purchase: return "Purchase";
        case JournalType::Sales: return "Sales";
        case JournalType::Bank: return "Bank";
        case JournalType::Cash: return "Cash";
        case JournalType::Memorial: return "Memorial";
    }
    return "Memorial";
}

// The value's stored name.
[[nodiscard]] constexpr std::string_view to_string(PeriodStatus value) {
    switch (value) {
        case PeriodStatus::Open: return "Open";
        case PeriodStatus::Closed: return "Closed";
    }
    return "Open";
}

// The value whose name equals the text byte for byte; nullopt for any other text.
[[nodiscard]] constexpr std::optional<AccountType> parse_account_type(std::string_view text) {
    for (const auto value : {AccountType::Balance, AccountType::ProfitLoss}) {
        if (to_string(value) == text) return value;
    }
    return std::nullopt;
}

// The value whose name equals the text byte for byte; nullopt for any other text.
[[nodiscard]] constexpr std::optional<DebitCredit> parse_debit_credit(std::string_view text) {
    for (const auto value : {DebitCredit::Debit, DebitCredit::Credit}) {
        if (to_string(value) == text) return value;
    }
    return std::nullopt;
}

// The value whose name equals the text byte for byte; nullopt for any other text.
[[nodiscard]] constexpr std::optional<JournalType> parse_journal_type(std::string_view text) {
    for (const auto value : {JournalType::Opening, JournalType::Purchase, JournalType::Sales, JournalType::Bank,
                             JournalType::Cash, JournalType::Memorial}) {
        if (to_string(value) == text) return value;
    }
    return std::nullopt;
}

// The value whose name equals the text byte for byte; nullopt for any other text.
[[nodiscard]] constexpr std::optional<PeriodStatus> parse_period_status(std::string_view text) {
    for (const auto value : {PeriodStatus::Open, PeriodStatus::Closed}) {
        if (to_string(value) == text) return value;
    }
    return std::nullopt;
}

// Generic form of the four parsers above: parse<JournalType>("Memorial").
template <class E>
[[nodiscard]] constexpr std::optional<E> parse(std::string_view text);
template <>
[[nodiscard]] constexpr std::optional<AccountType> parse<AccountType>(std::string_view text) {
    return parse_account_type(text);
}
template <>
[[nodiscard]] constexpr std::optional<DebitCredit> parse<DebitCredit>(std::string_view text) {
    return parse_debit_credit(text);
}
template <>
[[nodiscard]] constexpr std::optional<JournalType> parse<JournalType>(std::string_view text) {
    return parse_journal_type(text);
}
template <>
[[nodiscard]] constexpr std::optional<PeriodStatus> parse<PeriodStatus>(std::string_view text) {
    return parse_period_status(text);
}

}  // namespace formats
