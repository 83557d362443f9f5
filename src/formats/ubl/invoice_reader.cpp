#include <cstddef>
#include <utility>

#include "core/text.hpp"
#include "formats/ubl/invoice.hpp"
#include "formats/xml/reader.hpp"

namespace import_export::ubl {

std::string UblError::to_string() const {
    switch (kind) {
        case Kind::Xml: return "XML-parsefout: " + value;
        case Kind::InvalidNumber: return "Ongeldig getal: " + value;
        case Kind::MissingField: return "Ontbrekend veld: " + value;
    }
    return value;
}

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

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

// Where an allowance or charge being read belongs.
enum class ChargeTarget { Document, Line, Ignored };

class InvoiceReader {
public:
    std::expected<UblInvoice, UblError> read(std::string_view document) {
        if (document.starts_with(byte_order_mark)) document.remove_prefix(byte_order_mark.size());
        document_ = document;
        xml::Reader reader(document);
        xml::Event event;
        for (;;) {
            if (auto next = reader.next_into(event); !next) return fail_xml(next.error().text);
            switch (event.kind) {
                case xml::EventKind::Start:
                    if (auto started = start(event); !started) return std::unexpected(started.error());
                    break;
                case xml::EventKind::End:
                    if (empty_element_) {
                        // The end of a self-closing element: it opened nothing, so it closes nothing.
                        empty_element_ = false;
                        if (!path_.empty()) path_.pop_back();
                    } else {
                        end(xml::local_name(event.name));
                    }
                    break;
                case xml::EventKind::Text:
                    if (!core::is_valid_utf8(event.text)) {
                        return fail_xml("invalid UTF-8 in the text at byte " + std::to_string(event.position));
                    }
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

    std::optional<std::string> attribute(const xml::Event& event, std::string_view local) const {
        for (const auto& a : event.attributes) {
            if (xml::local_name(a.name) == local) return a.value;
        }
        return std::nullopt;
    }

    // Whether the start tag at `at` ends in "/>" (quoted attribute values may hold '>').
    bool self_closing(std::size_t at) const {
        char quote = 0;
        for (std::size_t i = at + 1; i < document_.size(); ++i) {
            const char c = document_[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                return document_[i - 1] == '/';
            }
        }
        return false;
    }

    std::string_view parent() const { return path_.size() >= 2 ? std::string_view(path_[path_.size() - 2]) : ""; }
    std::string_view grandparent() const { return path_.size() >= 3 ? std::string_view(path_[path_.size() - 3]) : ""; }
    bool in_supplier_party() const {
        for (const auto& name : path_) {
            if (name == "AccountingSupplierParty") return true;
        }
        return false;
    }

    Step start(const xml::Event& event) {
        const std::string_view name = xml::local_name(event.name);
        for (const auto& a : event.attributes) {
            if (!core::is_valid_utf8(a.value)) {
                return fail_xml("invalid UTF-8 in an attribute at byte " + std::to_string(event.position));
            }
        }
        const std::string_view outer = path_.empty() ? std::string_view() : std::string_view(path_.back());
        if (path_.empty() && name == "CreditNote") invoice_.is_credit_note = true;
        if (self_closing(event.position)) {
            // A self-closing element neither begins a line, a capture or an allowance nor sets a field.
            empty_element_ = true;
            path_.emplace_back(name);
            return {};
        }
        if (is_line(name)) {
            line_.emplace();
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
                charge_target_ = is_line(outer) ? ChargeTarget::Line : ChargeTarget::Ignored;
            } else {
                charge_target_ = is_root(outer) && path_.size() == 1 ? ChargeTarget::Document : ChargeTarget::Ignored;
            }
        }
        if (name == "TaxSubtotal" && !line_ && outer == "TaxTotal") subtotal_.emplace();
        currency_attribute_ = attribute(event, "currencyID");
        path_.emplace_back(name);
        return {};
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
        if (is_line(name) && line_) {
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
        if (!path_.empty()) path_.pop_back();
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

    Step text(const std::string& t) {
        if (path_.empty()) return {};
        const std::string_view e = path_.back();
        const std::string_view p = parent();

        if (e == "EmbeddedDocumentBinaryObject") {
            if (capture_) capture_->content += t;
            return {};
        }
        if (charge_ && charge_target_ != ChargeTarget::Ignored) {
            if (p == "AllowanceCharge") return charge_text(e, t);
            if (p == "TaxCategory" && grandparent() == "AllowanceCharge") {
                if (e == "ID") charge_->tax_category = t;
                if (e == "Percent") charge_->tax_percent = plain_decimal(t);
                return {};
            }
        }
        if (line_) return line_text(e, p, t);
        if (subtotal_) {
            if (p == "TaxSubtotal") {
                if (e == "TaxableAmount") return number(t, subtotal_->taxable_amount);
                if (e == "TaxAmount") {
                    subtotal_->currency = currency_attribute_;
                    return number(t, subtotal_->tax_amount);
                }
                return {};
            }
            if (p == "TaxCategory" && grandparent() == "TaxSubtotal") {
                if (e == "ID") subtotal_->category = t;
                if (e == "Percent") subtotal_->percent = plain_decimal(t);
                if (e == "TaxExemptionReason" && !subtotal_->exemption_reason) subtotal_->exemption_reason = t;
                if (e == "TaxExemptionReasonCode") subtotal_->exemption_reason_code = t;
                return {};
            }
        }
        if (p == "AdditionalDocumentReference") {
            if (e == "ID") reference_id_ = t;
            if (e == "DocumentDescription" && !reference_description_) reference_description_ = t;
            return {};
        }
        return document_text(e, p, t);
    }

    Step charge_text(std::string_view e, const std::string& t) {
        if (e == "ChargeIndicator") charge_->is_charge = core::trim(t) == "true";
        if (e == "AllowanceChargeReasonCode") charge_->reason_code = t;
        if (e == "AllowanceChargeReason") charge_->reason = t;
        if (e == "MultiplierFactorNumeric") return number(t, charge_->multiplier);
        if (e == "Amount") return number(t, charge_->amount);
        if (e == "BaseAmount") return number(t, charge_->base_amount);
        return {};
    }

    Step line_text(std::string_view e, std::string_view p, const std::string& t) {
        UblInvoiceLine& line = *line_;
        if (p == "Item" && (e == "Description" || e == "Name")) {
            if (line.description.empty()) line.description = t;
            if (e == "Name" && !line.item_name) line.item_name = t;
        } else if (is_line(p) && e == "ID") {
            line.id = t;
        } else if ((p == "InvoiceLine" && e == "InvoicedQuantity") ||
                   (p == "CreditNoteLine" && e == "CreditedQuantity")) {
            return number(t, line.quantity);
        } else if (is_line(p) && e == "LineExtensionAmount") {
            return number(t, line.line_extension_amount);
        } else if (p == "ClassifiedTaxCategory" && e == "Percent") {
            line.tax_percent = plain_decimal(t);
        } else if (p == "ClassifiedTaxCategory" && e == "ID") {
            line.tax_category = t;
        } else if (p == "Price" && e == "PriceAmount") {
            return number(t, line.price_amount);
        }
        return {};
    }

    Step document_text(std::string_view e, std::string_view p, const std::string& t) {
        const bool supplier = in_supplier_party();
        if (is_root(p) && e == "ID") {
            invoice_.invoice_number = t;
        } else if (is_root(p) && e == "IssueDate") {
            // Only the document's own date: a referenced document's (a billing reference on a
            // credit note) comes later and must not replace it.
            invoice_.issue_date = plain_date(t);
        } else if (is_root(p) && e == "DueDate") {
            invoice_.due_date = plain_date(t);
            due_from_document_ = true;
        } else if (p == "PaymentMeans" && e == "PaymentDueDate") {
            // Where credit notes carry their due date.
            if (!due_from_document_ && !invoice_.due_date) invoice_.due_date = plain_date(t);
        } else if (is_root(p) && (e == "InvoiceTypeCode" || e == "CreditNoteTypeCode")) {
            invoice_.type_code = t;
        } else if (e == "DocumentCurrencyCode") {
            invoice_.currency = t;
            currency_named_ = true;
        } else if (is_root(p) && e == "TaxCurrencyCode") {
            invoice_.tax_currency = t;
        } else if (e == "Note" && !invoice_.note) {
            invoice_.note = t;
        } else if (e == "BuyerReference") {
            invoice_.buyer_reference = t;
        } else if (p == "TaxTotal" && e == "TaxAmount") {
            return tax_total(t);
        } else if (p == "LegalMonetaryTotal") {
            return monetary_total(e, t);
        } else if (supplier && p == "PartyName" && e == "Name" && invoice_.supplier_name.empty()) {
            invoice_.supplier_name = t;
        } else if (supplier && p == "PartyTaxScheme" && e == "CompanyID" && !invoice_.supplier_vat_number) {
            invoice_.supplier_vat_number = t;
        } else if (supplier && p == "PartyLegalEntity" && e == "RegistrationName" && invoice_.supplier_name.empty()) {
            invoice_.supplier_name = t;
        } else if (supplier && p == "PartyLegalEntity" && e == "CompanyID" && !invoice_.supplier_company_id) {
            invoice_.supplier_company_id = t;
        }
        return {};
    }

    // A document in one currency that accounts VAT in another carries two tax totals; the
    // currency on the amount tells them apart, whatever their order. Without one, the first
    // non-zero total is the document's.
    Step tax_total(const std::string& t) {
        core::Decimal value;
        if (auto read = number(t, value); !read) return read;
        // Codes are compared without surrounding white space: element text is trimmed, an
        // attribute value is not.
        const bool other_currency =
            currency_attribute_ && currency_named_ && core::trim(*currency_attribute_) != core::trim(invoice_.currency);
        if (other_currency) {
            if (!invoice_.tax_amount_in_tax_currency) {
                invoice_.tax_amount_in_tax_currency = value;
                if (!invoice_.tax_currency) invoice_.tax_currency = currency_attribute_;
            }
            return {};
        }
        if (!document_tax_taken_ || invoice_.tax_amount.is_zero()) {
            invoice_.tax_amount = value;
            document_tax_taken_ = true;
        }
        return {};
    }

    Step monetary_total(std::string_view e, const std::string& t) {
        if (e == "PayableAmount") return number(t, invoice_.payable_amount);
        if (e == "TaxExclusiveAmount") return number(t, invoice_.tax_exclusive_amount);
        if (e == "LineExtensionAmount") return number(t, invoice_.line_extension_amount);
        if (e == "TaxInclusiveAmount") return number(t, invoice_.tax_inclusive_amount);
        if (e == "AllowanceTotalAmount") return number(t, invoice_.allowance_total_amount);
        if (e == "ChargeTotalAmount") return number(t, invoice_.charge_total_amount);
        if (e == "PrepaidAmount") return number(t, invoice_.prepaid_amount);
        if (e == "PayableRoundingAmount") return number(t, invoice_.payable_rounding_amount);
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
    std::string_view document_;
    bool empty_element_ = false;  // the last Start was a self-closing element
    std::vector<std::string> path_;
    std::optional<UblInvoiceLine> line_;
    std::optional<UblAttachment> capture_;
    std::optional<std::string> reference_id_;
    std::optional<std::string> reference_description_;
    std::optional<UblAllowanceCharge> charge_;
    ChargeTarget charge_target_ = ChargeTarget::Ignored;
    std::optional<UblTaxSubtotal> subtotal_;
    std::optional<std::string> currency_attribute_;  // of the innermost element started
    bool currency_named_ = false;
    bool document_tax_taken_ = false;
    bool due_from_document_ = false;
};

}  // namespace

std::expected<UblInvoice, UblError> parse_invoice(std::string_view document) { return InvoiceReader{}.read(document); }

}  // namespace import_export::ubl
