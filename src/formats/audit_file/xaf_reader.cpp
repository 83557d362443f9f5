#include "formats/audit_file/xaf_reader.hpp"

#include <algorithm>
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

AuditFileAddress address_of(const XafAddress& address) {
    auto text = [](const std::optional<std::string>& t) { return t ? trimmed(*t) : std::string(); };
    return {text(address.streetname), text(address.city), text(address.postal_code), text(address.country)};
}

std::optional<JournalType> journal_type_of(const std::optional<std::string>& code) {
    // A journal the file gives no type is a general journal.
    if (!code) return JournalType::Memorial;
    if (*code == "O") return JournalType::Opening;
    if (*code == "P") return JournalType::Purchase;
    if (*code == "S") return JournalType::Sales;
    if (*code == "B") return JournalType::Bank;
    if (*code == "C") return JournalType::Cash;
    // The general journal and the other kinds of the standard that the books have no type for
    // are memorial journals here.
    if (*code == "M" || *code == "G" || *code == "T" || *code == "Y" || *code == "Z") return JournalType::Memorial;
    return std::nullopt;
}

std::expected<core::Date, DomainError> date_of(std::string_view text) {
    auto date = values::parse_date(core::trim(text));
    if (!date) return std::unexpected(DomainError::import(fmt::format("Invalid date '{}': {}", text, date.error())));
    return *date;
}

// The standard's periodNumber: 0 to 999.
std::expected<std::uint16_t, DomainError> period_number_of(std::string_view text) {
    constexpr std::int64_t highest = 999;
    auto number = values::parse_i64(core::trim(text));
    if (number && (*number < 0 || *number > highest)) {
        return std::unexpected(
            DomainError::import(fmt::format("Invalid periodNumber '{}': not in 0 to {}", text, highest)));
    }
    if (!number) {
        return std::unexpected(DomainError::import(fmt::format("Invalid periodNumber '{}': {}", text, number.error())));
    }
    return static_cast<std::uint16_t>(*number);
}

std::expected<std::int64_t, DomainError> lines_count_of(std::string_view text) {
    auto count = values::parse_i64(core::trim(text));
    if (!count)
        return std::unexpected(DomainError::import(fmt::format("Invalid linesCount '{}': {}", text, count.error())));
    return *count;
}

std::expected<core::Decimal, DomainError> total_of(std::string_view element, std::string_view text) {
    auto total = values::parse_decimal(text);
    if (!total) return std::unexpected(DomainError::import(fmt::format("Invalid {}: {}", element, total.error())));
    return *total;
}

// The numbers of a transaction's lines: a line nr is free text in the standard; one that is an
// integer is the line's number, any other gives the line's position (from 1). The books keep one
// line per number, so when that gives a number twice every line takes its position.
template <class Line>
std::vector<std::int64_t> line_numbers(const std::vector<Line>& lines) {
    std::vector<std::int64_t> numbers;
    numbers.reserve(lines.size());
    bool in_order = true;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto number = values::parse_i64(core::trim(lines[i].nr));
        numbers.push_back(number ? *number : static_cast<std::int64_t>(i + 1));
        in_order = in_order && (i == 0 || numbers[i] > numbers[i - 1]);
    }
    // Rising numbers, the usual case, are distinct without a search.
    if (in_order) return numbers;
    std::vector<std::int64_t> sorted = numbers;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) return numbers;
    for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<std::int64_t>(i + 1);
    return numbers;
}

std::expected<DebitCredit, DomainError> side_of(std::string_view code, std::string_view line_nr) {
    if (code == "D") return DebitCredit::Debit;
    if (code == "C") return DebitCredit::Credit;
    return std::unexpected(DomainError::import(fmt::format("Unknown amount type '{}' on line {}", code, line_nr)));
}

