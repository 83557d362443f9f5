#include "modules/ledger/public/writer.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/hook.hpp"
#include "core/text.hpp"
#include "http/error.hpp"
#include "modules/ledger/booking_rows.hpp"
#include "modules/ledger/public/history.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "modules/ledger/public/periods.hpp"
#include "modules/ledger/record_columns.hpp"
#include "sql/repository_support.hpp"
#include "sql/write_lane.hpp"

namespace ledger {

namespace support = storage_sqlite::support;
using storage_sqlite::bind_statement;
using storage_sqlite::Conditions;
using storage_sqlite::PaginatedResult;
using storage_sqlite::PaginationParams;
using storage_sqlite::query_rows;
using storage_sqlite::SortColumn;

namespace {

using core::DomainError;
using core::DomainResult;
using ledger::Transaction;
using storage_sqlite::support::lift;

core::DomainError no_currency_places_reader() {
    return DomainError::internal("the decimals of the currencies cannot be read");
}

constinit core::Hook<CurrencyPlacesReader> currency_places{&no_currency_places_reader};

// Validation for the first line whose amount (`base`: base amount) has more decimals of value
// than `places`: a line of 10.005 euro would stand in the books, the reports and the audit file
// as a sum no payment can settle.
DomainResult<void> refuse_excess_decimals(const Transaction& booking, bool base, std::uint32_t places,
                                          std::string_view currency) {
    for (const auto& line : booking.lines) {
        const std::optional<core::Decimal>& amount = base ? line.base_amount : std::optional(line.amount);
        if (!amount || amount->normalize().scale() <= places) continue;
        return std::unexpected(DomainError::validation(
            "Line " + std::to_string(line.line_nr) + ": " + (base ? "base_amount " : "amount ") + amount->to_string() +
            " has more decimals than " + std::string(currency) + " has (" + std::to_string(places) + ")"));
    }
    return {};
}

struct RegisteredHook {
    BookingStage stage;
    std::string name;
    BookingHook hook;
};
using HookList = std::vector<RegisteredHook>;

// The list is replaced whole on every change, so a booking runs on the snapshot it took and a
// registration never waits for bookings (nor they for it) beyond the copy of one pointer.
std::mutex hooks_mutex;
std::shared_ptr<const HookList>& hooks_slot() {
    static std::shared_ptr<const HookList> hooks = std::make_shared<const HookList>();
    return hooks;
}

std::shared_ptr<const HookList> current_hooks() {
    std::lock_guard lock(hooks_mutex);
    return hooks_slot();
}

DomainResult<void> run_stage(const HookList& hooks, BookingStage stage, BookingEvent& event) {
    for (const auto& registered : hooks) {
        if (registered.stage != stage) continue;
        if (auto done = registered.hook(event); !done) return done;
    }
    return {};
}

// The write transaction a call works in: the caller's open one, or one begun here (IMMEDIATE, so
// everything the writer reads, the period status above all, is read under the write lock).
class WriteScope {
public:
    static DomainResult<WriteScope> on(sqlite::Connection& connection) {
        if (connection.in_transaction()) return WriteScope(connection, std::nullopt);
        auto begun = lift(sqlite::Transaction::begin_immediate(connection));
        if (!begun) return std::unexpected(begun.error());
        return WriteScope(connection, std::move(*begun));
    }

    sqlite::Connection& connection() { return *connection_; }

    // Commits a transaction begun here; the caller's own is left for the caller to commit.
    DomainResult<void> commit() {
        if (!own_) return {};
        return lift(own_->commit());
    }

private:
    WriteScope(sqlite::Connection& connection, std::optional<sqlite::Transaction> own)
        : connection_(&connection), own_(std::move(own)) {}

