#pragma once
// Markers for the walks of the write routes that fill each member naming a row with a marker (an
// id no row has, or the id of rows planted for the walk), and the scan that finds the rows
// naming one: shared by the walks of the route guards and of the kinds of row a member takes.

#include <algorithm>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "route_samples.hpp"
#include "support/api_fixture.hpp"

namespace route_samples {

struct Marker {
    std::string_view text;
    std::int64_t number;
};
inline constexpr Marker missing_marker{"zz-no-such-row", 987654321};
inline constexpr Marker beta_marker{"zz-only-beta", 987654320};
inline constexpr Marker own_marker{"zz-own-row", 987654319};

// Which marker each named-row member of one body holds: `others`, or the marker `fits` gives for
// its key, but the member numbered `target` (in the order the body is built) holds `aimed`.
struct Naming {
    const Marker* others;
    const Marker* aimed = nullptr;
    int target = -1;
    int counted = 0;                                               // the named-row members filled so far
    std::vector<std::string> keys = {};                            // the key of each, in that order
    std::vector<std::pair<std::string, const Marker*>> fits = {};  // by key, the marker a neighbour holds

    const Marker& next(std::string_view key) {
        const bool hit = aimed != nullptr && counted == target;
        ++counted;
        keys.emplace_back(key);
        if (hit) return *aimed;
        for (const auto& [fit_key, marker] : fits) {
            if (fit_key == key) return *marker;
        }
        return *others;
    }
};

inline bool names_a_row(std::string_view key) {
    // A bank account's `bank_id` is the bank's own code (a BIC), no row of ours.
    if (key == "company_id" || key == "id" || key == "bank_id") return false;
    for (std::string_view whole : {"account", "accounts", "journal", "journals", "vat_code", "vat_codes", "relation",
                                   "relations", "group", "groups", "profile"}) {
        if (key == whole) return true;
    }
    return key.ends_with("_id") || key.ends_with("_ids") || key.ends_with("vat_code");
}

inline ordered_json marker_sample(const api::RouteShape& shape, std::string_view key, std::string_view form, int depth,
                                  Naming& naming);

// The marker in the form of a named-row member: the text or number, or a list of one.
inline std::optional<ordered_json> marker_value(std::string_view form, const Marker& marker) {
    if (form == "text") return std::string(marker.text);
    if (form == "integer") return marker.number;
    if (form == "list of text") return ordered_json::array({std::string(marker.text)});
    if (form == "list of integer") return ordered_json::array({marker.number});
    return std::nullopt;
}

inline ordered_json marker_sample(const api::RouteShape& shape, std::string_view key, std::string_view form, int depth,
                                  Naming& naming) {
    if (key == "company_id") return "default";
    if (names_a_row(key) && marker_value(form, *naming.others)) return *marker_value(form, naming.next(key));
    // Texts that carry a date or an amount get one, so the write gets as far as its named rows.
    if (form == "text" && key.find("date") != std::string_view::npos) return "2026-01-01";
    if (form == "text" && (key.find("amount") != std::string_view::npos || key.ends_with("_pct") ||
                           key.find("price") != std::string_view::npos)) {
        return "10";
    }
    constexpr std::string_view list = "list of ";
    if (form.starts_with(list) && depth < 8) {
        const std::string_view item = form.substr(list.size());
        if (find_record(shape, item)) {
            return ordered_json::array({marker_sample(shape, "", item, depth + 1, naming)});
        }
        return ordered_json::array();
    }
    if (const auto* record = find_record(shape, form); record && depth < 8) {
        if (!record->values.empty() || !record->note.empty()) return sample(shape, key, form, depth, "default");
        ordered_json object = ordered_json::object();
        for (const auto& member : record->members) {
            if (member.presence == "required" ||
                (names_a_row(member.key) && marker_value(member.form, *naming.others))) {
                object[member.key] = marker_sample(shape, member.key, member.form, depth + 1, naming);
            }
        }
        return object;
    }
    return sample(shape, key, form, depth, "default");
}

// The tables the scan for a marker looks through, each with its columns joined into one text.
inline std::vector<std::pair<std::string, std::string>> scanned_tables(sqlite::Pool& pool) {
    std::vector<std::pair<std::string, std::string>> scanned;
    auto tables = pool.query(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND name <> 'audit_log' "
        "ORDER BY name");
    if (!tables) return {};
    for (const auto& table : *tables) {
        const std::string name = table.get_at<std::string>(0).value_or("");
        auto columns = pool.query("SELECT name FROM pragma_table_info(?1)", name);
        if (!columns || columns->empty()) continue;
        std::string joined;
        for (const auto& column : *columns) {
            if (!joined.empty()) joined += " || char(31) || ";
            joined += "coalesce(CAST(\"" + column.get_at<std::string>(0).value_or("") + "\" AS TEXT), '')";
        }
        scanned.emplace_back(name, joined);
    }
    return scanned;
}

// The tables one statement of the scan counts: well below SQLite's bounds on the parts of one
// compound statement and on its length.
inline constexpr std::size_t tables_per_statement = 40;

// The count of one table's rows holding the marker's text (?1) or number (?2) in one of its
// columns, joined in `joined`: one statement's part, or a statement of its own after "SELECT ".
inline std::string marker_count(const std::string& table, const std::string& joined) {
    return "COUNT(*) FROM \"" + table + "\" WHERE instr(" + joined + ", ?1) > 0 OR instr(" + joined + ", ?2) > 0";
}

// Which tables hold a row naming the marker (in any column, within a JSON text too), and how many;
// a table that cannot be counted shows -1.
inline std::map<std::string, std::int64_t> rows_naming(sqlite::Pool& pool, const Marker& marker) {
    // The walks scan after every call, hundreds of times over one schema: the counts of many
    // tables go in one statement, built once per schema and then prepared only once.
    struct Scan {
        std::string schema;
        std::vector<std::string> statements;  // each gives (table, count) rows
        std::vector<std::pair<std::string, std::string>> tables;
    };
    static Scan scan;
    auto schema = pool.query_optional(
        "SELECT group_concat(name || char(31) || sql, char(30)) FROM (SELECT name, sql FROM sqlite_master WHERE type "
        "= 'table' AND name NOT LIKE 'sqlite_%' AND name <> 'audit_log' ORDER BY name)");
    if (!schema || !*schema) return {{"(tables unreadable)", 1}};
    const std::string text = (*schema)->get_at<std::optional<std::string>>(0).value_or(std::nullopt).value_or("");
    if (scan.statements.empty() || text != scan.schema) {
        scan = Scan{text, {}, scanned_tables(pool)};
        if (scan.tables.empty()) return {{"(tables unreadable)", 1}};
        for (std::size_t first = 0; first < scan.tables.size(); first += tables_per_statement) {
            std::string sql;
            for (std::size_t i = first; i < std::min(first + tables_per_statement, scan.tables.size()); ++i) {
                const auto& [name, joined] = scan.tables[i];
                if (!sql.empty()) sql += " UNION ALL ";
                sql += "SELECT '" + name + "', " + marker_count(name, joined);
            }
            scan.statements.push_back(std::move(sql));
        }
    }
    std::map<std::string, std::int64_t> found;
    for (std::size_t part = 0; part < scan.statements.size(); ++part) {
        auto counts = pool.query(scan.statements[part], std::string(marker.text), std::to_string(marker.number));
        if (counts) {
            for (const auto& row : *counts) {
                const std::int64_t n = row.get_at<std::int64_t>(1).value_or(-1);
                if (n != 0) found[row.get_at<std::string>(0).value_or("")] = n;
            }
            continue;
        }
        // Table by table, so the one that cannot be counted is named.
        for (std::size_t i = part * tables_per_statement;
             i < std::min((part + 1) * tables_per_statement, scan.tables.size()); ++i) {
            const auto& [name, joined] = scan.tables[i];
            auto count = pool.query_optional("SELECT " + marker_count(name, joined), std::string(marker.text),
                                             std::to_string(marker.number));
            const std::int64_t n = count && *count ? (*count)->get_at<std::int64_t>(0).value_or(-1) : -1;
            if (n != 0) found[name] = n;
        }
    }
    return found;
}

// Writes the same rows of every kind a member names, under one marker, into `company`: an
// account, a journal, a relation, a VAT code, a group, a dimension and its value, and a booking.
inline void add_named_rows(sqlite::Pool& pool, std::string_view company, const Marker& marker) {
    const std::string text(marker.text);
    const std::string number = std::to_string(marker.number);
    for (const char* statement : {
             "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES (?2, ?1, 'b', "
             "'Balance')",
             "INSERT INTO journals (company_id, id, description, journal_type) VALUES (?2, ?1, 'b', 'Memorial')",
             "INSERT INTO relations (company_id, id, name) VALUES (?2, ?1, 'b')",
             "INSERT INTO vat_codes (company_id, id, description, rate) VALUES (?2, ?1, 'b', '21')",
             "INSERT INTO groups (id, company_id, name) VALUES (?1, ?2, 'b')",
             "INSERT INTO analysis_dimensions (id, company_id, code, name) VALUES (?1, ?2, 'b', 'b')",
             "INSERT INTO analysis_values (id, company_id, dimension_id, code, name) VALUES (?1, ?2, ?1, 'b', 'b')",
         }) {
        apitest::exec(pool, statement, text, std::string(company));
    }
    apitest::exec(pool,
                  "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, "
                  "date) VALUES (?3, ?1, ?2, 'b', 1, 2026, '2026-01-01')",
                  number, text, std::string(company));
    apitest::exec(pool,
                  "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
                  "description, amount, debit_credit, relation_id) VALUES (?3, ?1, 1, ?2, '2026-01-01', 'b', "
                  "'1.00', 'Debit', ?2), (?3, ?1, 2, ?2, '2026-01-01', 'b', '1.00', 'Credit', ?2)",
                  number, text, std::string(company));
}

// The request the installation's administrator (by `session`) sends to `route` with its JSON
// body's named-row members as `naming` fills them, into "default"; `sent` the body sent.
inline api::Request marked_request(const api::Route& route, Naming& naming, const std::string& session,
                                   std::string& sent) {
    api::Request request = sampled_request(route, std::nullopt);
    const api::RouteShape shape = route.shape ? route.shape() : api::RouteShape{};
    sent.clear();
    if (shape.body && *shape.body != "multipart upload" && *shape.body != "raw bytes") {
        ordered_json value = marker_sample(shape, "", *shape.body, 0, naming);
        if (value.is_object()) value["company_id"] = "default";
        sent = value.dump();
        return apitest::make_request(std::string(api::method_name(route.method)), request.target,
                                     {{"content-type", "application/json"}, {"x-session-id", session}}, sent);
    }
    request.headers.add("x-session-id", session);
    return request;
}

}  // namespace route_samples
