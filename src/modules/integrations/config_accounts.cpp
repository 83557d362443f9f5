/*
 * Judges the accounts a configuration names against the company's chart and rewrites those that
 * match only once trimmed. The member names are gathered first, then the chart is read once for
 * every candidate id; the rewriting, the missing-account check and the role check all use that one
 * answer, while an account's kind is asked of the ledger member by member. The rewriting has to
 * come before the checks, since they read the configuration afresh.
 */
#include "modules/integrations/config_accounts.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/text.hpp"
#include "modules/ledger/public/master_data.hpp"

namespace integrations {

namespace {

// The text the configuration holds at `member`; none when it holds no text there.
std::optional<std::string> configured_account(const json::Value& config, std::string_view member) {
    if (!config.is_object()) return std::nullopt;
    const auto found = config.find(member);
    if (found == config.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

void add_listed(std::string& list, std::string_view item) {
    if (!list.empty()) list += ',';
    list += item;
}

bool chart_holds(const std::vector<std::string>& held, std::string_view account) {
    return std::find(held.begin(), held.end(), account) != held.end();
}

}  // namespace

Result<void> check_config_accounts(sqlite::Pool& pool, std::string_view company_id, const CatalogEntry* entry,
                                   std::span<const FieldSpec> provider_fields, json::Value& config) {
    std::vector<std::string> members;
    std::vector<std::pair<std::string, formats::AccountType>> typed;  // the members that take one kind
    // Takes each member once, by field id. The catalogue entry's fields go in first, so where the
    // provider declares the same field again, the entry's declaration settles whether a kind is
    // demanded and the provider's is passed over.
    const auto take_accounts = [&](std::span<const FieldSpec> fields) {
        for (const FieldSpec& field : fields) {
            if (field.kind != FieldKind::Account) continue;
            if (std::find(members.begin(), members.end(), field.id) == members.end()) {
                members.push_back(field.id);
                if (field.account_type) typed.emplace_back(field.id, *field.account_type);
            }
        }
    };
    if (entry != nullptr) take_accounts(entry->config_fields);
    take_accounts(provider_fields);

    // One read of the chart for every account that could decide.
    std::vector<std::string> wanted;
    for (const std::string& member : members) {
        auto account = configured_account(config, member);
        if (!account) continue;
        const std::string_view trimmed = core::trim(*account);
        // Both spellings are looked up: " 1000 " adds "1000" and " 1000 ", while "1000" adds only
        // itself. The trimmed text is a view into `account`, so it is copied into the list before
        // the move on the next line.
        if (!trimmed.empty() && trimmed.size() != account->size()) wanted.emplace_back(trimmed);
        wanted.push_back(std::move(*account));
    }
    if (entry != nullptr) {
        for (const AccountRole& role : entry->account_roles) {
            wanted.insert(wanted.end(), role.accounts.begin(), role.accounts.end());
        }
    }
    if (wanted.empty()) return {};
    std::sort(wanted.begin(), wanted.end());
    // std::unique drops only neighbouring duplicates, hence the sort before it.
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    auto held = accounts_in_chart(pool, company_id, wanted);
    if (!held) return std::unexpected(std::move(held.error()));

    // The row of exactly the text first, else the one without its surrounding blanks.
    for (const std::string& member : members) {
        // A copy of the text, so `trimmed` still points at live characters while config[member] is
        // overwritten.
        const auto account = configured_account(config, member);
        if (!account || chart_holds(*held, *account)) continue;
        const std::string_view trimmed = core::trim(*account);
        if (!trimmed.empty() && chart_holds(*held, trimmed)) config[member] = std::string(trimmed);
    }
    std::string missing_members;
    std::string missing_accounts;
    for (const std::string& member : members) {
        const auto account = configured_account(config, member);
        if (!account || chart_holds(*held, *account)) continue;
        add_listed(missing_members, member);
        add_listed(missing_accounts, *account);
    }
    if (!missing_members.empty()) {
        return std::unexpected(IntegrationError::config("configured accounts not in the chart: " + missing_accounts)
                                   .with("reason", "account_missing")
                                   .with("member", missing_members)
                                   .with("account", missing_accounts));
    }
    // A configured account of the other kind books revenue on the bank, or money on a cost account.
    for (const auto& [member, type] : typed) {
        const auto account = configured_account(config, member);
        if (!account || account->empty()) continue;
        auto fits = ::ledger::require_account_of_type(pool, company_id, member, *account, type);
        if (fits) continue;
        // Only a Validation error says that the account does not fit. Another kind means the
        // question could not be answered, and blaming the configuration for that would mislead the
        // user.
        if (fits.error().kind() != core::DomainError::Kind::Validation) {
            return std::unexpected(IntegrationError::storage(fits.error().to_string()));
        }
        return std::unexpected(IntegrationError::config("configured account " + *account + " of " + member + " is no " +
                                                        std::string(formats::to_string(type)) + " account")
                                   .with("reason", "account_wrong_kind")
                                   .with("member", member)
                                   .with("account", *account)
                                   .with("expected", std::string(formats::to_string(type))));
    }
    if (entry == nullptr) return {};
    // `missing_members` is empty from here on, as the check above returned otherwise, so the role
    // check can fill it again.
    std::string missing_roles;
    for (const AccountRole& role : entry->account_roles) {
        // Text at the role's member settles the role, whether or not the chart holds the role's
        // own accounts.
        if (configured_account(config, role.member)) continue;
        // One account is enough: for a role listing 8000 and 8010, a chart with only 8010 passes.
        const bool found = std::any_of(role.accounts.begin(), role.accounts.end(),
                                       [&](const std::string& account) { return chart_holds(*held, account); });
        if (found) continue;
        add_listed(missing_roles, role.role);
        add_listed(missing_members, role.member);
    }
    if (missing_roles.empty()) return {};
    return std::unexpected(IntegrationError::config("the chart holds no account for: " + missing_roles)
                               .with("reason", "account_missing")
                               .with("role", missing_roles)
                               .with("member", missing_members));
}

}  // namespace integrations