    sqlite::Connection* connection_;
    std::optional<sqlite::Transaction> own_;
};

DomainResult<void> append_rows(sqlite::Connection& connection, std::span<const AuditRow> rows) {
    for (const auto& row : rows) {
        auto appended = audit_chain::append_on(connection, row);
        if (!appended) return std::unexpected(DomainError::storage("audit row: " + appended.error().to_string()));
    }
    return {};
}

// The caller's audit rows for what the call stored: those made from the numbers, then the fixed ones.
DomainResult<void> write_audit_rows(sqlite::Connection& connection, const BookingOptions& options,
                                    std::span<const std::int64_t> numbers) {
    if (options.audit_rows_of) {
        if (auto done = append_rows(connection, options.audit_rows_of(numbers)); !done) return done;
    }
    return append_rows(connection, options.audit_rows);
}

std::vector<std::int64_t> numbers_of(const std::vector<Booked>& booked) {
    std::vector<std::int64_t> numbers;
    numbers.reserve(booked.size());
    for (const auto& one : booked) numbers.push_back(one.id);
    return numbers;
}

// What one call to write_new stored and, when it stopped early, why.
struct NewRows {
    std::vector<Booked> booked;
    std::optional<DomainError> refused;
};

// The periods with a rule of their own: 0 opens the year, 13 holds its year-end corrections.
constexpr std::uint8_t opening_period = 0;
constexpr std::uint8_t last_period = 12;
constexpr std::uint8_t correction_period = 13;

// "<first day> to <last day>" of the year's period `number`; "" when the year lacks it.
std::string days_of(const periods::YearDays& year, std::uint8_t number) {
    for (const auto& period : year.periods) {
        if (period.number == number) return period.start_date + " to " + period.end_date;
    }
    return {};
}

// What the checks of one call read once from the company's books: its closed periods, which of
// the accounts the bookings name its chart holds, and the days of each fiscal year asked about.
class CompanyBooks {
public:
    static DomainResult<CompanyBooks> read(sqlite::Connection& connection, std::string_view company_id,
                                           std::span<const Transaction> bookings) {
        CompanyBooks books(connection, company_id);
        auto closed = rows::closed_periods(connection, company_id);
        if (!closed) return std::unexpected(closed.error());
        books.closed_ = std::move(*closed);
        std::vector<std::string> named;
        for (const auto& booking : bookings) {
            for (const auto& line : booking.lines) named.push_back(line.account_id);
        }
        auto known = reads::account_names(connection, company_id, named);
        if (!known) return std::unexpected(known.error());
        books.names_ = std::move(*known);
        for (const auto& account : books.names_) books.accounts_.push_back(account.id);
        std::sort(books.accounts_.begin(), books.accounts_.end());
        auto journals = rows::journal_kinds(connection, company_id);
        if (!journals) return std::unexpected(journals.error());
        books.journals_ = std::move(*journals);
        std::sort(books.journals_.begin(), books.journals_.end(),
                  [](const rows::JournalKind& a, const rows::JournalKind& b) { return a.id < b.id; });
        return books;
    }

    std::span<const rows::ClosedPeriod> closed() const { return closed_; }

    // Validation for the first amount of a foreign booking with more decimals than its currency
    // has; the currency's decimals are read once per call.
    DomainResult<void> refuse_excess_foreign_decimals(const Transaction& booking) {
        if (!booking.currency) {
            // A base-currency line's foreign amount is held to its own currency's decimals.
            for (const auto& line : booking.lines) {
                if (!line.foreign_currency || !line.foreign_amount) continue;
                auto places = places_of(*line.foreign_currency);
                if (!places) return std::unexpected(places.error());
                if (line.foreign_amount->normalize().scale() <= *places) continue;
                return std::unexpected(DomainError::validation(
                    "Line " + std::to_string(line.line_nr) + ": foreign_amount " + line.foreign_amount->to_string() +
                    " has more decimals than " + *line.foreign_currency + " has (" + std::to_string(*places) + ")"));
            }
            return {};
        }
        auto places = places_of(*booking.currency);
        if (!places) return std::unexpected(places.error());
        return refuse_excess_decimals(booking, false, *places, *booking.currency);
    }

    // The decimals of a currency, read once per call.
    DomainResult<std::uint32_t> places_of(const std::string& code) {
        auto known = std::find_if(places_.begin(), places_.end(), [&](const auto& one) { return one.first == code; });
        if (known == places_.end()) {
            auto read = currency_places.call(*connection_, code);
            if (!read) return std::unexpected(read.error());
            known = places_.emplace(places_.end(), code, read->value_or(base_currency_places));
        }
        return known->second;
    }

    // The chart rows of every account the call's bookings name, as reads::account_names gave them.
    std::span<const reads::AccountName> names() const { return names_; }

    // Validation for the first line whose account the chart lacks.
    DomainResult<void> refuse_unknown_accounts(const Transaction& booking) const {
        for (const auto& line : booking.lines) {
            if (!std::binary_search(accounts_.begin(), accounts_.end(), line.account_id)) {
                return std::unexpected(DomainError::validation("Line " + std::to_string(line.line_nr) + ": account '" +
                                                               line.account_id + "' does not exist"));
            }
        }
        return {};
    }

