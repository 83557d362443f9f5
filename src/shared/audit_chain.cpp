#include "shared/audit_chain.hpp"

#include <vector>

#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/date.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace audit_chain {

namespace {

constexpr std::string_view log_target = "corvanta::audit";

std::string optional_text(const sqlite::Row& row, std::string_view column) {
    auto value = row.get<std::optional<std::string>>(column);
    return value && *value ? **value : std::string();
}

}  // namespace

namespace {

constexpr std::string_view cut_mark = "\xE2\x80\xA6[cut]";

// The byte at which clip_text cuts `text`, or nullopt when it keeps the whole text.
std::optional<std::size_t> cut_at(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A character starts at every byte that is not a UTF-8 continuation byte.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == max_chars) return i;
        ++chars;
    }
    return std::nullopt;
}

// The text clip_text gives: `text` itself when it is kept whole (no copy), else the cut text
// made in `cut`, which must outlive the view.
std::string_view clipped(std::string_view text, std::size_t max_chars, std::string& cut) {
    const auto at = cut_at(text, max_chars);
    if (!at) return text;
    cut.assign(text.substr(0, *at)).append(cut_mark);
    return cut;
}

}  // namespace

std::string clip_text(std::string_view text, std::size_t max_chars) {
    std::string cut;
    return std::string(clipped(text, max_chars, cut));
}

std::string compute_row_hash(std::string_view prev_hash, std::string_view company_id, std::string_view user_id,
                             std::string_view action, std::string_view entity_type, std::string_view entity_id,
                             std::string_view details, std::string_view timestamp) {
    std::string input;
    input.reserve(prev_hash.size() + company_id.size() + user_id.size() + action.size() + entity_type.size() +
                  entity_id.size() + details.size() + timestamp.size() + 7);
    const std::string_view parts[] = {prev_hash,   company_id, user_id, action,
                                      entity_type, entity_id,  details, timestamp};
    for (std::size_t i = 0; i < std::size(parts); ++i) {
        if (i > 0) input.push_back('\x1E');
        input.append(parts[i]);
    }
    return core::sha256_hex(input);
}

namespace {

// Appends one chained row on the connection, which must hold the write lock already, so that no
// two rows chain to one predecessor.
sqlite::Result<void> append_locked(sqlite::Connection& connection, std::string_view company_id,
                                   std::optional<std::string_view> user_id, std::string_view action,
                                   std::string_view entity_type, std::string_view entity_id,
                                   std::optional<std::string_view> details, std::string_view timestamp) {
    // The log is append-only: a client's text is cut before it can be stored for good. A text
    // within its bound is used where it lies; only a cut one is made anew.
    std::string company_cut, action_cut, entity_type_cut, entity_id_cut, user_cut, details_cut;
    company_id = clipped(company_id, max_client_text_chars, company_cut);
    action = clipped(action, max_client_text_chars, action_cut);
    entity_type = clipped(entity_type, max_client_text_chars, entity_type_cut);
    entity_id = clipped(entity_id, max_client_text_chars, entity_id_cut);
    if (user_id) user_id = clipped(*user_id, max_client_text_chars, user_cut);
    if (details) details = clipped(*details, max_details_chars, details_cut);
    auto last =
        connection.query_optional("SELECT row_hash FROM audit_log WHERE row_hash IS NOT NULL ORDER BY id DESC LIMIT 1");
    // A row chained to an empty hash after hashed rows would break the chain for good; without
    // a readable predecessor nothing is written.
    if (!last) return std::unexpected(std::move(last.error()));
    std::string prev_hash;
    if (*last) {
        auto value = (*last)->get_at<std::optional<std::string>>(0);
        if (!value) return std::unexpected(std::move(value.error()));
        if (*value) prev_hash = std::move(**value);
    }
    const std::string row_hash = compute_row_hash(prev_hash, company_id, user_id.value_or(""), action, entity_type,
                                                  entity_id, details.value_or(""), timestamp);
    auto inserted = connection.execute(
        "INSERT INTO audit_log (company_id, user_id, action, entity_type, entity_id, details, timestamp, "
        "prev_hash, row_hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        company_id, user_id, action, entity_type, entity_id, details, timestamp, prev_hash, row_hash);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    return {};
}

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

}  // namespace

sqlite::Result<void> try_append(sqlite::Pool& pool, std::string_view company_id,
                                std::optional<std::string_view> user_id, std::string_view action,
                                std::string_view entity_type, std::string_view entity_id,
                                std::optional<std::string_view> details, std::string_view timestamp) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    // The write lock is taken before the last hash is read.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    // On failure the transaction rolls back on return.
    auto appended =
        append_locked(**connection, company_id, user_id, action, entity_type, entity_id, details, timestamp);
    if (!appended) return appended;
    return transaction->commit();
}

