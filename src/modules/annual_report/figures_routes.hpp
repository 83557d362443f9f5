#pragma once
// The annual figures routes under "/api/v1/annual-report" (nested beside the configuration
// routes): the fixed-asset register with its depreciation and investment deduction, the partners'
// profit shares and capital with their two year-end corrections, the report texts, and the report
// data and PDF. Reading needs "report.view"; writing the register, shares and texts
// "report.custom"; every booking "booking.create", made through the ledger's writer into an open
// period of the year (a year without period rows gets its periods first).
// Handlers keep no state; they run on worker threads.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "http/lib.hpp"
#include "json/query.hpp"
#include "modules/annual_report/figures_records.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "modules/ledger/public/records.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace annual_report::figures {

// A partner's accounts summed over the posted bookings of one fiscal year. The close's booking of
// the year's result is neither a withdrawal nor a deposit: the result stands in the figures on its
// own, so a closed year moves as it did before its close.
struct AccountTotals {
    core::Decimal opening_balance;  // credit minus debit of opening lines (period 0 or an opening journal)
    core::Decimal debit_total;      // debit of every other line but the close's result booking
    core::Decimal credit_total;     // credit of every other line but the close's result booking
};

// The debit and credit of an account's lines.
struct Sides {
    core::Decimal debit;
    core::Decimal credit;
};

// Each account's debit and credit over the posted lines of one fiscal year, and the parts of them
// that opening lines and the year-end close's booking of the result make. Accounts without lines
// are absent.
struct YearSums {
    std::unordered_map<std::string, Sides> whole_year;
    std::unordered_map<std::string, Sides> opening;
    std::unordered_map<std::string, Sides> year_close;
};

// Returns the year's sums: the year's lines summed per account once, the opening lines (period 0,
// or an opening journal) found through the bookings' own indexes, and the lines of the booking the
// close recorded as the one that carries the year's result to the equity. Storage on a failing
// read.
[[nodiscard]] core::DomainResult<YearSums> year_sums(sqlite::Pool& pool, std::string_view company_id,
                                                     std::int32_t fiscal_year);

// Returns each account's debit and credit on the booking the close of the year recorded as the one
// that carries the year's result to the equity; empty while no close recorded one. Storage on a
// failing read.
[[nodiscard]] core::DomainResult<std::unordered_map<std::string, Sides>> close_booking_sums(sqlite::Pool& pool,
                                                                                            std::string_view company_id,
                                                                                            std::int32_t fiscal_year);

// Returns the totals of the accounts from the year's sums, each account counted once however
// often it is listed; zeros for an empty list. Nothing beyond the opening lines gives the plain 0.
[[nodiscard]] AccountTotals totals_of(const YearSums& sums, std::span<const std::string> accounts);

// The accounts one stakeholder's block counts, and his share in percent.
struct NamedAccounts {
    std::vector<std::string> accounts;
    core::Decimal share_pct;
};

// Returns each stakeholder's totals of the accounts he names, in the order given: an account only
// one of them names counts whole, as totals_of counts it; one several name is parted among them by
// their shares (equally when none of them has one), each part of its opening balance, debit and
// credit rounded half-even to cents and the last of them taking what is left, so that the parts
// add up to the account. Pure.
[[nodiscard]] std::vector<AccountTotals> shared_totals(const YearSums& sums, std::span<const NamedAccounts> holders);

// Returns the totals of the accounts: year_sums, then totals_of. Storage on a failing read.
[[nodiscard]] core::DomainResult<AccountTotals> account_totals(sqlite::Pool& pool, std::string_view company_id,
                                                               std::int32_t fiscal_year,
                                                               std::span<const std::string> accounts);

// Returns the year's profit-and-loss result (credit minus debit) outside opening lines.
[[nodiscard]] core::DomainResult<core::Decimal> net_result(sqlite::Pool& pool, std::string_view company_id,
                                                           std::int32_t fiscal_year);

