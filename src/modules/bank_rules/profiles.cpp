#include "modules/bank_rules/profiles.hpp"

#include "modules/bank_rules/store.hpp"

namespace bank_rules::profiles {

using import_export::bank::csv_bank::BankProfile;
using import_export::bank::csv_bank::CsvLayout;

sqlite::Result<std::optional<BankProfile>> find_profile(sqlite::Pool& pool, std::string_view id) {
    return store::find_profile(pool, id);
}

CsvLayout layout_for(sqlite::Pool& pool, std::string_view id) {
    auto profile = store::find_profile(pool, id);
    if (!profile || !*profile) return CsvLayout::default_layout();
    return import_export::bank::csv_bank::layout_from_profile(**profile);
}

}  // namespace bank_rules::profiles
