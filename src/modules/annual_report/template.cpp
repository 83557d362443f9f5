/*
 * Gives a company without report sections its starting configuration: one fixed layout of sections
 * and seven texts, four of which depend on the legal form. The wording sits in constants, and
 * legal_form_texts both picks the dependent texts and decides whether a code is known.
 * apply_template asks it first, then counts, inserts the sections and saves the texts on one
 * connection within one write transaction, so nothing is kept unless the commit succeeds.
 * default_texts hands out the same seven texts without touching the database.
 */
#include <array>
#include <map>

#include "core/clock.hpp"
#include "http/guards.hpp"
#include "modules/annual_report/figures_routes.hpp"
#include "modules/annual_report/routes.hpp"
#include "sql/repository_support.hpp"

namespace {

using core::DomainError;
using storage_sqlite::support::storage_error;

// One row of the layout. The views own nothing; they point at string literals, which live as long
// as the program. The order of rows within one parent decides their positions in the report.
struct DefaultSection {
    std::string_view parent;
    std::string_view label;
    bool show_detail = false;
    bool calculated = false;
    std::string_view formula;  // empty: none
};

// Keeps rows without a formula short. The single calculated row of the table is written as a
// braced list instead, because this helper fixes `calculated` to false.
constexpr DefaultSection plain(std::string_view parent, std::string_view label, bool show_detail = false) {
    return DefaultSection{parent, label, show_detail, false, {}};
}

// The same layout for every legal form; the cost and financial labels are the ones the keyword
// rules of the reclassification point to.
constexpr std::array<DefaultSection, 23> default_layout = {{
    plain("balance_assets", "Materiele vaste activa", true),
    plain("balance_assets", "Voorraden"),
    plain("balance_assets", "Handelsdebiteuren"),
    plain("balance_assets", "Te vorderen Omzetbelasting"),
    plain("balance_assets", "Overlopende activa"),
    plain("balance_assets", "Liquide middelen", true),
    plain("balance_liabilities", "Eigen vermogen", true),
    plain("balance_liabilities", "Langlopende schulden"),
    plain("balance_liabilities", "Handelscrediteuren"),
    plain("balance_liabilities", "Belastingen en premies sociale verzekeringen"),
    plain("balance_liabilities", "Overige schulden en overlopende passiva"),
    plain("pl_revenue", "Netto-omzet", true),
    plain("pl_cost_of_sales", "Kostprijs van de omzet"),
    {"pl_expenses", "Bruto-marge", false, true, "pl_revenue - pl_cost_of_sales"},
    plain("pl_expenses", "Afschrijvingen"),
    plain("pl_expenses", "Huisvestingskosten"),
    plain("pl_expenses", "Administratie- en advieskosten"),
    plain("pl_expenses", "Kantoorkosten"),
    plain("pl_expenses", "Vervoerskosten"),
    plain("pl_expenses", "Verkoopkosten"),
    plain("pl_expenses", "Algemene kosten"),
    plain("pl_financial", "Financiele baten"),
    plain("pl_financial", "Financiele lasten"),
}};

// Shared by all legal forms, so it names none of them. The adjacent literals join into one string:
// only "\n" breaks a line, and a literal that ends in mid-sentence needs its closing space, or two
// words run together.
constexpr std::string_view valuation_principles =
    "Algemeen\n"
    "De jaarrekening is opgesteld in overeenstemming met in Nederland algemeen aanvaarde grondslagen voor financiele "
    "verslaggeving, mede op basis van Titel 9 Boek 2 BW en de Richtlijnen voor de Jaarverslaggeving voor kleine "
    "rechtspersonen.\n"
    "\n"
    "Activa en passiva worden in het algemeen gewaardeerd tegen de verkrijgings- of vervaardigingsprijs of de actuele "
    "waarde. Indien geen specifieke waarderingsgrondslag is vermeld, vindt waardering plaats tegen de "
    "verkrijgingsprijs.\n"
    "\n"
    "Materiele vaste activa\n"
    "Materiele vaste activa worden gewaardeerd tegen verkrijgingsprijs verminderd met lineaire afschrijvingen, "
    "berekend op basis van de geschatte economische levensduur.\n"
    "\n"
    "Vorderingen\n"
    "Vorderingen worden gewaardeerd tegen nominale waarde onder aftrek van een voorziening voor oninbaarheid.\n"
    "\n"
    "Liquide middelen\n"
    "Liquide middelen worden gewaardeerd tegen nominale waarde.";

// Built like the text above: a heading line, its paragraph, then an empty line before the next
// heading, with no line break after the last paragraph.
constexpr std::string_view result_principles =
    "Algemeen\n"
    "Het resultaat wordt bepaald als het verschil tussen de opbrengstwaarde van de geleverde prestaties en de kosten "
    "en andere lasten over het jaar. De resultaten op transacties worden verantwoord in het jaar waarin zij zijn "
    "gerealiseerd; verliezen reeds zodra zij voorzienbaar zijn.\n"
    "\n"
    "Netto-omzet\n"
    "Onder netto-omzet wordt verstaan de opbrengsten uit leveringen van goederen en diensten onder aftrek van "
    "kortingen "
    "en over de omzet geheven belastingen.\n"
    "\n"
    "Afschrijvingen\n"
    "De afschrijvingen op materiele vaste activa zijn berekend op basis van de verkrijgingsprijs. Afschrijvingen "
    "vinden "
    "plaats volgens de lineaire methode op basis van de geschatte economische levensduur.";

// Begins with a space and ends without a full stop, because it follows an unfinished clause and
// directors_continuity puts more words between it and continuity_end.
constexpr std::string_view continuity_tail =
    " voor ten minste 12 maanden vanaf de datum van vaststelling van deze jaarrekening is gewaarborgd";
// Brings the full stop of the sentence before it, then adds a second sentence, so what precedes it
// must not end in punctuation.
constexpr std::string_view continuity_end =
    ". De jaarrekening is opgesteld op basis van de continuïteitsveronderstelling.";

// `who` is the opening clause up to its subject, without closing space or punctuation. "Het
// bestuur verklaart dat de continuïteit van de stichting" runs on with " voor ten minste 12
// maanden" and so on into one sentence.
std::string continuity(std::string_view who) {
    return std::string(who) + std::string(continuity_tail) + std::string(continuity_end);
}

// The longer statement, used for "bv", "nv" and "cooperatie": it also rests the continuity on the
// present financial position and the expected cash flows.
std::string directors_continuity() {
    return "De directie verklaart dat de continuïteit van de onderneming" + std::string(continuity_tail) +
           " op basis van de huidige financiële positie en de verwachte kasstromen" + std::string(continuity_end);
}

// Filled by position in legal_form_texts. All four members are strings, so reordering them still
// compiles but puts the texts under the wrong keys.
struct LegalFormTexts {
    std::string legal_form, business_activity, profit_destination, continuity_statement;
};

// The wording of the four texts that depend on the legal form; nullopt for an unknown code.
std::optional<LegalFormTexts> legal_form_texts(std::string_view code) {
    // These four wordings serve several forms each: `partners` goes to "cv", "vof" and
    // "maatschap", `business` to "cv", "vof" and "eenmanszaak", the other two to "bv" and "nv".
    const std::string partners = continuity("De vennoten verklaren dat de continuïteit van de onderneming");
    const std::string company_activity = "De vennootschap houdt zich bezig met...";
    const std::string business = "De onderneming houdt zich bezig met...";
    const std::string shareholders =
        "De algemene vergadering van aandeelhouders beslist over de bestemming van het resultaat.";
    // Codes are compared exactly and in lower case, so "BV" is unknown. The first text is the
    // written-out name of the form, not the code.
    if (code == "bv")
        return LegalFormTexts{"Besloten vennootschap", company_activity, shareholders, directors_continuity()};
    if (code == "nv")
        return LegalFormTexts{"Naamloze vennootschap", company_activity, shareholders, directors_continuity()};
    if (code == "cv") {
        return LegalFormTexts{
            "Commanditaire vennootschap", business,
            "Het resultaat wordt verdeeld conform de vennootschapsakte tussen beherende en commanditaire vennoten.",
            partners};
    }
    if (code == "vof") {
        return LegalFormTexts{"Vennootschap onder firma", business,
                              "Het resultaat wordt verdeeld conform de in de vennootschapsakte vastgelegde "
                              "winstverdeling tussen de vennoten.",
                              partners};
    }
    if (code == "maatschap") {
        return LegalFormTexts{"Maatschap", "De maatschap houdt zich bezig met...",
                              "Het resultaat wordt verdeeld conform de in de maatschapsovereenkomst vastgelegde "
                              "verdeling tussen de maten.",
                              partners};
    }
    if (code == "stichting") {
        return LegalFormTexts{"Stichting", "De stichting heeft ten doel...",
                              "Het resultaat wordt toegevoegd aan het eigen vermogen van de stichting.",
                              continuity("Het bestuur verklaart dat de continuïteit van de stichting")};
    }
    if (code == "vereniging") {
        return LegalFormTexts{"Vereniging", "De vereniging heeft ten doel...",
                              "Het resultaat wordt toegevoegd aan het eigen vermogen van de vereniging.",
                              continuity("Het bestuur verklaart dat de continuïteit van de vereniging")};
    }
    if (code == "cooperatie") {
        return LegalFormTexts{"Cooperatie", "De cooperatie houdt zich bezig met...",
                              "Het resultaat wordt verdeeld conform de statuten tussen de leden.",
                              directors_continuity()};
    }
    if (code == "eenmanszaak") {
        return LegalFormTexts{"Eenmanszaak", business, "Het resultaat komt volledig ten gunste van de ondernemer.",
                              continuity("De ondernemer verklaart dat de continuïteit van de onderneming")};
    }
    // A form added above must also be named in the refusal of apply_template, whose list of codes
    // is written by hand.
    return std::nullopt;
}

}  // namespace