    // The refusal of the first line naming a relation the company does not have (member
    // "lines/<index>/relation_id"): the open items, the creditors and debtors and the audit file
    // would carry an item no relation of the company answers to, and a relation made later under
    // that id would inherit it. Each relation is asked once per call.
    DomainResult<void> refuse_unknown_relations(const Transaction& booking) {
        for (std::size_t index = 0; index < booking.lines.size(); ++index) {
            const auto& relation = booking.lines[index].relation_id;
            if (!relation || relation->empty()) continue;
            if (std::find(relations_.begin(), relations_.end(), *relation) != relations_.end()) continue;
            if (auto known = require_relation(*connection_, company_id_,
                                              "lines/" + std::to_string(index) + "/relation_id", *relation);
                !known) {
                return known;
            }
            relations_.push_back(*relation);
        }
        return {};
    }

    // The refusal of a booking whose reverses_id names a booking the company does not have.
    DomainResult<void> refuse_unknown_reversed(const Transaction& booking) const {
        if (!booking.reverses_id) return {};
        auto stored = rows::stored_place(*connection_, company_id_, *booking.reverses_id);
        if (!stored) return std::unexpected(stored.error());
        if (*stored) return {};
        return std::unexpected(api::unknown_reference("reverses_id", std::to_string(*booking.reverses_id)));
    }

    // Validation when the booking names a journal the company does not have: the journal list
    // and the audit file read the books journal by journal, and would leave such a booking out.
    DomainResult<void> refuse_unknown_journal(const Transaction& booking) const {
        if (journal_of(booking.journal_id)) return {};
        return std::unexpected(DomainError::validation("Journal '" + booking.journal_id + "' does not exist"));
    }

    // Validation when the booking's date lies outside the fiscal year it names; a booking of an
    // Opening journal in period 0 is dated by the year it opens and is not judged here.
    DomainResult<void> refuse_outside_year(const Transaction& booking) {
        if (opens_year(booking)) return {};
        auto year = year_of(booking.fiscal_year);
        if (!year) return std::unexpected(year.error());
        const std::string day = booking.date.to_string();
        if ((*year)->period_of(day)) return {};
        return std::unexpected(DomainError::validation("Date " + day + " lies outside fiscal year " +
                                                       std::to_string(booking.fiscal_year) + " (" +
                                                       (*year)->first_day() + " to " + (*year)->last_day() + ")"));
    }

    // Validation when the period the booking names is not the one holding its date, naming that
    // one. Period 0 holds the bookings of an Opening journal alone, period 13 the year-end
    // corrections of a Memorial journal dated in the year's last period: the open items, the
    // matcher and the monthly figures leave both periods out, so an ordinary booking there would
    // vanish from them. Run after the closed-period check, so a date in a closed period is
    // refused as closed whatever period the booking names.
    DomainResult<void> refuse_other_period(const Transaction& booking) {
        if (opens_year(booking)) return {};
        auto found = year_of(booking.fiscal_year);
        if (!found) return std::unexpected(found.error());
        const periods::YearDays& days = **found;
        const std::string day = booking.date.to_string();
        const std::string year = std::to_string(booking.fiscal_year);
        const auto holding = days.period_of(day);
        // A date outside the year is refused by refuse_outside_year before this runs.
        if (!holding) return {};
        if (booking.period_number == *holding) return {};
        const std::string lies_in = day + " lies in period " + std::to_string(*holding) + " of fiscal year " + year;
        const auto* journal = journal_of(booking.journal_id);
        const std::string not_one = "journal '" + booking.journal_id + "' is not one, and ";
        if (booking.period_number == opening_period) {
            return std::unexpected(DomainError::validation(
                "Period 0 holds the bookings of an Opening journal only: " + not_one + lies_in));
        }
        if (booking.period_number == correction_period) {
            const bool memorial = journal && journal->memorial;
            if (memorial && *holding == last_period) return {};
            return std::unexpected(DomainError::validation(
                "Period 13 holds year-end corrections only, in a Memorial journal and dated in the last period of "
                "fiscal year " +
                year + " (" + days_of(days, last_period) + "): " + (memorial ? std::string() : not_one) + lies_in));
        }
        return std::unexpected(DomainError::validation("Period " + std::to_string(booking.period_number) +
                                                       " does not hold date " + day + ": it lies in period " +
                                                       std::to_string(*holding) + " of fiscal year " + year));
    }

private:
    CompanyBooks(sqlite::Connection& connection, std::string_view company_id)
        : connection_(&connection), company_id_(company_id) {}