sqlite::Result<void> try_append_all(sqlite::Pool& pool, std::span<const StampedEntry> rows) {
    if (rows.empty()) return {};
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    // The write lock is taken before the first last hash is read; each row then chains to the one
    // appended before it.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    for (const StampedEntry& row : rows) {
        const Entry& e = row.entry;
        // On failure the transaction rolls back on return.
        auto appended = append_locked(**connection, e.company_id, view_of(e.user_id), e.action, e.entity_type,
                                      e.entity_id, view_of(e.details), row.timestamp);
        if (!appended) return appended;
    }
    return transaction->commit();
}

sqlite::Result<void> append_on(sqlite::Connection& connection, const Entry& entry) {
    const std::string timestamp = core::clock::now_sql_text();
    return append_locked(connection, entry.company_id, view_of(entry.user_id), entry.action, entry.entity_type,
                         entry.entity_id, view_of(entry.details), timestamp);
}

void append_entry_with_user(sqlite::Pool& pool, std::string_view company_id, std::optional<std::string_view> user_id,
                            std::string_view action, std::string_view entity_type, std::string_view entity_id,
                            std::optional<std::string_view> details) {
    // The time stamp is taken before waiting for a connection or the write lock.
    const std::string timestamp = core::clock::now_sql_text();
    auto result = try_append(pool, company_id, user_id, action, entity_type, entity_id, details, timestamp);
    if (!result) {
        core::log::warn(log_target, "audit append failed ({} {} {}/{}): {}",
                        core::escape_control(clip_text(company_id)), core::escape_control(clip_text(action)),
                        core::escape_control(clip_text(entity_type)), core::escape_control(clip_text(entity_id)),
                        core::escape_control(result.error().to_string()));
    }
}

void append_entry(sqlite::Pool& pool, std::string_view company_id, std::string_view action,
                  std::string_view entity_type, std::string_view entity_id, std::optional<std::string_view> details) {
    append_entry_with_user(pool, company_id, std::nullopt, action, entity_type, entity_id, details);
}

ChainVerdict verify_chain_rows(std::span<const ChainRow> rows) {
    ChainVerdict verdict;
    std::string expected_prev;
    for (const ChainRow& row : rows) {
        if (row.row_hash.empty()) {
            ++verdict.legacy_rows;
            continue;
        }
        const std::string recomputed = compute_row_hash(expected_prev, row.company_id, row.user_id, row.action,
                                                        row.entity_type, row.entity_id, row.details, row.timestamp);
        if (row.prev_hash != expected_prev || row.row_hash != recomputed) {
            verdict.ok = false;
            verdict.first_broken_id = row.id;
            break;
        }
        expected_prev = row.row_hash;
        ++verdict.chained_rows;
    }
    return verdict;
}

sqlite::Result<ChainVerdict> verify_chain(sqlite::Pool& pool) {
    auto rows = pool.query(std::string(chain_rows_sql));
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<ChainRow> chain;
    chain.reserve(rows->size());
    for (const auto& row : *rows) {
        auto id = row.get<std::int64_t>("id");
        chain.push_back({id ? *id : 0, optional_text(row, "company_id"), optional_text(row, "user_id"),
                         optional_text(row, "action"), optional_text(row, "entity_type"),
                         optional_text(row, "entity_id"), optional_text(row, "details"),
                         optional_text(row, "timestamp"), optional_text(row, "prev_hash"),
                         optional_text(row, "row_hash")});
    }
    return verify_chain_rows(chain);
}

}  // namespace audit_chain
