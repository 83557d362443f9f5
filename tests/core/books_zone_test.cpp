#include "core/books_zone.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using core::UnzonedTime;

// The day an instant counts on in the books: Amsterdam's, an hour ahead of UTC in winter and two
// in summer, so the edges of days, months and years fall an hour or two before UTC's.
TEST(BooksDate, AnInstantCountsOnItsDayInAmsterdam) {
    struct Case {
        const char* instant;
        const char* day;
    };
    const Case cases[] = {
        {"2026-11-30T23:30:00Z", "2026-12-01"},  // a card payment at 00:30 on the first of the month
        {"2026-11-30T22:59:59Z", "2026-11-30"},  // 23:59:59 the evening before
        {"2026-12-31T23:00:00Z", "2027-01-01"},  // midnight of the new year
        {"2026-12-31T22:59:59Z", "2026-12-31"},  // its last second in the old one
        {"2026-06-30T22:00:00Z", "2026-07-01"},  // summer time: two hours ahead
        {"2026-06-30T21:59:59Z", "2026-06-30"},
        {"2026-03-28T23:30:00Z", "2026-03-29"},       // the night summer time starts (01:00 UTC)
        {"2026-03-29T22:00:00Z", "2026-03-30"},       // and the first evening after it
        {"2026-10-24T22:00:00Z", "2026-10-25"},       // the night it ends, still summer time
        {"2026-10-25T23:00:00Z", "2026-10-26"},       // and winter time again after it
        {"2026-12-10T10:00:00Z", "2026-12-10"},       // the middle of a day stays on it
        {"2026-11-30T23:30:00+00:00", "2026-12-01"},  // an offset written out
        {"2026-12-01T00:30:00+01:00", "2026-12-01"},  // the same instant in Amsterdam's own offset
        {"2026-11-30T18:30:00-05:00", "2026-12-01"},  // and written in New York
        {"2026-12-01T08:30:00+09:00", "2026-12-01"},  // or in Tokyo
        {"2026-11-30T23:30:00.250Z", "2026-12-01"},   // a fraction of a second
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instant);
        const auto instant = core::DateTime::parse_rfc3339(c.instant);
        ASSERT_TRUE(instant);
        EXPECT_EQ(core::books_date(*instant).to_string(), c.day);
        const auto read = core::books_date_of(c.instant);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->to_string(), c.day);
    }
    // Stripe's seconds since 1970: 2026-11-30T23:30:00Z.
    EXPECT_EQ(core::books_date(core::DateTime::from_unix(1796081400)).to_string(), "2026-12-01");
}

// What a service writes without an offset: a plain date stays its day, a bare date-time is the
// books' own time unless the service writes UTC bare; anything else reads as no date.
TEST(BooksDate, TextsWithoutAnOffsetOrDateThatIsNone) {
    struct Case {
        const char* text;
        UnzonedTime unzoned;
        const char* day;  // "" for no date
    };
    const Case cases[] = {
        {"2026-12-10", UnzonedTime::books_local, "2026-12-10"},
        {"2026-12-10", UnzonedTime::utc, "2026-12-10"},
        {"2026-11-30T23:30:00", UnzonedTime::books_local, "2026-11-30"},
        {"2026-11-30T23:30:00", UnzonedTime::utc, "2026-12-01"},
        {"2026-11-30 23:30:00", UnzonedTime::utc, "2026-12-01"},
        {"2026-11-30T22:59:59", UnzonedTime::utc, "2026-11-30"},
        {"", UnzonedTime::books_local, ""},
        {"gisteren", UnzonedTime::books_local, ""},
        {"2026-13-01", UnzonedTime::books_local, ""},
        {"2026-11-30T25:00:00Z", UnzonedTime::books_local, ""},
        {"2026-11-30T23:30:00+0100", UnzonedTime::books_local, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.unzoned == UnzonedTime::utc ? " utc" : " local"));
        const auto read = core::books_date_of(c.text, c.unzoned);
        EXPECT_EQ(read ? read->to_string() : "", c.day);
    }
}

}  // namespace
