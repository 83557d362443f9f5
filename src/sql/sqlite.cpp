#include "sql/sqlite.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/text.hpp"

namespace sqlite {

namespace {

// Enough for every statement the routes run on one connection, so requests after the first
// prepare nothing; the least recently used one is finalized first beyond that.
constexpr std::size_t statement_cache_size = 256;
constexpr int busy_timeout_ms = 10'000;
// Rows ANALYZE reads per index. Without a bound, the ANALYZE that migrations replay at every
// start reads every row, which takes seconds on large books; sampled statistics choose the
// same plans.
constexpr int analysis_row_limit = 1000;

// search_like(value, pattern): LIKE over the case-folded texts, so a search of names finds
// "Bäckerei Müller" for "BÄCKEREI" as it does for "bäckerei" (SQLite's own LIKE folds ASCII
// only). The pattern keeps LIKE's "%" and "_"; NULL on either side gives NULL, as LIKE does.
// Every route that searches names goes through this one function.
void search_like(sqlite3_context* context, int, sqlite3_value** arguments) {
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL || sqlite3_value_type(arguments[1]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto text_of = [](sqlite3_value* value) {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
        return std::string_view(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(sqlite3_value_bytes(value)));
    };
    const std::string value = core::case_fold(text_of(arguments[0]));
    const std::string pattern = core::case_fold(text_of(arguments[1]));
    // A NUL inside either text would end it early for sqlite3_strlike: such a text matches nothing.
    if (value.find('\0') != std::string::npos || pattern.find('\0') != std::string::npos) {
        sqlite3_result_int(context, 0);
        return;
    }
    sqlite3_result_int(context, sqlite3_strlike(pattern.c_str(), value.c_str(), 0) == 0 ? 1 : 0);
}

Error error_from(sqlite3* db, int rc) {
    const int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
    const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // The handle's code may be stale when the failure did not come through it.
    return Error::database(code != SQLITE_OK ? code : rc, text != nullptr ? text : sqlite3_errstr(rc));
}

Error error_from_stmt(sqlite3_stmt* stmt, int rc) { return error_from(sqlite3_db_handle(stmt), rc); }

std::string_view type_name(const Value& value) {
    switch (value.index()) {
        case 0: return "NULL";
        case 1: return "INTEGER";
        case 2: return "REAL";
        case 3: return "TEXT";
        default: return "BLOB";
    }
}

Error mismatched(std::string_view column, const Value& value, std::string_view wanted) {
    return detail::decode_error(
        column, fmt::format("mismatched types; a {} value cannot be read as {}", type_name(value), wanted));
}

Value column_value(sqlite3_stmt* stmt, int index) {
    switch (sqlite3_column_type(stmt, index)) {
        case SQLITE_INTEGER: return std::int64_t{sqlite3_column_int64(stmt, index)};
        case SQLITE_FLOAT: return sqlite3_column_double(stmt, index);
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
            const int size = sqlite3_column_bytes(stmt, index);
            return std::string(text != nullptr ? text : "", static_cast<std::size_t>(size));
        }
        case SQLITE_BLOB: {
            const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, index));
            const int size = sqlite3_column_bytes(stmt, index);
            return data != nullptr ? Blob(data, data + size) : Blob{};
        }
        default: return nullptr;
    }
}

// As column_value, into `slot`: a text column reuses the text the slot already holds, so a
// streamed result allocates only when a value outgrows the one before it.
void refill_value(Value& slot, sqlite3_stmt* stmt, int index) {
    if (sqlite3_column_type(stmt, index) == SQLITE_TEXT) {
        if (auto* held = std::get_if<std::string>(&slot)) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
            const int size = sqlite3_column_bytes(stmt, index);
            if (text != nullptr) {
                held->assign(text, static_cast<std::size_t>(size));
            } else {
                held->clear();
            }
            return;
        }
    }
    slot = column_value(stmt, index);
}

