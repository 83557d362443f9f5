// The built-in chart-of-accounts templates against the facts their users rely on (counts,
// journals, shared accounts, categories, VAT codes), and the loader's handling of a local folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "json/encode.hpp"
#include "modules/chart/templates.hpp"

namespace {

namespace fs = std::filesystem;

// What one built-in template must hold. The counts must agree among themselves: accounts is the
// sum of balance and profit_loss, as in 49 = 22 + 27 for "algemeen". The three lists are compared
// in order, so moving an entry fails just as dropping one does.
struct Expected {
    std::string_view id;
    std::size_t accounts, balance, profit_loss;
    std::vector<std::string> journals;  // "ID|description|type"
    std::vector<std::string> branches;
    std::vector<std::string> widgets;
    std::string_view name_nl, name_en, name_de, name_fr, icon;
};

// The journals most templates share. catalogue() copies these vectors when a test first calls it,
// after the namespace-scope objects of this file have been built; a call from an earlier static
// initialiser would copy empty lists.
const std::vector<std::string> four = {"INKOOP|Inkoop|Purchase", "VERKOOP|Verkoop|Sales", "BANK|Bank|Bank",
                                       "MEMO|Memoriaal|Memorial"};
// The same four with a cash journal in third place, for the templates "detailhandel" and "horeca".
// The position matters, since the lists are compared as sequences.
const std::vector<std::string> with_cash = {"INKOOP|Inkoop|Purchase", "VERKOOP|Verkoop|Sales", "KAS|Kas / Kassa|Cash",
                                            "BANK|Bank|Bank", "MEMO|Memoriaal|Memorial"};

// Built once, on the first call, and returned by reference for the rest of the run. The rows are
// filled by position, so their values must follow the field order of Expected; swapping two of the
// three counts would still compile and show up only as a failing test.
const std::vector<Expected>& catalogue() {
    static const std::vector<Expected> rows = {
        {"algemeen",
         49,
         22,
         27,
         four,
         {"algemeen", "overig", "general"},
         {"stats", "missing-bookings", "liquidity-forecast", "monthly-trend", "quick-actions", "shortcuts"},
         "Algemeen",
         "General",
         "Allgemein",
         "Général",
         "📦"},
        {"bouw",
         48,
         24,
         24,
         four,
         {"bouw", "aannemer", "installatie", "loodgieter", "elektricien", "stukadoor", "schilder", "klusbedrijf"},
         {"stats", "missing-bookings", "top-debtors", "liquidity-forecast", "monthly-trend", "quick-actions"},
         "Bouw / installatie",
         "Construction / installation",
         "Bau / Installation",
         "Construction / installation",
         "🔧"},
        {"creatief",
         42,
         17,
         25,
         four,
         {"fotograaf", "designer", "kunstenaar", "musicus", "filmmaker", "content creator", "creatief"},
         {"stats", "missing-bookings", "monthly-trend", "liquidity-forecast", "quick-actions"},
         "Creatieve beroepen",
         "Creative professions",
         "Kreative Berufe",
         "Professions créatives",
         "📷"},
        {"detailhandel",
         47,
         23,
         24,
         with_cash,
         {"winkel", "detailhandel", "retail", "kruidenier", "boekhandel", "kledingzaak"},
         {"stats", "missing-bookings", "monthly-trend", "liquidity-forecast", "top-debtors", "quick-actions"},
         "Detailhandel (winkel)",
         "Retail",
         "Einzelhandel",
         "Commerce de détail",
         "🛍️"},
        {"groothandel",
         58,
         27,
         31,
         four,
         {"groothandel", "wholesale", "B2B", "distributie", "import"},
         {"stats", "missing-bookings", "top-debtors", "liquidity-forecast", "monthly-trend", "quick-actions"},
         "Groothandel",
         "Wholesale",
         "Großhandel",
         "Commerce de gros",
         "🏭"},
        {"horeca",
         51,
         24,
         27,
         with_cash,
         {"horeca", "bakker", "restaurant", "café", "lunchroom", "cafetaria", "bistro"},
         {"stats", "missing-bookings", "monthly-trend", "liquidity-forecast", "quick-actions"},
         "Horeca / bakker",
         "Hospitality / bakery",
         "Gastronomie / Bäckerei",
         "Hôtellerie-restauration / boulangerie",
         "🥖"},
        {"transport",
         44,
         16,
         28,
         four,
         {"transport", "chauffeur", "koerier", "taxi", "vrachtwagen", "bezorging"},
         {"stats", "missing-bookings", "liquidity-forecast", "monthly-trend", "quick-actions"},
         "Transport / chauffeur",
         "Transport / driver",
         "Transport / Fahrer",
         "Transport / chauffeur",
         "🚚"},
        {"verhuur",
         42,
         22,
         20,
         {"INKOOP|Inkoop / kosten|Purchase", "VERKOOP|Huurfacturatie|Sales", "BANK|Bank|Bank",
          "MEMO|Memoriaal|Memorial"},
         {"verhuur", "vastgoed", "woningverhuur", "bedrijfsruimte", "real estate"},
         {"stats", "missing-bookings", "top-debtors", "liquidity-forecast", "quick-actions"},
         "Vastgoed-verhuur",
         "Real estate rental",
         "Immobilienvermietung",
         "Location immobilière",
         "🏘️"},
        {"zorg",
         38,
         13,
         25,
         {"INKOOP|Inkoop|Purchase", "VERKOOP|Verkoop / facturatie|Sales", "BANK|Bank|Bank", "MEMO|Memoriaal|Memorial"},
         {"zorg", "huisarts", "fysio", "psycholoog", "tandarts", "mondhygiënist", "logopedist", "diëtist"},
         {"stats", "missing-bookings", "monthly-trend", "liquidity-forecast", "quick-actions"},
         "Zorgverlener (BTW-vrijgesteld)",
         "Healthcare provider (VAT-exempt)",
         "Gesundheitsdienstleister (USt-befreit)",
         "Professionnel de santé (exonéré de TVA)",
         "🩺"},
        {"zzp-dienst",
         41,
         17,
         24,
         four,
         {"zzp", "consultant", "programmeur", "developer", "marketeer", "coach", "freelance", "dienstverlening"},
         {"stats", "missing-bookings", "liquidity-forecast", "monthly-trend", "ob-deadline", "quick-actions"},
         "ZZP Dienstverlening",
         "Self-employed services",
         "Selbstständige Dienstleistung",
         "Indépendant — services",
         "💻"},
    };
    return rows;
}

// The raw document of a built-in template, to see keys as written (null and absent differ).
nlohmann::ordered_json raw_document(std::string_view id) {
    for (const auto& document : templates::embedded_documents()) {
        // The id is matched against the file name without its extension, so "bouw" finds
        // "bouw.json". The ordered JSON type keeps the keys in the order they are written, which
        // the comparison of whole rows further down depends on.
        if (fs::path(document.file_name).stem() == id) return nlohmann::ordered_json::parse(document.text);
    }
    // ADD_FAILURE records the failure but does not stop the test. The null document returned next
    // makes the caller's at("accounts") throw, which ends that test as well.
    ADD_FAILURE() << "no built-in document " << id;
    return {};
}

// Passing nullopt means no local folder, so the result is the built-ins alone. The schema is
// embedded along with the templates, and the loader has to leave it out: it is looked for among
// the embedded documents and must be missing from the ids.
TEST(BuiltInTemplates, CatalogueHoldsTheTenInIdOrderWithoutTheSchema) {
    const auto loaded = templates::load_templates(std::nullopt);
    std::vector<std::string> ids;
    for (const auto& document : loaded) ids.push_back(document.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"algemeen", "bouw", "creatief", "detailhandel", "groothandel", "horeca",
                                             "transport", "verhuur", "zorg", "zzp-dienst"}));
    bool schema_built_in = false;
    for (const auto& document : templates::embedded_documents()) schema_built_in |= document.file_name == "schema.json";
    EXPECT_TRUE(schema_built_in);
}

