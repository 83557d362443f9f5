/*
 * Reads one fiscal period's profit-and-loss totals of a company from the ledger and mails them.
 * send_monthly_pl_mail settles the recipient and checks the month, then passes the rows of
 * monthly_pl_rows through monthly_pl_figures and monthly_pl_mail_body to the given sender. A
 * failure at any of these stages ends the call, so no mail leaves on partial figures.
 */
#include "modules/email/monthly_pl.hpp"

#include <map>
#include <utility>

#include "core/text.hpp"
#include "modules/ledger/public/reads.hpp"
#include "shared/settings.hpp"

namespace routes::email {

core::DomainResult<std::vector<PlRow>> monthly_pl_rows(sqlite::Pool& pool, std::string_view company_id,
                                                       std::int32_t year, std::uint8_t month) {
    ::ledger::reads::LineFilter filter;
    filter.company_id = std::string(company_id);
    filter.fiscal_year = year;
    // First and last period are equal, so the range holds one period: month 3 reads periods 3 to
    // 3. The month is not checked here; send_monthly_pl_mail does that before it calls.
    filter.first_period = month;
    filter.last_period = month;
    filter.account_type = ::ledger::reads::AccountType::ProfitLoss;
    // Opening balances are no result of the period; lines without a journal row still count.
    filter.opening_excluded = true;
    filter.posting = ::ledger::reads::Posting::with_drafts;
    auto balances = ::ledger::reads::balances(pool, filter, ::ledger::reads::Grouping::account);
    if (!balances) return std::unexpected(std::move(balances.error()));
    std::vector<PlRow> rows;
    // Without balances there is nothing to name, so the chart is not read; the empty list is a
    // success.
    if (balances->empty()) return rows;
    auto accounts = ::ledger::reads::accounts(pool, company_id, ::ledger::reads::AccountType::ProfitLoss);
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    std::map<std::string, std::string, std::less<>> descriptions;
    for (auto& account : *accounts) descriptions.emplace(std::move(account.id), std::move(account.description));
    rows.reserve(balances->size());
    for (auto& balance : *balances) {
        // An account removed between the two reads keeps its lines, without a name.
        const auto found = descriptions.find(balance.account_id);
        // The name is looked up and copied before the push_back moves the account id out of the
        // balance.
        std::string description = found == descriptions.end() ? std::string() : found->second;
        rows.push_back({std::move(balance.account_id), std::move(description), balance.debit, balance.credit});
    }
    return rows;
}

core::DomainResult<std::string> send_monthly_pl_mail(sqlite::Pool& pool, std::string_view company_id, std::int32_t year,
                                                     std::uint8_t month, std::optional<std::string_view> recipient,
                                                     const Sender& send) {
    std::string to = recipient && !recipient->empty()
                         ? std::string(*recipient)
                         : storage_sqlite::get_setting(pool, company_id, "accountant_email", "");
    // A missing address is an Internal error here; the handler in routes.cpp tests for it
    // beforehand to answer a Validation error instead.
    if (to.empty()) return std::unexpected(core::DomainError::internal("accountant_email is not configured"));
    const std::string company_name = storage_sqlite::get_setting(pool, company_id, "company_name", company_id);
    if (month < 1 || month > 12) {
        return std::unexpected(
            core::DomainError::validation(core::key_text("error.invalid_month", {{"month", std::to_string(month)}})));
    }
    auto rows = monthly_pl_rows(pool, company_id, year, month);
    if (!rows) return std::unexpected(std::move(rows.error()));
    auto figures = monthly_pl_figures(company_id, *rows, year, month);
    if (!figures) return std::unexpected(core::DomainError::internal(std::move(figures.error())));
    const MailText mail = monthly_pl_mail_body(company_name, *figures);
    // The sender's text goes into the error as it is, because send_failure in routes.cpp compares
    // that text to pick its answer.
    if (auto sent = send(pool, to, mail.subject, mail.body); !sent) {
        return std::unexpected(core::DomainError::internal(std::move(sent.error())));
    }
    return to;
}

}  // namespace routes::email
