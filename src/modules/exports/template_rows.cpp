/*
 * Forwards a request for a company's booking template rows to whichever reader was installed in
 * the hook, and returns the internal error built here when there is none.
 */
#include "modules/exports/public/template_rows.hpp"

#include "core/hook.hpp"
#include "modules/exports/store.hpp"

namespace exports {

namespace {

// Constant initialisation makes the hook usable before dynamic initialisers run.
constinit core::Hook<TemplateRowsReader> template_rows_reader{
    [] { return core::DomainError::internal("no reader of booking templates is installed"); }};

}  // namespace

TemplateRowsReader register_template_rows_reader(TemplateRowsReader reader) noexcept {
    return template_rows_reader.install(reader);
}

namespace store {

core::DomainResult<std::vector<sqlite::Row>> template_rows(sqlite::Pool& pool, std::string_view company_id) {
    return template_rows_reader.call(pool, company_id);
}

}  // namespace store

}  // namespace exports
