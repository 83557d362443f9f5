// The audit-file download over HTTP on a small ledger: the file validates against the official
// XAF 3.2 schema, holds every posted booking of the year with base-currency amounts (so its
// totals equal the trial balance), leaves out what XML forbids, and is refused without the
// export permission.

#include <gtest/gtest.h>

#include "formats/audit_file/xaf_reader.hpp"
#include "modules/exports/audit_content.hpp"
#include "modules/exports/books_fixture.hpp"
#include "modules/reports/routes.hpp"
#include "support/xaf_schema.hpp"

namespace {

// The tests run against the ledger that seed_books writes: the constructor fills the database
// first and then takes the handler that requests go through. GoogleTest builds a new object of
// this class for each TEST_F, so rows that one test adds through its pool are not part of another
// test's setup. Tests either send a request with exports_test::get and look at the response, or
// call the functions of the exports module on the same pool to see their results and errors
// without HTTP around them.
class AuditFileExport : public ::testing::Test {
protected:
    AuditFileExport() {
        exports_test::seed_books(fixture.pool());
        handler = fixture.handler();
    }
    apitest::ApiFixture fixture;
    api::Handler handler;
};

TEST_F(AuditFileExport, TheDownloadValidatesAgainstTheOfficialSchema) {
    // No session is named, so the request goes out under the default clerk session of
    // exports_test::get.
    const api::Response response = exports_test::get(handler, "/api/v1/xaf/export?company_id=acme&year=2024");
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.headers.get("content-type"), "application/xml; charset=utf-8");
    // The file name is put together from the company id and the year, here acme and 2024, and not
    // from the company's display name Acme.
    EXPECT_EQ(response.headers.get("content-disposition"), "attachment; filename=\"acme_2024.xaf\"");
    EXPECT_NE(response.body.find("<auditfile xmlns=\"http://www.auditfiles.nl/XAF/3.2\">"), std::string::npos);
    // The helper returns the schema problems as text, so an empty string means the document is
    // valid; comparing with it prints the problems themselves when the test fails.
    EXPECT_EQ(xaf_schema::problems(response.body), "") << "the exported file does not validate";
}

// The standard asks for a ledger account and a line at least: empty books give no file.
TEST_F(AuditFileExport, BooksWithoutAccountsOrLinesAreRefusedInsteadOfAnInvalidFile) {
    // Acme has ledger accounts but no booking in 1999, so this request gets past the check on
    // accounts and is refused for its missing lines, with the year passed on as a parameter of the
    // message.
    const api::Response empty_year = exports_test::get(handler, "/api/v1/xaf/export?company_id=acme&year=1999");
    EXPECT_EQ(empty_year.status, 400);
    EXPECT_NE(empty_year.body.find("\"error_key\":\"error.xaf.no_lines\",\"error_params\":{\"year\":\"1999\"}"),
              std::string::npos)
        << empty_year.body;

    // Company leeg has neither accounts nor lines. The error names the accounts, so that check
    // comes before the one on lines. The direct call also gives the kind of the error, which the
    // checks on the response above do not look at.
    apitest::exec(fixture.pool(), "INSERT INTO companies (id, name) VALUES ('leeg', 'Leeg')");
    auto nothing = exports::build_audit_file(fixture.pool(), "leeg", 2024);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().kind(), core::DomainError::Kind::Validation);
    EXPECT_EQ(nothing.error().text(), "error.xaf.no_accounts");
}