// Checks the decoded templates, where an absent key and a null both read as an empty optional.
// Tests that need to tell the two apart use raw_document instead.
TEST(BuiltInTemplates, EachMatchesItsCountsJournalsKeywordsAndWidgets) {
    for (const auto& expected : catalogue()) {
        SCOPED_TRACE(std::string(expected.id));
        const auto document = templates::find_template(std::nullopt, expected.id);
        // Being an ASSERT, this ends the whole test, so the templates after a missing one are not
        // compared in that run. It must come before the optional is dereferenced.
        ASSERT_TRUE(document.has_value());
        EXPECT_EQ(document->schema_version, "1.0");
        EXPECT_EQ(document->country, "NL");
        EXPECT_EQ(document->tax_year_min, 2024);
        EXPECT_FALSE(document->extends.has_value());
        EXPECT_EQ(document->icon, std::string(expected.icon));
        EXPECT_EQ(document->name.nl, expected.name_nl);
        EXPECT_EQ(document->name.en, std::string(expected.name_en));
        EXPECT_EQ(document->name.de, std::string(expected.name_de));
        EXPECT_EQ(document->name.fr, std::string(expected.name_fr));
        // Descriptions come in Dutch and English but not in German, unlike the names, which have
        // all four languages.
        EXPECT_TRUE(document->description.en.has_value());
        EXPECT_FALSE(document->description.de.has_value());
        EXPECT_EQ(document->accounts.size(), expected.accounts);
        std::size_t balance = 0;
        std::size_t profit_loss = 0;
        // Turns true at the first ProfitLoss account and stays so. A list of Balance, ProfitLoss,
        // Balance therefore fails at its third account, even when the totals are right.
        bool seen_profit_loss = false;
        std::set<std::string> ids;
        for (const auto& account : document->accounts) {
            SCOPED_TRACE(account.id);
            EXPECT_TRUE(ids.insert(account.id).second) << "account listed twice";
            // Ids are text, not numbers: "02000" needs its leading zero to reach five characters.
            EXPECT_EQ(account.id.size(), 5u);
            EXPECT_FALSE(account.rgs_code.has_value());
            EXPECT_FALSE(account.description.en.has_value());
            ASSERT_TRUE(account.category.has_value());
            if (account.account_type == "Balance") {
                ++balance;
                EXPECT_FALSE(seen_profit_loss) << "Balance accounts come first";
            } else {
                // Any type other than the two known ones ends the test here, so the two counters
                // together cover the full list of accounts.
                ASSERT_EQ(account.account_type, "ProfitLoss");
                ++profit_loss;
                seen_profit_loss = true;
            }
        }
        EXPECT_EQ(balance, expected.balance);
        EXPECT_EQ(profit_loss, expected.profit_loss);
        std::vector<std::string> journals;
        for (const auto& journal : document->journals) {
            // Each journal is folded into one string, such as "BANK|Bank|Bank", so a single
            // comparison covers id, description, type and order, and a failure prints both lists
            // in readable form.
            journals.push_back(journal.id + "|" + journal.description + "|" + journal.journal_type);
        }
        EXPECT_EQ(journals, expected.journals);
        EXPECT_EQ(document->branches, expected.branches);
        EXPECT_EQ(document->default_widgets, expected.widgets);
    }
}