// Returns the accounts the company's stakeholders name as part of its equity: every capital
// account, and the current account of each but a shareholder, whose current account is a claim of
// his or on him. Storage on a failing read.
[[nodiscard]] core::DomainResult<std::unordered_set<std::string>> stakeholder_equity_accounts(
    sqlite::Pool& pool, std::string_view company_id);

// Whether exactly one of the stakeholder rows, whose role is text at `role_column`, is an owner. Pure.
[[nodiscard]] bool sole_owner(std::span<const sqlite::Row> stakeholders, std::size_t role_column);

// Whether a chart account's description names one of the owner's private accounts, as the
// shipped charts do ("Privé-opnamen", "Privé-stortingen"): it begins with "privé" or "prive",
// whatever the case. Pure.
[[nodiscard]] bool is_private_account(std::string_view description);

// Returns the balance accounts an owner's block counts beside the capital and current account
// he names (a stakeholder names one current account only): the chart's private accounts, and for
// the company's only owner every balance account of its "Eigen vermogen" sections, so that his
// block is the equity the report shows. Storage on a failing read.
[[nodiscard]] core::DomainResult<std::vector<std::string>> owner_accounts(sqlite::Pool& pool,
                                                                          std::string_view company_id, bool sole_owner);

// A partner's agreed terms of one year.
struct AgreedShare {
    core::Decimal share_pct;
    core::Decimal fixed_interest;
};

// Returns the year's agreed profit shares by stakeholder id, each text that does not read as zero;
// Storage on a failed read.
[[nodiscard]] core::DomainResult<std::unordered_map<std::string, AgreedShare>> agreed_shares(
    sqlite::Pool& pool, std::string_view company_id, std::int32_t fiscal_year);

}  // namespace annual_report::figures

