#pragma once
// VAT codes of a company (table vat_codes), their rate periods, the filing marks of VAT returns,
// the accounts of the return boxes, the booked lines the ICP listing and the small-business
// scheme read, and the scheme's settings: the VAT module's statements (the margin scheme keeps
// its own in margin_store.hpp).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "modules/ledger/public/reads.hpp"
#include "modules/vat/records.hpp"
#include "shared/records.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace storage_sqlite {

namespace vat {
// Decodes a vat_codes row; a rate that is no decimal is Storage "Invalid rate: <reason>".
[[nodiscard]] core::DomainResult<VatCode> row_to_vat_code(const sqlite::Row& row);
}  // namespace vat

// Repository of VAT codes; validates nothing (the key and the company trigger guard the table).
// Every operation takes its own pooled connection; safe to call from many threads at once.
class VatRepository {
public:
    explicit VatRepository(std::shared_ptr<sqlite::Pool> pool) : pool_(std::move(pool)) {}

    // Returns the code, or nullopt when this company has none with that id; Storage on failure.
    [[nodiscard]] core::DomainResult<std::optional<VatCode>> get_vat_code(std::string_view company_id,
                                                                          std::string_view id) const;
    // Returns the company's codes ordered by id (text order); Storage on failure, no partial list.
    [[nodiscard]] core::DomainResult<std::vector<VatCode>> list_vat_codes(std::string_view company_id) const;
    // Inserts the code; an existing key or unknown company is Storage with SQLite's message.
    [[nodiscard]] core::DomainResult<void> create_vat_code(const VatCode& vat_code) const;
    // Rewrites description, rate and accounts; NotFound ("VatCode") when no row matches; Storage on failure.
    [[nodiscard]] core::DomainResult<void> update_vat_code(const VatCode& vat_code) const;
    // Deletes the code with its rate periods unless a row of another module names it
    // (api::still_named), asked under the delete's write lock; succeeds when no row matches;
    // Storage on failure.
    [[nodiscard]] core::DomainResult<void> delete_vat_code(std::string_view company_id, std::string_view id) const;

protected:
    std::shared_ptr<sqlite::Pool> pool_;
};

}  // namespace storage_sqlite

namespace vat::store {

// Inserts a rate period (dates as "%Y-%m-%d", rate as its decimal text); the database assigns the
// id. A code the company lacks fails on the foreign key. Database error as is.
[[nodiscard]] sqlite::Result<void> insert_rate_period(sqlite::Pool& pool, std::string_view company_id,
                                                      const RatePeriodBody& period);
// Returns the company's periods, of one code when given, by code and then latest start first.
[[nodiscard]] sqlite::Result<std::vector<RatePeriod>> list_rate_periods(sqlite::Pool& pool, std::string_view company_id,
                                                                        const std::optional<std::string>& vat_code_id);
// Deletes the company's period with that id; false when none matches. Database error as is.
[[nodiscard]] sqlite::Result<bool> delete_rate_period(sqlite::Pool& pool, std::string_view company_id, std::int64_t id);
// Returns the period of the code holding the date (both ends inclusive, text comparison) with
// the latest start; nullopt when none. Database error as is.
[[nodiscard]] sqlite::Result<std::optional<PeriodMatch>> effective_period(sqlite::Pool& pool,
                                                                          std::string_view company_id,
                                                                          std::string_view vat_code_id,
                                                                          std::string_view date);

// Marks a return period filed now, replacing an earlier mark of it. An unknown company fails on
// its trigger. Database error as is.
[[nodiscard]] sqlite::Result<void> mark_filed(sqlite::Pool& pool, std::string_view company_id,
                                              const MarkFiledBody& body, const std::optional<std::string>& filed_by,
                                              const std::optional<std::string>& rubrieken_json);
// Deletes the mark of one return period; false when none matches. Database error as is.
[[nodiscard]] sqlite::Result<bool> unmark_filed(sqlite::Pool& pool, std::string_view company_id,
                                                const ReturnStatusQuery& period);
// Returns the marks of a fiscal year by period type, then number.
[[nodiscard]] sqlite::Result<std::vector<FiledReturnRow>> list_filed(sqlite::Pool& pool, std::string_view company_id,
                                                                     std::int32_t fiscal_year);

// Returns the company's box rows by box, then account.
[[nodiscard]] sqlite::Result<std::vector<BoxAccountRow>> list_box_accounts(sqlite::Pool& pool,
                                                                           std::string_view company_id);
// Replaces the accounts of one box in one transaction: all or nothing. A repeated account fails
// on the key, an unknown company on its trigger. Database error as is.
[[nodiscard]] sqlite::Result<void> replace_box_accounts(sqlite::Pool& pool, std::string_view company_id,
                                                        std::string_view rubriek,
                                                        const std::vector<std::string>& account_ids,
                                                        std::string_view description);

}  // namespace vat::store

namespace vat::store {

// Returns the debit and credit totals of the posted lines dated in the calendar year on turnover
// accounts (chart accounts whose id begins with "8"), in base currency, openings (period 0) left
// out: the small-business threshold is counted per calendar year by law, whatever the fiscal
// year. Storage for an unreadable amount.
[[nodiscard]] core::DomainResult<ledger::reads::Balance> kor_turnover_of_calendar_year(sqlite::Pool& pool,
                                                                                       std::string_view company_id,
                                                                                       std::int32_t calendar_year);

// Inserts or replaces the company's value of a setting, keeping the description of the company's
// own row (empty text for a new row). Database error as is.
[[nodiscard]] sqlite::Result<void> set_setting(sqlite::Pool& pool, std::string_view company_id, std::string_view key,
                                               std::string_view value);

// Returns the lines of posted transactions dated from `first` to `last` (both inclusive, whatever
// fiscal year holds them; opening balances left out) on the given accounts (bound as parameters),
// with their relation's name, country and VAT number. No accounts: no lines, nothing read.
// Amounts in base currency; Storage for an unreadable one.
[[nodiscard]] core::DomainResult<std::vector<IcpLine>> icp_lines(sqlite::Pool& pool, std::string_view company_id,
                                                                 core::Date first, core::Date last,
                                                                 const std::vector<std::string>& accounts);

}  // namespace vat::store
