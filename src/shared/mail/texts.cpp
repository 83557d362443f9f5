/*
 * Turns prepared figures into the Dutch mail texts, and ledger totals into those figures.
 * monthly_pl_figures nets and sorts the accounts, and monthly_pl_mail_body prints its result
 * without computing again; the weekly body takes its figures ready-made. Both bodies are plain
 * text laid out in columns by padding with spaces, so widths are counted in characters rather than
 * bytes. Amounts go through format_money, which gives both mails the same notation.
 */
#include "shared/mail/texts.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

namespace routes::email {
namespace {

// Characters as Unicode scalar values: every byte that does not continue a UTF-8 sequence.
std::size_t char_count(std::string_view text) {
    // "é" is the two bytes 0xC3 0xA9; the second has the form 10xxxxxx and is skipped, so it
    // counts as one. The text is expected to be valid UTF-8.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

// Pads on the right up to `width` characters. Longer text is kept whole, so it pushes the columns
// behind it to the right instead of losing data.
std::string pad_left_aligned(std::string_view text, std::size_t width) {
    std::string out(text);
    const std::size_t count = char_count(text);
    if (count < width) out.append(width - count, ' ');
    return out;
}

// Pads on the left, so that amounts of different length line up at their last digit.
std::string pad_right_aligned(std::string_view text, std::size_t width) {
    const std::size_t count = char_count(text);
    std::string out;
    if (count < width) out.append(width - count, ' ');
    out += text;
    return out;
}

// "%d-%m" and "%d-%m-%Y" of a date.
std::string day_month(const core::Date& date) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02u-%02u", date.day(), date.month());
    return buffer;
}

std::string day_month_year(const core::Date& date) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02u-%02u-%04d", date.day(), date.month(), static_cast<int>(date.year()));
    return buffer;
}

std::string figure_line(std::string_view label, std::string_view value) {
    return "  " + pad_left_aligned(label, 24) + ": " + std::string(value) + "\n";
}

std::string account_line(const PlAccountLine& line) {
    // The label part takes 2 + 8 + 2 + 40 = 52 columns, the same as 2 + 50 in total_line, which
    // puts the euro signs of accounts and totals under each other. Changing one width means
    // changing the other.
    return "  " + pad_left_aligned(line.account_id, 8) + "  " +
           pad_left_aligned(truncate_label(line.account_name), 40) + "  € " +
           pad_right_aligned(format_money(line.amount), 12) + "\n";
}

std::string total_line(std::string_view label, const core::Decimal& amount) {
    return "  " + pad_left_aligned(label, 50) + "  € " + pad_right_aligned(format_money(amount), 12) + "\n";
}

}  // namespace

std::string format_money(const core::Decimal& amount) {
    // Works on the absolute value and takes the sign from the original at the end, so an amount of
    // -0.001 still shows its minus as "-0,00".
    const core::Decimal cut = amount.abs().round_dp(2, core::Decimal::RoundingMode::TowardZero);
    // Rescaling gives short amounts their two decimals, so 5 becomes "5.00". If it fails, the cut
    // value is used and the resize below fills in missing zeros.
    std::string digits = cut.rescale(2, core::Decimal::RoundingMode::TowardZero).value_or(cut).to_string();
    const std::size_t point = digits.find('.');
    std::string integer = point == std::string::npos ? digits : digits.substr(0, point);
    std::string decimals = point == std::string::npos ? std::string() : digits.substr(point + 1);
    decimals.resize(2, '0');
    std::string grouped;
    for (std::size_t i = 0; i < integer.size(); ++i) {
        // Puts a dot wherever the number of digits still to come is a multiple of three: for
        // "1234567" that is before index 1 (6 left) and index 4 (3 left), giving "1.234.567". The
        // test on i prevents a leading dot for "123".
        if (i > 0 && (integer.size() - i) % 3 == 0) grouped += '.';
        grouped += integer[i];
    }
    return (amount.is_negative() ? "-" : "") + grouped + "," + decimals;
}

std::string truncate_label(std::string_view text) {
    if (char_count(text) <= 40) return std::string(text);
    std::size_t kept = 0;
    std::size_t end = 0;
    while (end < text.size()) {
        // Counts only bytes that start a character and stops at the start of the fortieth, so the
        // cut falls behind the last byte of the thirty-ninth and does not split a UTF-8 sequence.
        if ((static_cast<unsigned char>(text[end]) & 0xc0) != 0x80) {
            if (kept == 39) break;
            ++kept;
        }
        ++end;
    }
    return std::string(text.substr(0, end)) + "…";
}

std::string_view dutch_month_name(unsigned month) {
    static constexpr std::array<std::string_view, 12> names{"januari",   "februari", "maart",    "april",
                                                            "mei",       "juni",     "juli",     "augustus",
                                                            "september", "oktober",  "november", "december"};
    // The check also covers 0, for which month - 1 would wrap around to a huge index.
    if (month < 1 || month > 12) return "?";
    return names[month - 1];
}

