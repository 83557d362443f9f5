/*
 * Keeps each bank consent as a database row and moves it through its states with guarded SQL.
 * insert_consent writes a pending row under a random state, find_pending_consent finds it again by
 * that state, and activate_consent or mark_consent_failed settles it. Each of these updates names
 * 'pending' in its WHERE clause, so a repeated or late call matches no row. The token passes
 * through seal_consent_token before activation stores it; a feed takes it from readable_consents
 * and opens it with open_consent_token.
 */
#include "modules/psd2/consents.hpp"

#include <algorithm>

#include "core/clock.hpp"
#include "core/consent_state.hpp"
#include "core/crypto.hpp"
#include "core/encoding.hpp"
#include "core/text.hpp"
#include "sql/sqlite.hpp"

namespace integrations::psd2 {

namespace {

IntegrationError storage(const sqlite::Error& error) { return IntegrationError::from_database(error); }

std::string consent_id() {
    std::string uuid = core::uuid_v4();
    // A UUID's text has 36 characters; without its 4 hyphens 32 remain, so an id is 37 characters
    // long with the prefix.
    std::erase(uuid, '-');
    return "psd2_" + uuid;
}

}  // namespace

Result<NewConsent> insert_consent(sqlite::Pool& pool, std::string_view company_id, std::string_view integration_id,
                                  std::string_view provider, std::string_view bank_id) {
    // Drawn before anything is written, so a failing random source leaves no row behind.
    auto state = new_consent_state();
    if (!state) return std::unexpected(IntegrationError::crypto("no random state: " + state.error().to_string()));
    NewConsent made{consent_id(), std::move(*state)};
    const std::string now = core::clock::now_rfc3339();
    // ?7 is bound once and used twice, so created_at and updated_at start out equal.
    auto inserted = pool.execute(
        "INSERT INTO psd2_consents (id, company_id, integration_id, provider, bank_id, state, status, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'pending', ?7, ?7)",
        made.id, company_id, integration_id, provider, bank_id, made.state, now);
    if (!inserted) return std::unexpected(storage(inserted.error()));
    return made;
}

Result<std::optional<PendingConsent>> find_pending_consent(sqlite::Pool& pool, std::string_view state) {
    auto row = pool.query_optional(
        "SELECT id, company_id, integration_id, provider, bank_id FROM psd2_consents WHERE state = ?1 AND status = "
        "'pending'",
        state);
    if (!row) return std::unexpected(storage(row.error()));
    // Two layers: the outer result carries a database error, the inner optional is empty when no
    // pending row holds the state. An unknown state and an already settled consent look the same
    // to the caller.
    if (!*row) return std::optional<PendingConsent>();
    const auto& found = **row;
    return std::optional<PendingConsent>(
        PendingConsent{found.get_at<std::string>(0).value_or(""), found.get_at<std::string>(1).value_or(""),
                       found.get_at<std::string>(2).value_or(""), found.get_at<std::string>(3).value_or(""),
                       found.get_at<std::string>(4).value_or("")});
}

// external_consent_id serves two purposes: the authorisation request's id while the row is
// pending, the sealed token once it is active. The status condition keeps a late call from
// overwriting a stored token. An id without a pending row changes nothing and still returns
// success.
Result<void> set_authorisation_id(sqlite::Pool& pool, std::string_view consent_id, std::string_view authorisation_id) {
    auto changed =
        pool.execute("UPDATE psd2_consents SET external_consent_id = ?1 WHERE id = ?2 AND status = 'pending'",
                     authorisation_id, consent_id);
    if (!changed) return std::unexpected(storage(changed.error()));
    return {};
}

Result<bool> activate_consent(sqlite::Pool& pool, std::string_view consent_id, std::string_view sealed_token) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage(connection.error()));
    // The write lock is taken at the start, so two callbacks for the same consent run one after
    // the other; the second finds the row no longer pending and gets false.
    auto tx = sqlite::Transaction::begin_immediate(**connection);
    if (!tx) return std::unexpected(storage(tx.error()));
    auto& conn = tx->connection();
    // One clock reading serves both texts, so expires_at lies 7,776,000 seconds (90 x 86,400)
    // after updated_at.
    const core::DateTime now = core::DateTime::now();
    const std::string now_text = now.to_rfc3339();
    const std::string expires = now.add_seconds(consent_lifetime_seconds).to_rfc3339();
    // The consent it replaces steps aside first: the unique key allows one active consent per
    // company, integration and bank.
    auto expired = conn.execute(
        "UPDATE psd2_consents SET status = 'expired', updated_at = ?2 WHERE status = 'active' AND id <> ?1 AND "
        "EXISTS (SELECT 1 FROM psd2_consents AS c WHERE c.id = ?1 AND c.status = 'pending' AND c.company_id = "
        "psd2_consents.company_id AND c.integration_id = psd2_consents.integration_id AND c.bank_id = "
        "psd2_consents.bank_id)",
        consent_id, now_text);
    if (!expired) return std::unexpected(storage(expired.error()));
    // Replaces the authorisation id with the sealed token in the same statement that sets the
    // status, so an active row never shows the earlier id as its token.
    auto activated = conn.execute(
        "UPDATE psd2_consents SET status = 'active', external_consent_id = ?1, expires_at = ?2, updated_at = ?3 "
        "WHERE id = ?4 AND status = 'pending'",
        sealed_token, expires, now_text, consent_id);
    if (!activated) return std::unexpected(storage(activated.error()));
    if (*activated == 0) return false;  // rolled back: nothing was expired either
    if (auto committed = tx->commit(); !committed) return std::unexpected(storage(committed.error()));
    return true;
}