std::expected<core::Decimal, DomainError> amount_of(std::string_view text) {
    auto amount = values::parse_decimal(core::trim(text));
    if (!amount)
        return std::unexpected(DomainError::import(fmt::format("Invalid amount '{}': {}", text, amount.error())));
    return *amount;
}

// Takes the texts of `line` over where they need no trimming.
std::expected<AuditFileLine, DomainError> line_of(XafTransactionLine& line, std::int64_t line_nr) {
    auto amount = amount_of(line.amnt);
    if (!amount) return std::unexpected(std::move(amount.error()));
    auto side = side_of(line.amnt_tp, line.nr);
    if (!side) return std::unexpected(std::move(side.error()));
    auto effective = date_of(line.eff_date);
    if (!effective) return std::unexpected(std::move(effective.error()));
    AuditFileLine out;
    out.line_nr = line_nr;
    out.account_id = take_trimmed(line.acc_id);
    out.description = take_trimmed(line.desc);
    out.doc_ref = take_present(line.doc_ref);
    out.relation_id = take_present(line.cust_sup_id);
    out.invoice_ref = take_present(line.inv_ref);
    out.cost_centre = take_present(line.cost_id);
    out.project = take_present(line.proj_id);
    if (line.currency) {
        out.foreign_currency = take_trimmed(line.currency->cur_code);
        // Only told, never booked: an amount that does not read refuses nothing.
        if (auto foreign = values::parse_decimal(core::trim(line.currency->cur_amnt))) out.foreign_amount = *foreign;
    }
    out.effective_date = *effective;
    out.amount = *amount;
    out.debit_credit = *side;
    return out;
}

// The open items of the opening's subledgers, each linked to the opening line its obLineNr names:
// the line whose nr is written the same, else the one of that number.
std::expected<std::vector<AuditFileOpeningItem>, DomainError> opening_items_of(
    XafOpeningBalance& opening, const std::vector<AuditFileLine>& lines) {
    std::vector<AuditFileOpeningItem> items;
    const auto line_named = [&](std::string_view nr) -> std::optional<std::int64_t> {
        for (std::size_t i = 0; i < opening.ob_line.size(); ++i) {
            if (core::trim(opening.ob_line[i].nr) == nr) return lines[i].line_nr;
        }
        const auto number = values::parse_i64(nr);
        if (!number) return std::nullopt;
        for (const auto& line : lines) {
            if (line.line_nr == *number) return line.line_nr;
        }
        return std::nullopt;
    };
    for (auto& subledger : opening.ob_subledgers.ob_subledger) {
        for (auto& line : subledger.ob_sb_line) {
            auto amount = amount_of(line.amnt);
            if (!amount) return std::unexpected(std::move(amount.error()));
            auto side = side_of(core::trim(line.amnt_tp), line.nr);
            if (!side) return std::unexpected(std::move(side.error()));
            AuditFileOpeningItem item;
            item.opening_line_nr = line_named(core::trim(line.ob_line_nr));
            item.subledger_type = trimmed(subledger.sb_type);
            item.description = take_trimmed(line.desc);
            item.doc_ref = take_present(line.doc_ref);
            item.relation_id = take_present(line.cust_sup_id);
            item.invoice_ref = take_present(line.inv_ref);
            // Only told beside the item: a date that does not read refuses nothing.
            if (line.inv_dt) {
                if (auto date = values::parse_date(core::trim(*line.inv_dt))) item.invoice_date = *date;
            }
            item.amount = *amount;
            item.debit_credit = *side;
            items.push_back(std::move(item));
        }
    }
    return items;
}

