/*
 * Renders one company's annual report for a fiscal year as a PDF. The JSON data set is read
 * through small lookup helpers that turn an absent or wrongly typed value into null, empty text,
 * zero or an empty list, so a gap in the data shortens or zeroes the report instead of stopping
 * it. A page builder then draws the sections in a fixed order; its cursor and open page are shared
 * by the drawing methods, so the order of calls is the layout. The year's result has to be handed
 * to the builder before the notes on the balance are drawn. Errors from the data set, the period
 * bounds and the PDF writer go back to the caller.
 */
#include <algorithm>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "formats/pdf/document.hpp"
#include "modules/annual_report/figures.hpp"
#include "modules/annual_report/public/report.hpp"
#include "modules/ledger/public/periods.hpp"
#include "shared/mail/texts.hpp"

namespace annual_report::report {

namespace {

using core::Decimal;
using formats::pdf::Font;

// Returns a reference, either into the object or to one shared null value, so the object must
// outlive it. Because null is itself accepted as an object without members, lookups can be nested
// without a check in between.
const json::Value& member(const json::Value& object, std::string_view key) {
    static const json::Value missing;
    if (!object.is_object()) return missing;
    auto found = object.find(key);
    return found == object.end() ? missing : *found;
}

std::string text(const json::Value& object, std::string_view key) {
    const json::Value& value = member(object, key);
    return value.is_string() ? value.get<std::string>() : std::string();
}

// Amounts are expected as JSON strings. A JSON number, such as 12.5 without quotes, is not a
// string and counts as zero here.
Decimal amount(const json::Value& object, std::string_view key) {
    const json::Value& value = member(object, key);
    return value.is_string() ? figures::decimal_or_zero(value.get_ref<const std::string&>()) : Decimal{};
}

// An absent amount comes out as a formatted zero, not as an empty cell; callers that want an empty
// column pass "" to amount_row instead.
std::string shown(const json::Value& object, std::string_view key) {
    return figures::format_amount(amount(object, key));
}

bool flag(const json::Value& object, std::string_view key) {
    const json::Value& value = member(object, key);
    return value.is_boolean() && value.get<bool>();
}

// The fallback is a static array, so the reference stays valid and two calls with the same
// arguments give iterators into the same array.
const json::Value& list(const json::Value& object, std::string_view key) {
    static const json::Value empty = json::Value::array();
    const json::Value& value = member(object, key);
    return value.is_array() ? value : empty;
}

bool blank(std::string_view value) { return core::trim(value).empty(); }

// "1 april", "31 maart": the day a fiscal year begins or ends, as the statements name it.
std::string day_and_month(const core::Date& day) {
    return std::to_string(day.day()) + " " + std::string(routes::email::dutch_month_name(day.month()));
}

// The data set's own balance check says the year does not balance; a check it lacks says nothing.
bool unbalanced(const json::Value& check, std::string_view key) {
    // This is not the negation of flag(): flag() is false for an absent value too, and negating it
    // would report a missing check as an imbalance.
    const json::Value& value = member(check, key);
    return value.is_boolean() && !value.get<bool>();
}

// The document under construction: a cursor moving down fixed A4 pages in millimetres, a page
// begun whenever the cursor falls below the bottom margin.
class ReportPdf {
public:
    // The header text must be stored before begin_page() runs, since that draws it on the first
    // page.
    ReportPdf(std::string title, std::string header) : header_(std::move(header)) {
        document_.title = std::move(title);
        begin_page();
    }

