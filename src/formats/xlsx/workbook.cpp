/*
 * Unpacks an xlsx package with libzip and reads its XML parts as event streams into a dense grid
 * of typed cells. Workbook::open follows the relations from the package root to the workbook part
 * and from there to the sheets, shared strings and styles, and keeps what later reads need: sheet
 * paths, the string table, the date flag per style and the date system. Workbook::read_sheet opens
 * the archive again over the book's own copy of the bytes, gathers placed cells and then lays them
 * out over the used area. Limits on entries, unpacked bytes, cells and rows are checked along the
 * way, and failures come back as texts.
 */
#include "formats/xlsx/workbook.hpp"

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <utility>

#include "formats/xml/reader.hpp"

namespace formats::xlsx {

namespace {

// The largest row and column numbers the format allows (1,048,576 rows, columns A to XFD).
constexpr std::uint32_t format_rows = 1'048'576;
// XFD in base 26 with A = 1 is 24 * 676 + 6 * 26 + 4 = 16,384.
constexpr std::uint32_t format_columns = 16'384;

// Discarding closes the archive without writing anything back, and also releases the source the
// archive took over.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// Copies the message, because libzip's string belongs to the error object. Call it before
// zip_error_fini.
std::string zip_error_text(zip_error_t* error) {
    std::string text = zip_error_strerror(error);
    return text;
}

// The archive over `bytes` (not copied: the bytes must outlive it), with its entry count checked.
std::expected<Archive, std::string> open_archive(std::string_view bytes, const Limits& limits) {
    // libzip takes no bytes for an archive without entries; an upload of nothing is no workbook.
    if (bytes.empty()) return std::unexpected("not a zip archive: no bytes");
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer: the bytes stay the caller's and are read in
    // place.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        std::string text = "not a zip archive: " + zip_error_text(&error);
        zip_error_fini(&error);
        return std::unexpected(std::move(text));
    }
    zip_t* raw = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (raw == nullptr) {
        // The archive takes over the source only when opening succeeds; after a failure it is
        // still ours to free.
        zip_source_free(source);
        std::string text = "not a zip archive: " + zip_error_text(&error);
        zip_error_fini(&error);
        return std::unexpected(std::move(text));
    }
    zip_error_fini(&error);
    // Owned from here on, so the early return below closes the archive too.
    Archive archive(raw);
    const zip_int64_t entries = zip_get_num_entries(raw, 0);
    // The sign is tested first, since a negative count cast to unsigned would turn into a huge
    // number.
    if (entries < 0 || static_cast<std::uint64_t>(entries) > limits.max_entries) {
        return std::unexpected("too many entries in the archive (" + std::to_string(entries) + ", at most " +
                               std::to_string(limits.max_entries) + ")");
    }
    return archive;
}

// The unpacked bytes of entry `name`, or nullopt when the archive has no such entry. Counted as
// read: more than max_entry_bytes, or more than `budget` left of the total, fails the read.
std::expected<std::optional<std::string>, std::string> read_entry(zip_t* archive, std::string_view name,
                                                                  const Limits& limits, std::size_t& used) {
    // libzip wants a null-terminated name, which a string_view does not promise.
    const std::string path(name);
    const zip_int64_t index = zip_name_locate(archive, path.c_str(), 0);
    // A missing entry is a value, not an error: the caller decides whether the part is optional.
    if (index < 0) return std::optional<std::string>{};
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0));
    if (!file) return std::unexpected("cannot open entry " + path + ": " + zip_strerror(archive));
    std::string out;
    char buffer[16384];
    while (true) {
        const zip_int64_t got = zip_fread(file.get(), buffer, sizeof buffer);
        if (got < 0) return std::unexpected("cannot read entry " + path + ": " + zip_file_strerror(file.get()));
        if (got == 0) break;
        const auto n = static_cast<std::size_t>(got);
        // Both limits are tested before the chunk is appended, so out never grows past
        // max_entry_bytes. What counts is the bytes that really come out, not a size the archive
        // declares.
        if (out.size() + n > limits.max_entry_bytes) {
            return std::unexpected("entry " + path + " is larger than " + std::to_string(limits.max_entry_bytes) +
                                   " bytes unpacked");
        }
        if (used + n > limits.max_total_bytes) {
            return std::unexpected("the workbook is larger than " + std::to_string(limits.max_total_bytes) +
                                   " bytes unpacked");
        }
        // used belongs to the caller and runs on from entry to entry, which makes max_total_bytes
        // a limit over several parts together.
        used += n;
        out.append(buffer, n);
    }
    return std::optional<std::string>(std::move(out));
}