std::expected<AuditFileOpeningBalance, DomainError> opening_balance_of(XafOpeningBalance& opening) {
    auto date = date_of(opening.op_bal_date);
    if (!date) return std::unexpected(std::move(date.error()));
    AuditFileOpeningBalance out;
    out.date = *date;
    out.description = take_trimmed(opening.op_bal_desc);
    const std::vector<std::int64_t> numbers = line_numbers(opening.ob_line);
    out.lines.reserve(opening.ob_line.size());
    for (std::size_t i = 0; i < opening.ob_line.size(); ++i) {
        XafOpeningLine& line = opening.ob_line[i];
        auto amount = amount_of(line.amnt);
        if (!amount) return std::unexpected(std::move(amount.error()));
        auto side = side_of(line.amnt_tp, line.nr);
        if (!side) return std::unexpected(std::move(side.error()));
        AuditFileLine l;
        l.line_nr = numbers[i];
        l.account_id = take_trimmed(line.acc_id);
        l.effective_date = *date;
        l.amount = *amount;
        l.debit_credit = *side;
        out.lines.push_back(std::move(l));
    }
    auto items = opening_items_of(opening, out.lines);
    if (!items) return std::unexpected(std::move(items.error()));
    out.items = std::move(*items);
    auto count = lines_count_of(opening.lines_count);
    if (!count) return std::unexpected(std::move(count.error()));
    auto debit = total_of("totalDebit", opening.total_debit);
    if (!debit) return std::unexpected(std::move(debit.error()));
    auto credit = total_of("totalCredit", opening.total_credit);
    if (!credit) return std::unexpected(std::move(credit.error()));
    out.lines_count = *count;
    out.total_debit = *debit;
    out.total_credit = *credit;
    return out;
}

// The fiscal year: fiscalYear is text of up to nine characters in the standard; a file that
// gives no integer there ("2024/2025") is of the year its startDate lies in. An integer beyond a
// 32-bit year is a year all the same, and a wrong one: refused, not replaced.
std::expected<XafHeader, DomainError> header_of(XafFileHeader&& header) {
    XafHeader out;
    const auto year = values::parse_i32(core::trim(header.fiscal_year));
    // The reader's reasons for digits that overflow ("number too large/small to fit ...").
    const bool out_of_range = !year && year.error().starts_with("number too");
    if (year) {
        out.fiscal_year = *year;
    } else if (out_of_range) {
        return std::unexpected(DomainError::import(fmt::format("Invalid fiscalYear: {}", year.error())));
    } else if (auto start = values::parse_date(core::trim(header.start_date))) {
        out.fiscal_year = start->year();
    } else {
        return std::unexpected(DomainError::import(fmt::format("Invalid fiscalYear: {}", year.error())));
    }
    out.start_date = std::move(header.start_date);
    out.end_date = std::move(header.end_date);
    out.cur_code = std::move(header.cur_code);
    out.date_created = std::move(header.date_created);
    out.software_desc = std::move(header.software_desc);
    out.software_version = std::move(header.software_version);
    return out;
}

