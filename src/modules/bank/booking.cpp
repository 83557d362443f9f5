#include "modules/bank/booking.hpp"

#include <utility>

#include "modules/bank/foreign_settlement.hpp"
#include "modules/bank/rules.hpp"
#include "modules/bank/store.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "sql/repository_support.hpp"
#include "sql/write_lane.hpp"

namespace routes::bank {

namespace {

using core::DomainError;

// One line booked with its staging mark, in its own savepoint of the request's transaction.
// `requests`: the approval requests its booking opened.
core::DomainResult<bank_store::BookedLine> book_entry(sqlite::Connection& connection, std::string_view company_id,
                                                      const BookRequest& request,
                                                      const ::ledger::periods::YearDays& year, const BookEntry& entry,
                                                      const ::ledger::BookingOptions& options, std::int64_t& requests) {
    auto prepared = prepare_booking(company_id, request, entry);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    const std::string date = prepared->transaction.date.to_string();
    prepared->transaction.fiscal_year = request.fiscal_year;
    prepared->transaction.period_number = year.period_of(date).value_or(prepared->transaction.period_number);
    auto exists = ::ledger::account_exists(connection, company_id, entry.counter_account_id);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (!*exists) return std::unexpected(DomainError::not_found("LedgerAccount", entry.counter_account_id));
    const bank_store::StagedLineKey key{date, prepared->direction, entry.description,
                                        prepared->transaction.lines.front().amount};
    return bank_store::book_line(connection, company_id, key, [&](sqlite::Connection& db) {
        // The approval rules judge the booking inside this transaction; the line is booked
        // whatever they decide, held or not.
        ::ledger::Transaction transaction = prepared->transaction;
        // Read on this connection, so the invoice cannot change between its reading and the close.
        if (auto settled = settle_foreign_invoice(db, company_id, entry, transaction); !settled) {
            return core::DomainResult<std::int64_t>(std::unexpected(std::move(settled.error())));
        }
        auto booked = ::ledger::book_in(db, transaction, options);
        if (!booked) return core::DomainResult<std::int64_t>(std::unexpected(std::move(booked.error())));
        requests = booked->requests;
        return core::DomainResult<std::int64_t>(booked->id);
    });
}

}  // namespace

core::DomainResult<BookedEntries> book_entries(sqlite::Pool& pool, std::string_view company_id,
                                               const BookRequest& request, const ::ledger::periods::YearDays& year,
                                               const std::vector<::ledger::AuditRow>& request_rows,
                                               const std::optional<std::string>& requested_by) {
    BookedEntries outcome;
    auto written = sqlite::run_grouped_write(pool, [&](sqlite::Connection& connection) {
        // A write lane may run this again in a new transaction: each run starts over.
        outcome = BookedEntries{};
        for (const BookEntry& entry : request.entries) {
            // The request's audit row commits with the first line booked, so no booking of the
            // request is ever stored without it, not even one a later line's refusal leaves standing.
            const ::ledger::BookingOptions options{
                .audit_rows = outcome.transaction_ids.empty() ? request_rows : std::vector<::ledger::AuditRow>{},
                .approval_gate = true,
                .requested_by = requested_by};
            std::int64_t requests = 0;
            auto line = book_entry(connection, company_id, request, year, entry, options, requests);
            if (!line) {
                outcome.refusal = std::move(line.error());
                break;
            }
            outcome.transaction_ids.push_back(line->transaction_id);
            if (requests > 0) outcome.caught.push_back(line->transaction_id);
        }
        // A failure SQLite answers by rolling the whole transaction back took the lines before it
        // along: none of them is booked.
        if (!connection.in_transaction()) {
            outcome.transaction_ids.clear();
            outcome.caught.clear();
            return false;
        }
        return true;
    });
    if (!written) return std::unexpected(storage_sqlite::support::storage_error(written.error()));
    return outcome;
}

}  // namespace routes::bank
