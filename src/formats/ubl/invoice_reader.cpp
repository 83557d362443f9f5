#include <array>
#include <cstddef>
#include <initializer_list>
#include <utility>
#include <variant>

#include "core/text.hpp"
#include "formats/ubl/invoice.hpp"
#include "formats/xml/reader.hpp"

namespace import_export::ubl {

std::string UblError::to_string() const {
    switch (kind) {
        case Kind::Xml: return "XML-parsefout: " + value;
        case Kind::InvalidNumber: return "Ongeldig getal: " + value;
        case Kind::MissingField: return "Ontbrekend veld: " + value;
        case Kind::RepeatedField: return "Dubbel veld: " + value;
        case Kind::ElementInAmount: return "Element in bedrag: " + value;
    }
    return value;
}

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

bool is_digit(char character) { return character >= '0' && character <= '9'; }

// Plain notation only: an optional sign, digits with at most one point, nothing else (no
// exponent, no decimal comma, no digit group marks).
std::optional<core::Decimal> plain_decimal(std::string_view text) {
    text = core::trim(text);
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    bool digit = false;
    bool point = false;
    for (char c : body) {
        if (is_digit(c)) {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digit) return std::nullopt;
    std::string normal(text.front() == '+' ? text.substr(1) : text);
    auto parsed = core::Decimal::parse(normal);
    if (!parsed) return std::nullopt;
    return *parsed;
}

// "%Y-%m-%d" and nothing after it.
std::optional<core::Date> plain_date(std::string_view text) {
    text = core::trim(text);
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
        if (!is_digit(text[i])) return std::nullopt;
    }
    const auto number = [&](std::size_t at, std::size_t length) {
        unsigned value = 0;
        for (std::size_t i = at; i < at + length; ++i) value = value * 10 + static_cast<unsigned>(text[i] - '0');
        return value;
    };
    return core::Date::from_ymd(static_cast<std::int32_t>(number(0, 4)), number(5, 2), number(8, 2));
}

bool is_line(std::string_view name) { return name == "InvoiceLine" || name == "CreditNoteLine"; }
bool is_root(std::string_view name) { return name == "Invoice" || name == "CreditNote"; }

// The amounts of LegalMonetaryTotal, each of which the schemas allow once.
constexpr std::array<std::string_view, 8> monetary_total_amounts = {
    "LineExtensionAmount", "TaxExclusiveAmount", "TaxInclusiveAmount",    "AllowanceTotalAmount",
    "ChargeTotalAmount",   "PrepaidAmount",      "PayableRoundingAmount", "PayableAmount"};
// PayableAmount, the one of them the schemas require.
constexpr std::size_t payable_at = monetary_total_amounts.size() - 1;

// The document's own tax total (TaxTotal/TaxAmount directly under the root), read by its currency.
struct DocumentTax {};
// Where the amount of the innermost open element goes; monostate where the reader takes none.
using AmountSlot = std::variant<std::monostate, core::Decimal*, std::optional<core::Decimal>*, DocumentTax>;

// Where an allowance or charge being read belongs.
enum class ChargeTarget { Document, Line, Ignored };

class InvoiceReader {
public:
    std::expected<UblInvoice, UblError> read(std::string_view document) {
        // A document that declares a single-byte encoding is read in it; the reading views it.
        if (auto text = xml::utf8_document(document)) {
            utf8_text_ = std::move(*text);
            document = utf8_text_;
        }
        if (document.starts_with(byte_order_mark)) document.remove_prefix(byte_order_mark.size());
        xml::Reader reader(document);
        xml::Event event;
        for (;;) {
            if (auto next = reader.next_into(event); !next) return fail_xml(next.error().text);
            switch (event.kind) {
                case xml::EventKind::Start:
                    text_seen_ = false;
                    if (auto started = start(event); !started) return std::unexpected(started.error());
                    break;
                case xml::EventKind::End:
                    if (auto complete = closing(); !complete) return std::unexpected(complete.error());
                    if (empty_element_) {
                        // The end of a self-closing element: it opened nothing, so it closes nothing.
                        empty_element_ = false;
                        if (!path_.empty()) path_.pop_back();
                    } else {
                        // An amount written without digits is no number, never a zero.
                        if (!text_seen_ && !std::holds_alternative<std::monostate>(amount_slot())) return fail_empty();
                        end(xml::local_name(event.name));
                    }
                    break;
                case xml::EventKind::Text:
                    if (!core::is_valid_utf8(event.text)) {
                        return fail_xml("invalid UTF-8 in the text at byte " + std::to_string(event.position));
                    }
                    text_seen_ = true;
                    if (auto applied = text(event.text); !applied) return std::unexpected(applied.error());
                    break;
                case xml::EventKind::Eof: return finish();
            }
        }
    }

private:
    using Step = std::expected<void, UblError>;

