// The booking templates' readers of stored and client text: the stored lines of a template (a
// text any save may have written), and the recurrence step from a stored date and interval.
//
// Properties, for any input:
//   - building a transaction from the input as lines text never crashes; on success it has one
//     line per decoded template line, numbered from 1, each dated on the booking day and with
//     a side of Debit or Credit; a failure is Storage (lines not decodable) or Validation (side
//     or amount);
//   - lines written by the store's own writer from those decoded lines build the same
//     transaction again;
//   - the recurrence step from a date read from the input moves forward: by 7 days for
//     "weekly", else into a later month on a day that month has.
// fuzz-links: corvanta_module_templates

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/decode.hpp"
#include "modules/templates/rules.hpp"

#include "fuzz_support.hpp"

namespace {

const core::Date booking_day = *core::Date::from_ymd(2024, 2, 29);

void check_lines(std::string_view input) {
    const auto built = templates::build_transaction("acme", "t1", "MEM", input, booking_day);
    if (!built) {
        const auto kind = built.error().kind();
        if (kind != core::DomainError::Kind::Storage && kind != core::DomainError::Kind::Validation) {
            fuzz::fail("failures are Storage or Validation", input, built.error().to_string());
        }
        return;
    }
    const auto lines = json::decode_text<std::vector<templates::TemplateLine>>(input);
    if (!lines) fuzz::fail("built lines decode", input, lines.error().to_string());
    if (built->lines.size() != lines->size()) fuzz::fail("one line per template line", input, "");
    for (std::size_t i = 0; i < built->lines.size(); ++i) {
        const auto& line = built->lines[i];
        if (line.line_nr != static_cast<std::int64_t>(i + 1)) fuzz::fail("lines numbered from 1", input, "");
        if (line.effective_date != booking_day) fuzz::fail("lines dated on the booking day", input, "");
    }
    const std::string stored = templates::lines_text(*lines);
    const auto again = templates::build_transaction("acme", "t1", "MEM", stored, booking_day);
    if (!again || again->lines.size() != built->lines.size()) fuzz::fail("stored lines build again", input, stored);
    for (std::size_t i = 0; i < built->lines.size(); ++i) {
        if (again->lines[i].amount != built->lines[i].amount ||
            again->lines[i].debit_credit != built->lines[i].debit_credit ||
            again->lines[i].account_id != built->lines[i].account_id) {
            fuzz::fail("stored lines keep every line", input, stored);
        }
    }
}

void check_step(std::string_view input) {
    if (input.size() < 14) return;
    const auto from = core::Date::parse(input.substr(0, 10));
    if (!from) return;
    const std::int32_t day = static_cast<signed char>(input[10]);
    const std::string interval(input.substr(11));
    const auto next = templates::advance_run_date(*from, interval, day);
    if (!next) return;
    if (interval == "weekly") {
        if (next->days_since_epoch() != from->days_since_epoch() + 7) fuzz::fail("a week is 7 days", input, "");
        return;
    }
    if (next->days_since_epoch() <= from->days_since_epoch()) fuzz::fail("the step moves forward", input, "");
    if (next->day() > core::Date::days_in_month(next->year(), next->month())) fuzz::fail("a real day", input, "");
    if (next->year() * 12 + static_cast<std::int32_t>(next->month()) <=
        from->year() * 12 + static_cast<std::int32_t>(from->month())) {
        fuzz::fail("a later month", input, "");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_lines(input);
    check_step(input);
    return 0;
}