// Accounts that other parts may look up by number must keep that number and meaning in each
// template. The VAT accounts are held to the same rule except in "zorg", which has none.
TEST(BuiltInTemplates, SharedAccountsAndVatAccountsRecurWithFixedNumbers) {
    // Account id to its Dutch description and type.
    const std::map<std::string, std::pair<std::string, std::string>> shared = {
        {"10000", {"Kas", "Balance"}},
        {"11000", {"Bank", "Balance"}},
        {"12000", {"Kruisposten", "Balance"}},
        {"16000", {"Crediteuren", "Balance"}},
        {"20000", {"Eigen vermogen", "Balance"}},
        {"21000", {"Privé-opnamen", "Balance"}},
        {"22000", {"Privé-stortingen", "Balance"}},
        {"99997", {"Resultaat vorige boekjaren", "Balance"}},
        {"99998", {"Resultaat lopend jaar", "Balance"}},
        {"47100", {"Accountantskosten", "ProfitLoss"}},
    };
    // The six VAT accounts expected in each template but "zorg", by id and Dutch description.
    const std::map<std::string, std::string> vat = {
        {"15010", "BTW af te dragen hoog"},  {"15020", "BTW af te dragen laag"},
        {"15200", "BTW voorbelasting hoog"}, {"15220", "BTW voorbelasting laag"},
        {"15620", "BTW verlegd binnenland"}, {"15690", "BTW af te dragen / te vorderen"},
    };
    for (const auto& document : templates::load_templates(std::nullopt)) {
        SCOPED_TRACE(document.id);
        // Holds pointers into document.accounts, so it is rebuilt for each template and must not
        // outlive the loop's list.
        std::map<std::string, const chart::TemplateAccount*> by_id;
        for (const auto& account : document.accounts) by_id[account.id] = &account;
        for (const auto& [id, fact] : shared) {
            // Needed before the lookups below: operator[] on a missing id would insert a null
            // pointer, which would then be dereferenced.
            ASSERT_TRUE(by_id.contains(id)) << id;
            EXPECT_EQ(by_id[id]->description.nl, fact.first);
            EXPECT_EQ(by_id[id]->account_type, fact.second);
        }
        std::size_t vat_accounts = 0;
        // Adds one for each account whose category is "BTW"; the comparison yields false for an
        // account without a category, so it counts as zero.
        for (const auto& account : document.accounts) vat_accounts += account.category == "BTW";
        if (document.id == "zorg") {
            EXPECT_EQ(vat_accounts, 0u);
            continue;
        }
        for (const auto& [id, name] : vat) {
            ASSERT_TRUE(by_id.contains(id)) << id;
            const std::string expected =
                document.id == "bouw" && id == "15620" ? "BTW verlegd binnenland (onderaanneming)" : name;
            EXPECT_EQ(by_id[id]->description.nl, expected);
        }
        // Wholesale adds 15300 and 15630 to the common six, which makes eight. For the others the
        // count must be exactly six, so an extra VAT account fails even if the six known ones are
        // present.
        if (document.id == "groothandel") {
            EXPECT_EQ(vat_accounts, 8u);
            EXPECT_EQ(by_id["15300"]->description.nl, "BTW invoer (geblokkeerd)");
            EXPECT_EQ(by_id["15630"]->description.nl, "BTW EU-verwerving");
        } else {
            EXPECT_EQ(vat_accounts, 6u);
        }
    }
}

