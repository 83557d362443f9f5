#pragma once
// The column table of the VAT code: how it is read from its table's rows (sql/row_reader.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared/records.hpp"
#include "shared/records_json.hpp"
#include "sql/row_reader.hpp"

namespace storage_sqlite {

// vat_codes; "Invalid rate: <reason>". The rate is read first so that a broken rate is the fault
// reported for the row.
constexpr auto describe_columns(sql::ColumnsTag<VatCode>) {
    using R = VatCode;
    return sql::columns<R>(sql::column("rate", &R::rate).refused_as("Invalid rate: "),
                           sql::column("company_id", &R::company_id), sql::column("id", &R::id),
                           sql::column("description", &R::description),
                           sql::column("to_pay_account_id", &R::to_pay_account_id),
                           sql::column("to_claim_account_id", &R::to_claim_account_id));
}

}  // namespace storage_sqlite
