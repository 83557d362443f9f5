#include "formats/bank/statement.hpp"

namespace import_export::bank {

std::string_view to_string(SourceFormat format) noexcept {
    switch (format) {
        case SourceFormat::Camt053: return "Camt053";
        case SourceFormat::Mt940: return "Mt940";
        case SourceFormat::Csv: return "Csv";
    }
    return "Camt053";
}

std::string_view to_string(CreditDebit direction) noexcept {
    return direction == CreditDebit::Debit ? "Debit" : "Credit";
}

}  // namespace import_export::bank
