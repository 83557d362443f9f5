/*
 * Reads and writes the VAT tables in SQLite: codes, dated rate periods, filing marks and the
 * accounts behind each return box. It also draws booked lines from the ledger for the yearly
 * turnover figure and the ICP listing. Each table statement is a constant with bound parameters
 * that names the company, so a row of another company is neither read nor changed. The repository
 * methods turn SQL errors into domain errors, while the free functions on the VAT tables hand the
 * SQL layer's error on unchanged. Where several statements belong together they run in one
 * immediate transaction, and an early return leaves before the commit.
 */
#include "modules/vat/store.hpp"

#include <map>
#include <utility>

#include "core/clock.hpp"
#include "core/make_date.hpp"
#include "http/row_holders.hpp"
#include "modules/ledger/public/reads.hpp"
#include "modules/relations/public/lookup.hpp"

#include "shared/records_columns.hpp"
#include "shared/settings.hpp"
#include "sql/conditions.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace storage_sqlite {

namespace {

// Any failure of the SQL layer reaches callers as Storage with that layer's own text.
using support::lift;
using support::storage_error;

constexpr std::string_view get_sql = "SELECT * FROM vat_codes WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view list = "SELECT * FROM vat_codes WHERE company_id = ?1 ORDER BY id";
// The numbers ?1 to ?6 stand for the same values here and in the update statement, so both methods
// bind their arguments in one order. A column added to one needs the same position in the other.
constexpr std::string_view create =
    "INSERT INTO vat_codes (company_id, id, description, rate, to_pay_account_id, "
    "to_claim_account_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view update =
    "UPDATE vat_codes SET description = ?3, rate = ?4, to_pay_account_id = ?5, "
    "to_claim_account_id = ?6 WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view delete_sql = "DELETE FROM vat_codes WHERE company_id = ?1 AND id = ?2";

}  // namespace

namespace vat {

core::DomainResult<VatCode> row_to_vat_code(const sqlite::Row& row) { return lift(sql::read_row<VatCode>(row)); }

}  // namespace vat

// An unknown id is a success holding an empty optional, not a NotFound; only a failed query or an
// unreadable row is an error. The caller decides what absence means.
core::DomainResult<std::optional<VatCode>> VatRepository::get_vat_code(std::string_view company_id,
                                                                       std::string_view id) const {
    auto row = lift(pool_->query_optional(get_sql, company_id, id));
    if (!row) return std::unexpected(row.error());
    return lift(sql::read_optional_row<VatCode>(*row));
}

core::DomainResult<std::vector<VatCode>> VatRepository::list_vat_codes(std::string_view company_id) const {
    auto rows = lift(pool_->query(list, company_id));
    if (!rows) return std::unexpected(rows.error());
    return lift(sql::read_rows<VatCode>(*rows));
}

// The insert does not look for an existing code first: a row the table's constraints refuse comes
// back as a Storage error, like any other SQL failure.
core::DomainResult<void> VatRepository::create_vat_code(const VatCode& vat_code) const {
    auto conn = pool_->acquire();
    if (!conn) return std::unexpected(storage_error(conn.error()));
    auto changed =
        (*conn)->execute(create, vat_code.company_id, vat_code.id, vat_code.description, vat_code.rate.to_string(),
                         vat_code.to_pay_account_id, vat_code.to_claim_account_id);
    if (!changed) return std::unexpected(storage_error(changed.error()));
    return {};
}

core::DomainResult<void> VatRepository::update_vat_code(const VatCode& vat_code) const {
    auto conn = pool_->acquire();
    if (!conn) return std::unexpected(storage_error(conn.error()));
    auto changed =
        (*conn)->execute(update, vat_code.company_id, vat_code.id, vat_code.description, vat_code.rate.to_string(),
                         vat_code.to_pay_account_id, vat_code.to_claim_account_id);
    if (!changed) return std::unexpected(storage_error(changed.error()));
    // SQLite counts the rows matched by the WHERE, even when the new values equal the old ones.
    // Zero therefore means that the company has no such code, not that nothing differed.
    if (*changed == 0) return std::unexpected(core::DomainError::not_found("VatCode", vat_code.id));
    return {};
}

