/*
 * Turns a text into a QR image that a page can embed directly. The text is first encoded into a
 * square grid of dark and light modules, the grid is then painted as grey pixels and compressed to
 * PNG in memory, and the bytes are finally wrapped as a base64 data URL. Each stage hands its
 * result to the next by value and reports failure as a message, so no state is kept between calls.
 */
#include "modules/auth/qr.hpp"

#include <png.h>
#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/encoding.hpp"

namespace routes::auth {

namespace {

constexpr int pixels_per_module = 8;
constexpr int border_modules = 4;

struct QrFree {
    void operator()(QRcode* code) const noexcept { QRcode_free(code); }
};
using QrPtr = std::unique_ptr<QRcode, QrFree>;

// Version 0 lets libqrencode pick the smallest version that fits. Any other version is only a
// minimum, which the library may exceed. The result is null on failure.
QrPtr encode_at(std::string_view text, int version, QRecLevel level) {
    return QrPtr(QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()),
                                   version, level));
}

}  // namespace

std::expected<QrSymbol, std::string> qr_encode(std::string_view text) {
    // Cleared first because libqrencode reports its reason through errno, and an older value could
    // be mistaken for it.
    errno = 0;
    QrPtr code = encode_at(text, 0, QR_ECLEVEL_M);
    if (!code) {
        const int err = errno;
        return std::unexpected(err == ERANGE ? std::string("data too long for a QR symbol")
                                             : std::string(std::strerror(err != 0 ? err : EINVAL)));
    }
    // Fixed from the level M result, as the yardstick for the tries below.
    const int version = code->version;
    // A higher level is taken only when the data still fits the same version.
    for (QRecLevel level : {QR_ECLEVEL_H, QR_ECLEVEL_Q}) {
        // H is tried before Q, so the strongest level that fits wins. A null or larger result is
        // dropped and the level M symbol stays.
        QrPtr better = encode_at(text, version, level);
        if (better && better->version == version) {
            code = std::move(better);
            break;
        }
    }
    QrSymbol symbol;
    symbol.version = code->version;
    symbol.size = code->width;
    symbol.dark.resize(static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width));
    // Only the lowest bit of a module byte is its colour; the other bits describe the module's
    // role.
    for (std::size_t i = 0; i < symbol.dark.size(); ++i) symbol.dark[i] = (code->data[i] & 1) != 0;
    return symbol;
}

std::expected<std::vector<std::uint8_t>, std::string> qr_png(const QrSymbol& symbol) {
    // A 21-module symbol gives 8 * (21 + 2 * 4) = 232 pixels per side.
    const int side = pixels_per_module * (symbol.size + 2 * border_modules);
    // Starting all white means that the border and the light modules need no painting.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), 255);
    for (int y = 0; y < symbol.size; ++y) {
        for (int x = 0; x < symbol.size; ++x) {
            if (!symbol.dark[static_cast<std::size_t>(y * symbol.size + x)]) continue;
            // The border shifts every module: module 0 starts at pixel (0 + 4) * 8 = 32.
            const int px = (x + border_modules) * pixels_per_module;
            const int py = (y + border_modules) * pixels_per_module;
            for (int dy = 0; dy < pixels_per_module; ++dy) {
                std::memset(&pixels[static_cast<std::size_t>(py + dy) * static_cast<std::size_t>(side) +
                                    static_cast<std::size_t>(px)],
                            0, pixels_per_module);
            }
        }
    }
    // The simplified write API keeps libpng's longjmp error handling inside the library.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(side);
    image.height = static_cast<png_uint_32>(side);
    image.format = PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
    // With no buffer given, this call only works out the size needed; the second call writes the
    // data.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), side, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return std::unexpected(message);
    }
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), side, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return std::unexpected(message);
    }
    // The second call sets size to the bytes really written, so the vector is cut to that.
    out.resize(size);
    png_image_free(&image);
    return out;
}

std::expected<std::string, std::string> qr_data_url(std::string_view text) {
    auto symbol = qr_encode(text);
    if (!symbol) return std::unexpected("QR generation failed: " + symbol.error());
    auto png = qr_png(*symbol);
    if (!png) return std::unexpected("QR generation failed: " + png.error());
    return "data:image/png;base64," + core::base64_encode(std::span<const std::uint8_t>(*png));
}

}  // namespace routes::auth
