/*
 * Builds one company's profit-and-loss mail for one month and passes it to the `send` callback.
 * The address and the period are checked before the ledger query, so a bad request costs no query
 * and sends nothing. The ledger lines then pass through monthly_pl_figures and
 * monthly_pl_mail_body, which do the arithmetic and the wording. Each failure returns at once as a
 * text, so the callback is reached only with a finished mail.
 */
#include "shared/mail/monthly_pl.hpp"

#include <vector>

#include "shared/mail/texts.hpp"
#include "shared/settings.hpp"

namespace routes::email {

std::expected<std::string, std::string> send_monthly_pl_mail(sqlite::Pool& pool, std::string_view company_id,
                                                             std::int32_t year, std::uint8_t month,
                                                             std::optional<std::string_view> recipient,
                                                             const Sender& send) {
    // An empty recipient counts as absent, so both lead to the accountant_email setting of the
    // company.
    std::string to = recipient && !recipient->empty()
                         ? std::string(*recipient)
                         : storage_sqlite::get_setting(pool, company_id, "accountant_email", "");
    if (to.empty()) return std::unexpected(std::string("accountant_email is not configured"));
    const std::string company_name = storage_sqlite::get_setting(pool, company_id, "company_name", company_id);
    // Only 1 to 12 are accepted here; 0 or 13 ends with the number in the error text.
    // std::to_string prints the std::uint8_t as a number, not as a character.
    if (month < 1 || month > 12) {
        return std::unexpected("Validation error: error.invalid_month|month=" + std::to_string(month));
    }
    // Opening balances are no result of the period; lines without a journal row still count.
    auto rows = pool.query(
        "SELECT la.id as account_id, la.description, tl.debit_credit, COALESCE(tl.base_amount, tl.amount) AS amount "
        "FROM transaction_lines tl JOIN transactions t ON t.company_id = tl.company_id AND t.id = tl.transaction_id "
        "JOIN ledger_accounts la ON la.company_id = tl.company_id AND la.id = tl.account_id "
        "LEFT JOIN journals j ON j.company_id = tl.company_id AND j.id = t.journal_id "
        "WHERE tl.company_id = ?1 AND t.fiscal_year = ?2 AND t.period_number = ?3 AND la.account_type = 'ProfitLoss' "
        "AND (j.journal_type IS NULL OR j.journal_type <> 'Opening')",
        std::string(company_id), static_cast<std::int64_t>(year), static_cast<std::int64_t>(month));
    if (!rows) return std::unexpected("Storage error: " + rows.error().to_string());
    std::vector<PlRow> lines;
    lines.reserve(rows->size());
    for (const sqlite::Row& row : *rows) {
        PlRow line;
        line.account_id = row.get_at<std::string>(0).value_or("");
        line.description = row.get_at<std::string>(1).value_or("");
        line.debit_credit = row.get_at<std::string>(2).value_or("");
        line.amount = row.get_at<std::string>(3).value_or("");
        lines.push_back(std::move(line));
    }
    auto figures = monthly_pl_figures(company_id, lines, year, month);
    if (!figures) return std::unexpected(figures.error());
    const MailText mail = monthly_pl_mail_body(company_name, *figures);
    // The callback's error text is passed on unchanged. On success the caller gets the address
    // really used, which matters when it came from the setting.
    if (auto sent = send(pool, to, mail.subject, mail.body); !sent) return std::unexpected(sent.error());
    return to;
}

}  // namespace routes::email
