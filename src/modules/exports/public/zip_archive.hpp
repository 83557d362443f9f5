#pragma once
// The ZIP archives of the exports, offered to other modules that hand out several files in one
// answer; built whole in memory with libzip: every entry deflated at level 6, dated 1980-01-01
// 00:00:00 (no clock is read) and marked as a regular Unix file with permissions 0644; no
// encryption, no comment. One archive belongs to one thread.

#include <deque>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"

struct zip;
struct zip_source;

namespace exports {

class ZipArchive {
public:
    // An empty archive; when libzip cannot create one, every later call fails with its text.
    ZipArchive();
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Adds the entry `name` holding `content` (copied). Storage with libzip's text, e.g. when the
    // name already stands in the archive (the archive is unchanged then).
    [[nodiscard]] core::DomainResult<void> add(std::string_view name, std::string content);

    // Returns true when an entry of that name was added.
    [[nodiscard]] bool contains(std::string_view name) const;

    // Writes the central directory and returns the archive's bytes; Storage with libzip's text on
    // failure. Call once; the archive takes no entries afterwards.
    [[nodiscard]] core::DomainResult<std::string> finish();

private:
    zip_source* target_ = nullptr;
    zip* archive_ = nullptr;
    std::string open_error_;
    std::deque<std::string> contents_;  // libzip reads them only when the archive is finished
};

}  // namespace exports