    static std::unexpected<UblError> fail_xml(std::string text) {
        return std::unexpected(UblError{UblError::Kind::Xml, std::move(text)});
    }
    static std::unexpected<UblError> fail_empty() {
        return std::unexpected(UblError{UblError::Kind::InvalidNumber, std::string()});
    }

    std::optional<std::string> attribute(const xml::Event& event, std::string_view local) const {
        for (const auto& attribute : event.attributes) {
            if (xml::local_name(attribute.name) == local) return attribute.value;
        }
        return std::nullopt;
    }

    std::string_view parent() const { return path_.size() >= 2 ? std::string_view(path_[path_.size() - 2]) : ""; }
    std::string_view grandparent() const { return path_.size() >= 3 ? std::string_view(path_[path_.size() - 3]) : ""; }
    // Whether the open elements below the line are exactly `steps`: the line's own fields, not
    // those of a line nested in it (SubInvoiceLine) or of a document it references.
    bool at_line(std::initializer_list<std::string_view> steps) const {
        if (path_.size() != line_at_ + 1 + steps.size()) return false;
        std::size_t at = line_at_ + 1;
        for (std::string_view step : steps) {
            if (path_[at++] != step) return false;
        }
        return true;
    }
    // Whether the innermost open element is `element` in `parent` directly under the root.
    bool at_document(std::string_view parent, std::string_view element) const {
        return path_.size() == 3 && path_[1] == parent && path_[2] == element;
    }
    bool in_supplier_party() const {
        for (const auto& name : path_) {
            if (name == "AccountingSupplierParty") return true;
        }
        return false;
    }

    Step start(const xml::Event& event) {
        const std::string_view name = xml::local_name(event.name);
        for (const auto& attribute : event.attributes) {
            if (!core::is_valid_utf8(attribute.value)) {
                return fail_xml("invalid UTF-8 in an attribute at byte " + std::to_string(event.position));
            }
        }
        // An amount is text alone: the pieces of text around an element in it would each be read
        // as the whole amount (121<x/>.00 as 0.00).
        if (!std::holds_alternative<std::monostate>(amount_slot())) {
            return std::unexpected(UblError{UblError::Kind::ElementInAmount, path_below_root()});
        }
        const std::string_view outer = path_.empty() ? std::string_view() : std::string_view(path_.back());
        if (path_.empty() && name == "CreditNote") invoice_.is_credit_note = true;
        if (auto once = count_monetary_total(name); !once) return once;
        if (path_.size() == 1 && name == "TaxTotal") tax_total_amount_seen_ = false;
        if (path_.size() == 2 && path_[1] == "TaxTotal" && name == "TaxAmount") {
            if (auto once = count_tax_total(attribute(event, "currencyID")); !once) return once;
        }
        if (event.empty) {
            // A self-closing element neither begins a line, a capture or an allowance nor sets a
            // field; where an amount belongs it is an amount without digits.
            empty_element_ = true;
            path_.emplace_back(name);
            if (!std::holds_alternative<std::monostate>(amount_slot())) return fail_empty();
            return {};
        }
        // Lines stand directly under the root; an InvoiceLine elsewhere (in a GoodsItem) is not one.
        if (is_line(name) && path_.size() == 1) {
            line_.emplace();
            line_at_ = path_.size();
            charge_.reset();
        }
        if (name == "EmbeddedDocumentBinaryObject") {
            capture_.emplace();
            capture_->filename = attribute(event, "filename");
            capture_->mime_code = attribute(event, "mimeCode");
            capture_->document_id = reference_id_;
            capture_->description = reference_description_;
        }
        if (name == "AdditionalDocumentReference") {
            reference_id_.reset();
            reference_description_.reset();
        }
        if (name == "AllowanceCharge") {
            charge_.emplace();
            if (line_) {
                charge_target_ = path_.size() == line_at_ + 1 ? ChargeTarget::Line : ChargeTarget::Ignored;
            } else {
                charge_target_ = is_root(outer) && path_.size() == 1 ? ChargeTarget::Document : ChargeTarget::Ignored;
            }
        }
        // The document's own VAT breakdown; an allowance's or a line's tax total is its own.
        if (name == "TaxSubtotal" && !line_ && path_.size() == 2 && path_[1] == "TaxTotal") subtotal_.emplace();
        currency_attribute_ = attribute(event, "currencyID");
        path_.emplace_back(name);
        return {};
    }

