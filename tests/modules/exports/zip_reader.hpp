#pragma once
// Reads the archives the export routes answer, with libzip: each entry's name, bytes,
// compression and external attributes, in archive order; the DOS time raw from the local header
// (libzip converts it to local time).

#include <zip.h>

#include <string>
#include <utility>
#include <vector>

namespace exports_test {

struct Entry {
    std::string name;
    std::string bytes;
    zip_int32_t compression = 0;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
};

// The entries of the archive; empty when it does not open.
inline std::vector<Entry> read_zip(const std::string& archive_bytes) {
    std::vector<Entry> entries;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, &error);
    if (source == nullptr) return entries;
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        zip_source_free(source);
        return entries;
    }
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat) != 0) continue;
        Entry entry;
        entry.name = stat.name;
        entry.compression = static_cast<zip_int32_t>(stat.comp_method);
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (file != nullptr) {
            entry.bytes.resize(stat.size);
            const zip_int64_t got = zip_fread(file, entry.bytes.data(), stat.size);
            entry.bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
            zip_fclose(file);
        }
        zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &entry.opsys, &entry.attributes);
        entries.push_back(std::move(entry));
    }
    zip_close(archive);
    return entries;
}

// Returns the raw DOS time and date of the first local header named `name` (0, 0 when absent).
inline std::pair<unsigned, unsigned> local_header_time(const std::string& archive_bytes, const std::string& name) {
    for (std::size_t at = archive_bytes.find("PK\x03\x04"); at != std::string::npos;
         at = archive_bytes.find("PK\x03\x04", at + 4)) {
        if (at + 30 > archive_bytes.size()) break;
        const auto u16 = [&](std::size_t offset) {
            return static_cast<unsigned>(static_cast<unsigned char>(archive_bytes[at + offset])) |
                   (static_cast<unsigned>(static_cast<unsigned char>(archive_bytes[at + offset + 1])) << 8);
        };
        const unsigned name_length = u16(26);
        if (archive_bytes.compare(at + 30, name_length, name) == 0) return {u16(10), u16(12)};
    }
    return {0, 0};
}

}  // namespace exports_test
