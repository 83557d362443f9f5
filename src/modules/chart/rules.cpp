/*
 * Decides, without touching storage, whether a rule's scope is complete, which fiscal year a date
 * belongs to and which rule table a kind names, and supplies the built-in default rules. The
 * functions do not call each other and share no mutable state. The two default lists are
 * compile-time arrays handed out by reference, and the store's restore_defaults walks them in
 * array order.
 */
#include "modules/chart/rules.hpp"

namespace chart::rules {

core::DomainResult<void> check_scope(std::string_view scope, const std::optional<std::string>& company_id) {
    if (scope == "company") {
        if (company_id && !company_id->empty()) return {};
        return std::unexpected(core::DomainError::validation("scope='company' vereist company_id"));
    }
    // A company id given along with the global scope is accepted here; the store's inserts and
    // updates drop it through owner().
    if (scope == "global") return {};
    return std::unexpected(core::DomainError::validation("scope moet 'global' of 'company' zijn"));
}

std::int32_t fiscal_year_of(const core::Date& day, unsigned start_month) noexcept {
    const auto year = static_cast<std::int32_t>(day.year());
    // With start_month 7, 30 June 2024 has month 6 and gives 2023, while 1 July 2024 gives 2024.
    // With start_month 1 no month is smaller, so the calendar year comes back unchanged.
    return day.month() < start_month ? year - 1 : year;
}

std::optional<RuleTable> rule_kind(std::string_view kind) noexcept {
    if (kind == "suggestion") return RuleTable::suggestions;
    if (kind == "exclusion") return RuleTable::exclusions;
    return std::nullopt;
}

const std::array<DefaultSuggestion, 35>& default_suggestion_rules() noexcept {
    // The size is part of the return type, so a new row means changing 35 here and in the header.
    // A row too few would still compile and leave an entry of empty texts with priority 0.
    // Restoring recognises a stored row by prefix, account type and section label: a new label
    // here is added beside the old rule, while a new priority or note does not reach a database
    // that has the row.
    static constexpr std::array<DefaultSuggestion, 35> rows = {{
        {"00", "Balance", "Materiele vaste activa", 100, "Vaste activa"},
        {"06", "Balance", "Eigen vermogen", 100, "Kapitaalrekeningen"},
        {"07", "Balance", "Voorzieningen", 100, "Voorzieningen"},
        {"08", "Balance", "Langlopende schulden", 100, "Langlopende schulden"},
        {"10", "Balance", "Liquide middelen", 100, "Kas"},
        {"11", "Balance", "Liquide middelen", 100, "Bank"},
        {"12", "Balance", "Overlopende activa", 100, "Overlopende activa"},
        {"13", "Balance", "Handelsdebiteuren", 100, "Debiteuren"},
        {"14", "Balance", "Voorraden", 100, "Voorraden"},
        {"15", "Balance", "Te vorderen Omzetbelasting", 100, "OB-rekeningen"},
        {"16", "Balance", "Handelscrediteuren", 100, "Crediteuren"},
        {"17", "Balance", "Overige schulden en overlopende passiva", 100, "Kortlopende schulden"},
        {"18", "Balance", "Overige schulden en overlopende passiva", 100, "Overige"},
        {"19", "Balance", "Overige schulden en overlopende passiva", 100, "Overige"},
        {"30", "Balance", "Voorraden", 100, "Voorraad goederen"},
        {"40", "ProfitLoss", "Kostprijs van de omzet", 100, "Inkoop"},
        {"41", "ProfitLoss", "Kostprijs van de omzet", 100, "Inkoop diensten"},
        {"42", "ProfitLoss", "Kostprijs van de omzet", 100, "Inkoop materialen"},
        {"50", "ProfitLoss", "Kostprijs van de omzet", 100, "Inkoop"},
        {"51", "ProfitLoss", "Kostprijs van de omzet", 100, "Inkoop"},
        {"52", "ProfitLoss", "Kostprijs van de omzet", 100, "Inkoop"},
        {"70", "ProfitLoss", "Kostprijs van de omzet", 100, "Inkoopwaarde"},
        {"43", "ProfitLoss", "Huisvestingskosten", 100, "Huur, energie"},
        {"44", "ProfitLoss", "Administratie- en advieskosten", 100, "Accountant"},
        {"45", "ProfitLoss", "Kantoorkosten", 100, "Kantoor"},
        {"46", "ProfitLoss", "Vervoerskosten", 100, "Auto"},
        {"47", "ProfitLoss", "Verkoopkosten", 100, "Marketing"},
        {"48", "ProfitLoss", "Algemene kosten", 100, "Algemeen"},
        {"49", "ProfitLoss", "Afschrijvingen", 100, "Afschrijvingen"},
        {"80", "ProfitLoss", "Netto-omzet", 100, "Omzet"},
        {"90", "ProfitLoss", "Financiele baten", 100, "Rentebaten"},
        {"92", "ProfitLoss", "Financiele baten", 100, "Overige baten"},
        {"94", "ProfitLoss", "Financiele lasten", 100, "Rentelasten"},
        {"95", "ProfitLoss", "Financiele lasten", 100, "Overige lasten"},
        {"99", "ProfitLoss", "Algemene kosten", 50, "Fallback"},
    }};
    return rows;
}

const std::array<DefaultExclusion, 8>& default_exclusion_rules() noexcept {
    // Restoring recognises these by match type and pattern alone, so a changed target scope or
    // note reaches only databases without that pair.
    static constexpr std::array<DefaultExclusion, 8> rows = {{
        {"prefix", "999", "all", "Technische/afsluitrekeningen"},
        {"keyword", "resultaat huidig", "pl_all", "Resultaat huidig boekjaar"},
        {"keyword", "resultaat vorige", "pl_all", "Resultaat vorige boekjaren"},
        {"keyword", "winst huidig", "pl_all", "Winst huidig boekjaar"},
        {"keyword", "winst vorige", "pl_all", "Winst vorige boekjaren"},
        {"keyword", "verlies huidig", "pl_all", "Verlies huidig boekjaar"},
        {"keyword", "verlies vorige", "pl_all", "Verlies vorige boekjaren"},
        {"keyword", "uitzoeken", "pl_all", "Uitzoeken (suspense)"},
    }};
    return rows;
}

}  // namespace chart::rules
