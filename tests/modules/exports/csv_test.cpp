// The CSV files: field escaping, formula neutralisation, the value forms of each column and the
// orders of the rows, on rows written straight into the tables; and the pure helpers. The cell
// rules themselves are tested with the CSV writer (tests/formats/csv).

#include <gtest/gtest.h>

#include "modules/exports/books_fixture.hpp"
#include "modules/exports/files.hpp"
#include "modules/exports/package.hpp"
#include "modules/exports/public/template_rows.hpp"

namespace {

using exports::CsvSource;

// Each test writes rows into the tables of its own fixture and compares the text that body returns
// with the rows it expects. Unlike the audit file tests, this class does not call seed_books, so a
// test inserts what it wants to see. The rows are compared as one string, which checks their
// order, their separators and the form of each cell at once.
class CsvFiles : public ::testing::Test {
protected:
    std::string body(CsvSource source, std::string_view company = "acme") {
        auto file = exports::build_csv_export(fixture.pool(), source, company);
        EXPECT_TRUE(file) << file.error().text();
        if (!file) return {};
        // The file has to start with the UTF-8 byte order mark. It stands before the header, so
        // cutting off the first line removes both.
        EXPECT_TRUE(file->bytes.starts_with("\xEF\xBB\xBF"));
        const std::size_t header_end = file->bytes.find('\n');
        return file->bytes.substr(header_end + 1);
    }
    apitest::ApiFixture fixture;
};

TEST_F(CsvFiles, RelationsAreEscapedAndFormulasNeutralised) {
    apitest::exec(fixture.pool(),
                  "INSERT INTO relations (company_id, id, name, contact, telephone, email, street_address_street, "
                  "street_address_city, street_address_country) VALUES "
                  "('acme', 'A', 'Bakker; Zn', '=HYPERLINK(\"x\")', '+31 20 123', NULL, 'Straat 1, achter', "
                  "'  Utrecht', 'NL'), "
                  "('acme', 'B', '@cmd', '-2+3', '=1+1', 'b@example.com', 'Regel' || char(10) || 'twee', '', 'NL'), "
                  "('acme', 'C', char(9) || 'tab', NULL, NULL, NULL, '', '', 'NL'), "
                  "('beta', 'Z', 'Andere', NULL, NULL, NULL, '', '', 'NL')");
    // In row A the formula gets an apostrophe in front, and its own quotes are doubled inside an
    // enclosing pair. The phone number +31 20 123 stays as it is, while =1+1 in the same column of
    // row B is neutralised. A comma needs no quotes because the separator is a semicolon, and the
    // relation of beta does not appear.
    EXPECT_EQ(body(CsvSource::Relations),
              "A;\"Bakker; Zn\";\"'=HYPERLINK(\"\"x\"\")\";+31 20 123;;;;NL;;Straat 1, achter;;  Utrecht;NL\n"
              "B;'@cmd;'-2+3;'=1+1;b@example.com;;;NL;;\"Regel\ntwee\";;;NL\n"
              "C;'\ttab;;;;;;NL;;;;;NL\n");
}

TEST_F(CsvFiles, TheTemplatesFileFailsWithoutTheTemplatesReader) {
    // The templates module reads its table for the file; without its reader the file fails
    // instead of coming out empty.
    const auto installed = exports::register_template_rows_reader(nullptr);
    // Registering returns the reader that was installed before, so passing nullptr both takes it
    // out and hands it over for putting back.
    ASSERT_NE(installed, nullptr) << "the templates module installs its reader";
    auto file = exports::build_csv_export(fixture.pool(), CsvSource::Templates, "acme");
    // The reader goes back before the checks, because a failing ASSERT leaves the test at once and
    // later tests in the same process would then run without it.
    exports::register_template_rows_reader(installed);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind(), core::DomainError::Kind::Internal);
}