// Reads the raw documents because the convention turns on whether a key is written at all. A
// Balance account must not have default_vat_code, not even as null, while a ProfitLoss account
// must have it and uses null when no code applies.
TEST(BuiltInTemplates, CategoriesBelongToOneSideAndVatCodesFollowTheConvention) {
    // The two category sets have no name in common, so an account filed under a category of the
    // other side fails.
    const std::set<std::string> balance_categories = {
        "Vaste activa", "Liquide middelen", "Vorderingen",   "Voorraad",
        "BTW",          "Schulden kort",    "Schulden lang", "Eigen vermogen"};
    std::set<std::string> profit_loss_categories = {"Inkoop", "Omzet", "Opbrengsten financieel"};
    for (const char* cost : {"Huisvesting", "Vastgoed", "Voertuig", "Reizen", "Locatie", "Kantoor", "Communicatie",
                             "Software", "Opleiding", "Algemeen", "Operationeel", "Personeel", "Marketing", "Inhuur",
                             "Financieel", "Afschrijvingen"}) {
        // Cost categories carry the prefix with a long dash, as in "Kosten — Voertuig"; a bare
        // "Voertuig" or a plain hyphen is not accepted.
        profit_loss_categories.insert(std::string("Kosten — ") + cost);
    }
    // Gathers the codes over all ten templates together, not per template.
    std::map<std::string, int> codes;
    for (const auto& expected : catalogue()) {
        SCOPED_TRACE(std::string(expected.id));
        const auto raw = raw_document(expected.id);
        for (const auto& account : raw.at("accounts")) {
            SCOPED_TRACE(account.at("id").get<std::string>());
            const std::string category = account.at("category");
            if (account.at("account_type") == "Balance") {
                EXPECT_TRUE(balance_categories.contains(category)) << category;
                EXPECT_FALSE(account.contains("default_vat_code"));
            } else {
                EXPECT_TRUE(profit_loss_categories.contains(category)) << category;
                ASSERT_TRUE(account.contains("default_vat_code"));
                const auto& code = account.at("default_vat_code");
                // A null is counted under the word "null", because get<std::string>() on a JSON
                // null would throw.
                ++codes[code.is_null() ? "null" : code.get<std::string>()];
            }
        }
    }
    // The counts add up to 255, the sum of the profit_loss column in catalogue(). Adding a
    // ProfitLoss account changes both places, and giving an account another code moves one from
    // one count to the next. An unknown or misspelt code fails too, as an extra key in the map.
    EXPECT_EQ(codes, (std::map<std::string, int>{{"21in", 119},
                                                 {"null", 86},
                                                 {"21uit", 17},
                                                 {"0uit", 10},
                                                 {"9uit", 9},
                                                 {"9in", 9},
                                                 {"verlegd", 4},
                                                 {"0in", 1}}));
}

