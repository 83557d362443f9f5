#include <atomic>

#include "modules/exports/public/template_rows.hpp"
#include "modules/exports/store.hpp"

namespace exports {

namespace {

std::atomic<TemplateRowsReader> template_rows_reader{nullptr};

}  // namespace

TemplateRowsReader register_template_rows_reader(TemplateRowsReader reader) noexcept {
    return template_rows_reader.exchange(reader);
}

namespace store {

core::DomainResult<std::vector<sqlite::Row>> template_rows(sqlite::Pool& pool, std::string_view company_id) {
    const TemplateRowsReader reader = template_rows_reader.load();
    if (reader == nullptr) {
        return std::unexpected(core::DomainError::internal("no reader of booking templates is installed"));
    }
    return reader(pool, company_id);
}

}  // namespace store

}  // namespace exports
