/*
 * Builds the annual report of one company and fiscal year as one JSON object: balance sheet,
 * profit and loss, partners' capital, fixed asset schedule and the accounts left out. The ledger's
 * balances are read once into Books, seven groups of sections are built from them as JSON, and
 * later steps rewrite those groups in place before the result lines are derived. The order counts:
 * accounts are excluded before the results are worked out, balance accounts change sides before
 * the result is posted to the equity, and the balance check reads the totals after that. Amounts
 * sit in the JSON as text and are parsed back where a later step needs them. Errors travel up as
 * DomainResult, so a caller gets a whole report or an error.
 */
#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "modules/annual_report/figures.hpp"
#include "modules/annual_report/figures_routes.hpp"
#include "modules/annual_report/public/report.hpp"
#include "modules/annual_report/routes.hpp"
#include "modules/annual_report/rules.hpp"
#include "modules/chart/public/rules.hpp"
#include "modules/companies/public/profile.hpp"
#include "modules/ledger/public/periods.hpp"
#include "modules/ledger/public/reads.hpp"
#include "shared/settings.hpp"
#include "sql/repository_support.hpp"

namespace annual_report::report {

namespace {

using core::Decimal;
using core::DomainError;
using storage_sqlite::support::storage_error;
namespace reads = ledger::reads;
namespace figures = annual_report::figures;
namespace rules = routes::annual_report::rules;

// Amounts go into the JSON through this one function and come back through read_amount, so a step
// that rewrites a total works on the text written here.
std::string text_of(const Decimal& amount) { return routes::annual_report::amount_text(amount); }

// A decimal read back from a group object: a string holding a decimal, else zero.
Decimal read_amount(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return Decimal{};
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return Decimal{};
    return figures::decimal_or_zero(found->get_ref<const std::string&>());
}

// A missing key, a value that is not a string and a value that is no object all read as the empty
// text, so a caller can't tell them apart; a label read this way matches none of the section names
// looked for below.
std::string read_text(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return {};
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Returns a reference into `object`, or to one shared empty array when there is no such list, so
// callers can loop without a check. The reference must not outlive the object it came from.
const json::Value& list_of(const json::Value& object, std::string_view key) {
    static const json::Value empty = json::Value::array();
    if (!object.is_object()) return empty;
    auto found = object.find(key);
    return found != object.end() && found->is_array() ? *found : empty;
}

// Only a JSON boolean true counts; a number 1 or the text "true" reads as false.
bool read_flag(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return false;
    auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

// When the checked operation gives no value, as on overflow, the left operand is returned as it
// was. In a running total that means the sum so far stands and the figure that did not fit is not
// added; no error is raised.
Decimal plus(const Decimal& left, const Decimal& right) { return left.checked_add(right).value_or(left); }
Decimal minus(const Decimal& left, const Decimal& right) { return left.checked_sub(right).value_or(left); }

// The shape of the lines that are worked out from groups (margin, operating result, result before
// and after tax) and so have no sections of their own.
json::Value pair_of(const Decimal& current, const Decimal& previous) {
    json::Value out = json::Value::object();
    out["current"] = text_of(current);
    out["previous"] = text_of(previous);
    return out;
}

// One group of the report as JSON, with its two totals beside it as Decimals. build_group and
// add_up set both together; exclude_accounts and post_result_to_equity change the JSON alone, so
// after them the totals have to be read back from `object`.
struct Group {
    json::Value object;
    Decimal current;
    Decimal previous;
};

// What every group reads once: the chart's descriptions and each account's net balance (debit
// minus credit of the posted lines) in the two years, summed per account by the ledger in one
// statement per year instead of two reads per mapped account; the current year's sums serve the
// partners' figures as well.
struct Books {
    // Keyed by account id and filled from the whole chart, so an id that is not found here is not
    // in the chart.
    std::unordered_map<std::string, std::string> descriptions;
    std::unordered_set<std::string> equity_category;  // chart category "Eigen vermogen"
    // read_books puts each account of the chart in one of these two sets: type Balance here,
    // anything else with the result accounts. build_group uses the set of the other statement to
    // turn accounts away.
    std::unordered_set<std::string> balance_accounts;
    std::unordered_set<std::string> result_accounts;
    // Debit minus credit, so a revenue account is normally negative here. An account without lines
    // in the year has no entry, and readers take that as zero.
    std::unordered_map<std::string, Decimal> current;
    std::unordered_map<std::string, Decimal> previous;
    // Kept beside the nets because the partners' figures and the equity movement need the opening
    // balance, the debits and the credits apart, which a single net no longer holds.
    figures::YearSums sums;
};

// Each account's net balance without the close's own booking of the result: that booking only
// moves the result between two equity accounts, and the report shows the result on a line of its
// own, so a closed year reads as it did before its close.
std::unordered_map<std::string, Decimal> nets_of(const std::unordered_map<std::string, figures::Sides>& sides,
                                                 const std::unordered_map<std::string, figures::Sides>& close) {
    std::unordered_map<std::string, Decimal> nets;
    using figures::Sides;
    // Runs over `sides` only, so an account found in `close` alone gets no entry. Example: debit
    // 100 and credit 900 give -800; if the close booked 300 of that credit, the result is -800 -
    // (0 - 300) = -500.
    for (const auto& [account, sums] : sides) {
        Decimal net = minus(sums.debit, sums.credit);
        if (const auto found = close.find(account); found != close.end()) {
            // With both sides equal the subtraction would come to zero as well; Decimal{} is the
            // same plain zero that an account without any lines gets.
            const Sides& booked = found->second;
            // An account that holds nothing but the close's lines reads as one without lines.
            net = booked.debit == sums.debit && booked.credit == sums.credit
                      ? Decimal{}
                      : minus(net, minus(booked.debit, booked.credit));
        }
        nets.emplace(account, net);
    }
    return nets;
}

// Loads what the groups share: the chart, then this year, then the year before. A failed read
// returns its error at once, so whoever holds a Books can rely on all its parts being filled.
core::DomainResult<Books> read_books(sqlite::Pool& pool, std::string_view company, std::int32_t year) {
    Books books;
    auto chart = reads::accounts(pool, company);
    if (!chart) return std::unexpected(std::move(chart.error()));
    for (auto& account : *chart) {
        (account.account_type == reads::AccountType::Balance ? books.balance_accounts : books.result_accounts)
            .insert(account.id);
        // Compared trimmed and in lower case, so " Eigen Vermogen " belongs to the category too;
        // an account without a category never does.
        if (account.category && core::to_lower(core::trim(*account.category)) == "eigen vermogen") {
            books.equity_category.insert(account.id);
        }
        // Moves the id and the description out of the chart's entry, so it has to stay behind the
        // inserts above, which still copy the id.
        books.descriptions.emplace(std::move(account.id), std::move(account.description));
    }
    auto current = figures::year_sums(pool, company, year);
    if (!current) return std::unexpected(std::move(current.error()));
    books.sums = std::move(*current);
    // Reads from books.sums, since `current` has been moved from by now; the sums must be in place
    // before this line.
    books.current = nets_of(books.sums.whole_year, books.sums.year_close);
    // The year before may have been closed as well, so its own close booking is taken off in the
    // same way. Otherwise the two columns of the report would not be comparable.
    auto previous_close = figures::close_booking_sums(pool, company, year - 1);
    if (!previous_close) return std::unexpected(std::move(previous_close.error()));
    reads::LineFilter previous;
    previous.company_id = std::string(company);
    previous.fiscal_year = year - 1;
    previous.oversized = reads::Oversized::left_out;
    auto balances = reads::balances(pool, previous, reads::Grouping::account);
    if (!balances) return std::unexpected(std::move(balances.error()));
    std::unordered_map<std::string, figures::Sides> previous_sides;
    for (const auto& balance : *balances) {
        // The net is asked for only to see whether it can be formed. The error then ends the read
        // here, whereas minus() in nets_of would quietly keep the left operand. Debit and credit
        // are passed on apart because nets_of compares both with the close's.
        if (auto net = balance.net(); !net) return std::unexpected(std::move(net.error()));
        previous_sides.emplace(balance.account_id, figures::Sides{balance.debit, balance.credit});
    }
    books.previous = nets_of(previous_sides, *previous_close);
    return books;
}

// Assets and costs show debit minus credit; liabilities, revenue and financial items the reverse.
// Every account a non-calculated section counts where it belongs goes into `counted`: a balance
// account on the balance sheet, a profit-and-loss account in the profit and loss. A balance
// account mapped into a cost section, or a result account into the balance sheet, is neither a
// line nor part of a total there and counts as left out (an account outside the chart counts
// wherever it is mapped).
core::DomainResult<Group> build_group(sqlite::Pool& pool, std::string_view company, std::string_view key,
                                      bool credit_positive, const Books& books,
                                      std::unordered_set<std::string>& counted) {
    // The prefix of the key decides which accounts are foreign to the group: for "balance_assets"
    // those are the result accounts, for "pl_tax" the balance accounts. A new balance group
    // therefore needs a key with this prefix.
    const bool balance_sheet = key.starts_with("balance_");
    const auto& other_side = balance_sheet ? books.result_accounts : books.balance_accounts;
    // The id as second sort key keeps sections with an equal sort_order in the same order on each
    // run.
    auto sections = pool.query(
        "SELECT id, sort_order, label, show_detail, calculated, calculated_formula FROM annual_report_sections "
        "WHERE company_id = ?1 AND parent = ?2 ORDER BY sort_order, id",
        company, key);
    if (!sections) return std::unexpected(storage_error(sections.error()));
    Group group{json::Value::object(), Decimal{}, Decimal{}};
    json::Value list = json::Value::array();
    for (const auto& row : *sections) {
        const std::int64_t id = row.get_at<std::int64_t>(0).value_or(0);
        json::Value section = json::Value::object();
        section["id"] = id;
        section["label"] = row.get_at<std::string>(2).value_or("");
        section["show_detail"] = row.get_at<std::int64_t>(3).value_or(0) != 0;
        const bool calculated = row.get_at<std::int64_t>(4).value_or(0) != 0;
        section["calculated"] = calculated;
        // A calculated section stays in the list with zero totals and no accounts, so it adds
        // nothing to the group. Its mapped accounts are not read either, so it never marks one as
        // counted; the later steps skip it by the same flag.
        if (calculated) {
            section["current_total"] = "0";
            section["previous_total"] = "0";
            section["accounts"] = json::Value::array();
            list.push_back(std::move(section));
            continue;
        }
        auto mapped = pool.query(
            "SELECT account_id, sub_label FROM annual_report_section_accounts WHERE section_id = ?1 AND "
            "company_id = ?2 ORDER BY sort_order, account_id",
            id, company);
        if (!mapped) return std::unexpected(storage_error(mapped.error()));
        Decimal current;
        Decimal previous;
        json::Value accounts = json::Value::array();
        for (const auto& line : *mapped) {
            const std::string account = line.get_at<std::string>(0).value_or("");
            auto description = books.descriptions.find(account);
            // A mapped id that is not in the chart ends the whole report with not_found, and the
            // check comes before the one on the other statement, so it applies to both kinds of
            // group.
            if (description == books.descriptions.end()) {
                return std::unexpected(DomainError::not_found("LedgerAccount", account));
            }
            // Turns the ledger's debit-minus-credit into the sign this group shows. Revenue with
            // only a credit of 1000 has a net of -1000 and shows as 1000; a refund that turns the
            // account to debit shows as negative. An account without lines gives zero.
            const auto net_of = [&](const std::unordered_map<std::string, Decimal>& nets) {
                auto found = nets.find(account);
                const Decimal net = found == nets.end() ? Decimal{} : found->second;
                return credit_positive ? net.negated() : net;
            };
            // An account of the other statement is no line of this one: the report lists it as left
            // out, and a total that held it would not be the sum of the lines shown.
            if (other_side.contains(account)) continue;
            // Entered even when both balances are zero. The set is shared by all seven calls, and
            // unmapped_accounts reads it when the groups are done.
            counted.insert(account);
            const Decimal this_year = net_of(books.current);
            const Decimal last_year = net_of(books.previous);
            current = plus(current, this_year);
            previous = plus(previous, last_year);
            json::Value item = json::Value::object();
            item["account_id"] = account;
            item["description"] = description->second;
            // Two layers of optional: the outer one is empty when the column can't be read, the
            // inner one when it is NULL. Both become a JSON null, so a section account without a
            // sub-label keeps the key.
            auto sub_label = line.get_at<std::optional<std::string>>(1);
            item["sub_label"] = sub_label && *sub_label ? json::Value(**sub_label) : json::Value(nullptr);
            item["current"] = text_of(this_year);
            item["previous"] = text_of(last_year);
            accounts.push_back(std::move(item));
        }
        section["current_total"] = text_of(current);
        section["previous_total"] = text_of(previous);
        section["accounts"] = std::move(accounts);
        group.current = plus(group.current, current);
        group.previous = plus(group.previous, previous);
        list.push_back(std::move(section));
    }
    // The Decimals in `group` and these texts are the same totals in two forms; whoever changes
    // one has to bring the other along.
    group.object["parent"] = key;
    group.object["sections"] = std::move(list);
    group.object["total_current"] = text_of(group.current);
    group.object["total_previous"] = text_of(group.previous);
    return group;
}

// The accounts with a balance in either year that no section counts where they belong (none maps
// them, only a calculated one does, or only one of the other side of the report), by id, each with its
// debit-minus-credit balance of the two years: the figures the report leaves out, so that a result that differs from
// the books says why.
json::Value unmapped_accounts(const Books& books, const std::unordered_set<std::string>& counted) {
    // An ordered map gives the list its order by id. Its pair starts at zero, so an account with
    // 250 last year and nothing this year is listed with zero and 250.
    std::map<std::string, std::pair<Decimal, Decimal>> left_out;
    for (const auto& [account, net] : books.current) {
        if (!net.is_zero() && !counted.contains(account)) left_out[account].first = net;
    }
    for (const auto& [account, net] : books.previous) {
        if (!net.is_zero() && !counted.contains(account)) left_out[account].second = net;
    }
    json::Value list = json::Value::array();
    for (const auto& [account, nets] : left_out) {
        // The ledger's balances may name an account the chart doesn't hold. Here that gives an
        // empty description instead of an error, so the figure still shows up.
        auto description = books.descriptions.find(account);
        json::Value item = json::Value::object();
        item["account_id"] = account;
        item["description"] = description == books.descriptions.end() ? std::string() : description->second;
        item["current"] = text_of(nets.first);
        item["previous"] = text_of(nets.second);
        list.push_back(std::move(item));
    }
    return list;
}

// The profit-and-loss groups without the accounts the exclusion rules keep out of the report.
void exclude_accounts(json::Value& group, const std::vector<rules::ExclusionRule>& rules) {
    // The totals are built up again from the accounts that remain, not by taking off the excluded
    // ones: with 700 and 300, and the second excluded, the section comes to 700 and its list holds
    // one account.
    auto sections = group.find("sections");
    if (sections == group.end() || !sections->is_array()) return;
    Decimal group_current;
    Decimal group_previous;
    for (auto& section : *sections) {
        if (read_flag(section, "calculated")) continue;
        Decimal current;
        Decimal previous;
        // Looks for the list only in a real object; the test is repeated below so that `accounts`
        // is never read from a section that has none.
        auto accounts = section.is_object() ? section.find("accounts") : section.end();
        if (section.is_object() && accounts != section.end() && accounts->is_array()) {
            json::Value kept = json::Value::array();
            for (auto& account : *accounts) {
                // An account dropped here has already been entered in `counted` by build_group, so
                // it does not turn up among the unmapped accounts either. It leaves the report on
                // purpose, not for want of a section.
                if (rules::is_excluded_account(rules, read_text(account, "account_id"),
                                               read_text(account, "description"), true))
                    continue;
                current = plus(current, read_amount(account, "current"));
                previous = plus(previous, read_amount(account, "previous"));
                // What stays is moved to a new array, so nothing is erased from the list while the
                // loop walks it; the old entries are replaced as a whole afterwards.
                kept.push_back(std::move(account));
            }
            *accounts = std::move(kept);
        } else {
            // A section without a list of accounts can't be filtered, so its totals stand as they
            // are and still count in the group.
            current = read_amount(section, "current_total");
            previous = read_amount(section, "previous_total");
        }
        if (!section.is_object()) continue;
        section["current_total"] = text_of(current);
        section["previous_total"] = text_of(previous);
        group_current = plus(group_current, current);
        group_previous = plus(group_previous, previous);
    }
    group["total_current"] = text_of(group_current);
    group["total_previous"] = text_of(group_previous);
}

// A whole match apart from letter case, without trimming: "Eigen Vermogen" has 14 characters and
// matches, "Eigen vermogen totaal" does not. Sections that match take the result and feed the
// equity movement, which is a narrower choice than keeps_its_side makes.
bool is_equity_label(std::string_view label) {
    return label.size() == 14 && core::ascii_lower(label) == "eigen vermogen";
}

// The accounts that keep their section's side whatever their balance: a partner's capital and
// current account (his part of the equity, below nil or not), the accounts the register
// accumulates a fixed asset's depreciation on, and any whose description names a depreciation
// ("Afschrijving inventaris", "Cum. afschr. machines"), which stand against another of their
// section. A shareholder's current account is a claim like any other.
core::DomainResult<std::unordered_set<std::string>> contra_accounts(sqlite::Pool& pool, std::string_view company,
                                                                    const Books& books) {
    std::unordered_set<std::string> contra;
    // The register is asked for the accounts actually in use, so a depreciation account counts
    // here even when its description doesn't say what it is.
    auto rows = pool.query(
        "SELECT DISTINCT accumulated_depreciation_account_id FROM fixed_assets WHERE company_id = ?1 AND "
        "accumulated_depreciation_account_id IS NOT NULL",
        company);
    if (!rows) return std::unexpected(storage_error(rows.error()));
    for (const auto& row : *rows) contra.insert(row.get_at<std::string>(0).value_or(""));
    auto partners = pool.query(
        "SELECT capital_account_id, current_account_id FROM stakeholders WHERE company_id = ?1 AND role <> "
        "'shareholder'",
        company);
    if (!partners) return std::unexpected(storage_error(partners.error()));
    for (const auto& row : *partners) {
        // The two columns of the SELECT above, capital and current account. Either may be NULL,
        // and then adds nothing.
        for (int column : {0, 1}) {
            if (auto account = row.get_at<std::optional<std::string>>(column).value_or(std::nullopt)) {
                contra.insert(*account);
            }
        }
    }
    for (const auto& [account, description] : books.descriptions) {
        // Runs over the whole chart, so a cost account for depreciation lands in the set too. That
        // changes nothing in the profit and loss, because only place_by_balance reads the set and
        // it handles the two balance groups alone.
        if (core::to_lower(description).find("afschr") != std::string::npos) contra.insert(account);
    }
    return contra;
}

// A section whose accounts keep their side whatever their balance: the equity under any name
// holding "vermogen" (a negative equity is still equity) and the fixed assets, whose accumulated
// depreciation stands against their cost.
bool keeps_its_side(std::string_view label) {
    // Lowering ASCII letters is enough, since the words looked for are plain ASCII: "Materiële
    // Vaste Activa" matches "vaste activa". The answer is used in two directions: accounts don't
    // move out of such a section, and receiving_section never puts one into it.
    const std::string lowered = core::ascii_lower(label);
    return is_equity_label(label) || lowered.find("vermogen") != std::string::npos ||
           lowered.find("vaste activa") != std::string::npos;
}

// The section of the other side that takes an account whose balance belongs there: a tax position
// the tax section of that side, anything else the side's other receivables or debts; none of them,
// a section made for it at the end of the group.
json::Value& receiving_section(json::Value& sections, bool to_assets, std::string_view from_label) {
    // Judged by the label of the section the account leaves, not by the account's own description.
    const bool tax = core::ascii_lower(from_label).find("belasting") != std::string::npos;
    std::vector<std::string_view> wanted;
    if (tax) wanted.push_back("belasting");
    if (to_assets) {
        wanted.insert(wanted.end(), {"overige vorderingen", "overlopende activa", "vorderingen"});
    } else {
        wanted.insert(wanted.end(), {"overige schulden", "kortlopende schulden", "overlopende passiva"});
    }
    // The words stand in order of preference, and each is tried on all the sections before the
    // next one. With "Handelsvorderingen" first and "Overige vorderingen" after it, the second is
    // chosen, since "overige vorderingen" is tried before "vorderingen"; looping over the sections
    // first would give the trade debtors.
    for (std::string_view word : wanted) {
        for (auto& section : sections) {
            if (read_flag(section, "calculated") || keeps_its_side(read_text(section, "label"))) continue;
            if (core::ascii_lower(read_text(section, "label")).find(word) != std::string::npos) return section;
        }
    }
    // The label given here holds one of the words looked for above, so the next account moved to
    // this side finds this section again and no second one is made. The fields are those
    // build_group writes, so later steps treat it like any other.
    json::Value made = json::Value::object();
    made["id"] = 0;
    made["label"] = to_assets ? "Overige vorderingen" : "Overige schulden";
    made["show_detail"] = true;
    made["calculated"] = false;
    made["current_total"] = "0";
    made["previous_total"] = "0";
    made["accounts"] = json::Value::array();
    sections.push_back(std::move(made));
    // The reference holds only until `sections` grows again, so the caller has to use it before
    // the next call.
    return sections.back();
}

// Each section's total as the sum of its accounts, the group's as the sum of its sections.
void add_up(Group& group) {
    // Replaces the totals, in the JSON and in the Decimals, by what the accounts add up to. An
    // amount that is in a total but in no account, such as a result posted to the equity, would be
    // wiped out, so this has to run before post_result_to_equity.
    auto sections = group.object.find("sections");
    if (sections == group.object.end() || !sections->is_array()) return;
    group.current = Decimal{};
    group.previous = Decimal{};
    for (auto& section : *sections) {
        if (read_flag(section, "calculated")) continue;
        Decimal current;
        Decimal previous;
        for (const auto& account : section["accounts"]) {
            current = plus(current, read_amount(account, "current"));
            previous = plus(previous, read_amount(account, "previous"));
        }
        section["current_total"] = text_of(current);
        section["previous_total"] = text_of(previous);
        group.current = plus(group.current, current);
        group.previous = plus(group.previous, previous);
    }
    group.object["total_current"] = text_of(group.current);
    group.object["total_previous"] = text_of(group.previous);
}

// A balance account stands on the side its balance says, year by year: a receivable mapped among
// the debts (a VAT refund under the tax debts) goes to the receivables, a debt mapped among the
// assets (an overdrawn bank) to the debts, at its amount as that side counts it, so that both totals
// are those of the ledger's own balance sheet.
void place_by_balance(Group& assets, Group& liabilities, const std::unordered_set<std::string>& contra) {
    // One account on its way to the other side. The moves are collected while both groups are
    // walked and carried out afterwards, so no list grows under the loop and each account is
    // judged only where it was mapped.
    struct Moved {
        std::string from_label;
        json::Value account;
        bool to_assets;
    };
    std::vector<Moved> moved;
    for (Group* group : {&assets, &liabilities}) {
        // The destination is the other side: what leaves the liabilities goes to the assets and
        // the reverse.
        const bool to_assets = group == &liabilities;
        auto sections = group->object.find("sections");
        if (sections == group->object.end() || !sections->is_array()) continue;
        for (auto& section : *sections) {
            const std::string label = read_text(section, "label");
            if (read_flag(section, "calculated") || keeps_its_side(label)) continue;
            json::Value kept = json::Value::array();
            for (auto& account : section["accounts"]) {
                // These figures already carry the sign of their side, so on either side a negative
                // amount means that the balance belongs across.
                const Decimal current = read_amount(account, "current");
                const Decimal previous = read_amount(account, "previous");
                // An account also stays when one year is zero and the other positive; only a
                // negative year makes it move.
                if (contra.contains(read_text(account, "account_id")) ||
                    (!current.is_negative() && !previous.is_negative())) {
                    kept.push_back(std::move(account));
                    continue;
                }
                // Copied before the original is changed, so both halves keep the id, description
                // and sub-label. A bank with -200 this year and 500 last year gives a debt of 200
                // and 0, while the asset stays with 0 and 500.
                json::Value other = account;
                other["current"] = text_of(current.is_negative() ? current.negated() : Decimal{});
                other["previous"] = text_of(previous.is_negative() ? previous.negated() : Decimal{});
                moved.push_back({label, std::move(other), to_assets});
                // Only an account that is negative in both years leaves its section altogether.
                // With -200 and 0 the original stays behind, showing zero twice.
                if (current.is_negative() && previous.is_negative()) continue;
                account["current"] = text_of(current.is_negative() ? Decimal{} : current);
                account["previous"] = text_of(previous.is_negative() ? Decimal{} : previous);
                kept.push_back(std::move(account));
            }
            section["accounts"] = std::move(kept);
        }
    }
    // Without moves the totals build_group wrote are still right.
    if (moved.empty()) return;
    for (auto& item : moved) {
        Group& target = item.to_assets ? assets : liabilities;
        json::Value& sections = target.object["sections"];
        receiving_section(sections, item.to_assets, item.from_label)["accounts"].push_back(std::move(item.account));
    }
    // Both sides have to be added up again, as each move changes the two alike. Assets of 800 that
    // include a bank of -200, against debts of 800, become 1000 against 1000: the difference
    // between the sides is the same as before.
    add_up(assets);
    add_up(liabilities);
}

// Adds the result to the total of each equity section on the liabilities side and builds the
// group's totals again. The accounts are left alone, so with accounts of 3000 and a result of 500
// the section shows 3500. If no section passes is_equity_label, the group's totals don't change.
void post_result_to_equity(json::Value& group, const Decimal& result_current, const Decimal& result_previous) {
    auto sections = group.find("sections");
    if (sections == group.end() || !sections->is_array()) return;
    Decimal group_current;
    Decimal group_previous;
    for (auto& section : *sections) {
        if (read_flag(section, "calculated")) continue;
        Decimal current = read_amount(section, "current_total");
        Decimal previous = read_amount(section, "previous_total");
        if (section.is_object() && is_equity_label(read_text(section, "label"))) {
            current = plus(current, result_current);
            previous = plus(previous, result_previous);
            section["current_total"] = text_of(current);
            section["previous_total"] = text_of(previous);
            // Marks a section whose total holds more than the sum of its accounts, namely the
            // result.
            section["post_result_destination"] = true;
        }
        group_current = plus(group_current, current);
        group_previous = plus(group_previous, previous);
    }
    group["total_current"] = text_of(group_current);
    group["total_previous"] = text_of(group_previous);
}

// The equity accounts the assets hold, by id: those of the chart's equity category and those a
// stakeholder names as part of the equity. Such a sheet may add up and still not be right, so each
// is named with its figures of the two years.
json::Value equity_in_assets(const json::Value& assets, const Books& books,
                             const std::unordered_set<std::string>& named) {
    // Called after place_by_balance, so it sees the assets as the report shows them. The map sorts
    // by id.
    std::map<std::string, json::Value> found;
    for (const auto& section : list_of(assets, "sections")) {
        for (const auto& account : list_of(section, "accounts")) {
            const std::string id = read_text(account, "account_id");
            if (!books.equity_category.contains(id) && !named.contains(id)) continue;
            // An account with nothing in both years can't distort the sheet, so it is not named.
            if (read_amount(account, "current").is_zero() && read_amount(account, "previous").is_zero()) continue;
            json::Value item = json::Value::object();
            item["account_id"] = id;
            item["description"] = read_text(account, "description");
            item["section"] = read_text(section, "label");
            item["current"] = read_text(account, "current");
            item["previous"] = read_text(account, "previous");
            // An account that stands in several sections is listed once, with the section and
            // figures of the last one.
            found.insert_or_assign(id, std::move(item));
        }
    }
    json::Value list = json::Value::array();
    for (auto& [id, item] : found) list.push_back(std::move(item));
    return list;
}

// A shareholder's part of a company's result is not his until a dividend is decided: he takes no
// share of the result and no interest allowance; the dividend decided is shown apart.
bool is_shareholder(std::string_view role) { return role == "shareholder"; }

// Counts as equity does, with credits adding and debits taking off: 1000 at the start, 200
// deposited and 500 withdrawn give a closing balance of 700.
json::Value movement_of(const figures::AccountTotals& totals) {
    json::Value out = json::Value::object();
    out["opening_balance"] = text_of(totals.opening_balance);
    out["withdrawals"] = text_of(totals.debit_total);
    out["deposits"] = text_of(totals.credit_total);
    out["closing_balance"] = text_of(minus(plus(totals.opening_balance, totals.credit_total), totals.debit_total));
    return out;
}

// Works in passes. The first reads each stakeholder and gathers the accounts of his block; the
// blocks are then totalled together; the second sets each one's interest; the last adds the share
// of the result and the closing balance. The vectors partners, named, claims and terms run side by
// side, index i being the same stakeholder in each, so a row that has nothing to add must still
// push an empty entry.
core::DomainResult<json::Value> partner_capital(sqlite::Pool& pool, std::string_view company, std::int32_t year,
                                                const Decimal& result, const Books& books,
                                                const Decimal& dividend_decided) {
    auto stakeholders = pool.query(
        "SELECT id, name, role, share_pct, capital_account_id, current_account_id, interest_rate_pct FROM "
        "stakeholders WHERE company_id = ?1 ORDER BY sort_order, name",
        company);
    if (!stakeholders) return std::unexpected(storage_error(stakeholders.error()));
    auto agreed = figures::agreed_shares(pool, company, year);
    if (!agreed) return std::unexpected(std::move(agreed.error()));
    struct Partner {
        json::Value entry;
        bool shareholder = false;
        Decimal share;
        std::optional<std::string> capital, current;
        figures::AccountTotals totals;
        Decimal interest;
        std::optional<Decimal> agreed_interest;  // the year's agreed allowance, else the rate's
        Decimal rate;
    };
    std::vector<Partner> partners;
    std::vector<figures::PartnerTerms> terms;
    std::vector<figures::NamedAccounts> named;               // the accounts of each block
    std::vector<figures::NamedAccounts> claims;              // a shareholder's current account, apart
    std::optional<std::vector<std::string>> owner_accounts;  // read once, at the first owner
    for (const auto& row : *stakeholders) {
        Partner partner;
        const std::string id = row.get_at<std::string>(0).value_or("");
        const std::string role = row.get_at<std::string>(2).value_or("");
        partner.shareholder = is_shareholder(role);
        const Decimal own_share = figures::decimal_or_zero(row.get_at<std::string>(3).value_or(""));
        const auto rate_text = row.get_at<std::optional<std::string>>(6).value_or(std::nullopt);
        // Without a rate on record the allowance is worked out at zero percent.
        const Decimal rate = rate_text ? figures::decimal_or_zero(*rate_text) : Decimal{};
        partner.capital = row.get_at<std::optional<std::string>>(4).value_or(std::nullopt);
        partner.current = row.get_at<std::optional<std::string>>(5).value_or(std::nullopt);
        auto found = agreed->find(id);
        // A share agreed for this year goes before the one on the stakeholder's own record, which
        // is used only when the year has no agreement for him.
        partner.share = found != agreed->end() ? found->second.share_pct : own_share;
        std::vector<std::string> accounts;
        if (partner.capital) accounts.push_back(*partner.capital);
        // A partner's current account is part of his capital; a shareholder's is a claim apart.
        if (partner.current && !partner.shareholder) accounts.push_back(*partner.current);
        // An owner's private deposits and withdrawals stand on accounts of their own beside the one
        // current account he names.
        if (role == "owner") {
            if (!owner_accounts) {
                // The 2 is the place of `role` in the SELECT above, so it has to change along with
                // the get_at indexes when the columns move.
                auto read = figures::owner_accounts(pool, company, figures::sole_owner(*stakeholders, 2));
                if (!read) return std::unexpected(std::move(read.error()));
                owner_accounts = std::move(*read);
            }
            accounts.insert(accounts.end(), owner_accounts->begin(), owner_accounts->end());
        }
        named.push_back({std::move(accounts), partner.share});
        std::vector<std::string> current;
        // Empty for anyone who is not a shareholder, but pushed all the same, so that
        // claim_totals[i] still belongs to partners[i].
        if (partner.current && partner.shareholder) current.push_back(*partner.current);
        claims.push_back({std::move(current), partner.share});
        partner.agreed_interest = found != agreed->end() ? std::optional(found->second.fixed_interest) : std::nullopt;
        partner.rate = rate;
        json::Value entry = json::Value::object();
        entry["id"] = id;
        entry["name"] = row.get_at<std::string>(1).value_or("");
        entry["role"] = role;
        entry["share_pct"] = partner.share.to_string();
        entry["capital_account_id"] = partner.capital ? json::Value(*partner.capital) : json::Value(nullptr);
        entry["current_account_id"] = partner.current ? json::Value(*partner.current) : json::Value(nullptr);
        entry["interest_rate_pct"] = rate_text ? *rate_text : std::string("0");
        partner.entry = std::move(entry);
        partners.push_back(std::move(partner));
    }
    // An account several stakeholders name is parted among their blocks, so the blocks add up to it.
    const std::vector<figures::AccountTotals> totals = figures::shared_totals(books.sums, named);
    // Totalled in a call of its own, so a shareholder's claim is never added to the figures of his
    // capital block.
    const std::vector<figures::AccountTotals> claim_totals = figures::shared_totals(books.sums, claims);
    for (std::size_t i = 0; i < partners.size(); ++i) {
        Partner& partner = partners[i];
        partner.totals = totals[i];
        if (!partner.shareholder) {
            // An agreed amount goes first, even when it is zero. Otherwise the rate is taken over
            // the opening balance: 5 percent of 10000 gives 500. A shareholder skips this and
            // keeps zero.
            partner.interest = partner.agreed_interest
                                   ? *partner.agreed_interest
                                   : figures::percent_of(partner.totals.opening_balance, partner.rate);
        }
        // A shareholder gets empty terms instead of being left out, because shares[i] is read
        // below by the same index as the partners.
        terms.push_back(partner.shareholder ? figures::PartnerTerms{}
                                            : figures::PartnerTerms{partner.share, partner.interest});
    }
    const std::vector<Decimal> shares = figures::split_result(result, terms);
    json::Value list = json::Value::array();
    for (std::size_t i = 0; i < partners.size(); ++i) {
        Partner& partner = partners[i];
        const figures::AccountTotals& totals = partner.totals;
        // Example: 10000 at the start, 1000 deposited, 3000 withdrawn, 500 interest and 4500 of
        // the result give 8000 + 5000 = 13000.
        const Decimal closing = plus(minus(plus(totals.opening_balance, totals.credit_total), totals.debit_total),
                                     plus(partner.interest, shares[i]));
        json::Value mutation = json::Value::object();
        mutation["opening_balance"] = text_of(totals.opening_balance);
        mutation["withdrawals"] = text_of(totals.debit_total);
        mutation["deposits"] = text_of(totals.credit_total);
        mutation["interest"] = text_of(partner.interest);
        mutation["share_of_result"] = text_of(shares[i]);
        mutation["closing_balance"] = text_of(closing);
        if (partner.shareholder) {
            // His share of the debits on the equity accounts in the year, which the caller passes
            // in: 25 percent of 2000 shows as 500. It stands beside the movement; the closing
            // balance above does not use it.
            mutation["dividend"] = text_of(figures::percent_of(dividend_decided, partner.share));
            if (partner.current) mutation["current_account"] = movement_of(claim_totals[i]);
        }
        partner.entry["capital_mutation"] = std::move(mutation);
        list.push_back(std::move(partner.entry));
    }
    return list;
}

// The signs differ on purpose. Costs and disposals are positive; opening depreciation and the
// year's depreciation are built up with minus() and so are zero or negative for normal assets; the
// depreciation that leaves with a disposal is positive. The closing figures can then be plain
// sums.
struct CategoryTotals {
    Decimal opening_cost, opening_depreciation, additions, disposals, disposal_depreciation, depreciation_this_year,
        closing_cost;
    // The sum of the lives and the number of assets, from which the average life of the category
    // is taken at the end.
    std::int64_t years = 0;
    std::int64_t count = 0;
};

// Works out each asset twice, at the end of the year before for the opening figures and at the end
// of this year, then adds the outcome to its category and lists the asset by itself.
core::DomainResult<json::Value> fixed_asset_schedule(sqlite::Pool& pool, std::string_view company, std::int32_t year) {
    auto rows = pool.query(
        "SELECT id, description, category, purchase_date, purchase_price, depreciation_method, depreciation_years, "
        "disposed_date, residual_value FROM fixed_assets WHERE company_id = ?1 ORDER BY category, purchase_date, "
        "description",
        company);
    if (!rows) return std::unexpected(storage_error(rows.error()));
    // The schedule counts the fiscal year's months, as the depreciation booked for it does.
    auto days = ledger::periods::year_days(pool, company, year);
    if (!days) return std::unexpected(std::move(days.error()));
    const unsigned start_month = days->start_month();
    std::map<std::string, CategoryTotals> categories;
    json::Value assets = json::Value::array();
    for (const auto& row : *rows) {
        const auto category = row.get_at<std::optional<std::string>>(2).value_or(std::nullopt);
        const std::string purchase_text = row.get_at<std::string>(3).value_or("");
        const auto purchase = core::Date::parse(purchase_text);
        // Without a readable purchase date no year can be given to the asset, so it is left out of
        // the categories and of the list.
        if (!purchase) continue;
        const auto disposed_text = row.get_at<std::optional<std::string>>(7).value_or(std::nullopt);
        std::optional<core::Date> disposed;
        // With no date, an empty one or one that does not parse, `disposed` stays empty and the
        // asset counts as still held.
        if (disposed_text && !disposed_text->empty()) disposed = core::Date::parse(*disposed_text);
        const Decimal price = figures::decimal_or_zero(row.get_at<std::string>(4).value_or(""));
        const Decimal residual = figures::decimal_or_zero(row.get_at<std::string>(8).value_or(""));
        const std::string method = row.get_at<std::string>(5).value_or("");
        const std::int64_t years = row.get_at<std::int64_t>(6).value_or(0);
        const auto before =
            figures::compute_depreciation(price, residual, *purchase, disposed, method, years, year - 1, start_month);
        const auto now =
            figures::compute_depreciation(price, residual, *purchase, disposed, method, years, year, start_month);
        // Assets without a category are added up under "Overig", though their own entry below
        // keeps a null category.
        CategoryTotals& totals = categories[category.value_or("Overig")];
        // Purchase and disposal are placed in fiscal years, not calendar years, so they fall in
        // the same year as the depreciation worked out with the same start month.
        const std::int64_t bought_in = ledger::periods::layout_place(*purchase, start_month).fiscal_year;
        const std::optional<std::int64_t> disposed_in =
            disposed ? std::optional<std::int64_t>(ledger::periods::layout_place(*disposed, start_month).fiscal_year)
                     : std::nullopt;
        const bool bought_this_year = bought_in == year;
        // An asset disposed of during this year was still there at the start, so its cost opens
        // the schedule and leaves through the disposals. One bought and disposed of in the same
        // year shows in additions and disposals, but in neither the opening nor the closing cost.
        const bool held_at_start = bought_in < year && (!disposed_in || *disposed_in >= year);
        const bool disposed_this_year = disposed_in && *disposed_in == year;
        if (bought_this_year) totals.additions = plus(totals.additions, price);
        if (held_at_start) {
            totals.opening_cost = plus(totals.opening_cost, price);
            totals.opening_depreciation = minus(totals.opening_depreciation, before.accumulated_depreciation);
        }
        if (disposed_this_year) {
            // What was written off the asset up to its disposal leaves the books with its cost.
            totals.disposals = plus(totals.disposals, price);
            totals.disposal_depreciation = plus(totals.disposal_depreciation, now.accumulated_depreciation);
        }
        // Taken off rather than added, to keep the negative sign the closing depreciation counts
        // on.
        totals.depreciation_this_year = minus(totals.depreciation_this_year, now.depreciation_this_year);
        if ((held_at_start || bought_this_year) && !disposed_this_year) {
            totals.closing_cost = plus(totals.closing_cost, price);
        }
        totals.years += years;
        totals.count += 1;
        // Listed whatever the years of purchase and disposal, so the list can hold assets that add
        // nothing to this year's cost columns.
        json::Value asset = json::Value::object();
        asset["asset_id"] = row.get_at<std::string>(0).value_or("");
        asset["description"] = row.get_at<std::string>(1).value_or("");
        asset["category"] = category ? json::Value(*category) : json::Value(nullptr);
        asset["purchase_date"] = purchase_text;
        asset["purchase_price"] = text_of(price);
        asset["residual_value"] = text_of(residual);
        asset["depreciation_method"] = method;
        asset["depreciation_years"] = years;
        asset["disposed_date"] = disposed_text ? json::Value(*disposed_text) : json::Value(nullptr);
        asset["depreciation_this_year"] = text_of(now.depreciation_this_year);
        asset["accumulated_depreciation"] = text_of(now.accumulated_depreciation);
        asset["book_value_end_of_year"] = text_of(now.book_value_end_of_year);
        asset["fully_depreciated"] = now.fully_depreciated;
        assets.push_back(std::move(asset));
    }
    json::Value list = json::Value::array();
    for (const auto& [name, totals] : categories) {
        // Example of a disposal: cost 1000, 400 written off before and 100 this year give -400 -
        // 100 + 500 = 0. As the cost is not in closing_cost either, nothing of the asset remains
        // in the closing book value.
        const Decimal closing_depreciation =
            plus(plus(totals.opening_depreciation, totals.depreciation_this_year), totals.disposal_depreciation);
        // Whole-number division twice: lives of 5 and 10 years average 7, and 100 / 7 gives 14
        // percent. An average below 1, as for assets without a life, gives 0 and never reaches the
        // division.
        const std::int64_t average = totals.count > 0 ? totals.years / totals.count : 0;
        const std::int64_t percentage = average < 1 || average > 100 ? 0 : 100 / average;
        json::Value item = json::Value::object();
        item["name"] = name;
        item["opening_cost"] = text_of(totals.opening_cost);
        item["opening_depreciation"] = text_of(totals.opening_depreciation);
        item["opening_book_value"] = text_of(plus(totals.opening_cost, totals.opening_depreciation));
        item["additions"] = text_of(totals.additions);
        item["disposals"] = text_of(totals.disposals);
        item["depreciation_this_year"] = text_of(totals.depreciation_this_year);
        item["closing_cost"] = text_of(totals.closing_cost);
        item["closing_depreciation"] = text_of(closing_depreciation);
        item["closing_book_value"] = text_of(plus(totals.closing_cost, closing_depreciation));
        item["depreciation_pct"] = std::to_string(percentage);
        list.push_back(std::move(item));
    }
    json::Value schedule = json::Value::object();
    schedule["categories"] = std::move(list);
    schedule["assets"] = std::move(assets);
    return schedule;
}

// Local time as RFC 3339 with the offset written "+hh:mm".
std::string local_time_text() {
    std::string text = core::clock::now_local("%Y-%m-%dT%H:%M:%S%z");
    // The format's %z writes the offset as "+0100"; the colon goes in before the last two digits,
    // giving "+01:00". The length test keeps size() - 2 from wrapping round on a short text.
    if (text.size() >= 5) text.insert(text.size() - 2, ":");
    return text;
}

// A group's key, which is the `parent` its sections are stored under, and whether it shows credit
// minus debit.
struct GroupLayout {
    std::string_view key;
    bool credit_positive;
};

// The order is relied on: build_report_data takes the groups by index, 0 and 1 for the two sides
// of the balance sheet and 2 to 6 for the profit and loss, and its exclusions start at 2. A group
// put in between would shift the rest.
constexpr std::array<GroupLayout, 7> group_layouts = {{
    {"balance_assets", false},
    {"balance_liabilities", true},
    {"pl_revenue", true},
    {"pl_cost_of_sales", false},
    {"pl_expenses", false},
    {"pl_financial", true},
    {"pl_tax", false},
}};

}  // namespace

core::DomainResult<json::Value> build_report_data(sqlite::Pool& pool, std::string_view company_id,
                                                  std::int32_t fiscal_year, ReportOptions options) {
    const std::int32_t previous_year = fiscal_year - 1;
    auto company = companies::stored_company_profile(pool, company_id);
    if (!company) return std::unexpected(std::move(company.error()));
    // Without a stored profile the report is still made, with the id as its name and an empty
    // city.
    std::string name(company_id);
    std::string city;
    if (*company) {
        name = std::move((*company)->name);
        city = std::move((*company)->city).value_or("");
    }
    auto text_rows = pool.query("SELECT key, value FROM annual_report_texts WHERE company_id = ?1", company_id);
    if (!text_rows) return std::unexpected(storage_error(text_rows.error()));
    json::Value texts = json::Value::object();
    for (const auto& row : *text_rows)
        texts[row.get_at<std::string>(0).value_or("")] = row.get_at<std::string>(1).value_or("");
    // The legal form is stored as one of the report's texts, so it is read from there and appears
    // both by itself and among the texts.
    const std::string legal_form = read_text(texts, "legal_form");
    const std::string size = storage_sqlite::get_setting(pool, company_id, "company_size", "klein");

    auto books = read_books(pool, company_id, fiscal_year);
    if (!books) return std::unexpected(std::move(books.error()));
    std::vector<Group> groups;
    std::unordered_set<std::string> counted;
    for (const GroupLayout& layout : group_layouts) {
        auto group = build_group(pool, company_id, layout.key, layout.credit_positive, *books, counted);
        if (!group) return std::unexpected(std::move(group.error()));
        groups.push_back(std::move(*group));
    }
    // References into the vector, taken only now that it is full: another push_back could move its
    // elements and leave them dangling.
    Group& assets = groups[0];
    Group& liabilities = groups[1];
    if (options.exclude_result_accounts) {
        auto stored = chart::account_rules::exclusions(pool, company_id, true);
        if (!stored) return std::unexpected(stored.error());
        std::vector<rules::ExclusionRule> rules;
        for (auto& rule : *stored)
            rules.push_back({std::move(rule.match_type), std::move(rule.pattern), std::move(rule.target_scope)});
        // Starts behind the two balance groups, which the exclusion rules leave alone. The
        // Decimals are then read back, because the result lines below are worked out from them and
        // not from the JSON.
        for (std::size_t i = 2; i < groups.size(); ++i) {
            exclude_accounts(groups[i].object, rules);
            groups[i].current = read_amount(groups[i].object, "total_current");
            groups[i].previous = read_amount(groups[i].object, "total_previous");
        }
    }
    auto contra = contra_accounts(pool, company_id, *books);
    if (!contra) return std::unexpected(std::move(contra.error()));
    place_by_balance(assets, liabilities, *contra);
    const Group& revenue = groups[2];
    const Group& cost_of_sales = groups[3];
    const Group& expenses = groups[4];
    const Group& financial = groups[5];
    const Group& tax = groups[6];
    // Example: revenue 100000 less cost of sales 40000 is 60000; less expenses 45000 is 15000;
    // plus financial items of -1000 is 14000; less tax 2000 is 12000. The financial group counts
    // credits as positive, so interest paid comes in negative and is added, not taken off.
    const Decimal margin_current = minus(revenue.current, cost_of_sales.current);
    const Decimal margin_previous = minus(revenue.previous, cost_of_sales.previous);
    const Decimal operating_current = minus(margin_current, expenses.current);
    const Decimal operating_previous = minus(margin_previous, expenses.previous);
    const Decimal before_tax_current = plus(operating_current, financial.current);
    const Decimal before_tax_previous = plus(operating_previous, financial.previous);
    // The tax is the company's cost of its own result: what is left after it is the result that
    // goes to the equity and to the partners.
    const Decimal result_current = minus(before_tax_current, tax.current);
    const Decimal result_previous = minus(before_tax_previous, tax.previous);
    // Without this option the result stays out of the equity, and the check shows it as a
    // difference: assets of 10000 against 9500 for a profit of 500.
    if (options.post_result_destination) post_result_to_equity(liabilities.object, result_current, result_previous);
    // Read from the JSON, since the result has just been added there and not to the group's
    // Decimals.
    const Decimal assets_current = read_amount(assets.object, "total_current");
    const Decimal assets_previous = read_amount(assets.object, "total_previous");
    const Decimal liabilities_current = read_amount(liabilities.object, "total_current");
    const Decimal liabilities_previous = read_amount(liabilities.object, "total_previous");

    // The equity's own movement over the year, read from the accounts its sections hold.
    std::vector<std::string> equity_accounts;
    // Equity sections keep their accounts in place_by_balance, so the list still holds what was
    // mapped to them. Accounts are picked by the section's label, not by the chart's category.
    for (const auto& section : list_of(liabilities.object, "sections")) {
        if (!is_equity_label(read_text(section, "label"))) continue;
        for (const auto& account : list_of(section, "accounts"))
            equity_accounts.push_back(read_text(account, "account_id"));
    }
    const figures::AccountTotals equity = figures::totals_of(books->sums, equity_accounts);
    // The result is added here whether or not it was posted to the balance sheet, so the movement
    // closes on the same figure with either option.
    const Decimal equity_closing =
        plus(minus(plus(equity.opening_balance, equity.credit_total), equity.debit_total), result_current);

    // The debits on the equity accounts serve as the dividend decided in the year. The result
    // passed in is the one after tax.
    auto partners = partner_capital(pool, company_id, fiscal_year, result_current, *books, equity.debit_total);
    if (!partners) return std::unexpected(std::move(partners.error()));
    auto schedule = fixed_asset_schedule(pool, company_id, fiscal_year);
    if (!schedule) return std::unexpected(std::move(schedule.error()));

    auto named_equity = figures::stakeholder_equity_accounts(pool, company_id);
    if (!named_equity) return std::unexpected(std::move(named_equity.error()));
    json::Value misplaced = equity_in_assets(assets.object, *books, *named_equity);
    // `year` is the name of a field, "current" or "previous", not a number. The lambda looks at
    // `misplaced` itself, so it must be called before that list is moved into the check.
    const auto misplaced_in = [&](std::string_view year) {
        return std::any_of(misplaced.begin(), misplaced.end(),
                           [&](const json::Value& item) { return !read_amount(item, year).is_zero(); });
    };
    const Decimal diff_current = minus(assets_current, liabilities_current);
    const Decimal diff_previous = minus(assets_previous, liabilities_previous);
    // One cent. The comparison is strict, so a difference of exactly 0.01 already counts as out of
    // balance.
    const Decimal tolerance = *Decimal::from_scaled(1, 2);
    json::Value check = json::Value::object();
    check["assets_current"] = text_of(assets_current);
    check["liabilities_current"] = text_of(liabilities_current);
    check["assets_previous"] = text_of(assets_previous);
    check["liabilities_previous"] = text_of(liabilities_previous);
    check["diff_current"] = text_of(diff_current);
    check["diff_previous"] = text_of(diff_previous);
    // Equity among the assets lowers them by what the equity lacks: both totals can agree while
    // both are wrong, so such a sheet is not called balanced.
    check["balanced_current"] = diff_current.abs() < tolerance && !misplaced_in("current");
    check["balanced_previous"] = diff_previous.abs() < tolerance && !misplaced_in("previous");
    check["equity_in_assets"] = std::move(misplaced);
    json::Value balance = json::Value::object();
    // The groups' JSON is moved out here and in the profit and loss below, so totals, equity
    // accounts and misplaced equity all have to be read before this point.
    balance["assets"] = std::move(assets.object);
    balance["liabilities"] = std::move(liabilities.object);
    balance["post_result_destination"] = options.post_result_destination;
    balance["check"] = std::move(check);
    json::Value movement = json::Value::object();
    movement["opening_balance"] = text_of(equity.opening_balance);
    movement["deposits"] = text_of(equity.credit_total);
    movement["withdrawals"] = text_of(equity.debit_total);
    movement["result"] = text_of(result_current);
    movement["closing_balance"] = text_of(equity_closing);
    balance["equity_movement"] = std::move(movement);
    json::Value profit_loss = json::Value::object();
    profit_loss["revenue"] = std::move(groups[2].object);
    profit_loss["cost_of_sales"] = std::move(groups[3].object);
    profit_loss["gross_margin"] = pair_of(margin_current, margin_previous);
    profit_loss["expenses"] = std::move(groups[4].object);
    profit_loss["operating_result"] = pair_of(operating_current, operating_previous);
    profit_loss["financial"] = std::move(groups[5].object);
    profit_loss["result_before_tax"] = pair_of(before_tax_current, before_tax_previous);
    profit_loss["tax"] = std::move(groups[6].object);
    profit_loss["result_after_tax"] = pair_of(result_current, result_previous);

    json::Value data = json::Value::object();
    data["company_id"] = company_id;
    data["company_name"] = name;
    data["company_city"] = city;
    data["legal_form"] = legal_form;
    data["company_size"] = size;
    data["fiscal_year"] = fiscal_year;
    data["previous_year"] = previous_year;
    data["generated_at"] = local_time_text();
    data["balance"] = std::move(balance);
    data["profit_loss"] = std::move(profit_loss);
    data["texts"] = std::move(texts);
    data["stakeholders"] = std::move(*partners);
    data["fixed_assets"] = std::move(*schedule);
    // Uses the balances as the ledger has them, debit minus credit, so a credit balance is
    // negative here even if its group would have shown it as positive.
    data["unmapped_accounts"] = unmapped_accounts(*books, counted);
    return data;
}

}  // namespace annual_report::report