// Picks single rows that show the different cases as written: no VAT key on a Balance account, a
// null code, and the codes for high, low, zero and reverse-charged VAT.
TEST(BuiltInTemplates, TellingRowsAreWrittenAsDocumented) {
    struct Row {
        std::string_view template_id, account_id, json;
    };
    // The raw strings use the delimiter j because some descriptions end in a parenthesis followed
    // by a quote, as in "(BTW verlegd)", which would close a plain R"( literal early.
    const Row rows[] = {
        {"algemeen", "02000",
         R"j({"id": "02000", "description": {"nl": "Inventaris"}, "account_type": "Balance", "category": "Vaste activa"})j"},
        {"algemeen", "40000",
         R"j({"id": "40000", "description": {"nl": "Inkoop goederen"}, "account_type": "ProfitLoss", "default_vat_code": "21in", "category": "Inkoop"})j"},
        {"algemeen", "44200",
         R"j({"id": "44200", "description": {"nl": "Wegenbelasting / verzekering voertuig"}, "account_type": "ProfitLoss", "default_vat_code": null, "category": "Kosten — Voertuig"})j"},
        {"algemeen", "80001",
         R"j({"id": "80001", "description": {"nl": "Omzet laag tarief"}, "account_type": "ProfitLoss", "default_vat_code": "9uit", "category": "Omzet"})j"},
        {"bouw", "40100",
         R"j({"id": "40100", "description": {"nl": "Onderaanneming (BTW verlegd)"}, "account_type": "ProfitLoss", "default_vat_code": "verlegd", "category": "Inkoop"})j"},
        {"groothandel", "40060",
         R"j({"id": "40060", "description": {"nl": "Inkoop import buiten EU"}, "account_type": "ProfitLoss", "default_vat_code": "0in", "category": "Inkoop"})j"},
        {"horeca", "40000",
         R"j({"id": "40000", "description": {"nl": "Inkoop voedingsmiddelen"}, "account_type": "ProfitLoss", "default_vat_code": "9in", "category": "Inkoop"})j"},
        {"zorg", "80000",
         R"j({"id": "80000", "description": {"nl": "Omzet zorg (BTW-vrijgesteld)"}, "account_type": "ProfitLoss", "default_vat_code": null, "category": "Omzet"})j"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.template_id) + " " + std::string(row.account_id));
        const auto raw = raw_document(row.template_id);
        bool found = false;
        for (const auto& account : raw.at("accounts")) {
            if (account.at("id") != row.account_id) continue;
            found = true;
            // Both sides are ordered JSON, whose objects compare as sequences, so the order of the
            // keys counts as well as their values. Extra or missing keys fail too.
            EXPECT_EQ(account, nlohmann::ordered_json::parse(row.json));
        }
        // Without this a row whose account id is gone would pass, since the loop would compare
        // nothing.
        EXPECT_TRUE(found);
    }
}

// Decoding looks at the shape of a document and not at its contents: a template without accounts
// or journals is accepted, and an unknown key is ignored.
TEST(TemplateDecoding, ShapesOnlyWithDefaultsAndRefusals) {
    const std::string minimal =
        R"({"schema_version": "1.0", "id": "x", "name": {"nl": "X"}, "description": {"nl": "D"}, "country": "NL",
            "accounts": [], "journals": [], "unknown": {"deep": [1]}})";
    auto decoded = templates::decode_template(minimal);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_TRUE(decoded->branches.empty());
    EXPECT_TRUE(decoded->default_widgets.empty());
    // Encoding the result shows what was filled in. The absent branches and default_widgets come
    // out as empty lists, absent optional members such as icon are left out, and the unknown key
    // is gone.
    EXPECT_EQ(
        json::to_json_string(*decoded),
        R"({"schema_version":"1.0","id":"x","name":{"nl":"X"},"description":{"nl":"D"},"country":"NL","branches":[],"accounts":[],"journals":[],"default_widgets":[]})");

    // Each text has one defect: a repeated "name", no "journals", a fractional tax year, a tax
    // year given as text, and characters after the closing brace.
    const std::string refused[] = {
        R"({"schema_version": "1.0", "id": "x", "name": {"nl": "X"}, "name": {"nl": "Y"}, "description": {"nl": "D"}, "country": "NL", "accounts": [], "journals": []})",
        R"({"schema_version": "1.0", "id": "x", "name": {"nl": "X"}, "description": {"nl": "D"}, "country": "NL", "accounts": []})",
        R"({"schema_version": "1.0", "id": "x", "name": {"nl": "X"}, "description": {"nl": "D"}, "country": "NL", "tax_year_min": 2024.5, "accounts": [], "journals": []})",
        R"({"schema_version": "1.0", "id": "x", "name": {"nl": "X"}, "description": {"nl": "D"}, "country": "NL", "tax_year_min": "2024", "accounts": [], "journals": []})",
        R"({"schema_version": "1.0", "id": "x", "name": {"nl": "X"}, "description": {"nl": "D"}, "country": "NL", "accounts": [], "journals": []} x)",
    };
    for (const auto& text : refused) EXPECT_FALSE(templates::decode_template(text).has_value()) << text;
}

