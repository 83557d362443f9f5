/*
 * Holds the VAT module's rules as functions that work only on their arguments, with no database or
 * request in sight. They check periods and rates, turn stored rows into answers, build the ICP
 * listing and its CSV text, work out small-business turnover and margin VAT, and prepare the texts
 * of the supplementary worksheet. Sums go through checked decimal arithmetic, and a result out of
 * range becomes an error. Amounts are shown through two_decimals, which cuts to cents, so changing
 * it affects the listing, the CSV and the worksheet together.
 */
#include "modules/vat/rules.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "core/text.hpp"
#include "formats/csv/writer.hpp"
#include "json/decode.hpp"

namespace vat::rules {

// The comparison is exact, so "Month" or " month" is not accepted. Callers should ask this before
// refuse_period_number, which does not recognise unknown types.
bool is_period_type(std::string_view period_type) noexcept {
    return period_type == "month" || period_type == "quarter" || period_type == "year";
}

core::DomainResult<void> refuse_period_number(std::string_view period_type, std::int64_t period_number) {
    // The allowed numbers run from 1 to 12 for a month, 1 to 4 for a quarter and 1 alone for
    // anything else. Quarter 4 passes, quarter 5 and month 0 are refused.
    const std::int64_t periods = period_type == "month" ? 12 : period_type == "quarter" ? 4 : 1;
    if (period_number >= 1 && period_number <= periods) return {};
    return std::unexpected(core::DomainError::validation(core::key_text(
        "error.vat.invalid_period", {{"period_type", period_type}, {"period_number", std::to_string(period_number)}})));
}

// Both ends are allowed: 0 and 100 pass, -0.01 and 100.01 are refused.
core::DomainResult<void> refuse_rate(const core::Decimal& rate) {
    if (!rate.is_negative() && rate <= core::Decimal::from_integer(100)) return {};
    return std::unexpected(
        core::DomainError::validation(core::key_text("error.vat.invalid_rate", {{"rate", rate.to_string()}})));
}

// Compares each row with the last box only, so rows of one box must arrive next to each other; a
// box split by another would appear twice. Rows 1a/8000, 1a/8010 and 1b/8020 give box 1a with two
// accounts and 1b with one. The description is taken from the first row of a box.
std::vector<ReturnBox> group_boxes(const std::vector<BoxAccountRow>& rows) {
    std::vector<ReturnBox> boxes;
    for (const auto& row : rows) {
        if (boxes.empty() || boxes.back().rubriek != row.rubriek) {
            boxes.push_back(ReturnBox{row.rubriek, {}, row.description});
        }
        boxes.back().account_ids.push_back(row.account_id);
    }
    return boxes;
}

std::optional<std::string> snapshot_text(const std::optional<nlohmann::ordered_json>& rubrieken) {
    // A field left out and an explicit JSON null are treated alike: no snapshot is stored.
    if (!rubrieken || rubrieken->is_null()) return std::nullopt;
    // Invalid UTF-8 cannot arrive (the body reader refuses it); replacing keeps dump from throwing.
    return rubrieken->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<nlohmann::ordered_json> parse_snapshot(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // The system's own reader: a stored object of many members reads in linear time, where
    // the library's parser searched every member before each insert.
    auto parsed = json::decode_text<nlohmann::ordered_json>(*text);
    // Unreadable text and a stored null both come back as "no snapshot", so the caller gets no
    // error for a damaged value and can still show the rest of the filing.
    if (!parsed || parsed->is_null()) return std::nullopt;
    return std::move(*parsed);
}

// The answer carries the period's first day in the field where fallback_rate puts the word
// "fallback", which is how a reader can tell the two apart. The end date starts as an explicit
// null, the form an open-ended period keeps.
EffectiveRate matched_rate(std::string vat_code_id, std::string date, PeriodMatch match) {
    EffectiveRate answer{std::move(vat_code_id), std::move(date), std::move(match.rate), std::move(match.valid_from),
                         json::Tristate<std::string>::null()};
    if (match.valid_to) answer.valid_to = std::move(*match.valid_to);
    return answer;
}

// Used when no period holds the date. The end date stays at its default instead of being set to
// null as in matched_rate.
EffectiveRate fallback_rate(std::string vat_code_id, std::string date, const core::Decimal& code_rate) {
    return EffectiveRate{std::move(vat_code_id), std::move(date), code_rate, "fallback", {}};
}

}  // namespace vat::rules

namespace vat::rules {

namespace {

using core::Decimal;
using core::DomainError;

// The member states whose customers the listing names; the Netherlands itself is not one.
constexpr std::array<std::string_view, 26> member_states = {"AT", "BE", "BG", "HR", "CY", "CZ", "DK", "EE", "FI",
                                                            "FR", "DE", "GR", "HU", "IE", "IT", "LV", "LT", "LU",
                                                            "MT", "PL", "PT", "RO", "SK", "SI", "ES", "SE"};

std::string upper(std::string_view text) {
    std::string out(text);
    // The characters go in as unsigned char because std::toupper is undefined for negative values,
    // which bytes above 127 would be where char is signed.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

DomainError icp_out_of_range() { return DomainError::validation("ICP totals exceed the supported amount range"); }

DomainError invalid_stored_amount(std::string_view text) {
    return DomainError::storage("Invalid amount in DB: '" + std::string(text) + "'");
}

// The amount two_decimals shows, as a decimal, so totals add exactly the figures listed.
Decimal cut_to_cents(const Decimal& value) {
    // Must cut the same way as two_decimals, or the totals drift from the rows: 12.349 becomes
    // 12.34 and -12.349 becomes -12.34. A value that cannot be rescaled is used unchanged, as it
    // is there.
    return value.rescale(2, Decimal::RoundingMode::TowardZero).value_or(value);
}

// The running sums of one relation while icp_listing goes through the lines. The amounts keep all
// their decimals here; cutting to cents happens when the rows are written.
struct RelationTotal {
    std::string relation_id;
    std::string country;
    std::string vat_number;
    std::string name;
    Decimal goods;
    Decimal services;
};

// Gives the fallback in three cases: the value is not an object, the key is missing, or what it
// holds is not a string. A JSON number therefore also yields the fallback, so amounts have to be
// stored as text.
std::string text_or(const nlohmann::ordered_json& object, std::string_view key, std::string_view fallback) {
    if (!object.is_object()) return std::string(fallback);
    const auto found = object.find(std::string(key));
    if (found == object.end() || !found->is_string()) return std::string(fallback);
    return found->get<std::string>();
}

std::string comma_amount(const nlohmann::ordered_json& object, std::string_view key) {
    std::string text = text_or(object, key, "0.00");
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

}  // namespace

// Cuts toward zero: 0.999 shows as 0.99. If the value cannot be brought to two decimals, its full
// text is shown instead of an error.
std::string two_decimals(const Decimal& value) {
    const auto cut = value.rescale(2, Decimal::RoundingMode::TowardZero);
    return cut ? cut->to_string() : value.to_string();
}

// Splits at commas, trims each piece and drops blank ones: " 80400, ,80410" gives 80400 and 80410.
// Order and duplicates are kept.
std::vector<std::string> split_account_list(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // The loop may run with `start` at the very end, as after a trailing comma. The search then
    // finds no comma, the piece is blank and the loop stops.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
        const auto piece = core::trim(text.substr(start, end - start));
        if (!piece.empty()) pieces.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return pieces;
}

nlohmann::ordered_json icp_account_warnings(const std::vector<std::string>& goods_accounts,
                                            const std::vector<std::string>& services_accounts,
                                            const std::vector<std::string>& chart) {
    // Created as an array so that a result without warnings is `[]` and not null.
    nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
    std::vector<std::string_view> named;
    const auto check = [&](const std::vector<std::string>& accounts, std::string_view setting) {
        for (const std::string& account : accounts) {
            // `named` is shared by both calls of `check`, so an account in both settings is
            // reported once, under the goods setting, which is checked first. It holds views into
            // the callers' vectors and is used only while those are alive.
            if (std::ranges::find(named, account) != named.end()) continue;
            named.push_back(account);
            if (std::ranges::find(chart, account) != chart.end()) continue;
            warnings.push_back({{"account_id", account}, {"issue", "account_not_in_chart"}, {"setting", setting}});
        }
    };
    check(goods_accounts, "icp_goods_accounts");
    check(services_accounts, "icp_services_accounts");
    return warnings;
}

core::DomainResult<nlohmann::ordered_json> icp_listing(std::int32_t year, unsigned quarter,
                                                       const std::vector<IcpLine>& lines,
                                                       const std::vector<std::string>& goods_accounts) {
    const unsigned first_month = 3 * quarter - 2;
    const unsigned last_month = 3 * quarter;
    // Indexed by quarter, with an unused first entry, so the quarter must be 1 to 4; compute_icp
    // sees to that. Quarter 2 gives months 4 and 6 and last day 30.
    static constexpr std::array<unsigned, 5> last_days = {0, 31, 30, 30, 31};
    const auto month_text = [](unsigned month) {
        return month < 10 ? "0" + std::to_string(month) : std::to_string(month);
    };

    nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
    std::unordered_map<std::string, std::size_t> index;
    std::vector<RelationTotal> totals;
    for (const auto& line : lines) {
        // A line without an amount stops the listing altogether, because leaving it out would
        // lower a customer's turnover unnoticed.
        if (!line.amount) {
            return std::unexpected(
                DomainError::storage("Invalid amount in DB: no amount on a line of account " + line.account_id));
        }
        Decimal amount = *line.amount;
        // Turnover is counted as positive on the credit side, so a credit of 200 and a debit of 50
        // come to 150. Anything other than exactly "Credit" is taken as a debit.
        if (line.debit_credit != "Credit") amount = amount.negated();
        if (!line.relation_id) {
            // Warnings are added per line, not per customer: three lines with the same gap give
            // three warnings. The line itself stays out of the totals.
            warnings.push_back({{"account_id", line.account_id}, {"issue", "no_relation"}});
            continue;
        }
        const std::string& relation = *line.relation_id;
        const std::string country = upper(line.tax_registration_country.value_or(""));
        if (country.empty()) {
            warnings.push_back({{"relation_id", relation}, {"issue", "missing_country"}});
            continue;
        }
        if (country.size() != 2 || country == "NL" ||
            std::find(member_states.begin(), member_states.end(), country) == member_states.end()) {
            // Customers in the Netherlands or outside the listed states are passed over without a
            // warning, since they do not belong in this listing.
            continue;
        }
        // Greece is the one state whose VAT numbers begin with something other than its country
        // code: the country is GR, the prefix EL.
        const std::string prefix = country == "GR" ? "EL" : country;
        std::string vat_number;
        // Only spaces are removed; dots and dashes stay. For a Greek customer "el 123 456 789"
        // becomes "EL123456789" and matches the prefix.
        for (char c : line.tax_ident.value_or("")) {
            if (c != ' ') vat_number += c;
        }
        vat_number = upper(vat_number);
        if (vat_number.empty()) {
            warnings.push_back({{"relation_id", relation}, {"issue", "missing_vat_number"}});
            continue;
        }
        // A wrong prefix is reported, but the line still counts, unlike the cases above that skip
        // it.
        if (!vat_number.starts_with(prefix)) {
            warnings.push_back({{"relation_id", relation},
                                {"issue", "vat_prefix_mismatch"},
                                {"expected", prefix},
                                {"got", vat_number}});
        }
        // The map holds positions in `totals`, not pointers, because adding a relation may move
        // the vector's elements. The reference taken below is valid until the next one is added.
        auto [slot, fresh] = index.try_emplace(relation, totals.size());
        if (fresh) totals.push_back(RelationTotal{relation, {}, {}, {}, {}, {}});
        RelationTotal& total = totals[slot->second];
        // Country, number and name are written again for each line, so the last line of a relation
        // decides them. Without a name the relation's id is shown.
        total.country = country;
        total.vat_number = vat_number;
        total.name = line.relation_name.value_or(relation);
        const bool goods =
            std::find(goods_accounts.begin(), goods_accounts.end(), line.account_id) != goods_accounts.end();
        // What is not on the goods list counts as services, so the caller must pass only lines of
        // accounts that belong to one of the two.
        Decimal& slot_total = goods ? total.goods : total.services;
        const auto added = slot_total.checked_add(amount);
        if (!added) return std::unexpected(icp_out_of_range());
        slot_total = *added;
    }

    // A relation whose goods and services both come to zero is left out, for example a sale of 200
    // that was fully reversed. One with 100 in goods and -100 in services stays listed. The
    // pointers are valid because `totals` no longer grows.
    std::vector<const RelationTotal*> listed;
    for (const auto& total : totals) {
        if (!total.goods.is_zero() || !total.services.is_zero()) listed.push_back(&total);
    }
    // Ordered by country, then name. Relations equal in both keep the order in which they first
    // appeared, so equal input gives equal output.
    std::stable_sort(listed.begin(), listed.end(), [](const RelationTotal* a, const RelationTotal* b) {
        if (a->country != b->country) return a->country < b->country;
        return a->name < b->name;
    });

    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    Decimal total_goods;
    Decimal total_services;
    for (const RelationTotal* total : listed) {
        const auto both = total->goods.checked_add(total->services);
        if (!both) return std::unexpected(icp_out_of_range());
        // Goods of 10.009 and 20.009 are listed as 10.00 and 20.00, and the total adds up to
        // 30.00; adding the full values would show 30.01.
        const Decimal goods_shown = cut_to_cents(total->goods);
        const Decimal services_shown = cut_to_cents(total->services);
        const std::string goods = two_decimals(total->goods);
        const std::string services = two_decimals(total->services);
        items.push_back({{"relation_id", total->relation_id},
                         {"relation_name", total->name},
                         {"country_code", total->country},
                         {"vat_number", total->vat_number},
                         {"amount_goods", goods},
                         {"amount_services", services},
                         {"total", two_decimals(*both)}});
        // The totals add the amounts as shown, so they agree with the listed figures.
        const auto goods_sum = total_goods.checked_add(goods_shown);
        const auto services_sum = total_services.checked_add(services_shown);
        if (!goods_sum || !services_sum) return std::unexpected(icp_out_of_range());
        total_goods = *goods_sum;
        total_services = *services_sum;
    }
    const auto grand_total = total_goods.checked_add(total_services);
    if (!grand_total) return std::unexpected(icp_out_of_range());

    // An ordered object writes its keys in the order they are set here, so moving these lines
    // changes the layout of the answer.
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    result["year"] = year;
    result["quarter"] = quarter;
    result["period_from"] = std::to_string(year) + "-" + month_text(first_month) + "-01";
    result["period_to"] =
        std::to_string(year) + "-" + month_text(last_month) + "-" + std::to_string(last_days[quarter]);
    result["items"] = std::move(items);
    result["warnings"] = std::move(warnings);
    result["total_goods"] = two_decimals(total_goods);
    result["total_services"] = two_decimals(total_services);
    result["grand_total"] = two_decimals(*grand_total);
    return result;
}

std::string icp_csv(const nlohmann::ordered_json& listing) {
    namespace csv = formats::csv;
    std::string out = "Land;BTW-nummer;Relatie;Leveringen (EUR);Diensten (EUR);Totaal (EUR)\n";
    // Without an array of items the text still has its heading and the total row, in which missing
    // amounts read "0,00".
    const auto items = listing.is_object() ? listing.find("items") : listing.end();
    if (items != listing.end() && items->is_array()) {
        for (const auto& item : *items) {
            // Country, VAT number and name come from the relation as a client stored them.
            std::string name = text_or(item, "relation_name", "");
            // The semicolon separates the columns here, so one inside a name is turned into a
            // comma.
            std::replace(name.begin(), name.end(), ';', ',');
            csv::append_row(
                out,
                {csv::text(text_or(item, "country_code", "")), csv::text(text_or(item, "vat_number", "")),
                 csv::quoted_text(name), csv::figure(comma_amount(item, "amount_goods")),
                 csv::figure(comma_amount(item, "amount_services")), csv::figure(comma_amount(item, "total"))},
                ';');
        }
    }
    csv::append_row(
        out,
        {csv::text("TOTAAL"), csv::text(""), csv::text(""), csv::figure(comma_amount(listing, "total_goods")),
         csv::figure(comma_amount(listing, "total_services")), csv::figure(comma_amount(listing, "grand_total"))},
        ';');
    return out;
}

// Turnover is credit minus debit, set against the threshold. With a threshold of 20000 and a
// turnover of 16000 the percentage is 80.0, 4000 remains and the level is "warning".
core::DomainResult<KorFigures> kor_figures(const Decimal& debit, const Decimal& credit, const Decimal& threshold,
                                           bool enabled) {
    const auto out_of_range = [] {
        return std::unexpected(DomainError::validation("Turnover exceeds the supported amount range"));
    };
    KorFigures figures;
    const auto turnover = credit.checked_sub(debit);
    if (!turnover) return out_of_range();
    figures.turnover = *turnover;
    // A threshold of zero or less is kept out of the division, and the percentage stays at its
    // initial value.
    if (threshold > Decimal()) {
        const auto scaled = figures.turnover.checked_mul(Decimal::from_integer(100));
        const auto share = scaled ? scaled->checked_div(threshold) : std::nullopt;
        if (share) figures.percentage = share->round_dp(1, Decimal::RoundingMode::HalfEven);
    }
    const auto room = threshold.checked_sub(figures.turnover);
    if (!room) return out_of_range();
    // Once turnover has passed the threshold the remaining room is shown as zero, not as a
    // negative amount.
    figures.remaining = *room > Decimal() ? *room : Decimal();
    figures.warning_level = "none";
    // The figures are worked out whether or not the scheme is enabled; only the level depends on
    // it. The highest limit is tested first, and the percentage is the rounded one, so 79.96 has
    // become 80.0 and counts as "warning".
    if (enabled) {
        if (figures.percentage >= Decimal::from_integer(100)) {
            figures.warning_level = "exceeded";
        } else if (figures.percentage >= Decimal::from_integer(80)) {
            figures.warning_level = "warning";
        } else if (figures.percentage >= Decimal::from_integer(50)) {
            figures.warning_level = "notice";
        }
    }
    return figures;
}

// Returns the margin and the VAT contained in it, rounded to cents. Buying at 100 and selling at
// 200 gives a margin of 100; divided by 1.21 the net is 82.64, which leaves 17.36 as VAT.
core::DomainResult<std::pair<Decimal, Decimal>> margin_vat(const Decimal& purchase, const Decimal& sale) {
    const auto out_of_range = [] {
        return std::unexpected(DomainError::validation("Margin exceeds the supported amount range"));
    };
    const auto margin = sale.checked_sub(purchase);
    if (!margin) return out_of_range();
    // A loss or a zero margin carries no VAT. The margin is returned with its sign, so the caller
    // still sees the loss.
    if (*margin <= Decimal()) return std::pair{*margin, Decimal()};
    static const Decimal divisor = *Decimal::parse("1.21");
    const auto net = margin->checked_div(divisor);
    if (!net) return out_of_range();
    const Decimal rounded = net->round_dp(2, Decimal::RoundingMode::HalfEven);
    const auto vat = margin->checked_sub(rounded);
    if (!vat) return out_of_range();
    return std::pair{*margin, vat->round_dp(2, Decimal::RoundingMode::HalfEven)};
}

// The same split as margin_vat, but the VAT is not rounded: a margin of 100 gives 17.355..., and
// one of 121 gives 21. The caller decides when to round.
core::DomainResult<std::pair<Decimal, Decimal>> margin_vat_exact(const Decimal& purchase, const Decimal& sale) {
    const auto out_of_range = [] {
        return std::unexpected(DomainError::validation("Margin exceeds the supported amount range"));
    };
    const auto margin = sale.checked_sub(purchase);
    if (!margin) return out_of_range();
    if (*margin <= Decimal()) return std::pair{*margin, Decimal()};
    static const Decimal rate = *Decimal::parse("21");
    static const Decimal gross = *Decimal::parse("121");
    // Multiplies before dividing, so the division, which may not come out even, is the last step
    // and its error is not multiplied by 21.
    const auto times_rate = margin->checked_mul(rate);
    if (!times_rate) return out_of_range();
    const auto vat = times_rate->checked_div(gross);
    if (!vat) return out_of_range();
    return std::pair{*margin, *vat};
}

// Strict where worksheet_amount is lenient: text that is no decimal is a storage error that quotes
// it, because a ledger figure must not silently turn into zero.
core::DomainResult<Decimal> stored_amount(std::string_view text) {
    auto value = Decimal::parse(text);
    if (!value) return std::unexpected(invalid_stored_amount(text));
    return *value;
}

Decimal worksheet_amount(std::string_view text) {
    // A decimal comma is accepted by turning it into a point, so "12,50" reads as 12.50. Text that
    // cannot be read counts as zero.
    std::string cleaned(core::trim(text));
    std::replace(cleaned.begin(), cleaned.end(), ',', '.');
    // A client's worksheet text only decorates the PDF; nothing is stored or booked from it.
    return Decimal::parse(cleaned).value_or(Decimal());
}

// The sign does not matter: -1500 gets the same advice as 1500. Exactly 1000 still falls under the
// smaller case, 1000.01 does not. The returned views point at string literals, so they outlive the
// call.
std::string_view suppletie_advice(const Decimal& difference) {
    if (difference.is_zero()) return {};
    // A correction of EUR 1.000 or less may go into the next return; only a larger one is filed apart.
    if (difference.abs() > Decimal::from_integer(1000)) {
        return "Het verschil is meer dan EUR 1.000. Dien hiervoor een afzonderlijke suppletie-aangifte in bij de "
               "Belastingdienst.";
    }
    return "Het verschil is EUR 1.000 of minder. Je mag dit verwerken in je eerstvolgende reguliere aangifte "
           "omzetbelasting; een aparte suppletie is niet verplicht.";
}

std::string decimal_comma(const Decimal& value) {
    // Builds on two_decimals, so 1234.5 becomes "1234,50", without a separator for thousands.
    std::string text = two_decimals(value);
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

// Collects words into lines of at most 95 bytes. Runs of white space, line breaks included, shrink
// to one space, and blank text gives no lines.
std::vector<std::string> wrap_words(std::string_view text) {
    std::vector<std::string> lines;
    std::string current;
    std::size_t start = 0;
    while (start < text.size()) {
        while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
        std::size_t end = start;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
        if (end > start) {
            const auto word = text.substr(start, end - start);
            // The 1 stands for the space between. A word longer than the limit is not cut: it gets
            // a line of its own.
            if (current.empty() || current.size() + 1 + word.size() < 96) {
                if (!current.empty()) current += ' ';
                current += word;
            } else {
                lines.push_back(std::move(current));
                // `current` was moved into the list just before, so it is given a new value before
                // it is used again.
                current = std::string(word);
            }
        }
        start = end;
    }
    if (!current.empty()) lines.push_back(std::move(current));
    return lines;
}

}  // namespace vat::rules
