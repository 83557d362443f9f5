/*
 * Hashes passwords into Argon2id strings in the PHC format and checks passwords against stored
 * ones. A stored string is first parsed here, which separates a malformed string, reported as an
 * error, from a well-formed one that does not match, reported as false. libargon2 then decodes the
 * whole string again for the actual check, so the parser keeps only what is needed to choose the
 * variant and reject early.
 */
#include "modules/auth/public/password.hpp"

#include <argon2.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "core/crypto.hpp"

namespace routes::auth {

namespace {

// These costs apply to new hashes only. Verification takes the costs from the stored string, so
// changing them leaves existing hashes usable. The memory is in KiB: 19456 is 19 * 1024, or 19
// MiB.
constexpr std::uint32_t time_cost = 2;
constexpr std::uint32_t memory_kib = 19456;
constexpr std::uint32_t lanes = 1;
// Sizes of the raw bytes. In unpadded base64, 16 bytes take 22 characters and 32 bytes take 43.
constexpr std::size_t salt_bytes = 16;
constexpr std::size_t hash_bytes = 32;

// Wider than the base64 that libargon2 reads: a salt with '.' or '-' passes the parser, but
// verification then gives false. The padding sign '=' is not accepted.
bool is_b64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '.' || c == '-';
}

bool is_id_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool is_param_name_char(char c) { return is_id_char(c); }

bool is_param_value_char(char c) { return is_b64_char(c); }

// Keeps empty parts and returns at least one part: "a$$b" gives "a", "" and "b", and an empty text
// gives one empty part. parse_phc relies on this when it reads the first part unchecked.
std::vector<std::string_view> split_dollar(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t pos = text.find('$', start);
        if (pos == std::string_view::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
    return parts;
}

// The fields of a parsed PHC string that the verifier needs.
struct Phc {
    // This and the version are views into the parsed text and must not outlive it.
    std::string_view id;
    std::optional<std::string_view> version;
    bool has_hash = false;
};

// Walks the segments from left to right; all but the identifier may be absent.
// "$argon2id$v=19$m=19456,t=2,p=1$salt$hash" gives the id, version "19", three checked parameters,
// a salt and a hash. Parameter values are checked for form only and not kept.
std::expected<Phc, std::string> parse_phc(std::string_view text) {
    if (text.empty() || text.front() != '$') return std::unexpected(std::string("password hash string missing field"));
    auto parts = split_dollar(text.substr(1));
    std::size_t i = 0;
    Phc phc;
    phc.id = parts[i++];
    if (phc.id.empty() || phc.id.size() > 32) return std::unexpected(std::string("invalid algorithm identifier"));
    for (char c : phc.id) {
        if (!is_id_char(c)) return std::unexpected(std::string("invalid algorithm identifier"));
    }
    if (i < parts.size() && parts[i].starts_with("v=")) {
        const std::string_view v = parts[i].substr(2);
        if (v.empty()) return std::unexpected(std::string("invalid version"));
        for (char c : v) {
            if (c < '0' || c > '9') return std::unexpected(std::string("invalid version"));
        }
        phc.version = v;
        ++i;
    }
    // Parameters: name=value pairs separated by ','; a segment holding '=' is the parameter list.
    if (i < parts.size() && parts[i].find('=') != std::string_view::npos) {
        // The test for '=' cannot take a salt for parameters, because '=' is not among the
        // characters a salt may hold.
        std::string_view params = parts[i++];
        while (!params.empty()) {
            const std::size_t comma = params.find(',');
            const std::string_view pair = params.substr(0, comma);
            const std::size_t eq = pair.find('=');
            if (eq == std::string_view::npos || eq == 0 || eq + 1 == pair.size()) {
                return std::unexpected(std::string("invalid parameter"));
            }
            for (char c : pair.substr(0, eq)) {
                if (!is_param_name_char(c)) return std::unexpected(std::string("invalid parameter name"));
            }
            for (char c : pair.substr(eq + 1)) {
                if (!is_param_value_char(c)) return std::unexpected(std::string("invalid parameter value"));
            }
            if (comma == std::string_view::npos) break;
            params.remove_prefix(comma + 1);
            // Without this check a trailing comma, as in "m=1,", would end the loop quietly and
            // pass.
            if (params.empty()) return std::unexpected(std::string("invalid parameter"));
        }
    }
    if (i < parts.size()) {
        const std::string_view salt = parts[i++];
        if (salt.empty()) return std::unexpected(std::string("salt missing"));
        for (char c : salt) {
            if (!is_b64_char(c)) return std::unexpected(std::string("invalid salt encoding"));
        }
    }
    if (i < parts.size()) {
        const std::string_view hash = parts[i++];
        if (hash.empty()) return std::unexpected(std::string("hash missing"));
        for (char c : hash) {
            if (!is_b64_char(c)) return std::unexpected(std::string("invalid hash encoding"));
        }
        // Set only when a hash segment was read: "$argon2id" alone parses without error but leaves
        // this false.
        phc.has_hash = true;
    }
    if (i < parts.size()) return std::unexpected(std::string("trailing fields"));
    return phc;
}

}  // namespace

// No value means that the text parsed, not that verify_password can use it: an unknown algorithm
// or a missing hash parses too.
std::optional<std::string> phc_parse_error(std::string_view text) {
    auto parsed = parse_phc(text);
    if (parsed) return std::nullopt;
    return parsed.error();
}

// A fresh random salt goes into each call, so the same password gives a different string every
// time; compare through verify_password, never by equality.
std::expected<std::string, core::DomainError> hash_password(std::string_view password) {
    const std::vector<std::uint8_t> salt = core::random_bytes(salt_bytes);
    const std::size_t length =
        argon2_encodedlen(time_cost, memory_kib, lanes, static_cast<std::uint32_t>(salt_bytes), hash_bytes, Argon2_id);
    std::string encoded(length, '\0');
    // The null pointer skips the raw hash, as only the encoded string is wanted; it carries the
    // salt and costs that verification needs.
    const int rc = argon2_hash(time_cost, memory_kib, lanes, password.data(), password.size(), salt.data(), salt.size(),
                               nullptr, hash_bytes, encoded.data(), encoded.size(), Argon2_id, ARGON2_VERSION_13);
    if (rc != ARGON2_OK) {
        return std::unexpected(
            core::DomainError::internal(std::string("Password hashing failed: ") + argon2_error_message(rc)));
    }
    // The encoded length is an upper bound; the C string ends at its terminator.
    encoded.resize(encoded.find('\0'));
    return encoded;
}

// Gives an error only for a string that does not parse. An unknown algorithm, an unsupported
// version, a missing hash and a wrong password all give false.
std::expected<bool, core::DomainError> verify_password(std::string_view password, std::string_view stored_hash) {
    auto parsed = parse_phc(stored_hash);
    if (!parsed) return std::unexpected(core::DomainError::internal("Invalid password hash: " + parsed.error()));
    argon2_type type;
    if (parsed->id == "argon2id") {
        type = Argon2_id;
    } else if (parsed->id == "argon2i") {
        type = Argon2_i;
    } else if (parsed->id == "argon2d") {
        type = Argon2_d;
    } else {
        return false;
    }
    // The version is compared as text, so "019" is refused. 19 and 16 are 0x13 and 0x10, the two
    // versions that libargon2 knows. A string without a version goes on to the library.
    if (parsed->version && *parsed->version != "19" && *parsed->version != "16") return false;
    if (!parsed->has_hash) return false;
    // Copied because argon2_verify needs a terminated C string, which a string_view does not
    // promise.
    const std::string encoded(stored_hash);
    return argon2_verify(encoded.c_str(), password.data(), password.size(), type) == ARGON2_OK;
}

}  // namespace routes::auth
