#include "modules/exports/audit_content.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "core/clock.hpp"
#include "core/make_date.hpp"
#include "modules/exports/store.hpp"
#include "shared/settings.hpp"

namespace exports {

namespace {

// Lines are read for this many transactions at a time, so a year of a million lines never
// stands in memory twice (as database rows and as records).
constexpr std::size_t transactions_per_read = 20000;

xaf::XafExportRelation relation_of(RelationRow& row) {
    xaf::XafExportRelation out;
    out.cust_sup_id = std::move(row.id);
    out.cust_sup_name = std::move(row.name);
    out.tax_registration_country = row.tax_registration_country.value_or("");
    out.contact = std::move(row.contact);
    out.telephone = std::move(row.telephone);
    out.fax = std::move(row.fax);
    out.e_mail = std::move(row.email);
    out.website = std::move(row.website);
    out.commerce_nr = std::move(row.commerce_nr);
    out.tax_reg_ident = std::move(row.tax_ident);
    out.street_address = {row.street_address_street.value_or(""), row.street_address_city.value_or(""),
                          row.street_address_postal_code.value_or(""), row.street_address_country.value_or("")};
    if (row.postal_address_street || row.postal_address_city || row.postal_address_postal_code ||
        row.postal_address_country) {
        out.postal_address =
            xaf::XafExportAddress{row.postal_address_street.value_or(""), row.postal_address_city.value_or(""),
                                  row.postal_address_postal_code.value_or(""), row.postal_address_country.value_or("")};
    }
    return out;
}

// A line in the file's currency: its base amount when it has one. When the transaction was
// booked in another currency, the line's own amount travels beside it.
xaf::XafExportLine line_of(LineRow& row, std::string_view transaction_currency, std::string_view file_currency) {
    xaf::XafExportLine out;
    out.nr = row.line_nr;
    out.acc_id = std::move(row.account_id);
    out.desc = std::move(row.description);
    out.doc_ref = std::move(row.doc_ref);
    out.cust_sup_id = std::move(row.relation_id);
    out.inv_ref = std::move(row.invoice_ref);
    out.eff_date = row.effective_date;
    out.debit_credit = row.debit_credit;
    if (row.base_amount) {
        out.amnt = *row.base_amount;
        if (transaction_currency != file_currency) {
            out.currency = xaf::XafExportForeignAmount{std::string(transaction_currency), row.amount};
        }
    } else {
        out.amnt = row.amount;
    }
    return out;
}

}  // namespace

core::DomainResult<xaf::XafExport> gather_audit_file(sqlite::Pool& pool, std::string_view company_id,
                                                     std::int32_t fiscal_year) {
    xaf::XafExport x;

    auto relations = store::relations(pool, company_id);
    if (!relations) return std::unexpected(std::move(relations.error()));
    auto bank_accounts = store::bank_accounts(pool, company_id);
    if (!bank_accounts) return std::unexpected(std::move(bank_accounts.error()));
    x.relations.reserve(relations->size());
    std::unordered_map<std::string, std::size_t> relation_index;
    for (auto& row : *relations) {
        relation_index.emplace(row.id, x.relations.size());
        x.relations.push_back(relation_of(row));
    }
    for (auto& account : *bank_accounts) {
        const auto found = relation_index.find(account.relation_id);
        if (found == relation_index.end()) continue;
        x.relations[found->second].bank_accounts.push_back({std::move(account.account_nr), std::move(account.bank_id)});
    }

    auto accounts = store::ledger_accounts(pool, company_id);
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    x.accounts.reserve(accounts->size());
    for (auto& a : *accounts) x.accounts.push_back({std::move(a.id), std::move(a.description), a.account_type});

    auto vat_codes = store::vat_codes(pool, company_id);
    if (!vat_codes) return std::unexpected(std::move(vat_codes.error()));
    for (auto& v : *vat_codes) {
        x.vat_codes.push_back({std::move(v.id), std::move(v.description), std::move(v.to_pay_account_id),
                               std::move(v.to_claim_account_id)});
    }

    auto periods = store::periods(pool, company_id, fiscal_year);
    if (!periods) return std::unexpected(std::move(periods.error()));
    for (auto& p : *periods) x.periods.push_back({p.period_number, std::move(p.description), p.start_date, p.end_date});

    const std::string currency = storage_sqlite::get_setting(pool, company_id, "default_currency", "EUR");

    auto journals = store::journals(pool, company_id);
    if (!journals) return std::unexpected(std::move(journals.error()));
    auto transactions = store::posted_transactions(pool, company_id, fiscal_year);
    if (!transactions) return std::unexpected(std::move(transactions.error()));

    // Transactions come by journal id, so each journal takes the run that names it; a journal
    // without posted transactions of the year is left out, as are transactions whose journal
    // is no journal of the company (they have nowhere to stand in the file).
    struct Slot {
        xaf::XafExportTransaction* transaction;
        const std::string* currency;
    };
    std::unordered_map<std::int64_t, Slot> slots;
    slots.reserve(transactions->size());
    std::vector<std::int64_t> ids;
    ids.reserve(transactions->size());
    {
        std::size_t next = 0;
        for (auto& j : *journals) {
            while (next < transactions->size() && (*transactions)[next].journal_id < j.id) ++next;
            const std::size_t first = next;
            while (next < transactions->size() && (*transactions)[next].journal_id == j.id) ++next;
            if (first == next) continue;
            xaf::XafExportJournal journal{std::move(j.id), std::move(j.description), j.journal_type, {}};
            journal.transactions.reserve(next - first);
            for (std::size_t i = first; i < next; ++i) {
                auto& t = (*transactions)[i];
                journal.transactions.push_back({t.id, std::move(t.description), t.period_number, t.date, {}, {}});
            }
            x.journals.push_back(std::move(journal));
        }
        // Pointers are taken only once every journal stands in its final place.
        std::size_t at = 0;
        for (auto& journal : x.journals) {
            for (auto& t : journal.transactions) {
                while ((*transactions)[at].id != t.nr) ++at;
                slots.emplace(t.nr, Slot{&t, &(*transactions)[at].currency});
                ids.push_back(t.nr);
            }
        }
    }
    std::sort(ids.begin(), ids.end());
    for (std::size_t from = 0; from < ids.size(); from += transactions_per_read) {
        const std::size_t to = std::min(ids.size(), from + transactions_per_read) - 1;
        auto lines = store::posted_lines(pool, company_id, fiscal_year, ids[from], ids[to]);
        if (!lines) return std::unexpected(std::move(lines.error()));
        for (auto& line : *lines) {
            const auto found = slots.find(line.transaction_id);
            if (found == slots.end()) continue;
            found->second.transaction->lines.push_back(line_of(line, *found->second.currency, currency));
        }
    }

    auto start = core::make_date(fiscal_year, 1, 1);
    if (!start) return std::unexpected(std::move(start.error()));
    auto end = core::make_date(fiscal_year, 12, 31);
    if (!end) return std::unexpected(std::move(end.error()));

    x.fiscal_year = fiscal_year;
    x.start_date = *start;
    x.end_date = *end;
    x.date_created = core::clock::today_local();
    x.cur_code = currency;
    x.software_desc = "Corvanta";
    x.software_version = "0.95.33";
    x.company_ident = std::string(company_id);
    x.company_name = store::company_name(pool, company_id).value_or(std::string(company_id));
    x.tax_registration_country = "NL";
    x.street_address = {"", "", "", "NL"};
    return x;
}

core::DomainResult<std::string> build_audit_file(sqlite::Pool& pool, std::string_view company_id,
                                                 std::int32_t fiscal_year) {
    auto gathered = gather_audit_file(pool, company_id, fiscal_year);
    if (!gathered) return std::unexpected(std::move(gathered.error()));
    // The standard asks for at least one ledger account and one line: a file of empty books would
    // be refused by whoever reads it, so none is written.
    if (gathered->accounts.empty()) return std::unexpected(core::DomainError::validation("error.xaf.no_accounts"));
    const bool any_line = std::any_of(gathered->journals.begin(), gathered->journals.end(), [](const auto& journal) {
        return std::any_of(journal.transactions.begin(), journal.transactions.end(),
                           [](const auto& transaction) { return !transaction.lines.empty(); });
    });
    if (!any_line) {
        return std::unexpected(core::DomainError::validation("error.xaf.no_lines|year=" + std::to_string(fiscal_year)));
    }
    std::string out;
    if (auto written = xaf::write_xaf(out, *gathered); !written) return std::unexpected(std::move(written.error()));
    return out;
}

}  // namespace exports
