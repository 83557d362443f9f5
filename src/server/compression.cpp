/*
 * A response is compressed in place after its status, headers, type and size are checked and a
 * coding is negotiated with the client. Small bodies already held in memory are first looked up in
 * a process-wide store of earlier results; otherwise the body or file region is compressed whole
 * in one call. Both public entry points run the same routine and differ in whether it may do that
 * work or must give up before touching the response. Failures leave a plain body that can still be
 * sent.
 */
#include "server/compression.hpp"

#include <array>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

namespace server::compression {

namespace {

// Strips spaces and tabs only, and returns a view into the caller's text, which must outlive it.
std::string_view trim_ows(std::string_view s) noexcept {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Returns the q-value in thousandths, or -1 when the parameter is malformed.
int parse_q(std::string_view text) noexcept {
    text = trim_ows(text);
    if (text.empty() || (text[0] != '0' && text[0] != '1')) return -1;
    int whole = text[0] - '0';
    text.remove_prefix(1);
    int frac = 0;
    int digits = 0;
    if (!text.empty()) {
        if (text[0] != '.') return -1;
        text.remove_prefix(1);
        for (char c : text) {
            // A fourth decimal is refused, so the fraction stays below 1000.
            if (c < '0' || c > '9' || digits == 3) return -1;
            frac = frac * 10 + (c - '0');
            ++digits;
        }
    }
    // Padding to three digits brings all fractions to thousandths: "0.5" gives 5, then 50, then
    // 500. "1.001" comes to 1001 and is refused below.
    while (digits < 3) {
        frac *= 10;
        ++digits;
    }
    int q = whole * 1000 + frac;
    return q > 1000 ? -1 : q;
}

bool starts_with_icase(std::string_view s, std::string_view prefix) noexcept {
    return s.size() >= prefix.size() && api::iequals(s.substr(0, prefix.size()), prefix);
}

std::expected<std::string, std::string> zlib_compress(std::string_view data, int window_bits) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return std::unexpected(std::string("zlib: deflateInit2 failed"));
    }
    std::string out;
    // The bound is asked for after deflateInit2 because it depends on the chosen settings. With
    // that much room a single deflate call with Z_FINISH can complete the stream, so no loop is
    // needed.
    out.resize(deflateBound(&zs, static_cast<uLong>(data.size())));
    // The zlib field is not const by default, hence the cast; deflate only reads the input.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    // The count is read before deflateEnd, and deflateEnd runs before the result is tested, so the
    // stream's memory is freed on failure too.
    std::size_t produced = zs.total_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return std::unexpected(std::string("zlib: deflate failed"));
    out.resize(produced);
    return out;
}

std::expected<std::string, std::string> brotli_compress(std::string_view data) {
    // Quality 4 rather than the library's 11: 11 costs seconds per megabyte, too slow for
    // compressing on the fly, while 4 still beats gzip on text.
    constexpr int quality = 4;
    std::string out;
    // The variable goes in as the capacity of the buffer and comes out as the number of bytes
    // written. The library returns 0 when the bound would overflow, and the plain size plus 1024
    // is tried instead.
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    if (size == 0) size = data.size() + 1024;
    out.resize(size);
    if (BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                              reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data())) == BROTLI_FALSE) {
        return std::unexpected(std::string("brotli: compression failed"));
    }
    out.resize(size);
    return out;
}

std::expected<std::string, std::string> zstd_compress(std::string_view data) {
    std::string out;
    out.resize(ZSTD_compressBound(data.size()));
    std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), ZSTD_CLEVEL_DEFAULT);
    // The return value is either a size or an error code, so it must be tested before it is used
    // to resize the string.
    if (ZSTD_isError(n)) return std::unexpected(std::string("zstd: ") + ZSTD_getErrorName(n));
    out.resize(n);
    return out;
}

std::expected<std::string, std::string> read_region(const api::FileBody& file) {
    std::ifstream in(file.path, std::ios::binary);
    if (!in) return std::unexpected(std::string("cannot open file"));
    in.seekg(static_cast<std::streamoff>(file.offset));
    std::string data(file.length, '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    // A file that shrank after its length was taken gives fewer bytes; reporting that as an error
    // keeps a padded body of zeros from being compressed and sent.
    if (static_cast<std::uint64_t>(in.gcount()) != file.length) return std::unexpected(std::string("short read"));
    return data;
}

}  // namespace

