#include "modules/annual_report/proposals.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/decimal.hpp"
#include "core/text.hpp"
#include "http/guards.hpp"
#include "modules/annual_report/figures_routes.hpp"
#include "modules/annual_report/routes.hpp"
#include "modules/chart/public/rules.hpp"
#include "modules/ledger/public/accounts.hpp"
#include "modules/ledger/public/reads.hpp"
#include "sql/repository_support.hpp"

namespace {

using core::Decimal;
using core::DomainError;
using storage_sqlite::support::storage_error;

struct RgsPrefix {
    std::string_view prefix;
    std::string_view section_label;
};

constexpr std::array<RgsPrefix, 23> rgs_prefixes = {{
    {"BMvaMva", "Materiele vaste activa"},
    {"BVrd", "Voorraden"},
    {"BVorHad", "Handelsdebiteuren"},
    {"BVorOva", "Overlopende activa"},
    {"BLimBan", "Liquide middelen"},
    {"BLimKas", "Liquide middelen"},
    {"BEivKap", "Eigen vermogen"},
    {"BLasLan", "Langlopende schulden"},
    {"BSchCre", "Handelscrediteuren"},
    {"BSchBep", "Belastingen en premies sociale verzekeringen"},
    {"BSchOva", "Overige schulden en overlopende passiva"},
    {"WOmzNet", "Netto-omzet"},
    {"WKpr", "Kostprijs van de omzet"},
    {"WAfs", "Afschrijvingen"},
    {"WHui", "Huisvestingskosten"},
    {"WKaa", "Administratie- en advieskosten"},
    {"WKas", "Kantoorkosten"},
    {"WVkk", "Verkoopkosten"},
    {"WAkpAko", "Algemene kosten"},
    {"WAko", "Algemene kosten"},
    {"WBed", "Vervoerskosten"},
    {"WFbeRba", "Financiele baten"},
    {"WFlsRla", "Financiele lasten"},
}};

// Exchange results are financial too: the shipped charts hold them as "Koerswinst" and
// "Koersverlies", which the first digit of their numbers would place elsewhere.
constexpr std::array<std::string_view, 4> financial_income_words = {"rentebaten", "rente ontvangen",
                                                                    "rente-opbrengsten", "koerswinst"};
constexpr std::array<std::string_view, 6> financial_cost_words = {"rentelasten", "rente betaald",      "bankkosten",
                                                                  "bankrente",   "rente verschuldigd", "koersverlies"};
constexpr std::array<std::string_view, 9> housing_words = {
    "huur", "bedrijfsruimte", "opslagruimte", "pand", "kantoorruimte", "energie", "stroom", "gas", "water"};
constexpr std::array<std::string_view, 6> advice_words = {"accountant", "accountantskosten", "advieskosten",
                                                          "boekhouder", "notaris",           "juridisch advies"};
constexpr std::array<std::string_view, 12> transport_words = {
    "kilometer", "kilometers", "brandstof",  "benzine", "diesel",    "auto",
    "leaseauto", "vervoer",    "reiskosten", "parkeer", "ov-kosten", "openbaar vervoer"};
constexpr std::array<std::string_view, 6> selling_words = {"reclame", "marketing",     "advertenties",
                                                           "beurs",   "representatie", "verkoopbevordering"};
constexpr std::array<std::string_view, 7> office_words = {
    "telefoon", "internet", "abonnementen", "porto", "drukwerk", "kantoorbenodigdheden", "office"};
constexpr std::array<std::string_view, 2> depreciation_words = {"afschrijving", "afschrijvingen"};
constexpr std::array<std::string_view, 3> general_words = {"verzekering", "assurantie", "polis"};

// Order matters: "autoverzekering" is a transport cost before it is an insurance.
constexpr std::array<annual_report::KeywordRule, 9> keyword_rules = {{
    {"Financiele baten", financial_income_words},
    {"Financiele lasten", financial_cost_words},
    {"Huisvestingskosten", housing_words},
    {"Administratie- en advieskosten", advice_words},
    {"Vervoerskosten", transport_words},
    {"Verkoopkosten", selling_words},
    {"Kantoorkosten", office_words},
    {"Afschrijvingen", depreciation_words},
    {"Algemene kosten", general_words},
}};

constexpr std::array<std::string_view, 10> first_digit_labels = {
    "Materiele vaste activa", "Vlottende activa",       "Kortlopende schulden", "Voorraden",   "Overige bedrijfskosten",
    "Lonen en salarissen",    "Overige bedrijfskosten", "Prive-mutaties",       "Netto-omzet", "Eigen vermogen"};

// The categories the shipped charts give their accounts, lower-cased, and the section each points
// to; a word narrows a category several sections share (the first rule of a category whose word
// the lower-cased description holds, or that has none, speaks). Of a rule's labels the first the
// company has a section of is taken: the layout has no personnel section, so wages and social
// charges fall to the general costs unless the company made one.
struct CategoryRule {
    std::string_view category;
    std::string_view word;  // empty: any account of the category
    std::array<std::string_view, 3> labels;
};

constexpr std::array<CategoryRule, 30> category_rules = {{
    {"vaste activa", "", {"Materiele vaste activa"}},
    {"liquide middelen", "", {"Liquide middelen"}},
    {"vorderingen", "debiteur", {"Handelsdebiteuren"}},
    {"vorderingen", "", {"Overlopende activa"}},
    {"voorraad", "", {"Voorraden"}},
    {"btw", "voorbelasting", {"Te vorderen Omzetbelasting"}},
    {"btw", "", {"Belastingen en premies sociale verzekeringen"}},
    {"schulden kort", "crediteur", {"Handelscrediteuren"}},
    {"schulden kort", "loonheffing", {"Belastingen en premies sociale verzekeringen"}},
    {"schulden kort", "", {"Overige schulden en overlopende passiva"}},
    {"schulden lang", "", {"Langlopende schulden"}},
    {"eigen vermogen", "", {"Eigen vermogen"}},
    {"inkoop", "", {"Kostprijs van de omzet"}},
    {"omzet", "", {"Netto-omzet"}},
    {"opbrengsten financieel", "", {"Financiele baten"}},
    {"kosten \xE2\x80\x94 huisvesting", "", {"Huisvestingskosten"}},
    {"kosten \xE2\x80\x94 vastgoed", "", {"Huisvestingskosten"}},
    {"kosten \xE2\x80\x94 voertuig", "", {"Vervoerskosten"}},
    {"kosten \xE2\x80\x94 reizen", "", {"Vervoerskosten"}},
    {"kosten \xE2\x80\x94 kantoor", "", {"Kantoorkosten"}},
    {"kosten \xE2\x80\x94 communicatie", "", {"Kantoorkosten"}},
    {"kosten \xE2\x80\x94 software", "", {"Kantoorkosten"}},
    {"kosten \xE2\x80\x94 marketing", "", {"Verkoopkosten"}},
    {"kosten \xE2\x80\x94 financieel", "", {"Financiele lasten"}},
    {"kosten \xE2\x80\x94 afschrijvingen", "", {"Afschrijvingen"}},
    {"kosten \xE2\x80\x94 algemeen", "accountant", {"Administratie- en advieskosten"}},
    {"kosten \xE2\x80\x94 algemeen", "", {"Algemene kosten"}},
    {"kosten \xE2\x80\x94 opleiding", "", {"Algemene kosten"}},
    {"kosten \xE2\x80\x94 personeel", "", {"Personeelskosten", "Lonen en salarissen", "Algemene kosten"}},
    // A tax account of the balance sheet is a tax debt; one of the profit and loss goes under the
    // tax line, which the automatic mapping finds by its group rather than by a label.
    {"belastingen", "", {"Belastingen en premies sociale verzekeringen"}},
}};

struct SectionRef {
    std::int64_t id = 0;
    std::string label;
    std::string parent;
};

// Lower-cased label to section. `later_wins` decides which of two sections whose labels differ
// only in case a label finds.
class SectionIndex {
public:
    void add(SectionRef section, bool later_wins) {
        std::string key = core::to_lower(section.label);
        if (later_wins) {
            by_label_.insert_or_assign(std::move(key), std::move(section));
        } else {
            by_label_.try_emplace(std::move(key), std::move(section));
        }
    }
    [[nodiscard]] const SectionRef* find(std::string_view label) const {
        auto found = by_label_.find(core::to_lower(label));
        return found == by_label_.end() ? nullptr : &found->second;
    }
    [[nodiscard]] bool empty() const { return by_label_.empty(); }

private:
    std::unordered_map<std::string, SectionRef> by_label_;
};

std::string text_of(const sqlite::Row& row, std::string_view column) {
    return row.get<std::string>(column).value_or("");
}

constexpr std::string_view sections_sql =
    "SELECT id, label, parent FROM annual_report_sections WHERE company_id = ?1 ORDER BY id";

SectionIndex index_sections(const std::vector<sqlite::Row>& rows, bool later_wins) {
    SectionIndex index;
    for (const auto& row : rows) {
        index.add(SectionRef{row.get<std::int64_t>("id").value_or(0), text_of(row, "label"), text_of(row, "parent")},
                  later_wins);
    }
    return index;
}

struct SuggestionRule {
    std::string scope;
    std::string prefix;
    std::string account_type;
    std::string section_label;
    std::int64_t priority = 0;
};

// The rule that speaks for an account: the longest prefix, then a company rule over a global
// one, then the higher priority; on a full tie the rule read later.
const SuggestionRule* best_rule(const std::vector<SuggestionRule>& rules, std::string_view account_id,
                                std::string_view account_type) {
    const SuggestionRule* best = nullptr;
    const auto key = [](const SuggestionRule& rule) {
        return std::tuple{rule.prefix.size(), rule.scope == "company", rule.priority};
    };
    for (const SuggestionRule& rule : rules) {
        if (!account_id.starts_with(rule.prefix)) continue;
        if (rule.account_type != "any" && rule.account_type != account_type) continue;
        if (best == nullptr || key(*best) <= key(rule)) best = &rule;
    }
    return best;
}

// A balance account belongs to a section of the balance sheet, a profit-and-loss account to one of
// the profit and loss: whatever its number, description or code says, the other statement never
// takes it (the report would leave it out and its total would not be the books').
bool fits(const SectionRef* section, ledger::AccountType type) {
    if (section == nullptr) return false;
    return section->parent.starts_with("balance_") == (type == ledger::AccountType::Balance);
}

json::Value proposal(const SectionRef& section, std::string_view confidence, std::string reason) {
    json::Value out = json::Value::object();
    out["section_id"] = section.id;
    out["section_label"] = section.label;
    out["confidence"] = confidence;
    out["reason"] = std::move(reason);
    return out;
}

constexpr std::string_view equity_label = "Eigen vermogen";

// A result account of the category "Belastingen", or one whose description names the corporate
// tax: the company's tax on its own result, which the report takes after the result before tax.
bool is_tax_on_the_result(const ledger::LedgerAccount& account) {
    if (account.category && core::to_lower(core::trim(*account.category)) == "belastingen") return true;
    return core::to_lower(account.description).find("vennootschapsbelasting") != std::string::npos;
}

// The accounts whose posted lines of some fiscal year do not net to nothing: the figures a report
// of that year would show.
core::DomainResult<std::unordered_set<std::string>> accounts_holding_a_balance(sqlite::Pool& pool,
                                                                               std::string_view company) {
    auto years = ledger::reads::booked_years(pool, company);
    if (!years) return std::unexpected(std::move(years.error()));
    std::unordered_set<std::string> holding;
    for (const std::int32_t year : *years) {
        ledger::reads::LineFilter filter;
        filter.company_id = std::string(company);
        filter.fiscal_year = year;
        filter.oversized = ledger::reads::Oversized::left_out;
        auto sums = ledger::reads::balances(pool, filter, ledger::reads::Grouping::account);
        if (!sums) return std::unexpected(std::move(sums.error()));
        for (const auto& sum : *sums) {
            auto net = sum.net();
            if (!net) return std::unexpected(std::move(net.error()));
            if (!net->is_zero()) holding.insert(sum.account_id);
        }
    }
    return holding;
}

}  // namespace

