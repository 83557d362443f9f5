// The audit file written a window of bookings at a time and spooled to a temporary file for the
// download: the same bytes as the file the export wrote whole before, a download that cannot be
// written refuses it, and the temporary file lives exactly as long as the answer.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "formats/audit_file/xaf_writer.hpp"
#include "http/spooled_download.hpp"
#include "modules/exports/audit_content.hpp"
#include "modules/exports/books_fixture.hpp"
#include "modules/exports/store.hpp"
#include "support/values.hpp"

namespace {

// The writer's input as the export gathered it whole before it streamed: every posted booking
// of the year read at once, ordered by journal and highest id, its lines read by id range and
// put in place through a map. Independent of the stream's reads, so the two check each other.
xaf::XafExport previous_input(sqlite::Pool& pool, std::string_view company, std::int32_t year) {
    auto x = exports::gather_audit_file(pool, company, year);
    EXPECT_TRUE(x) << x.error().text();
    if (!x) return {};
    x->journals.clear();
    auto journals = exports::store::journals(pool, company);
    auto transactions = exports::store::posted_transactions(pool, company, year);
    EXPECT_TRUE(journals && transactions);
    if (!journals || !transactions) return {};
    std::unordered_map<std::int64_t, std::pair<xaf::XafExportTransaction*, std::string>> slots;
    // The first row of each id, found by id: a search through the list per booking was quadratic
    // in the bookings, a sixth of the test's time.
    std::unordered_map<std::int64_t, const std::string*> currency_of;
    for (const auto& row : *transactions) currency_of.emplace(row.id, &row.currency);
    for (const auto& j : *journals) {
        xaf::XafExportJournal journal{j.id, j.description, j.journal_type, {}};
        for (const auto& t : *transactions) {
            if (t.journal_id == j.id)
                journal.transactions.push_back({t.id, t.description, t.period_number, t.date, {}, {}});
        }
        if (!journal.transactions.empty()) x->journals.push_back(std::move(journal));
    }
    for (auto& journal : x->journals) {
        for (auto& t : journal.transactions) {
            slots.emplace(t.nr, std::pair{&t, *currency_of.at(t.nr)});
        }
    }
    auto lines = exports::store::posted_lines(pool, company, year, 0, std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(lines);
    if (!lines) return {};
    for (auto& row : *lines) {
        const auto slot = slots.find(row.transaction_id);
        if (slot == slots.end()) continue;
        xaf::XafExportLine line{row.line_nr,     row.account_id,     row.description, row.doc_ref,      row.relation_id,
                                row.invoice_ref, row.effective_date, row.amount,      row.debit_credit, std::nullopt};
        if (row.base_amount) {
            line.amnt = *row.base_amount;
            if (slot->second.second != x->cur_code)
                line.currency = xaf::XafExportForeignAmount{slot->second.second, row.amount};
        }
        slot->second.first->lines.push_back(std::move(line));
    }
    return *x;
}

std::string written(const xaf::XafExport& x) {
    std::string out;
    EXPECT_TRUE(xaf::write_xaf(out, x));
    return out;
}

class AuditFileStream : public ::testing::Test {
protected:
    AuditFileStream() {
        exports_test::seed_books(fixture.pool());
        // A posted booking without lines, one in a journal the company lacks, and more bookings
        // than the stream reads at a time, in dollars every seventh with its euro amounts.
        apitest::exec(fixture.pool(),
                      "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, "
                      "date, currency, is_posted) VALUES ('acme', 11, 'VERK', 'Leeg', 2, 2024, '2024-02-12', 'EUR', "
                      "1), ('acme', 12, 'ZOEK', 'Nergens', 2, 2024, '2024-02-12', 'EUR', 1)");
        apitest::exec(fixture.pool(),
                      "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
                      "description, amount, debit_credit) VALUES ('acme', 12, 1, '1100', '2024-02-12', 'x', '1.00', "
                      "'Debit'), ('acme', 12, 2, '8000', '2024-02-12', 'x', '1.00', 'Credit')");
        apitest::exec(fixture.pool(),
                      "WITH RECURSIVE n(id) AS (SELECT 100 UNION ALL SELECT id + 1 FROM n WHERE id < 20149) "
                      "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, "
                      "date, currency, is_posted) SELECT 'acme', id, 'MEMO', 'Memo ' || id, 1 + id % 2, 2024, "
                      "'2024-01-' || printf('%02d', 1 + id % 28), CASE WHEN id % 7 = 0 THEN 'USD' ELSE 'EUR' END, 1 "
                      "FROM n");
        apitest::exec(fixture.pool(),
                      "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
                      "description, amount, debit_credit, base_amount) SELECT 'acme', t.id, side.nr, side.account, "
                      "t.date, 'regel ' || side.nr, printf('%d.%02d', t.id % 500, t.id % 100), side.dc, CASE WHEN "
                      "t.currency = 'USD' THEN printf('%d.%02d', t.id % 400, t.id % 100) END FROM transactions t, "
                      "(SELECT 1 AS nr, '1100' AS account, 'Debit' AS dc UNION ALL SELECT 2, '8000', 'Credit') AS side "
                      "WHERE t.company_id = 'acme' AND t.journal_id = 'MEMO'");
    }
    apitest::ApiFixture fixture;
};

TEST_F(AuditFileStream, EveryWayOfWritingTheFileGivesThePreviousWholeFileByteForByte) {
    const std::string expected = written(previous_input(fixture.pool(), "acme", 2024));
    ASSERT_NE(expected.find("<desc>Leeg</desc>"), std::string::npos) << "a booking without lines still stands";
    ASSERT_EQ(expected.find("Nergens"), std::string::npos) << "a booking outside the company's journals does not";

    auto whole = exports::build_audit_file(fixture.pool(), "acme", 2024);
    ASSERT_TRUE(whole) << whole.error().text();
    EXPECT_TRUE(*whole == expected) << "build_audit_file";

    auto gathered = exports::gather_audit_file(fixture.pool(), "acme", 2024);
    ASSERT_TRUE(gathered);
    EXPECT_TRUE(written(*gathered) == expected) << "gather_audit_file and write_xaf";

    api::SpooledDownload in_memory(std::size_t{1} << 30);
    ASSERT_TRUE(exports::write_audit_file(fixture.pool(), "acme", 2024, in_memory, 64 << 10));
    EXPECT_FALSE(in_memory.spilled());
    api::Response from_memory;
    in_memory.answer(from_memory);
    EXPECT_TRUE(from_memory.body == expected) << "write_audit_file in memory";

    // The download: past its memory limit the file goes to a temporary file, which the answer
    // holds and which is gone with it.
    api::SpooledDownload download(1 << 20, ::testing::TempDir());
    ASSERT_TRUE(exports::write_audit_file(fixture.pool(), "acme", 2024, download, 64 << 10));
    EXPECT_TRUE(download.spilled());
    std::string path;
    {
        api::Response response;
        download.answer(response);
        ASSERT_TRUE(response.file);
        path = response.file->path;
        EXPECT_EQ(response.file->length, expected.size());
        EXPECT_TRUE(response.body.empty());
        const std::string bytes = test_support::read_file(path);
        ASSERT_EQ(bytes.size(), response.file->offset + response.file->length) << "the room in front is all it skips";
        EXPECT_LT(response.file->offset, 256u);
        EXPECT_TRUE(bytes.substr(response.file->offset) == expected) << "the spooled download";
        const api::Response moved = std::move(response);
        EXPECT_TRUE(std::filesystem::exists(path)) << "a moved answer still holds its file";
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << "the file goes with the answer";
}

TEST_F(AuditFileStream, ADownloadThatCannotBeWrittenAndEmptyBooksAreRefused) {
    api::SpooledDownload nowhere(4096, "/nonexistent-folder-for-the-test");
    auto unwritable = exports::write_audit_file(fixture.pool(), "acme", 2024, nowhere, 4096);
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().kind(), core::DomainError::Kind::Storage);
    EXPECT_NE(unwritable.error().text().find("download spool: "), std::string::npos) << unwritable.error().text();

    struct Case {
        const char* company;
        std::int32_t year;
        const char* error;
    };
    apitest::exec(fixture.pool(), "INSERT INTO companies (id, name) VALUES ('leeg', 'Leeg')");
    const Case cases[] = {
        {"leeg", 2024, "error.xaf.no_accounts"},
        {"acme", 1999, "error.xaf.no_lines|year=1999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        api::SpooledDownload download(4096, ::testing::TempDir());
        auto written = exports::write_audit_file(fixture.pool(), c.company, c.year, download);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().text(), c.error);
    }
}

}  // namespace