std::string_view coding_name(Coding coding) noexcept {
    switch (coding) {
        case Coding::Gzip: return "gzip";
        case Coding::Deflate: return "deflate";
        case Coding::Brotli: return "br";
        case Coding::Zstd: return "zstd";
        case Coding::Identity: break;
    }
    return "identity";
}

// For "gzip;q=0.5, *;q=0.8, br;q=0", br is refused, zstd and deflate take 800 from the star, and
// gzip has 500. The answer is zstd, which comes before deflate in the order.
Coding negotiate(std::string_view accept_encoding) noexcept {
    // Preference order for equal q-values.
    constexpr std::array<Coding, 4> order{Coding::Brotli, Coding::Zstd, Coding::Gzip, Coding::Deflate};
    std::array<int, 4> q{-1, -1, -1, -1};  // -1: not named
    int star = -1;
    while (!accept_encoding.empty()) {
        auto comma = accept_encoding.find(',');
        std::string_view item = accept_encoding.substr(0, comma);
        accept_encoding = comma == std::string_view::npos ? std::string_view{} : accept_encoding.substr(comma + 1);
        auto semi = item.find(';');
        std::string_view token = trim_ows(item.substr(0, semi));
        int value = 1000;
        if (semi != std::string_view::npos) {
            std::string_view params = item.substr(semi + 1);
            auto eq = params.find('=');
            // An item with a parameter other than q, or with a malformed q, is skipped whole, so
            // its coding counts as not named and the star may still cover it.
            if (eq == std::string_view::npos || !api::iequals(trim_ows(params.substr(0, eq)), "q")) continue;
            value = parse_q(params.substr(eq + 1));
            if (value < 0) continue;
        }
        if (token == "*") {
            star = value;
            continue;
        }
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (api::iequals(token, coding_name(order[i])) ||
                (order[i] == Coding::Gzip && api::iequals(token, "x-gzip"))) {
                q[i] = value;
            }
        }
    }
    Coding best = Coding::Identity;
    int best_q = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        // A coding named with q=0 holds 0 rather than -1, so the star can't bring it back.
        int value = q[i] >= 0 ? q[i] : star;
        // The strict comparison gives ties to the earlier coding, and starting from 0 means a
        // refused coding is never chosen.
        if (value > best_q) {
            best_q = value;
            best = order[i];
        }
    }
    return best;
}

// The type is compared as a prefix without regard to case, so parameters such as a charset after
// it don't matter. An empty type passes.
bool is_compressible(std::string_view content_type, std::uint64_t body_size) noexcept {
    if (body_size < 32) return false;
    if (starts_with_icase(content_type, "application/grpc")) return false;
    if (starts_with_icase(content_type, "text/event-stream")) return false;
    if (starts_with_icase(content_type, "image/") && !starts_with_icase(content_type, "image/svg+xml")) return false;
    return true;
}

std::expected<std::string, std::string> compress(Coding coding, std::string_view data) {
    switch (coding) {
        // In zlib, 15 is the largest window, and adding 16 asks for a gzip header and trailer;
        // plain 15 gives the zlib wrapper that the "deflate" coding stands for.
        case Coding::Gzip: return zlib_compress(data, 15 + 16);
        case Coding::Deflate: return zlib_compress(data, 15);
        case Coding::Brotli: return brotli_compress(data);
        case Coding::Zstd: return zstd_compress(data);
        case Coding::Identity: break;
    }
    return std::string(data);
}

namespace {

// Compressed forms of small bodies already sent, keyed by coding and the whole plain body, so
// a browser file is compressed once rather than on every request. Bounded: the whole memory
// is dropped when an insert would pass the limit.
class PackedMemory {
public:
    static constexpr std::size_t body_limit = 64u * 1024;
    static constexpr std::size_t byte_limit = 32u * 1024 * 1024;

    // Takes a shared lock so that lookups can run side by side, and returns a copy because another
    // thread may clear the map once the lock is gone.
    std::optional<std::string> find(Coding coding, std::string_view plain) const {
        std::shared_lock lock(mutex_);
        auto it = packed_.find(key(coding, plain));
        if (it == packed_.end()) return std::nullopt;
        return it->second;
    }

