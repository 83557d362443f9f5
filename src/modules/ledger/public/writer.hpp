#pragma once
// The one writer of the books: every booking, reversal, change and removal of a transaction goes
// through it. It checks the booking rules and the closed periods, draws the company's number,
// writes the rows (single bookings and batches by one path), runs the hooks other modules
// registered and writes the caller's audit rows, all inside one IMMEDIATE write transaction: a
// refused booking leaves nothing behind, not even a step of the counter.
//
// A booking is refused (Validation, nothing stored, no number used) when a line names an account
// the company's chart lacks ("Line N: account 'X' does not exist"), when it names a journal the
// company lacks ("Journal 'X' does not exist"), when its date lies outside the fiscal year it
// names (the days of that year's periods, or of the company's start month where the year has
// none), or when the period it names does not hold its date. The period holding a date is the
// period of that year whose days hold it (periods::period_holding finds year and period for a
// date), not the date's calendar month. Period 0 holds only the bookings of a journal of type
// Opening (not held to its year's days); period 13 only the year-end corrections of a journal of
// type Memorial, dated in the year's last period (12); every other booking names the period
// holding its date, and a refusal names that period. A booking dated in a closed period is
// refused as closed (below) before its period is judged.
//
// A period is closed for a booking when the period the booking names is closed or when its date
// lies between the start and end date of a closed period of the company, whatever number the
// booking names.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/domain_error.hpp"
#include "modules/ledger/public/history.hpp"
#include "modules/ledger/public/records.hpp"
#include "shared/audit_chain.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace ledger {

// How serious an advisory warning is.
enum class Severity { Info, Warning, Critical };

// "info", "warning" or "critical" (the names the clients see).
[[nodiscard]] std::string_view to_string(Severity severity);

// A value a check names in its finding: a text, a whole number or a list of booking numbers.
using WarningValue = std::variant<std::string, std::int64_t, std::vector<std::int64_t>>;

// One named value of a warning, which the client fills into the text of its message key.
struct WarningParam {
    std::string name;
    WarningValue value;

    bool operator==(const WarningParam&) const = default;
};

// An advisory finding on a new booking, returned beside it; never refuses the booking.
struct Warning {
    std::string check_name;
    Severity severity = Severity::Info;
    std::string message_key;
    std::vector<WarningParam> params;  // sent to the client as one object, in this order
};

// One chained audit row the writer appends inside the booking's transaction.
using AuditRow = audit_chain::Entry;

// What a caller asks of the writer beside the bookings themselves.
struct BookingOptions {
    // Appended in this order after every booking of the call and its hooks, once per call.
    std::vector<AuditRow> audit_rows{};
    // Runs the Checks stage, whose findings come back as warnings; off, that stage is skipped.
    bool warnings = false;
    // Rows that name what was stored, made from the numbers the call stored (in order) and
    // appended before audit_rows; none when empty.
    std::function<std::vector<AuditRow>(std::span<const std::int64_t> numbers)> audit_rows_of{};
    // The bookings pass the approval rules, whatever path books them. Only the bookings the
    // system derives from a close (the year-end close), the import of a whole administration
    // from an audit file and demo data turn it off, each where it books and saying why: a rule
    // that any other path could walk around would be no control.
    bool approval_gate = true;
    // The verified user the bookings are made for; hooks record it (an approval request names it
    // as its requester). None for the server's own bookings.
    std::optional<std::string> requested_by{};
};

// The stages of the hooks, in the order they run for each booking.
enum class BookingStage : std::uint8_t {
    Hold,    // before the rows are written; a hook may hold the booking back (none by default: nothing held)
    Checks,  // after the rows are written; hooks add advisory warnings (only when asked for)
    Audit,   // after the checks; hooks write what must commit with the booking
};

// What is being written.
enum class BookingKind : std::uint8_t { Create, Reversal, Update };

// What a hook sees of one booking; valid for the call only.
struct BookingEvent {
    sqlite::Connection& connection;      // inside the booking's open write transaction
    BookingKind kind;                    // what the writer is doing
    const ledger::Transaction& booking;  // as stored: company set, id = its number
    const BookingOptions& options;       // as the caller gave them
    bool held = false;                   // set by a Hold hook: the booking is stored unposted
    std::vector<Warning> warnings;       // appended by Checks hooks, in hook order
    std::int64_t requests = 0;           // counted by Hold hooks: approval requests opened for it
    // The chart rows of the accounts the booking's lines name, as reads::account_names answers
    // for them in this transaction (the writer read them for its own checks); absent when the
    // writer has none that are exactly those.
    std::optional<std::span<const reads::AccountName>> accounts{};
};

// A hook; an error refuses the booking (the whole call's transaction rolls back) with that error.
using BookingHook = std::function<core::DomainResult<void>(BookingEvent& event)>;

// Registers `hook` at `stage` under `name`, replacing a hook of that name; within a stage hooks
// run in the order of their first registration. Thread-safe; bookings already running keep the
// hooks they started with.
void register_booking_hook(BookingStage stage, std::string name, BookingHook hook);

// Removes the hook registered under `name`; nothing when there is none. Thread-safe.
void unregister_booking_hook(std::string_view name);

// Returns the names of the registered hooks in the order they run: stage by stage, then by
// first registration. Thread-safe.
[[nodiscard]] std::vector<std::string> booking_hook_names();

