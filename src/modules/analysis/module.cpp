#include <cstdint>
#include <vector>

#include "http/module_registry.hpp"
#include "modules/analysis/routes.hpp"
#include "modules/analysis/store.hpp"
#include "modules/analysis/time.hpp"
#include "modules/companies/public/recorded_minutes.hpp"
#include "modules/ledger/public/writer.hpp"

namespace modules::analysis {

// Adds the module's routers at their prefixes, hands the company dashboard its reader of the
// recorded time, and has a reversal carry the tags of the lines it reverses, in its own booking's
// transaction: booking and reversal then cancel in every pivot, as they do in the books.
void install(api::ModuleRegistry& registry) {
    registry.declare_permission("analysis.manage", "data", 4, "Analyse-dimensies + waardes beheren");
    registry.own_tables({{"analysis_dimensions", api::TableRows::company},
                         {"analysis_values", api::TableRows::company},
                         {"transaction_line_analysis", api::TableRows::company},
                         {"time_entries", api::TableRows::company}});
    ::companies::register_month_minutes_reader(&::analysis::time::minutes_in_month);
    registry.declare(::ledger::BookingHookDeclaration{
        .stage = ::ledger::BookingStage::Audit,
        .name = "analysis_reversal_tags",
        .hook = [](::ledger::BookingEvent& event) -> core::DomainResult<void> {
            if (event.kind != ::ledger::BookingKind::Reversal || !event.booking.reverses_id) return {};
            std::vector<std::int64_t> lines;
            for (const auto& line : event.booking.lines) lines.push_back(line.line_nr);
            return ::analysis::store::copy_line_tags(event.connection, event.booking.company_id,
                                                     *event.booking.reverses_id, event.booking.id, lines);
        }});
    registry.nest("/api/v1/analysis", routes::analysis::router());
    registry.nest("/api/v1/time-entries", routes::time_entries::router());
}

}  // namespace modules::analysis