std::expected<AuditFileContent, DomainError> convert(XafAuditFile&& file) {
    AuditFileContent out;
    XafCompany& company = file.company;
    auto header = header_of(std::move(file.header));
    if (!header) return std::unexpected(std::move(header.error()));
    out.header = std::move(*header);
    out.company_ident = std::move(company.company_ident);
    out.company_name = std::move(company.company_name);
    out.tax_registration_country = std::move(company.tax_registration_country);
    out.tax_reg_ident = std::move(company.tax_reg_ident);

    for (auto& relation : company.customers_suppliers.customer_supplier) {
        AuditFileRelation r;
        r.id = trimmed(relation.cust_sup_id);
        r.name = trimmed(relation.cust_sup_name);
        if (!relation.street_address.empty()) r.street_address = address_of(relation.street_address.front());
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
        if (!relation.postal_address.empty()) r.postal_address = address_of(relation.postal_address.front());
        out.relations.push_back(std::move(r));
    }

    for (const auto& account : company.general_ledger.ledger_account) {
        AccountType type;
        if (account.acc_tp == "B") {
            type = AccountType::Balance;
        } else if (account.acc_tp == "P") {
            type = AccountType::ProfitLoss;
        } else if (account.acc_tp == "M") {
            // A mixed account holds both kinds of balance; the books have no such type, and its
            // balance carries over into the next year as a balance account's does.
            type = AccountType::Balance;
            ++out.mixed_accounts;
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
        auto number = period_number_of(period.period_number);
        if (!number) return std::unexpected(std::move(number.error()));
        auto start = date_of(period.start_date_period);
        if (!start) return std::unexpected(std::move(start.error()));
        auto end = date_of(period.end_date_period);
        if (!end) return std::unexpected(std::move(end.error()));
        out.periods.push_back({*number, period.period_desc, *start, *end});
    }

    if (company.opening_balance) {
        auto opening = opening_balance_of(*company.opening_balance);
        if (!opening) return std::unexpected(std::move(opening.error()));
        out.opening_balance = std::move(*opening);
    }

    // A file without transactions declares no totals: they are zero.
    if (!company.transactions) return out;
    XafTransactions& transactions = *company.transactions;
    std::size_t transaction_count = 0;
    for (const auto& journal : transactions.journal) transaction_count += journal.transaction.converted.size();
    out.transactions.reserve(transaction_count);
    for (auto& journal : transactions.journal) {
        auto type = journal_type_of(journal.jrn_tp);
        if (!type) {
            return std::unexpected(DomainError::import(
                fmt::format("Unknown journal type '{}' for journal {}", *journal.jrn_tp, journal.jrn_id)));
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

    auto debit = total_of("totalDebit", transactions.total_debit);
    if (!debit) return std::unexpected(std::move(debit.error()));
    auto credit = total_of("totalCredit", transactions.total_credit);
    if (!credit) return std::unexpected(std::move(credit.error()));
    auto count = lines_count_of(transactions.lines_count);
    if (!count) return std::unexpected(std::move(count.error()));
    out.total_debit = *debit;
    out.total_credit = *credit;
    out.lines_count = *count;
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
    auto period = period_number_of(transaction.period_number);
    if (!period) {
        refusal = std::move(period.error());
        return;
    }
    AuditFileTransaction t;
    if (nr) {
        t.nr = *nr;
    } else {
        t.source_nr = std::string(nr_text);
    }
    t.date = *date;
    const std::vector<std::int64_t> numbers = line_numbers(transaction.tr_line);
    t.lines.reserve(transaction.tr_line.size());
    for (std::size_t i = 0; i < transaction.tr_line.size(); ++i) {
        auto line = line_of(transaction.tr_line[i], numbers[i]);
        if (!line) {
            refusal = std::move(line.error());
            return;
        }
        t.lines.push_back(std::move(*line));
    }
    t.description = take_trimmed(transaction.desc);
    t.period_number = *period;
    converted.push_back(std::move(t));
}

namespace {

std::expected<AuditFileContent, DomainError> read_xaf_text(std::string_view bytes) {
    if (!core::is_valid_utf8(bytes)) {
        return std::unexpected(DomainError::import("Failed to read XAF file: stream did not contain valid UTF-8"));
    }
    // 3.2 and 3.2.1 differ only in their namespace, so either is read.
    const std::string declarations[] = {fmt::format("xmlns=\"{}\"", xaf_namespace),
                                        fmt::format("xmlns=\"{}\"", xaf_321_namespace)};
    std::size_t next[] = {bytes.find(declarations[0]), bytes.find(declarations[1])};
    if (next[0] == std::string_view::npos && next[1] == std::string_view::npos) {
        return std::unexpected(DomainError::import(
            fmt::format("Not a valid XAF 3.2 file: missing namespace declaration '{}' (XAF 3.2.1 files, in '{}', are "
                        "read too)",
                        xaf_namespace, xaf_321_namespace)));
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

}  // namespace

std::expected<AuditFileContent, DomainError> read_xaf(std::string_view bytes) {
    if (const auto text = xml::utf8_document(bytes)) return read_xaf_text(*text);
    return read_xaf_text(bytes);
}

}  // namespace xaf
