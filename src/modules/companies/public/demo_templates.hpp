#pragma once
// The recurring booking template of the demo company. The templates module owns their table and
// builds on this one, so it hands the demo its writer at start-up.

#include <string>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace companies {

// A monthly template booked on day 1 of each month, first on `next_run_date` (YYYY-MM-DD).
struct DemoTemplate {
    std::string id;
    std::string company_id;
    std::string name;
    std::string description;
    std::string journal_id;
    std::string lines;  // the template's lines as JSON text
    std::string relation_id;
    std::string next_run_date;
};

// Adds the template unless a template with its id exists (in any company); returns whether it
// was added. Storage on failure. Must be thread-safe.
using DemoTemplateWriter = core::DomainResult<bool> (*)(sqlite::Pool& pool, const DemoTemplate& demo);

// Installs the writer of the demo template and returns the one it replaces (nullptr: none, and
// seeding the demo company fails with an Internal error before it writes anything). Meant for
// start-up and tests; thread-safe.
DemoTemplateWriter register_demo_template_writer(DemoTemplateWriter writer) noexcept;

}  // namespace companies
