#pragma once
// The accounts an integration's configuration books on, judged against the company's chart before
// the configuration is stored: a draft that names an account the chart lacks is refused at every
// confirmation, so such a configuration is refused once, when it is saved.

#include <span>
#include <string_view>

#include "modules/integrations/public/integrations.hpp"

namespace integrations {

// Refuses a configuration the company's chart cannot book, Config with reason "account_missing":
// first for the account members (the catalogue entry's and `provider_fields`' fields of kind
// account) whose text the chart lacks, naming them in `member` and their texts in `account`; else
// for the entry's roles the configuration names no account for where the chart holds none of the
// role's accounts, naming them in `role` and their members in `member`. Lists are comma-separated
// in field order. A member that is no text names nothing. An account member's text is found by the
// one rule of shared/named_ids.hpp and, where only its text without the surrounding white space
// is an account, rewritten to that account's id. Storage when the chart cannot be read.
[[nodiscard]] Result<void> check_config_accounts(sqlite::Pool& pool, std::string_view company_id,
                                                 const CatalogEntry* entry, std::span<const FieldSpec> provider_fields,
                                                 json::Value& config);

}  // namespace integrations