    // The schemas allow one LegalMonetaryTotal and each of its amounts once: a second would
    // silently replace the first.
    Step count_monetary_total(std::string_view name) {
        if (path_.size() == 1 && name == "LegalMonetaryTotal") {
            if (monetary_total_seen_)
                return std::unexpected(UblError{UblError::Kind::RepeatedField, std::string(name)});
            monetary_total_seen_ = true;
        } else if (path_.size() == 2 && path_[1] == "LegalMonetaryTotal") {
            for (std::size_t i = 0; i < monetary_total_amounts.size(); ++i) {
                if (monetary_total_amounts[i] != name) continue;
                if (monetary_amounts_seen_[i]) {
                    return std::unexpected(
                        UblError{UblError::Kind::RepeatedField, "LegalMonetaryTotal/" + std::string(name)});
                }
                monetary_amounts_seen_[i] = true;
            }
        }
        return {};
    }

    // The document allows one tax total in its own currency and, when it accounts VAT in another,
    // one in that tax currency, each with one TaxAmount. A second in the same currency would give
    // the total of one and the VAT breakdown of both.
    Step count_tax_total(const std::optional<std::string>& currency) {
        if (tax_total_amount_seen_)
            return std::unexpected(UblError{UblError::Kind::RepeatedField, "TaxTotal/TaxAmount"});
        tax_total_amount_seen_ = true;
        bool& seen = in_other_currency(currency) ? tax_currency_total_seen_ : document_tax_total_seen_;
        if (seen) return std::unexpected(UblError{UblError::Kind::RepeatedField, "TaxTotal"});
        seen = true;
        return {};
    }

    // What the schemas require of the element about to be closed, the innermost open one.
    Step closing() const {
        if (path_.size() != 2) return {};
        if (path_[1] == "LegalMonetaryTotal" && !monetary_amounts_seen_[payable_at]) {
            return std::unexpected(UblError{UblError::Kind::MissingField, "LegalMonetaryTotal/PayableAmount"});
        }
        if (path_[1] == "TaxTotal" && !tax_total_amount_seen_) {
            return std::unexpected(UblError{UblError::Kind::MissingField, "TaxTotal/TaxAmount"});
        }
        return {};
    }

    // The names of the open elements below the root, joined by "/".
    std::string path_below_root() const {
        std::string out;
        for (std::size_t i = 1; i < path_.size(); ++i) {
            if (i > 1) out += '/';
            out += path_[i];
        }
        return out;
    }

    // Whether an amount's currencyID names another currency than the document's. Codes are
    // compared without surrounding white space: element text is trimmed, an attribute value is
    // not. Without a currency on the amount, or a document currency, the amount is the document's.
    bool in_other_currency(const std::optional<std::string>& currency) const {
        return currency && currency_named_ && core::trim(*currency) != core::trim(invoice_.currency);
    }

