/*
 * Turns an XafExport into the text of an XAF 3.2 file, appended to a string the caller owns.
 * export_of builds such an export from content in the reader's form; write_xaf adds up the lines
 * first, because the totals stand ahead of the journals in the file, and then drives
 * XafStreamWriter through the document. The writer's calls have to nest: begin, then each journal
 * with its transactions and their lines, each closed by its own end call, then finish. Between
 * calls only the output string is carried on, as each call makes a new Emitter at the fixed depth
 * of what it writes. Every leaf's text goes through append_escaped, so callers pass raw text.
 */
#include "formats/audit_file/xaf_writer.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "formats/audit_file/xaf_reader.hpp"

namespace xaf {

namespace {

// XML 1.0 forbids these excluded characters even as numeric references, so they can only be
// dropped, not escaped. Shut out are the control characters other than tab, line feed and carriage
// return, the surrogates D800 to DFFF, and FFFE and FFFF.
bool allowed_in_xml(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Text with any byte outside 0x20 to 0x7E is first filtered by writable_text; tabs and line breaks
// take that path too and survive it. The entities are put in afterwards.
void append_escaped(std::string& out, std::string_view text) {
    // Plain printable ASCII, by far the most common text, needs no UTF-8 check and no copy.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7F;
    });
    // Must outlive `rest`, which is a view into it whenever the text was not plain.
    const std::string checked = plain ? std::string() : writable_text(text);
    std::string_view rest = plain ? text : std::string_view(checked);
    // The runs between the characters that need an entity go in whole, not a byte at a time.
    for (std::size_t special = rest.find_first_of("&<>'\""); !rest.empty(); special = rest.find_first_of("&<>'\"")) {
        // With no special character left, `special` is npos and substr gives the whole remainder,
        // after which the loop ends. "A&B" goes out as "A", "&amp;", then "B"; "A&" leaves `rest`
        // empty and stops at the loop condition instead.
        out.append(rest.substr(0, special));
        if (special == std::string_view::npos) break;
        switch (rest[special]) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\'': out += "&apos;"; break;
            // Only the double quote can get here. A character added to the search sets above needs
            // a case of its own, or it would be written as a quote.
            default: out += "&quot;"; break;
        }
        rest.remove_prefix(special + 1);
    }
}

// Tags on their own lines, two spaces per level; a leaf is one line.
class Emitter {
public:
    // `depth`: the level of the first element written, 1 for the children of <auditfile>.
    explicit Emitter(std::string& out, std::size_t depth = 1) : out_(out), depth_(depth) {}

    // The name goes out unescaped, so it has to be a valid element name; the calls here pass
    // literals. At depth 1 the tag is indented by two spaces and what follows by four.
    void open(std::string_view name) {
        new_line();
        out_ += '<';
        out_ += name;
        out_ += '>';
        ++depth_;
    }
    // The depth drops before the line is started, so that the closing tag lines up with its
    // opening one. It is unsigned: a close at depth 0 would wrap around, so an Emitter made only
    // to close something must start one level below that element.
    void close(std::string_view name) {
        --depth_;
        new_line();
        out_ += "</";
        out_ += name;
        out_ += '>';
    }
    // Empty text still gives an element, with nothing between its tags. Use leaf_if, or a test at
    // the call, where the element should be left out.
    void leaf(std::string_view name, std::string_view text) {
        new_line();
        out_ += '<';
        out_ += name;
        out_ += '>';
        append_escaped(out_, text);
        out_ += "</";
        out_ += name;
        out_ += '>';
    }
    // Only an absent value leaves the element out; a value that is present but empty is written as
    // an empty element.
    void leaf_if(std::string_view name, const std::optional<std::string>& text) {
        if (text) leaf(name, *text);
    }

private:
    // The line break comes before each tag, not after it, so the output never ends in a newline
    // and the next call can carry on from there.
    void new_line() {
        out_ += '\n';
        out_.append(depth_ * 2, ' ');
    }

    // Held by reference: the string has to outlive the Emitter, and successive Emitters on one
    // string continue the same document.
    std::string& out_;
    std::size_t depth_;
};

// The levels of the stream's open elements: <transactions> holds the journals, each journal its
// transactions, each transaction its lines.
constexpr std::size_t journal_depth = 3;
// begin leaves <company> open at level 1 and <transactions> at level 2, which puts journals at 3,
// transactions at 4 and lines at 5, so <trLine> is indented by ten spaces.
constexpr std::size_t transaction_depth = journal_depth + 1;
constexpr std::size_t line_depth = transaction_depth + 1;

// Any type other than Balance becomes P. The reader takes account type M as Balance, so such an
// account goes out as B.
std::string_view account_code(AccountType type) { return type == AccountType::Balance ? "B" : "P"; }

