#include "server/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <expected>
#include <fstream>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "core/encoding.hpp"
#include "core/text.hpp"

namespace server::static_files {

namespace {

namespace fs = std::filesystem;

// Files up to this size are read into the response; larger ones are streamed by the network layer.
constexpr std::uint64_t inline_limit = 64 * 1024;

struct TypeEntry {
    std::string_view extension;
    std::string_view type;
};

constexpr std::array<TypeEntry, 44> content_types{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"txt", "text/plain; charset=utf-8"},
    {"md", "text/markdown; charset=utf-8"},
    {"csv", "text/csv; charset=utf-8"},
    {"xml", "application/xml"},
    {"xsd", "application/xml"},
    {"xaf", "application/xml"},
    {"yaml", "application/yaml"},
    {"yml", "application/yaml"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"bmp", "image/bmp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"eot", "application/vnd.ms-fontobject"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"wasm", "application/wasm"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xls", "application/vnd.ms-excel"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"ics", "text/calendar; charset=utf-8"},
}};

constexpr std::array<std::string_view, 7> day_names{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> month_names{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string http_date(std::int64_t unix_seconds) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", day_names[static_cast<std::size_t>(tm.tm_wday)],
                       tm.tm_mday, month_names[static_cast<std::size_t>(tm.tm_mon)], tm.tm_year + 1900, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

// Parses the IMF-fixdate form ("Sun, 06 Nov 1994 08:49:37 GMT"); nullopt for anything else.
std::optional<std::int64_t> parse_http_date(std::string_view s) {
    if (s.size() != 29 || s[3] != ',' || s[4] != ' ' || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' || s[19] != ':' ||
        s[22] != ':' || s.substr(25) != " GMT") {
        return std::nullopt;
    }
    auto num = [&](std::size_t pos, std::size_t len) -> int {
        int v = 0;
        for (std::size_t i = pos; i < pos + len; ++i) {
            if (s[i] < '0' || s[i] > '9') return -1;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    int day = num(5, 2), year = num(12, 4), hour = num(17, 2), minute = num(20, 2), second = num(23, 2);
    int month = -1;
    for (std::size_t m = 0; m < month_names.size(); ++m) {
        if (s.substr(8, 3) == month_names[m]) month = static_cast<int>(m) + 1;
    }
    if (day < 1 || day > 31 || year < 0 || month < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 60) {
        return std::nullopt;
    }
    using namespace std::chrono;
    year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                       std::chrono::day{static_cast<unsigned>(day)}};
    if (!ymd.ok()) return std::nullopt;
    return sys_days{ymd}.time_since_epoch().count() * 86400LL + hour * 3600LL + minute * 60LL + second;
}

// Weak comparison of an entity tag against a list such as `"a", W/"b"` or `*`.
bool etag_list_matches(std::string_view list, std::string_view etag, bool strong) {
    auto opaque = [](std::string_view t) { return t.starts_with("W/") ? t.substr(2) : t; };
    while (!list.empty()) {
        auto comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (item == "*") return true;
        if (strong) {
            if (!item.starts_with("W/") && !etag.starts_with("W/") && item == etag) return true;
        } else if (opaque(item) == opaque(etag)) {
            return true;
        }
    }
    return false;
}

struct ByteRange {
    std::uint64_t first;
    std::uint64_t last;  // inclusive
};

enum class RangeOutcome { Ignore, Satisfiable, Unsatisfiable };

// Reads a single "bytes=" range; several ranges or a malformed value are ignored (full body).
RangeOutcome parse_range(std::string_view value, std::uint64_t size, ByteRange& out) {
    if (!value.starts_with("bytes=")) return RangeOutcome::Ignore;
    value.remove_prefix(6);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    if (value.find(',') != std::string_view::npos) return RangeOutcome::Ignore;
    auto dash = value.find('-');
    if (dash == std::string_view::npos) return RangeOutcome::Ignore;
    auto parse_num = [](std::string_view t, std::uint64_t& v) {
        if (t.empty() || t.size() > 19) return false;
        v = 0;
        for (char c : t) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return true;
    };
    std::string_view a = value.substr(0, dash), b = value.substr(dash + 1);
    std::uint64_t first = 0, last = 0;
    if (a.empty()) {
        std::uint64_t suffix = 0;
        if (!parse_num(b, suffix)) return RangeOutcome::Ignore;
        if (suffix == 0 || size == 0) return RangeOutcome::Unsatisfiable;
        first = suffix >= size ? 0 : size - suffix;
        last = size - 1;
    } else {
        if (!parse_num(a, first)) return RangeOutcome::Ignore;
        if (b.empty()) {
            last = size == 0 ? 0 : size - 1;
        } else {
            if (!parse_num(b, last)) return RangeOutcome::Ignore;
            if (last < first) return RangeOutcome::Ignore;
            if (last >= size) last = size == 0 ? 0 : size - 1;
        }
        if (first >= size) return RangeOutcome::Unsatisfiable;
    }
    out = {first, last};
    return RangeOutcome::Satisfiable;
}

api::Response not_found() { return api::Response::empty(404); }

std::optional<std::string> read_file(const fs::path& path, std::uint64_t offset, std::uint64_t length) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string data(length, '\0');
    std::uint64_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(fd, data.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n <= 0) break;
        done += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    if (done != length) return std::nullopt;
    return data;
}

std::optional<std::string> real_path(const fs::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// Returns true when `path` resolves (symbolic links followed) to a place inside `root`. The
// root's resolved form is remembered per thread and looked up again only when a check fails,
// so a moved or newly created root is still seen.
bool inside_root(const std::string& root, const fs::path& path) {
    thread_local std::string cached_root;
    thread_local std::string cached_real_root;
    auto real = real_path(path);
    if (!real) return false;
    auto within = [&](const std::string& real_root) {
        if (real_root == "/") return true;
        return real->size() > real_root.size() && real->starts_with(real_root) && (*real)[real_root.size()] == '/';
    };
    if (cached_root == root && !cached_real_root.empty() && within(cached_real_root)) return true;
    auto real_root = real_path(root);
    if (!real_root) return false;
    cached_root = root;
    cached_real_root = *real_root;
    return within(cached_real_root);
}

}  // namespace

std::string_view content_type_for(std::string_view file_name) noexcept {
    auto slash = file_name.find_last_of('/');
    if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
    auto dot = file_name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    std::string_view ext = file_name.substr(dot + 1);
    for (const auto& entry : content_types) {
        if (api::iequals(entry.extension, ext)) return entry.type;
    }
    return "application/octet-stream";
}

std::optional<fs::path> safe_relative_path(std::string_view url_path) {
    std::string decoded = core::percent_decode(url_path);
    if (!core::is_valid_utf8(decoded)) return std::nullopt;
    fs::path out;
    std::string_view rest = decoded;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        // Backslashes and drive prefixes are separators and roots on Windows.
        if (part.find('\\') != std::string_view::npos || part.find('\0') != std::string_view::npos) return std::nullopt;
        if (part.size() >= 2 && part[1] == ':' &&
            ((part[0] >= 'a' && part[0] <= 'z') || (part[0] >= 'A' && part[0] <= 'Z'))) {
            return std::nullopt;
        }
        out /= std::string(part);
    }
    return out;
}

namespace {

// A small file as last read, kept so that later requests are answered without reading it
// again. It stands for the file only while the file's identity and times are unchanged.
struct CachedFile {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size = 0;
    timespec modified{};
    timespec changed{};
    std::string data;

    [[nodiscard]] bool matches(const struct stat& st) const noexcept {
        return st.st_dev == device && st.st_ino == inode && static_cast<std::uint64_t>(st.st_size) == size &&
               st.st_mtim.tv_sec == modified.tv_sec && st.st_mtim.tv_nsec == modified.tv_nsec &&
               st.st_ctim.tv_sec == changed.tv_sec && st.st_ctim.tv_nsec == changed.tv_nsec;
    }
};

// How long a request path answered from memory is trusted without looking at the disk: the
// file behind it is looked up again (stat, and stat of the index file for a folder) on the first
// request after this, so a change on disk shows within it.
constexpr auto recheck_interval = std::chrono::seconds(1);

// A request path last found to name a remembered file, and when that was looked up.
struct HeldPath {
    std::string path;  // the file answered, index file included
    std::shared_ptr<const CachedFile> file;
    std::chrono::steady_clock::time_point checked;
};

// Process-wide memory of small files by full path, and of the request paths that name them.
// Bounded: when an insert would pass a limit everything is dropped, which keeps the bookkeeping
// trivial for a folder of a few hundred browser files.
class FileMemory {
public:
    static constexpr std::size_t byte_limit = 32u * 1024 * 1024;
    // Many spellings may name one file ("/a.js", "//a.js", "/./a.js"): their count is bounded too.
    static constexpr std::size_t path_limit = 4096;

    std::shared_ptr<const CachedFile> find(const std::string& path, const struct stat& st) const {
        std::shared_lock lock(mutex_);
        auto it = files_.find(path);
        if (it == files_.end() || !it->second->matches(st)) return nullptr;
        return it->second;
    }

    void keep(const std::string& path, std::shared_ptr<const CachedFile> file) {
        std::unique_lock lock(mutex_);
        auto it = files_.find(path);
        if (it != files_.end()) {
            bytes_ -= it->second->data.size();
            files_.erase(it);
        }
        if (bytes_ + file->data.size() > byte_limit) {
            files_.clear();
            held_.clear();
            bytes_ = 0;
        }
        bytes_ += file->data.size();
        files_.emplace(path, std::move(file));
    }

    // Returns the file `url_path` below `root` named when it was looked up less than
    // recheck_interval before `now`; nullopt when it must be looked up again.
    std::optional<HeldPath> held(const std::string& root, std::string_view url_path,
                                 std::chrono::steady_clock::time_point now) const {
        const std::string key = held_key(root, url_path);
        std::shared_lock lock(mutex_);
        auto it = held_.find(key);
        if (it == held_.end() || now - it->second.checked >= recheck_interval) return std::nullopt;
        return it->second;
    }

    // Notes that `url_path` below `root` named the remembered `file` at `path` at `now`.
    void hold(const std::string& root, std::string_view url_path, const std::string& path,
              std::shared_ptr<const CachedFile> file, std::chrono::steady_clock::time_point now) {
        std::string key = held_key(root, url_path);
        std::unique_lock lock(mutex_);
        if (held_.size() >= path_limit && !held_.contains(key)) held_.clear();
        held_.insert_or_assign(std::move(key), HeldPath{path, std::move(file), now});
    }

private:
    static std::string held_key(const std::string& root, std::string_view url_path) {
        std::string key = root;
        key.push_back('\0');
        key.append(url_path);
        return key;
    }

    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const CachedFile>> files_;
    std::unordered_map<std::string, HeldPath> held_;
    std::size_t bytes_ = 0;
};

FileMemory& file_memory() {
    static FileMemory memory;
    return memory;
}

// Reads a whole small file for the memory; nullptr when it changed while being read.
std::shared_ptr<const CachedFile> remember(const std::string& path, const struct stat& st) {
    auto data = read_file(path, 0, static_cast<std::uint64_t>(st.st_size));
    if (!data) return nullptr;
    struct stat after {};
    if (::stat(path.c_str(), &after) != 0) return nullptr;
    auto file = std::make_shared<CachedFile>();
    file->device = st.st_dev;
    file->inode = st.st_ino;
    file->size = static_cast<std::uint64_t>(st.st_size);
    file->modified = st.st_mtim;
    file->changed = st.st_ctim;
    file->data = std::move(*data);
    if (!file->matches(after)) return nullptr;
    file_memory().keep(path, file);
    return file;
}

// The file a request names, as its answer needs it: the metadata of the last look-up, and the
// remembered contents when it is a small file read before.
struct Located {
    std::string path;
    std::uint64_t size = 0;
    timespec modified{};
    std::shared_ptr<const CachedFile> kept;
    struct stat looked_up {};  // as found on the disk; zero when answered from a held path
};

// Looks up the file `url_path` names below `root` on the disk; the answer itself when it is no
// file to send (404, or 307 to a folder's own path).
std::expected<Located, api::Response> locate(const std::string& root, const api::Request& request,
                                             std::string_view url_path) {
    auto relative = safe_relative_path(url_path);
    if (!relative) return std::unexpected(not_found());

    fs::path path = fs::path(root) / *relative;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(not_found());
    if (S_ISDIR(st.st_mode)) {
        if (!url_path.ends_with("/")) {
            api::Response r = api::Response::empty(307);
            // Leading slashes collapse to one: "//host/" would send the browser to another site.
            std::string_view own = request.path;
            while (own.size() > 1 && own[0] == '/' && own[1] == '/') own.remove_prefix(1);
            std::string location = std::string(own) + "/";
            if (!request.query.empty()) location += "?" + request.query;
            r.headers.add("location", std::move(location));
            return std::unexpected(std::move(r));
        }
        path /= "index.html";
        if (::stat(path.c_str(), &st) != 0) return std::unexpected(not_found());
    }
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_found());
    Located found{path.native(), static_cast<std::uint64_t>(st.st_size), st.st_mtim, nullptr, st};
    // A remembered file was inside the root when it was read, and its identity is unchanged.
    if (found.size <= inline_limit) found.kept = file_memory().find(found.path, st);
    if (!found.kept && !inside_root(root, path)) return std::unexpected(not_found());
    return found;
}

// The one implementation of both services. With `memory_only` it never reads file contents:
// nullopt means the answer needs the disk and the caller must go the slow way. A request path
// that named a remembered file a moment ago is answered without looking at the disk at all.
std::optional<api::Response> serve_files(const std::string& root, const api::Request& request,
                                         std::string_view url_path, bool memory_only) {
    if (request.method != "GET" && request.method != "HEAD") {
        api::Response r = api::Response::empty(405);
        r.headers.add("allow", "GET,HEAD");
        return r;
    }
    const auto now = std::chrono::steady_clock::now();
    Located found;
    if (auto held = file_memory().held(root, url_path, now)) {
        found = Located{std::move(held->path), held->file->size, held->file->modified, std::move(held->file), {}};
    } else {
        auto located = locate(root, request, url_path);
        if (!located) return std::move(located.error());
        found = std::move(*located);
        if (found.kept) file_memory().hold(root, url_path, found.path, found.kept, now);
    }
    const std::uint64_t size = found.size;
    std::shared_ptr<const CachedFile> kept = found.kept;

    const std::int64_t mtime = found.modified.tv_sec;
    const std::string etag = fmt::format("\"{:x}-{:x}{:09x}\"", size, found.modified.tv_sec, found.modified.tv_nsec);
    const std::string last_modified = http_date(mtime);

    api::Response r;
    r.headers.add("content-type", std::string(content_type_for(found.path)));
    r.headers.add("accept-ranges", "bytes");
    r.headers.add("last-modified", last_modified);
    r.headers.add("etag", etag);

    // Preconditions in the order HTTP prescribes: If-Match, If-Unmodified-Since, If-None-Match,
    // If-Modified-Since.
    if (auto im = request.header("if-match"); im && !etag_list_matches(*im, etag, true)) {
        return api::Response::empty(412);
    } else if (!im) {
        if (auto ius = request.header("if-unmodified-since")) {
            if (auto t = parse_http_date(*ius); t && mtime > *t) return api::Response::empty(412);
        }
    }
    bool not_modified = false;
    if (auto inm = request.header("if-none-match")) {
        not_modified = etag_list_matches(*inm, etag, false);
    } else if (auto ims = request.header("if-modified-since")) {
        if (auto t = parse_http_date(*ims); t && mtime <= *t) not_modified = true;
    }
    if (not_modified) {
        r.status = 304;
        r.headers.remove("content-type");
        r.headers.remove("accept-ranges");
        return r;
    }

    std::uint64_t offset = 0, length = size;
    if (auto range = request.header("range")) {
        bool use_range = true;
        if (auto if_range = request.header("if-range")) {
            use_range = (if_range->starts_with("\"") && *if_range == etag) || *if_range == last_modified;
        }
        ByteRange br{};
        auto outcome = use_range ? parse_range(*range, size, br) : RangeOutcome::Ignore;
        if (outcome == RangeOutcome::Unsatisfiable) {
            api::Response bad = api::Response::empty(416);
            bad.headers.add("content-range", fmt::format("bytes */{}", size));
            return bad;
        }
        if (outcome == RangeOutcome::Satisfiable) {
            r.status = 206;
            offset = br.first;
            length = br.last - br.first + 1;
            r.headers.add("content-range", fmt::format("bytes {}-{}/{}", br.first, br.last, size));
        }
    }

    if (length > inline_limit || request.method == "HEAD") {
        if (memory_only && request.method != "HEAD") return std::nullopt;
        r.file = api::FileBody{found.path, offset, length};
        return r;
    }
    if (!kept && !memory_only && size <= inline_limit) {
        kept = remember(found.path, found.looked_up);
        if (kept) file_memory().hold(root, url_path, found.path, kept, now);
    }
    if (kept) {
        r.body.assign(kept->data, static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
        return r;
    }
    if (memory_only) return std::nullopt;
    auto data = read_file(found.path, offset, length);
    if (!data) return not_found();
    r.body = std::move(*data);
    return r;
}

}  // namespace

api::Response serve(const std::string& root, const api::Request& request, std::string_view url_path) {
    return *serve_files(root, request, url_path, false);
}

std::optional<api::Response> serve_from_memory(const std::string& root, const api::Request& request,
                                               std::string_view url_path) {
    return serve_files(root, request, url_path, true);
}

}  // namespace server::static_files