    sqlite::Connection* connection_;
    std::string company_id_;
    std::vector<rows::ClosedPeriod> closed_;
    std::vector<reads::AccountName> names_;
    std::vector<std::string> accounts_;  // sorted
    std::vector<periods::YearDays> years_;
    std::vector<rows::JournalKind> journals_;                    // sorted by id
    std::vector<std::pair<std::string, std::uint32_t>> places_;  // decimals per foreign currency read
    std::vector<std::string> relations_;                         // the relations found so far

    // The days of the fiscal year, read once per call.
    DomainResult<const periods::YearDays*> year_of(std::int32_t fiscal_year) {
        auto found = std::find_if(years_.begin(), years_.end(),
                                  [&](const periods::YearDays& year) { return year.fiscal_year == fiscal_year; });
        if (found != years_.end()) return &*found;
        auto days = periods::year_days(*connection_, company_id_, fiscal_year);
        if (!days) return std::unexpected(days.error());
        years_.push_back(std::move(*days));
        return &years_.back();
    }

    // A booking of an Opening journal in period 0: it opens the year it names.
    bool opens_year(const Transaction& booking) const {
        if (booking.period_number != opening_period) return false;
        const auto* journal = journal_of(booking.journal_id);
        return journal && journal->opening;
    }

    // The company's journal of that code, or null.
    const rows::JournalKind* journal_of(std::string_view id) const {
        const auto found =
            std::lower_bound(journals_.begin(), journals_.end(), id,
                             [](const rows::JournalKind& j, std::string_view key) { return j.id < key; });
        return found != journals_.end() && found->id == id ? &*found : nullptr;
    }
};

// The checks of a booking against the company's books: rules, chart, relations, journal, fiscal
// year, closed period, period.
DomainResult<void> check_against_books(const Transaction& booking, CompanyBooks& books) {
    if (auto valid = validate_transaction(booking); !valid) return valid;
    if (auto places = books.refuse_excess_foreign_decimals(booking); !places) return places;
    if (auto known = books.refuse_unknown_accounts(booking); !known) return known;
    if (auto known = books.refuse_unknown_relations(booking); !known) return known;
    if (auto journal = books.refuse_unknown_journal(booking); !journal) return journal;
    if (auto inside = books.refuse_outside_year(booking); !inside) return inside;
    if (auto open =
            rows::refuse_closed(books.closed(), booking.fiscal_year, booking.period_number, booking.date.to_string());
        !open) {
        return open;
    }
    return books.refuse_other_period(booking);
}

// The checks of a booking before it is numbered: those against the books, and for a reversal
// that the reversed booking has none yet.
DomainResult<void> check_new(sqlite::Connection& connection, const Transaction& booking, BookingKind kind,
                             CompanyBooks& books) {
    if (auto bookable = check_against_books(booking, books); !bookable) return bookable;
    if (auto reversed = books.refuse_unknown_reversed(booking); !reversed) return reversed;
    if (kind == BookingKind::Reversal) {
        if (!booking.reverses_id) {
            return std::unexpected(DomainError::validation("A reversal names the booking it reverses"));
        }
        auto earlier = rows::count_reversals(connection, booking.company_id, *booking.reverses_id);
        if (!earlier) return std::unexpected(earlier.error());
        if (*earlier > 0) return std::unexpected(DomainError::validation("error.already_reversed"));
    }
    return {};
}

// Numbers and writes the bookings in order inside the open write transaction; the first one
// refused (checks or a Hold hook) ends the run, the ones before it are written and the counter
// is stepped for those only. A storage failure is the error; the caller rolls back.
DomainResult<NewRows> write_new(sqlite::Connection& connection, std::span<const Transaction> bookings, BookingKind kind,
                                const BookingOptions& options, const HookList& hooks) {
    NewRows result;
    if (bookings.empty()) return result;
    const std::string& company_id = bookings.front().company_id;
    auto books = CompanyBooks::read(connection, company_id, bookings);
    if (!books) return std::unexpected(books.error());

    std::size_t accepted = 0;
    for (; accepted < bookings.size(); ++accepted) {
        const Transaction& booking = bookings[accepted];
        // Each company's periods are its own: a stray booking of another company is checked
        // against its own periods before the insert refuses the mixed batch.
        if (booking.company_id != company_id) break;
        if (auto bookable = check_new(connection, booking, kind, *books); !bookable) {
            result.refused = std::move(bookable.error());
            break;
        }
    }
    if (accepted < bookings.size() && !result.refused) accepted = bookings.size();
    if (accepted == 0) return result;

    // Drawn inside the write transaction: a refusal or a rollback takes the step back with it.
    auto last = rows::step_counter(connection, company_id, static_cast<std::int64_t>(accepted));
    if (!last) return std::unexpected(last.error());
    const std::int64_t first = *last - static_cast<std::int64_t>(accepted) + 1;

    // Without a hook to run, nothing needs the numbered copies the hooks are shown.
    const bool with_hooks = std::any_of(hooks.begin(), hooks.end(), [&](const RegisteredHook& h) {
        return h.stage != BookingStage::Checks || options.warnings;
    });
    std::vector<Transaction> numbered;
    std::vector<BookingEvent> events;
    std::vector<bool> posted_flags(accepted, true);
    if (with_hooks) {
        numbered.assign(bookings.begin(), bookings.begin() + static_cast<std::ptrdiff_t>(accepted));
        events.reserve(accepted);
        // The names were read for the lines of the whole call: they are one booking's exactly
        // when the call holds one.
        const auto accounts = bookings.size() == 1 ? std::optional(books->names()) : std::nullopt;
        for (std::size_t i = 0; i < accepted; ++i) {
            numbered[i].id = first + static_cast<std::int64_t>(i);
            events.push_back(BookingEvent{connection, kind, numbered[i], options, false, {}, 0, accounts});
        }
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (auto held = run_stage(hooks, BookingStage::Hold, events[i]); !held) {
                // The numbers of this booking and those after it go back unused.
                const auto unused = static_cast<std::int64_t>(accepted - i);
                if (auto back = rows::step_counter(connection, company_id, -unused); !back) {
                    return std::unexpected(back.error());
                }
                result.refused = std::move(held.error());
                accepted = i;
                while (events.size() > i) events.pop_back();
                break;
            }
            posted_flags[i] = !events[i].held;
        }
    }
    // std::vector<bool> has no contiguous storage to lend as a span.
    const auto posted = std::make_unique<bool[]>(accepted == 0 ? 1 : accepted);
    for (std::size_t i = 0; i < accepted; ++i) posted[i] = posted_flags[i];
    if (auto written = rows::insert_bookings(connection, bookings.first(accepted), first,
                                             std::span<const bool>(posted.get(), accepted));
        !written) {
        return std::unexpected(written.error());
    }
    result.booked.resize(accepted);
    for (std::size_t i = 0; i < accepted; ++i) result.booked[i].id = first + static_cast<std::int64_t>(i);
    if (!with_hooks) return result;

