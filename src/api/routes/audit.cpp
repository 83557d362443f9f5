/*
 * Appends hash-chained rows to audit_log, walks the chain to check it, and serves the listing, the
 * CSV export and the verdict. A write goes from append_entry through append_entry_with_user, which
 * stamps the time, to try_append, which reads the last hash and inserts under one write lock.
 * verify_chain recomputes compute_row_hash in id order, so writer and checker must agree on field
 * order, separator and the treatment of NULL. The chain is one for the whole table, while listing
 * and export filter by company. Each handler checks the admin permission before it reads the log.
 */
#include "api/routes/audit.hpp"

#include "api/guards.hpp"
#include "api/helpers.hpp"
#include "core/crypto.hpp"
#include "core/date.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace routes::audit {

namespace {

constexpr std::string_view log_target = "corvanta::audit";
constexpr std::string_view permission_key = "admin.audit";

// The outer test is whether the read succeeded, the inner one whether the column was non-NULL;
// both failures give "". verify_chain depends on this, because try_append hashes a missing user id
// or details as "" too.
std::string optional_text(const sqlite::Row& row, std::string_view column) {
    auto value = row.get<std::optional<std::string>>(column);
    return value && *value ? **value : std::string();
}

// Keeps NULL apart from empty text in the answer: NULL, or a column that cannot be read, becomes
// JSON null, while a stored "" stays "".
json::Value nullable(const sqlite::Row& row, std::string_view column) {
    auto value = row.get<std::optional<std::string>>(column);
    if (!value || !*value) return nullptr;
    return **value;
}

// RFC 4180: a field holding the separator, a quote or a line break is quoted, quotes doubled.
void append_csv_field(std::string& out, std::string_view field, bool always_quote) {
    const bool quote = always_quote || field.find_first_of(";\"\r\n") != std::string_view::npos;
    if (!quote) {
        out.append(field);
        return;
    }
    out.push_back('"');
    for (char c : field) {
        // A quote is pushed twice, so a"b leaves as "a""b". With always_quote an empty field
        // leaves as "".
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

}  // namespace

std::string compute_row_hash(std::string_view prev_hash, std::string_view company_id, std::string_view user_id,
                             std::string_view action, std::string_view entity_type, std::string_view entity_id,
                             std::string_view details, std::string_view timestamp) {
    std::string input;
    // The 7 is for the separators between the eight parts.
    input.reserve(prev_hash.size() + company_id.size() + user_id.size() + action.size() + entity_type.size() +
                  entity_id.size() + details.size() + timestamp.size() + 7);
    // This order is part of the stored format: with any other order the rows already written would
    // no longer match in verify_chain.
    const std::string_view parts[] = {prev_hash, company_id, user_id, action, entity_type, entity_id, details, timestamp};
    for (std::size_t i = 0; i < std::size(parts); ++i) {
        // The separator keeps field borders in the hash. Without it, action "ab" with entity type
        // "c" would give the same input as "a" with "bc".
        if (i > 0) input.push_back('\x1E');
        input.append(parts[i]);
    }
    return core::sha256_hex(input);
}

sqlite::Result<void> try_append(sqlite::Pool& pool, std::string_view company_id, std::optional<std::string_view> user_id,
                                std::string_view action, std::string_view entity_type, std::string_view entity_id,
                                std::optional<std::string_view> details, std::string_view timestamp) {
    auto connection = pool.acquire();
    // The lock, the read of the last hash, the insert and the commit all use this one connection,
    // as they must to share a transaction.
    if (!connection) return std::unexpected(std::move(connection.error()));
    // The write lock is taken before the last hash is read, so no two rows chain to one predecessor.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    // The predecessor is the hashed row with the highest id, whatever its company, and
    // verify_chain walks in the same order. Time stamps would not do: a caller stamped 10:00:01
    // may get the lock after one stamped 10:00:02 and so receive the higher id. Rows with a NULL
    // hash are passed over.
    auto last = (*connection)->query_optional(
        "SELECT row_hash FROM audit_log WHERE row_hash IS NOT NULL ORDER BY id DESC LIMIT 1");
    // A row chained to an empty hash after hashed rows would break the chain for good; without
    // a readable predecessor nothing is written (the transaction rolls back on return).
    if (!last) return std::unexpected(std::move(last.error()));
    // Stays empty when the table holds no hashed row yet; verify_chain starts from the same empty
    // value, so the first chained row carries prev_hash "".
    std::string prev_hash;
    if (*last) {
        auto value = (*last)->get_at<std::optional<std::string>>(0);
        if (!value) return std::unexpected(std::move(value.error()));
        if (*value) prev_hash = std::move(**value);
    }
    // A missing user id or details counts as "" in the hash, while the insert below binds the
    // optionals themselves.
    const std::string row_hash = compute_row_hash(prev_hash, company_id, user_id.value_or(""), action, entity_type,
                                                  entity_id, details.value_or(""), timestamp);
    // The texts bound here must be the ones just hashed, the time stamp included, since
    // verify_chain recomputes the hash from the stored columns.
    auto inserted = (*connection)->execute(
        "INSERT INTO audit_log (company_id, user_id, action, entity_type, entity_id, details, timestamp, prev_hash, "
        "row_hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        company_id, user_id, action, entity_type, entity_id, details, timestamp, prev_hash, row_hash);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    // A failed commit is returned like any earlier failure, so success means that the row was
    // committed.
    return transaction->commit();
}

void append_entry_with_user(sqlite::Pool& pool, std::string_view company_id, std::optional<std::string_view> user_id,
                            std::string_view action, std::string_view entity_type, std::string_view entity_id,
                            std::optional<std::string_view> details) {
    // The time stamp is taken before waiting for a connection or the write lock.
    const std::string timestamp = core::DateTime::now().to_sql_text();
    auto result = try_append(pool, company_id, user_id, action, entity_type, entity_id, details, timestamp);
    if (!result) {
        // The texts come from callers, and a raw line break in one would split the log entry;
        // hence each passes through escape_control.
        core::log::warn(log_target, "audit append failed ({} {} {}/{}): {}", core::escape_control(company_id),
                        core::escape_control(action), core::escape_control(entity_type),
                        core::escape_control(entity_id), core::escape_control(result.error().to_string()));
    }
}

void append_entry(sqlite::Pool& pool, std::string_view company_id, std::string_view action,
                  std::string_view entity_type, std::string_view entity_id, std::optional<std::string_view> details) {
    append_entry_with_user(pool, company_id, std::nullopt, action, entity_type, entity_id, details);
}

// Example: row 1 has no hash, row 2 has hash A and prev_hash "", row 3 has hash B and prev_hash A.
// The verdict is ok with one legacy row and two chained rows. If the details of row 2 are then
// edited, its recomputed hash is no longer A, and the walk ends with first_broken_id 2 and
// chained_rows 0.
sqlite::Result<ChainVerdict> verify_chain(sqlite::Pool& pool) {
    auto rows = pool.query(
        "SELECT id, company_id, user_id, action, entity_type, entity_id, details, timestamp, prev_hash, row_hash "
        "FROM audit_log ORDER BY id");
    if (!rows) return std::unexpected(std::move(rows.error()));
    ChainVerdict verdict;
    // The hash of the last chained row passed, which the next chained row must name as its
    // predecessor.
    std::string expected_prev;
    for (const auto& row : *rows) {
        const std::string row_hash = optional_text(row, "row_hash");
        // A row without a hash is counted and leaves expected_prev alone, so the next chained row
        // must still link to the last hashed one.
        if (row_hash.empty()) {
            ++verdict.legacy_rows;
            continue;
        }
        auto id = row.get<std::int64_t>("id");
        const std::string recomputed =
            compute_row_hash(expected_prev, optional_text(row, "company_id"), optional_text(row, "user_id"),
                             optional_text(row, "action"), optional_text(row, "entity_type"),
                             optional_text(row, "entity_id"), optional_text(row, "details"),
                             optional_text(row, "timestamp"));
        // Both tests are needed. The recomputed hash uses expected_prev and not the stored
        // prev_hash, so a change to that column alone shows only in the first test; a change to
        // another hashed field shows in the second. When a chained row is deleted from the middle,
        // its successor fails here.
        if (optional_text(row, "prev_hash") != expected_prev || row_hash != recomputed) {
            verdict.ok = false;
            // An id of 0 stands for a broken row whose id could not be read. The walk stops here,
            // so both counts cover only the rows before the break.
            verdict.first_broken_id = id ? *id : 0;
            break;
        }
        expected_prev = row_hash;
        ++verdict.chained_rows;
    }
    return verdict;
}

std::string build_audit_csv(const std::vector<ExportRow>& rows) {
    // The three leading bytes are the UTF-8 byte order mark, by which spreadsheet programs
    // recognise the encoding. The column names must stay in the order in which the loop writes the
    // fields.
    std::string out = "\xEF\xBB\xBFtimestamp;user_id;username;display_name;action;entity_type;entity_id;details\n";
    for (const auto& row : rows) {
        append_csv_field(out, row.timestamp, false);
        out.push_back(';');
        append_csv_field(out, row.user_id.value_or(""), false);
        out.push_back(';');
        append_csv_field(out, row.username.value_or(""), false);
        out.push_back(';');
        append_csv_field(out, row.display_name.value_or(""), false);
        out.push_back(';');
        append_csv_field(out, row.action, false);
        out.push_back(';');
        append_csv_field(out, row.entity_type, false);
        out.push_back(';');
        append_csv_field(out, row.entity_id, false);
        out.push_back(';');
        // Missing details are written as a quoted empty field, whereas a missing user id or name
        // above leaves nothing between its separators.
        append_csv_field(out, row.details.value_or(""), true);
        out.push_back('\n');
    }
    return out;
}

// Needs the aliases u_username and u_display_name from the listing query. Both are null in the
// answer when the row has no matching user.
json::Value audit_entry_to_json(const sqlite::Row& row) {
    json::Value entry = json::Value::object();
    auto id = row.get<std::int64_t>("id");
    entry["id"] = id ? *id : 0;
    entry["timestamp"] = optional_text(row, "timestamp");
    entry["user_id"] = nullable(row, "user_id");
    entry["username"] = nullable(row, "u_username");
    entry["display_name"] = nullable(row, "u_display_name");
    entry["action"] = optional_text(row, "action");
    entry["entity_type"] = optional_text(row, "entity_type");
    entry["entity_id"] = optional_text(row, "entity_id");
    entry["details"] = nullable(row, "details");
    return entry;
}

api::HandlerResult list_audit_log(api::Context& ctx, api::Query<AuditListQuery> query) {
    if (auto guard = routes::auth::require_admin_permission(ctx.pool(), ctx.headers(), permission_key); !guard) {
        return std::unexpected(std::move(guard.error()));
    }
    const std::string company = query->company_id.value_or("default");
    // Page 0 is read as page 1, and the offset is computed in 64 bits, so no page wraps round.
    const std::uint32_t page = query->page.value_or(1);
    const std::uint32_t per_page = query->per_page.value_or(50);
    // Page 3 with 50 per page gives (3 - 1) * 50 = 100, so the page starts at the 101st row.
    const std::int64_t offset = static_cast<std::int64_t>(page == 0 ? 0 : page - 1) * per_page;
    // A flag of 0 makes its condition true for every row, and the text beside it is ignored. The
    // flag follows presence, not content: an entity_type given as "" sets it to 1 and matches only
    // rows whose type is empty.
    const std::int64_t type_flag = query->entity_type ? 1 : 0;
    const std::int64_t id_flag = query->entity_id ? 1 : 0;
    const std::string type_text = query->entity_type.value_or("");
    const std::string id_text = query->entity_id.value_or("");

    // Counts all matches, not just one page. The filter repeats that of the page query below, and
    // the two must change together for total to fit the items.
    auto count = ctx.pool().query_optional(
        "SELECT COUNT(*) FROM audit_log WHERE company_id = ?1 AND (?2 = 0 OR entity_type = ?3) AND (?4 = 0 OR "
        "entity_id = ?5)",
        company, type_flag, type_text, id_flag, id_text);
    if (!count) return std::unexpected(storage_error_from_db(count.error()));
    std::int64_t total = 0;
    if (*count) {
        auto value = (*count)->get_at<std::int64_t>(0);
        if (!value) return std::unexpected(storage_error_from_db(value.error()));
        total = *value;
    }
    // The left join keeps entries whose user_id is NULL, such as those from append_entry, or names
    // no row in users; an inner join would drop them from the page.
    auto rows = ctx.pool().query(
        "SELECT a.id, a.timestamp, a.user_id, a.action, a.entity_type, a.entity_id, a.details, u.username AS "
        "u_username, u.display_name AS u_display_name FROM audit_log a LEFT JOIN users u ON u.id = a.user_id WHERE "
        "a.company_id = ?1 AND (?2 = 0 OR a.entity_type = ?3) AND (?4 = 0 OR a.entity_id = ?5) ORDER BY a.timestamp "
        "DESC LIMIT ?6 OFFSET ?7",
        company, type_flag, type_text, id_flag, id_text, static_cast<std::int64_t>(per_page), offset);
    if (!rows) return std::unexpected(storage_error_from_db(rows.error()));

    json::Value items = json::Value::array();
    for (const auto& row : *rows) items.push_back(audit_entry_to_json(row));
    json::Value answer = json::Value::object();
    answer["items"] = std::move(items);
    answer["total"] = total;
    answer["page"] = page;
    answer["per_page"] = per_page;
    return api::json_response(answer);
}

api::HandlerResult export_audit_log(api::Context& ctx, api::Query<AuditExportQuery> query) {
    if (auto guard = routes::auth::require_admin_permission(ctx.pool(), ctx.headers(), permission_key); !guard) {
        return std::unexpected(std::move(guard.error()));
    }
    const std::string identity = api::rate_limit_identity(ctx.headers());
    // A true result refuses the export. The check comes after the guard, so callers without the
    // permission never reach the limiter, and before the query, which has no LIMIT and reads all
    // the company's rows.
    if (ctx.state().action_limiter->check_and_record(identity, "audit_export")) {
        return std::unexpected(core::DomainError::rate_limited("error.export.rate_limited"));
    }
    const std::string company = query->company_id.value_or("default");
    auto rows = ctx.pool().query(
        "SELECT a.timestamp, a.user_id, a.action, a.entity_type, a.entity_id, a.details, u.username AS u_username, "
        "u.display_name AS u_display_name FROM audit_log a LEFT JOIN users u ON u.id = a.user_id WHERE a.company_id = "
        "?1 ORDER BY a.timestamp DESC",
        company);
    if (!rows) return std::unexpected(storage_error_from_db(rows.error()));
    std::vector<ExportRow> export_rows;
    export_rows.reserve(rows->size());
    for (const auto& row : *rows) {
        ExportRow r;
        r.timestamp = optional_text(row, "timestamp");
        // A column that cannot be read leaves the member as nullopt, so it is exported just like
        // NULL.
        if (auto v = row.get<std::optional<std::string>>("user_id")) r.user_id = std::move(*v);
        if (auto v = row.get<std::optional<std::string>>("u_username")) r.username = std::move(*v);
        if (auto v = row.get<std::optional<std::string>>("u_display_name")) r.display_name = std::move(*v);
        r.action = optional_text(row, "action");
        r.entity_type = optional_text(row, "entity_type");
        r.entity_id = optional_text(row, "entity_id");
        if (auto v = row.get<std::optional<std::string>>("details")) r.details = std::move(*v);
        export_rows.push_back(std::move(r));
    }
    api::Response response;
    response.status = 200;
    response.headers.set("content-type", "text/csv; charset=utf-8");
    response.headers.set("content-disposition", "attachment; filename=\"audit_log.csv\"");
    response.body = build_audit_csv(export_rows);
    return response;
}

api::HandlerResult verify_audit_chain(api::Context& ctx) {
    if (auto guard = routes::auth::require_admin_permission(ctx.pool(), ctx.headers(), permission_key); !guard) {
        return std::unexpected(std::move(guard.error()));
    }
    auto verdict = verify_chain(ctx.pool());
    if (!verdict) return std::unexpected(storage_error_from_db(verdict.error()));
    json::Value answer = json::Value::object();
    // A broken chain is still a normal answer, with ok false; only a database failure becomes an
    // error.
    answer["ok"] = verdict->ok;
    answer["chained_rows"] = verdict->chained_rows;
    answer["legacy_rows"] = verdict->legacy_rows;
    // Tests presence, not value: an id of 0 is sent as 0, and null means that no break was found.
    answer["first_broken_id"] = verdict->first_broken_id ? json::Value(*verdict->first_broken_id) : json::Value(nullptr);
    return api::json_response(answer);
}

api::Router router() {
    api::Router r;
    // The router adds no guard of its own; each handler makes the permission check itself, and a
    // route added here has to do the same.
    r.get("/", &list_audit_log);
    r.get("/export", &export_audit_log);
    r.get("/verify", &verify_audit_chain);
    return r;
}

}  // namespace routes::audit
