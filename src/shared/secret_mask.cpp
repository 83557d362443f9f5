#include "shared/secret_mask.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "core/encoding.hpp"
#include "json/output.hpp"
#include "shared/settings.hpp"

namespace secret_mask {

namespace {

// The settings of company "default" that hold a secret of the whole installation.
constexpr std::array<std::string_view, 5> installation_secret_settings = {
    "smtp_password", "mailbox_imap_password", "backup_encryption_password", "kvk_api_key", "integrations_master_key"};

// The string as the server's JSON encoder writes it, without its quotes.
std::string json_escaped(std::string_view text) {
    const std::string quoted = json::dump(json::Value(std::string(text)));
    return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

std::vector<std::string> written_forms(std::string_view value) {
    std::vector<std::string> forms{std::string(value), core::percent_encode(value),
                                   core::percent_encode(value, core::PlusSign::means_space), json_escaped(value)};
    std::ranges::sort(forms);
    const auto [first, last] = std::ranges::unique(forms);
    forms.erase(first, last);
    return forms;
}

std::string basic_auth_token(std::string_view user, std::string_view secret) {
    std::string joined(user);
    joined += ':';
    joined += secret;
    return core::base64_encode(std::string_view(joined));
}

std::string without_secrets(std::string text, std::span<const std::string> secrets) {
    std::vector<std::string> forms;
    for (const std::string& secret : secrets) {
        if (secret.size() < shortest_masked) continue;
        for (std::string& form : written_forms(secret)) forms.push_back(std::move(form));
    }
    // The longest first: a form that contains another is masked whole.
    std::ranges::sort(forms, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& form : forms) {
        for (auto at = text.find(form); at != std::string::npos; at = text.find(form, at + mask.size())) {
            text.replace(at, form.size(), mask);
        }
    }
    // A quote is cut to its first characters before it reaches the mask, so a secret can stand at
    // its end only in part: the longest start of a form (of shortest_masked bytes or more) that
    // ends the text, before the ellipsis a cut leaves, is masked too.
    constexpr std::string_view ellipsis = "\xE2\x80\xA6";
    const std::size_t end = text.ends_with(ellipsis) ? text.size() - ellipsis.size() : text.size();
    std::size_t longest = 0;
    for (const std::string& form : forms) {
        for (std::size_t length = std::min(form.size() - 1, end); length >= shortest_masked && length > longest;
             --length) {
            if (std::string_view(text).substr(end - length, length) == std::string_view(form).substr(0, length)) {
                longest = length;
                break;
            }
        }
    }
    if (longest > 0) text.replace(end - longest, longest, mask);
    return text;
}

std::vector<std::string> installation_secrets(sqlite::Pool& pool, const routes::auth::SealKey* master_key) {
    std::vector<std::string> secrets;
    for (const std::string_view key : installation_secret_settings) {
        std::string stored = storage_sqlite::get_setting(pool, "default", key, "");
        if (stored.empty()) continue;
        if (master_key != nullptr && routes::auth::is_sealed_text(stored)) {
            if (auto opened = routes::auth::open_text(*master_key, stored, "setting:" + std::string(key))) {
                secrets.push_back(std::move(*opened));
            }
        }
        secrets.push_back(std::move(stored));
    }
    if (master_key != nullptr) {
        const std::span<const std::uint8_t> bytes(master_key->data(), master_key->size());
        secrets.push_back(core::base64_encode(bytes));
        secrets.push_back(core::hex_encode(bytes));
    }
    return secrets;
}

std::string without_installation_secrets(sqlite::Pool& pool, const routes::auth::SealKey* master_key,
                                         std::string text) {
    return without_secrets(std::move(text), installation_secrets(pool, master_key));
}

}  // namespace secret_mask
