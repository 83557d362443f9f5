/*
 * Spreadsheet fixtures are made in two steps: workbook_entries turns sheet bodies into a list of
 * named parts, and zip_archive packs such a list into bytes. Because the list is an ordinary
 * vector, a test can drop or add parts between the two steps, or pack a list of its own. Sheet
 * names, sheet bodies, shared strings and styles are pasted in as they are, without escaping or
 * checking, so a test can also build malformed parts. The functions share no state.
 */
#pragma once
// Builds small zip archives in memory with libzip, for spreadsheet fixtures made in the tests
// (and by the fuzz harness): every entry given by name and content, deflated.

#include <zip.h>

#include <string>
#include <utility>
#include <vector>

namespace test_support {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The archive of `entries` in order; empty on a libzip failure (the tests then fail on it).
inline std::string zip_archive(const Entries& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (target == nullptr) return {};
    // Closing the archive gives up its hold on the source. This extra reference keeps the buffer
    // alive so that the finished bytes can be read from it afterwards.
    zip_source_keep(target);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        zip_source_free(target);
        return {};
    }
    for (const auto& [name, content] : entries) {
        // The source only points at the string's bytes, and the final 0 tells libzip not to free
        // them. They are read when the archive is closed, so `entries` must stay unchanged until
        // then.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        // Once added, the source belongs to the archive; when adding fails it is still ours and
        // has to be freed. A name that occurs twice replaces the earlier entry instead of failing.
        if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(source);
            zip_discard(archive);
            zip_source_free(target);
            return {};
        }
    }
    // Compression and writing happen in this call. When it fails the archive stays open, so it
    // still has to be discarded.
    if (zip_close(archive) < 0) {
        zip_discard(archive);
        zip_source_free(target);
        return {};
    }
    std::string out;
    if (zip_source_open(target) == 0) {
        // The size is found by seeking to the end, after which the position must go back to the
        // start or the read would return nothing.
        zip_source_seek(target, 0, SEEK_END);
        const zip_int64_t size = zip_source_tell(target);
        zip_source_seek(target, 0, SEEK_SET);
        if (size > 0) {
            out.resize(static_cast<std::size_t>(size));
            const zip_int64_t got = zip_source_read(target, out.data(), out.size());
            // The string is cut to what was really read, and a read error leaves it empty, which
            // callers see as failure.
            out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        }
        zip_source_close(target);
    }
    zip_source_free(target);
    zip_error_fini(&error);
    return out;
}

// The parts of a minimal workbook around the given sheets (names and sheet XML bodies of
// <sheetData>), with the shared strings and styles parts when not empty.
inline Entries workbook_entries(const std::vector<std::pair<std::string, std::string>>& sheets,
                                const std::string& shared_strings = {}, const std::string& styles = {},
                                bool date1904 = false) {
    Entries entries;
    entries.emplace_back("[Content_Types].xml",
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
                         "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
                         "Extension=\"xml\" ContentType=\"application/xml\"/></Types>");
    entries.emplace_back("_rels/.rels",
                         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                         "<Relationship Id=\"rId1\" "
                         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
                         "Target=\"xl/workbook.xml\"/></Relationships>");
    std::string workbook =
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
    // The element is written only when asked for, so other workbooks rely on the default 1900 date
    // system.
    if (date1904) workbook += "<workbookPr date1904=\"1\"/>";
    workbook += "<sheets>";
    std::string rels = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    const std::string type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        // Sheet numbers start at 1, so the first sheet gets sheetId 1, rId1 and sheet1.xml. The
        // same rId in workbook and relationships is what links the name to its part.
        const std::string n = std::to_string(i + 1);
        workbook += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + type + "worksheet\" Target=\"worksheets/sheet" + n +
                ".xml\"/>";
        entries.emplace_back("xl/worksheets/sheet" + n + ".xml",
                             "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                             "<sheetData>" +
                                 sheets[i].second + "</sheetData></worksheet>");
    }
    workbook += "</sheets></workbook>";
    if (!shared_strings.empty()) {
        // Letters after rId keep the ids of this part and the styles part from clashing with the
        // numbered sheet ids.
        rels += "<Relationship Id=\"rIdS\" Type=\"" + type + "sharedStrings\" Target=\"sharedStrings.xml\"/>";
        entries.emplace_back(
            "xl/sharedStrings.xml",
            "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + shared_strings + "</sst>");
    }
    if (!styles.empty()) {
        // This target is an absolute path, while the others are relative to xl/, so a reader has
        // to resolve both forms.
        rels += "<Relationship Id=\"rIdT\" Type=\"" + type + "styles\" Target=\"/xl/styles.xml\"/>";
        entries.emplace_back("xl/styles.xml",
                             "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
                                 styles + "</styleSheet>");
    }
    rels += "</Relationships>";
    // The workbook part and its relationships can only be added now, because the loop and the
    // optional parts above were still extending their text. In the archive they therefore follow
    // the sheets.
    entries.emplace_back("xl/workbook.xml", workbook);
    entries.emplace_back("xl/_rels/workbook.xml.rels", rels);
    return entries;
}

}  // namespace test_support