    for (std::size_t i = 0; i < events.size(); ++i) {
        if (options.warnings) {
            if (auto checked = run_stage(hooks, BookingStage::Checks, events[i]); !checked) {
                return std::unexpected(checked.error());
            }
        }
        if (auto audited = run_stage(hooks, BookingStage::Audit, events[i]); !audited) {
            return std::unexpected(audited.error());
        }
        result.booked[i].held = events[i].held;
        result.booked[i].requests = events[i].requests;
        result.booked[i].warnings = std::move(events[i].warnings);
    }
    return result;
}

// One new booking in the given scope, then the audit rows; the scope is committed by the caller.
DomainResult<Booked> write_one(sqlite::Connection& connection, const Transaction& booking, BookingKind kind,
                               const BookingOptions& options) {
    const auto hooks = current_hooks();
    auto written = write_new(connection, std::span<const Transaction>(&booking, 1), kind, options, *hooks);
    if (!written) return std::unexpected(written.error());
    if (written->refused) return std::unexpected(std::move(*written->refused));
    const std::int64_t number = written->booked.front().id;
    if (auto audited = write_audit_rows(connection, options, std::span<const std::int64_t>(&number, 1)); !audited) {
        return std::unexpected(audited.error());
    }
    return std::move(written->booked.front());
}

// The whole write, from taking a connection to the commit, goes to the thread's write lane when
// it has one, which may share the transaction with the bookings queued beside it: everything it
// needs is in its arguments, and it is answered only once its transaction has ended.
DomainResult<Booked> book_on_pool(sqlite::Pool& pool, const Transaction& booking, BookingKind kind,
                                  const BookingOptions& options) {
    std::optional<DomainResult<Booked>> booked;
    auto written = sqlite::run_grouped_write(pool, [&](sqlite::Connection& connection) {
        booked.emplace(write_one(connection, booking, kind, options));
        return booked->has_value();
    });
    if (!written) return std::unexpected(storage_sqlite::support::storage_error(written.error()));
    return std::move(*booked);
}

// Runs `body` inside a savepoint: its writes are kept when it succeeds and undone when it fails.
template <class Body>
auto within_savepoint(sqlite::Connection& connection, Body&& body) -> decltype(body()) {
    if (auto begun = lift(connection.execute("SAVEPOINT ledger_booking")); !begun) {
        return std::unexpected(begun.error());
    }
    auto result = body();
    if (!result) {
        if (auto undone = lift(connection.execute("ROLLBACK TO ledger_booking")); !undone) {
            return std::unexpected(undone.error());
        }
    }
    if (auto released = lift(connection.execute("RELEASE ledger_booking")); !released) {
        return std::unexpected(released.error());
    }
    return result;
}

}  // namespace

