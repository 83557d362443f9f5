/*
 * Turns a compressed body back into plain bytes in one call and throws std::runtime_error when the
 * library reports an error. decode() chooses the library by the coding's name; gzip and deflate
 * share inflate_all(), which grows its output as it goes, while brotli and zstd fill a buffer of
 * fixed size.
 */
#pragma once

// Decoders for the content codings, so tests can check what the server compressed.

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace test_http {

inline std::string inflate_all(std::string_view data, int window_bits) {
    z_stream zs{};
    if (inflateInit2(&zs, window_bits) != Z_OK) throw std::runtime_error("inflateInit2");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buf[16384];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        // Input that is cut short ends here too: inflate() can make no progress, returns
        // Z_BUF_ERROR and the loop stops.
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            throw std::runtime_error("inflate");
        }
        out.append(buf, sizeof buf - zs.avail_out);
    }
    inflateEnd(&zs);
    return out;
}

// Returns the body decoded by the named coding ("gzip", "deflate", "br", "zstd", or none).
inline std::string decode(std::string_view coding, std::string_view data) {
    // Adding 16 to the window bits makes zlib expect a gzip wrapper; plain 15 expects the zlib
    // one.
    if (coding == "gzip") return inflate_all(data, 15 + 16);
    if (coding == "deflate") return inflate_all(data, 15);
    if (coding == "br") {
        // 4 MiB is the most a body may decode to; a larger one fails as an error. `size` goes in
        // as the capacity and comes back as the decoded length.
        std::string out(1 << 22, '\0');
        std::size_t size = out.size();
        if (BrotliDecoderDecompress(data.size(), reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS) {
            throw std::runtime_error("brotli");
        }
        out.resize(size);
        return out;
    }
    if (coding == "zstd") {
        std::string out(1 << 22, '\0');
        std::size_t n = ZSTD_decompress(out.data(), out.size(), data.data(), data.size());
        if (ZSTD_isError(n)) throw std::runtime_error("zstd");
        out.resize(n);
        return out;
    }
    return std::string(data);
}

}  // namespace test_http