TEST_F(CsvFiles, ValueFormsOfEachExport) {
    apitest::exec(fixture.pool(),
                  "INSERT INTO vat_codes (company_id, id, description, rate, to_pay_account_id) VALUES "
                  "('acme', 'H', 'Hoog', '21.000', '1500'), ('acme', 'L', '+laag', '9', NULL), "
                  "('acme', 'M', 'Min', '-5.5', NULL), ('acme', 'X', 'Rekensom', '=1+1', '-2+cmd')");
    EXPECT_EQ(body(CsvSource::VatCodes), "H;Hoog;21.000;1500;\nL;'+laag;9;;\nM;Min;-5.5;;\nX;Rekensom;'=1+1;'-2+cmd;\n")
        << "a stored rate keeps its sign; one that is no figure is neutralised like text";

    apitest::exec(fixture.pool(),
                  "INSERT INTO booking_templates (id, company_id, name, description, journal_id, lines, "
                  "is_recurring, recurrence_interval, last_used) VALUES "
                  "('t1', 'acme', 'B huur', NULL, 'MEMO', '[{\"a\":1},{\"a\":2},{\"a\":3}]', 1, 'monthly', "
                  "'2024-01-01'), ('t2', 'acme', 'A leeg', 'x', 'MEMO', ' [] ', 0, NULL, NULL), "
                  "('t3', 'acme', 'C object', 'x', 'MEMO', '{\"a\":1}', 7, NULL, NULL), "
                  "('t4', 'acme', 'D kapot', 'x', 'MEMO', '[1,', 0, NULL, NULL)");
    // The rows are ordered by name and not by id, so t2 comes before t1. The line count is 3 for
    // the array of three and 0 for the empty array, the object and the broken JSON. A recurring
    // value of 7 gives ja just as 1 does.
    EXPECT_EQ(body(CsvSource::Templates),
              "t2;A leeg;x;MEMO;0;nee;;\n"
              "t1;B huur;;MEMO;3;ja;monthly;2024-01-01\n"
              "t3;C object;x;MEMO;0;ja;;\n"
              "t4;D kapot;x;MEMO;0;nee;;\n");

    apitest::exec(fixture.pool(),
                  "INSERT INTO fiscal_periods (company_id, fiscal_year, period_number, description, start_date, "
                  "end_date, status) VALUES ('acme', 2024, 2, 'Feb', '2024-02-01', '2024-02-29', 'Closed'), "
                  "('acme', 2025, 1, 'Jan', '2025-01-01', '2025-01-31', 'Open'), "
                  "('acme', 2024, 1, 'Jan', '2024-01-01', '2024-01-31', 'Open')");
    // The newest year comes first, but within a year the periods run upwards: 2025-1, 2024-1,
    // 2024-2.
    EXPECT_EQ(body(CsvSource::Periods),
              "2025;1;Jan;2025-01-01;2025-01-31;Open\n"
              "2024;1;Jan;2024-01-01;2024-01-31;Open\n"
              "2024;2;Feb;2024-02-01;2024-02-29;Closed\n");

    apitest::exec(fixture.pool(),
                  "INSERT INTO exchange_rates (from_currency, to_currency, rate, date) VALUES "
                  "('USD', 'EUR', '0.9100', '2024-01-02'), ('GBP', 'EUR', '1.15', '2024-01-02'), "
                  "('USD', 'EUR', '0.92', '2024-03-01')");
    // The rates were inserted without a company, and beta gets them all. The latest date comes
    // first, then the currency code in alphabetical order; the stored 0.9100 keeps its zeros.
    EXPECT_EQ(body(CsvSource::ExchangeRates, "beta"),
              "2024-03-01;USD;EUR;0.92\n2024-01-02;GBP;EUR;1.15\n2024-01-02;USD;EUR;0.9100\n");

    // The table is emptied first, so that currencies already present do not end up among the
    // expected rows.
    apitest::exec(fixture.pool(), "DELETE FROM currencies");
    apitest::exec(fixture.pool(),
                  "INSERT INTO currencies (code, name, symbol, decimals, active) VALUES ('AAA', 'Alpha', '', 0, 0), "
                  "('BBB', 'Beta', 'b', 'x', 2)");
    EXPECT_EQ(body(CsvSource::Currencies), "AAA;Alpha;;0;nee\nBBB;Beta;b;2;ja\n")
        << "a decimals value that is no integer falls back to 2";
}

TEST(ExportHelpers, DecimalCommaCutsAfterTwoDecimals) {
    // Cutting differs from rounding in 1234.567, which gives 1234,56 and not 1234,57. Negative
    // values are cut towards zero, and -0.004 loses its sign as well, so no "-0,00" appears.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1234.567", "1234,56"}, {"10.005", "10,00"}, {"0", "0,00"},   {"121", "121,00"},
        {"-3.1", "-3,10"},       {"-0.004", "0,00"},  {"5.5", "5,50"}, {"-1234.999", "-1234,99"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(exports::format_decimal_comma(*core::Decimal::parse(input)), expected) << input;
    }
}

TEST(ExportHelpers, NamesAndArrayLengths) {
    EXPECT_EQ(exports::file_name_part("acme.nl_2-x"), "acme.nl_2-x");
    // Replacement goes byte by byte: the quote gives one underscore, the line break characters and
    // the space three, and the slash with the two UTF-8 bytes of the last letter three more.
    EXPECT_EQ(exports::file_name_part("a\"b\r\n c/ü"), "a_b___c___");
    EXPECT_EQ(exports::sanitize_filename("a/b\\c..pdf"), "a_b_c..pdf");
    EXPECT_EQ(exports::sanitize_filename(".."), "..");
    // Elements are counted at the top level, so the nested array counts as one, and spaces around
    // the array do not matter.
    EXPECT_EQ(exports::json_array_length(" [1, [2, 3], {}] "), 3u);
    EXPECT_EQ(exports::json_array_length(""), 0u);
    EXPECT_EQ(exports::json_array_length("5"), 0u);
    // Text after the closing bracket makes the whole invalid JSON, which counts as 0 like a value
    // that is no array.
    EXPECT_EQ(exports::json_array_length("[] x"), 0u);
}

}  // namespace