// The switch has no default, so that a compiler can warn when a JournalType is added without a
// code here. The return after it covers a value outside the enumerators. Types the reader folds
// into Memorial, such as G or T, are written as M.
std::string_view journal_code(JournalType type) {
    switch (type) {
        case JournalType::Opening: return "O";
        case JournalType::Purchase: return "P";
        case JournalType::Sales: return "S";
        case JournalType::Bank: return "B";
        case JournalType::Cash: return "C";
        case JournalType::Memorial: return "M";
    }
    return "M";
}

void write_address(Emitter& e, std::string_view name, const XafExportAddress& address) {
    e.open(name);
    e.leaf("streetname", address.streetname);
    e.leaf("city", address.city);
    e.leaf("postalCode", address.postal_code);
    // The standard allows no empty country (a code of two letters or no element at all).
    if (!address.country.empty()) e.leaf("country", address.country);
    e.close(name);
}

// Two kinds of absence are kept apart: contact, telephone, taxRegIdent and a bank account's
// bankIdCd are written as empty elements when they have no value, while fax, eMail, website and
// commerceNr are left out. The strings value_or returns last until the leaf call ends, which is
// enough because leaf copies the text into the output.
void write_relation(Emitter& e, const XafExportRelation& r) {
    e.open("customerSupplier");
    e.leaf("custSupID", r.cust_sup_id);
    e.leaf("custSupName", r.cust_sup_name);
    e.leaf("contact", r.contact.value_or(""));
    e.leaf("telephone", r.telephone.value_or(""));
    e.leaf_if("fax", r.fax);
    e.leaf_if("eMail", r.e_mail);
    e.leaf_if("website", r.website);
    e.leaf_if("commerceNr", r.commerce_nr);
    if (!r.tax_registration_country.empty()) e.leaf("taxRegistrationCountry", r.tax_registration_country);
    e.leaf("taxRegIdent", r.tax_reg_ident.value_or(""));
    write_address(e, "streetAddress", r.street_address);
    if (r.postal_address) write_address(e, "postalAddress", *r.postal_address);
    for (const auto& account : r.bank_accounts) {
        e.open("bankAccount");
        e.leaf("bankAccNr", account.bank_acc_nr);
        e.leaf("bankIdCd", account.bank_id_cd.value_or(""));
        e.close("bankAccount");
    }
    e.close("customerSupplier");
}

// The amount keeps the sign it has in the export and amntTp alone names the side, just as
// XafTotals::add counts it, so the lines agree with the declared totals.
void write_line(Emitter& e, const XafExportLine& line) {
    e.open("trLine");
    e.leaf("nr", fmt::format("{}", line.nr));
    e.leaf("accID", line.acc_id);
    e.leaf("docRef", line.doc_ref.value_or(""));
    e.leaf("effDate", line.eff_date.to_string());
    e.leaf("desc", line.desc);
    e.leaf("amnt", line.amnt.to_string());
    e.leaf("amntTp", line.debit_credit == DebitCredit::Debit ? "D" : "C");
    e.leaf_if("custSupID", line.cust_sup_id);
    e.leaf_if("invRef", line.inv_ref);
    if (line.currency) {
        e.open("currency");
        e.leaf("curCode", line.currency->cur_code);
        e.leaf("curAmnt", line.currency->cur_amnt.to_string());
        e.close("currency");
    }
    e.close("trLine");
}

}  // namespace

// Gives back the text with the bytes that are not valid UTF-8 and the characters XML does not
// allow removed; nothing is put in their place. The result is never longer than the input, so one
// reservation is enough.
std::string writable_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const core::Utf8Sequence sequence = core::read_utf8(text, at);
        if (!sequence.valid) {
            // Skips a single byte, so that decoding picks up again at the next possible start: the
            // bytes 61 FF 62 give "ab".
            ++at;
            continue;
        }
        if (allowed_in_xml(sequence.code_point)) out.append(text.substr(at, sequence.length));
        at += sequence.length;
    }
    return out;
}

// Adds one line to the total of its side. The sum is checked before anything is stored, so a
// failed add leaves both totals and the count as they were. Debits of 100 and 50 and a credit of
// 150 give totals of 150 and 150 and a count of 3.
std::expected<void, core::DomainError> XafTotals::add(const core::Decimal& amount, DebitCredit side) {
    core::Decimal& total = side == DebitCredit::Debit ? total_debit : total_credit;
    auto sum = total.checked_add(amount);
    if (!sum) return std::unexpected(core::DomainError::export_error("XAF totals exceed the decimal range"));
    total = *sum;
    ++lines_count;
    return {};
}