bool only_whitespace_or_comments(sqlite3* db, const char* tail) {
    // Preparing the rest yields no statement when only blanks and comments are left.
    while (tail != nullptr && *tail != '\0') {
        sqlite3_stmt* next = nullptr;
        const char* rest = nullptr;
        if (sqlite3_prepare_v2(db, tail, -1, &next, &rest) != SQLITE_OK) return false;
        if (next != nullptr) {
            sqlite3_finalize(next);
            return false;
        }
        if (rest == tail) break;
        tail = rest;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Error

std::string Error::to_string() const {
    if (kind == Kind::Database) return fmt::format("error returned from database: (code: {}) {}", code, message);
    return message;
}

Error Error::database(int code, std::string message) { return Error{Kind::Database, code, std::move(message)}; }

Error Error::other(std::string message) { return Error{Kind::Other, 0, std::move(message)}; }

// ---------------------------------------------------------------------------------------------
// Row

Row::Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
    : names_(std::move(names)), values_(std::move(values)) {}

const Value& Row::at(std::size_t index) const { return values_.at(index); }

std::size_t Row::size() const { return values_.size(); }

std::string_view Row::column_name(std::size_t index) const { return names_->at(index); }

std::optional<std::size_t> Row::index_of(std::string_view column) const {
    const std::size_t count = std::min(names_ != nullptr ? names_->size() : 0, values_.size());
    for (std::size_t i = 0; i < count; ++i) {
        if ((*names_)[i] == column) return i;
    }
    return std::nullopt;
}

std::string_view Row::name_or_index(std::size_t index) const {
    if (names_ != nullptr && index < names_->size()) return (*names_)[index];
    return "?";
}

// ---------------------------------------------------------------------------------------------
// Binding and decoding

namespace detail {

Result<void> bind_null(sqlite3_stmt* stmt, int index) {
    const int rc = sqlite3_bind_null(stmt, index);
    if (rc != SQLITE_OK) return std::unexpected(error_from_stmt(stmt, rc));
    return {};
}

Result<void> bind_int64(sqlite3_stmt* stmt, int index, std::int64_t value) {
    const int rc = sqlite3_bind_int64(stmt, index, value);
    if (rc != SQLITE_OK) return std::unexpected(error_from_stmt(stmt, rc));
    return {};
}

Result<void> bind_double(sqlite3_stmt* stmt, int index, double value) {
    const int rc = sqlite3_bind_double(stmt, index, value);
    if (rc != SQLITE_OK) return std::unexpected(error_from_stmt(stmt, rc));
    return {};
}

Result<void> bind_text(sqlite3_stmt* stmt, int index, std::string_view value) {
    const int rc = sqlite3_bind_text64(stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) return std::unexpected(error_from_stmt(stmt, rc));
    return {};
}

Result<void> bind_blob(sqlite3_stmt* stmt, int index, std::span<const std::uint8_t> value) {
    // A null data pointer would bind NULL; an empty blob must stay a (zero-length) blob.
    static constexpr std::uint8_t empty = 0;
    const void* data = value.empty() ? static_cast<const void*>(&empty) : value.data();
    const int rc = sqlite3_bind_blob64(stmt, index, data, value.size(), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) return std::unexpected(error_from_stmt(stmt, rc));
    return {};
}

Result<void> bind_value(sqlite3_stmt* stmt, int index, const Value& value) {
    return std::visit([&](const auto& v) { return bind_one(stmt, index, v); }, value);
}

Error decode_error(std::string_view column, std::string_view reason) {
    return Error::other(fmt::format("error occurred while decoding column \"{}\": {}", column, reason));
}

Error unexpected_null(std::string_view column) {
    return decode_error(column, "unexpected NULL; read the column as an optional value");
}

Error missing_column(std::string_view column) {
    return Error::other(fmt::format("no column found for name: {}", column));
}

Error missing_index(std::size_t index, std::size_t size) {
    return Error::other(fmt::format("column index out of bounds: the len is {}, but the index is {}", size, index));
}

Result<std::int64_t> decode_int64(const Value& value, std::string_view column) {
    if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
    if (const auto* d = std::get_if<double>(&value)) {
        // Aggregates such as SUM over mixed columns come back as REAL; only whole values are integers.
        if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= -9223372036854775808.0 && *d < 9223372036854775808.0) {
            return static_cast<std::int64_t>(*d);
        }
    }
    return std::unexpected(mismatched(column, value, "an integer"));
}

Result<double> decode_double(const Value& value, std::string_view column) {
    if (const auto* d = std::get_if<double>(&value)) return *d;
    if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
    return std::unexpected(mismatched(column, value, "a real number"));
}

Result<std::string> decode_text(const Value& value, std::string_view column) {
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
    return std::unexpected(mismatched(column, value, "text"));
}

Result<Blob> decode_blob(const Value& value, std::string_view column) {
    if (const auto* b = std::get_if<Blob>(&value)) return *b;
    if (const auto* s = std::get_if<std::string>(&value)) return Blob(s->begin(), s->end());
    return std::unexpected(mismatched(column, value, "a blob"));
}

Result<core::Decimal> decode_decimal(const Value& value, std::string_view column) {
    if (const auto* s = std::get_if<std::string>(&value)) {
        auto parsed = core::Decimal::parse(*s);
        if (!parsed) return std::unexpected(decode_error(column, parsed.error()));
        return *parsed;
    }
    if (const auto* i = std::get_if<std::int64_t>(&value)) return core::Decimal::from_integer(*i);
    if (const auto* d = std::get_if<double>(&value)) {
        // SQLite's SUM and arithmetic over text amounts yield REAL.
        if (auto converted = core::Decimal::from_f64(*d)) return *converted;
        return std::unexpected(decode_error(column, fmt::format("the real value {} is no decimal", *d)));
    }
    return std::unexpected(mismatched(column, value, "a decimal"));
}

Result<core::Date> decode_date(const Value& value, std::string_view column) {
    if (const auto* s = std::get_if<std::string>(&value)) {
        if (auto parsed = core::Date::parse(*s)) return *parsed;
        return std::unexpected(decode_error(column, fmt::format("invalid date \"{}\"", *s)));
    }
    return std::unexpected(mismatched(column, value, "a date"));
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// StatementLease

namespace {

// A statement left mid-step would hold its read snapshot and block WAL checkpoints; one that
// kept its bound values would hold a copy of a client's text (a 2 MiB user name) in the cache
// until the statement ran again, for every cached statement of every pooled connection.
void return_to_cache(sqlite3_stmt* stmt) noexcept {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
}

}  // namespace

StatementLease& StatementLease::operator=(StatementLease&& other) noexcept {
    if (this != &other) {
        if (stmt_ != nullptr) return_to_cache(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

StatementLease::~StatementLease() {
    if (stmt_ != nullptr) return_to_cache(stmt_);
}

// ---------------------------------------------------------------------------------------------
// Connection

struct Connection::Impl {
    sqlite3* db = nullptr;
    // LRU of prepared statements keyed by SQL text; front = most recently used.
    std::list<std::pair<std::string, sqlite3_stmt*>> lru;
    std::unordered_map<std::string_view, std::list<std::pair<std::string, sqlite3_stmt*>>::iterator> index;
    StatementCacheCounts counts;

    ~Impl() {
        for (auto& entry : lru) sqlite3_finalize(entry.second);
        if (db != nullptr) sqlite3_close_v2(db);
    }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

Result<Connection> Connection::open(const std::string& path) {
    // SQLite's memory statistics take one process-wide mutex around every allocation it makes:
    // with several pooled connections in use at once every query queued on it. Nothing here
    // reads the statistics. Only possible before SQLite initialises; later calls change nothing.
    static const bool unmetered = [] { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }();
    (void)unmetered;
    auto impl = std::make_unique<Impl>();
    // A connection is used by one thread at a time (the pool lends it whole), so SQLite's own
    // per-connection mutex only costs: it is taken around every call, each column read included.
    const int rc = sqlite3_open_v2(path.c_str(), &impl->db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // The handle exists even on failure and carries the reason; Impl's destructor closes it.
        return std::unexpected(error_from(impl->db, rc));
    }
    sqlite3_extended_result_codes(impl->db, 1);
    sqlite3_busy_timeout(impl->db, busy_timeout_ms);
    Connection connection(std::move(impl));
    // journal_mode answers with the mode in force; an in-memory database keeps "memory", which is fine.
    if (auto mode = connection.query("PRAGMA journal_mode = WAL"); !mode)
        return std::unexpected(std::move(mode.error()));
    if (auto fk = connection.execute_script("PRAGMA foreign_keys = ON"); !fk)
        return std::unexpected(std::move(fk.error()));
    // Per connection, not per file: a connection opened without it would restart the log at full size.
    const std::string journal_limit = fmt::format("PRAGMA journal_size_limit = {}", journal_size_limit_bytes);
    if (auto bounded = connection.query(journal_limit); !bounded) return std::unexpected(std::move(bounded.error()));
    const std::string limit = fmt::format("PRAGMA analysis_limit = {}", analysis_row_limit);
    if (auto bounded = connection.query(limit); !bounded) return std::unexpected(std::move(bounded.error()));
    if (const int added = sqlite3_create_function_v2(connection.handle(), "search_like", 2,
                                                     SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                                     &search_like, nullptr, nullptr, nullptr);
        added != SQLITE_OK) {
        return std::unexpected(error_from(connection.handle(), added));
    }
    return connection;
}

sqlite3* Connection::handle() { return impl_->db; }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(impl_->db); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(impl_->db) == 0; }

std::int64_t Connection::total_changes() const { return sqlite3_total_changes64(impl_->db); }

Result<void> Connection::execute_script(std::string_view sql) {
    const char* cursor = sql.data();
    const char* const end = sql.data() + sql.size();
    while (cursor < end) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        const int rc = sqlite3_prepare_v2(impl_->db, cursor, static_cast<int>(end - cursor), &raw, &tail);
        if (rc != SQLITE_OK) return std::unexpected(error_from(impl_->db, rc));
        std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, &sqlite3_finalize);
        if (tail == nullptr || tail <= cursor) break;
        cursor = tail;
        if (!stmt) continue;  // blanks or comments only
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(stmt.get())) == SQLITE_ROW) {}
        if (step != SQLITE_DONE) return std::unexpected(error_from(impl_->db, step));
    }
    return {};
}

StatementCacheCounts Connection::statement_cache_counts() const { return impl_->counts; }

Result<bool> Connection::reads_only(std::string_view sql) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    return stmt->get() == nullptr || sqlite3_stmt_readonly(stmt->get()) != 0;
}

Result<StatementLease> Connection::prepare(std::string_view sql) {
    if (auto found = impl_->index.find(sql); found != impl_->index.end()) {
        ++impl_->counts.hits;
        impl_->lru.splice(impl_->lru.begin(), impl_->lru, found->second);
        sqlite3_stmt* stmt = found->second->second;
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        return StatementLease(stmt);
    }
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc =
        sqlite3_prepare_v3(impl_->db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw, &tail);
    if (rc != SQLITE_OK) return std::unexpected(error_from(impl_->db, rc));
    ++impl_->counts.prepared;
    if (raw == nullptr) return StatementLease();
    // Parameters bind to the first statement only, so a second one would run unbound or not at all.
    const std::string rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
    if (!only_whitespace_or_comments(impl_->db, rest.c_str())) {
        sqlite3_finalize(raw);
        return std::unexpected(Error::other("an SQL text with parameters must hold exactly one statement"));
    }
    impl_->lru.emplace_front(std::string(sql), raw);
    impl_->index.emplace(impl_->lru.front().first, impl_->lru.begin());
    while (impl_->lru.size() > statement_cache_size) {
        auto& oldest = impl_->lru.back();
        impl_->index.erase(oldest.first);
        sqlite3_finalize(oldest.second);
        impl_->lru.pop_back();
    }
    return StatementLease(raw);
}

Result<void> Connection::check_parameter_count(sqlite3_stmt* stmt, int given) const {
    const int wanted = sqlite3_bind_parameter_count(stmt);
    if (wanted != given) {
        return std::unexpected(
            Error::other(fmt::format("the statement expects {} parameters, but {} were given", wanted, given)));
    }
    return {};
}

Result<std::size_t> Connection::step_execute(sqlite3_stmt* stmt) {
    if (stmt == nullptr) return std::size_t{0};
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {}
    if (rc != SQLITE_DONE) return std::unexpected(error_from_stmt(stmt, rc));
    return static_cast<std::size_t>(sqlite3_changes64(impl_->db));
}

Result<std::vector<Row>> Connection::step_query(sqlite3_stmt* stmt, std::size_t limit) {
    std::vector<Row> rows;
    if (stmt == nullptr) return rows;
    const int columns = sqlite3_column_count(stmt);
    std::shared_ptr<std::vector<std::string>> names;
    int rc = SQLITE_OK;
    while (rows.size() < limit && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (!names) {
            names = std::make_shared<std::vector<std::string>>();
            names->reserve(static_cast<std::size_t>(columns));
            for (int i = 0; i < columns; ++i) {
                const char* name = sqlite3_column_name(stmt, i);
                names->emplace_back(name != nullptr ? name : "");
            }
        }
        std::vector<Value> values;
        values.reserve(static_cast<std::size_t>(columns));
        for (int i = 0; i < columns; ++i) values.push_back(column_value(stmt, i));
        rows.emplace_back(names, std::move(values));
    }
    if (rows.size() < limit && rc != SQLITE_DONE) return std::unexpected(error_from_stmt(stmt, rc));
    return rows;
}

Result<std::size_t> Connection::step_each(sqlite3_stmt* stmt, const std::function<bool(const Row&)>& each) {
    if (stmt == nullptr) return std::size_t{0};
    const int columns = sqlite3_column_count(stmt);
    std::optional<Row> row;
    std::size_t count = 0;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (!row) {
            auto names = std::make_shared<std::vector<std::string>>();
            names->reserve(static_cast<std::size_t>(columns));
            for (int i = 0; i < columns; ++i) {
                const char* name = sqlite3_column_name(stmt, i);
                names->emplace_back(name != nullptr ? name : "");
            }
            row.emplace(std::move(names), std::vector<Value>(static_cast<std::size_t>(columns)));
        }
        for (int i = 0; i < columns; ++i) refill_value(row->values_[static_cast<std::size_t>(i)], stmt, i);
        ++count;
        if (!each(*row)) return count;
    }
    if (rc != SQLITE_DONE) return std::unexpected(error_from_stmt(stmt, rc));
    return count;
}