const core::Decimal& largest_line_amount() {
    // Every sum the reports make of such lines stays far inside the decimal range.
    static const core::Decimal largest = *core::Decimal::from_scaled(99'999'999'999'999, 2);
    return largest;
}

std::string_view to_string(Severity severity) {
    switch (severity) {
        case Severity::Info: return "info";
        case Severity::Warning: return "warning";
        case Severity::Critical: return "critical";
    }
    return "info";
}

void register_booking_hook(BookingStage stage, std::string name, BookingHook hook) {
    std::lock_guard lock(hooks_mutex);
    auto next = std::make_shared<HookList>(*hooks_slot());
    auto same = std::find_if(next->begin(), next->end(), [&](const RegisteredHook& h) { return h.name == name; });
    if (same != next->end() && same->stage == stage) {
        same->hook = std::move(hook);
    } else {
        if (same != next->end()) next->erase(same);
        next->push_back(RegisteredHook{stage, std::move(name), std::move(hook)});
    }
    hooks_slot() = std::move(next);
}

void unregister_booking_hook(std::string_view name) {
    std::lock_guard lock(hooks_mutex);
    auto next = std::make_shared<HookList>(*hooks_slot());
    std::erase_if(*next, [&](const RegisteredHook& h) { return h.name == name; });
    hooks_slot() = std::move(next);
}

std::vector<std::string> booking_hook_names() {
    const auto hooks = current_hooks();
    std::vector<std::string> names;
    for (const BookingStage stage : {BookingStage::Hold, BookingStage::Checks, BookingStage::Audit}) {
        for (const auto& registered : *hooks) {
            if (registered.stage == stage) names.push_back(registered.name);
        }
    }
    return names;
}

DomainResult<void> validate_transaction(const Transaction& transaction) {
    if (transaction.lines.empty()) {
        return std::unexpected(DomainError::validation("Transaction must have at least one line"));
    }
    core::Decimal debit;
    core::Decimal credit;
    for (const auto& line : transaction.lines) {
        if (line.amount.is_negative()) {
            return std::unexpected(DomainError::validation("Line " + std::to_string(line.line_nr) +
                                                           " has negative amount " + line.amount.to_string()));
        }
        for (const auto& [what, amount] :
             {std::pair{"amount", std::optional(line.amount)}, std::pair{"base amount", line.base_amount}}) {
            if (amount && amount->abs() > largest_line_amount()) {
                return std::unexpected(DomainError::validation(
                    "Line " + std::to_string(line.line_nr) + " has " + what + " " + amount->to_string() +
                    " above the largest bookable amount " + largest_line_amount().to_string()));
            }
        }
        if (core::trim(line.account_id).empty()) {
            return std::unexpected(
                DomainError::validation("Line " + std::to_string(line.line_nr) + " has empty account_id"));
        }
        // A foreign amount beside a base amount says what the line settles of a foreign item; half
        // of the pair, or one on a line whose own amount is foreign already, would count an
        // amount in no currency or in two.
        if (line.foreign_currency || line.foreign_amount) {
            const std::string nr = std::to_string(line.line_nr);
            if (!line.foreign_currency || core::trim(*line.foreign_currency).empty() || !line.foreign_amount) {
                return std::unexpected(
                    DomainError::validation("Line " + nr + " has a foreign amount or currency without the other"));
            }
            if (transaction.currency) {
                return std::unexpected(DomainError::validation(
                    "Line " + nr + " of a booking in " + *transaction.currency + " cannot carry a foreign amount"));
            }
            if (line.foreign_amount->is_negative() || line.foreign_amount->abs() > largest_line_amount()) {
                return std::unexpected(DomainError::validation("Line " + nr + " has foreign amount " +
                                                               line.foreign_amount->to_string() +
                                                               " below zero or above the largest bookable amount"));
            }
        }
        auto& total = line.debit_credit == formats::DebitCredit::Debit ? debit : credit;
        // A sum beyond the decimal range is refused rather than wrapped or rounded.
        const auto sum = total.checked_add(line.amount);
        if (!sum) {
            return std::unexpected(DomainError::validation("Transaction totals exceed the supported amount range"));
        }
        total = *sum;
    }
    if (!transaction.currency) {
        if (auto places = refuse_excess_decimals(transaction, false, base_currency_places, "EUR"); !places) {
            return places;
        }
    }
    if (auto places = refuse_excess_decimals(transaction, true, base_currency_places, "EUR"); !places) return places;
    if (debit != credit) return std::unexpected(DomainError::not_balanced(debit, credit));
    return {};
}