    void keep(Coding coding, std::string_view plain, const std::string& packed) {
        std::unique_lock lock(mutex_);
        // The limit is 33554432 bytes. With 33500000 held, a plain body of 50000 and a packed one
        // of 12000 would make 33562000, so the map is emptied first and the new pair starts it
        // again.
        if (bytes_ + plain.size() + packed.size() > byte_limit) {
            packed_.clear();
            bytes_ = 0;
        }
        // Compression happens outside the lock, so two threads may bring the same body; only the
        // one that inserts is counted. The extra 1 is the coding byte in the key.
        if (packed_.emplace(key(coding, plain), packed).second) bytes_ += plain.size() + packed.size() + 1;
    }

private:
    // The leading coding byte separates the gzip and br forms of the same body. Using the full
    // body instead of a digest means that a match is exact.
    static std::string key(Coding coding, std::string_view plain) {
        std::string k;
        k.reserve(plain.size() + 1);
        k.push_back(static_cast<char>(coding));
        k.append(plain);
        return k;
    }

    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, std::string> packed_;
    std::size_t bytes_ = 0;
};

PackedMemory& packed_memory() {
    static PackedMemory memory;
    return memory;
}

// The one implementation of compress_response and compress_response_from_memory; false only
// when `memory_only` and the answer needs a compression or a file read that was not remembered
// (the response is then unchanged).
bool compress_as_allowed(const api::Request& request, api::Response& response, std::uint64_t max_in_memory,
                         bool memory_only) {
    // These answers have no body to compress or, for 206, carry a range of the plain bytes. They
    // return before the vary header is added.
    if (response.status < 200 || response.status == 204 || response.status == 206 || response.status == 304)
        return true;
    if (response.headers.contains("content-encoding") || response.headers.contains("content-range")) return true;
    std::string_view type = response.headers.get("content-type").value_or("");
    if (!is_compressible(type, response.body_size())) return true;

    Coding coding = Coding::Identity;
    if (auto first = request.headers.get("accept-encoding")) {
        auto all = request.headers.get_all("accept-encoding");
        if (all.size() == 1) {
            coding = negotiate(*first);
        } else {
            // Repeated headers are joined into one list, so "gzip" and "br;q=0.5" are negotiated
            // as "gzip,br;q=0.5".
            std::string accept;
            for (auto value : all) {
                if (!accept.empty()) accept += ',';
                accept += value;
            }
            coding = negotiate(accept);
        }
    }
    std::optional<std::string> remembered;
    // File bodies are not looked up, since the key is the body itself and building it would take a
    // file read.
    if (coding != Coding::Identity && !response.file && response.body.size() <= PackedMemory::body_limit)
        remembered = packed_memory().find(coding, response.body);
    // This must stay ahead of the first change to the response, as the caller relies on an
    // untouched one when it gets false.
    if (memory_only && coding != Coding::Identity && !remembered) return false;

    // Added even when the answer goes out plain, because a cache must know that another client
    // could receive a different form.
    response.headers.add("vary", "accept-encoding");
    if (coding == Coding::Identity) return true;
    if (response.file && response.file->length > max_in_memory) return true;

    if (!remembered) {
        std::string plain;
        if (response.file) {
            auto data = read_region(*response.file);
            // The response still points at its file, so an unreadable region leaves it to be sent
            // uncompressed.
            if (!data) return true;
            plain = std::move(*data);
        } else {
            plain = std::move(response.body);
        }
        auto packed = compress(coding, plain);
        if (!packed) {
            // The body was moved out or read from the file, so it is put back here; dropping the
            // file makes the memory copy the one that is sent.
            response.body = std::move(plain);
            response.file.reset();
            return true;
        }
        if (plain.size() <= PackedMemory::body_limit) packed_memory().keep(coding, plain, *packed);
        remembered = std::move(*packed);
    }
    response.body = std::move(*remembered);
    response.file.reset();
    response.headers.set("content-encoding", std::string(coding_name(coding)));
    // A strong validator names one representation; the compressed one is a different one.
    if (auto etag = response.headers.get("etag"); etag && !etag->starts_with("W/")) {
        // For example, "abc" in quotes becomes W/"abc"; a tag that is already weak stays as it is.
        response.headers.set("etag", "W/" + std::string(*etag));
    }
    return true;
}

}  // namespace

void compress_response(const api::Request& request, api::Response& response, std::uint64_t max_in_memory) {
    (void)compress_as_allowed(request, response, max_in_memory, false);
}

// A caller that gets false can pass the same request and response to compress_response on a thread
// that may block.
bool compress_response_from_memory(const api::Request& request, api::Response& response, std::uint64_t max_in_memory) {
    return compress_as_allowed(request, response, max_in_memory, true);
}

}  // namespace server::compression
