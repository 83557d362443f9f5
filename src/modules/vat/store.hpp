#pragma once
// VAT codes of a company (table vat_codes): read and written as single statements.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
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
    // Rewrites description, rate and accounts; succeeds when no row matches; Storage on failure.
    [[nodiscard]] core::DomainResult<void> update_vat_code(const VatCode& vat_code) const;
    // Deletes the code; succeeds when no row matches; Storage on failure.
    [[nodiscard]] core::DomainResult<void> delete_vat_code(std::string_view company_id, std::string_view id) const;

protected:
    std::shared_ptr<sqlite::Pool> pool_;
};

}  // namespace storage_sqlite