// Runs two checks and the delete as one unit. An error of either helper is returned as it came,
// before the code's row is touched. The delete's row count is not examined, so unlike an update, a
// count of zero is no error at this step.
core::DomainResult<void> VatRepository::delete_vat_code(std::string_view company_id, std::string_view id) const {
    auto conn = pool_->acquire();
    if (!conn) return std::unexpected(storage_error(conn.error()));
    // An immediate transaction takes SQLite's write lock at once, so no other connection can write
    // between the checks below and the delete. The helpers must get this transaction's connection
    // for that to hold.
    auto transaction = sqlite::Transaction::begin_immediate(**conn);
    if (!transaction) return std::unexpected(storage_error(transaction.error()));
    if (auto unnamed = api::require_unnamed(transaction->connection(), api::named_kind::vat_code, company_id, id);
        !unnamed) {
        return unnamed;
    }
    if (auto released = api::release_named(transaction->connection(), api::named_kind::vat_code, company_id, id);
        !released) {
        return released;
    }
    auto changed = transaction->connection().execute(delete_sql, company_id, id);
    if (!changed) return std::unexpected(storage_error(changed.error()));
    if (auto committed = transaction->commit(); !committed) return std::unexpected(storage_error(committed.error()));
    return {};
}

}  // namespace storage_sqlite