// Writes everything ahead of the first journal and returns with <auditfile>, <company> and
// <transactions> still open, for finish to close. The totals must already cover every line that
// will follow, since they are written here and not revisited. x.journals is not looked at:
// journals come only through the later calls.
void XafStreamWriter::begin(const XafExport& x, const XafTotals& totals) {
    out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<auditfile xmlns=\"";
    out_ += xaf_namespace;
    out_ += "\">";
    Emitter e(out_);

    e.open("header");
    e.leaf("fiscalYear", fmt::format("{}", x.fiscal_year));
    e.leaf("startDate", x.start_date.to_string());
    e.leaf("endDate", x.end_date.to_string());
    e.leaf("curCode", x.cur_code);
    e.leaf("dateCreated", x.date_created.to_string());
    e.leaf("softwareDesc", x.software_desc);
    e.leaf("softwareVersion", x.software_version);
    e.close("header");

    e.open("company");
    e.leaf("companyIdent", x.company_ident);
    e.leaf("companyName", x.company_name);
    e.leaf("taxRegistrationCountry", x.tax_registration_country);
    e.leaf("taxRegIdent", x.tax_reg_ident);
    write_address(e, "streetAddress", x.street_address);

    // The list elements are opened and closed even when they have no entries, so an export without
    // relations still has an empty <customersSuppliers>.
    e.open("customersSuppliers");
    for (const auto& relation : x.relations) write_relation(e, relation);
    e.close("customersSuppliers");

    e.open("generalLedger");
    for (const auto& account : x.accounts) {
        e.open("ledgerAccount");
        e.leaf("accID", account.acc_id);
        e.leaf("accDesc", account.acc_desc);
        e.leaf("accTp", account_code(account.account_type));
        e.close("ledgerAccount");
    }
    e.close("generalLedger");

    e.open("vatCodes");
    for (const auto& code : x.vat_codes) {
        e.open("vatCode");
        e.leaf("vatID", code.vat_id);
        e.leaf("vatDesc", code.vat_desc);
        e.leaf_if("vatToPayAccID", code.vat_to_pay_acc_id);
        e.leaf_if("vatToClaimAccID", code.vat_to_claim_acc_id);
        e.close("vatCode");
    }
    e.close("vatCodes");

    e.open("periods");
    for (const auto& period : x.periods) {
        e.open("period");
        e.leaf("periodNumber", fmt::format("{}", period.period_number));
        e.leaf("periodDesc", period.period_desc);
        e.leaf("startDatePeriod", period.start_date_period.to_string());
        e.leaf("endDatePeriod", period.end_date_period.to_string());
        e.close("period");
    }
    e.close("periods");

    e.open("transactions");
    e.leaf("linesCount", fmt::format("{}", totals.lines_count));
    e.leaf("totalDebit", totals.total_debit.to_string());
    e.leaf("totalCredit", totals.total_credit.to_string());
}

void XafStreamWriter::begin_journal(const XafExportJournal& journal) {
    Emitter e(out_, journal_depth);
    e.open("journal");
    e.leaf("jrnID", journal.jrn_id);
    e.leaf("desc", journal.desc);
    e.leaf("jrnTp", journal_code(journal.journal_type));
}

void XafStreamWriter::begin_transaction(const XafExportTransaction& transaction) {
    Emitter e(out_, transaction_depth);
    e.open("transaction");
    // A text number, where there is one, wins over the numeric one. Otherwise the number is padded
    // with spaces on the left to nine characters: 42 gets seven spaces before it, and a number of
    // more than nine digits is written in full.
    e.leaf("nr", transaction.nr_text ? *transaction.nr_text : fmt::format("{:>9}", transaction.nr));
    e.leaf("desc", transaction.desc);
    e.leaf("periodNumber", fmt::format("{}", transaction.period_number));
    e.leaf("trDt", transaction.tr_dt.to_string());
}

void XafStreamWriter::line(const XafExportLine& line) {
    Emitter e(out_, line_depth);
    write_line(e, line);
}

// Starts at line_depth because close steps back one level first: 5 becomes 4, the level at which
// begin_transaction opened the tag. end_journal does the same from 4 to 3.
void XafStreamWriter::end_transaction() { Emitter(out_, line_depth).close("transaction"); }

void XafStreamWriter::end_journal() { Emitter(out_, transaction_depth).close("journal"); }

// Starting from 3, the two closes land on levels 2 and 1. The root's closing tag is written by
// hand, as begin wrote its opening one, because the Emitter's levels start inside the root.
void XafStreamWriter::finish() {
    Emitter e(out_, journal_depth);
    e.close("transactions");
    e.close("company");
    out_ += "\n</auditfile>";
}