TEST_F(AuditFileExport, EveryPostedBookingOfTheYearInBaseCurrencyWithTotalsOfTheTrialBalance) {
    const api::Response response = exports_test::get(handler, "/api/v1/xaf/export?company_id=acme&year=2024");
    ASSERT_EQ(response.status, 200) << response.body;
    // The file is parsed back, so the checks below hold for what a reader gets out of it and do
    // not depend on its layout. The ASSERT must come before the first use of read, because a
    // failed result has no value to look into.
    const auto read = xaf::read_xaf(response.body);
    ASSERT_TRUE(read) << read.error().text();

    EXPECT_EQ(read->company_name, "Acme");
    EXPECT_EQ(read->header.start_date, "2024-01-01");
    EXPECT_EQ(read->header.end_date, "2024-12-31");
    EXPECT_EQ(read->header.cur_code, "EUR");
    ASSERT_EQ(read->relations.size(), 2u);
    EXPECT_EQ(read->relations[0].name, "Café & Zn <BV>");
    EXPECT_EQ(read->relations[0].bank_accounts.size(), 2u);
    ASSERT_TRUE(read->relations[0].postal_address);
    // R2 was seeded with NULL for both its postal street and city, and the address is then left
    // out as a whole instead of being written with empty elements.
    EXPECT_FALSE(read->relations[1].postal_address);
    EXPECT_EQ(read->ledger_accounts.size(), 5u) << "accounts without movements stand in the ledger too";
    EXPECT_EQ(read->vat_codes.size(), 2u);
    EXPECT_EQ(read->periods.size(), 2u);

    // The purchase journal has only an unposted booking, so it is left out; the 2023 booking too.
    ASSERT_EQ(read->journals.size(), 2u);
    EXPECT_EQ(read->journals[0].id, "BANK");
    EXPECT_EQ(read->journals[1].id, "VERK");
    // The reader gives the bookings of all journals as one list in the order of the file: first 8
    // from BANK, then 9 and 7 from VERK. The size is asserted first because the lines below index
    // into the list.
    ASSERT_EQ(read->transactions.size(), 3u);
    EXPECT_EQ(read->transactions[0].nr, 8);
    EXPECT_EQ(read->transactions[1].nr, 9) << "within a journal the highest id comes first";
    EXPECT_EQ(read->transactions[2].nr, 7);
    // The seed puts character 1 after "dollars" and character 27 before "[0m". Just those two
    // characters disappear; the "[0m" that followed is ordinary text and stays.
    EXPECT_EQ(read->transactions[0].description, "Ontvangst in dollars en[0m") << "control characters are left out";
    EXPECT_EQ(read->transactions[0].lines[0].amount.to_string(), "99.00") << "the base amount, not the dollars";
    EXPECT_NE(response.body.find("<curCode>USD</curCode>"), std::string::npos);
    EXPECT_NE(response.body.find("<curAmnt>110.00</curAmnt>"), std::string::npos);
    std::size_t currencies = 0;
    // The search goes on one position past the last hit, so a tag is not counted twice. The
    // closing tag has a slash after its bracket and does not match.
    for (std::size_t at = response.body.find("<currency>"); at != std::string::npos;
         at = response.body.find("<currency>", at + 1)) {
        ++currencies;
    }
    EXPECT_EQ(currencies, 2u) << "only the two lines of the dollar booking carry a currency";

    // The declared totals equal the trial balance of the same year.
    reports::ReportQuery query;
    query.fiscal_year = 2024;
    // The trial balance is worked out from the same tables by the reports module, so it checks the
    // totals by another route than the export.
    const auto balance = routes::reports::trial_balance(fixture.pool(), "acme", query);
    ASSERT_TRUE(balance) << balance.error().text();
    EXPECT_EQ(read->lines_count, 7);
    // Debit is 121.00 from booking 7, 99.00 from booking 8 and 10.05 from booking 9, together
    // 230.05. Taking the dollars of booking 8 would give 241.05, and counting the unposted booking
    // 10 would add 5.00.
    EXPECT_EQ(read->total_debit.to_string(), "230.05");
    EXPECT_EQ(read->total_credit.to_string(), "230.05");
    EXPECT_EQ(balance->total_debit.to_string(), read->total_debit.to_string());
    EXPECT_EQ(balance->total_credit.to_string(), read->total_credit.to_string());
}

TEST_F(AuditFileExport, TheWholeYearWithoutCapAndAnEmptyYearStillGivesAFile) {
    // More bookings than any listing page: every one of them is written.
    apitest::exec(fixture.pool(),
                  "WITH RECURSIVE n(id) AS (SELECT 100 UNION ALL SELECT id + 1 FROM n WHERE id < 2599) "
                  "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, "
                  "date) SELECT 'acme', id, 'MEMO', 'm', 3, 2025, '2025-03-01' FROM n");
    // This reads the bookings inserted just above and crosses them with two sides, so the order of
    // the two statements matters. The 2500 bookings, ids 100 to 2599, get a debit and a credit
    // line of 1.00 each.
    apitest::exec(fixture.pool(),
                  "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
                  "description, amount, debit_credit) SELECT 'acme', id, side.nr, side.account, '2025-03-01', 'm', "
                  "'1.00', side.dc FROM transactions, (SELECT 1 AS nr, '1100' AS account, 'Debit' AS dc UNION ALL "
                  "SELECT 2, '8000', 'Credit') AS side WHERE company_id = 'acme' AND fiscal_year = 2025");
    auto many = exports::gather_audit_file(fixture.pool(), "acme", 2025);
    ASSERT_TRUE(many) << many.error().text();
    ASSERT_EQ(many->journals.size(), 1u);
    EXPECT_EQ(many->journals[0].transactions.size(), 2500u);
    // With the highest id first, the front is 2599 and the back is 100, the first booking that was
    // inserted. Looking at both ends shows that neither was cut off.
    EXPECT_EQ(many->journals[0].transactions.front().nr, 2599);
    EXPECT_EQ(many->journals[0].transactions.back().lines.size(), 2u);

    // Gathering does not refuse empty books: a year without bookings gives no journals but still
    // the five accounts. The refusal with error.xaf.no_lines belongs to the download.
    auto empty = exports::gather_audit_file(fixture.pool(), "acme", 1999);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->journals.empty());
    EXPECT_EQ(empty->accounts.size(), 5u);

    auto unknown = exports::gather_audit_file(fixture.pool(), "nobody", 2024);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->company_name, "nobody") << "a company without a row is named by its id";
}

