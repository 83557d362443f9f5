/*
 * Fills one company with a fixed set of example books and reports how much it added. Constant
 * tables hold the accounts, journals and relations, demo_transactions spells out the bookings, and
 * seed_demo_company writes them so that whatever a booking names exists first: company row,
 * accounts, journals, relations, one setting, bookings, and last the recurring template. Each
 * booking passes through insert_demo_transaction, which dates it, has build_demo_lines turn its
 * specifications into ledger lines and hands the result to the ledger. The template goes through a
 * writer that must be registered beforehand; without one the seed stops at once.
 */
#include "modules/companies/demo.hpp"

#include <array>

#include "core/clock.hpp"
#include "core/decimal.hpp"
#include "core/hook.hpp"
#include "modules/companies/public/demo_templates.hpp"
#include "modules/companies/store.hpp"
#include "modules/ledger/public/accounts.hpp"
#include "modules/ledger/public/journals.hpp"
#include "modules/ledger/public/periods.hpp"
#include "modules/ledger/public/writer.hpp"
#include "modules/relations/public/repository.hpp"
#include "shared/settings.hpp"
#include "sql/repository_support.hpp"
#include "sql/table_rows.hpp"

namespace demo_fixture {

namespace {

using formats::AccountType;
using formats::DebitCredit;
using formats::JournalType;
using storage_sqlite::support::storage_error;

// Serves twice: as the hook's fallback and as the error the seed itself returns when it finds no
// writer, so both paths report the same text.
core::DomainError no_demo_template_writer() {
    return core::DomainError::internal("no writer of the demo template is installed");
}

// Shared by the whole process. constinit makes it ready before any dynamic initialisation runs, so
// a writer installed during start-up cannot be overwritten by a later constructor.
constinit core::Hook<companies::DemoTemplateWriter> demo_template_writer{&no_demo_template_writer};

// Used by both account 11001 and the BANK journal, which keeps the two descriptions equal.
constexpr std::string_view bank_description = "Bank INGB";

struct DemoAccount {
    std::string_view id;
    std::string_view description;
    AccountType type;
};
// The bookings and the template refer to these ids as plain text, so an id changed here must
// change there too. 80003 is also the value the seed writes into the ICP setting.
constexpr std::array<DemoAccount, 9> demo_accounts = {{
    {"11001", bank_description, AccountType::Balance},
    {"13010", "Debiteuren", AccountType::Balance},
    {"15020", "BTW af te dragen hoog", AccountType::Balance},
    {"15220", "Voorbelasting", AccountType::Balance},
    {"16010", "Crediteuren", AccountType::Balance},
    {"40100", "Kantoorartikelen", AccountType::ProfitLoss},
    {"40200", "Software / SaaS", AccountType::ProfitLoss},
    {"80002", "Verkoop hoog 21%", AccountType::ProfitLoss},
    {"80003", "Verkoop binnen EU", AccountType::ProfitLoss},
}};

struct DemoJournal {
    std::string_view id;
    std::string_view description;
    JournalType type;
};
// The bookings use the first three; MEMO gets no booking and is there for the user's own entries.
constexpr std::array<DemoJournal, 4> demo_journals = {{
    {"VERKOOP", "Verkoopboek", JournalType::Sales},
    {"INKOOP", "Inkoopboek", JournalType::Purchase},
    {"BANK", bank_description, JournalType::Bank},
    {"MEMO", "Memoriaal", JournalType::Memorial},
}};

// `country` is written twice by the seed, as the tax registration country and as the address
// country; `vat_number` becomes the relation's tax_ident and starts with that same country code.
struct DemoRelation {
    std::string_view id;
    std::string_view name;
    std::string_view country;
    std::string_view vat_number;
};
// These short names go into booking and template descriptions. The full names in demo_relations
// spell them out again, so a renamed supplier needs both places changed.
constexpr std::string_view stationer_short = "Kantoorplein";
constexpr std::string_view saas_short = "Parisian Cloud";
constexpr std::array<DemoRelation, 4> demo_relations = {{
    {"CUST-001", "Bakkerij Van Dijk BV", "NL", "NL001234567B01"},
    {"CUST-EU-001", "Schneider Handel GmbH", "DE", "DE987654321"},
    {"SUP-001", "Kantoorplein Nederland", "NL", "NL009876543B01"},
    {"SUP-EU-001", "Parisian Cloud SAS", "FR", "FR12345678901"},
}};

// Emptied in this order: lines before their bookings, and bookings and templates before the
// relations, journals and accounts they name. The company row and its settings are not listed, so
// they survive a wipe.
constexpr std::array<std::string_view, 6> wipe_tables = {"transaction_lines", "transactions", "booking_templates",
                                                         "relations",         "journals",     "ledger_accounts"};

// Takes the year from the UTC clock; a year outside 0 to 9999, which a YYYY-MM-DD date cannot
// hold, falls back to a fixed one.
std::int32_t demo_year() {
    const std::int32_t year = core::clock::today_utc().year();
    return year >= 0 && year <= 9999 ? year : 2026;
}

}  // namespace

// Debits equal credits in each booking, for instance 121.00 against 21.00 + 100.00. The list
// follows invoices and their payments, not the calendar (a May sale precedes a January purchase),
// so booking numbers do not follow dates. The lines hold views of string literals, which is why
// they stay valid after the return.
std::vector<DemoTransaction> demo_transactions() {
    constexpr auto D = DebitCredit::Debit;
    constexpr auto C = DebitCredit::Credit;
    std::vector<DemoTransaction> out;
    out.push_back({2,
                   15,
                   "VERKOOP",
                   "CUST-001 factuur 2025-001",
                   {{"13010", "121.00", "CUST-001", D, "INV-001"},
                    {"15020", "21.00", std::nullopt, C, std::nullopt},
                    {"80002", "100.00", "CUST-001", C, "INV-001"}}});
    // Settles the sale above: crediting 13010 with the same relation and reference INV-001 brings
    // that invoice to 121.00 - 121.00 = 0.
    out.push_back(
        {3,
         5,
         "BANK",
         "CUST-001 betaling INV-001",
         {{"11001", "121.00", std::nullopt, D, std::nullopt}, {"13010", "121.00", "CUST-001", C, "INV-001"}}});
    // A sale without a VAT line, booked on 80003. No later booking pays INV-002, so 2500.00 stays
    // open on 13010.
    out.push_back(
        {5,
         10,
         "VERKOOP",
         "CUST-EU-001 export invoice",
         {{"13010", "2500.00", "CUST-EU-001", D, "INV-002"}, {"80003", "2500.00", "CUST-EU-001", C, "INV-002"}}});
    // The net amount and the VAT add up to the payable: 82.64 + 17.36 = 100.00, which the next
    // booking pays in full from the bank.
    out.push_back({1,
                   20,
                   "INKOOP",
                   std::string(stationer_short) + " bestelling",
                   {{"40100", "82.64", "SUP-001", D, "OD-2025-42"},
                    {"15220", "17.36", std::nullopt, D, std::nullopt},
                    {"16010", "100.00", "SUP-001", C, "OD-2025-42"}}});
    out.push_back(
        {2,
         5,
         "BANK",
         std::string(stationer_short) + " betaling",
         {{"16010", "100.00", "SUP-001", D, "OD-2025-42"}, {"11001", "100.00", std::nullopt, C, std::nullopt}}});
    // Month and reference of three equal purchases, on 1 April, 1 May and 1 June. None is paid,
    // leaving 3 x 50.00 = 150.00 open on 16010.
    constexpr std::array<std::pair<unsigned, std::string_view>, 3> monthly = {
        {{4, "PAR-042"}, {5, "PAR-043"}, {6, "PAR-044"}}};
    for (const auto& [month, reference] : monthly) {
        out.push_back(
            {month,
             1,
             "INKOOP",
             std::string(saas_short) + " " + std::string(reference),
             {{"40200", "50.00", "SUP-EU-001", D, reference}, {"16010", "50.00", "SUP-EU-001", C, reference}}});
    }
    // Left unpaid on purpose of its description: 605.00 (500.00 + 105.00) remains a receivable
    // under INV-099.
    out.push_back({8,
                   20,
                   "VERKOOP",
                   "CUST-001 factuur 2025-099 (open)",
                   {{"13010", "605.00", "CUST-001", D, "INV-099"},
                    {"15020", "105.00", std::nullopt, C, std::nullopt},
                    {"80002", "500.00", "CUST-001", C, "INV-099"}}});
    return out;
}

// The description is pasted into the JSON without escaping, so saas_short must stay free of
// quotes, backslashes and control characters. Both lines carry 50.00, one debit and one credit, so
// the template balances.
std::string demo_template_lines() {
    const std::string description = std::string(saas_short) + " SaaS";
    return "[{\"account_id\":\"40200\",\"description\":\"" + description +
           "\",\"amount\":\"50.00\",\"debit_credit\":\"Debit\",\"relation_id\":\"SUP-EU-001\"},"
           "{\"account_id\":\"16010\",\"description\":\"" +
           description + "\",\"amount\":\"50.00\",\"debit_credit\":\"Credit\",\"relation_id\":\"SUP-EU-001\"}]";
}

std::vector<ledger::TransactionLine> build_demo_lines(std::span<const DemoLine> specifications,
                                                      std::string_view description, const core::Date& date) {
    std::vector<ledger::TransactionLine> lines;
    lines.reserve(specifications.size());
    std::int64_t number = 0;
    for (const auto& spec : specifications) {
        ledger::TransactionLine line;
        line.line_nr = ++number;
        line.account_id = std::string(spec.account_id);
        // The one reference fills two fields, doc_ref here and invoice_ref below; a line without a
        // reference, such as a VAT line, leaves both unset.
        if (spec.reference) line.doc_ref = std::string(*spec.reference);
        line.effective_date = date;
        line.description = std::string(description);
        auto amount = core::Decimal::parse(spec.amount);
        line.amount = amount ? *amount : core::Decimal::from_integer(0);
        line.debit_credit = spec.side;
        if (spec.relation_id) line.relation_id = std::string(*spec.relation_id);
        if (spec.reference) line.invoice_ref = std::string(*spec.reference);
        lines.push_back(std::move(line));
    }
    return lines;
}

core::DomainResult<void> insert_demo_transaction(const std::shared_ptr<sqlite::Pool>& pool, std::string_view company_id,
                                                 const DemoTransaction& transaction, std::int32_t year) {
    // Yields nothing for a day the calendar lacks: month 2, day 30 of 2026 is refused as "invalid
    // demo date 2026-2-30", without zero padding, before the ledger is touched.
    const auto date = core::Date::from_ymd(year, transaction.month, transaction.day);
    if (!date) {
        return std::unexpected(core::DomainError::validation("invalid demo date " + std::to_string(year) + "-" +
                                                             std::to_string(transaction.month) + "-" +
                                                             std::to_string(transaction.day)));
    }
    ledger::Transaction booking;
    booking.company_id = std::string(company_id);
    booking.journal_id = transaction.journal_id;
    booking.description = transaction.description;
    // The demo's calendar dates land in the company's own fiscal year and period that hold them.
    auto place = ledger::periods::period_holding(*pool, company_id, *date);
    if (!place) return std::unexpected(std::move(place.error()));
    booking.period_number = place->period_number;
    booking.fiscal_year = place->fiscal_year;
    booking.date = *date;
    booking.lines = build_demo_lines(transaction.lines, transaction.description, *date);
    // Demo data is made by the server for a demo company: it is not held for approval.
    auto stored = ledger::book(*pool, booking, {.approval_gate = false});
    if (!stored) return std::unexpected(std::move(stored.error()));
    return {};
}

core::DomainResult<companies::SeedSummary> seed_demo_company(const std::shared_ptr<sqlite::Pool>& pool,
                                                             std::string_view company_id, bool wipe) {
    // Refused before anything is written, so a missing writer leaves no half-seeded company.
    if (!demo_template_writer.installed()) return std::unexpected(no_demo_template_writer());
    companies::SeedSummary summary;
    // Each table is emptied by its own call, so a failure halfway leaves the earlier tables empty.
    // Only rows of this company go.
    if (wipe) {
        for (const auto table : wipe_tables) {
            auto wiped = storage_sqlite::table_rows::delete_company_rows(*pool, table, company_id);
            if (!wiped) return std::unexpected(storage_error(wiped.error()));
        }
    }

    // An existing company keeps its name and details; demo_company_name is used only for a row
    // created here.
    auto exists = companies::store::company_exists(*pool, company_id);
    if (!exists) return std::unexpected(storage_error(exists.error()));
    if (!*exists) {
        auto created = companies::store::create_company(*pool, company_id, demo_company_name);
        if (!created) return std::unexpected(storage_error(created.error()));
    }

    const ledger::LedgerRepository ledger(pool);
    // Rows are matched by id alone. An account that exists under the same id keeps its own
    // description and type and is not counted in the summary, and the same goes for journals and
    // relations below.
    for (const auto& account : demo_accounts) {
        auto found = ledger.account_exists(company_id, account.id);
        if (!found) return std::unexpected(std::move(found.error()));
        if (*found) continue;
        ledger::LedgerAccount record;
        record.company_id = std::string(company_id);
        record.id = std::string(account.id);
        record.description = std::string(account.description);
        record.account_type = account.type;
        if (auto created = ledger.create_account(record); !created) return std::unexpected(std::move(created.error()));
        ++summary.accounts;
    }

    const ::ledger::JournalRepository journals(pool);
    for (const auto& journal : demo_journals) {
        auto found = journals.get_journal(company_id, journal.id);
        if (!found) return std::unexpected(std::move(found.error()));
        if (*found) continue;
        ledger::Journal record{std::string(company_id), std::string(journal.id), std::string(journal.description),
                               journal.type};
        if (auto created = journals.create_journal(record); !created) {
            return std::unexpected(std::move(created.error()));
        }
        ++summary.journals;
    }

    const storage_sqlite::RelationRepository relations(pool);
    for (const auto& relation : demo_relations) {
        auto found = relations.relation_exists(company_id, relation.id);
        if (!found) return std::unexpected(std::move(found.error()));
        if (*found) continue;
        storage_sqlite::Relation record;
        record.company_id = std::string(company_id);
        record.id = std::string(relation.id);
        record.name = std::string(relation.name);
        record.tax_registration_country = std::string(relation.country);
        record.tax_ident = std::string(relation.vat_number);
        record.street_address.country = std::string(relation.country);
        if (auto created = relations.create_relation(record); !created) {
            return std::unexpected(std::move(created.error()));
        }
        ++summary.relations;
    }

    // The demo's EU sales stand on its own 80003, not on the shipped charts' 80400: its ICP
    // listing reads them through a setting of its own, unless the company already chose one.
    // Company "default" is left alone, as its value is every other company's default.
    if (company_id != "default") {
        auto own = storage_sqlite::own_setting(*pool, company_id, "icp_goods_accounts");
        if (!own) return std::unexpected(std::move(own.error()));
        if (!*own) {
            if (auto written = storage_sqlite::write_setting(*pool, company_id, "icp_goods_accounts", "80003");
                !written) {
                return std::unexpected(storage_error(written.error()));
            }
        }
    }

    const std::int32_t year = demo_year();
    // Has no existence check, unlike the steps before it: a second run without `wipe` reports 9
    // transactions but 0 accounts, journals and relations, and the books then hold each booking
    // twice.
    for (const auto& transaction : demo_transactions()) {
        if (auto stored = insert_demo_transaction(pool, company_id, transaction, year); !stored) {
            return std::unexpected(std::move(stored.error()));
        }
        ++summary.transactions;
    }

    // The first run date lies 15 days ahead, so a seed on 10 March gives 25 March; if that date
    // cannot be represented, today is used.
    const core::Date today = core::clock::today_utc();
    const companies::DemoTemplate demo{std::string(demo_template_id),
                                       std::string(company_id),
                                       std::string(saas_short) + " SaaS (maandelijks)",
                                       "Demo terugkerende boeking",
                                       "INKOOP",
                                       demo_template_lines(),
                                       "SUP-EU-001",
                                       today.add_days(15).value_or(today).to_string()};
    auto added = demo_template_writer.call(*pool, demo);
    if (!added) return std::unexpected(std::move(added.error()));
    // False means the template id was already taken, possibly by another company, and the summary
    // then counts no template.
    if (*added) ++summary.templates;
    return summary;
}

}  // namespace demo_fixture

namespace companies {

// The hook is local to this source file, so other modules can reach it only through this function.
DemoTemplateWriter register_demo_template_writer(DemoTemplateWriter writer) noexcept {
    return demo_fixture::demo_template_writer.install(writer);
}

}  // namespace companies
