/*
 * Answers the reading side of a booking list straight from the pool and flips the private flag of
 * one booking. The count and the page share one filter clause, so for the same filter they select
 * the same rows; the debit totals are looked up by booking id. The reads share no transaction, so
 * a booking stored between two calls can show in one and not in the other. The toggle alone
 * writes, inside a transaction of its own.
 */
#include "modules/ledger/public/client_view.hpp"

#include <string>
#include <utility>

#include "modules/ledger/stored_amounts.hpp"
#include "sql/repository_support.hpp"

namespace ledger::client_view {

namespace {

using storage_sqlite::support::storage_error;

// The clause is one of three fixed texts; nothing of the request reaches the statement text.
std::string_view clause(PrivacyFilter filter) {
    switch (filter) {
        // Starts with a space and AND because it is appended to a WHERE condition; it binds
        // nothing, so the parameter numbers after it stay as they are.
        case PrivacyFilter::PrivateOnly: return " AND is_private = 1";
        case PrivacyFilter::BusinessOnly: return " AND is_private = 0";
        case PrivacyFilter::All: break;
    }
    return "";
}

}  // namespace

core::DomainResult<std::int64_t> booking_count(sqlite::Pool& pool, std::string_view company_id, PrivacyFilter filter) {
    auto row = pool.query_optional(
        "SELECT COUNT(*) FROM transactions WHERE company_id = ?1" + std::string(clause(filter)), company_id);
    if (!row) return std::unexpected(storage_error(row.error()));
    if (!*row) return 0;
    auto count = (*row)->get_at<std::int64_t>(0);
    if (!count) return std::unexpected(storage_error(count.error()));
    return *count;
}

core::DomainResult<std::vector<reads::BookingHead>> booking_page(sqlite::Pool& pool, std::string_view company_id,
                                                                 PrivacyFilter filter, std::int64_t limit,
                                                                 std::int64_t offset) {
    // The id breaks ties between bookings of one date; without it their order could differ between
    // pages, and a booking could be repeated or missed. Limit 50 with offset 100 gives the 101st
    // to the 150th booking.
    auto rows =
        pool.query("SELECT id, date, journal_id, description, is_private FROM transactions WHERE company_id = ?1" +
                       std::string(clause(filter)) + " ORDER BY date DESC, id DESC LIMIT ?2 OFFSET ?3",
                   company_id, limit, offset);
    if (!rows) return std::unexpected(storage_error(rows.error()));
    std::vector<reads::BookingHead> heads;
    heads.reserve(rows->size());
    for (const auto& row : *rows) {
        auto id = row.get<std::int64_t>("id");
        // A row without a readable id is left out, so a page can hold fewer heads than its limit;
        // the other columns fall back to empty text or not private.
        if (!id) continue;
        heads.push_back(reads::BookingHead{
            *id, row.get<std::string>("date").value_or(""), row.get<std::string>("journal_id").value_or(""),
            row.get<std::string>("description").value_or(""), row.get<std::int64_t>("is_private").value_or(0) != 0});
    }
    return heads;
}

// A booking without a debit line gets no entry, not a zero; an id given twice counts once, as IN
// only tests membership.
core::DomainResult<std::map<std::int64_t, core::DomainResult<core::Decimal>>> debit_totals(
    sqlite::Pool& pool, std::string_view company_id, std::span<const std::int64_t> ids) {
    std::map<std::int64_t, core::DomainResult<core::Decimal>> totals;
    if (ids.empty()) return totals;
    std::string statement =
        "SELECT transaction_id, amount FROM transaction_lines WHERE company_id = ?1 AND debit_credit = 'Debit' AND "
        "transaction_id IN (";
    std::vector<sqlite::Value> params;
    params.reserve(ids.size() + 1);
    params.emplace_back(std::string(company_id));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Parameter 1 is the company, so the ids 7 and 9 become ?2,?3. Each id uses up a bound
        // variable, so SQLite's limit on these also limits the list.
        statement += (i == 0 ? "?" : ",?") + std::to_string(i + 2);
        params.emplace_back(ids[i]);
    }
    statement += ")";
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    auto rows = (*connection)->query_values(statement, params);
    if (!rows) return std::unexpected(storage_error(rows.error()));
    for (const auto& row : *rows) {
        auto id = row.get_at<std::int64_t>(0);
        if (!id) return std::unexpected(storage_error(id.error()));
        // Each amount by the ledger's rule: one that does not read fails its booking's total,
        // which no other line can mend, and leaves the other bookings' totals as they are.
        auto& total = totals.try_emplace(*id, core::Decimal{}).first->second;
        if (!total) continue;
        auto amount = reads::read_amount(row.at(1), "amount");
        if (!amount) {
            total = std::unexpected(storage_error(amount.error()));
            continue;
        }
        auto sum = total->checked_add(*amount);
        if (!sum) {
            total = std::unexpected(core::DomainError::storage(std::string(reads::total_out_of_range)));
            continue;
        }
        *total = *sum;
    }
    return totals;
}

core::DomainResult<std::optional<bool>> toggle_private(sqlite::Pool& pool, std::string_view company_id,
                                                       std::int64_t id) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    // The write lock is taken before the flag is read. Otherwise two toggles at once could both
    // read 0 and both set out to write 1, where two flips should end at 0.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(storage_error(transaction.error()));
    auto row =
        (*connection)
            ->query_optional("SELECT is_private FROM transactions WHERE company_id = ?1 AND id = ?2", company_id, id);
    if (!row) return std::unexpected(storage_error(row.error()));
    if (!*row) return std::optional<bool>{};
    // 0 becomes 1 and any other stored number becomes 0, in step with booking_page, which shows a
    // nonzero flag as private.
    const std::int64_t now_private = (*row)->get_at<std::int64_t>(0).value_or(1) == 0 ? 1 : 0;
    auto written = (*connection)
                       ->execute("UPDATE transactions SET is_private = ?1 WHERE company_id = ?2 AND id = ?3",
                                 now_private, company_id, id);
    if (!written) return std::unexpected(storage_error(written.error()));
    if (auto committed = transaction->commit(); !committed) return std::unexpected(storage_error(committed.error()));
    return std::optional<bool>{now_private == 1};
}

}  // namespace ledger::client_view
