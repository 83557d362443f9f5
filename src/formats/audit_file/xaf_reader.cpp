#include "formats/audit_file/xaf_reader.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"
#include "formats/audit_file/values.hpp"

namespace xaf {

namespace {

using core::DomainError;
using values::trimmed;

// `text` without its surrounding whitespace; taken over without a copy when it has none.
std::string take_trimmed(std::string& text) {
    const std::string_view inner = core::trim(text);
    if (inner.size() == text.size()) return std::move(text);
    return std::string(inner);
}

// The trimmed text when it holds more than whitespace, taken over like take_trimmed.
std::optional<std::string> take_present(std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string value = take_trimmed(*text);
    if (value.empty()) return std::nullopt;
    return value;
}

AuditFileAddress address_of(const std::optional<XafAddress>& address) {
    if (!address) return {};
    auto text = [](const std::optional<std::string>& t) { return t ? trimmed(*t) : std::string(); };
    return {text(address->streetname), text(address->city), text(address->postal_code), text(address->country)};
}

std::optional<JournalType> journal_type_of(std::string_view code) {
    if (code == "O") return JournalType::Opening;
    if (code == "P") return JournalType::Purchase;
    if (code == "S") return JournalType::Sales;
    if (code == "B") return JournalType::Bank;
    if (code == "C") return JournalType::Cash;
    // The general journal and the other kinds of the standard that the books have no type for
    // are memorial journals here.
    if (code == "M" || code == "G" || code == "T" || code == "Y" || code == "Z") return JournalType::Memorial;
    return std::nullopt;
}

std::expected<core::Date, DomainError> date_of(std::string_view text) {
    auto date = values::parse_date(core::trim(text));
    if (!date) return std::unexpected(DomainError::import(fmt::format("Invalid date '{}': {}", text, date.error())));
    return *date;
}

// Takes the texts of `line` over where they need no trimming.
std::expected<AuditFileLine, DomainError> line_of(XafTransactionLine& line) {
    auto amount = values::parse_decimal(core::trim(line.amnt));
    if (!amount) {
        return std::unexpected(DomainError::import(fmt::format("Invalid amount '{}': {}", line.amnt, amount.error())));
    }
    DebitCredit side;
    if (line.amnt_tp == "D") {
        side = DebitCredit::Debit;
    } else if (line.amnt_tp == "C") {
        side = DebitCredit::Credit;
    } else {
        return std::unexpected(
            DomainError::import(fmt::format("Unknown amount type '{}' on line {}", line.amnt_tp, line.nr)));
    }
    auto effective = date_of(line.eff_date);
    if (!effective) return std::unexpected(std::move(effective.error()));
    AuditFileLine out;
    out.line_nr = line.nr;
    out.account_id = take_trimmed(line.acc_id);
    out.description = take_trimmed(line.desc);
    out.doc_ref = take_present(line.doc_ref);
    out.relation_id = take_present(line.cust_sup_id);
    out.invoice_ref = take_present(line.inv_ref);
    out.effective_date = *effective;
    out.amount = *amount;
    out.debit_credit = side;
    return out;
}

std::expected<AuditFileContent, DomainError> convert(XafAuditFile&& file) {
    AuditFileContent out;
    XafCompany& company = file.company;
    out.header = std::move(file.header);
    out.company_ident = std::move(company.company_ident);
    out.company_name = std::move(company.company_name);
    out.tax_registration_country = std::move(company.tax_registration_country);
    out.tax_reg_ident = std::move(company.tax_reg_ident);

    for (auto& relation : company.customers_suppliers.customer_supplier) {
        AuditFileRelation r;
        r.id = trimmed(relation.cust_sup_id);
        r.name = trimmed(relation.cust_sup_name);
        r.street_address = address_of(relation.street_address);
        for (auto& account : relation.bank_account) {
            r.bank_accounts.push_back({trimmed(account.bank_acc_nr), take_present(account.bank_id_cd)});
        }
        r.contact = take_present(relation.contact);
        r.telephone = take_present(relation.telephone);
        r.fax = take_present(relation.fax);
        r.email = take_present(relation.e_mail);
        r.website = take_present(relation.website);
        r.commerce_nr = take_present(relation.commerce_nr);
        r.tax_registration_country = take_present(relation.tax_registration_country);
        r.tax_ident = take_present(relation.tax_reg_ident);
        if (relation.postal_address) r.postal_address = address_of(relation.postal_address);
        out.relations.push_back(std::move(r));
    }

    for (const auto& account : company.general_ledger.ledger_account) {
        AccountType type;
        if (account.acc_tp == "B") {
            type = AccountType::Balance;
        } else if (account.acc_tp == "P") {
            type = AccountType::ProfitLoss;
        } else {
            return std::unexpected(DomainError::import(
                fmt::format("Unknown account type '{}' for account {}", account.acc_tp, account.acc_id)));
        }
        out.ledger_accounts.push_back({trimmed(account.acc_id), trimmed(account.acc_desc), type, {}, {}});
    }

    for (auto& code : company.vat_codes.vat_code) {
        out.vat_codes.push_back({trimmed(code.vat_id), trimmed(code.vat_desc), take_present(code.vat_to_pay_acc_id),
                                 take_present(code.vat_to_claim_acc_id)});
    }

    for (const auto& period : company.periods.period) {
        auto start = date_of(period.start_date_period);
        if (!start) return std::unexpected(std::move(start.error()));
        auto end = date_of(period.end_date_period);
        if (!end) return std::unexpected(std::move(end.error()));
        out.periods.push_back({period.period_number, period.period_desc, *start, *end});
    }

    std::size_t transaction_count = 0;
    for (const auto& journal : company.transactions.journal) transaction_count += journal.transaction.converted.size();
    out.transactions.reserve(transaction_count);
    for (auto& journal : company.transactions.journal) {
        auto type = journal_type_of(journal.jrn_tp);
        if (!type) {
            return std::unexpected(DomainError::import(
                fmt::format("Unknown journal type '{}' for journal {}", journal.jrn_tp, journal.jrn_id)));
        }
        out.journals.push_back({trimmed(journal.jrn_id), trimmed(journal.desc), *type});
        if (journal.transaction.refusal) return std::unexpected(std::move(*journal.transaction.refusal));
        for (auto& t : journal.transaction.converted) {
            t.journal_id = journal.jrn_id;
            out.transactions.push_back(std::move(t));
        }
        // The moved-from records go at once rather than with the whole file's records.
        std::vector<AuditFileTransaction>().swap(journal.transaction.converted);
    }

    auto debit = values::parse_decimal(company.transactions.total_debit);
    if (!debit) return std::unexpected(DomainError::import(fmt::format("Invalid totalDebit: {}", debit.error())));
    auto credit = values::parse_decimal(company.transactions.total_credit);
    if (!credit) return std::unexpected(DomainError::import(fmt::format("Invalid totalCredit: {}", credit.error())));
    out.total_debit = *debit;
    out.total_credit = *credit;
    out.lines_count = company.transactions.lines_count;
    return out;
}

constexpr bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the declaration at `at` of `bytes` stands as the first attribute of the root element,
// after no more than a byte order mark, white space and processing instructions, and is followed
// by white space or the tag's end. Dropping it then changes nothing but that one tag.
bool declares_root(std::string_view bytes, std::size_t at, std::size_t length) {
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    std::size_t i = bytes.starts_with(byte_order_mark) ? byte_order_mark.size() : 0;
    while (true) {
        while (i < at && is_space(bytes[i])) ++i;
        if (!bytes.substr(i, at - i).starts_with("<?")) break;
        const std::size_t close = bytes.find("?>", i + 2);
        if (close == std::string_view::npos || close + 2 > at) return false;
        i = close + 2;
    }
    if (i >= at || bytes[i] != '<') return false;
    const std::size_t name = ++i;
    for (; i < at && !is_space(bytes[i]); ++i) {
        if (std::string_view("<>\"'=/!?").find(bytes[i]) != std::string_view::npos) return false;
    }
    if (i == name) return false;
    while (i < at && is_space(bytes[i])) ++i;
    const std::size_t after = at + length;
    return i == at && after < bytes.size() && (is_space(bytes[after]) || bytes[after] == '>');
}

}  // namespace

void XafJournalTransactions::push_back(XafTransaction&& transaction) {
    if (refusal) return;
    // The standard's nr is free text ("2025-0001", "VK24-17", even empty); a number is kept as
    // one, any other text as it stands.
    const std::string_view nr_text = core::trim(transaction.nr);
    const auto nr = values::parse_i64(nr_text);
    auto date = date_of(transaction.tr_dt);
    if (!date) {
        refusal = std::move(date.error());
        return;
    }
    AuditFileTransaction t;
    if (nr) {
        t.nr = *nr;
    } else {
        t.source_nr = std::string(nr_text);
    }
    t.date = *date;
    t.lines.reserve(transaction.tr_line.size());
    for (auto& line : transaction.tr_line) {
        auto converted = line_of(line);
        if (!converted) {
            refusal = std::move(converted.error());
            return;
        }
        t.lines.push_back(std::move(*converted));
    }
    t.description = take_trimmed(transaction.desc);
    t.period_number = transaction.period_number;
    converted.push_back(std::move(t));
}

std::expected<AuditFileContent, DomainError> read_xaf(std::string_view bytes) {
    if (!core::is_valid_utf8(bytes)) {
        return std::unexpected(DomainError::import("Failed to read XAF file: stream did not contain valid UTF-8"));
    }
    // 3.2 and 3.2.1 differ only in their namespace, so either is read.
    const std::string declarations[] = {fmt::format("xmlns=\"{}\"", xaf_namespace),
                                        fmt::format("xmlns=\"{}\"", xaf_321_namespace)};
    std::size_t next[] = {bytes.find(declarations[0]), bytes.find(declarations[1])};
    if (next[0] == std::string_view::npos && next[1] == std::string_view::npos) {
        return std::unexpected(DomainError::import(
            fmt::format("Not a valid XAF 3.2 file: missing namespace declaration '{}'", xaf_321_namespace)));
    }
    // A file declares its namespace once, on its root element: its records are read as the file
    // stands, since that binding fills no field of theirs. A file that fails is read again below,
    // so that the error names the byte positions of the document without the declarations.
    for (std::size_t which = 0; which < 2; ++which) {
        const std::size_t at = next[which];
        if (at == std::string_view::npos || next[1 - which] != std::string_view::npos) continue;
        const std::string& declaration = declarations[which];
        if (bytes.find(declaration, at + 1) != std::string_view::npos) break;
        if (!declares_root(bytes, at, declaration.size())) break;
        auto decoded = xml::decode_document<XafAuditFile>(bytes);
        if (decoded) return convert(std::move(*decoded));
        break;
    }
    // The element records are matched by local names only; the default declarations are dropped
    // so that the decoding sees the elements as the file's plain names.
    // Each " xmlns=..." is found through its declaration and the space before it: searching for
    // the space first would stop at every space of an indented file.
    std::string text;
    text.reserve(bytes.size());
    std::size_t from = 0;
    while (true) {
        const std::size_t which = next[1] < next[0] ? 1 : 0;
        const std::size_t at = next[which];
        if (at == std::string_view::npos) break;
        const std::string& declaration = declarations[which];
        if (at <= from || bytes[at - 1] != ' ') {
            next[which] = bytes.find(declaration, at + 1);
            continue;
        }
        text.append(bytes.substr(from, at - 1 - from));
        from = at + declaration.size();
        for (std::size_t i = 0; i < 2; ++i) {
            // A declaration that overlaps the one just dropped is no declaration of its own.
            if (next[i] != std::string_view::npos && next[i] < from) next[i] = bytes.find(declarations[i], from);
        }
    }
    text.append(bytes.substr(from));

    auto decoded = xml::decode_document<XafAuditFile>(text);
    if (!decoded) return std::unexpected(DomainError::import("XAF parse error: " + decoded.error().text));
    return convert(std::move(*decoded));
}

}  // namespace xaf
