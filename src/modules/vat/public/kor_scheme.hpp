#pragma once
// Whether a company is in the small-business scheme (KOR) for a VAT return period, for the
// modules that remind of returns and their deadlines: a company in the scheme files none.

#include <optional>
#include <string>
#include <string_view>

#include "core/date.hpp"
#include "sql/pool.hpp"

namespace vat::kor {

// The scheme as the company's settings hold it.
struct Scheme {
    bool enabled = false;
    std::string start_date;  // "YYYY-MM-DD" as stored; empty when none is set
};

// Returns the company's scheme settings (its own, else company "default"'s); never fails.
[[nodiscard]] Scheme read_scheme(sqlite::Pool& pool, std::string_view company_id);

// True when the scheme is on and the return period beginning on `period_start` begins on or after
// its start (every period when no start is set); a start that does not read covers nothing. Pure.
[[nodiscard]] bool covers(const Scheme& scheme, const core::Date& period_start);

}  // namespace vat::kor
