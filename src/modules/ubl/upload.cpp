#include <optional>
#include <string>
#include <utility>

#include "core/text.hpp"
#include "formats/xml/reader.hpp"
#include "json/output.hpp"
#include "modules/ledger/public/reads.hpp"
#include "modules/relations/public/lookup.hpp"
#include "modules/ubl/routes.hpp"
#include "shared/settings.hpp"

namespace routes::peppol {
namespace {

using import_export::ubl::UblAllowanceCharge;
using import_export::ubl::UblInvoice;
using import_export::ubl::UblTaxSubtotal;
using relations::lookup::RelationName;

constexpr std::string_view permission = "mailbox.read";
constexpr std::string_view rate_scope = "peppol_upload";
// What the draft proposes where the company's books do not say otherwise: the purchase journal
// and the input VAT account of the shipped charts.
constexpr std::string_view fallback_purchase_journal = "INKOOP";
constexpr std::string_view fallback_input_vat_account = "15200";
constexpr std::string_view input_vat_description = "BTW voorbelasting";
constexpr std::string_view undeductible_vat_description = "BTW (niet aftrekbaar)";
constexpr std::string_view allowance_description = "Korting";
constexpr std::string_view charge_description = "Toeslag";
constexpr std::string_view rounding_description = "Afronding";
constexpr std::string_view prepaid_description = "Vooruitbetaald: ";

json::Value text_or_null(const std::optional<std::string>& value) {
    return value ? json::Value(*value) : json::Value(nullptr);
}
json::Value decimal_or_null(const std::optional<core::Decimal>& value) {
    return value ? json::Value(value->to_string()) : json::Value(nullptr);
}
json::Value date_or_null(const std::optional<core::Date>& value) {
    return value ? json::Value(value->to_string()) : json::Value(nullptr);
}

json::Value charge_to_json(const UblAllowanceCharge& charge) {
    json::Value out = json::Value::object();
    out["is_charge"] = charge.is_charge;
    out["amount"] = charge.amount.to_string();
    out["base_amount"] = decimal_or_null(charge.base_amount);
    out["percent"] = decimal_or_null(charge.multiplier);
    out["reason"] = text_or_null(charge.reason);
    out["reason_code"] = text_or_null(charge.reason_code);
    out["vat_category"] = text_or_null(charge.tax_category);
    out["vat_percent"] = decimal_or_null(charge.tax_percent);
    return out;
}

json::Value subtotal_to_json(const UblTaxSubtotal& subtotal) {
    json::Value out = json::Value::object();
    out["category"] = subtotal.category;
    out["percent"] = decimal_or_null(subtotal.percent);
    out["taxable_amount"] = subtotal.taxable_amount.to_string();
    out["tax_amount"] = subtotal.tax_amount.to_string();
    out["currency"] = text_or_null(subtotal.currency);
    out["exemption_reason"] = text_or_null(subtotal.exemption_reason);
    out["exemption_reason_code"] = text_or_null(subtotal.exemption_reason_code);
    return out;
}

// The first relation found by the sender's VAT number, else by its name; a failed lookup counts
// as no match.
std::optional<RelationName> match_supplier(sqlite::Pool& pool, std::string_view company, const UblInvoice& invoice) {
    if (invoice.supplier_vat_number) {
        auto found = relations::lookup::by_tax_ident(pool, company, *invoice.supplier_vat_number);
        if (found && *found) return std::move(**found);
    }
    auto found = relations::lookup::by_name(pool, company, invoice.supplier_name);
    if (found && *found) return std::move(**found);
    return std::nullopt;
}

// The accounts and journal a draft books on, each one the company's books hold where they can.
struct PurchaseAccounts {
    std::string journal;
    std::string cost_account;
    std::string vat_account;
    // False when the chart has no input VAT account: the VAT is then a cost (as in a VAT-exempt
    // practice) and its line goes to the cost account.
    bool vat_deductible = true;
    std::string creditor_account;
    // Where a rounding of the amount due goes: `rounding_account` where that names a result
    // account of the chart, else the cost account.
    std::string rounding_account;
};

// The settings' accounts, judged against the company's chart: a cost account that is no result
// account of the chart (the bank's suspense account the shared setting names, say) gives way to
// the chart's first result account; the journal is the company's first purchase journal.
core::DomainResult<PurchaseAccounts> purchase_accounts(sqlite::Pool& pool, std::string_view company) {
    PurchaseAccounts out;
    out.cost_account = storage_sqlite::get_setting(pool, company, "default_debit_account", "44999");
    out.vat_account =
        storage_sqlite::get_setting(pool, company, "default_vat_input_account", fallback_input_vat_account);
    out.creditor_account = storage_sqlite::get_setting(pool, company, "default_creditor_account", "16000");
    auto accounts = ledger::reads::accounts(pool, company);
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    const auto held = [&](std::string_view id) -> const ledger::reads::Account* {
        for (const auto& account : *accounts) {
            if (account.id == id) return &account;
        }
        return nullptr;
    };
    const auto* cost = held(out.cost_account);
    if (cost == nullptr || cost->account_type != formats::AccountType::ProfitLoss) {
        for (const auto& account : *accounts) {
            if (account.account_type != formats::AccountType::ProfitLoss) continue;
            out.cost_account = account.id;
            break;
        }
    }
    if (!accounts->empty() && held(out.vat_account) == nullptr) out.vat_deductible = false;
    out.rounding_account = storage_sqlite::get_setting(pool, company, "rounding_account", "");
    const auto* rounding = held(out.rounding_account);
    if (rounding == nullptr || rounding->account_type != formats::AccountType::ProfitLoss) {
        out.rounding_account = out.cost_account;
    }
    auto journals = ledger::reads::journals(pool, company);
    if (!journals) return std::unexpected(std::move(journals.error()));
    out.journal = std::string(fallback_purchase_journal);
    for (const auto& journal : *journals) {
        if (journal.journal_type != formats::JournalType::Purchase) continue;
        out.journal = journal.id;
        break;
    }
    return out;
}

// The sides of a draft: that of the costs and the VAT (debit for an invoice, credit for a credit
// note) and that of the amount due.
struct DraftSides {
    std::string_view cost;
    std::string_view due;
};

// One draft line of `amount` on `side`; a negative amount stands on the other side without its
// sign, since a booking's lines carry none.
json::Value draft_line(std::int64_t number, std::string_view account, std::string_view description,
                       const core::Decimal& amount, std::string_view side, const DraftSides& sides) {
    json::Value out = json::Value::object();
    out["line_nr"] = number;
    out["account_id"] = std::string(account);
    out["description"] = std::string(description);
    out["amount"] = amount.is_negative() ? amount.abs().to_string() : amount.to_string();
    out["debit_credit"] = std::string(!amount.is_negative() ? side : side == sides.cost ? sides.due : sides.cost);
    return out;
}

// The draft balances as the invoice does: the line nets, each allowance and charge of the
// document on the VAT rate it names (together the amount before VAT), the VAT, the rounding of
// the amount due, against the amount due and what was paid before it (PayableAmount =
// TaxInclusiveAmount - PrepaidAmount + PayableRoundingAmount).
json::Value draft_lines(const UblInvoice& invoice, const std::optional<RelationName>& relation,
                        const PurchaseAccounts& accounts) {
    const std::string& cost_account = accounts.cost_account;
    const std::string& creditor_account = accounts.creditor_account;
    const DraftSides sides{.cost = invoice.is_credit_note ? "Credit" : "Debit",
                           .due = invoice.is_credit_note ? "Debit" : "Credit"};
    json::Value lines = json::Value::array();
    std::int64_t number = 0;
    for (const auto& line : invoice.lines) {
        json::Value out =
            draft_line(++number, cost_account, line.description, line.line_extension_amount, sides.cost, sides);
        out["vat_percent"] = decimal_or_null(line.tax_percent);
        lines.push_back(std::move(out));
    }
    for (const auto& charge : invoice.allowances_charges) {
        const std::string_view description = charge.reason        ? std::string_view(*charge.reason)
                                             : charge.reason_code ? std::string_view(*charge.reason_code)
                                             : charge.is_charge   ? charge_description
                                                                  : allowance_description;
        // A charge adds to the costs, an allowance takes from them.
        json::Value out = draft_line(++number, cost_account, description, charge.amount,
                                     charge.is_charge ? sides.cost : sides.due, sides);
        out["vat_percent"] = decimal_or_null(charge.tax_percent);
        lines.push_back(std::move(out));
    }
    if (!invoice.tax_amount.is_zero()) {
        lines.push_back(draft_line(++number, accounts.vat_deductible ? accounts.vat_account : cost_account,
                                   accounts.vat_deductible ? input_vat_description : undeductible_vat_description,
                                   invoice.tax_amount, sides.cost, sides));
    }
    if (invoice.payable_rounding_amount && !invoice.payable_rounding_amount->is_zero()) {
        lines.push_back(draft_line(++number, accounts.rounding_account, rounding_description,
                                   *invoice.payable_rounding_amount, sides.cost, sides));
    }
    const json::Value relation_id = relation ? json::Value(relation->id) : json::Value(nullptr);
    // What was paid before the invoice is left out of the amount due: it settles the payment
    // booked on the supplier's creditor then, which no invoice number named yet. Without the
    // number here too, the invoice's open item is the amount still due, which the matcher looks
    // for in the payment.
    if (invoice.prepaid_amount && !invoice.prepaid_amount->is_zero()) {
        json::Value prepaid =
            draft_line(++number, creditor_account, std::string(prepaid_description) + invoice.supplier_name,
                       *invoice.prepaid_amount, sides.due, sides);
        prepaid["relation_id"] = relation_id;
        lines.push_back(std::move(prepaid));
    }
    json::Value creditor = draft_line(++number, creditor_account, "Crediteur: " + invoice.supplier_name,
                                      invoice.payable_amount, sides.due, sides);
    creditor["relation_id"] = relation_id;
    creditor["invoice_ref"] = invoice.invoice_number;
    lines.push_back(std::move(creditor));
    return lines;
}

}  // namespace

json::Value line_to_json(const import_export::ubl::UblInvoiceLine& line) {
    json::Value out = json::Value::object();
    out["line_id"] = line.id;
    out["description"] = line.description;
    out["quantity"] = line.quantity.to_string();
    out["net_amount"] = line.line_extension_amount.to_string();
    out["vat_percent"] = decimal_or_null(line.tax_percent);
    out["item_name"] = text_or_null(line.item_name);
    out["vat_category"] = text_or_null(line.tax_category);
    out["price_amount"] = decimal_or_null(line.price_amount);
    json::Value charges = json::Value::array();
    for (const auto& charge : line.allowances_charges) charges.push_back(charge_to_json(charge));
    out["allowances_charges"] = std::move(charges);
    return out;
}

json::Value attachment_to_json(const import_export::ubl::UblAttachment& attachment) {
    json::Value out = json::Value::object();
    out["filename"] = text_or_null(attachment.filename);
    out["mime_code"] = text_or_null(attachment.mime_code);
    out["data_base64"] = attachment.content;
    out["document_id"] = text_or_null(attachment.document_id);
    out["description"] = text_or_null(attachment.description);
    return out;
}

json::Value invoice_to_json(const UblInvoice& invoice) {
    json::Value out = json::Value::object();
    out["invoice_id"] = invoice.invoice_number;
    out["is_credit_note"] = invoice.is_credit_note;
    out["issue_date"] = date_or_null(invoice.issue_date);
    out["due_date"] = date_or_null(invoice.due_date);
    out["currency"] = invoice.currency;
    out["supplier_name"] = invoice.supplier_name;
    out["supplier_vat_id"] = text_or_null(invoice.supplier_vat_number);
    out["supplier_reg_number"] = text_or_null(invoice.supplier_company_id);
    out["buyer_reference"] = text_or_null(invoice.buyer_reference);
    out["payable_amount"] = invoice.payable_amount.to_string();
    out["tax_exclusive_amount"] = invoice.tax_exclusive_amount.to_string();
    out["tax_amount"] = invoice.tax_amount.to_string();
    out["note"] = text_or_null(invoice.note);
    json::Value lines = json::Value::array();
    for (const auto& line : invoice.lines) lines.push_back(line_to_json(line));
    out["lines"] = std::move(lines);
    // What the rest of the document states, so that nothing a sender wrote is lost on the way.
    out["type_code"] = text_or_null(invoice.type_code);
    out["line_extension_amount"] = decimal_or_null(invoice.line_extension_amount);
    out["tax_inclusive_amount"] = decimal_or_null(invoice.tax_inclusive_amount);
    out["allowance_total_amount"] = decimal_or_null(invoice.allowance_total_amount);
    out["charge_total_amount"] = decimal_or_null(invoice.charge_total_amount);
    out["prepaid_amount"] = decimal_or_null(invoice.prepaid_amount);
    out["payable_rounding_amount"] = decimal_or_null(invoice.payable_rounding_amount);
    out["tax_currency"] = text_or_null(invoice.tax_currency);
    out["tax_amount_in_tax_currency"] = decimal_or_null(invoice.tax_amount_in_tax_currency);
    json::Value subtotals = json::Value::array();
    for (const auto& subtotal : invoice.tax_subtotals) subtotals.push_back(subtotal_to_json(subtotal));
    out["tax_subtotals"] = std::move(subtotals);
    json::Value charges = json::Value::array();
    for (const auto& charge : invoice.allowances_charges) charges.push_back(charge_to_json(charge));
    out["allowances_charges"] = std::move(charges);
    return out;
}

api::HandlerResult upload_invoice(api::Context& ctx, api::Multipart body) {
    const std::string& company = ctx.company_id();  // "mailbox.read" judged there by the route
    std::optional<std::string> text;
    std::optional<std::string> file_name;
    for (;;) {
        auto next = body.next_part();
        if (!next) return std::unexpected(core::DomainError::import("multipart: " + next.error().text));
        if (!*next) break;
        api::MultipartPart& part = **next;
        if (part.name != "file") continue;
        file_name = std::move(part.file_name);
        // A file in the single-byte encoding its declaration names is read in it; other bytes
        // that are no UTF-8 become U+FFFD.
        auto declared = xml::utf8_document(part.data);
        text = declared ? std::move(*declared) : json::lossy_utf8(part.data);
    }
    if (!text) return std::unexpected(core::DomainError::validation("error.peppol.no_file"));

    auto invoice = import_export::ubl::parse_invoice(*text);
    if (!invoice) {
        return std::unexpected(core::DomainError::validation(
            core::key_text("error.peppol.parse", {{"reason", invoice.error().to_string()}})));
    }

    sqlite::Pool& pool = ctx.pool();
    const auto relation = match_supplier(pool, company, *invoice);
    auto accounts = purchase_accounts(pool, company);
    if (!accounts) return std::unexpected(std::move(accounts.error()));

    json::Value answer = json::Value::object();
    answer["filename"] = text_or_null(file_name);
    answer["document_type"] = invoice->is_credit_note ? "credit_note" : "invoice";
    answer["extracted"] = invoice_to_json(*invoice);
    if (relation) {
        json::Value matched = json::Value::object();
        matched["id"] = relation->id;
        matched["name"] = relation->name;
        answer["matched_relation"] = std::move(matched);
        answer["new_relation_suggestion"] = nullptr;
    } else {
        answer["matched_relation"] = nullptr;
        json::Value suggestion = json::Value::object();
        suggestion["name"] = invoice->supplier_name;
        suggestion["vat_number"] = text_or_null(invoice->supplier_vat_number);
        suggestion["coc_number"] = text_or_null(invoice->supplier_company_id);
        suggestion["kind"] = "creditor";
        answer["new_relation_suggestion"] = std::move(suggestion);
    }
    json::Value attachments = json::Value::array();
    for (const auto& attachment : invoice->attachments) attachments.push_back(attachment_to_json(attachment));
    answer["attachments"] = std::move(attachments);

    json::Value draft = json::Value::object();
    draft["journal_id_suggestion"] = accounts->journal;
    draft["description"] = std::string(invoice->is_credit_note ? "Creditnota" : "Factuur") + ": " +
                           invoice->supplier_name + " \xE2\x80\x94 " + invoice->invoice_number;
    draft["date"] = date_or_null(invoice->issue_date);
    draft["due_date"] = date_or_null(invoice->due_date);
    draft["lines"] = draft_lines(*invoice, relation, *accounts);
    answer["draft"] = std::move(draft);
    answer["raw_xml"] = std::move(*text);
    return api::json_response(answer);
}

api::Router router() {
    api::Router r;
    // Counted before the parts are read, so uploads that fail later count too.
    r.post("/upload", &upload_invoice)
        .needs(permission)
        .body_limit(upload_body_limit)
        .rate_limited(rate_scope, "error.peppol.rate_limited")
        .describe(
            "Reads an uploaded UBL purchase invoice or credit note and answers what it holds, the matched supplier "
            "and a draft booking; nothing is booked. The answer: `filename`, `document_type` (\"invoice\" or "
            "\"credit_note\"), `extracted` (the document's parties, dates, lines and totals), `matched_relation` "
            "(or null, with `new_relation_suggestion` for a supplier not yet known), `attachments`, `draft` (the "
            "proposed booking's journal, date, description and lines) and `raw_xml`. The file is read as UTF-8, or in "
            "the encoding its XML declaration names when that is windows-1252, ISO-8859-1 or ISO-8859-15; other "
            "bytes that are no UTF-8 are read as U+FFFD.");
    return r;
}

}  // namespace routes::peppol