    // The amount the innermost open element holds at its place in the document.
    AmountSlot amount_slot() {
        if (path_.empty()) return {};
        const std::string_view element = path_.back();
        const std::string_view outer = parent();
        if (charge_ && charge_target_ != ChargeTarget::Ignored && outer == "AllowanceCharge") {
            if (element == "Amount") return &charge_->amount;
            if (element == "BaseAmount") return &charge_->base_amount;
            if (element == "MultiplierFactorNumeric") return &charge_->multiplier;
            return {};
        }
        if (line_) {
            UblInvoiceLine& line = *line_;
            const std::string_view line_element = path_[line_at_];
            if ((line_element == "InvoiceLine" && at_line({"InvoicedQuantity"})) ||
                (line_element == "CreditNoteLine" && at_line({"CreditedQuantity"}))) {
                return &line.quantity;
            }
            if (at_line({"LineExtensionAmount"})) return &line.line_extension_amount;
            if (at_line({"Price", "PriceAmount"})) return &line.price_amount;
            return {};
        }
        if (subtotal_ && path_.size() == 4 && outer == "TaxSubtotal") {
            if (element == "TaxableAmount") return &subtotal_->taxable_amount;
            if (element == "TaxAmount") return &subtotal_->tax_amount;
            return {};
        }
        if (at_document("TaxTotal", "TaxAmount")) return DocumentTax{};
        if (path_.size() == 3 && outer == "LegalMonetaryTotal") {
            if (element == "PayableAmount") return &invoice_.payable_amount;
            if (element == "TaxExclusiveAmount") return &invoice_.tax_exclusive_amount;
            if (element == "LineExtensionAmount") return &invoice_.line_extension_amount;
            if (element == "TaxInclusiveAmount") return &invoice_.tax_inclusive_amount;
            if (element == "AllowanceTotalAmount") return &invoice_.allowance_total_amount;
            if (element == "ChargeTotalAmount") return &invoice_.charge_total_amount;
            if (element == "PrepaidAmount") return &invoice_.prepaid_amount;
            if (element == "PayableRoundingAmount") return &invoice_.payable_rounding_amount;
        }
        return {};
    }

    Step take_amount(const AmountSlot& slot, const std::string& value) {
        if (auto* plain = std::get_if<core::Decimal*>(&slot)) return number(value, **plain);
        if (auto* optional = std::get_if<std::optional<core::Decimal>*>(&slot)) return number(value, **optional);
        return tax_total(value);
    }

    void end(std::string_view name) {
        if (name == "EmbeddedDocumentBinaryObject" && capture_) {
            const std::string_view content = core::trim(capture_->content);
            if (!content.empty()) {
                capture_->content = std::string(content);
                invoice_.attachments.push_back(std::move(*capture_));
            }
            capture_.reset();
        }
        if (is_line(name) && line_ && path_.size() == line_at_ + 1) {
            invoice_.lines.push_back(std::move(*line_));
            line_.reset();
        }
        if (name == "AllowanceCharge" && charge_) {
            if (charge_target_ == ChargeTarget::Document) {
                invoice_.allowances_charges.push_back(std::move(*charge_));
            } else if (charge_target_ == ChargeTarget::Line && line_) {
                line_->allowances_charges.push_back(std::move(*charge_));
            }
            charge_.reset();
        }
        if (name == "TaxSubtotal" && subtotal_) {
            invoice_.tax_subtotals.push_back(std::move(*subtotal_));
            subtotal_.reset();
        }
        if (name == "PartyTaxScheme") end_party_tax_scheme();
        if (!path_.empty()) path_.pop_back();
    }

    // A supplier may name several tax schemes (a Swedish one its F-tax approval before its VAT
    // number): its VAT id is the number of the scheme whose TaxScheme/ID is VAT, the first
    // scheme's only while none is.
    void end_party_tax_scheme() {
        if (tax_scheme_company_id_ && in_supplier_party()) {
            if (tax_scheme_is_vat_ && !supplier_vat_from_vat_scheme_) {
                invoice_.supplier_vat_number = std::move(tax_scheme_company_id_);
                supplier_vat_from_vat_scheme_ = true;
            } else if (!invoice_.supplier_vat_number) {
                invoice_.supplier_vat_number = std::move(tax_scheme_company_id_);
            }
        }
        tax_scheme_company_id_.reset();
        tax_scheme_is_vat_ = false;
    }