    // Places text at a fixed point without moving the cursor, so several calls can share a row.
    // Coordinates count upwards from the foot of the page. An empty value adds nothing, which is
    // how a row leaves a column open.
    void text(std::string value, double size, double x, double y, bool bold) {
        if (value.empty()) return;
        page_.texts.push_back({x, y, bold ? Font::HelveticaBold : Font::Helvetica, size, std::move(value)});
    }
    void rule() { formats::pdf::add_rule(page_, 20, 190, cursor_); }
    // Closes the open page whatever it holds, so two calls in a row leave a page with only its
    // header and footer. The page is reset after the move, and the number goes up before
    // begin_page() prints it.
    void new_page() {
        document_.pages.push_back(std::move(page_));
        page_ = formats::pdf::Page{};
        ++page_number_;
        begin_page();
    }
    // A step that crosses the margin is not carried over: from 27, a step of 5 gives 22, below 25,
    // and writing resumes at the top of the next page, not 3 lower. Landing on exactly 25 stays on
    // the page.
    void advance(double millimetres) {
        cursor_ -= millimetres;
        if (cursor_ < bottom) new_page();
    }
    // Tests for room without moving, to be called before a block whose parts belong together. At
    // 30, keep(6) would reach 24 and so starts a new page; at 31 it stays.
    void keep(double millimetres) {
        if (cursor_ - millimetres < bottom) new_page();
    }
    [[nodiscard]] double cursor() const { return cursor_; }
    // The year's result as the equity takes it, and the name the notes give it.
    void set_result(const json::Value* result, std::string label) {
        // Only the pointer is kept, so the data set must live until the last group_notes() call.
        // The label is copied into each result row, not moved, because it may be needed again.
        result_ = result;
        result_label_ = std::move(label);
    }

