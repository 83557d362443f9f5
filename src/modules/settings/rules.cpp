#include "modules/settings/rules.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <sstream>
#include <system_error>

#include "core/log.hpp"
#include "core/text.hpp"
#include "shared/outbound_http.hpp"

namespace routes::settings {
namespace {

constexpr std::array<std::string_view, 12> admin_prefixes = {
    "smtp_",        "mailbox_imap_",        "backup_",     "auto_lock_",  "document_storage_path",
    "browser_path", "lumiscan_service_url", "kvk_api_key", "kvk_api_url", "ocr_binary_path",
    "company_size", "ui_complexity"};

// Keys read from company "default" alone, or whose "default" value every company inherits as
// policy of the installation: one bookkeeper of "default" would otherwise set them for all. The
// login session length, where documents are kept, the OCR engine and its languages, the reporting
// currency, the update check, the community link, the server's own backup statistics, the daily
// budget of every company's client uploads and the markers of the tax-deadline reminders sent.
constexpr std::array<std::string_view, 8> installation_prefixes = {"session_",       "document_storage",     "ocr_",
                                                                   "update_check_",  "community_",           "monitor.",
                                                                   "client_upload_", "ob_deadline_notified_"};
constexpr std::array<std::string_view, 2> installation_keys = {"base_currency", "account_suggestions_enabled"};

// Whole-number settings that size a session, a wait or a count; a value outside its range would
// lock users out, hammer a mail server or never run. Bounds as the readers can use them; a
// leading "+" where the reader reads one ("+2525" is port 2525 to the mail sender), as nothing
// reads auto_lock_minutes with a sign.
constexpr std::array<SettingRange, 8> ranged_settings = {{
    {"session_duration_hours", 1, 720, true},
    {"auto_lock_minutes", 5, 240, false},
    {"backup_interval_hours", 1, 720, true},
    {"backup_keep_count", 1, 1000, true},
    {"mailbox_poll_interval_minutes", 5, 1440, true},
    {"smtp_port", 1, 65535, true},
    {"mailbox_imap_port", 1, 65535, true},
    {"fiscal_year_start_month", 1, 12, true},
}};

// Keys that name where the server reaches out (a program to run, a folder to write, an address
// to call) steer what the process does for every company, whatever the prefix lists miss.
constexpr std::array<std::string_view, 4> outside_suffixes = {"_url", "_path", "_host", "_binary"};

constexpr std::array<std::string_view, 5> secret_keys = {
    "smtp_password", "mailbox_imap_password", "backup_encryption_password", "kvk_api_key", "integrations_master_key"};

CountryProfile make_profile(std::string code, std::string name, std::string currency, std::string locale,
                            std::string tax, std::string tax_status, std::string audit, std::string audit_status,
                            std::vector<std::string> forms, std::string preset) {
    return CountryProfile{std::move(code),  std::move(name),       std::move(currency), std::move(locale),
                          std::move(tax),   std::move(tax_status), std::move(audit),    std::move(audit_status),
                          std::move(forms), std::move(preset)};
}

}  // namespace

bool is_admin_only_key(std::string_view key) noexcept {
    for (auto prefix : admin_prefixes) {
        if (key.starts_with(prefix)) return true;
    }
    if (key == "company_mode" || key == "single_user_mode") return true;
    for (auto suffix : outside_suffixes) {
        if (key.ends_with(suffix)) return true;
    }
    for (auto prefix : installation_prefixes) {
        if (key.starts_with(prefix)) return true;
    }
    for (auto exact : installation_keys) {
        if (key == exact) return true;
    }
    return false;
}

bool is_inherited_policy_key(std::string_view key) noexcept { return key == "notification_email"; }

bool needs_admin_settings(std::string_view key, std::string_view company_id) noexcept {
    return is_admin_only_key(key) || (company_id == "default" && is_inherited_policy_key(key));
}

std::optional<SettingRange> setting_range(std::string_view key) noexcept {
    for (const auto& range : ranged_settings) {
        if (range.key == key) return range;
    }
    return std::nullopt;
}

std::expected<void, std::string> check_setting_value(std::string_view key, std::string_view value) {
    const auto range = setting_range(key);
    if (!range) return {};
    // Digits only after the sign the reader takes: no blanks, no minus, nothing a reader would
    // quietly turn into its fallback.
    if (range->plus_sign && value.starts_with('+')) value.remove_prefix(1);
    std::uint64_t number = 0;
    const bool digits =
        !value.empty() && value.size() <= 10 && value.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits) std::from_chars(value.data(), value.data() + value.size(), number);
    if (!digits || number < range->min || number > range->max) {
        return std::unexpected(
            core::key_text("error.settings.out_of_range",
                           {{"key", key}, {"min", std::to_string(range->min)}, {"max", std::to_string(range->max)}}));
    }
    return {};
}