namespace {

// As detail::bind_value, but a text or blob is bound where it lies, without SQLite's own copy:
// only for a value that outlives the statement's run, whose bindings are cleared before it goes.
Result<void> bind_value_in_place(sqlite3_stmt* stmt, int index, const Value& value) {
    int rc = SQLITE_OK;
    if (const auto* text = std::get_if<std::string>(&value)) {
        rc = sqlite3_bind_text64(stmt, index, text->data(), text->size(), SQLITE_STATIC, SQLITE_UTF8);
    } else if (const auto* blob = std::get_if<Blob>(&value)) {
        static constexpr std::uint8_t empty = 0;
        const void* data = blob->empty() ? static_cast<const void*>(&empty) : blob->data();
        rc = sqlite3_bind_blob64(stmt, index, data, blob->size(), SQLITE_STATIC);
    } else {
        return detail::bind_value(stmt, index, value);
    }
    if (rc != SQLITE_OK) return std::unexpected(error_from_stmt(stmt, rc));
    return {};
}

}  // namespace

Result<std::size_t> Connection::execute_values(std::string_view sql, std::span<const Value> params) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (stmt->get() == nullptr) {
        if (!params.empty())
            return std::unexpected(Error::other("parameters given for an SQL text without a statement"));
        return std::size_t{0};
    }
    if (auto checked = check_parameter_count(stmt->get(), static_cast<int>(params.size())); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    // The values outlive the run, and the lease clears the bindings when it ends with this call.
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (auto bound = bind_value_in_place(stmt->get(), static_cast<int>(i + 1), params[i]); !bound) {
            return std::unexpected(std::move(bound.error()));
        }
    }
    return step_execute(stmt->get());
}

