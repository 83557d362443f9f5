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
        for (const auto& attribute : event.attributes) {
            if (xml::local_name(attribute.name) == local) return attribute.value;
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
        for (const auto& attribute : event.attributes) {
            if (!core::is_valid_utf8(attribute.value)) {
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

    Step text(const std::string& value) {
        if (path_.empty()) return {};
        const std::string_view element = path_.back();
        const std::string_view outer = parent();

        if (element == "EmbeddedDocumentBinaryObject") {
            if (capture_) capture_->content += value;
            return {};
        }
        if (charge_ && charge_target_ != ChargeTarget::Ignored) {
            if (outer == "AllowanceCharge") return charge_text(element, value);
            if (outer == "TaxCategory" && grandparent() == "AllowanceCharge") {
                if (element == "ID") charge_->tax_category = value;
                if (element == "Percent") charge_->tax_percent = plain_decimal(value);
                return {};
            }
        }
        if (line_) return line_text(element, outer, value);
        if (subtotal_) {
            if (outer == "TaxSubtotal") {
                if (element == "TaxableAmount") return number(value, subtotal_->taxable_amount);
                if (element == "TaxAmount") {
                    subtotal_->currency = currency_attribute_;
                    return number(value, subtotal_->tax_amount);
                }
                return {};
            }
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
        if (element == "MultiplierFactorNumeric") return number(value, charge_->multiplier);
        if (element == "Amount") return number(value, charge_->amount);
        if (element == "BaseAmount") return number(value, charge_->base_amount);
        return {};
    }

    Step line_text(std::string_view element, std::string_view outer, const std::string& value) {
        UblInvoiceLine& line = *line_;
        if (outer == "Item" && (element == "Description" || element == "Name")) {
            if (line.description.empty()) line.description = value;
            if (element == "Name" && !line.item_name) line.item_name = value;
        } else if (is_line(outer) && element == "ID") {
            line.id = value;
        } else if ((outer == "InvoiceLine" && element == "InvoicedQuantity") ||
                   (outer == "CreditNoteLine" && element == "CreditedQuantity")) {
            return number(value, line.quantity);
        } else if (is_line(outer) && element == "LineExtensionAmount") {
            return number(value, line.line_extension_amount);
        } else if (outer == "ClassifiedTaxCategory" && element == "Percent") {
            line.tax_percent = plain_decimal(value);
        } else if (outer == "ClassifiedTaxCategory" && element == "ID") {
            line.tax_category = value;
        } else if (outer == "Price" && element == "PriceAmount") {
            return number(value, line.price_amount);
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
        } else if (outer == "TaxTotal" && element == "TaxAmount") {
            return tax_total(value);
        } else if (outer == "LegalMonetaryTotal") {
            return monetary_total(element, value);
        } else if (supplier && outer == "PartyName" && element == "Name" && invoice_.supplier_name.empty()) {
            invoice_.supplier_name = value;
        } else if (supplier && outer == "PartyTaxScheme" && element == "CompanyID" && !invoice_.supplier_vat_number) {
            invoice_.supplier_vat_number = value;
        } else if (supplier && outer == "PartyLegalEntity" && element == "RegistrationName" &&
                   invoice_.supplier_name.empty()) {
            invoice_.supplier_name = value;
        } else if (supplier && outer == "PartyLegalEntity" && element == "CompanyID" && !invoice_.supplier_company_id) {
            invoice_.supplier_company_id = value;
        }
        return {};
    }

    // A document in one currency that accounts VAT in another carries two tax totals; the
    // currency on the amount tells them apart, whatever their order. Without one, the first
    // non-zero total is the document's.
    Step tax_total(const std::string& value_text) {
        core::Decimal value;
        if (auto read = number(value_text, value); !read) return read;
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

    Step monetary_total(std::string_view element, const std::string& value_text) {
        if (element == "PayableAmount") return number(value_text, invoice_.payable_amount);
        if (element == "TaxExclusiveAmount") return number(value_text, invoice_.tax_exclusive_amount);
        if (element == "LineExtensionAmount") return number(value_text, invoice_.line_extension_amount);
        if (element == "TaxInclusiveAmount") return number(value_text, invoice_.tax_inclusive_amount);
        if (element == "AllowanceTotalAmount") return number(value_text, invoice_.allowance_total_amount);
        if (element == "ChargeTotalAmount") return number(value_text, invoice_.charge_total_amount);
        if (element == "PrepaidAmount") return number(value_text, invoice_.prepaid_amount);
        if (element == "PayableRoundingAmount") return number(value_text, invoice_.payable_rounding_amount);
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
