/*
 * Builds a UBL invoice in XML from one booked sale and serves it as a download or as a JSON
 * preview. Both handlers go through build_invoice, which loads the booking, checks that it is a
 * sale and lets classify add up revenue and VAT. It then collects the two parties, settles the VAT
 * percentage and passes the filled record to the XML writer. The percentage comes from a VAT code
 * when exactly one rate fits the booked amounts, and is otherwise worked back from the sums. The
 * code here only reads from the database, and the first failing step ends the build with its
 * error.
 */
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"
#include "modules/companies/public/profile.hpp"
#include "modules/ledger/public/bookings.hpp"
#include "modules/ledger/public/journals.hpp"
#include "modules/ledger/public/reads.hpp"
#include "modules/relations/public/repository.hpp"
#include "modules/ubl/routes.hpp"
#include "modules/vat/public/payable_accounts.hpp"
#include "shared/settings.hpp"
#include "sql/repository_support.hpp"

namespace routes::ubl {
namespace {

using formats::DebitCredit;
using import_export::ubl::UblInvoiceData;
using import_export::ubl::UblParty;

// Days from the booking date to the due date on the invoice; build_invoice uses the same term for
// each sale.
constexpr int payment_days = 30;

// The sums a sale is invoiced by.
struct Sale {
    core::Decimal revenue;
    core::Decimal vat;
    std::size_t revenue_lines = 0;
    std::vector<std::string> vat_line_accounts;  // the accounts its VAT is booked on, each once
    std::optional<std::string> customer_id;
    std::optional<std::string> invoice_ref;
};

// Sorts the credit lines into VAT and revenue; the debit lines, such as the receivable, add
// nothing to the sums. VAT accounts are tested first, so an account that is in both groups counts
// as VAT only. Credits on accounts that are neither are skipped without an error. Example: debit
// 121.00 on receivables, credit 100.00 on turnover and 21.00 on a VAT account give revenue 100.00,
// VAT 21.00 and one revenue line.
core::DomainResult<Sale> classify(const ledger::Transaction& transaction,
                                  const std::map<std::string, bool, std::less<>>& profit_loss,
                                  const std::vector<std::string>& vat_accounts) {
    Sale sale;
    // Adds with an overflow test and leaves the sum as it was on failure, so a huge amount ends as
    // a validation error instead of a wrong total.
    const auto add = [](core::Decimal& sum, const core::Decimal& amount) -> core::DomainResult<void> {
        auto total = sum.checked_add(amount);
        if (!total) return std::unexpected(core::DomainError::validation("error.ubl.amount_overflow"));
        sum = *total;
        return {};
    };
    for (const auto& line : transaction.lines) {
        // Customer and invoice reference are taken before the credit test below, because they may
        // stand on a debit line. The first line that has one wins; later lines do not replace it.
        if (!sale.customer_id && line.relation_id) sale.customer_id = line.relation_id;
        if (!sale.invoice_ref && line.invoice_ref) sale.invoice_ref = line.invoice_ref;
        if (line.debit_credit != DebitCredit::Credit) continue;
        const bool is_vat = std::find(vat_accounts.begin(), vat_accounts.end(), line.account_id) != vat_accounts.end();
        if (is_vat) {
            if (auto added = add(sale.vat, line.amount); !added) return std::unexpected(added.error());
            // Each account is recorded once, however many VAT lines use it.
            if (std::find(sale.vat_line_accounts.begin(), sale.vat_line_accounts.end(), line.account_id) ==
                sale.vat_line_accounts.end()) {
                sale.vat_line_accounts.push_back(line.account_id);
            }
            continue;
        }
        // An account id missing from the map is treated like a balance sheet account: its amount
        // is not revenue.
        const auto account = profit_loss.find(line.account_id);
        if (account != profit_loss.end() && account->second) {
            if (auto added = add(sale.revenue, line.amount); !added) return std::unexpected(added.error());
            ++sale.revenue_lines;
        }
    }
    return sale;
}

// Whether `rate` percent of the revenue is the VAT booked, each revenue line's VAT rounded to the
// cent on its own: from its net (at most half a cent off) or as its gross less the rounded net
// (at most half a cent times 1 + rate).
bool explains_vat(const Sale& sale, const core::Decimal& rate) {
    const auto share = rate.checked_div(core::Decimal::from_integer(100));
    if (!share) return false;
    const auto at_rate = sale.revenue.checked_mul(*share);
    const auto off = at_rate ? at_rate->checked_sub(sale.vat) : std::nullopt;
    const auto factor = share->checked_add(core::Decimal::from_integer(1));
    // At least one line is assumed, so the margin never shrinks to zero.
    const auto lines = static_cast<std::int64_t>(std::max<std::size_t>(sale.revenue_lines, 1));
    // Half a cent per line in thousandths: 5 with three decimals is 0.005, and three lines give
    // 0.015.
    const auto half_cents = core::Decimal::from_scaled(5 * lines, 3);
    const auto allowed = factor && half_cents ? factor->abs().checked_mul(*half_cents) : std::nullopt;
    return off && allowed && off->abs() <= *allowed;
}

// The VAT percentage of the sale's codes: the rates on the booking day of the VAT codes whose
// account to pay its VAT lines are booked on, of which exactly one must explain the VAT booked.
// Codes sharing one account (21 % and 9 % on "Af te dragen btw") are told apart so; a blend of
// rates, or VAT no code's rate gives, has none.
std::optional<core::Decimal> code_percent(const Sale& sale, const std::vector<vat::codes::PayableRate>& rates) {
    std::vector<core::Decimal> candidates;
    for (const auto& code : rates) {
        const bool booked = std::find(sale.vat_line_accounts.begin(), sale.vat_line_accounts.end(), code.account_id) !=
                            sale.vat_line_accounts.end();
        if (!booked || !code.rate) continue;
        // Equal rates are merged, since two codes of the same percentage would otherwise count as
        // two matches and make a clear case look ambiguous.
        if (std::find(candidates.begin(), candidates.end(), *code.rate) == candidates.end()) {
            candidates.push_back(*code.rate);
        }
    }
    std::optional<core::Decimal> found;
    for (const auto& rate : candidates) {
        if (!explains_vat(sale, rate)) continue;
        // A second match means the amounts are too small to tell the rates apart: revenue 0.02
        // with a VAT line of 0.00 fits both 21 and 9. No rate is better than an arbitrary one, so
        // the search stops.
        if (found) return std::nullopt;
        found = rate;
    }
    return found;
}

// A booking that names a relation which cannot be found fails with not_found, so an invoice is not
// written with its customer silently dropped.
core::DomainResult<UblParty> customer_party(const std::shared_ptr<sqlite::Pool>& pool, std::string_view company_id,
                                            const std::string& relation_id) {
    const storage_sqlite::RelationRepository relations(pool);
    auto relation = relations.get_relation(company_id, relation_id);
    if (!relation) return std::unexpected(relation.error());
    if (!*relation) return std::unexpected(core::DomainError::not_found("Relation", relation_id));
    const auto& row = **relation;
    UblParty party;
    party.name = row.name;
    party.country = row.street_address.country;
    party.vat_number = row.tax_ident;
    party.kvk_number = row.commerce_nr;
    party.email = row.email;
    party.street = row.street_address.street;
    party.city = row.street_address.city;
    party.postal_zone = row.street_address.postal_code;
    return party;
}

// Takes the supplier from the stored profile; without one the company id stands in as the name and
// "NL" as the country, so the invoice can still be built. KVK number and IBAN come from the
// settings in both cases.
core::DomainResult<UblParty> company_party(sqlite::Pool& pool, std::string_view company_id) {
    auto profile = companies::stored_company_profile(pool, company_id);
    if (!profile) return std::unexpected(std::move(profile.error()));
    UblParty party;
    if (*profile) {
        // The profile is a local copy owned by this function, so its fields can be moved out; they
        // must not be read again afterwards.
        companies::CompanyProfile& stored = **profile;
        party.name = std::move(stored.name);
        party.vat_number = std::move(stored.tax_ident);
        party.street = std::move(stored.street);
        party.city = std::move(stored.city);
        party.postal_zone = std::move(stored.postal_code);
        party.country = std::move(stored.country).value_or("NL");
    } else {
        party.name = std::string(company_id);
        party.country = "NL";
    }
    // A blank setting counts as not set, which leaves the field out instead of filling it with
    // spaces. Trimming serves only the test: a value with text in it is returned as stored.
    const auto setting = [&](std::string_view key) -> std::optional<std::string> {
        std::string value = read_setting(pool, company_id, key);
        if (core::trim(value).empty()) return std::nullopt;
        return value;
    };
    party.kvk_number = setting("company_kvk");
    party.iban = setting("company_iban");
    return party;
}

}  // namespace

// A failed read, an absent setting and an empty one all give an empty string, so callers cannot
// tell them apart and an invoice does not fail over a setting.
std::string read_setting(sqlite::Pool& pool, std::string_view company_id, std::string_view key) {
    auto value = storage_sqlite::own_setting(pool, company_id, key);
    if (!value) return {};
    return std::move(*value).value_or("");
}

// Keeps ASCII letters, digits and "-" and writes "_" for the rest, which also keeps quotes,
// slashes and line breaks out of the Content-Disposition header. "2024/é1" becomes
// "invoice-2024__1.xml": one "_" for the slash and one for the two bytes of "é". Different numbers
// can therefore share a file name, as "a/b" and "a.b" do.
std::string invoice_file_name(std::string_view invoice_number) {
    std::string name = "invoice-";
    for (std::size_t i = 0; i < invoice_number.size(); ++i) {
        const auto c = static_cast<unsigned char>(invoice_number[i]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (plain) {
            name += static_cast<char>(c);
            continue;
        }
        name += '_';
        // The continuation bytes of a character beyond ASCII belong to the one "_" written.
        while (c >= 0xC0 && i + 1 < invoice_number.size() &&
               (static_cast<unsigned char>(invoice_number[i + 1]) & 0xC0) == 0x80) {
            ++i;
        }
    }
    return name + ".xml";
}

// Returns the file name first and the XML second. The cheap refusals come first: unknown booking,
// wrong journal type, reversal. Only then are the accounts, parties and rates loaded.
core::DomainResult<std::pair<std::string, std::string>> build_invoice(const std::shared_ptr<sqlite::Pool>& pool,
                                                                      std::string_view company_id,
                                                                      std::int64_t transaction_id) {
    const ledger::TransactionStore bookings(pool);
    auto transaction = bookings.get_transaction(company_id, transaction_id);
    if (!transaction) return std::unexpected(transaction.error());
    if (!*transaction)
        return std::unexpected(core::DomainError::not_found("Transaction", std::to_string(transaction_id)));
    const auto& booking = **transaction;

    const ledger::JournalRepository journals(pool);
    auto journal = journals.get_journal(company_id, booking.journal_id);
    if (!journal) return std::unexpected(journal.error());
    if (!*journal) return std::unexpected(core::DomainError::not_found("Journal", booking.journal_id));
    if ((*journal)->journal_type != formats::JournalType::Sales) {
        return std::unexpected(core::DomainError::validation("error.ubl.not_sales_journal"));
    }
    if (booking.reverses_id) return std::unexpected(core::DomainError::validation("error.ubl.reversal_not_supported"));

    auto accounts = ledger::reads::accounts(*pool, company_id);
    if (!accounts) return std::unexpected(accounts.error());
    std::map<std::string, bool, std::less<>> profit_loss;
    for (const auto& account : *accounts) {
        // Each account gets an entry, true for profit and loss and false otherwise; classify
        // counts only the true ones as revenue.
        profit_loss[account.id] = account.account_type == formats::AccountType::ProfitLoss;
    }
    auto vat_accounts = vat::codes::payable_accounts(*pool, company_id);
    if (!vat_accounts) return std::unexpected(vat_accounts.error());

    auto sale = classify(booking, profit_loss, *vat_accounts);
    if (!sale) return std::unexpected(sale.error());
    // Besides refusing a booking with nothing to invoice, this keeps the division by revenue
    // further down from dividing by zero.
    if (sale->revenue.is_zero()) return std::unexpected(core::DomainError::validation("error.ubl.no_revenue"));

    std::optional<UblParty> customer;
    // A sale without a relation on any line is still invoiced, just without a customer.
    if (sale->customer_id) {
        auto party = customer_party(pool, company_id, *sale->customer_id);
        if (!party) return std::unexpected(party.error());
        customer = std::move(*party);
    }
    auto supplier = company_party(*pool, company_id);
    if (!supplier) return std::unexpected(supplier.error());

    UblInvoiceData data;
    // The reference on the booking goes first; otherwise the number is made from the fiscal year
    // and the booking id, padded to six digits: id 42 in 2024 gives INV-2024-000042. A longer id
    // is written in full.
    data.id = sale->invoice_ref ? *sale->invoice_ref : fmt::format("INV-{}-{:06}", booking.fiscal_year, booking.id);
    data.currency = booking.currency.value_or("EUR");
    data.note = booking.description;
    data.supplier = std::move(*supplier);
    data.customer = std::move(customer);
    data.taxable_amount = sale->revenue;
    data.tax_amount = sale->vat;
    // The rate of the sale's VAT code, not one worked back from its rounded cents (a 21 % sale of
    // 0.10 has 0.02 VAT: 20 %); worked back only where no code's rate gives the VAT booked.
    auto rates = vat::codes::payable_rates(*pool, company_id, booking.date);
    if (!rates) return std::unexpected(rates.error());
    if (auto rate = code_percent(*sale, *rates)) {
        data.tax_percent = rate->round_dp(2);
    } else {
        // Reached for blends and for sales without VAT: 30.00 on 200.00 gives 15.00 percent, and 0
        // on any revenue gives 0.
        const auto share = sale->vat.checked_div(sale->revenue);
        const auto percent = share ? share->checked_mul(core::Decimal::from_integer(100)) : std::nullopt;
        if (!percent) return std::unexpected(core::DomainError::validation("error.ubl.amount_overflow"));
        data.tax_percent = percent->round_dp(2);
    }
    // Decided on the percentage after rounding to two decimals, so that the category agrees with
    // the figure written to the invoice.
    data.tax_category = data.tax_percent.is_zero() ? "Z" : "S";
    data.issue_date = booking.date;
    // If the shifted date falls outside the supported calendar, the booking date itself is used
    // and the invoice is due at once.
    data.due_date = booking.date.add_days(payment_days).value_or(booking.date);

    std::string file_name = invoice_file_name(data.id);
    return std::pair{std::move(file_name), import_export::ubl::write_invoice_xml(data)};
}

api::HandlerResult download_invoice(api::Context& ctx, api::Query<json::RequiredIntItemQuery> query) {
    auto invoice = build_invoice(ctx.state().pool, ctx.company_id(), query->id);
    if (!invoice) return std::unexpected(invoice.error());
    api::Response response;
    response.status = 200;
    response.headers.set("Content-Type", "application/xml; charset=utf-8");
    // The name can be put between quotes without escaping, because invoice_file_name leaves no
    // quote or backslash in it.
    response.headers.set("Content-Disposition", "attachment; filename=\"" + invoice->first + "\"");
    response.body = std::move(invoice->second);
    return response;
}

api::HandlerResult preview_invoice(api::Context& ctx, api::Query<json::RequiredIntItemQuery> query) {
    auto invoice = build_invoice(ctx.state().pool, ctx.company_id(), query->id);
    if (!invoice) return std::unexpected(invoice.error());
    // Taken before the text is moved into the answer two lines down; read after that move, the
    // size could no longer be relied on.
    const auto size = static_cast<std::uint64_t>(invoice->second.size());  // bytes, not characters
    json::Value answer = json::Value::object();
    answer["filename"] = std::move(invoice->first);
    answer["xml"] = std::move(invoice->second);
    answer["size_bytes"] = size;
    return api::json_response(answer);
}

// The paths are relative to wherever this router is nested. Both routes take the same query and
// build the invoice anew on each request, so a preview and a later download differ if the booking
// or the master data changed in between.
api::Router router() {
    api::Router r;
    r.get("/", &download_invoice)
        .describe("Answers one sales booking (transaction `id`) as a UBL invoice XML file download.");
    r.get("/preview", &preview_invoice)
        .describe(
            "Builds the UBL invoice of one sales booking (transaction `id`) and answers its `filename`, `xml` "
            "text and `size_bytes` instead of a download.");
    return r;
}

}  // namespace routes::ubl
