#pragma once
// The fiscal periods belong to the books: their store is the ledger's (modules/ledger/public/periods.hpp).
// These names keep the callers that still reach it through the periods module compiling.

#include "modules/ledger/public/periods.hpp"

namespace storage_sqlite {

using PeriodRepository = ::ledger::PeriodRepository;
using YearStatusCounts = ::ledger::YearStatusCounts;

namespace periods {
using ::ledger::periods::ensure_fiscal_periods;
using ::ledger::periods::get_period;
using ::ledger::periods::row_to_period;
using ::ledger::periods::start_month_from_setting;
}  // namespace periods

}  // namespace storage_sqlite