Result<std::vector<Row>> Connection::query_values(std::string_view sql, std::span<const Value> params) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (stmt->get() == nullptr) {
        if (!params.empty())
            return std::unexpected(Error::other("parameters given for an SQL text without a statement"));
        return std::vector<Row>{};
    }
    if (auto checked = check_parameter_count(stmt->get(), static_cast<int>(params.size())); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (auto bound = detail::bind_value(stmt->get(), static_cast<int>(i + 1), params[i]); !bound) {
            return std::unexpected(std::move(bound.error()));
        }
    }
    return step_query(stmt->get(), std::numeric_limits<std::size_t>::max());
}

// ---------------------------------------------------------------------------------------------
// Transaction

Result<Transaction> Transaction::begin(Connection& connection) {
    if (auto started = connection.execute("BEGIN"); !started) return std::unexpected(std::move(started.error()));
    Transaction tx(connection);
    tx.active_ = true;
    return tx;
}

Result<Transaction> Transaction::begin_immediate(Connection& connection) {
    if (auto started = connection.execute("BEGIN IMMEDIATE"); !started) {
        return std::unexpected(std::move(started.error()));
    }
    Transaction tx(connection);
    tx.active_ = true;
    return tx;
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), active_(std::exchange(other.active_, false)) {}

Transaction& Transaction::operator=(Transaction&& other) noexcept {
    if (this != &other) {
        if (active_) (void)rollback();
        connection_ = std::exchange(other.connection_, nullptr);
        active_ = std::exchange(other.active_, false);
    }
    return *this;
}

Transaction::~Transaction() {
    if (active_) (void)rollback();
}

Result<void> Transaction::commit() {
    if (!active_) return std::unexpected(Error::other("transaction already finished"));
    auto done = connection_->execute("COMMIT");
    if (!done) {
        // A failed COMMIT (e.g. a deferred foreign key) leaves the transaction open; end it here.
        if (connection_->in_transaction()) (void)connection_->execute("ROLLBACK");
        active_ = false;
        return std::unexpected(std::move(done.error()));
    }
    active_ = false;
    return {};
}

Result<void> Transaction::rollback() {
    if (!active_) return std::unexpected(Error::other("transaction already finished"));
    active_ = false;
    // SQLite may already have rolled back on its own (e.g. after SQLITE_FULL); nothing is left to undo then.
    if (!connection_->in_transaction()) return {};
    auto done = connection_->execute("ROLLBACK");
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

Connection& Transaction::connection() { return *connection_; }

}  // namespace sqlite