    Step number(std::string_view text, core::Decimal& into) {
        auto value = plain_decimal(text);
        if (!value) return std::unexpected(UblError{UblError::Kind::InvalidNumber, std::string(text)});
        into = *value;
        return {};
    }
    Step number(std::string_view text, std::optional<core::Decimal>& into) {
        core::Decimal value;
        if (auto read = number(text, value); !read) return read;
        into = value;
        return {};
    }

    Step text(const std::string& value) {
        if (path_.empty()) return {};
        const std::string_view element = path_.back();
        const std::string_view outer = parent();

        if (element == "EmbeddedDocumentBinaryObject") {
            if (capture_) capture_->content += value;
            return {};
        }
        if (const AmountSlot slot = amount_slot(); !std::holds_alternative<std::monostate>(slot)) {
            if (subtotal_ && outer == "TaxSubtotal" && element == "TaxAmount")
                subtotal_->currency = currency_attribute_;
            return take_amount(slot, value);
        }
        if (charge_ && charge_target_ != ChargeTarget::Ignored) {
            if (outer == "AllowanceCharge") return charge_text(element, value);
            if (outer == "TaxCategory" && grandparent() == "AllowanceCharge") {
                if (element == "ID") charge_->tax_category = value;
                if (element == "Percent") charge_->tax_percent = plain_decimal(value);
                return {};
            }
        }
        if (line_) return line_text(element, value);
        if (subtotal_) {
            if (outer == "TaxCategory" && grandparent() == "TaxSubtotal") {
                if (element == "ID") subtotal_->category = value;
                if (element == "Percent") subtotal_->percent = plain_decimal(value);
                if (element == "TaxExemptionReason" && !subtotal_->exemption_reason)
                    subtotal_->exemption_reason = value;
                if (element == "TaxExemptionReasonCode") subtotal_->exemption_reason_code = value;
                return {};
            }
        }
        if (outer == "AdditionalDocumentReference") {
            if (element == "ID") reference_id_ = value;
            if (element == "DocumentDescription" && !reference_description_) reference_description_ = value;
            return {};
        }
        return document_text(element, outer, value);
    }

    Step charge_text(std::string_view element, const std::string& value) {
        if (element == "ChargeIndicator") charge_->is_charge = core::trim(value) == "true";
        if (element == "AllowanceChargeReasonCode") charge_->reason_code = value;
        if (element == "AllowanceChargeReason") charge_->reason = value;
        return {};
    }

    // The line's texts (its amounts are taken by amount_slot), each at its own place.
    Step line_text(std::string_view element, const std::string& value) {
        UblInvoiceLine& line = *line_;
        if (at_line({"Item", "Description"}) || at_line({"Item", "Name"})) {
            if (line.description.empty()) line.description = value;
            if (element == "Name" && !line.item_name) line.item_name = value;
        } else if (at_line({"ID"})) {
            line.id = value;
        } else if (at_line({"Item", "ClassifiedTaxCategory", "Percent"})) {
            line.tax_percent = plain_decimal(value);
        } else if (at_line({"Item", "ClassifiedTaxCategory", "ID"})) {
            line.tax_category = value;
        }
        return {};
    }