// Matches on the local name, so the namespace prefix does not matter, and the first match wins. An
// absent attribute and an empty one both give an empty view. Callers copy the view into a string
// when the value must outlive the event.
std::string_view attribute(const xml::Event& event, std::string_view local) {
    for (const auto& a : event.attributes) {
        if (xml::local_name(a.name) == local) return a.value;
    }
    return {};
}

// Tells an absent attribute from an empty one, which attribute() cannot do.
bool has_attribute(const xml::Event& event, std::string_view local) {
    return std::ranges::any_of(event.attributes, [&](const auto& a) { return xml::local_name(a.name) == local; });
}

// With an empty part name the message is the bare error text, without a byte position.
std::string xml_fault(std::string_view part, const xml::Error& error) {
    return part.empty() ? error.text
                        : std::string(part) + ": " + error.text + " at byte " + std::to_string(error.position);
}

// The directory of a part name with its trailing slash ("xl/workbook.xml" -> "xl/").
std::string directory_of(std::string_view part) {
    // A name without a slash lies at the root and gives "", so that base + name still works.
    const auto slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// A relation target resolved against the directory of its source part: "/xl/a.xml" is absolute,
// "worksheets/sheet1.xml" relative; "." and ".." segments are folded.
std::string resolve_target(std::string_view base_directory, std::string_view target) {
    // With base "xl/" and target "../xl/./styles.xml" the joined text is "xl/../xl/./styles.xml",
    // which folds to "xl/styles.xml". The result has no leading slash, in line with how entries
    // are named in the archive.
    std::string joined =
        target.starts_with('/') ? std::string(target.substr(1)) : std::string(base_directory) + std::string(target);
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= joined.size()) {
        auto end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        const std::string segment = joined.substr(start, end - start);
        if (segment == "..") {
            // A ".." at the root has nothing to remove and is dropped, so the path cannot climb
            // above the archive.
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        // Moves past the slash. After the last segment start becomes size + 1, which ends the
        // loop.
        start = end + 1;
    }
    std::string out;
    for (const auto& s : segments) {
        if (!out.empty()) out += '/';
        out += s;
    }
    return out;
}

// The part the package's root relations name as the office document, "xl/workbook.xml" when
// the relations are absent.
std::expected<std::string, std::string> workbook_path(zip_t* archive, const Limits& limits, std::size_t& used) {
    auto rels = read_entry(archive, "_rels/.rels", limits, used);
    if (!rels) return std::unexpected(rels.error());
    if (!*rels) return std::string("xl/workbook.xml");
    xml::Reader reader(**rels);
    while (true) {
        auto event = reader.next();
        if (!event) return std::unexpected(xml_fault("_rels/.rels", event.error()));
        if (event->kind == xml::EventKind::Eof) break;
        // The type is compared by its ending because the front of the URI differs between the
        // transitional and the strict variant of the format. The first match wins.
        if (event->kind == xml::EventKind::Start && xml::local_name(event->name) == "Relationship" &&
            attribute(*event, "Type").ends_with("/officeDocument")) {
            return resolve_target("", attribute(*event, "Target"));
        }
    }
    // Relations that name no office document get the same conventional path as absent relations.
    return std::string("xl/workbook.xml");
}

// The text of a <t> element whose Start was just read, up to its End, with its whitespace kept:
// runs of rich text meet at spaces the reader's text rules would trim ("Correctie " and
// "beginbalans"). Falls back to the reader's text when the element holds markup (CDATA).
xml::Result<std::string> read_text_element(xml::Reader& reader, std::string_view document) {
    // The reader stands right behind the start tag here. document must be the very text the reader
    // was built on, because its positions are used as offsets into it.
    const std::size_t begin = reader.position();
    std::string trimmed;
    while (true) {
        auto event = reader.next();
        if (!event) return std::unexpected(event.error());
        if (event->kind == xml::EventKind::Text) {
            trimmed += event->text;
        } else if (event->kind == xml::EventKind::End) {
            // Nested elements are skipped whole below, so the first End met is that of the text
            // element itself.
            const std::size_t end = event->position;
            // An element without content has no bytes between its tags.
            if (end <= begin) return std::string();
            const std::string_view raw = document.substr(begin, end - begin);
            if (raw.find('<') != std::string_view::npos) return trimmed;
            // The raw slice still holds entities such as &amp;, so it is unescaped here; the
            // reader's own text has already been trimmed.
            return xml::unescape(raw, begin);
        } else if (event->kind == xml::EventKind::Start) {
            // Nested markup inside a text run is not part of the format; pass over it.
            auto skipped = reader.skip_element();
            if (!skipped) return std::unexpected(skipped.error());
        } else {
            return trimmed;
        }
    }
}

// A sheet as the workbook part lists it. The relation id is turned into a part path only once the
// relations have been read.
struct SheetEntry {
    std::string name;
    std::string relation;
};

// The text of a shared-string item: every <t> of the item, phonetic runs (<rPh>) left out.
std::expected<std::vector<std::string>, std::string> read_shared_strings(std::string_view document,
                                                                         const Limits& limits) {
    // A cell refers to a string by its position in this list, so an item without text must still
    // be stored, as an empty string. Leaving it out would shift the strings after it.
    std::vector<std::string> strings;
    xml::Reader reader(document);
    bool in_item = false;
    std::size_t phonetic_depth = 0;
    std::string current;
    while (true) {
        auto event = reader.next();
        if (!event) return std::unexpected(xml_fault("shared strings", event.error()));
        if (event->kind == xml::EventKind::Eof) break;
        const auto local = xml::local_name(event->name);
        if (event->kind == xml::EventKind::Start) {
            if (local == "si") {
                in_item = true;
                current.clear();
            } else if (local == "rPh") {
                // Phonetic runs hold <t> elements of their own; the depth keeps their text out of
                // the string.
                ++phonetic_depth;
            } else if (local == "t" && in_item && phonetic_depth == 0) {
                auto text = read_text_element(reader, document);
                if (!text) return std::unexpected(xml_fault("shared strings", text.error()));
                // Rich text splits one string over several runs, each with its own <t>, so the
                // pieces are added up until the item ends.
                current += *text;
            }
        } else if (event->kind == xml::EventKind::End) {
            if (local == "si" && in_item) {
                if (strings.size() >= limits.max_shared_strings) {
                    return std::unexpected("more than " + std::to_string(limits.max_shared_strings) +
                                           " shared strings");
                }
                strings.push_back(std::move(current));
                // A moved-from string has no promised content, so it is cleared before reuse.
                current.clear();
                in_item = false;
            } else if (local == "rPh" && phonetic_depth > 0) {
                --phonetic_depth;
            }
        }
    }
    return strings;
}

// Per cell style (cellXfs order): whether its number format is a date or time.
std::expected<std::vector<bool>, std::string> read_date_styles(std::string_view document, const Limits& limits) {
    // Formats and styles are gathered first and joined after the loop, so their order in the
    // document does not matter.
    std::vector<std::pair<std::uint32_t, bool>> custom;
    std::vector<std::uint32_t> style_formats;
    xml::Reader reader(document);
    bool in_cell_xfs = false;
    while (true) {
        auto event = reader.next();
        if (!event) return std::unexpected(xml_fault("styles", event.error()));
        if (event->kind == xml::EventKind::Eof) break;
        const auto local = xml::local_name(event->name);
        if (event->kind == xml::EventKind::Start) {
            if (local == "numFmt") {
                std::uint32_t id = 0;
                const auto text = attribute(*event, "numFmtId");
                // from_chars leaves id alone when it fails, so a missing or unreadable id stays 0,
                // which is outside both built-in date ranges.
                std::from_chars(text.data(), text.data() + text.size(), id);
                custom.emplace_back(id, is_date_format(attribute(*event, "formatCode")));
            } else if (local == "cellXfs") {
                // Only the xf elements inside cellXfs count. The styles part holds others, in
                // cellStyleXfs for one, and counting those would shift the positions that cells
                // refer to.
                in_cell_xfs = true;
            } else if (local == "xf" && in_cell_xfs) {
                if (style_formats.size() >= limits.max_cells) return std::unexpected("too many cell styles");
                std::uint32_t id = 0;
                const auto text = attribute(*event, "numFmtId");
                std::from_chars(text.data(), text.data() + text.size(), id);
                style_formats.push_back(id);
            }
        } else if (event->kind == xml::EventKind::End && local == "cellXfs") {
            in_cell_xfs = false;
        }
    }
    std::vector<bool> dates;
    dates.reserve(style_formats.size());
    for (const std::uint32_t id : style_formats) {
        // The built-in formats 14 to 22 and 45 to 47 are dates and times; a custom format with
        // the same id overrides them.
        bool date = (id >= 14 && id <= 22) || (id >= 45 && id <= 47);
        for (const auto& [custom_id, custom_date] : custom) {
            // No break here: of several custom formats with the same id the last one decides.
            if (custom_id == id) date = custom_date;
        }
        dates.push_back(date);
    }
    return dates;
}

// A cell reference "B12" as 0-based (row, column); nullopt when malformed or out of the format's range.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_reference(std::string_view reference) {
    std::size_t i = 0;
    std::uint64_t column = 0;
    while (i < reference.size() && reference[i] >= 'A' && reference[i] <= 'Z') {
        // Letters count from A = 1, so "AA" is 1 * 26 + 1 = 27, which is column 26 counted from 0.
        column = column * 26 + static_cast<std::uint64_t>(reference[i] - 'A' + 1);
        // Testing after each letter, and below after each digit, keeps a long reference from
        // overflowing.
        if (column > format_columns) return std::nullopt;
        ++i;
    }
    // Both parts are required: "12" has no letters and "B" has no digits.
    if (i == 0 || i == reference.size()) return std::nullopt;
    std::uint64_t row = 0;
    for (; i < reference.size(); ++i) {
        if (reference[i] < '0' || reference[i] > '9') return std::nullopt;
        row = row * 10 + static_cast<std::uint64_t>(reference[i] - '0');
        if (row > format_rows) return std::nullopt;
    }
    // Rows are numbered from 1; row 0 would wrap around in the subtraction below.
    if (row == 0) return std::nullopt;
    return std::pair{static_cast<std::uint32_t>(row - 1), static_cast<std::uint32_t>(column - 1)};
}