namespace routes::annual_report {

// GET "/fixed-assets": the company's assets by purchase date, description; a year keeps those
// held on a day of it.
[[nodiscard]] api::HandlerResult list_fixed_assets(api::Context& ctx,
                                                   api::Query<::annual_report::FixedAssetsQuery> query);
// POST "/fixed-assets": registers an asset under a new UUID, dates in canonical form.
[[nodiscard]] api::HandlerResult create_fixed_asset(api::Context& ctx,
                                                    api::Json<::annual_report::CreateFixedAssetBody> body);
// PUT "/fixed-assets/update": merges the given fields into the stored asset; NotFound when absent.
[[nodiscard]] api::HandlerResult update_fixed_asset(api::Context& ctx,
                                                    api::Json<::annual_report::UpdateFixedAssetBody> body);
// DELETE "/fixed-assets/delete": removes an asset of the company; NotFound when absent.
[[nodiscard]] api::HandlerResult delete_fixed_asset(api::Context& ctx, api::Query<json::RequiredItemQuery> query);
// POST "/fixed-assets/calculate-depreciation": the year's schedule of every asset; books nothing.
[[nodiscard]] api::HandlerResult calculate_depreciation(api::Context& ctx, api::Query<json::YearQuery> query);
// POST "/fixed-assets/post-depreciation": books the year's depreciation once, in the memo journal.
[[nodiscard]] api::HandlerResult post_depreciation(api::Context& ctx, api::Query<json::YearQuery> query);
// GET "/fixed-assets/kia": the year's investment deduction and disposal candidates.
[[nodiscard]] api::HandlerResult calculate_kia(api::Context& ctx, api::Query<json::YearQuery> query);

// GET "/capital-mutations": each partner's capital and current-account movements of the year.
[[nodiscard]] api::HandlerResult capital_mutations(api::Context& ctx, api::Query<json::FiscalYearQuery> query);
// POST "/capital-mutations/book-correction": books a partner's opening balance to a given figure.
[[nodiscard]] api::HandlerResult book_correction(api::Context& ctx,
                                                 api::Json<::annual_report::BookCorrectionBody> body);
// POST "/capital-mutations/book-voorraadmutation": books the year's inventory mutation.
[[nodiscard]] api::HandlerResult book_inventory_mutation(api::Context& ctx,
                                                         api::Json<::annual_report::BookInventoryMutationBody> body);
// GET "/profit-shares": one year's rows by stakeholder, or all years newest first.
[[nodiscard]] api::HandlerResult list_profit_shares(api::Context& ctx, api::Query<json::OptionalFiscalYearQuery> query);
// POST "/profit-shares": inserts or replaces the row of company, stakeholder and year; NotFound
// "Stakeholder" when the stakeholder is not one of the company's.
[[nodiscard]] api::HandlerResult save_profit_share(api::Context& ctx, api::Json<::annual_report::ProfitShareRow> body);
// DELETE "/profit-shares/delete": removes a row of the company; NotFound when absent.
[[nodiscard]] api::HandlerResult delete_profit_share(api::Context& ctx, api::Query<json::RequiredIntItemQuery> query);

// GET "/texts": the company's texts by key.
[[nodiscard]] api::HandlerResult list_texts(api::Context& ctx);
// POST "/texts": inserts or replaces one text.
[[nodiscard]] api::HandlerResult save_text(api::Context& ctx, api::Json<::annual_report::UpsertTextBody> body);
// GET "/text-defaults": the seven default texts of a known legal form.
[[nodiscard]] api::HandlerResult text_defaults(api::Context& ctx, api::Query<::annual_report::TextDefaultsQuery> query);

// GET "/generate": the report data set as JSON.
[[nodiscard]] api::HandlerResult generate_report(api::Context& ctx,
                                                 api::Query<::annual_report::AnnualReportQuery> query);
// GET "/pdf": the report as an inline PDF.
[[nodiscard]] api::HandlerResult annual_report_pdf(api::Context& ctx,
                                                   api::Query<::annual_report::AnnualReportQuery> query);

// Returns the router of these routes, nested at "/api/v1/annual-report" beside router().
[[nodiscard]] api::Router figures_router();

}  // namespace routes::annual_report

namespace annual_report::figures {

// A booking made, or the one found already standing for the same purpose, with what the approval
// rules did to a booking made.
struct BookingOutcome {
    std::int64_t id = 0;
    bool existing = false;
    bool held = false;          // stored unposted until its approval
    std::int64_t requests = 0;  // approval requests opened for it

    // Returns {"count", "hard_locked"}: the approval outcome every booking answer carries.
    [[nodiscard]] json::Value approval_json() const;
};

// Books through the ledger's writer inside one IMMEDIATE transaction: a period above 13 is
// refused (Validation "Ongeldige periode/datum: <period>/<year>"); `existing`, asked first under
// the write lock, may name a booking that already stands (then nothing is written); the year's
// missing periods are made (a closed one refuses the booking, PeriodClosed), the journal is added
// when the company lacks it, and the booking is written, judged by the approval rules for
// `requested_by`. All or nothing. Once committed, the approvers of a request it opened are mailed.
[[nodiscard]] core::DomainResult<BookingOutcome> book_in_open_year(
    sqlite::Pool& pool, const ledger::Transaction& booking, const std::optional<ledger::JournalDraft>& journal,
    const std::optional<std::string>& requested_by,
    const std::function<core::DomainResult<std::optional<std::int64_t>>(sqlite::Connection&)>& existing = {});

}  // namespace annual_report::figures

namespace annual_report {

// Returns the seven default texts of a known legal form (compared byte for byte), keys in the
// order legal_form, business_activity, valuation_principles, result_principles,
// off_balance_obligations, profit_destination, continuity_statement; nullopt for any other. Pure.
[[nodiscard]] std::optional<std::vector<std::pair<std::string, std::string>>> default_texts(
    std::string_view legal_form);

}  // namespace annual_report
