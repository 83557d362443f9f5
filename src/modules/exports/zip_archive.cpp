/*
 * Builds a zip archive in memory with libzip and hands it back as one string. Entries are only
 * registered as they are added; libzip reads and compresses their bytes when the archive is closed
 * in `finish`, so `contents_` has to keep them alive until then. A null `archive_` means that
 * opening failed or that the archive is finished, and `open_error_` tells the two apart.
 */
#include "modules/exports/public/zip_archive.hpp"

#include <zip.h>

#include <sys/stat.h>

#include <utility>

namespace exports {

namespace {

// 1980-01-01 in the DOS date form (day 1, month 1, year 0 counted from 1980); time 00:00:00.
constexpr zip_uint16_t dos_date = (0u << 9) | (1u << 5) | 1u;
// With `dos_date` this gives every entry the same stamp, so the clock does not affect the output.
constexpr zip_uint16_t dos_time = 0;
// Unix keeps the file mode in the upper 16 bits of the attributes: octal 0100644 is 0x81A4, which
// shifts to 0x81A40000.
constexpr zip_uint32_t regular_file_0644 = (S_IFREG | 0644u) << 16;

// Copies the text, because libzip may keep it inside the error object, which callers finalise
// next.
std::string error_text(zip_error_t* error) {
    const char* text = zip_error_strerror(error);
    return text ? std::string(text) : std::string("unknown zip error");
}

}  // namespace

ZipArchive::ZipArchive() {
    zip_error_t error;
    zip_error_init(&error);
    target_ = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (target_ == nullptr) {
        open_error_ = error_text(&error);
        zip_error_fini(&error);
        return;
    }
    // Opening hands one reference to the archive, and closing the archive drops it. This extra
    // reference keeps the buffer readable in `finish` afterwards.
    zip_source_keep(target_);
    archive_ = zip_open_from_source(target_, ZIP_TRUNCATE, &error);
    if (archive_ == nullptr) open_error_ = error_text(&error);
    zip_error_fini(&error);
}

ZipArchive::~ZipArchive() {
    if (archive_ != nullptr) zip_discard(archive_);
    if (target_ != nullptr) zip_source_free(target_);
}

core::DomainResult<void> ZipArchive::add(std::string_view name, std::string content) {
    if (archive_ == nullptr) {
        return std::unexpected(core::DomainError::storage(open_error_.empty() ? "archive is closed" : open_error_));
    }
    contents_.push_back(std::move(content));
    const std::string& kept = contents_.back();
    // The last argument 0 leaves ownership of the bytes with `contents_`. libzip keeps the bare
    // pointer, so stored strings must not move when later ones are added.
    zip_source_t* source = zip_source_buffer(archive_, kept.data(), kept.size(), 0);
    if (source == nullptr) {
        contents_.pop_back();
        return std::unexpected(core::DomainError::storage(zip_strerror(archive_)));
    }
    const std::string entry(name);
    // Without the overwrite flag a name that is already present is refused, and that ends in the
    // branch below.
    const zip_int64_t index = zip_file_add(archive_, entry.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // libzip takes over the source only when the add succeeds, so here it is still ours to
        // free, before the bytes it points to go.
        zip_source_free(source);
        contents_.pop_back();
        return std::unexpected(core::DomainError::storage(zip_strerror(archive_)));
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive_, at, ZIP_CM_DEFLATE, 6) < 0 ||
        zip_file_set_dostime(archive_, at, dos_time, dos_date, 0) < 0 ||
        zip_file_set_external_attributes(archive_, at, 0, ZIP_OPSYS_UNIX, regular_file_0644) < 0) {
        // The message is copied first, since `zip_delete` can replace the archive's error. The
        // content stays in `contents_`, as the archive may still refer to it.
        std::string failure = zip_strerror(archive_);
        if (zip_delete(archive_, at) < 0) failure += "; the entry could not be taken back";
        return std::unexpected(core::DomainError::storage(std::move(failure)));
    }
    return {};
}

bool ZipArchive::contains(std::string_view name) const {
    if (archive_ == nullptr) return false;
    const std::string entry(name);
    return zip_name_locate(archive_, entry.c_str(), 0) >= 0;
}

core::DomainResult<std::string> ZipArchive::finish() {
    if (archive_ == nullptr) {
        return std::unexpected(core::DomainError::storage(open_error_.empty() ? "archive is closed" : open_error_));
    }
    if (zip_close(archive_) < 0) {
        // A failed close leaves the archive open. Its message has to be copied before the discard
        // frees it.
        std::string failure = zip_strerror(archive_);
        zip_discard(archive_);
        archive_ = nullptr;
        return std::unexpected(core::DomainError::storage(std::move(failure)));
    }
    archive_ = nullptr;
    // Only after a successful close does nothing point into these strings any more.
    contents_.clear();
    std::string out;
    if (zip_source_open(target_) < 0)
        return std::unexpected(core::DomainError::storage(zip_error_strerror(zip_source_error(target_))));
    if (zip_source_seek(target_, 0, SEEK_END) == 0) {
        const zip_int64_t size = zip_source_tell(target_);
        if (zip_source_seek(target_, 0, SEEK_SET) == 0 && size > 0) {
            out.resize(static_cast<std::size_t>(size));
            const zip_int64_t got = zip_source_read(target_, out.data(), out.size());
            if (got != size) {
                zip_source_close(target_);
                return std::unexpected(core::DomainError::storage("zip read back failed"));
            }
        }
    }
    zip_source_close(target_);
    return out;
}

}  // namespace exports