// Accepts surrounding white space and exponents ("1.5E3" is 1500), but the whole text has to be
// the number: "12abc" gives nullopt.
std::optional<double> parse_number(std::string_view text) {
    while (!text.empty() &&
           (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    // from_chars does not take a leading plus sign.
    if (text.starts_with('+')) text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also takes "nan" and "inf", which the format never writes for a number.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// A cell with its 0-based place in the sheet. Cells are held as a list until the extent of the
// used area is known.
struct PlacedCell {
    std::uint32_t row;
    std::uint32_t column;
    Cell cell;
};

}  // namespace

std::optional<core::Date> Cell::date() const {
    // The bounds also keep the cast to an integer below well within range.
    if (kind != CellKind::DateTime || !std::isfinite(number) || number < 0 || number > 3'000'000) return std::nullopt;
    auto whole = static_cast<std::int64_t>(std::floor(number));
    // A time that rounds up to midnight belongs to the next day: for 45291.999999 the fraction
    // gives 86,399.91 seconds, rounded to 86,400, so the day becomes 45292.
    if (seconds_of_day() == std::optional<std::int32_t>(86'400)) ++whole;
    // The two date systems lie 25,569 - 24,107 = 1,462 days apart, and the 1904 one has no false
    // leap day to correct.
    if (date1904) return core::Date::from_days_checked(whole - 24'107);
    // The 1900 system counts a 29 February 1900 that never was (serial 60): serials below it
    // are one day later than the count says; serial 0 is "0 January 1900" and has no date.
    if (whole == 0 || whole == 60) return std::nullopt;
    // Closes the gap left by serial 60: 59 becomes 60 and gives -25,509, while 61 gives -25,508,
    // so 28 February and 1 March 1900 are neighbours.
    if (whole < 60) ++whole;
    return core::Date::from_days_checked(whole - 25'569);
}

// The result runs from 0 to 86,400 inclusive. The top value is midnight at the end of the day,
// which date() has already counted into the next day. Taking the floor keeps the fraction from
// being negative for negative serials.
std::optional<std::int32_t> Cell::seconds_of_day() const {
    if (kind != CellKind::DateTime || !std::isfinite(number)) return std::nullopt;
    const double fraction = number - std::floor(number);
    return static_cast<std::int32_t>(std::llround(fraction * 86'400.0));
}

// Looks for a date or time letter that is not literal text: "yyyy-mm-dd" and "[h]:mm" are dates,
// while 0.00" days" is not, because its letters stand in quotes.
bool is_date_format(std::string_view code) {
    bool quoted = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (quoted) {
            if (c == '"') quoted = false;
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;  // the next character is shown as it is, or is padding
        } else if (c == '[') {
            const auto close = code.find(']', i);
            // A bracket that is never closed ends the scan, and the format counts as a plain
            // number.
            if (close == std::string_view::npos) return false;
            const std::string_view inside = code.substr(i + 1, close - i - 1);
            // Elapsed time ([h], [mm], [ss]) is time; colours, conditions and locales are not.
            if (!inside.empty() && inside.find_first_not_of("hHmMsS") == std::string_view::npos) return true;
            // Skips the bracket's content; without this the "d" in "[Red]0.00" would turn a number
            // into a date.
            i = close;
        } else {
            switch (c) {
                case 'd':
                case 'D':
                case 'm':
                case 'M':
                case 'y':
                case 'Y':
                case 'h':
                case 'H':
                case 's':
                case 'S': return true;
                default: break;
            }
        }
    }
    return false;
}

std::expected<Workbook, std::string> Workbook::open(std::string_view bytes, const Limits& limits) {
    Workbook book;
    // The copy comes first and the archive is opened over it, so the caller's bytes are not needed
    // after open returns.
    book.bytes_.assign(bytes);
    book.limits_ = limits;
    auto archive = open_archive(book.bytes_, limits);
    if (!archive) return std::unexpected(archive.error());
    zip_t* zip = archive->get();
    // One running count for the parts read in this call; each read_entry below adds to it.
    std::size_t used = 0;

    auto main_path = workbook_path(zip, limits, used);
    if (!main_path) return std::unexpected(main_path.error());
    auto workbook = read_entry(zip, *main_path, limits, used);
    if (!workbook) return std::unexpected(workbook.error());
    if (!*workbook) return std::unexpected("no workbook part " + *main_path + " in the archive");

    std::vector<SheetEntry> sheets;
    {
        xml::Reader reader(**workbook);
        while (true) {
            auto event = reader.next();
            if (!event) return std::unexpected(xml_fault(*main_path, event.error()));
            if (event->kind == xml::EventKind::Eof) break;
            if (event->kind != xml::EventKind::Start) continue;
            const auto local = xml::local_name(event->name);
            if (local == "sheet") {
                // A sheet is normally an entry of its own, so the entry limit also bounds the list
                // of sheets.
                if (sheets.size() >= limits.max_entries) return std::unexpected("too many sheets");
                // The relation id is r:id; the prefix varies between writers, the local name does not.
                sheets.push_back({std::string(attribute(*event, "name")), std::string(attribute(*event, "id"))});
            } else if (local == "workbookPr") {
                const auto flag = attribute(*event, "date1904");
                // Decides how date serials are counted; without the attribute the 1900 system
                // applies.
                book.date1904_ = flag == "1" || flag == "true";
            }
        }
    }

    const std::string base = directory_of(*main_path);
    // For "xl/workbook.xml" this gives "xl/_rels/workbook.xml.rels".
    const std::string rels_path = base + "_rels/" + main_path->substr(base.size()) + ".rels";
    auto rels = read_entry(zip, rels_path, limits, used);
    if (!rels) return std::unexpected(rels.error());
    std::vector<std::pair<std::string, std::string>> targets;
    std::string shared_path;
    std::string styles_path;
    if (*rels) {
        xml::Reader reader(**rels);
        while (true) {
            auto event = reader.next();
            if (!event) return std::unexpected(xml_fault(rels_path, event.error()));
            if (event->kind == xml::EventKind::Eof) break;
            if (event->kind != xml::EventKind::Start || xml::local_name(event->name) != "Relationship") continue;
            // An external target lies outside the archive, so it must not be taken for a part
            // name.
            if (has_attribute(*event, "TargetMode") && attribute(*event, "TargetMode") == "External") continue;
            const std::string target = resolve_target(base, attribute(*event, "Target"));
            const auto type = attribute(*event, "Type");
            // Targets that open needs itself are picked by type; sheets are found by relation id
            // further down.
            if (type.ends_with("/sharedStrings")) shared_path = target;
            if (type.ends_with("/styles")) styles_path = target;
            if (targets.size() >= limits.max_entries) return std::unexpected("too many workbook relations");
            targets.emplace_back(std::string(attribute(*event, "Id")), target);
        }
    }
    // Writers that leave the relations out still use the conventional names.
    if (!*rels) {
        shared_path = base + "sharedStrings.xml";
        styles_path = base + "styles.xml";
    }

    for (std::size_t i = 0; i < sheets.size(); ++i) {
        std::string path;
        for (const auto& [id, target] : targets) {
            if (id == sheets[i].relation) path = target;
        }
        // Guesses the path from the sheet's position only when there is no relations part. With
        // relations present, an id that is not found leaves the path empty.
        if (path.empty() && !*rels) path = base + "worksheets/sheet" + std::to_string(i + 1) + ".xml";
        book.names_.push_back(std::move(sheets[i].name));
        // Names and paths are added in pairs, even when the path is empty, so that one index
        // serves both. read_sheet reports the empty path, and the other sheets stay readable.
        book.sheet_paths_.push_back(std::move(path));
    }

    if (!shared_path.empty()) {
        auto shared = read_entry(zip, shared_path, limits, used);
        if (!shared) return std::unexpected(shared.error());
        // A workbook without this part is accepted with an empty table; a cell that then refers to
        // a shared string fails in read_sheet.
        if (*shared) {
            auto strings = read_shared_strings(**shared, limits);
            if (!strings) return std::unexpected(strings.error());
            book.shared_strings_ = std::move(*strings);
        }
    }
    if (!styles_path.empty()) {
        auto styles = read_entry(zip, styles_path, limits, used);
        if (!styles) return std::unexpected(styles.error());
        // Without styles there are no date flags, and numbers in the sheets stay plain numbers.
        if (*styles) {
            auto dates = read_date_styles(**styles, limits);
            if (!dates) return std::unexpected(dates.error());
            book.date_styles_ = std::move(*dates);
        }
    }
    // Kept as the starting count for read_sheet, so a sheet shares the total with the parts read
    // here.
    book.opened_bytes_ = used;
    return book;
}

std::expected<Range, std::string> Workbook::read_sheet(std::size_t index) const {
    if (index >= sheet_paths_.size()) {
        return std::unexpected("no sheet " + std::to_string(index) + " (the workbook has " +
                               std::to_string(sheet_paths_.size()) + ")");
    }
    const std::string& path = sheet_paths_[index];
    if (path.empty()) return std::unexpected("sheet " + names_[index] + " names no part");
    auto archive = open_archive(bytes_, limits_);
    if (!archive) return std::unexpected(archive.error());
    // Works on a local copy of the count, as the method is const: each call has the full
    // remainder, and sheets read one after another do not add up.
    std::size_t used = opened_bytes_;
    auto document = read_entry(archive->get(), path, limits_, used);
    if (!document) return std::unexpected(document.error());
    if (!*document) return std::unexpected("no sheet part " + path + " in the archive");

    std::vector<PlacedCell> cells;
    xml::Reader reader(**document);
    bool in_data = false;
    // Both start one before the first position, so that a row or cell without a reference can
    // simply move on by one.
    std::int64_t row = -1;
    std::int64_t column = -1;
    std::size_t cell_elements = 0;
    // The cell being read: its place, type, style and the texts of <v> and <is>.
    struct Pending {
        std::uint32_t row = 0;
        std::uint32_t column = 0;
        std::string type;
        std::size_t style = 0;
        std::optional<std::string> value;
        std::optional<std::string> inline_text;
    };
    std::optional<Pending> pending;
    std::size_t phonetic_depth = 0;

    while (true) {
        auto event = reader.next();
        if (!event) return std::unexpected(xml_fault("", event.error()));
        if (event->kind == xml::EventKind::Eof) break;
        const auto local = xml::local_name(event->name);
        if (event->kind == xml::EventKind::Start) {
            if (local == "sheetData") {
                in_data = true;
            } else if (!in_data) {
                continue;
            } else if (local == "row") {
                const auto r = attribute(*event, "r");
                if (!r.empty()) {
                    std::uint64_t number = 0;
                    const auto [end, ec] = std::from_chars(r.data(), r.data() + r.size(), number);
                    if (ec != std::errc() || end != r.data() + r.size() || number == 0 || number > format_rows) {
                        return std::unexpected("row number " + std::string(r) + " out of range");
                    }
                    // A row number sets the position and rows without one count on from it: after
                    // r="5" (index 4) the next row without a number gets index 5.
                    row = static_cast<std::int64_t>(number - 1);
                } else {
                    ++row;
                }
                // The explicit number was tested above; this catches counting on past the last
                // row.
                if (row >= static_cast<std::int64_t>(format_rows)) return std::unexpected("row out of range");
                column = -1;
            } else if (local == "c") {
                // Counts elements, blank ones included, so the work is bounded before the used
                // area is known.
                if (++cell_elements > limits_.max_cells) {
                    return std::unexpected("more than " + std::to_string(limits_.max_cells) + " cells in the sheet");
                }
                Pending p;
                const auto reference = attribute(*event, "r");
                if (!reference.empty()) {
                    const auto place = parse_reference(reference);
                    if (!place) return std::unexpected("cell reference " + std::string(reference) + " out of range");
                    p.row = place->first;
                    p.column = place->second;
                    // The cell's own reference overrides the enclosing row element, and later
                    // cells without a reference follow it.
                    row = place->first;
                } else {
                    // Covers a cell that comes before any row element.
                    if (row < 0) row = 0;
                    if (column + 1 >= static_cast<std::int64_t>(format_columns)) {
                        return std::unexpected("column out of range in row " + std::to_string(row + 1));
                    }
                    p.row = static_cast<std::uint32_t>(row);
                    p.column = static_cast<std::uint32_t>(column + 1);
                }
                // The next cell without a reference goes one to the right: after "C2" it lands in
                // D2.
                column = p.column;
                p.type = std::string(attribute(*event, "t"));
                const auto style = attribute(*event, "s");
                // A missing or unreadable style stays 0 and so refers to the first cell style.
                std::from_chars(style.data(), style.data() + style.size(), p.style);
                pending = std::move(p);
            } else if (pending && local == "v") {
                auto text = read_text_element(reader, **document);
                if (!text) return std::unexpected(xml_fault("", text.error()));
                pending->value = std::move(*text);
            } else if (pending && local == "is") {
                // Marks that inline text is present even if no <t> follows, which then gives a
                // text cell with an empty string.
                pending->inline_text.emplace();
            } else if (pending && local == "rPh") {
                ++phonetic_depth;
            } else if (pending && local == "t" && pending->inline_text && phonetic_depth == 0) {
                auto text = read_text_element(reader, **document);
                if (!text) return std::unexpected(xml_fault("", text.error()));
                *pending->inline_text += *text;
            }
        } else if (event->kind == xml::EventKind::End) {
            if (local == "sheetData") {
                in_data = false;
            } else if (local == "rPh" && phonetic_depth > 0) {
                --phonetic_depth;
            } else if (local == "c" && pending) {
                Cell cell;
                // A reference into pending, so pending may be reset only after the cell has been
                // stored.
                const Pending& p = *pending;
                if (p.type == "s") {
                    if (p.value) {
                        std::size_t at = 0;
                        const auto& v = *p.value;
                        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), at);
                        // The whole text must be a number within the table. A bad index fails the
                        // sheet rather than leaving a blank that looks like real data.
                        if (ec != std::errc() || end != v.data() + v.size() || at >= shared_strings_.size()) {
                            return std::unexpected("shared string " + v + " not in the table");
                        }
                        cell.kind = CellKind::Text;
                        cell.text = shared_strings_[at];
                    }
                } else if (p.type == "inlineStr") {
                    if (p.inline_text) {
                        cell.kind = CellKind::Text;
                        cell.text = *p.inline_text;
                    } else if (p.value) {
                        // Without an <is> element the text is taken from <v>.
                        cell.kind = CellKind::Text;
                        cell.text = *p.value;
                    }
                } else if (p.type == "str") {
                    if (p.value) {
                        cell.kind = CellKind::Text;
                        cell.text = *p.value;
                    }
                } else if (p.type == "b") {
                    if (p.value) {
                        cell.kind = CellKind::Boolean;
                        // Other values, including an empty one, count as false.
                        cell.boolean = *p.value == "1" || *p.value == "true";
                    }
                } else if (p.type == "e") {
                    if (p.value) {
                        cell.kind = CellKind::Error;
                        cell.text = *p.value;
                    }
                } else if (p.type == "d") {
                    if (p.value) {
                        cell.kind = CellKind::IsoDateTime;
                        // Kept as written; Cell::date() and seconds_of_day() give nullopt for this
                        // kind, as they work on serial numbers only.
                        cell.text = *p.value;
                    }
                } else if (p.type.empty() || p.type == "n") {
                    if (p.value) {
                        const auto number = parse_number(*p.value);
                        if (!number) return std::unexpected("cell value " + *p.value + " is no number");
                        // A style index beyond the table is tolerated and treated as not a date.
                        const bool date = p.style < date_styles_.size() && date_styles_[p.style];
                        // Whole numbers become Float as well: "5" is stored as 5.0.
                        cell.kind = date ? CellKind::DateTime : CellKind::Float;
                        cell.number = *number;
                        // The date system travels with the cell, so Cell::date() needs no access
                        // to the workbook.
                        cell.date1904 = date && date1904_;
                    }
                } else {
                    return std::unexpected("cell type " + p.type + " unknown");
                }
                // Cells that carry a style but no value are dropped, so that formatting alone does
                // not widen the used area.
                if (cell.kind != CellKind::Empty) cells.push_back({p.row, p.column, std::move(cell)});
                pending.reset();
            }
        }
    }

    Range range;
    if (cells.empty()) return range;
    // The minimums start above the highest valid index and the maximums at 0, so the first cell
    // sets all four.
    std::uint32_t first_row = format_rows, last_row = 0, first_column = format_columns, last_column = 0;
    for (const auto& c : cells) {
        first_row = std::min(first_row, c.row);
        last_row = std::max(last_row, c.row);
        first_column = std::min(first_column, c.column);
        last_column = std::max(last_column, c.column);
    }
    // Both ends are included: rows 2 to 9 make 9 - 2 + 1 = 8.
    const std::size_t height = last_row - first_row + 1;
    const std::size_t width = last_column - first_column + 1;
    if (height > limits_.max_rows) {
        return std::unexpected("the used area has " + std::to_string(height) + " rows, more than " +
                               std::to_string(limits_.max_rows));
    }
    // Must come before the grid is allocated: two lone cells at A1 and XFD1048576 would span
    // 1,048,576 * 16,384 = 17,179,869,184 cells.
    if (height * width > limits_.max_cells) {
        return std::unexpected("the used area of " + std::to_string(height) + " rows by " + std::to_string(width) +
                               " columns has more than " + std::to_string(limits_.max_cells) + " cells");
    }
    // The grid starts at the first used cell, so these offsets are needed to get back to positions
    // in the sheet.
    range.first_row = first_row;
    range.first_column = first_column;
    // Each row gets the full width; places without a cell keep a default Cell, whose kind is
    // Empty.
    range.rows.assign(height, std::vector<Cell>(width));
    // A cell written twice keeps its last value, as spreadsheet programs do.
    for (auto& c : cells) range.rows[c.row - first_row][c.column - first_column] = std::move(c.cell);
    return range;
}

}  // namespace formats::xlsx
