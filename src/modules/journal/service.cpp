/*
 * Hands each call to the matching ledger function and narrows the answer: a booked record becomes
 * its id, an update keeps only success or failure, and an error travels on. The functions that
 * take a storage object run on its pool, while the `_in` functions stay on the connection they are
 * given, so their caller decides when to commit. Nothing is kept between calls.
 */
#include "modules/journal/service.hpp"

namespace journal::service {

namespace {

core::DomainResult<std::int64_t> number_of(core::DomainResult<ledger::Booked> booked) {
    // `booked` is taken by value, so its error can be moved out and a ledger result can be passed
    // straight in.
    if (!booked) return std::unexpected(std::move(booked.error()));
    return booked->id;
}

}  // namespace

core::DomainResult<std::int64_t> create_transaction(const storage_sqlite::SqliteStorage& storage,
                                                    const storage_sqlite::Transaction& transaction) {
    return number_of(ledger::book(*storage.pool(), transaction));
}

core::DomainResult<std::int64_t> create_transaction_in(sqlite::Connection& connection,
                                                       const storage_sqlite::Transaction& transaction) {
    return number_of(ledger::book_in(connection, transaction));
}

core::DomainResult<std::int64_t> create_transactions_in(sqlite::Connection& connection,
                                                        std::span<const storage_sqlite::Transaction> transactions) {
    // The batch call already yields a plain number, so it does not go through number_of.
    return ledger::book_all_in(connection, transactions);
}

core::DomainResult<std::int64_t> create_reversal(const storage_sqlite::SqliteStorage& storage,
                                                 const storage_sqlite::Transaction& reversal) {
    return number_of(ledger::reverse(*storage.pool(), reversal));
}

core::DomainResult<void> update_transaction(const storage_sqlite::SqliteStorage& storage,
                                            const storage_sqlite::Transaction& transaction) {
    auto updated = ledger::update(*storage.pool(), transaction);
    if (!updated) return std::unexpected(std::move(updated.error()));
    return {};
}

core::DomainResult<void> delete_transaction(const storage_sqlite::SqliteStorage& storage, std::string_view company_id,
                                            std::int64_t id) {
    return ledger::remove(*storage.pool(), company_id, id);
}

}  // namespace journal::service
