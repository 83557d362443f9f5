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
    std::string end_date;    // the last day it covered, recorded when it was switched off; empty when none
};

// Returns the company's scheme settings (its own, else company "default"'s); never fails.
[[nodiscard]] Scheme read_scheme(sqlite::Pool& pool, std::string_view company_id);

// True when the scheme covers the whole return period `first`..`last`: the period begins on or
// after its start (every period when no start is set), and, once it is switched off, ends on or
// before its recorded last day, so the period holding the day after is due again. On, the last
// day of an earlier spell does not count; off without a recorded last day it covers nothing. A
// start or last day that does not read covers nothing. Pure.
[[nodiscard]] bool covers(const Scheme& scheme, const core::Date& first, const core::Date& last);

}  // namespace vat::kor
