// The settings module's readers of outside input: the release manifest a peer serves, the
// version texts in it, the config.env file that is rewritten, and the country code a user stores.
//
// Properties, for any input (its first byte picks the reader):
//   - a manifest is always answered; a read manifest's "latest" is a text member of the document
//     or empty, and an update is announced exactly when that version is later than the running one;
//   - a version written back as "a.b.c" reads as the same three numbers;
//   - a rewritten config.env holds the new line unindented (whatever white space indented the
//     key's line), keeps every line that does not set the key in its order, and rewriting it
//     again (after the first replacement) changes nothing; a file whose lines of the key all say
//     the value unindented comes back as it was;
//   - a country profile always names the normalised code; only the six national profiles have
//     legal forms.
// fuzz-links: corvanta_module_settings

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "json/output.hpp"
#include "modules/settings/rules.hpp"
#include "modules/settings/update_check.hpp"

#include "fuzz_support.hpp"

namespace {

using namespace routes::settings;

void check_manifest(std::string_view input) {
    const auto answer = manifest_answer(input, "src");
    const auto document = json::Value::parse(input, nullptr, false);
    if (const auto* read = std::get_if<UpdateCheckRead>(&answer)) {
        if (document.is_discarded()) fuzz::fail("no JSON is no read manifest", input, read->latest);
        std::string latest;
        if (document.is_object() && document.contains("latest") && document["latest"].is_string()) {
            latest = document["latest"].get<std::string>();
        }
        if (read->latest != latest) fuzz::fail("latest comes from the document", input, read->latest);
        if (read->update_available != (parse_version(latest) > parse_version("0.95.33"))) {
            fuzz::fail("an update is a later version", input, read->latest);
        }
    } else if (const auto* failed = std::get_if<UpdateCheckFailed>(&answer)) {
        if (!document.is_discarded()) fuzz::fail("JSON is read", input, failed->reason);
        if (!failed->reason.starts_with("parse: ")) fuzz::fail("a bad manifest fails parsing", input, failed->reason);
    } else {
        fuzz::fail("a manifest is never the switched-off answer", input, "");
    }
}

void check_version(std::string_view input) {
    const auto parts = parse_version(input);
    const std::string written =
        std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
    if (parse_version(written) != parts) fuzz::fail("a written version reads back", input, written);
}

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(start, end - start);
        // A CR belongs to the line end only before a line feed.
        if (end < text.size() && piece.ends_with('\r')) piece.remove_suffix(1);
        lines.emplace_back(piece);
        start = end + 1;
    }
    return lines;
}

void check_config_env(std::string_view input) {
    const std::string key = "browser_path";
    const std::string value = "/usr/bin/x";
    const std::string once = rewritten_config_env(input, key, value);
    const auto lines = lines_of(once);
    bool has_line = false;
    for (const auto& line : lines) has_line = has_line || line == key + "=" + value;
    if (!has_line) fuzz::fail("the new line is written", input, once);
    // One rewrite settles: the next with the same value gives the same bytes, and so does the
    // first of a file whose lines of the key all say it already.
    if (rewritten_config_env(once, key, value) != once) fuzz::fail("a rewrite settles", input, once);
    bool holds_key = false;
    bool all_set = true;
    for (const auto& line : lines_of(input)) {
        const std::string_view setting = core::trim_start(line);
        if (!setting.starts_with(key + "=")) continue;
        holds_key = true;
        all_set = all_set && line == key + "=" + value;
    }
    if (holds_key && all_set && once != input) fuzz::fail("a file that holds the value is kept", input, once);
    // The lines that do not set the key survive in their order (white space at the end of the
    // file may go).
    std::vector<std::string> kept;
    for (const auto& line : lines_of(input)) {
        if (!core::trim_start(line).starts_with(key + "=")) kept.push_back(line);
    }
    std::size_t at = 0;
    for (const auto& line : lines) {
        if (at < kept.size() && core::trim_end(line) == core::trim_end(kept[at])) ++at;
    }
    while (at < kept.size() && core::trim(kept[at]).empty()) ++at;
    if (at < kept.size()) fuzz::fail("other lines are kept in order", input, once);
}

void check_country(std::string_view input) {
    const CountryProfile profile = country_profile(input);
    const std::string code = normalise_country_code(input);
    const bool national = profile.account_code_preset != "generic";
    if (!national && profile.country_code != code)
        fuzz::fail("the fallback names the code", input, profile.country_code);
    if (national && code != profile.country_code && !(code == "UK" && profile.country_code == "GB")) {
        fuzz::fail("a national profile is the code's", input, profile.country_code);
    }
    if (national == profile.legal_forms.empty()) fuzz::fail("only national profiles have legal forms", input, code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0: check_manifest(input); break;
        case 1: check_version(input); break;
        case 2: check_config_env(input); break;
        default: check_country(input); break;
    }
    return 0;
}