namespace vat::store {

namespace {

constexpr std::string_view insert_period_sql =
    "INSERT INTO vat_rate_periods (company_id, vat_code_id, rate, valid_from, valid_to, description) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
// The WHERE part is built at run time and placed between this head and the order text, which is
// why the latter starts with a space.
constexpr std::string_view list_periods_head = "SELECT * FROM vat_rate_periods";
constexpr std::string_view list_periods_order = " ORDER BY vat_code_id, valid_from DESC";
// Here ?1 is the period's id and ?2 the company, the reverse of the neighbouring statements;
// delete_rate_period binds in this order.
constexpr std::string_view delete_period_sql = "DELETE FROM vat_rate_periods WHERE id = ?1 AND company_id = ?2";
// Both bounds are inclusive and a NULL end is open. When periods overlap, the latest start wins:
// with one open period from 2019-01-01 and another from 2024-01-01 to 2024-12-31, 2024-06-01 gets
// the second and 2025-01-01 the first again. Dates are bound as text, so they must be in a form
// that sorts by time, such as YYYY-MM-DD.
constexpr std::string_view effective_sql =
    "SELECT rate, valid_from, valid_to FROM vat_rate_periods WHERE company_id = ?1 AND vat_code_id = ?2 "
    "AND valid_from <= ?3 AND (valid_to IS NULL OR valid_to >= ?3) ORDER BY valid_from DESC LIMIT 1";
// On a conflict with a unique key the old row is removed and the new one written whole, so a
// reference or snapshot left out this time does not survive from the earlier mark. The filing time
// is ?8 although it stands fifth among the values, so it must be bound last.
constexpr std::string_view mark_sql =
    "INSERT OR REPLACE INTO vat_return_status (company_id, fiscal_year, period_type, period_number, filed_at, "
    "filed_by, reference, rubrieken_json) VALUES (?1, ?2, ?3, ?4, ?8, ?5, ?6, ?7)";
constexpr std::string_view unmark_sql =
    "DELETE FROM vat_return_status WHERE company_id = ?1 AND fiscal_year = ?2 AND period_type = ?3 "
    "AND period_number = ?4";
constexpr std::string_view list_filed_sql =
    "SELECT period_type, period_number, filed_at, filed_by, reference, rubrieken_json FROM vat_return_status "
    "WHERE company_id = ?1 AND fiscal_year = ?2 ORDER BY period_type, period_number";
// The order matters to rules::group_boxes, which makes one box per run of equal rubriek: unsorted
// rows would split a box in two.
constexpr std::string_view list_boxes_sql =
    "SELECT rubriek, account_id, description FROM ob_rubriek_mapping WHERE company_id = ?1 "
    "ORDER BY rubriek, account_id";
constexpr std::string_view clear_box_sql = "DELETE FROM ob_rubriek_mapping WHERE company_id = ?1 AND rubriek = ?2";
constexpr std::string_view insert_box_sql =
    "INSERT INTO ob_rubriek_mapping (company_id, rubriek, account_id, description) VALUES (?1, ?2, ?3, ?4)";

// A missing end date stays nullopt and is stored as NULL, which effective_sql reads as a period
// without end.
std::optional<std::string> date_text(const std::optional<core::Date>& date) {
    return date ? std::optional<std::string>(date->to_string()) : std::nullopt;
}

}  // namespace

// Overlap with periods already stored is not checked here; effective_sql settles it when a date is
// looked up. The rate is bound as decimal text, so it does not pass through a binary
// floating-point number.
sqlite::Result<void> insert_rate_period(sqlite::Pool& pool, std::string_view company_id, const RatePeriodBody& period) {
    auto changed = pool.execute(insert_period_sql, company_id, period.vat_code_id, period.rate.to_string(),
                                period.valid_from.to_string(), date_text(period.valid_to), period.description);
    if (!changed) return std::unexpected(std::move(changed.error()));
    return {};
}

sqlite::Result<std::vector<RatePeriod>> list_rate_periods(sqlite::Pool& pool, std::string_view company_id,
                                                          const std::optional<std::string>& vat_code_id) {
    storage_sqlite::Conditions conditions;
    // These conditions use plain "?" marks, so values are bound in the order they are added. The
    // company comes first and is unconditional; without a code id the list covers all codes of the
    // company.
    conditions.add("company_id = ?", company_id);
    conditions.add_if(vat_code_id, "vat_code_id = ?");
    auto rows = storage_sqlite::query_rows(
        pool, storage_sqlite::bind_statement(list_periods_head, conditions, list_periods_order));
    if (!rows) return std::unexpected(std::move(rows.error()));
    return sql::read_rows<RatePeriod>(*rows);
}

// Returns false when the company has no period with this id, which includes an id that belongs to
// another company.
sqlite::Result<bool> delete_rate_period(sqlite::Pool& pool, std::string_view company_id, std::int64_t id) {
    auto changed = pool.execute(delete_period_sql, id, company_id);
    if (!changed) return std::unexpected(std::move(changed.error()));
    return *changed > 0;
}

// An empty optional means that no period covers the date, the case rules::fallback_rate answers
// with the code's own rate.
sqlite::Result<std::optional<PeriodMatch>> effective_period(sqlite::Pool& pool, std::string_view company_id,
                                                            std::string_view vat_code_id, std::string_view date) {
    auto row = pool.query_optional(effective_sql, company_id, vat_code_id, date);
    if (!row) return std::unexpected(std::move(row.error()));
    return sql::read_optional_row<PeriodMatch>(*row);
}

// The filing time is the clock's at the moment of this call, so marking a period again also renews
// it.
sqlite::Result<void> mark_filed(sqlite::Pool& pool, std::string_view company_id, const MarkFiledBody& body,
                                const std::optional<std::string>& filed_by,
                                const std::optional<std::string>& rubrieken_json) {
    auto changed = pool.execute(mark_sql, company_id, body.fiscal_year, body.period_type, body.period_number, filed_by,
                                body.reference, rubrieken_json, core::clock::now_sql_text());
    if (!changed) return std::unexpected(std::move(changed.error()));
    return {};
}

sqlite::Result<bool> unmark_filed(sqlite::Pool& pool, std::string_view company_id, const ReturnStatusQuery& period) {
    auto changed = pool.execute(unmark_sql, company_id, period.fiscal_year, period.period_type, period.period_number);
    if (!changed) return std::unexpected(std::move(changed.error()));
    return *changed > 0;
}

sqlite::Result<std::vector<FiledReturnRow>> list_filed(sqlite::Pool& pool, std::string_view company_id,
                                                       std::int32_t fiscal_year) {
    auto rows = pool.query(list_filed_sql, company_id, fiscal_year);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return sql::read_rows<FiledReturnRow>(*rows);
}

sqlite::Result<std::vector<BoxAccountRow>> list_box_accounts(sqlite::Pool& pool, std::string_view company_id) {
    auto rows = pool.query(list_boxes_sql, company_id);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return sql::read_rows<BoxAccountRow>(*rows);
}

// Replaces the whole account set of one box: the old rows go first, then one row per account is
// written. An empty list therefore just clears the box. The description is repeated on each row,
// so whichever row sorts first gives group_boxes the same text.
sqlite::Result<void> replace_box_accounts(sqlite::Pool& pool, std::string_view company_id, std::string_view rubriek,
                                          const std::vector<std::string>& account_ids, std::string_view description) {
    auto conn = pool.acquire();
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto transaction = sqlite::Transaction::begin_immediate(**conn);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    // The statements go through the connection that holds the transaction. Run through the pool
    // instead, they could land on another connection, outside the transaction.
    if (auto cleared = (*conn)->execute(clear_box_sql, company_id, rubriek); !cleared) {
        return std::unexpected(std::move(cleared.error()));
    }
    for (const auto& account_id : account_ids) {
        if (auto inserted = (*conn)->execute(insert_box_sql, company_id, rubriek, account_id, description); !inserted) {
            return std::unexpected(std::move(inserted.error()));
        }
    }
    return transaction->commit();
}

}  // namespace vat::store

