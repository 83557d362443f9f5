#include "modules/vat/public/kor_scheme.hpp"

#include "core/text.hpp"
#include "shared/settings.hpp"

namespace vat::kor {

Scheme read_scheme(sqlite::Pool& pool, std::string_view company_id) {
    return Scheme{storage_sqlite::get_setting(pool, company_id, "kor_enabled", "false") == "true",
                  storage_sqlite::get_setting(pool, company_id, "kor_start_date", ""),
                  storage_sqlite::get_setting(pool, company_id, "kor_end_date", "")};
}

bool covers(const Scheme& scheme, const core::Date& first, const core::Date& last) {
    const std::string_view end_text = core::trim(scheme.end_date);
    if (!scheme.enabled && end_text.empty()) return false;
    // A start or end that does not read keeps the returns asked for: a reminder too many costs
    // less than a return missed.
    if (const std::string_view start_text = core::trim(scheme.start_date); !start_text.empty()) {
        const auto start = core::Date::parse(start_text);
        if (!start || first < *start) return false;
    }
    if (scheme.enabled) return true;
    const auto end = core::Date::parse(end_text);
    return end && last <= *end;
}

}  // namespace vat::kor
