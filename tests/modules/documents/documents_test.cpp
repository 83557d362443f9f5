// The documents module over the whole API and a real documents folder: folder storage with its
// root checks (company ids and stored paths that try to leave the root, a company folder that is
// a symbolic link), the order of row and file on delete, the size limit at its edge, the type a
// download is served with whatever the row claims, the store as other modules read it, and the
// signature sniffer on its own.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "modules/documents/day_use.hpp"
#include "modules/documents/folder.hpp"
#include "modules/documents/signature.hpp"
#include "modules/documents/store.hpp"
#include "support/api_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// text, which then fails the caller's comparison.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds a form body with one part named "file". The boundary XB must match the default content
// type of send(), and the line break before the closing boundary belongs to the boundary, not to
// the data.
std::string multipart(std::string_view filename, std::string_view content_type, std::string_view data) {
    std::string body = "--XB\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + std::string(filename) +
                       "\"\r\nContent-Type: " + std::string(content_type) + "\r\n\r\n";
    body += data;
    body += "\r\n--XB--\r\n";
    return body;
}

// Sends uploads, downloads and deletes through the whole API handler and then compares three
// views: the answer, the documents row and the files on disk. Each test owns a temporary folder
// base_ with the storage root inside it as base_/root, so a file that ends up beside the root can
// be found and is cleaned up too. Documents go into the database until a test calls use_folder(),
// which has to come before the uploads it should affect.
class Documents : public ::testing::Test {
protected:
    Documents() : handler_(fixture_.handler()) {
        // The process id and the test name keep runs at the same time apart; clearing the folder
        // first removes what an aborted run with the same id left.
        base_ = fs::temp_directory_path() / ("corvanta_documents_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base_);
        root_ = base_ / "root";
        fs::create_directories(root_);
    }
    ~Documents() override {
        std::error_code ignored;
        // The overload with an error code does not throw for a failed removal, which would end the
        // process if it came out of a destructor.
        fs::remove_all(base_, ignored);
    }

    sqlite::Pool& pool() { return fixture_.pool(); }

    // Writes the two settings for the company 'default', and they take effect for uploads of other
    // companies such as acme. REPLACE lets a test call this more than once.
    void use_folder(const std::string& root) {
        apitest::exec(pool(), "INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', ?1, ?2)",
                      "document_storage", "filesystem");
        apitest::exec(pool(), "INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', ?1, ?2)",
                      "document_storage_path", root);
    }

    api::Response send(std::string method, std::string target, std::string body = {},
                       std::string content_type = "multipart/form-data; boundary=XB") {
        std::vector<std::pair<std::string, std::string>> headers{{"x-session-id", "sess-admin"}};
        // The content type is sent only with a body, so GET and DELETE requests go out without
        // one.
        if (!body.empty()) headers.emplace_back("content-type", content_type);
        auto request = apitest::make_request(std::move(method), std::move(target), std::move(headers), std::move(body));
        return handler_(request);
    }

    // The company goes into the target as given, so a caller can pass an encoded id such as
    // "a%2Fb". The declared type is always application/pdf, whatever the data is.
    api::Response upload(std::string_view company, std::string_view filename, std::string_view data) {
        return send("POST", "/api/v1/documents?company_id=" + std::string(company),
                    multipart(filename, "application/pdf", data));
    }

    std::int64_t count(const std::string& sql) {
        auto row = pool().query_optional(sql);
        EXPECT_TRUE(row.has_value() && *row) << sql;
        return (*row)->get_at<std::int64_t>(0).value();
    }

    // Lists symbolic links next to regular files. The iterator does not follow links to folders,
    // so their contents are not counted as lying below dir.
    std::vector<fs::path> files_below(const fs::path& dir) {
        std::vector<fs::path> out;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (entry.is_regular_file() || entry.is_symlink()) out.push_back(entry.path());
        }
        return out;
    }

    apitest::ApiFixture fixture_;
    api::Handler handler_;
    fs::path base_;
    fs::path root_;
};