// A booking hook as a module declares it from its module.cpp
// (api::ModuleRegistry::declare<BookingHookDeclaration>); the process's registry registers each
// declared hook with register_booking_hook once, in declaration order.
struct BookingHookDeclaration {
    BookingStage stage = BookingStage::Checks;
    std::string name;
    BookingHook hook;
};

// The outcome of one stored booking.
struct Booked {
    std::int64_t id = 0;            // the booking's number
    bool held = false;              // stored unposted by a Hold hook
    std::vector<Warning> warnings;  // of the Checks stage (empty unless asked for)
    std::int64_t requests = 0;      // approval requests the Hold hooks opened for it
};

// 999999999999.99, the largest amount (and base amount) a line may carry.
[[nodiscard]] const core::Decimal& largest_line_amount();

// The decimals the amounts of one currency have: nullopt for a code the installation does not
// know (its amounts have the two of the base currency); Storage on failure. Read on the writer's
// connection, inside its transaction. The currencies belong to a module that builds on the
// ledger, which hands the ledger its reader at start.
using CurrencyPlacesReader = core::DomainResult<std::optional<std::uint32_t>> (*)(sqlite::Connection& connection,
                                                                                  std::string_view code);

// Installs the reader of a currency's decimals and returns the one it replaces (nullptr: none,
// and booking in a foreign currency fails with an Internal error). Meant for start-up and tests;
// thread-safe.
CurrencyPlacesReader register_currency_places_reader(CurrencyPlacesReader reader) noexcept;

// The decimals of the base currency's amounts: every base amount, and every amount of a booking
// without a foreign currency.
inline constexpr std::uint32_t base_currency_places = 2;

// Checks the booking rules: at least one line, no negative amount, no amount or base amount above
// largest_line_amount, no base amount (nor amount of a base-currency booking) with more than
// base_currency_places decimals of value (trailing zeros aside), no blank account, debit total ==
// credit total (by value), a line's foreign_currency and foreign_amount both or neither, only in a
// base-currency booking, the amount not negative nor above largest_line_amount. Returns the first
// rule broken (Validation or NotBalanced); pure. The writer also holds a foreign amount (a foreign
// booking's or a line's) to its currency's decimals.
[[nodiscard]] core::DomainResult<void> validate_transaction(const ledger::Transaction& transaction);

// Books one transaction in its own IMMEDIATE transaction on a pooled connection under the
// company's next number (the given id is ignored): rules, chart, journal, fiscal year and period,
// closed period
// (PeriodClosed with the named year and period, else the closed period its date lies in), hooks,
// audit rows. On a thread
// with a write lane (sqlite::WriteLaneScope) all of that runs on the lane, whose transaction may
// also hold other bookings (each undone alone when refused); the answer comes once it has
// committed. A lane that takes no more writes, or a commit that fails, gives a Storage error and
// nothing is written.
[[nodiscard]] core::DomainResult<Booked> book(sqlite::Pool& pool, const ledger::Transaction& booking,
                                              const BookingOptions& options = {});

// As book, inside the caller's open write transaction on `connection` (begun IMMEDIATE by the
// caller, who commits or rolls back; a connection without one gets its own). Nothing of the
// booking outlives a rollback of the caller's transaction.
[[nodiscard]] core::DomainResult<Booked> book_in(sqlite::Connection& connection, const ledger::Transaction& booking,
                                                 const BookingOptions& options = {});

// As book_in for each booking of `bookings` (all of one company) in order, under consecutive
// numbers: the first one refused (rules, closed period, hook, storage) stops the run with that
// error after the earlier ones are written; the caller's rollback takes them back. Returns the
// first booking's number (0 for an empty list).
[[nodiscard]] core::DomainResult<std::int64_t> book_all_in(sqlite::Connection& connection,
                                                           std::span<const ledger::Transaction> bookings,
                                                           const BookingOptions& options = {});

// Books each booking on its own terms inside one IMMEDIATE transaction: a refused booking leaves
// nothing (not even a number) and the rest go on. One result per booking, in order; the outer
// error only when the transaction itself cannot begin or commit (then nothing is stored).
[[nodiscard]] core::DomainResult<std::vector<core::DomainResult<Booked>>> book_each(
    sqlite::Pool& pool, std::span<const ledger::Transaction> bookings, const BookingOptions& options = {});

// Books the storno `reversal` (reverses_id set) as book does; refused with Validation
// "error.already_reversed" when a stored booking already reverses the same one.
[[nodiscard]] core::DomainResult<Booked> reverse(sqlite::Pool& pool, const ledger::Transaction& reversal,
                                                 const BookingOptions& options = {});

// Rewrites the stored booking named by company_id + id (header but reverses_id, and all lines):
// refused when the new version breaks the rules, the chart, the journals, its fiscal year or
// period, or when it or the
// stored one lies in a closed period; a booking that does not
// exist fails on its lines' foreign key (Storage). A Hold hook may set it unposted; it is never
// posted here. A line keeps the foreign pair of the stored line of its number while it names the
// same account, amount, side, relation and invoice_ref (rows::keep_foreign_pairs); any other
// line loses it.
[[nodiscard]] core::DomainResult<Booked> update(sqlite::Pool& pool, const ledger::Transaction& booking,
                                                const BookingOptions& options = {});

// Deletes the booking and its lines unless the stored one lies in a closed period (PeriodClosed);
// an id the company has no booking of is NotFound ("Transaction") and changes nothing, audit rows
// included.
[[nodiscard]] core::DomainResult<void> remove(sqlite::Pool& pool, std::string_view company_id, std::int64_t id,
                                              const BookingOptions& options = {});

}  // namespace ledger
