#include "modules/mobile_capture/capture.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include "core/debug_text.hpp"
#include "core/text.hpp"

namespace mobile_capture {
namespace {

std::string unicode_upper(std::string_view text) {
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toUpper(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::string debug_text(const std::optional<std::string>& value) {
    return value ? "Some(" + core::debug_quoted(*value, core::NulEscape::Zero) + ")" : "None";
}

}  // namespace

bool is_allowed_content_type(std::string_view content_type) {
    const std::string lower = core::ascii_lower(content_type);
    if (lower.starts_with("image/svg")) return false;
    return lower.starts_with("image/") || lower == "application/octet-stream" || lower == "application/pdf";
}

bool is_file_part(std::string_view name) noexcept { return name == "file" || name == "image" || name == "photo"; }

bool apply_text_part(CaptureForm& form, std::string_view name, std::string_view content) {
    std::optional<std::string>* slot = nullptr;
    if (name == "amount") {
        slot = &form.amount;
    } else if (name == "category") {
        slot = &form.category;
    } else if (name == "receipt_date") {
        slot = &form.receipt_date;
    } else if (name == "notes") {
        slot = &form.notes;
    } else if (name != "currency") {
        return false;
    }
    if (!core::is_valid_utf8(content)) return true;
    const std::string_view trimmed = core::trim(content);
    if (trimmed.empty()) return true;
    if (slot) {
        *slot = std::string(trimmed);
    } else {
        form.currency = unicode_upper(trimmed);
    }
    return true;
}

std::string capture_subject(const CaptureForm& form) {
    if (form.amount && form.category) {
        return fmt::format("Mobile capture {} {} ({})", *form.amount, form.currency, *form.category);
    }
    if (form.amount) return fmt::format("Mobile capture {} {}", *form.amount, form.currency);
    if (form.category) return fmt::format("Mobile capture ({})", *form.category);
    return "Mobile capture";
}

std::string audit_details(const CaptureForm& form) {
    return fmt::format("amount={} category={} bytes={}", debug_text(form.amount), debug_text(form.category),
                       form.bytes.size());
}

}  // namespace mobile_capture