namespace vat::store {

// Sums the lines booked from 1 January to 31 December of the given year, both days included. A
// year that make_date cannot turn into a date is returned as its error before the ledger is read.
core::DomainResult<ledger::reads::Balance> kor_turnover_of_calendar_year(sqlite::Pool& pool,
                                                                         std::string_view company_id,
                                                                         std::int32_t calendar_year) {
    const auto first = core::make_date(calendar_year, 1, 1);
    if (!first) return std::unexpected(first.error());
    const auto last = core::make_date(calendar_year, 12, 31);
    if (!last) return std::unexpected(last.error());
    ledger::reads::LineFilter filter;
    filter.company_id = std::string(company_id);
    // The threshold is the law's, per calendar year: the booking dates decide, whatever fiscal
    // year holds them, and an opening (period 0) carries no turnover of its own.
    filter.from = *first;
    filter.to = *last;
    filter.first_period = 1;
    // Turnover is chosen by the first digit of the account number: 8000 counts, 1800 does not.
    filter.account_prefixes = {"8"};
    filter.in_chart_only = true;
    return ledger::reads::total(pool, filter);
}

sqlite::Result<void> set_setting(sqlite::Pool& pool, std::string_view company_id, std::string_view key,
                                 std::string_view value) {
    // A row without a description gets an empty one, as rows written here always did.
    return storage_sqlite::write_setting(pool, company_id, key, value, "", storage_sqlite::DescriptionWrite::FillNull);
}

// Joins booked lines to the tax identity of their relation in memory: one ledger read, one read of
// the company's relations, then a lookup per line. Lines keep the ledger's order and none is
// dropped for want of a relation.
core::DomainResult<std::vector<IcpLine>> icp_lines(sqlite::Pool& pool, std::string_view company_id, core::Date first,
                                                   core::Date last, const std::vector<std::string>& accounts) {
    // No accounts means no lines. Returning here keeps the result independent of how the ledger
    // read treats an empty account list.
    if (accounts.empty()) return std::vector<IcpLine>{};
    ledger::reads::LineFilter filter;
    filter.company_id = std::string(company_id);
    // The listing is filed per calendar quarter: the booking dates decide, not the fiscal year.
    filter.from = first;
    filter.to = last;
    // Period 0 holds the opening balances a year carries in, no supply of its own.
    filter.first_period = 1;
    filter.accounts = accounts;
    auto found = ledger::reads::lines(pool, filter);
    if (!found) return std::unexpected(std::move(found.error()));
    auto relations = ::relations::lookup::tax_identities(pool, company_id);
    if (!relations) return std::unexpected(std::move(relations.error()));
    // The map holds pointers into the relations vector, which must stay alive and unchanged until
    // the loop below ends.
    std::map<std::string, const ::relations::lookup::TaxIdentity*, std::less<>> by_id;
    for (const auto& relation : *relations) by_id.emplace(relation.id, &relation);
    std::vector<IcpLine> lines;
    lines.reserve(found->size());
    for (auto& line : *found) {
        IcpLine out;
        out.account_id = std::move(line.account_id);
        out.debit_credit = std::string(formats::to_string(line.side));
        out.amount = line.value;
        // A line without a relation, or with an id not found among the relations, is still listed;
        // its name, country and tax number keep the values a new IcpLine starts with.
        if (line.relation_id) {
            if (auto relation = by_id.find(*line.relation_id); relation != by_id.end()) {
                out.relation_name = relation->second->name;
                out.tax_registration_country = relation->second->tax_registration_country;
                out.tax_ident = relation->second->tax_ident;
            }
        }
        // Moved only now because the lookup above still reads the id. It is carried over even when
        // no relation was found.
        out.relation_id = std::move(line.relation_id);
        lines.push_back(std::move(out));
    }
    return lines;
}

}  // namespace vat::store