// A failure reported after the consent became active matches no row, so it cannot take a working
// consent away from the feeds.
Result<void> mark_consent_failed(sqlite::Pool& pool, std::string_view consent_id, std::string_view reason) {
    auto changed = pool.execute(
        "UPDATE psd2_consents SET status = 'failed', error = ?1, updated_at = ?2 WHERE id = ?3 AND status = 'pending'",
        reason, core::clock::now_rfc3339(), consent_id);
    if (!changed) return std::unexpected(storage(changed.error()));
    return {};
}

Result<std::vector<ActiveConsent>> readable_consents(sqlite::Pool& pool, std::string_view company_id,
                                                     std::string_view integration_id, std::string_view now) {
    auto rows = pool.query(
        "SELECT id, external_consent_id, bank_id, expires_at FROM psd2_consents WHERE company_id = ?1 AND "
        "integration_id = ?2 AND status = 'active' ORDER BY created_at, id",
        company_id, integration_id);
    if (!rows) return std::unexpected(storage(rows.error()));
    const auto at = core::DateTime::parse_rfc3339(now);
    std::vector<ActiveConsent> out;
    for (const auto& row : *rows) {
        // The token and the expiry are read as optionals so that NULL stays distinct from an empty
        // text. A consent without an expiry is kept by the check below.
        ActiveConsent consent{
            row.get_at<std::string>(0).value_or(""), row.get_at<std::optional<std::string>>(1).value_or(std::nullopt),
            row.get_at<std::string>(2).value_or(""), row.get_at<std::optional<std::string>>(3).value_or(std::nullopt)};
        // Compared as instants: a consent whose expiry has passed is not read any more.
        if (consent.expires_at && at) {
            const auto expires = core::DateTime::parse_rfc3339(*consent.expires_at);
            // The expiry instant itself counts as passed: at 12:00:00Z an expiry of 12:00:00Z is
            // skipped and one of 12:00:01Z is kept. Comparing texts would go wrong across offsets:
            // 12:00:00+02:00 is 10:00:00Z and has passed at 11:00:00Z, though it sorts later.
            if (expires && !(*at < *expires)) continue;
        }
        out.push_back(std::move(consent));
    }
    return out;
}

Result<std::string> seal_consent_token(const MasterKey& key, std::string_view token) {
    auto blob = encrypt_credentials(key, token);
    if (!blob) return std::unexpected(std::move(blob.error()));
    // Encryption yields raw bytes; Base64 turns them into plain text for the text parameter of
    // activate_consent.
    return core::base64_encode(std::span<const std::uint8_t>(*blob));
}

// Undoes seal_consent_token in reverse order: Base64 first, then decryption under the same key. A
// token sealed under another key has to be sealed again before it can be read here.
Result<std::string> open_consent_token(const MasterKey& key, std::string_view stored) {
    auto blob = core::base64_decode(stored);
    if (!blob) return std::unexpected(IntegrationError::crypto("consent token is not sealed: " + blob.error()));
    auto plain = decrypt_credentials(key, *blob);
    if (!plain) return std::unexpected(std::move(plain.error()));
    if (!core::is_valid_utf8(*plain)) return std::unexpected(IntegrationError::crypto("consent token is not UTF-8"));
    return std::move(*plain);
}

}  // namespace integrations::psd2
