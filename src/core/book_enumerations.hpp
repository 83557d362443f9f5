#pragma once
// The enumerations of the books that the audit-file formats read and write as well: plain values,
// kept below formats/ and shared/ so both use them. Their names, parsers and the rest of the
// shared records are in shared/records.hpp.

namespace storage_sqlite {

enum class AccountType { Balance, ProfitLoss };
enum class DebitCredit { Debit, Credit };
enum class JournalType { Opening, Purchase, Sales, Bank, Cash, Memorial };

}  // namespace storage_sqlite