bool is_protected_key(std::string_view key) noexcept { return key == "integrations_master_key"; }

bool is_secret_key(std::string_view key) noexcept {
    for (auto secret : secret_keys) {
        if (key == secret) return true;
    }
    return false;
}

bool is_sealed_secret_key(std::string_view key) noexcept {
    return key == "smtp_password" || key == "mailbox_imap_password" || key == "kvk_api_key" ||
           key == "backup_encryption_password";
}

std::string seal_context(std::string_view key) { return "setting:" + std::string(key); }

std::string shown_value(std::string_view key, std::string value) {
    if (!is_secret_key(key) || value.empty()) return value;
    return std::string(secret_mask);
}

std::string upper_case(std::string_view text) {
    if (text.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    static UCaseMap* const map = ucasemap_open("", 0, &status);
    if (map == nullptr) return core::ascii_upper(text);
    const auto length = static_cast<int32_t>(text.size());
    // Full upper-casing can grow a text ("ß" -> "SS"): size by the preflight result.
    std::string out(text.size() + 8, '\0');
    status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToUpper(map, out.data(), static_cast<int32_t>(out.size()), text.data(), length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(n), '\0');
        status = U_ZERO_ERROR;
        n = ucasemap_utf8ToUpper(map, out.data(), static_cast<int32_t>(out.size()), text.data(), length, &status);
    }
    if (U_FAILURE(status)) return core::ascii_upper(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string normalise_country_code(std::string_view code) { return upper_case(core::trim(code)); }

CountryProfile country_profile(std::string_view code) {
    const std::string normalised = normalise_country_code(code);
    if (normalised.size() == 2) {
        if (normalised == "NL") {
            return make_profile(
                "NL", "Nederland", "EUR", "nl-NL", "nl_ob", "production", "xaf_3_2", "production",
                {"eenmanszaak", "vof", "maatschap", "cv", "bv", "nv", "stichting", "vereniging", "cooperatie"},
                "nl_decimaalstelsel");
        }
        if (normalised == "BE") {
            return make_profile("BE", "Belgi\xC3\xAB", "EUR", "nl-BE", "be_btw", "planned", "none", "planned",
                                {"natuurlijk_persoon", "vof", "bvba", "nv", "vzw"}, "be_mar");
        }
        if (normalised == "DE") {
            return make_profile("DE", "Deutschland", "EUR", "de-DE", "de_ustva", "planned", "gobd", "planned",
                                {"einzelunternehmer", "gbr", "ohg", "kg", "gmbh", "ug", "ag", "ev"}, "de_skr03");
        }
        if (normalised == "FR") {
            return make_profile("FR", "France", "EUR", "fr-FR", "fr_tva", "planned", "fec", "planned",
                                {"ei", "eurl", "sarl", "sas", "sasu", "sa", "asso"}, "fr_pcg");
        }
        if (normalised == "GB" || normalised == "UK") {
            return make_profile("GB", "United Kingdom", "GBP", "en-GB", "uk_vat", "planned", "none", "planned",
                                {"sole_trader", "partnership", "ltd", "plc", "cic"}, "uk_generic");
        }
        if (normalised == "US") {
            return make_profile("US", "United States", "USD", "en-US", "us_sales_tax", "planned", "none", "planned",
                                {"sole_proprietor", "partnership", "llc", "s_corp", "c_corp", "non_profit"}, "us_gaap");
        }
    }
    return make_profile(normalised, normalised, "EUR", "en-GB", "none", "none", "none", "none", {}, "generic");
}

std::vector<AvailableCountry> available_countries() {
    return {{"NL", "Nederland", "production"}, {"BE", "Belgi\xC3\xAB", "planned"},  {"DE", "Deutschland", "planned"},
            {"FR", "France", "planned"},       {"GB", "United Kingdom", "planned"}, {"US", "United States", "planned"}};
}

std::array<std::uint32_t, 3> parse_version(std::string_view text) {
    std::string_view rest = core::trim(text);
    while (rest.starts_with('v')) rest.remove_prefix(1);
    std::array<std::uint32_t, 3> parts{0, 0, 0};
    std::size_t index = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= rest.size() && index < 3; ++i) {
        if (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') continue;
        const std::string_view piece = rest.substr(start, i - start);
        std::uint32_t value = 0;
        if (!piece.empty()) {
            const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
            if (error != std::errc() || end != piece.data() + piece.size()) value = 0;
        }
        parts[index++] = value;
        start = i + 1;
    }
    return parts;
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
    return parse_version(candidate) > parse_version(current);
}

std::string rewritten_config_env(std::string_view content, std::string_view key, std::string_view value) {
    const std::string line = std::string(key) + "=" + std::string(value);
    const std::string prefix = std::string(key) + "=";
    // Each line keeps its own line end (CR LF, LF or none for the last): a rewrite touches only
    // the lines of the key, so a file that already holds the value unindented comes back byte for byte and
    // repeated rewrites never wear its ends away.
    struct Line {
        std::string_view text;
        std::string_view end;
    };
    std::vector<Line> lines;
    for (std::size_t start = 0; start < content.size();) {
        const std::size_t feed = content.find('\n', start);
        if (feed == std::string_view::npos) {
            lines.push_back({content.substr(start), {}});
            break;
        }
        std::size_t text_end = feed;
        if (text_end > start && content[text_end - 1] == '\r') --text_end;
        lines.push_back({content.substr(start, text_end - start), content.substr(text_end, feed + 1 - text_end)});
        start = feed + 1;
    }
    bool found = false;
    std::string out;
    out.reserve(content.size() + line.size() + 2);
    for (const auto& piece : lines) {
        const std::string_view setting = core::trim_start(piece.text);
        if (setting.starts_with(prefix)) {
            found = true;
            // The new line goes in unindented, whatever white space indented the old one (an
            // indented line that says the value too): every line of the key then reads the same
            // to the next rewrite, and only a line that says it unindented stays byte for byte.
            out += line;
        } else {
            out += piece.text;
        }
        out += piece.end;
    }
    if (found) return out;
    // Appended after the last line that holds anything, with the file's own kind of line end
    // (CR LF for a file without one).
    const std::string_view line_end = !lines.empty() && lines.front().end == "\n" ? "\n" : "\r\n";
    std::string appended(core::trim_end(content));
    if (!appended.empty()) appended += line_end;
    appended += line;
    appended += line_end;
    return appended;
}

std::expected<void, std::string> update_config_env_in(const std::filesystem::path& dir, std::string_view key,
                                                      std::string_view value) {
    const std::filesystem::path file = dir / "config.env";
    std::error_code error;
    if (!std::filesystem::exists(file, error)) return {};
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected("cannot read " + file.string());
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected("cannot read " + file.string());
    in.close();
    if (!core::is_valid_utf8(content)) return std::unexpected("stream did not contain valid UTF-8");
    // A line break would let a stored value add lines of its own to the start-up environment.
    if (key.find_first_of("\r\n") != std::string_view::npos || value.find_first_of("\r\n") != std::string_view::npos) {
        return std::unexpected("key or value holds a line break");
    }
    const std::string text = rewritten_config_env(content, key, value);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected("cannot write " + file.string());
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) return std::unexpected("cannot write " + file.string());
    return {};
}

std::expected<void, std::string> update_config_env(std::string_view key, std::string_view value) {
    static std::mutex lock;
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(error.message());
    if (!exe.has_parent_path()) return std::unexpected("exe parent");
    std::lock_guard guard(lock);
    return update_config_env_in(exe.parent_path(), key, value);
}

void log_config_env_sync_failure(std::string_view key, std::string_view error) {
    core::log::warn("corvanta", "Could not sync {} to config.env: {}", core::escape_control(key),
                    core::escape_control(error));
}

}  // namespace routes::settings

namespace routes::monitor {

std::int64_t parse_statistic(std::string_view text) noexcept {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
    }
    // Read as the magnitude, so the most negative value parses like any other.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (error != std::errc() || end != digits.data() + digits.size()) return 0;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > max + 1) return 0;
        return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > max) return 0;
    return static_cast<std::int64_t>(magnitude);
}

std::string status_database_path(const std::optional<std::string>& database_url) {
    const std::string url = database_url.value_or("sqlite:./data/corvanta.db");
    if (url.size() >= 7 && url.starts_with("sqlite:")) return url.substr(7);
    return "./data/corvanta.db";
}

const std::array<std::string_view, 14>& counted_tables() noexcept {
    static constexpr std::array<std::string_view, 14> tables = {
        "transactions",      "transaction_lines",    "ledger_accounts", "relations", "journals",     "vat_codes",
        "documents",         "mailbox_messages",     "audit_log",       "users",     "user_invites", "approval_rules",
        "approval_requests", "transaction_questions"};
    return tables;
}

}  // namespace routes::monitor
