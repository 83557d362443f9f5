/*
 * Implements header lookup and editing, file-backed request bodies and the basic response
 * builders. Header operations scan the field list in order and compare names through iequals, so
 * spelling is preserved while case is ignored. A mapped body holds its map through a shared
 * pointer, and the last copy to go unmaps it.
 */
#include "http/http.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace api {

namespace {

// Folds ASCII letters only, independent of the locale; other bytes compare exactly.
char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

struct Body::Mapped {
    void* at = nullptr;
    std::size_t size = 0;
    Mapped(void* a, std::size_t n) noexcept : at(a), size(n) {}
    ~Mapped() { ::munmap(at, size); }
    // A copy would unmap the same region twice, so sharing goes through the shared_ptr.
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
};

std::expected<Body, std::string> Body::map_file(int fd, std::size_t size) {
    Body out;
    // mmap rejects a length of zero, so an empty file must return before the call.
    if (size == 0) return out;
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (at == MAP_FAILED) return std::unexpected(std::string(std::strerror(errno)));
    // Read front to back by almost every reader (multipart, decoders, hashing).
    (void)::madvise(at, size, MADV_SEQUENTIAL);
    // Set together with the view below, since data() and size() choose the view whenever mapped_
    // is set.
    out.mapped_ = std::make_shared<const Mapped>(at, size);
    out.mapped_view_ = std::string_view(static_cast<const char*>(at), size);
    return out;
}

bool iequals(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::optional<std::string_view> Headers::get(std::string_view name) const noexcept {
    for (const auto& [n, v] : fields_) {
        // The view borrows from the stored field, so adding, replacing or removing fields can
        // invalidate it.
        if (iequals(n, name)) return std::string_view(v);
    }
    return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& [n, v] : fields_) {
        if (iequals(n, name)) out.emplace_back(v);
    }
    return out;
}

bool Headers::contains(std::string_view name) const noexcept { return get(name).has_value(); }

void Headers::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Headers::set(std::string_view name, std::string value) {
    auto first = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return iequals(f.first, name); });
    if (first == fields_.end()) {
        fields_.emplace_back(std::string(name), std::move(value));
        return;
    }
    first->second = std::move(value);
    // Starts after the kept field, so setting "a" on A, B, a leaves A with the new value, then B.
    auto rest = std::remove_if(first + 1, fields_.end(), [&](const Field& f) { return iequals(f.first, name); });
    fields_.erase(rest, fields_.end());
}

std::size_t Headers::remove(std::string_view name) {
    auto it = std::remove_if(fields_.begin(), fields_.end(), [&](const Field& f) { return iequals(f.first, name); });
    // Counted before the erase, which invalidates `it` and the old end.
    auto n = static_cast<std::size_t>(fields_.end() - it);
    fields_.erase(it, fields_.end());
    return n;
}

Response Response::text(std::uint16_t status, std::string body) {
    Response r;
    r.status = status;
    r.headers.add("content-type", "text/plain; charset=utf-8");
    r.body = std::move(body);
    return r;
}

Response Response::json(std::uint16_t status, std::string body) {
    Response r;
    r.status = status;
    r.headers.add("content-type", "application/json");
    r.body = std::move(body);
    return r;
}

Response Response::empty(std::uint16_t status) {
    Response r;
    r.status = status;
    return r;
}

}  // namespace api