// Appends to `output` without clearing it, and leaves it untouched when the totals fail.
std::expected<void, core::DomainError> write_xaf(std::string& output, const XafExport& x) {
    // Totals first: a sum that leaves the decimal range fails before anything is written.
    XafTotals totals;
    for (const auto& journal : x.journals) {
        for (const auto& transaction : journal.transactions) {
            for (const auto& line : transaction.lines) {
                if (auto added = totals.add(line.amnt, line.debit_credit); !added) return added;
            }
        }
    }
    // Nothing can fail from here on, so the document goes straight into the caller's buffer.
    XafStreamWriter writer(output);
    // This pass visits the same lines as the sums above, so the declared count and totals match
    // what is written. A filter on one pass has to be put on the other as well.
    writer.begin(x, totals);
    for (const auto& journal : x.journals) {
        writer.begin_journal(journal);
        for (const auto& transaction : journal.transactions) {
            writer.begin_transaction(transaction);
            for (const auto& line : transaction.lines) writer.line(line);
            writer.end_transaction();
        }
        writer.end_journal();
    }
    writer.finish();
    return {};
}

// Gives nullopt when any of the header's three dates does not parse; that is the only case in
// which it gives no export.
std::optional<XafExport> export_of(const AuditFileContent& content) {
    XafExport x;
    const auto start = core::Date::parse(content.header.start_date);
    const auto end = core::Date::parse(content.header.end_date);
    const auto created = core::Date::parse(content.header.date_created);
    if (!start || !end || !created) return std::nullopt;
    x.fiscal_year = content.header.fiscal_year;
    x.start_date = *start;
    x.end_date = *end;
    x.date_created = *created;
    x.cur_code = content.header.cur_code;
    x.software_desc = content.header.software_desc;
    x.software_version = content.header.software_version;
    x.company_ident = content.company_ident;
    x.company_name = content.company_name;
    x.tax_registration_country = content.tax_registration_country;
    x.tax_reg_ident = content.tax_reg_ident;

    // The fields are filled by position here and in the braced lists below, so their order must
    // follow the export structs. Two swapped texts would still compile and end up in each other's
    // elements.
    auto address = [](const AuditFileAddress& a) {
        return XafExportAddress{a.street, a.city, a.postal_code, a.country};
    };
    for (const auto& r : content.relations) {
        XafExportRelation out;
        out.cust_sup_id = r.id;
        out.cust_sup_name = r.name;
        // An empty country stands for an absent one here; write_relation then leaves the element
        // out.
        out.tax_registration_country = r.tax_registration_country.value_or("");
        out.contact = r.contact;
        out.telephone = r.telephone;
        out.fax = r.fax;
        out.e_mail = r.email;
        out.website = r.website;
        out.commerce_nr = r.commerce_nr;
        out.tax_reg_ident = r.tax_ident;
        out.street_address = address(r.street_address);
        if (r.postal_address) out.postal_address = address(*r.postal_address);
        for (const auto& b : r.bank_accounts) out.bank_accounts.push_back({b.account_nr, b.bank_id});
        x.relations.push_back(std::move(out));
    }
    for (const auto& a : content.ledger_accounts) x.accounts.push_back({a.id, a.description, a.account_type});
    for (const auto& v : content.vat_codes) {
        x.vat_codes.push_back({v.id, v.description, v.to_pay_account_id, v.to_claim_account_id});
    }
    for (const auto& p : content.periods) {
        x.periods.push_back({p.period_number, p.description, p.start_date, p.end_date});
    }
    // A journal's transactions stand together in the content; each journal takes the run of
    // transactions that names it.
    std::size_t next = 0;
    // `next` only moves forward, so the runs have to come in the order of the journals. With
    // journals A, B, C and transactions of A, A, C, journal A takes the first two, B stays empty
    // without moving `next`, and C takes the third.
    for (const auto& j : content.journals) {
        XafExportJournal journal{j.id, j.description, j.journal_type, {}};
        while (next < content.transactions.size() && core::trim(content.transactions[next].journal_id) == j.id) {
            const auto& t = content.transactions[next++];
            // source_nr holds a number that is no 64-bit integer, such as "2023-001";
            // begin_transaction writes that text in place of t.nr.
            XafExportTransaction transaction{t.nr, t.description, t.period_number, t.date, {}, t.source_nr};
            for (const auto& l : t.lines) {
                std::optional<XafExportForeignAmount> foreign;
                // Both halves are needed, because the currency element consists of a code and an
                // amount and the reader requires the two. A line with only one of them is written
                // without the element.
                if (l.foreign_currency && l.foreign_amount) foreign = {*l.foreign_currency, *l.foreign_amount};
                transaction.lines.push_back({l.line_nr, l.account_id, l.description, l.doc_ref, l.relation_id,
                                             l.invoice_ref, l.effective_date, l.amount, l.debit_credit,
                                             std::move(foreign)});
            }
            journal.transactions.push_back(std::move(transaction));
        }
        x.journals.push_back(std::move(journal));
    }
    return x;
}

}  // namespace xaf
