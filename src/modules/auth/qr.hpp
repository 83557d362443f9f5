#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

// QR images of short texts (the otpauth URI of the second factor) as 8-bit greyscale PNG.
namespace routes::auth {

// One encoded symbol: `size` modules per side, row-major, true for dark.
struct QrSymbol {
    int version = 0;
    int size = 0;
    std::vector<bool> dark;
};

// Returns the QR symbol of the text as one byte-mode segment: the smallest version holding it at
// level M, then the level raised to Q or H when it still fits that version; error = the
// encoder's message. Thread-safe.
[[nodiscard]] std::expected<QrSymbol, std::string> qr_encode(std::string_view text);

// Returns the PNG bytes of the symbol: 8x8 pixels per module, 4 light modules of border,
// 8-bit greyscale (0 dark, 255 light); error = the writer's message. Thread-safe.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> qr_png(const QrSymbol& symbol);

// Returns "data:image/png;base64," and the base64 PNG of the text's QR image; error =
// "QR generation failed: " and the encoder's or writer's message. Thread-safe.
[[nodiscard]] std::expected<std::string, std::string> qr_data_url(std::string_view text);

}  // namespace routes::auth