// Gives each test a folder of its own for local template files, made in SetUp and removed in
// TearDown, which runs even when an assertion ended the test early.
class LocalTemplates : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("chart-templates-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run with the same seed may have left, so that a test sees
        // just the files it writes.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // loader reads the folder. An existing file of that name is overwritten.
    void write(std::string_view name, std::string_view text) { std::ofstream(dir_ / name) << text; }
    // A valid template with one account and no journals. Both arguments are pasted into the JSON
    // without escaping, so they must not contain quotes or backslashes.
    static std::string document(std::string_view id, std::string_view name) {
        return R"({"schema_version": "1.0", "id": ")" + std::string(id) + R"(", "name": {"nl": ")" + std::string(name) +
               R"("}, "description": {"nl": "D"}, "country": "NL", "accounts": [{"id": "10000", "description": {"nl": "Kas"}, "account_type": "Balance"}], "journals": []})";
    }
    fs::path dir_;
};

// Of the six files, three reach the list. "bouw" takes the place of its built-in, while "aaa" and
// "Zorg" are added, which gives 10 + 2 = 12 entries.
TEST_F(LocalTemplates, ReplaceBuiltInsAndSortByBytes) {
    write("bouw.json", document("bouw", "Eigen bouw"));
    write("aaa.json", document("aaa", "Eerste"));
    // The id comes from the document and not from the file name. Ids are case-sensitive, so "Zorg"
    // stands beside "zorg" instead of replacing it, and it sorts first because capitals precede
    // small letters in byte order.
    write("upper.json", document("Zorg", "Hoofdletter"));
    write("notes.txt", "not a template");
    write("schema.json", R"({"$schema": "http://json-schema.org/draft-07/schema#"})");
    // Cutting ten characters removes the opening brace and part of the first key, so the text is
    // no longer JSON. Such a file is skipped and the remaining templates still load.
    write("broken.json", document("broken", "B").substr(10));
    const auto loaded = templates::load_templates(dir_);
    std::vector<std::string> ids;
    for (const auto& item : loaded) ids.push_back(item.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"Zorg", "aaa", "algemeen", "bouw", "creatief", "detailhandel",
                                             "groothandel", "horeca", "transport", "verhuur", "zorg", "zzp-dienst"}));
    const auto bouw = templates::find_template(dir_, "bouw");
    ASSERT_TRUE(bouw.has_value());
    EXPECT_EQ(bouw->name.nl, "Eigen bouw");
    // One account instead of the built-in's 48 shows that the local file replaces the template
    // whole; nothing is merged.
    EXPECT_EQ(bouw->accounts.size(), 1u);
    EXPECT_FALSE(templates::find_template(dir_, "Algemeen").has_value());
    // A folder that does not exist is no error: the built-ins are still found.
    EXPECT_TRUE(templates::find_template(fs::path(dir_ / "missing"), "algemeen").has_value());
}

// The counts match the "detailhandel" row of catalogue(): 47 accounts and the five journals of
// with_cash. The exact number of keys makes a member added to or dropped from the summary's JSON
// fail here.
TEST(TemplateSummary, CountsRowsAndKeepsEveryKey) {
    const auto document = templates::find_template(std::nullopt, "detailhandel");
    ASSERT_TRUE(document.has_value());
    const auto summary = json::to_json(templates::summarize(*document));
    EXPECT_EQ(summary["account_count"], 47);
    EXPECT_EQ(summary["journal_count"], 5);
    EXPECT_EQ(summary.size(), 9u);
}

}  // namespace
