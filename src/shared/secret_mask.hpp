#pragma once
// Secrets kept out of the texts the server quotes from outside services. A service that echoes
// what it was sent (a request line, a header, a form) hands a secret back in the form the server
// wrote it in, so each secret is masked in every such form, wherever the quote is then shown,
// logged or stored. Thread-safe: the functions keep no state.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/seal.hpp"
#include "sql/pool.hpp"

namespace secret_mask {

// What stands in a text where a secret stood.
inline constexpr std::string_view mask = "[redacted]";

// Secrets shorter than this are not masked: they would hide ordinary words of a message, and no
// real key is that short.
inline constexpr std::size_t shortest_masked = 4;

// Returns the forms the server writes a value in, each once: the value itself, percent-encoded
// as a URL query or form value is (every byte but A-Z a-z 0-9 - . _ ~ as "%" and upper-case hex),
// the form encoding's variant with a blank as "+", and JSON-escaped as the server's encoder writes
// a string (without its quotes). Pure.
[[nodiscard]] std::vector<std::string> written_forms(std::string_view value);

// Returns the forms an outside answer may echo a value in, each once: written_forms, and the
// common transport encodings of its bytes: percent-encoding with lower-case hex and of every
// byte (either case), hexadecimal in either case, and base64 and base64url with and without
// padding. A value carried inside a longer base64 text (a basic-auth token, a JSON blob) starts
// at one of three byte alignments; for each, the run of characters that the value's bytes alone
// decide is a form too, so the value is masked wherever it lies. Pure.
[[nodiscard]] std::vector<std::string> echoed_forms(std::string_view value);

// Returns base64(user ":" secret), the token of the basic-auth header ("Basic " + token) the
// server sends a user and secret in. Pure.
[[nodiscard]] std::string basic_auth_token(std::string_view user, std::string_view secret);

// Returns the text with every echoed form of every secret of at least shortest_masked bytes
// replaced by `mask`, the longest form first (a secret that contains another is masked whole), and
// the start of a form (shortest_masked bytes or more) that ends the text, before a cut's ellipsis
// "…" where it has one, masked as well: a quote cut short may end inside a secret. Pure.
[[nodiscard]] std::string without_secrets(std::string text, std::span<const std::string> secrets);

// Returns the installation's own secrets: company "default"'s settings smtp_password,
// mailbox_imap_password, backup_encryption_password, kvk_api_key and integrations_master_key as
// stored and, for a sealed one that `master_key` opens, in the clear; and the master key itself
// (null: none) as base64 and as hexadecimal. A setting that cannot be read is left out.
[[nodiscard]] std::vector<std::string> installation_secrets(sqlite::Pool& pool,
                                                            const routes::auth::SealKey* master_key);

// Returns the text with every installation secret masked: without_secrets over
// installation_secrets. For any text quoted from an outside answer before it is shown or logged.
[[nodiscard]] std::string without_installation_secrets(sqlite::Pool& pool, const routes::auth::SealKey* master_key,
                                                       std::string text);

}  // namespace secret_mask