CurrencyPlacesReader register_currency_places_reader(CurrencyPlacesReader reader) noexcept {
    return currency_places.install(reader);
}

DomainResult<Booked> book(sqlite::Pool& pool, const Transaction& booking, const BookingOptions& options) {
    return book_on_pool(pool, booking, BookingKind::Create, options);
}

DomainResult<Booked> book_in(sqlite::Connection& connection, const Transaction& booking,
                             const BookingOptions& options) {
    auto scope = WriteScope::on(connection);
    if (!scope) return std::unexpected(scope.error());
    auto booked = write_one(scope->connection(), booking, BookingKind::Create, options);
    if (!booked) return booked;
    if (auto committed = scope->commit(); !committed) return std::unexpected(committed.error());
    return booked;
}

DomainResult<std::int64_t> book_all_in(sqlite::Connection& connection, std::span<const Transaction> bookings,
                                       const BookingOptions& options) {
    if (bookings.empty()) return std::int64_t{0};
    auto scope = WriteScope::on(connection);
    if (!scope) return std::unexpected(scope.error());
    const auto hooks = current_hooks();
    auto written = write_new(scope->connection(), bookings, BookingKind::Create, options, *hooks);
    if (!written) return std::unexpected(written.error());
    if (written->refused) return std::unexpected(std::move(*written->refused));
    if (auto audited = write_audit_rows(scope->connection(), options, numbers_of(written->booked)); !audited) {
        return std::unexpected(audited.error());
    }
    if (auto committed = scope->commit(); !committed) return std::unexpected(committed.error());
    return written->booked.front().id;
}

DomainResult<std::vector<DomainResult<Booked>>> book_each(sqlite::Pool& pool, std::span<const Transaction> bookings,
                                                          const BookingOptions& options) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(connection.error());
    auto scope = WriteScope::on(**connection);
    if (!scope) return std::unexpected(scope.error());
    auto& conn = scope->connection();
    const auto hooks = current_hooks();
    std::vector<DomainResult<Booked>> results;
    results.reserve(bookings.size());
    std::vector<std::int64_t> numbers;
    for (const auto& booking : bookings) {
        auto booked = within_savepoint(conn, [&]() -> DomainResult<Booked> {
            auto written =
                write_new(conn, std::span<const Transaction>(&booking, 1), BookingKind::Create, options, *hooks);
            if (!written) return std::unexpected(written.error());
            if (written->refused) return std::unexpected(std::move(*written->refused));
            return std::move(written->booked.front());
        });
        if (booked) numbers.push_back(booked->id);
        results.push_back(std::move(booked));
    }
    if (auto audited = write_audit_rows(conn, options, numbers); !audited) return std::unexpected(audited.error());
    if (auto committed = scope->commit(); !committed) return std::unexpected(committed.error());
    return results;
}

DomainResult<Booked> reverse(sqlite::Pool& pool, const Transaction& reversal, const BookingOptions& options) {
    return book_on_pool(pool, reversal, BookingKind::Reversal, options);
}

