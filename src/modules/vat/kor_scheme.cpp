#include "modules/vat/public/kor_scheme.hpp"

#include "core/text.hpp"
#include "shared/settings.hpp"

namespace vat::kor {

Scheme read_scheme(sqlite::Pool& pool, std::string_view company_id) {
    return Scheme{storage_sqlite::get_setting(pool, company_id, "kor_enabled", "false") == "true",
                  storage_sqlite::get_setting(pool, company_id, "kor_start_date", "")};
}

bool covers(const Scheme& scheme, const core::Date& period_start) {
    if (!scheme.enabled) return false;
    const std::string_view start_text = core::trim(scheme.start_date);
    if (start_text.empty()) return true;
    // A start that does not read keeps the returns asked for: a reminder too many costs less than
    // a return missed.
    const auto start = core::Date::parse(start_text);
    return start && *start <= period_start;
}

}  // namespace vat::kor