TEST_F(AuditFileExport, RefusalsAndDefaults) {
    // The clerk reaches beta but holds no permission there.
    const api::Response denied = exports_test::get(handler, "/api/v1/xaf/export?company_id=beta&year=2024");
    EXPECT_EQ(denied.status, 400);
    EXPECT_NE(denied.body.find("error.permission_denied"), std::string::npos) << denied.body;

    const api::Response bad_year = exports_test::get(handler, "/api/v1/xaf/export?company_id=acme&year=300000");
    EXPECT_EQ(bad_year.status, 400);
    EXPECT_NE(bad_year.body.find("expected a year from 1 to 9999"), std::string::npos) << bad_year.body;

    const api::Response not_a_year = exports_test::get(handler, "/api/v1/xaf/export?company_id=acme&year=x");
    EXPECT_EQ(not_a_year.status, 400);

    // Without a year the current one is exported.
    const std::string year = std::to_string(core::Date::today_local().year());
    // The seeded bookings are of fixed years, and a year without lines is refused, so the current
    // year needs a booking with lines before the default can be shown to work.
    apitest::exec(fixture.pool(),
                  "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, "
                  "date) VALUES ('acme', 500, 'MEMO', 'm', 1, " +
                      year + ", '" + year + "-01-02')");
    apitest::exec(fixture.pool(),
                  "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
                  "description, amount, debit_credit) VALUES ('acme', 500, 1, '1100', '" +
                      year +
                      "-01-02', 'm', "
                      "'1.00', 'Debit'), ('acme', 500, 2, '8000', '" +
                      year + "-01-02', 'm', '1.00', 'Credit')");
    const api::Response current = exports_test::get(handler, "/api/v1/xaf/export?company_id=acme");
    ASSERT_EQ(current.status, 200) << current.body;
    EXPECT_EQ(current.headers.get("content-disposition"), "attachment; filename=\"acme_" + year + ".xaf\"");
    EXPECT_NE(current.body.find("<fiscalYear>" + year + "</fiscalYear>"), std::string::npos);
}

// The company part of the file is the company record's: its VAT number and address, empty only
// where the record has none (the country of registration and the address's country then NL).
TEST_F(AuditFileExport, TheCompanysOwnVatNumberAndAddressComeFromItsRecord) {
    // The helper exports anew at each call, so it sees the company row as the last UPDATE left it.
    // It uses EXPECT because the ASSERT macros return without a value, which a lambda that returns
    // a string cannot do.
    const auto company_part = [&]() {
        const api::Response response = exports_test::get(handler, "/api/v1/xaf/export?company_id=acme&year=2024");
        EXPECT_EQ(response.status, 200) << response.body;
        EXPECT_EQ(xaf_schema::problems(response.body), "");
        const auto from = response.body.find("<companyName>");
        // The search starts at the company name, so it finds the first street address after it.
        // The cut falls before the closing tag, which is why the expected texts end in a line
        // break and spaces.
        const auto to = response.body.find("</streetAddress>", from);
        return response.body.substr(from, to - from);
    };
    // Some fields are set to NULL and others to an empty string, since both have to count as
    // having no value.
    apitest::exec(fixture.pool(),
                  "UPDATE companies SET tax_ident = NULL, tax_registration_country = '', street = NULL, city = NULL, "
                  "postal_code = '', country = '' WHERE id = 'acme'");
    EXPECT_EQ(company_part(),
              "<companyName>Acme</companyName>\n    <taxRegistrationCountry>NL</taxRegistrationCountry>\n    "
              "<taxRegIdent></taxRegIdent>\n    <streetAddress>\n      <streetname></streetname>\n      "
              "<city></city>\n      <postalCode></postalCode>\n      <country>NL</country>\n    ");

    // Belgium differs from the NL that is filled in for an empty country, so this part fails if
    // the fallback is used where the record has a value.
    apitest::exec(fixture.pool(),
                  "UPDATE companies SET tax_ident = 'BE0123456789', tax_registration_country = 'BE', street = "
                  "'Grote Markt 1', city = 'Brugge', postal_code = '8000', country = 'BE' WHERE id = 'acme'");
    EXPECT_EQ(company_part(),
              "<companyName>Acme</companyName>\n    <taxRegistrationCountry>BE</taxRegistrationCountry>\n    "
              "<taxRegIdent>BE0123456789</taxRegIdent>\n    <streetAddress>\n      <streetname>Grote Markt "
              "1</streetname>\n      <city>Brugge</city>\n      <postalCode>8000</postalCode>\n      "
              "<country>BE</country>\n    ");
}

TEST_F(AuditFileExport, TheTwentyFirstExportWithinFiveMinutesIsRefused) {
    for (int i = 0; i < 20; ++i) {
        // The requests share one handler and one session, and the ASSERT stops at the first
        // refusal, so a limit lower than 20 shows up here and not at the last request.
        ASSERT_EQ(exports_test::get(handler, "/api/v1/xaf/export?company_id=acme&year=2024").status, 200);
    }
    const api::Response limited = exports_test::get(handler, "/api/v1/xaf/export?company_id=acme&year=2024");
    EXPECT_EQ(limited.status, 429);
    EXPECT_NE(limited.body.find("error.xaf.rate_limited"), std::string::npos) << limited.body;
}

}  // namespace
