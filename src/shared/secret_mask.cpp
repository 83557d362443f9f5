#include "shared/secret_mask.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "core/encoding.hpp"
#include "core/text.hpp"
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

// The percent-encoding with its hex digits in lower case: "%2f" where percent_encode writes "%2F".
std::string lower_hex_escapes(std::string text) {
    for (std::size_t at = text.find('%'); at != std::string::npos && at + 2 < text.size();
         at = text.find('%', at + 3)) {
        for (std::size_t digit = at + 1; digit <= at + 2; ++digit) {
            if (text[digit] >= 'A' && text[digit] <= 'F') text[digit] = static_cast<char>(text[digit] - 'A' + 'a');
        }
    }
    return text;
}

// Every byte as "%" and two hex digits, unreserved ones too.
std::string every_byte_escaped(std::string_view value, bool upper) {
    const std::string hex = upper ? core::ascii_upper(core::hex_encode(value)) : core::hex_encode(value);
    std::string out;
    out.reserve(hex.size() / 2 * 3);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        out += '%';
        out.append(hex, i, 2);
    }
    return out;
}

std::string to_url_alphabet(std::string text) {
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

// The base64 forms of the value: whole, with and without padding, and for each of the three
// alignments at which it may start inside a longer encoded text, the characters whose six bits
// all come from the value's own bytes (those before and after depend on the neighbouring bytes).
void add_base64_forms(std::string_view value, std::vector<std::string>& forms) {
    const std::string padded = core::base64_encode(value);
    std::string unpadded = padded.substr(0, padded.find_last_not_of('=') + 1);
    const std::size_t bits = value.size() * 8;
    for (std::size_t offset = 0; offset < 3; ++offset) {
        std::string shifted(offset, '\0');
        shifted += value;
        const std::string encoded = core::base64_encode(std::string_view(shifted));
        const std::size_t first = (offset * 8 + 5) / 6;
        const std::size_t last = (offset * 8 + bits) / 6;
        if (last <= first || last - first < shortest_masked) continue;
        std::string core_run = encoded.substr(first, last - first);
        forms.push_back(to_url_alphabet(core_run));
        forms.push_back(std::move(core_run));
    }
    forms.push_back(to_url_alphabet(padded));
    forms.push_back(to_url_alphabet(unpadded));
    forms.push_back(padded);
    forms.push_back(std::move(unpadded));
}

void sort_unique(std::vector<std::string>& forms) {
    std::ranges::sort(forms);
    const auto [first, last] = std::ranges::unique(forms);
    forms.erase(first, last);
}

}  // namespace

std::vector<std::string> written_forms(std::string_view value) {
    std::vector<std::string> forms{std::string(value), core::percent_encode(value),
                                   core::percent_encode(value, core::PlusSign::means_space), json_escaped(value)};
    sort_unique(forms);
    return forms;
}

std::vector<std::string> echoed_forms(std::string_view value) {
    std::vector<std::string> forms = written_forms(value);
    forms.push_back(lower_hex_escapes(core::percent_encode(value)));
    forms.push_back(lower_hex_escapes(core::percent_encode(value, core::PlusSign::means_space)));
    forms.push_back(every_byte_escaped(value, true));
    forms.push_back(every_byte_escaped(value, false));
    forms.push_back(core::hex_encode(value));
    forms.push_back(core::ascii_upper(core::hex_encode(value)));
    add_base64_forms(value, forms);
    sort_unique(forms);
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
        for (std::string& form : echoed_forms(secret)) forms.push_back(std::move(form));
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