DomainResult<Booked> update(sqlite::Pool& pool, const Transaction& booking, const BookingOptions& options) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(connection.error());
    auto scope = WriteScope::on(**connection);
    if (!scope) return std::unexpected(scope.error());
    auto& conn = scope->connection();
    auto books = CompanyBooks::read(conn, booking.company_id, std::span<const Transaction>(&booking, 1));
    if (!books) return std::unexpected(books.error());
    if (auto bookable = check_against_books(booking, *books); !bookable) return std::unexpected(bookable.error());
    // Moving a booking out of a closed period would change that period just as much as moving
    // one into it, so the stored version is checked as well.
    auto stored = rows::stored_place(conn, booking.company_id, booking.id);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) {
        if (auto open =
                rows::refuse_closed(books->closed(), (*stored)->fiscal_year, (*stored)->period_number, (*stored)->date);
            !open) {
            return std::unexpected(open.error());
        }
    }
    Transaction kept = booking;
    if (auto carried = rows::keep_foreign_pairs(conn, kept); !carried) return std::unexpected(carried.error());
    const auto hooks = current_hooks();
    BookingEvent event{conn, BookingKind::Update, kept, options, false, {}, 0, books->names()};
    if (auto held = run_stage(*hooks, BookingStage::Hold, event); !held) return std::unexpected(held.error());
    if (auto written = rows::rewrite_booking(conn, kept, event.held); !written) {
        return std::unexpected(written.error());
    }
    if (options.warnings) {
        if (auto checked = run_stage(*hooks, BookingStage::Checks, event); !checked) {
            return std::unexpected(checked.error());
        }
    }
    if (auto audited = run_stage(*hooks, BookingStage::Audit, event); !audited) {
        return std::unexpected(audited.error());
    }
    if (auto audited = write_audit_rows(conn, options, std::span<const std::int64_t>(&booking.id, 1)); !audited) {
        return std::unexpected(audited.error());
    }
    if (auto committed = scope->commit(); !committed) return std::unexpected(committed.error());
    return Booked{
        .id = booking.id, .held = event.held, .warnings = std::move(event.warnings), .requests = event.requests};
}

DomainResult<void> remove(sqlite::Pool& pool, std::string_view company_id, std::int64_t id,
                          const BookingOptions& options) {
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(connection.error());
    auto scope = WriteScope::on(**connection);
    if (!scope) return std::unexpected(scope.error());
    auto& conn = scope->connection();
    auto stored = rows::stored_place(conn, company_id, id);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::unexpected(DomainError::not_found("Transaction", std::to_string(id)));
    auto closed = rows::closed_periods(conn, company_id);
    if (!closed) return std::unexpected(closed.error());
    if (auto open = rows::refuse_closed(*closed, (*stored)->fiscal_year, (*stored)->period_number, (*stored)->date);
        !open) {
        return std::unexpected(open.error());
    }
    if (auto removed = rows::delete_booking(conn, company_id, id); !removed) return removed;
    if (auto audited = write_audit_rows(conn, options, std::span<const std::int64_t>(&id, 1)); !audited) return audited;
    return scope->commit();
}

}  // namespace ledger

namespace ledger {

namespace ledger_rows {

core::DomainResult<Transaction> row_to_transaction(const sqlite::Row& row) {
    return support::lift(sql::read_row<Transaction>(row));
}

core::DomainResult<TransactionLine> row_to_line(const sqlite::Row& row) {
    return support::lift(sql::read_row<TransactionLine>(row));
}

}  // namespace ledger_rows

core::DomainResult<std::optional<Transaction>> TransactionStore::get_transaction(std::string_view company_id,
                                                                                 std::int64_t id) const {
    auto connection = support::lift(pool_->acquire());
    if (!connection) return std::unexpected(connection.error());
    return ledger::rows::read_booking(**connection, company_id, id);
}

core::DomainResult<PaginatedResult<Transaction>> TransactionStore::list_transactions(
    std::string_view company_id, const TransactionFilter& filter, const PaginationParams& params) const {
    auto connection = support::lift(pool_->acquire());
    if (!connection) return std::unexpected(connection.error());
    return ledger::rows::list_bookings(**connection, company_id, filter, params);
}

core::DomainResult<PaginatedResult<Transaction>> TransactionStore::list_transactions_on(
    sqlite::Connection& connection, std::string_view company_id, const TransactionFilter& filter,
    const PaginationParams& params) {
    return ledger::rows::list_bookings(connection, company_id, filter, params);
}

core::DomainResult<void> TransactionStore::delete_transaction(std::string_view company_id, std::int64_t id) const {
    return ledger::remove(*pool_, company_id, id);
}

}  // namespace ledger
