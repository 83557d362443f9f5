/*
 * Recognises a file's format by its leading bytes and makes the name and content type sent with an
 * upload fit to keep. The upload check (is_supported_format) and the download header
 * (served_content_type) both go through sniff_format, so they rest on the same signatures. The
 * name functions rewrite client text, is_content_type only judges it, and nothing here keeps state
 * between calls.
 */
#include "modules/documents/signature.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace documents {

std::optional<DocumentFormat> sniff_format(std::string_view content) noexcept {
    if (content.size() < 4) return std::nullopt;
    if (content.starts_with("%PDF-")) return DocumentFormat::Pdf;
    if (content.starts_with("\xFF\xD8\xFF")) return DocumentFormat::Jpeg;
    if (content.starts_with(std::string_view("\x89PNG\r\n\x1A\n", 8))) return DocumentFormat::Png;
    if (content.starts_with("GIF87a") || content.starts_with("GIF89a")) return DocumentFormat::Gif;
    // Bytes 4 to 7 hold the RIFF chunk size, which differs from file to file and is skipped. The
    // size test must come first: substr(8, 4) throws on content shorter than 8 bytes, and a throw
    // out of a noexcept function ends the process.
    if (content.size() >= 12 && content.starts_with("RIFF") && content.substr(8, 4) == "WEBP") {
        return DocumentFormat::Webp;
    }
    // The lengths are spelled out because both signatures hold a zero byte, where a plain literal
    // would end: the second would shrink to "MM" and match far too much.
    if (content.starts_with(std::string_view("II*\0", 4)) || content.starts_with(std::string_view("MM\0*", 4))) {
        return DocumentFormat::Tiff;
    }
    return std::nullopt;
}

bool is_supported_format(std::string_view content) noexcept { return sniff_format(content).has_value(); }

std::string_view format_content_type(DocumentFormat format) noexcept {
    switch (format) {
        case DocumentFormat::Pdf: return "application/pdf";
        case DocumentFormat::Jpeg: return "image/jpeg";
        case DocumentFormat::Png: return "image/png";
        case DocumentFormat::Gif: return "image/gif";
        case DocumentFormat::Webp: return "image/webp";
        case DocumentFormat::Tiff: return "image/tiff";
    }
    return "application/octet-stream";
}

std::string_view served_content_type(std::string_view content) noexcept {
    const auto format = sniff_format(content);
    return format ? format_content_type(*format) : std::string_view("application/octet-stream");
}

std::string clean_disk_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto length = static_cast<std::int32_t>(name.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        bool kept = false;
        if (c >= 0) {
            const auto type = static_cast<UCharCategory>(u_charType(c));
            const bool numeric = type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
            kept = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || numeric || c == '-' || c == '.' || c == '_';
        }
        if (kept) {
            // Copies the code point's own bytes, so a letter of several bytes stays whole: "a/b
            // é.pdf" becomes "a_b_é.pdf".
            out.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        } else {
            out.push_back('_');
        }
    }
    return out;
}

std::string fit_file_name(std::string_view name, std::size_t limit) {
    if (name.size() <= limit) return std::string(name);
    // An extension longer than this is no extension a reader would recognise: the whole name is
    // cut as one then, so a name of one long "extension" is not kept past the limit.
    constexpr std::size_t longest_extension = 32;
    std::string_view extension;
    // The dot counts towards the extension's length, and a leading dot starts no extension.
    // Staying shorter than the limit keeps the subtraction for cut from wrapping.
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0 &&
                                          name.size() - dot <= longest_extension && name.size() - dot < limit) {
        extension = name.substr(dot);
    }
    const std::string_view stem = name.substr(0, name.size() - extension.size());
    // With a limit of 10, "abcdefghij.pdf" gives cut = 10 - 4 = 6 and the result "abcdef.pdf". The
    // name is longer than the limit here, so the stem is longer than cut and stem[cut] is a valid
    // index.
    std::size_t cut = limit - extension.size();
    // Back to the start of the code point the limit falls in; a run of stray continuation bytes
    // (no valid UTF-8) is cut where the limit falls, as no code point is split there.
    const auto continues = [&](std::size_t at) { return (static_cast<unsigned char>(stem[at]) & 0xC0U) == 0x80U; };
    // A UTF-8 code point has at most three continuation bytes, so three steps back are enough to
    // reach its first byte.
    std::size_t start = cut;
    while (start > 0 && cut - start < 3 && continues(start)) --start;
    if (!continues(start)) cut = start;
    std::string out(stem.substr(0, cut));
    out += extension;
    return out;
}

namespace {

bool is_token_char(char c) noexcept {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 32 || b >= 127) return false;
    return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

bool is_token(std::string_view text) noexcept {
    if (text.empty()) return false;
    for (char c : text) {
        if (!is_token_char(c)) return false;
    }
    return true;
}

}  // namespace

bool is_content_type(std::string_view content_type) noexcept {
    const std::size_t semicolon = content_type.find(';');
    std::string_view essence = content_type.substr(0, semicolon);
    while (!essence.empty() && (essence.back() == ' ' || essence.back() == '\t')) essence.remove_suffix(1);
    // A second slash lands in the subtype, where is_token refuses it: "image/png ; q=1" is judged
    // as "image/png", while "image/" and "a/b/c" fail.
    const std::size_t slash = essence.find('/');
    if (slash == std::string_view::npos) return false;
    if (!is_token(essence.substr(0, slash)) || !is_token(essence.substr(slash + 1))) return false;
    // Parameters are kept as sent; only characters that cannot stand in a header are refused.
    for (char c : content_type) {
        // Unsigned, so bytes from 128 up pass in parameters; as negative signed values they would
        // count as control characters.
        const auto b = static_cast<unsigned char>(c);
        if ((b < 32 && c != '\t') || b == 127) return false;
    }
    return true;
}

}  // namespace documents
