#include "core/make_date.hpp"

#include <string>

#include "core/text.hpp"

namespace core {

DomainResult<Date> make_date(std::int32_t year, std::uint32_t month, std::uint32_t day) {
    if (auto date = Date::from_ymd(year, month, day)) return *date;
    // The translation key with its three parameters, as the client resolves it.
    return std::unexpected(DomainError::validation(
        key_text("error.invalid_date",
                 {{"year", std::to_string(year)}, {"month", std::to_string(month)}, {"day", std::to_string(day)}})));
}

}  // namespace core