TEST_F(Documents, FolderStorageWritesTheFileThenTheRowAndReadsItBack) {
    // The trailing slash must not end up doubled: the stored path checked below has a single one
    // before "acme".
    use_folder(root_.string() + "/");
    auto answer = upload("acme", "Factuur mei 2024 façade.pdf", "%PDF-1.4 folder");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const std::string id = Json::parse(answer.body).at("id").get<std::string>();
    // The name on disk is the document id, an underscore and the file name with its spaces
    // replaced; the "ç" stays.
    const fs::path file = root_ / "acme" / (id + "_Factuur_mei_2024_façade.pdf");
    EXPECT_EQ(read_all(file), "%PDF-1.4 folder");

    auto row = pool().query_optional("SELECT length(data), storage_path, filename FROM documents WHERE id = ?1", id);
    ASSERT_TRUE(row && *row);
    // The data column is empty because the bytes live in the file, so the content is not kept
    // twice.
    EXPECT_EQ((*row)->get_at<std::int64_t>(0).value(), 0);
    EXPECT_EQ((*row)->get_at<std::string>(1).value(), root_.string() + "/acme/" + id + "_Factuur_mei_2024_façade.pdf");
    EXPECT_EQ((*row)->get_at<std::string>(2).value(), "Factuur mei 2024 façade.pdf");

    auto download = send("GET", "/api/v1/documents/download?company_id=acme&id=" + id);
    ASSERT_EQ(download.status, 200) << download.body;
    EXPECT_EQ(download.body, "%PDF-1.4 folder");
    EXPECT_EQ(download.headers.get("content-type"), "application/pdf");
    EXPECT_EQ(download.headers.get("x-content-type-options"), "nosniff");

    // Other modules read the same content through the store; another company finds nothing.
    auto fetched = documents::store::fetch(pool(), "acme", id);
    ASSERT_TRUE(fetched.has_value() && fetched->has_value());
    EXPECT_EQ((*fetched)->content, "%PDF-1.4 folder");
    EXPECT_EQ((*fetched)->filename, "Factuur mei 2024 façade.pdf");
    auto elsewhere = documents::store::fetch(pool(), "beta", id);
    // A document of another company is not an error: the call succeeds and the optional inside is
    // empty.
    ASSERT_TRUE(elsewhere.has_value());
    EXPECT_FALSE(elsewhere->has_value());

    auto removed = send("DELETE", "/api/v1/documents/delete?company_id=acme&id=" + id);
    EXPECT_EQ(removed.status, 200);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(count("SELECT COUNT(*) FROM documents"), 0);
}

TEST_F(Documents, AFileNameOfAMebibyteIsStoredCutToTwoHundredFiftyFiveBytesWithItsExtension) {
    // Such a name was stored, answered and audited whole; on disk it could not be written at all.
    const std::string name = std::string(1 << 20, 'a') + ".pdf";
    // 251 letters and the four bytes of ".pdf" make 255.
    const std::string kept = std::string(251, 'a') + ".pdf";
    // Runs the database mode first, since use_folder() is not undone within a test.
    for (const bool in_folder : {false, true}) {
        SCOPED_TRACE(in_folder ? "folder" : "database");
        if (in_folder) use_folder(root_.string());
        auto answer = upload("acme", name, "%PDF-1.4 long");
        ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 300);
        const Json body = Json::parse(answer.body);
        EXPECT_EQ(body.at("filename"), kept);
        const std::string id = body.at("id").get<std::string>();
        auto row =
            pool().query_optional("SELECT filename, COALESCE(storage_path, '') FROM documents WHERE id = ?1", id);
        ASSERT_TRUE(row && *row);
        EXPECT_EQ((*row)->get_at<std::string>(0).value(), kept);
        const std::string path = (*row)->get_at<std::string>(1).value();
        EXPECT_EQ(path.empty(), !in_folder);
        if (in_folder) {
            const std::string disk_name = fs::path(path).filename().string();
            // The id and its underscore count towards the 255 bytes as well, so on disk the stem
            // is cut further than in the row. 255 bytes is the usual limit of a file system for
            // one name.
            EXPECT_EQ(disk_name.size(), 255U);
            EXPECT_TRUE(disk_name.starts_with(id + "_aaa")) << disk_name;
            EXPECT_TRUE(disk_name.ends_with(".pdf")) << disk_name;
            EXPECT_EQ(read_all(path), "%PDF-1.4 long");
        }
        // The cast to BLOB makes length() count bytes. MAX looks at each upload logged so far, so
        // one oversized entry from either round gives 0.
        EXPECT_EQ(count("SELECT MAX(length(CAST(details AS BLOB))) < 1000 FROM audit_log WHERE action = 'upload'"), 1);
    }
}