namespace routes::annual_report {

api::HandlerResult apply_template(api::Context& ctx, api::Query<::annual_report::ApplyTemplateQuery> query) {
    const std::string& code = query->legal_form;
    // Resolved before a connection is taken, so an unknown code is refused without opening a
    // transaction.
    const auto texts = legal_form_texts(code);
    if (!texts) {
        return std::unexpected(DomainError::validation(
            "Invalid legal_form '" + code +
            "' (must be one of: eenmanszaak, vof, maatschap, cv, bv, nv, stichting, vereniging, cooperatie)"));
    }
    const std::string company(ctx.company_id());
    // The same seven keys stand in default_texts below, and the two lists have to change together.
    // The off-balance text starts out empty but still gets its row, so it counts among the texts
    // created.
    const std::array<std::pair<std::string_view, std::string>, 7> defaults = {{
        {"legal_form", texts->legal_form},
        {"business_activity", texts->business_activity},
        {"valuation_principles", std::string(valuation_principles)},
        {"result_principles", std::string(result_principles)},
        {"off_balance_obligations", std::string()},
        {"profit_destination", texts->profit_destination},
        {"continuity_statement", texts->continuity_statement},
    }};
    // Declared before the transaction and so destroyed after it, which the transaction needs as it
    // works on this connection. The statements below go through it too: one sent through the pool
    // could run on another connection, outside the transaction.
    auto connection = ctx.pool().acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    // Counting inside the write transaction: two applications at once cannot both find the layout
    // empty and lay it down twice.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(storage_error(transaction.error()));
    auto count =
        (*connection)->query_optional("SELECT COUNT(*) FROM annual_report_sections WHERE company_id = ?1", company);
    if (!count) return std::unexpected(storage_error(count.error()));
    // COUNT(*) gives a row even when nothing matches, so the number decides and not the presence
    // of a row. Returning here leaves the transaction uncommitted, with nothing written yet.
    if (count->has_value() && (*count)->get_at<std::int64_t>(0).value_or(0) > 0) {
        return std::unexpected(DomainError::already_exists("AnnualReportTemplate", company));
    }
    std::map<std::string_view, std::int64_t> positions;
    for (const DefaultSection& section : default_layout) {
        // A group not met before starts at 0 and is raised before its value is used, so each group
        // counts 10, 20, 30 on its own: "Bruto-marge" gets 10 and "Afschrijvingen" 20 in
        // "pl_expenses", while "Financiele baten" starts again at 10. The steps leave room to
        // place a section between two others.
        const std::int64_t position = positions[section.parent] += 10;
        // No formula is passed on as nullopt, which keeps "none" apart from a formula that is an
        // empty text.
        const std::optional<std::string> formula =
            section.formula.empty() ? std::nullopt : std::optional<std::string>(std::string(section.formula));
        auto inserted =
            (*connection)
                ->execute(
                    "INSERT INTO annual_report_sections (company_id, parent, sort_order, label, "
                    "show_detail, calculated, calculated_formula) VALUES (?1,?2,?3,?4,?5,?6,?7)",
                    company, section.parent, position, section.label, std::int64_t{section.show_detail ? 1 : 0},
                    std::int64_t{section.calculated ? 1 : 0}, formula);
        if (!inserted) return std::unexpected(storage_error(inserted.error()));
    }
    // A company without sections may still hold texts. The upsert lets the template go through
    // then, where a plain INSERT would fail on the existing key, but it also replaces the
    // company's own wording under these seven keys. Texts under other keys stay as they are.
    for (const auto& [key, value] : defaults) {
        auto saved = (*connection)
                         ->execute(
                             "INSERT INTO annual_report_texts (company_id, key, value, updated_at) VALUES (?1, "
                             "?2, ?3, ?4) ON CONFLICT(company_id, key) DO UPDATE SET value = "
                             "excluded.value, updated_at = excluded.updated_at",
                             company, key, value, core::clock::now_sql_text());
        if (!saved) return std::unexpected(storage_error(saved.error()));
    }
    // The commit can fail as well, so its result is checked before the answer says "applied".
    if (auto committed = transaction->commit(); !committed) return std::unexpected(storage_error(committed.error()));
    json::Value answer = json::Value::object();
    answer["status"] = "applied";
    // The answer repeats the code as sent, such as "bv", while the stored text of the same key
    // reads "Besloten vennootschap".
    answer["legal_form"] = code;
    // The list sizes are true counts at this point, 23 and 7, because a failed statement has
    // already returned. The second also includes texts that replaced a stored one.
    answer["sections_created"] = static_cast<std::int64_t>(default_layout.size());
    answer["texts_created"] = static_cast<std::int64_t>(defaults.size());
    return api::json_response(answer);
}

}  // namespace routes::annual_report

namespace annual_report {

// Returns the key and text pairs in the order apply_template saves them, or nullopt for a code
// legal_form_texts does not know. The strings are copies, so the caller owns them and may change
// them freely.
std::optional<std::vector<std::pair<std::string, std::string>>> default_texts(std::string_view legal_form) {
    const auto texts = legal_form_texts(legal_form);
    if (!texts) return std::nullopt;
    return std::vector<std::pair<std::string, std::string>>{
        {"legal_form", texts->legal_form},
        {"business_activity", texts->business_activity},
        {"valuation_principles", std::string(valuation_principles)},
        {"result_principles", std::string(result_principles)},
        {"off_balance_obligations", std::string()},
        {"profit_destination", texts->profit_destination},
        {"continuity_statement", texts->continuity_statement},
    };
}

}  // namespace annual_report
