/*
 * Turns four bookkeeping enumerations into text and back. Each parse function tries its listed
 * values through the matching to_string, so a text is spelled in one place and both directions
 * agree. Matching is exact: "balance" or "Balance " gives no value.
 */
#include "shared/records.hpp"

namespace storage_sqlite {

std::string_view to_string(AccountType value) {
    switch (value) {
        case AccountType::Balance: return "Balance";
        case AccountType::ProfitLoss: return "ProfitLoss";
    }
    // Reached only by a number cast to the enumeration that names no enumerator; it then reads as
    // "Balance" instead of failing, and parsing that text gives AccountType::Balance.
    return "Balance";
}

std::string_view to_string(DebitCredit value) {
    switch (value) {
        case DebitCredit::Debit: return "Debit";
        case DebitCredit::Credit: return "Credit";
    }
    return "Debit";
}

std::string_view to_string(JournalType value) {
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

std::string_view to_string(PeriodStatus value) {
    switch (value) {
        case PeriodStatus::Open: return "Open";
        case PeriodStatus::Closed: return "Closed";
    }
    return "Open";
}

std::optional<AccountType> parse_account_type(std::string_view text) {
    for (const auto value : {AccountType::Balance, AccountType::ProfitLoss}) {
        if (to_string(value) == text) return value;
    }
    return std::nullopt;
}

std::optional<DebitCredit> parse_debit_credit(std::string_view text) {
    for (const auto value : {DebitCredit::Debit, DebitCredit::Credit}) {
        if (to_string(value) == text) return value;
    }
    return std::nullopt;
}

std::optional<JournalType> parse_journal_type(std::string_view text) {
    // A new journal type must be added here as well as in to_string; otherwise its text can be
    // written but not read back.
    for (const auto value : {JournalType::Opening, JournalType::Purchase, JournalType::Sales, JournalType::Bank,
                             JournalType::Cash, JournalType::Memorial}) {
        if (to_string(value) == text) return value;
    }
    return std::nullopt;
}

std::optional<PeriodStatus> parse_period_status(std::string_view text) {
    // The views that to_string returns point at literals, so comparing them allocates nothing.
    for (const auto value : {PeriodStatus::Open, PeriodStatus::Closed}) {
        if (to_string(value) == text) return value;
    }
    return std::nullopt;
}

}  // namespace storage_sqlite
