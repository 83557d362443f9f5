#pragma once
// The proactive checks a new booking runs after its rows are written, inside its transaction (the
// ledger writer's Checks stage): duplicate invoice, private expense, VAT-rate consistency and
// outlier amount. Checks only read and only inform: a check never fails, a query that fails
// counts as having found nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "modules/ledger/public/records.hpp"
#include "modules/ledger/public/writer.hpp"
#include "sql/sqlite.hpp"

namespace journal::checks {

using ledger::Severity;
using ledger::Warning;

// What one run of a check reads; all borrowed for the run, never modified.
struct CheckContext {
    sqlite::Connection& connection;  // the booking's, inside its transaction
    std::string_view company_id;
    const ledger::Transaction& transaction;
    std::optional<std::int64_t> transaction_id;  // the stored booking, left out of what is reported
    // The chart rows of the booking's accounts as ledger::reads::account_names answers for them in
    // this transaction, when the caller has them already; absent, a check that needs them reads them.
    std::optional<std::span<const ledger::reads::AccountName>> accounts{};
};

// One kind of suspicious booking; stateless, one instance serves any number of runs.
class Check {
public:
    virtual ~Check() = default;
    // Returns the fixed name written into check_name of the warnings.
    [[nodiscard]] virtual std::string_view name() const = 0;
    // Returns the findings for the booking (possibly none); never fails.
    [[nodiscard]] virtual std::vector<Warning> run(const CheckContext& context) const = 0;
};

// The master switch and the four check switches, in that order.
struct ChecksSettings {
    bool enabled = true;
    bool duplicate_invoice = true;
    bool private_account = true;
    bool vat_rate_consistency = true;
    bool outlier_amount = true;
};

// Reads a settings text as a flag: trimmed, ASCII-lowered; 1/true/yes/on and 0/false/no/off,
// anything else gives `fallback`. Pure.
[[nodiscard]] bool parse_flag(std::string_view text, bool fallback);

// Reads the five settings of the company (own row, else "default", else "true"). Never fails.
[[nodiscard]] ChecksSettings read_settings(sqlite::Connection& connection, std::string_view company_id);

// Returns the checks to run in the fixed order (shared instances that live as long as the
// program); none when the master switch is off.
[[nodiscard]] std::vector<const Check*> enabled_checks(const ChecksSettings& settings);

// Runs the checks one after another and joins their warnings in check order.
[[nodiscard]] std::vector<Warning> run_checks(std::span<const Check* const> checks, const CheckContext& context);

// Returns the ledger writer's Checks hook "journal.checks", which runs the company's enabled
// checks on every booking asked for warnings; the module declares it from its module.cpp.
[[nodiscard]] ledger::BookingHookDeclaration booking_checks_hook();

// Returns the first word of `keywords` that `lowered_text` contains as a substring; pure.
[[nodiscard]] std::optional<std::string_view> first_keyword(std::string_view lowered_text,
                                                            std::span<const std::string_view> keywords);

// The explicit private words and the private spending words, each in search order.
[[nodiscard]] std::span<const std::string_view> explicit_keywords();
[[nodiscard]] std::span<const std::string_view> category_keywords();

// The verdict of the outlier rule for one line against its history.
struct OutlierVerdict {
    bool too_high = false;
    core::Decimal median;
    std::size_t samples = 0;
    core::Decimal suggested_amount;  // rounded to 2 places, ties to even
};

// Judges `amount` against the stored amounts (zero ones dropped): needs 5 samples; the median is
// the sorted amount at n / 2; too high at >= 10 x median, too low at 10 x amount <= median.
// nullopt when the line is not an outlier. Pure.
[[nodiscard]] std::optional<OutlierVerdict> judge_outlier(const core::Decimal& amount,
                                                          std::span<const core::Decimal> history);

// The (relation_id, invoice_ref) pairs of the lines with both non-empty, first occurrence only.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> reference_pairs(const ledger::Transaction& transaction);

class DuplicateInvoiceCheck final : public Check {
public:
    [[nodiscard]] std::string_view name() const override { return "duplicate_invoice"; }
    [[nodiscard]] std::vector<Warning> run(const CheckContext& context) const override;
};

class PrivateAccountCheck final : public Check {
public:
    [[nodiscard]] std::string_view name() const override { return "private_account"; }
    [[nodiscard]] std::vector<Warning> run(const CheckContext& context) const override;
};

class VatRateConsistencyCheck final : public Check {
public:
    [[nodiscard]] std::string_view name() const override { return "vat_rate_consistency"; }
    [[nodiscard]] std::vector<Warning> run(const CheckContext& context) const override;
};

class OutlierAmountCheck final : public Check {
public:
    [[nodiscard]] std::string_view name() const override { return "outlier_amount"; }
    [[nodiscard]] std::vector<Warning> run(const CheckContext& context) const override;
};

}  // namespace journal::checks