    // The steps below add up to 11.5, within the 12 kept, so title and rule cannot be parted by a
    // page break. On a fresh page the title stands at 276, the rule at 274.5 and the content
    // starts at 268.5.
    void heading(std::string value) {
        keep(12);
        advance(4);
        text(std::move(value), 13, 20, cursor_, true);
        advance(1.5);
        rule();
        advance(6);
    }
    // Leaves the cursor where it is; the caller has to advance, or the next text is drawn over it.
    void sub_heading(std::string value) { text(std::move(value), 11, 20, cursor_, true); }
    // The second column is the year before, so 2024 gives 2024 and 2023. The x positions 145 and
    // 175 must match those in amount_row(), or the amounts no longer stand under their year.
    void year_heads(std::int32_t year) {
        text(std::to_string(year), 9, 145, cursor_, true);
        text(std::to_string(year - 1), 9, 175, cursor_, true);
        advance(5);
        rule();
        advance(4);
    }
    // Room is checked once, before the three texts, so that they share one height. The cursor then
    // moves down and is ready for the next row.
    void amount_row(std::string label, std::string first, std::string second, bool bold) {
        keep(6);
        text(std::move(label), 9, 20, cursor_, bold);
        text(std::move(first), 9, 145, cursor_, bold);
        text(std::move(second), 9, 175, cursor_, bold);
        advance(5);
    }
    // Prints one row for each counted section and then the group's total. A group that is absent
    // still gets its total row, with zeros.
    void group_summary(const json::Value& group, std::string total_label) {
        // A calculated section counts in no total; the statement prints its own subtotals (the
        // gross margin among them) between the groups.
        for (const auto& section : list(group, "sections")) {
            if (flag(section, "calculated")) continue;
            // The qualification is needed: inside the class, the drawing method text() hides the
            // lookup helper of the same name.
            amount_row(report::text(section, "label"), shown(section, "current_total"),
                       shown(section, "previous_total"), false);
        }
        advance(1);
        rule();
        advance(4);
        // The total is read from the data set, not added up from the rows above, so leaving out a
        // section here does not change it.
        amount_row(std::move(total_label), shown(group, "total_current"), shown(group, "total_previous"), true);
        advance(2);
    }
    // Details the accounts behind the sections of a group. With no result set, the extra result
    // row is left out.
    void group_notes(const json::Value& group) {
        for (const auto& section : list(group, "sections")) {
            const auto& accounts = list(section, "accounts");
            // A section without detail is skipped here only; group_summary() prints it all the
            // same.
            if (!flag(section, "show_detail") || flag(section, "calculated") || accounts.empty()) continue;
            keep(10);
            advance(2);
            const std::string label = report::text(section, "label");
            text(label, 10, 20, cursor_, true);
            advance(5);
            for (const auto& account : accounts) {
                // Checked for each account, so a long section runs on to the next page between
                // rows and not within one.
                keep(6);
                text(report::text(account, "account_id") + "  " + report::text(account, "description"), 9, 24, cursor_,
                     false);
                text(shown(account, "current"), 9, 145, cursor_, false);
                text(shown(account, "previous"), 9, 175, cursor_, false);
                advance(5);
            }
            // The year's result added to the equity is a line of its own, so the total is their sum.
            if (flag(section, "post_result_destination") && result_ != nullptr) {
                // With accounts of 1000 and a result of 200, this row makes the printed section
                // total of 1200 add up.
                amount_row(result_label_, shown(*result_, "current"), shown(*result_, "previous"), false);
            }
            advance(1);
            rule();
            advance(4);
            amount_row("Totaal " + label, shown(section, "current_total"), shown(section, "previous_total"), true);
            advance(3);
        }
    }
    // Lines are cut into words at white space and packed to at most 95 bytes; a longer word
    // stands alone. Nothing is measured.
    void paragraph(std::string_view value) {
        // Each pass handles one line of the source up to a newline. An empty value still counts as
        // one blank line and moves the cursor by 3, as does the empty piece after a closing
        // newline.
        std::size_t start = 0;
        while (true) {
            const std::size_t end = value.find('\n', start);
            const std::string_view line = value.substr(start, end == std::string_view::npos ? value.npos : end - start);
            if (blank(line)) {
                advance(3);
            } else {
                std::string out;
                // The loop ends when only white space is left, so after trimming there is at least
                // one byte of a word to take and every pass makes progress.
                for (std::string_view rest = line; !core::trim(rest).empty();) {
                    rest = core::trim_start(rest);
                    // The end of a word is found by trimming the remainder at each position: as
                    // long as that removes nothing, the word goes on. For "ab cd", positions 0 and
                    // 1 remove nothing, at 2 the remainder shrinks from 3 bytes to 2, and the word
                    // is "ab".
                    std::size_t length = 0;
                    // A word runs to the first white space (any Unicode white space).
                    while (length < rest.size() &&
                           core::trim_start(rest.substr(length)).size() == rest.size() - length) {
                        ++length;
                    }
                    const std::string_view word = rest.substr(0, length);
                    rest = rest.substr(length);
                    // The 1 is the joining space. With 90 bytes collected, a word of 4 gives 95
                    // and still fits; one of 5 gives 96 and starts a new line. Bytes are counted,
                    // so an accented letter in UTF-8 takes two.
                    if (!out.empty() && out.size() + 1 + word.size() > 95) {
                        write_line(std::move(out));
                        // A moved-from string has no specified content, so it is cleared before
                        // the next word is added.
                        out.clear();
                    }
                    if (!out.empty()) out += ' ';
                    out += word;
                }
                if (!out.empty()) write_line(std::move(out));
            }
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }

    // The last page is still open at this point and would be lost without this push. Callable only
    // on an rvalue, because it empties the builder.
    [[nodiscard]] formats::pdf::Document finish() && {
        document_.pages.push_back(std::move(page_));
        return std::move(document_);
    }

private:
    // The page number stands at 15, below this margin, so body text that respects the cursor does
    // not reach it.
    static constexpr double bottom = 25;

    // Keeps slightly more than the 4.5 it uses. The check is made for each line, so a paragraph
    // may be split between pages.
    void write_line(std::string line) {
        keep(5);
        text(std::move(line), 9, 20, cursor_, false);
        advance(4.5);
    }
    // Header, rule and page number have fixed places outside the body, which runs from 280 down to
    // the margin at 25. The number must already be that of the new page.
    void begin_page() {
        text(header_, 8, 20, 287, false);
        formats::pdf::add_rule(page_, 20, 190, 285);
        text("Pagina " + std::to_string(page_number_), 8, 175, 15, false);
        cursor_ = 280;
    }

    formats::pdf::Document document_;
    // The page being drawn; it joins the document only when the next one begins or finish() is
    // called.
    formats::pdf::Page page_;
    std::string header_;
    const json::Value* result_ = nullptr;
    std::string result_label_;
    double cursor_ = 280;
    std::uint32_t page_number_ = 1;
};

}  // namespace

// Fails only when the data set, the year's bounds or the PDF writing fails.
core::DomainResult<RenderedReport> render_pdf(sqlite::Pool& pool, std::string_view company_id, std::int32_t fiscal_year,
                                              ReportOptions options) {
    auto data = build_report_data(pool, company_id, fiscal_year, options);
    if (!data) return std::unexpected(std::move(data.error()));
    // The references taken below, and the result pointer held by the builder, point into this
    // data, which therefore has to stay alive and unchanged until the drawing is done.
    const json::Value& report = *data;
    const std::string year = std::to_string(fiscal_year);
    // A year that starts in another month than January ends in the next calendar year: the
    // statements name its own first and last day.
    auto bounds = ledger::periods::year_bounds(pool, company_id, fiscal_year);
    if (!bounds) return std::unexpected(std::move(bounds.error()));
    const std::string opening = day_and_month(bounds->first);
    const std::string closing = day_and_month(bounds->last);
    // Only the closing date carries a year, taken from the last day itself: a fiscal year 2023
    // that starts on 1 April gives "31 maart 2024".
    const std::string balance_date = closing + " " + std::to_string(bounds->last.year());
    const json::Value& name_value = member(report, "company_name");
    // The id replaces a name that is absent or not a string; a name that is an empty string is
    // kept as it is.
    const std::string name = name_value.is_string() ? name_value.get<std::string>() : std::string(company_id);
    const std::string city = text(report, "company_city");
    const std::string legal_form = text(report, "legal_form");
    const std::string header =
        city.empty() ? name + " — Jaarrekening " + year : name + " — " + city + " — Jaarrekening " + year;
    ReportPdf pdf("Jaarrekening " + year + " — " + name, header);

    // Title page: the name stands at 240, the city at 230, the legal form at 222, the report title
    // at 202 and the date line at 190. Without a city the lines below it move up by 8; without a
    // legal form the gap is 12 instead of 20.
    pdf.advance(40);
    pdf.text(name, 22, 20, pdf.cursor(), true);
    pdf.advance(10);
    if (!city.empty()) {
        pdf.text(city, 14, 20, pdf.cursor(), false);
        pdf.advance(8);
    }
    if (!legal_form.empty()) {
        pdf.text(legal_form, 12, 20, pdf.cursor(), false);
        pdf.advance(20);
    } else {
        pdf.advance(12);
    }
    pdf.text("Jaarrekening " + year, 18, 20, pdf.cursor(), true);
    pdf.advance(12);
    // The date comes from the local clock, so the same figures rendered on another day give a
    // different document.
    pdf.text("Gegenereerd op " + core::clock::now_local("%d-%m-%Y"), 10, 20, pdf.cursor(), false);
    pdf.new_page();

    const json::Value& balance = member(report, "balance");
    pdf.heading("Balans per " + balance_date);
    pdf.sub_heading("Activa");
    pdf.advance(6);
    pdf.year_heads(fiscal_year);
    pdf.group_summary(member(balance, "assets"), "Totaal activa");
    pdf.advance(4);
    pdf.keep(20);
    pdf.sub_heading("Passiva");
    pdf.advance(6);
    pdf.year_heads(fiscal_year);
    pdf.group_summary(member(balance, "liabilities"), "Totaal passiva");
    // A sheet that does not balance is never printed without a word: the difference comes from the
    // data set's check, the same figures the generated data set answers.
    const json::Value& check = member(balance, "check");
    // Either year is enough to trigger the warning. A data set without the check prints none.
    if (unbalanced(check, "balanced_current") || unbalanced(check, "balanced_previous")) {
        pdf.advance(6);
        pdf.keep(30);
        pdf.sub_heading("Let op: de balans sluit niet");
        pdf.advance(6);
        const auto& misplaced = list(check, "equity_in_assets");
        // The difference and the misplaced accounts are separate causes, and each has its own
        // explanation. One year that differs is enough to print both columns: a current difference
        // of zero still appears beside a previous one of 12.50.
        const bool differs = !amount(check, "diff_current").is_zero() || !amount(check, "diff_previous").is_zero();
        if (differs) {
            pdf.paragraph(
                "Totaal activa en totaal passiva zijn niet gelijk. Het verschil (activa min passiva) staat hieronder. "
                "Vaak is het het resultaat van het boekjaar dat niet aan het eigen vermogen is toegevoegd, of een "
                "rekening die aan geen rubriek is toegewezen.");
            pdf.advance(2);
            pdf.year_heads(fiscal_year);
            pdf.amount_row("Verschil activa min passiva", shown(check, "diff_current"), shown(check, "diff_previous"),
                           true);
        }
        if (!misplaced.empty()) {
            if (differs) pdf.advance(4);
            pdf.paragraph(
                "Rekeningen van het eigen vermogen staan onder de activa; wijs ze toe aan de rubriek Eigen "
                "vermogen. Ook als de totalen gelijk zijn, zijn ze dan niet juist:");
            pdf.advance(2);
            pdf.year_heads(fiscal_year);
            for (const auto& account : misplaced) {
                pdf.amount_row(text(account, "account_id") + " " + text(account, "description"),
                               shown(account, "current"), shown(account, "previous"), false);
            }
        }
    }
    pdf.new_page();

    const json::Value& profit_loss = member(report, "profit_loss");
    // Prints a subtotal that the data set supplies as an object with a current and a previous
    // amount; nothing is calculated here.
    const auto result_row = [&](std::string label, std::string_view key) {
        const json::Value& line = member(profit_loss, key);
        pdf.amount_row(std::move(label), shown(line, "current"), shown(line, "previous"), true);
    };
    pdf.heading("Winst- en verliesrekening over " + year);
    pdf.year_heads(fiscal_year);
    pdf.group_summary(member(profit_loss, "revenue"), "Som der bedrijfsopbrengsten");
    pdf.group_summary(member(profit_loss, "cost_of_sales"), "Inkoopwaarde van de omzet");
    result_row("Bruto-marge", "gross_margin");
    pdf.advance(3);
    pdf.group_summary(member(profit_loss, "expenses"), "Som van de bedrijfskosten");
    result_row("Bedrijfsresultaat", "operating_result");
    pdf.advance(3);
    pdf.group_summary(member(profit_loss, "financial"), "Som van de financiele baten en lasten");
    result_row("Resultaat voor belastingen", "result_before_tax");
    // A company that pays tax on its own result ends with the tax and what is left after it; one
    // without a tax section (its owners pay the tax) ends at the result before tax.
    const json::Value& tax = member(profit_loss, "tax");
    // Decided by the sections, not by the presence of the tax object: one with an empty section
    // list counts as untaxed. The outcome also picks the result label and the wording of the
    // equity movement further on.
    const bool taxed = !list(tax, "sections").empty();
    if (taxed) {
        pdf.advance(3);
        const auto& tax_sections = list(tax, "sections");
        // A single section needs no breakdown and becomes one row with the group's total; from two
        // on, each counted section is listed above that total.
        if (tax_sections.size() > 1) {
            pdf.group_summary(tax, "Belastingen");
        } else {
            pdf.amount_row("Belastingen", shown(tax, "total_current"), shown(tax, "total_previous"), false);
        }
        result_row("Resultaat na belastingen", "result_after_tax");
    }
    // Must come before the notes on the balance, which print this row. The amount is read from the
    // same key with or without tax; only the label differs.
    pdf.set_result(&member(profit_loss, "result_after_tax"), taxed ? "Resultaat na belastingen" : "Resultaat boekjaar");
    // These accounts are listed for the reader only; their amounts are added to none of the
    // printed totals.
    const auto& unmapped = list(report, "unmapped_accounts");
    if (!unmapped.empty()) {
        pdf.advance(6);
        pdf.keep(30);
        pdf.sub_heading("Let op: rekeningen buiten de jaarrekening");
        pdf.advance(6);
        pdf.paragraph(
            "Deze rekeningen hebben een saldo maar zijn aan geen rubriek van de jaarrekening toegewezen. Hun "
            "bedragen (debet min credit) tellen in de cijfers hierboven niet mee: resultaat en balans wijken "
            "daardoor af van de boekhouding. Een balansrekening die alleen aan een rubriek van de winst- en "
            "verliesrekening is toegewezen, of omgekeerd, telt hier als niet toegewezen.");
        pdf.advance(2);
        pdf.year_heads(fiscal_year);
        for (const auto& account : unmapped) {
            pdf.amount_row(text(account, "account_id") + "  " + text(account, "description"), shown(account, "current"),
                           shown(account, "previous"), false);
        }
    }
    pdf.new_page();

    const json::Value& texts = member(report, "texts");
    pdf.heading("Algemene toelichting");
    for (const auto& [title, key] : {std::pair{"Aard van de bedrijfsactiviteiten", "business_activity"},
                                     std::pair{"Grondslagen van waardering", "valuation_principles"},
                                     std::pair{"Grondslagen van resultaatbepaling", "result_principles"}}) {
        // The steps before the body take 9 of these 15, which leaves 6 for a first line that needs
        // 5. So the heading is not left alone at the foot of a page, unless the body itself opens
        // with blank lines.
        pdf.keep(15);
        pdf.advance(3);
        pdf.sub_heading(title);
        pdf.advance(6);
        const std::string body = text(texts, key);
        if (!blank(body)) {
            pdf.paragraph(body);
        } else {
            // A dash shows that the text is blank, instead of a heading with nothing under it.
            pdf.text("—", 9, 20, pdf.cursor(), false);
            pdf.advance(5);
        }
        pdf.advance(3);
    }
    pdf.new_page();

    pdf.heading("Toelichting op de balans per " + balance_date);
    pdf.group_notes(member(balance, "assets"));
    pdf.group_notes(member(balance, "liabilities"));
    // The equity's movement, when the result is added to it: the opening, what was put in and
    // taken out (by a company with shareholders the dividend decided) and the year's result.
    const json::Value& movement = member(balance, "equity_movement");
    if (flag(balance, "post_result_destination") && movement.is_object()) {
        // Affects only the wording of the withdrawals row: dividend for a taxed company or one
        // with at least one shareholder, withdrawals otherwise.
        const bool corporate =
            taxed || std::any_of(list(report, "stakeholders").begin(), list(report, "stakeholders").end(),
                                 [](const json::Value& one) { return text(one, "role") == "shareholder"; });
        // With both optional rows the block takes exactly 40: 7 for the title, 20 for four rows, 5
        // around the rule, 5 for the closing row and 3 after it. An extra row needs a higher value
        // here to keep the block on one page.
        pdf.keep(40);
        pdf.advance(2);
        pdf.text("Verloop eigen vermogen", 10, 20, pdf.cursor(), true);
        pdf.advance(5);
        pdf.amount_row("Stand per " + opening, shown(movement, "opening_balance"), "", false);
        if (!amount(movement, "deposits").is_zero()) {
            pdf.amount_row("Bij: stortingen", shown(movement, "deposits"), "", false);
        }
        if (!amount(movement, "withdrawals").is_zero()) {
            // The sign is turned for display, so a stored 500 is printed as minus 500 and reads as
            // a deduction in the column.
            pdf.amount_row(corporate ? "Af: vastgesteld dividend" : "Af: opnamen",
                           figures::format_amount(amount(movement, "withdrawals").negated()), "", false);
        }
        pdf.amount_row(taxed ? "Resultaat na belastingen" : "Resultaat boekjaar", shown(movement, "result"), "", false);
        pdf.advance(1);
        pdf.rule();
        pdf.advance(4);
        pdf.amount_row("Stand per " + closing, shown(movement, "closing_balance"), "", true);
        pdf.advance(3);
    }

    const auto& categories = list(member(report, "fixed_assets"), "categories");
    if (!categories.empty()) {
        pdf.new_page();
        pdf.heading("Mutatie-overzicht materiele vaste activa");
        for (const auto& category : categories) {
            // One category takes 58: 9 for its heading, 45 for nine rows and 4 after them, so it
            // stays on one page.
            pdf.keep(60);
            pdf.advance(3);
            pdf.sub_heading(text(category, "name"));
            pdf.advance(6);
            // An empty key marks the row that is calculated instead of looked up. The fixed labels
            // are wrapped in std::string because all tuples in the braced list must have the same
            // type as those with a joined date.
            for (const auto& [label, key, bold] :
                 {std::tuple{"Aanschafwaarde per " + opening, "opening_cost", false},
                  std::tuple{"Afschrijvingen per " + opening, "opening_depreciation", false},
                  std::tuple{"Boekwaarde per " + opening, "opening_book_value", true},
                  std::tuple{std::string("(Des)investeringen/correcties"), "", false},
                  std::tuple{std::string("Afschrijvingen"), "depreciation_this_year", false},
                  std::tuple{"Aanschafwaarde per " + closing, "closing_cost", false},
                  std::tuple{"Afschrijvingen per " + closing, "closing_depreciation", false},
                  std::tuple{"Boekwaarde per " + closing, "closing_book_value", true}}) {
                // The year's investments less the book value of what left, so that the opening
                // book value, this row and the depreciation make the closing one.
                const Decimal value = std::string_view(key).empty()
                                          ? amount(category, "closing_book_value")
                                                .checked_sub(amount(category, "opening_book_value"))
                                                .and_then([&](const Decimal& net) {
                                                    return net.checked_sub(amount(category, "depreciation_this_year"));
                                                })
                                                .value_or(Decimal{})
                                          : amount(category, key);
                pdf.amount_row(label, figures::format_amount(value), "", bold);
            }
            // The percentage is printed as the data set spells it, without amount formatting; an
            // absent one becomes "0%".
            const json::Value& percentage = member(category, "depreciation_pct");
            pdf.amount_row("Afschrijvingspercentage",
                           (percentage.is_string() ? percentage.get<std::string>() : std::string("0")) + "%", "",
                           false);
            pdf.advance(4);
        }
    }

    const auto& stakeholders = list(report, "stakeholders");
    if (!stakeholders.empty()) {
        pdf.new_page();
        pdf.heading("Kapitaal-mutaties per belanghebbende");
        for (const auto& stakeholder : stakeholders) {
            // Enough for the 43 of a holder with six rows. A shareholder with a current account
            // takes 60, and may go on to the next page between two rows.
            pdf.keep(45);
            pdf.advance(3);
            pdf.sub_heading(text(stakeholder, "name"));
            pdf.advance(6);
            const json::Value& mutation = member(stakeholder, "capital_mutation");
            // Here the withdrawals keep the sign of the data set; they are not turned as in the
            // equity movement.
            if (text(stakeholder, "role") == "shareholder") {
                // A shareholder's capital takes no part of the result; the dividend decided is his,
                // and his current account is a claim of its own.
                for (const auto& [label, key, bold] :
                     {std::tuple{"Stand per " + opening, "opening_balance", false},
                      std::tuple{std::string("Af: opnamen"), "withdrawals", false},
                      std::tuple{std::string("Bij: stortingen"), "deposits", false},
                      std::tuple{"Stand per " + closing, "closing_balance", true},
                      std::tuple{std::string("Vastgesteld dividend over boekjaar"), "dividend", false}}) {
                    pdf.amount_row(label, shown(mutation, key), "", bold);
                }
                const json::Value& current = member(mutation, "current_account");
                // The current account is optional, and its rows are left out altogether when it is
                // absent, not printed as zeros.
                if (current.is_object()) {
                    pdf.advance(2);
                    for (const auto& [label, key, bold] :
                         {std::tuple{"Rekening-courant per " + opening, "opening_balance", false},
                          std::tuple{std::string("Af: opnamen"), "withdrawals", false},
                          std::tuple{std::string("Bij: stortingen"), "deposits", false},
                          std::tuple{"Rekening-courant per " + closing, "closing_balance", true}}) {
                        pdf.amount_row(label, shown(current, key), "", bold);
                    }
                }
                pdf.advance(4);
                // Skips the rows below, which add interest and a share of the result for the other
                // holders.
                continue;
            }
            for (const auto& [label, key, bold] :
                 {std::tuple{"Stand per " + opening, "opening_balance", false},
                  std::tuple{std::string("Af: opnamen"), "withdrawals", false},
                  std::tuple{std::string("Bij: stortingen"), "deposits", false},
                  std::tuple{std::string("Bij: rentevergoeding over boekjaar"), "interest", false},
                  std::tuple{std::string("Aandeel in resultaat over boekjaar"), "share_of_result", false},
                  std::tuple{"Stand per " + closing, "closing_balance", true}}) {
                pdf.amount_row(label, shown(mutation, key), "", bold);
            }
            pdf.advance(4);
        }
    }

    const std::string obligations = text(texts, "off_balance_obligations");
    // The page is begun only once there is text for it, so a blank entry leaves no empty section.
    if (!blank(obligations)) {
        pdf.new_page();
        pdf.heading("Niet in de balans opgenomen verplichtingen");
        pdf.paragraph(obligations);
    }

    pdf.new_page();
    pdf.heading("Toelichting op de winst- en verliesrekening over " + year);
    // Follows the order of the statement itself. A group that is absent, such as tax for an
    // untaxed company, has no sections and prints nothing.
    for (const char* key : {"revenue", "cost_of_sales", "expenses", "financial", "tax"}) {
        pdf.group_notes(member(profit_loss, key));
    }

    const std::string destination = text(texts, "profit_destination");
    const std::string continuity = text(texts, "continuity_statement");
    const json::Value& size_value = member(report, "company_size");
    // An absent size counts as "klein", for which the continuity statement is left out even when
    // its text is filled in.
    const std::string size = size_value.is_string() ? size_value.get<std::string>() : std::string("klein");
    const bool continuity_due = (size == "groot" || size == "middelgroot") && !blank(continuity);
    // Worked out before the page break, so the page exists only if at least one of the two parts
    // will be printed.
    if (!blank(destination) || continuity_due) {
        pdf.new_page();
        pdf.heading("Overige gegevens");
        if (!blank(destination)) {
            pdf.sub_heading("Bestemming van het resultaat");
            pdf.advance(6);
            pdf.paragraph(destination);
        }
        if (continuity_due) {
            // The gap separates the two parts; when the statement stands alone it follows the page
            // heading directly.
            if (!blank(destination)) pdf.advance(8);
            pdf.sub_heading("Continuïteitsverklaring");
            pdf.advance(6);
            pdf.paragraph(continuity);
        }
    }

    // The builder is given up here: finish() closes the last page and moves the document into the
    // writer, so nothing can be drawn after this.
    auto bytes = formats::pdf::write(std::move(pdf).finish());
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return RenderedReport{"jaarrekening-" + year + "-" + std::string(company_id) + ".pdf", std::move(*bytes)};
}

}  // namespace annual_report::report