std::expected<MonthlyPlFigures, std::string> monthly_pl_figures(std::string_view company_id,
                                                                const std::vector<PlRow>& rows, std::int32_t year,
                                                                std::uint8_t month) {
    struct Account {
        std::string description;
        core::Decimal debit;
        core::Decimal credit;
    };
    // std::map orders by std::string's operator<, which compares bytes.
    std::map<std::string, Account> accounts;
    const std::string out_of_range = "amount total out of range";
    for (const PlRow& row : rows) {
        // try_emplace leaves an existing entry alone, so later rows of the same account add to its
        // totals but do not replace its description.
        Account& account = accounts.try_emplace(row.account_id, Account{row.description, {}, {}}).first->second;
        // Checked additions report overflow as an error; a total that does not fit must not reach
        // the mail as a wrong figure.
        auto debit = account.debit.checked_add(row.debit);
        auto credit = account.credit.checked_add(row.credit);
        if (!debit || !credit) return std::unexpected(out_of_range);
        account.debit = *debit;
        account.credit = *credit;
    }
    MonthlyPlFigures figures;
    figures.company_id = std::string(company_id);
    figures.year = year;
    figures.month = month;
    for (const auto& [id, account] : accounts) {
        // Credit 500 and debit 120 give 380, a revenue line; credit 0 and debit 300 give -300, a
        // cost line of 300. Accounts that cancel out are skipped and appear in neither list.
        auto net = account.credit.checked_sub(account.debit);
        if (!net) return std::unexpected(out_of_range);
        if (net->is_zero()) continue;
        if (!net->is_negative()) {
            auto total = figures.total_revenue.checked_add(*net);
            if (!total) return std::unexpected(out_of_range);
            figures.total_revenue = *total;
            figures.revenue_lines.push_back({id, account.description, *net});
        } else {
            // Costs are stored as positive amounts, which is why the result below subtracts their
            // total.
            const core::Decimal cost = net->abs();
            auto total = figures.total_costs.checked_add(cost);
            if (!total) return std::unexpected(out_of_range);
            figures.total_costs = *total;
            figures.cost_lines.push_back({id, account.description, cost});
        }
    }
    auto result = figures.total_revenue.checked_sub(figures.total_costs);
    if (!result) return std::unexpected(out_of_range);
    figures.result = *result;
    return figures;
}

MailText weekly_summary_mail_body(std::string_view company_name, const WeeklySummaryFigures& figures) {
    MailText mail;
    // The start date leaves out the year and the end date carries it, as in "02-06 t/m
    // 08-06-2025".
    mail.subject = "Weekoverzicht " + day_month(figures.week_start) + " t/m " + day_month_year(figures.week_end) +
                   " — " + std::string(company_name);
    std::string& body = mail.body;
    body += "Beste,\n\nKort weekoverzicht voor " + std::string(company_name) + " (" +
            day_month_year(figures.week_start) + " t/m " + day_month_year(figures.week_end) + "):\n\n";
    // Each row of dashes is as long as the heading above it, so a changed heading needs a changed
    // count.
    body += "BOEKINGEN\n" + std::string(9, '-') + "\n";
    body += figure_line("Aantal boekingen", std::to_string(figures.transaction_count));
    body += figure_line("Totaal debet", "€ " + format_money(figures.total_debit)) + "\n";
    body += "MAILBOX (BONNEN)\n" + std::string(16, '-') + "\n";
    body += figure_line("Ontvangen deze week", std::to_string(figures.received_count));
    body += figure_line("Wachtend op verwerking", std::to_string(figures.pending_count)) + "\n";
    body += "WINST & VERLIES (week)\n" + std::string(22, '-') + "\n";
    body += figure_line("Opbrengsten", "€ " + format_money(figures.revenue));
    body += figure_line("Kosten", "€ " + format_money(figures.costs));
    // format_money keeps the minus, so a loss of 50 shows both the "(verlies)" label and "-50,00".
    body += figure_line(figures.result.is_negative() ? "Resultaat (verlies)" : "Resultaat (winst)",
                        "€ " + format_money(figures.result));
    body += "\nAutomatisch verzonden door Corvanta.\n";
    return mail;
}

MailText monthly_pl_mail_body(std::string_view company_name, const MonthlyPlFigures& figures) {
    const std::string month_year = std::string(dutch_month_name(figures.month)) + " " + std::to_string(figures.year);
    MailText mail;
    mail.subject = "Winst & Verlies " + month_year + " — " + std::string(company_name);
    std::string& body = mail.body;
    body += "Beste,\n\nHierbij de Winst & Verliesrekening voor " + month_year + ".\n\n";
    body += "OPBRENGSTEN\n" + std::string(11, '-') + "\n";
    // Lines appear in the order the figures hold them. With no lines the heading and its total are
    // still printed.
    for (const PlAccountLine& line : figures.revenue_lines) body += account_line(line);
    body += total_line("Totaal opbrengsten", figures.total_revenue);
    body += "\nKOSTEN\n" + std::string(6, '-') + "\n";
    for (const PlAccountLine& line : figures.cost_lines) body += account_line(line);
    body += total_line("Totaal kosten", figures.total_costs);
    body += "\nRESULTAAT " + pad_left_aligned(figures.result.is_negative() ? "(verlies)" : "(winst)", 40) + "  € " +
            pad_right_aligned(format_money(figures.result), 12) + "\n";
    body += "\n\nAutomatisch verzonden door Corvanta.\n";
    return mail;
}

}  // namespace routes::email