namespace annual_report {

core::DomainResult<std::vector<ledger::LedgerAccount>> chart_accounts(std::shared_ptr<sqlite::Pool> pool,
                                                                      std::string_view company) {
    const ledger::LedgerRepository ledger(std::move(pool));
    std::vector<ledger::LedgerAccount> all;
    storage_sqlite::PaginationParams page;
    page.sort_by = "id";
    page.sort_dir = "asc";
    page.per_page = 500;
    for (;; ++page.page) {
        auto found = ledger.list_accounts(company, ledger::AccountFilter{}, page);
        if (!found) return std::unexpected(std::move(found.error()));
        const bool last = found->items.size() < page.per_page;
        for (auto& account : found->items) all.push_back(std::move(account));
        if (last) return all;
    }
}

std::optional<std::string_view> rgs_section_label(std::string_view rgs_code) {
    const RgsPrefix* best = nullptr;
    for (const RgsPrefix& row : rgs_prefixes) {
        if (!rgs_code.starts_with(row.prefix)) continue;
        if (best == nullptr || row.prefix.size() > best->prefix.size()) best = &row;
    }
    if (best == nullptr) return std::nullopt;
    return best->section_label;
}

std::optional<KeywordMatch> keyword_section(std::string_view lowered_description) {
    for (const KeywordRule& rule : keyword_rules) {
        for (std::string_view keyword : rule.keywords) {
            if (lowered_description.find(keyword) != std::string_view::npos) {
                return KeywordMatch{rule.section_label, keyword};
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> first_digit_section_label(std::string_view account_id) {
    if (account_id.empty() || account_id.front() < '0' || account_id.front() > '9') return std::nullopt;
    return first_digit_labels[static_cast<std::size_t>(account_id.front() - '0')];
}

std::span<const std::string_view> category_section_labels(std::string_view category,
                                                          std::string_view lowered_description) {
    const std::string lowered = core::to_lower(core::trim(category));
    for (const CategoryRule& rule : category_rules) {
        if (rule.category != lowered) continue;
        if (!rule.word.empty() && lowered_description.find(rule.word) == std::string_view::npos) continue;
        const auto filled = std::find(rule.labels.begin(), rule.labels.end(), std::string_view{});
        return std::span<const std::string_view>(rule.labels.begin(), filled);
    }
    return {};
}

}  // namespace annual_report

namespace routes::annual_report {

api::HandlerResult suggest_mappings(api::Context& ctx) {
    const std::string company(ctx.company_id());
    auto section_rows = ctx.pool().query(sections_sql, company);
    if (!section_rows) return std::unexpected(storage_error(section_rows.error()));
    const SectionIndex sections = index_sections(*section_rows, false);
    auto accounts = ::annual_report::chart_accounts(ctx.state().pool, company);
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    auto stored_rules = chart::account_rules::suggestions(ctx.pool(), company, true);
    if (!stored_rules) return std::unexpected(stored_rules.error());
    std::vector<SuggestionRule> rules;
    rules.reserve(stored_rules->size());
    for (auto& rule : *stored_rules) {
        rules.push_back(SuggestionRule{std::move(rule.scope), std::move(rule.prefix), std::move(rule.account_type),
                                       std::move(rule.section_label), rule.priority});
    }
    json::Value answer = json::Value::object();
    for (const auto& account : *accounts) {
        if (sections.empty()) break;
        const std::string& id = account.id;
        std::optional<json::Value> found;
        if (const auto& code = account.rgs_code) {
            const std::string_view trimmed = core::trim(*code);
            if (!trimmed.empty()) {
                if (auto label = ::annual_report::rgs_section_label(trimmed)) {
                    if (const SectionRef* section = sections.find(*label); fits(section, account.account_type)) {
                        found = proposal(*section, "high",
                                         "RGS " + std::string(trimmed) + " \xE2\x86\x92 " + section->label);
                    }
                }
            }
        }
        if (!found) {
            if (const auto& category = account.category) {
                const std::string_view trimmed = core::trim(*category);
                if (!trimmed.empty()) {
                    if (const SectionRef* section = sections.find(trimmed); fits(section, account.account_type)) {
                        found = proposal(*section, "medium", "Categorie '" + std::string(trimmed) + "'");
                    }
                }
            }
        }
        if (!found) {
            if (const SuggestionRule* rule = best_rule(rules, id, formats::to_string(account.account_type))) {
                if (const SectionRef* section = sections.find(rule->section_label);
                    fits(section, account.account_type)) {
                    found = proposal(
                        *section, rule->scope == "company" ? "medium" : "low",
                        "Prefix '" + rule->prefix + "' \xE2\x86\x92 " + section->label + " (" + rule->scope + ")");
                }
            }
        }
        if (found) answer[id] = std::move(*found);
    }
    return api::json_response(answer);
}

api::HandlerResult reclassify_suggestions(api::Context& ctx, api::Query<json::OptionalFiscalYearQuery> query) {
    const std::string company(ctx.company_id());
    const std::int32_t year = query->fiscal_year.value_or(core::clock::today_utc().year());
    auto section_rows = ctx.pool().query(sections_sql, company);
    if (!section_rows) return std::unexpected(storage_error(section_rows.error()));
    const SectionIndex sections = index_sections(*section_rows, false);
    auto mapping_rows = ctx.pool().query(
        "SELECT sa.account_id, sa.section_id, s.label FROM annual_report_section_accounts sa JOIN "
        "annual_report_sections s ON s.id = sa.section_id AND s.company_id = sa.company_id WHERE sa.company_id = ?1",
        company);
    if (!mapping_rows) return std::unexpected(storage_error(mapping_rows.error()));
    std::unordered_map<std::string, std::pair<std::int64_t, std::string>> current;
    for (const auto& row : *mapping_rows) {
        current.insert_or_assign(text_of(row, "account_id"),
                                 std::pair{row.get<std::int64_t>("section_id").value_or(0), text_of(row, "label")});
    }
    auto accounts = ::annual_report::chart_accounts(ctx.state().pool, company);
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    // The year's figure as every report shows it: posted lines only, base amounts where stored.
    ledger::reads::LineFilter filter;
    filter.company_id = company;
    filter.fiscal_year = year;
    auto sums = ledger::reads::balances(ctx.pool(), filter, ledger::reads::Grouping::account);
    if (!sums) return std::unexpected(std::move(sums.error()));
    std::unordered_map<std::string, Decimal> balances;
    for (const auto& sum : *sums) {
        auto net = sum.net();
        if (!net) return std::unexpected(std::move(net.error()));
        balances.emplace(sum.account_id, *net);
    }
    std::vector<std::pair<Decimal, json::Value>> items;
    for (const auto& account : *accounts) {
        const std::string& id = account.id;
        const std::string& description = account.description;
        const auto match = ::annual_report::keyword_section(core::to_lower(description));
        if (!match) continue;
        const SectionRef* section = sections.find(match->section_label);
        if (!fits(section, account.account_type)) continue;
        const auto mapped = current.find(id);
        if (mapped != current.end() && mapped->second.first == section->id) continue;
        const auto balance_found = balances.find(id);
        const Decimal balance = balance_found == balances.end() ? Decimal{} : balance_found->second;
        json::Value item = json::Value::object();
        item["account_id"] = id;
        item["description"] = description;
        item["account_type"] = formats::to_string(account.account_type);
        item["net_balance"] = balance.to_string();
        item["net_abs"] = balance.abs().to_string();
        item["current_section_id"] = mapped == current.end() ? json::Value(nullptr) : json::Value(mapped->second.first);
        item["current_section_label"] =
            mapped == current.end() ? json::Value(nullptr) : json::Value(mapped->second.second);
        item["suggested_section_id"] = section->id;
        item["suggested_section_label"] = section->label;
        item["suggested_section_parent"] = section->parent;
        item["matched_keyword"] = match->keyword;
        items.emplace_back(balance.abs(), std::move(item));
    }
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    json::Value list = json::Value::array();
    for (auto& [weight, item] : items) list.push_back(std::move(item));
    json::Value answer = json::Value::object();
    answer["fiscal_year"] = year;
    answer["count"] = static_cast<std::int64_t>(items.size());
    answer["items"] = std::move(list);
    return api::json_response(answer);
}

api::HandlerResult auto_assign_mappings(api::Context& ctx, api::Json<::annual_report::AutoAssignBody>) {
    const std::string& company = ctx.company_id();  // "report.custom" judged there by the route
    // The chart, the stakeholders' accounts and the balances are read before the write
    // transaction, so no other connection is asked for while the write lock is held.
    auto accounts = ::annual_report::chart_accounts(ctx.state().pool, company);
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    auto named_equity = ::annual_report::figures::stakeholder_equity_accounts(ctx.pool(), company);
    if (!named_equity) return std::unexpected(std::move(named_equity.error()));
    auto holding = accounts_holding_a_balance(ctx.pool(), company);
    if (!holding) return std::unexpected(std::move(holding.error()));
    auto connection = ctx.pool().acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    sqlite::Connection& db = **connection;
    // The mapped set is read inside the write transaction, so a mapping stored meanwhile by another
    // request cannot leave an account in two sections.
    auto transaction = sqlite::Transaction::begin_immediate(db);
    if (!transaction) return std::unexpected(storage_error(transaction.error()));
    auto mapped_rows = db.query(
        "SELECT account_id, section_id FROM annual_report_section_accounts WHERE company_id = ?1 ORDER BY "
        "section_id",
        company);
    if (!mapped_rows) return std::unexpected(storage_error(mapped_rows.error()));
    // Account to the section it is mapped to (the first by id of several), this run's mappings
    // added as they are planned.
    std::unordered_map<std::string, std::int64_t> section_of;
    for (const auto& row : *mapped_rows) {
        section_of.try_emplace(text_of(row, "account_id"), row.get<std::int64_t>("section_id").value_or(0));
    }
    const std::size_t already_mapped = section_of.size();
    auto section_rows = db.query(sections_sql, company);
    if (!section_rows) return std::unexpected(storage_error(section_rows.error()));
    const SectionIndex sections = index_sections(*section_rows, true);
    if (sections.empty()) return std::unexpected(DomainError::validation("error.annual_report.no_sections"));
    // The fixed assets name the account their depreciation accumulates on beside the asset's own.
    auto asset_rows = db.query(
        "SELECT DISTINCT accumulated_depreciation_account_id AS accumulated, asset_account_id AS asset FROM "
        "fixed_assets WHERE company_id = ?1 AND accumulated_depreciation_account_id IS NOT NULL AND "
        "asset_account_id IS NOT NULL ORDER BY 1, 2",
        company);
    if (!asset_rows) return std::unexpected(storage_error(asset_rows.error()));
    std::unordered_map<std::string, std::vector<std::string>> assets_of;
    for (const auto& row : *asset_rows) assets_of[text_of(row, "accumulated")].push_back(text_of(row, "asset"));
    std::vector<std::pair<std::string, std::int64_t>> planned;
    std::int64_t no_match = 0;
    // The account's kind speaks first: of what its code, category, description and number point
    // to, only a section of its own statement is taken (98000 "Vennootschapsbelasting" is no
    // equity because its number starts with a 9).
    const auto derive = [&](const ledger::LedgerAccount& account) -> const SectionRef* {
        const auto own = [&](std::string_view label) -> const SectionRef* {
            const SectionRef* section = sections.find(label);
            return fits(section, account.account_type) ? section : nullptr;
        };
        // A partner's capital and current account are his part of the equity, whatever their
        // numbers say (05000 is no fixed asset because it starts with a 0).
        if (named_equity->contains(account.id)) {
            if (const SectionRef* section = own(equity_label)) return section;
        }
        if (account.rgs_code) {
            if (auto label = ::annual_report::rgs_section_label(*account.rgs_code)) return own(*label);
        }
        const std::string lowered = core::to_lower(account.description);
        if (account.category) {
            const std::string_view category = core::trim(*account.category);
            if (const SectionRef* named = category.empty() ? nullptr : own(category)) return named;
            for (std::string_view label : ::annual_report::category_section_labels(category, lowered)) {
                if (const SectionRef* section = own(label)) return section;
            }
        }
        // The keyword rules point to sections of the profit and loss: a balance account whose
        // description names a cost ("afschrijving", "huur") is no cost.
        if (account.account_type == ledger::AccountType::ProfitLoss && !lowered.empty()) {
            if (auto match = ::annual_report::keyword_section(lowered)) return own(match->section_label);
        }
        auto label = ::annual_report::first_digit_section_label(account.id);
        return label ? own(*label) : nullptr;
    };
    // The sections this run lays down where the company has none to take an account, by group.
    std::unordered_map<std::string_view, std::int64_t> made;
    const auto section_in = [&](std::string_view parent, std::string_view label) -> core::DomainResult<std::int64_t> {
        if (auto found = made.find(parent); found != made.end()) return found->second;
        auto saved = db.query_optional(
            "INSERT INTO annual_report_sections (company_id, parent, sort_order, label, show_detail, calculated) "
            "SELECT ?1, ?2, COALESCE(MAX(sort_order), 0) + 10, ?3, 0, 0 FROM annual_report_sections WHERE "
            "company_id = ?1 AND parent = ?2 RETURNING id",
            company, parent, label);
        if (!saved) return std::unexpected(storage_error(saved.error()));
        if (!saved->has_value()) return std::unexpected(DomainError::internal("section not stored"));
        const std::int64_t id = (*saved)->get_at<std::int64_t>(0).value_or(0);
        made.emplace(parent, id);
        return id;
    };
    const auto tax_line = [&]() -> core::DomainResult<std::int64_t> {
        for (const auto& row : *section_rows) {
            if (text_of(row, "parent") == "pl_tax") return row.get<std::int64_t>("id").value_or(0);
        }
        return section_in("pl_tax", "Belastingen");
    };
    // The section an account goes to, if any: a tax on the result under the tax line; else
    // what derive finds; else, for an account that holds a balance, the layout's catch-all of its
    // statement (the sheet then places a debit balance among the receivables), laid down when the
    // company has none, so that no figure of the books stays out of the report unseen.
    const auto place = [&](const ledger::LedgerAccount& account) -> core::DomainResult<std::optional<std::int64_t>> {
        const bool result_account = account.account_type == ledger::AccountType::ProfitLoss;
        if (result_account && is_tax_on_the_result(account)) return tax_line();
        if (const SectionRef* section = derive(account)) return section->id;
        if (!holding->contains(account.id)) return std::optional<std::int64_t>();
        const std::string_view parent = result_account ? "pl_expenses" : "balance_liabilities";
        const std::string_view label = result_account ? "Algemene kosten" : "Overige schulden en overlopende passiva";
        if (const SectionRef* section = sections.find(label); fits(section, account.account_type)) return section->id;
        return section_in(parent, label);
    };
    const auto plan = [&](const std::string& account, std::int64_t section) {
        planned.emplace_back(account, section);
        section_of.emplace(account, section);
    };
    // An account a fixed asset's depreciation accumulates on waits for the asset's own account,
    // whose section it then joins, so that the asset stands at its book value.
    std::vector<const ledger::LedgerAccount*> depreciation;
    for (const auto& account : *accounts) {
        if (section_of.contains(account.id)) continue;
        if (assets_of.contains(account.id)) {
            depreciation.push_back(&account);
            continue;
        }
        auto section = place(account);
        if (!section) return std::unexpected(std::move(section.error()));
        if (*section) {
            plan(account.id, **section);
        } else {
            ++no_match;
        }
    }
    for (const ledger::LedgerAccount* account : depreciation) {
        std::optional<std::int64_t> with_asset;
        for (const std::string& asset : assets_of.at(account->id)) {
            if (auto found = section_of.find(asset); found != section_of.end()) {
                with_asset = found->second;
                break;
            }
        }
        if (!with_asset) {
            auto section = place(*account);
            if (!section) return std::unexpected(std::move(section.error()));
            with_asset = *section;
        }
        if (with_asset) {
            plan(account->id, *with_asset);
        } else {
            ++no_match;
        }
    }
    std::stable_sort(planned.begin(), planned.end());
    for (const auto& [account, section] : planned) {
        auto saved = db.execute(
            "INSERT OR IGNORE INTO annual_report_section_accounts (company_id, section_id, account_id, sort_order) "
            "VALUES (?1, ?2, ?3, 0)",
            company, section, account);
        if (!saved) return std::unexpected(storage_error(saved.error()));
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(storage_error(committed.error()));
    json::Value answer = json::Value::object();
    answer["status"] = "ok";
    answer["added"] = static_cast<std::int64_t>(planned.size());
    answer["skipped_already_mapped"] = static_cast<std::int64_t>(already_mapped);
    answer["skipped_no_match"] = no_match;
    return api::json_response(answer);
}

}  // namespace routes::annual_report