TEST_F(Documents, ADeclaredNameWithSeparatorsStaysInTheCompanyFolder) {
    use_folder(root_.string());
    auto answer = upload("acme", "../../x.pdf", "%PDF-1.4");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const std::string id = Json::parse(answer.body).at("id").get<std::string>();
    // Each slash becomes an underscore and the dots stay: ".._.._x.pdf" is an ordinary name that
    // leads nowhere.
    EXPECT_TRUE(fs::is_regular_file(root_ / "acme" / (id + "_.._.._x.pdf")));
    // Counted from base_ and not from the root, so a copy written two levels up would be noticed.
    EXPECT_EQ(files_below(base_).size(), 1u);
}

TEST_F(Documents, CompanyIdsThatAreNoSinglePathComponentAreRefusedBeforeAnyWrite) {
    use_folder(root_.string());
    // The encoded ids reach the module as "../../escape", "a/b" and "a\b". The backslash is
    // refused too, although it is an ordinary character in a Linux file name.
    for (const char* company : {"..", ".", "..%2F..%2Fescape", "a%2Fb", "a%5Cb"}) {
        SCOPED_TRACE(company);
        auto answer = upload(company, "x.pdf", "%PDF-1.4");
        EXPECT_EQ(answer.status, 400) << answer.body;
        EXPECT_EQ(Json::parse(answer.body).at("error_key"), "error.invalid_company_id");
    }
    EXPECT_TRUE(files_below(base_).empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM documents"), 0);
}

TEST_F(Documents, ACompanyFolderThatLinksOutOfTheRootIsNotWrittenThrough) {
    use_folder(root_.string());
    fs::create_directories(base_ / "outside");
    // The link points to an existing, writable folder, so following it would succeed; the refusal
    // has to come from noticing that the company folder leads outside the root.
    fs::create_directory_symlink(base_ / "outside", root_ / "acme");
    auto answer = upload("acme", "x.pdf", "%PDF-1.4");
    // The id "acme" itself is fine, so this is a storage failure (500) and not the invalid id
    // (400) of the test above.
    EXPECT_EQ(answer.status, 500) << answer.body;
    EXPECT_TRUE(fs::is_empty(base_ / "outside"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM documents"), 0);
}

TEST_F(Documents, AnInsertRefusedByTheCompanyTriggerLeavesNoFile) {
    use_folder(root_.string());
    // "ghost" is a valid folder name but no existing company, so the refusal comes from the
    // insert. The file is written before the row, so the upload has to take it away again.
    auto answer = upload("ghost", "x.pdf", "%PDF-1.4");
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_EQ(Json::parse(answer.body).at("error_key"), "error.invalid_company_id");
    // Names each leftover in the failure. An empty company folder may stay, because only files and
    // links are listed.
    for (const auto& file : files_below(root_)) ADD_FAILURE() << "left behind: " << file;
}

TEST_F(Documents, StoredPathsOutsideTheRootAreNeitherReadNorRemoved) {
    use_folder(root_.string());
    const fs::path secret = base_ / "secret.txt";
    std::ofstream(secret) << "secret";
    fs::create_directories(root_ / "acme");
    fs::create_directories(root_ / "beta");
    std::ofstream(root_ / "beta" / "other.pdf") << "%PDF-1.4 beta";
    fs::create_symlink(secret, root_ / "acme" / "link.pdf");
    // The first two paths lead to a file beside the root, one directly and one through "..". The
    // third lies inside the root but in the folder of beta, so a check against the root alone
    // would let acme read it.
    const std::vector<std::string> paths = {
        secret.string(), (root_ / "acme" / ".." / ".." / "secret.txt").string(),
        (root_ / "beta" / "other.pdf").string(),  // another company's folder
        "",                                       // an empty path names no file
    };
    int n = 0;
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        const std::string id = "evil" + std::to_string(n++);
        // Inserted by hand, because an upload builds its own path and offers no way to choose
        // these.
        apitest::exec(pool(),
                      "INSERT INTO documents (id, company_id, filename, mime_type, size_bytes, data, storage_path) "
                      "VALUES (?1, 'acme', 'x', 'text/plain', 0, x'', ?2)",
                      id, path);
        auto download = send("GET", "/api/v1/documents/download?company_id=acme&id=" + id);
        EXPECT_EQ(download.status, 500);
        // The error may give away neither the content of the file nor its path, and both contain
        // "secret".
        EXPECT_EQ(download.body.find("secret"), std::string::npos);
        auto removed = send("DELETE", "/api/v1/documents/delete?company_id=acme&id=" + id);
        // The delete still succeeds and removes the row; a bad path must not leave a document that
        // nobody can get rid of.
        EXPECT_EQ(removed.status, 200);
        EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE id = '" + id + "'"), 0);
    }
    // The files themselves have to be untouched after the deletes.
    EXPECT_EQ(read_all(secret), "secret");
    EXPECT_TRUE(fs::is_symlink(root_ / "acme" / "link.pdf"));
    EXPECT_EQ(read_all(root_ / "beta" / "other.pdf"), "%PDF-1.4 beta");
}

TEST_F(Documents, AFileThatHasGoneFailsTheDownloadButNotTheDelete) {
    use_folder(root_.string());
    auto answer = upload("acme", "x.pdf", "%PDF-1.4");
    ASSERT_EQ(answer.status, 200);
    const std::string id = Json::parse(answer.body).at("id").get<std::string>();
    // Removes the file without telling the module, so the row now points to nothing.
    fs::remove(root_ / "acme" / (id + "_x.pdf"));
    auto download = send("GET", "/api/v1/documents/download?company_id=acme&id=" + id);
    EXPECT_EQ(download.status, 500);
    EXPECT_EQ(Json::parse(download.body).at("error_key"), "error.storage");
    // The missing file counts as already removed, and the row goes. The second delete answers 404
    // because no row is left.
    EXPECT_EQ(send("DELETE", "/api/v1/documents/delete?company_id=acme&id=" + id).status, 200);
    EXPECT_EQ(send("DELETE", "/api/v1/documents/delete?company_id=acme&id=" + id).status, 404);
}

TEST_F(Documents, OnlyTheExactWordSelectsFolderStorage) {
    for (const char* mode : {"Filesystem", " filesystem", "database"}) {
        SCOPED_TRACE(mode);
        // The folder is configured in each round, so the mode word alone decides where the bytes
        // go.
        apitest::exec(pool(), "INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', ?1, ?2)",
                      "document_storage_path", root_.string());
        apitest::exec(pool(), "INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', ?1, ?2)",
                      "document_storage", mode);
        auto answer = upload("acme", "x.pdf", "%PDF-1.4 db");
        ASSERT_EQ(answer.status, 200);
        const std::string id = Json::parse(answer.body).at("id").get<std::string>();
        // Gives 1 only when no path is stored and the bytes are in the row; a NULL path with empty
        // data would fail too.
        EXPECT_EQ(
            count("SELECT storage_path IS NULL AND data = CAST('%PDF-1.4 db' AS BLOB) FROM documents WHERE id = '" +
                  id + "'"),
            1);
    }
    EXPECT_TRUE(files_below(root_).empty());
}

TEST_F(Documents, TheSizeLimitIsTwentyFiveMebibytesCheckedBeforeTheSignature) {
    std::string content = "%PDF-";
    // The signature counts towards the size: 5 bytes and the padding make exactly 26,214,400, the
    // largest size accepted.
    content.resize(25u * 1024 * 1024, 'x');
    auto at_limit = upload("acme", "big.pdf", content);
    EXPECT_EQ(at_limit.status, 200) << at_limit.body.substr(0, 200);

    // One byte more is refused, which pins the limit as inclusive.
    content.push_back('x');
    auto over = upload("acme", "big.pdf", content);
    EXPECT_EQ(over.status, 400);
    const Json error = Json::parse(over.body);
    EXPECT_EQ(error.at("error_key"), "error.upload.too_large");
    // The limit is passed as the text "25", not as a number.
    EXPECT_EQ(error.at("error_params"), Json({{"max_mb", "25"}}));

    content[0] = 'X';  // no signature: still the size refusal first
    EXPECT_EQ(Json::parse(upload("acme", "big.pdf", content).body).at("error_key"), "error.upload.too_large");
    // Only the upload exactly at the limit was stored.
    EXPECT_EQ(count("SELECT COUNT(*) FROM documents"), 1);
}

TEST_F(Documents, ARowOfAnotherWriterIsServedByItsBytesNotItsClaim) {
    // Rows that other subsystems insert carry whatever type they were given.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"<html><script>alert(1)</script></html>", "application/octet-stream"},
        {"<svg xmlns='http://www.w3.org/2000/svg'/>", "application/octet-stream"},
        {"\x89PNG\r\n\x1A\n....", "image/png"},
        {"", "application/octet-stream"},
    };
    int n = 0;
    for (const auto& [data, served] : rows) {
        const std::string id = "other" + std::to_string(n++);
        apitest::exec(pool(),
                      "INSERT INTO documents (id, company_id, filename, mime_type, size_bytes, data) VALUES (?1, "
                      "'acme', 'page.html', 'text/html', 0, CAST(?2 AS BLOB))",
                      id, data);
        auto download = send("GET", "/api/v1/documents/download?company_id=acme&id=" + id);
        ASSERT_EQ(download.status, 200);
        EXPECT_EQ(download.body, data);
        EXPECT_EQ(download.headers.get("content-type"), served);
        // Served as an attachment with nosniff, so a browser saves the page instead of running its
        // script.
        EXPECT_EQ(download.headers.get("content-disposition"), "attachment; filename=\"page.html\"");
        EXPECT_EQ(download.headers.get("x-content-type-options"), "nosniff");
    }
}

TEST(DocumentSignature, EachFormatByItsFirstBytesOnly) {
    using documents::DocumentFormat;
    // Several formats appear complete and one byte short, which pins how many bytes are needed: a
    // JPEG needs a fourth byte after FF D8 FF. For WEBP the four bytes after RIFF may be anything,
    // and the text after them decides. Entries with a zero byte give their length, because a plain
    // literal would end there.
    const std::vector<std::pair<std::string, std::optional<DocumentFormat>>> table = {
        {"%PDF-", DocumentFormat::Pdf},
        {"%PDF", std::nullopt},
        {std::string("\xFF\xD8\xFF\x00", 4), DocumentFormat::Jpeg},
        {"\xFF\xD8\xFF", std::nullopt},
        {"\x89PNG\r\n\x1A\n", DocumentFormat::Png},
        {"\x89PNG\r\n\x1A", std::nullopt},
        {"GIF87a", DocumentFormat::Gif},
        {"GIF89a", DocumentFormat::Gif},
        {"GIF88a", std::nullopt},
        {"RIFF\x01\x02\x03\x04WEBP", DocumentFormat::Webp},
        {"RIFF\x01\x02\x03\x04WAVE", std::nullopt},
        {"RIFF\x01\x02\x03\x04WEB", std::nullopt},
        {std::string("II*\0", 4), DocumentFormat::Tiff},
        {std::string("MM\0*", 4), DocumentFormat::Tiff},
        {"<svg>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [content, expected] : table) {
        SCOPED_TRACE(testing::PrintToString(content));
        EXPECT_EQ(documents::sniff_format(content), expected);
    }
}

TEST(DocumentSignature, DiskNamesKeepLettersAndLoseEverySeparator) {
    // Each slash, backslash, colon, control character and invalid byte becomes one underscore.
    // Letters and digits of any script stay, and so do dots, so "a\b:c" with a control byte turns
    // into "a_b_c_".
    const std::vector<std::pair<std::string, std::string>> table = {
        {"Factuur mei 2024.pdf", "Factuur_mei_2024.pdf"},
        {"façade.png", "façade.png"},
        {"../../x.pdf", ".._.._x.pdf"},
        {"a\\b:c\x01.pdf", "a_b_c_.pdf"},
        {"\xFF.pdf", "_.pdf"},
        {"Ⅻ½٣", "Ⅻ½٣"},
    };
    for (const auto& [name, expected] : table) EXPECT_EQ(documents::clean_disk_name(name), expected) << name;
}

TEST(DocumentSignature, LongFileNamesAreCutAtACodePointWithTheirExtension) {
    const std::string a250(250, 'a');
    const std::string e_acute = "\xC3\xA9";        // two bytes
    const std::string euro = "\xE2\x82\xAC";       // three bytes
    const std::string emoji = "\xF0\x9F\x98\x80";  // four bytes
    // With ".pdf" kept, 251 bytes remain for the stem. After 247 letters the four-byte emoji still
    // fits exactly; after 248 it would need 252, so it is dropped whole and the result is 252
    // bytes long, not 255.
    const struct {
        std::string name;
        std::string expected;
    } table[] = {
        {a250 + ".pdf", a250 + ".pdf"},                      // fits: unchanged
        {a250 + "aaaaaa.pdf", a250 + "a.pdf"},               // the stem is cut, the extension kept
        {a250 + "aaaaaa", a250 + "aaaaa"},                   // no extension: cut at the limit
        {a250 + e_acute + e_acute + ".pdf", a250 + ".pdf"},  // the limit falls inside é: it goes whole
        {std::string(249, 'a') + euro + "b.pdf", std::string(249, 'a') + ".pdf"},
        {std::string(248, 'a') + emoji + "b.pdf", std::string(248, 'a') + ".pdf"},
        {std::string(247, 'a') + emoji + "b.pdf", std::string(247, 'a') + emoji + ".pdf"},
        {std::string(251, 'a') + ".tar" + std::string(40, 'x'),
         std::string(251, 'a') + ".tar"},                            // too long an extension
        {"." + std::string(300, 'a'), "." + std::string(254, 'a')},  // a leading dot is no extension
        {std::string(300, 'a') + "." + euro + "pdf", std::string(248, 'a') + "." + euro + "pdf"},
        {std::string(300, '\x80'), std::string(255, '\x80')},  // no UTF-8: cut where the limit falls
    };
    for (const auto& [name, expected] : table) {
        // Shows just the last 20 bytes of the name, the part where the cases differ.
        SCOPED_TRACE(name.substr(name.size() > 20 ? name.size() - 20 : 0));
        const std::string fitted = documents::fit_file_name(name);
        EXPECT_EQ(fitted, expected);
        EXPECT_LE(fitted.size(), documents::longest_file_name);
    }
    // With a limit of 8, the extension takes four bytes and leaves "abcd".
    EXPECT_EQ(documents::fit_file_name("abcdef.pdf", 8), "abcd.pdf");
}

// The day's budget sums the sizes from an index alone: the rows that hold the files' bytes are
// never read, so an upload costs the same however many files the day already stored.
TEST_F(Documents, TheDaysSumReadsNoStoredFile) {
    auto plan = pool().query("EXPLAIN QUERY PLAN " + std::string(documents::upload_budget::documents_day_use_sql),
                             "default", "2024-03-01", "u1");
    ASSERT_TRUE(plan) << plan.error().to_string();
    ASSERT_EQ(plan->size(), 1U);
    // COVERING means that the query is answered from the index without opening the table. That
    // holds only while each column the query uses is in the index, so adding one to the query
    // needs the same change there.
    EXPECT_EQ((*plan)[0].get<std::string>("detail").value(),
              "SEARCH documents USING COVERING INDEX idx_documents_day_sizes (company_id=? AND uploaded_at>?)");
    // And what it sums is the day's: two files of one user, one of another, one the day before.
    apitest::exec(pool(),
                  "INSERT INTO documents (id, company_id, filename, mime_type, size_bytes, data, uploaded_at, "
                  "uploaded_by) VALUES ('d1', 'default', 'a.pdf', 'application/pdf', 10, x'00', '2024-03-01 08:00:00', "
                  "'u1'), ('d2', 'default', 'b.pdf', 'application/pdf', 20, x'00', '2024-03-01 09:00:00', 'u1'), "
                  "('d3', 'default', 'c.pdf', 'application/pdf', 40, x'00', '2024-03-01 10:00:00', 'u2'), "
                  "('d4', 'default', 'd.pdf', 'application/pdf', 80, x'00', '2024-02-29 23:59:59', 'u1')");
    // The day is compared as text: '2024-03-01 08:00:00' is greater than '2024-03-01', and
    // '2024-02-29 23:59:59' is not.
    auto sums = pool().query_optional(documents::upload_budget::documents_day_use_sql, "default", "2024-03-01", "u1");
    ASSERT_TRUE(sums && *sums);
    // The bytes are summed for the whole company, 10 + 20 + 40 = 70, while the 2 counts the files
    // of u1 alone.
    EXPECT_EQ((*sums)->get_at<std::int64_t>(0).value(), 70);
    EXPECT_EQ((*sums)->get_at<std::int64_t>(1).value(), 2);
}

}  // namespace