    Step document_text(std::string_view element, std::string_view outer, const std::string& value) {
        const bool supplier = in_supplier_party();
        if (is_root(outer) && element == "ID") {
            invoice_.invoice_number = value;
        } else if (is_root(outer) && element == "IssueDate") {
            // Only the document's own date: a referenced document's (a billing reference on a
            // credit note) comes later and must not replace it.
            invoice_.issue_date = plain_date(value);
        } else if (is_root(outer) && element == "DueDate") {
            invoice_.due_date = plain_date(value);
            due_from_document_ = true;
        } else if (outer == "PaymentMeans" && element == "PaymentDueDate") {
            // Where credit notes carry their due date.
            if (!due_from_document_ && !invoice_.due_date) invoice_.due_date = plain_date(value);
        } else if (is_root(outer) && (element == "InvoiceTypeCode" || element == "CreditNoteTypeCode")) {
            invoice_.type_code = value;
        } else if (element == "DocumentCurrencyCode") {
            invoice_.currency = value;
            currency_named_ = true;
        } else if (is_root(outer) && element == "TaxCurrencyCode") {
            invoice_.tax_currency = value;
        } else if (element == "Note" && !invoice_.note) {
            invoice_.note = value;
        } else if (element == "BuyerReference") {
            invoice_.buyer_reference = value;
        } else if (supplier && outer == "PartyName" && element == "Name" && invoice_.supplier_name.empty()) {
            invoice_.supplier_name = value;
        } else if (supplier && outer == "PartyTaxScheme" && element == "CompanyID" && !tax_scheme_company_id_) {
            tax_scheme_company_id_ = value;
        } else if (supplier && outer == "TaxScheme" && grandparent() == "PartyTaxScheme" && element == "ID") {
            tax_scheme_is_vat_ = core::ascii_upper(core::trim(value)) == "VAT";
        } else if (supplier && outer == "PartyLegalEntity" && element == "RegistrationName" &&
                   invoice_.supplier_name.empty()) {
            invoice_.supplier_name = value;
        } else if (supplier && outer == "PartyLegalEntity" && element == "CompanyID" && !invoice_.supplier_company_id) {
            invoice_.supplier_company_id = value;
        }
        return {};
    }

    // A document in one currency that accounts VAT in another carries two tax totals; the
    // currency on the amount tells them apart, whatever their order (count_tax_total lets each
    // through once).
    Step tax_total(const std::string& value_text) {
        core::Decimal value;
        if (auto read = number(value_text, value); !read) return read;
        if (in_other_currency(currency_attribute_)) {
            invoice_.tax_amount_in_tax_currency = value;
            if (!invoice_.tax_currency) invoice_.tax_currency = currency_attribute_;
            return {};
        }
        invoice_.tax_amount = value;
        return {};
    }

    std::expected<UblInvoice, UblError> finish() {
        if (invoice_.invoice_number.empty()) return std::unexpected(UblError{UblError::Kind::MissingField, "ID"});
        if (invoice_.supplier_name.empty()) {
            return std::unexpected(UblError{UblError::Kind::MissingField, "AccountingSupplierParty/Party/PartyName"});
        }
        return std::move(invoice_);
    }

    UblInvoice invoice_;
    // The document as UTF-8 when it declared a single-byte encoding.
    std::string utf8_text_;
    bool empty_element_ = false;  // the last Start was a self-closing element
    std::vector<std::string> path_;
    std::optional<UblInvoiceLine> line_;
    std::size_t line_at_ = 0;  // the line element's place in the path
    std::optional<UblAttachment> capture_;
    std::optional<std::string> reference_id_;
    std::optional<std::string> reference_description_;
    std::optional<UblAllowanceCharge> charge_;
    ChargeTarget charge_target_ = ChargeTarget::Ignored;
    std::optional<UblTaxSubtotal> subtotal_;
    std::optional<std::string> currency_attribute_;  // of the innermost element started
    bool currency_named_ = false;
    bool document_tax_total_seen_ = false;  // a TaxTotal/TaxAmount in the document currency
    bool tax_currency_total_seen_ = false;  // one in another currency
    bool tax_total_amount_seen_ = false;    // the open TaxTotal's TaxAmount
    bool due_from_document_ = false;
    // The open PartyTaxScheme of the supplier: its CompanyID and whether its scheme is VAT.
    std::optional<std::string> tax_scheme_company_id_;
    bool tax_scheme_is_vat_ = false;
    bool supplier_vat_from_vat_scheme_ = false;  // the VAT id was taken from a VAT scheme
    bool text_seen_ = false;                     // the innermost element started has text
    bool monetary_total_seen_ = false;
    std::array<bool, monetary_total_amounts.size()> monetary_amounts_seen_{};
};

}  // namespace

std::expected<UblInvoice, UblError> parse_invoice(std::string_view document) { return InvoiceReader{}.read(document); }

}  // namespace import_export::ubl
