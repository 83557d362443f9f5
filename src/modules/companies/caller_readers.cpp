#include "modules/companies/caller_readers.hpp"

#include <array>
#include <string_view>

#include "http/caller_directory.hpp"
#include "modules/companies/store.hpp"

namespace companies {

namespace store {

sqlite::Result<bool> company_exists(sqlite::Pool& pool, std::string_view id) {
    auto row = pool.query_optional("SELECT 1 FROM companies WHERE id = ?1", id);
    if (!row) return std::unexpected(std::move(row.error()));
    return row->has_value();
}

}  // namespace store

namespace caller_readers {

namespace {

// The table company_exists reads; its triggers move the access generation.
constexpr std::array<std::string_view, 1> company_reader_tables{"companies"};

}  // namespace

void provide() {
    api::provide_company_readers(
        api::CompanyReaders{.exists = &::companies::store::company_exists, .tables = company_reader_tables});
}

}  // namespace caller_readers

}  // namespace companies
