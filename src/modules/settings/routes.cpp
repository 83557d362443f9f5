/*
 * Serves the settings and monitor routes: handlers read or write setting rows and answer with a
 * record, or with a DomainError as the unexpected result. Saving is a chain whose order matters:
 * company permission, protected key, administrator permission, unchanged mask, value check,
 * sealing and only then the write. The fiscal start month leaves that chain for a transaction of
 * its own, because it also moves fiscal years. The status route starts from /proc, the database
 * files and stored rows, then lays what this process itself knows over the rows. The two routers
 * bind the handlers to their paths and declare access rules, some of which the handlers check
 * again.
 */
#include "modules/settings/routes.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <variant>

#include "core/clock.hpp"
#include "core/date.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "modules/backups/public/files.hpp"
#include "modules/ledger/public/periods.hpp"
#include "modules/settings/restart.hpp"
#include "modules/settings/rules.hpp"
#include "modules/settings/store.hpp"
#include "modules/settings/update_check.hpp"
#include "shared/backup_protection.hpp"
#include "shared/mail.hpp"
#include "shared/records.hpp"
#include "shared/seal.hpp"
#include "shared/settings.hpp"
#include "sql/file_health.hpp"

namespace routes::settings {
namespace {

// Shared by the handler guards and the settings route table, so both ask for the same permission.
// The monitor router spells the same name out as a literal and has to be changed along with it.
constexpr std::string_view admin_settings = "admin.settings";
// A company's own settings configure how its books are kept; installation-wide keys need more.
constexpr std::string_view company_settings_key = "ledger.manage";
constexpr std::string_view log_target = "corvanta";

// `what` is joined to the error text without a separator, so a caller that passes a prefix must
// end it with its own.
core::DomainError storage(std::string_view what, const sqlite::Error& error) {
    return core::DomainError::storage(std::string(what) + error.to_string());
}

// The fallback is empty, so a setting without a row and one stored as empty text give the same
// answer.
SettingValue read_one(sqlite::Pool& pool, const std::string& company, std::string key) {
    if (is_protected_key(key)) {
        // Not even a masked trace of whether it is set: the key lives outside the settings.
        return SettingValue{std::move(key), ""};
    }
    // The raw value passes through shown_value before it leaves, which is what masks a secret. The
    // key is moved into the answer last, as both calls still need it.
    std::string value = storage_sqlite::get_setting(pool, company, key, "");
    value = shown_value(key, std::move(value));
    return SettingValue{std::move(key), std::move(value)};
}

// One route with two shapes: with `key` it answers a single SettingValue, without it the whole
// SettingList.
api::HandlerResult list_settings(api::Context& ctx, api::Query<SettingsQuery> query) {
    const std::string& company = ctx.company_id();
    if (query->key) return api::record_response(read_one(ctx.pool(), company, *query->key));
    auto stored = storage_sqlite::list_settings(ctx.pool(), company);
    if (!stored) return std::unexpected(storage("", stored.error()));
    SettingList list;
    list.items.reserve(stored->size());
    for (auto& setting : *stored) {
        SettingItem item{std::move(setting.key), std::move(setting.value), std::move(setting.description)};
        // Emptied before shown_value sees it, so nothing in the answer can depend on the stored
        // value of a protected key.
        if (is_protected_key(item.key)) item.value.clear();
        item.value = shown_value(item.key, std::move(item.value));
        list.items.push_back(std::move(item));
    }
    return api::record_response(list);
}

// A request without `key` is not refused; it is answered as a read of the empty key.
api::HandlerResult read_setting(api::Context& ctx, api::Query<SettingsQuery> query) {
    return api::record_response(read_one(ctx.pool(), ctx.company_id(), query->key.value_or("")));
}

// The company the body names, else the request's; the company rule trims and judges either. A
// blank body company gives way to the request's, where the route's declared place would read
// "default", so this route judges its company here rather than in the route table.
std::string_view requested_company(const SaveSettingBody& body, const api::Context& ctx) {
    // The view borrows its characters from the body or the context, so both must outlive its use.
    if (body.company_id && !core::trim(*body.company_id).empty()) return *body.company_id;
    return ctx.company_id();
}

// save_setting branches on this key. Writing the row by a path that skips save_start_month would
// change the month while the fiscal years keep their old days.
constexpr std::string_view start_month_key = "fiscal_year_start_month";

// What a saved start month did: the company's own years laid out anew and, on "default", the
// companies taking the month from there that keep theirs.
struct StartMonthSaved {
    // The years of the saved company only; those moved for followers of "default" are not
    // reported.
    std::vector<std::int32_t> relaid;
    // Without a value for any company but "default"; for "default" it is set, and empty when no
    // company had to keep its month.
    std::optional<std::vector<KeptStartMonth>> kept;
};

// A new start month on "default" is the month of every company without one of its own. Each such
// company's years are laid out anew as its own change would lay them; one whose years that would
// refuse (bookings or a closed period in a year that would move) keeps the month it had, written
// as its own, so that no booked day falls between two years and the next year still begins the
// day after the last one ends. Before "default"'s row changes, on the caller's transaction.
core::DomainResult<std::vector<KeptStartMonth>> settle_followers(sqlite::Connection& connection, unsigned start_month) {
    // The old month must be read while the old row still stands. With "default" going from 1 to 4,
    // this gives 1; were the row written first, it would give 4, the next test would return early
    // and no follower would be settled.
    const unsigned current = ledger::periods::start_month_from_setting(
        storage_sqlite::get_setting(connection, "default", start_month_key, "1"));
    std::vector<KeptStartMonth> kept;
    if (current == start_month) return kept;
    auto companies = ledger::periods::companies_with_years(connection);
    if (!companies) return std::unexpected(std::move(companies.error()));
    for (const std::string& company : *companies) {
        // The years of "default" itself were laid out by save_start_month before this call.
        if (company == "default") continue;
        auto own = storage_sqlite::own_setting(connection, company, start_month_key);
        if (!own) return std::unexpected(std::move(own.error()));
        // A company with a month of its own does not follow "default", so its years stay as they
        // are.
        if (*own) continue;
        auto relaid = ledger::periods::lay_out_years_anew(connection, company, start_month);
        if (relaid) continue;
        // Only a Validation error means that the years may not move. Any other kind ends the whole
        // save, and the caller leaves without committing.
        if (relaid.error().kind() != core::DomainError::Kind::Validation) return std::unexpected(relaid.error());
        // Pins the old month. When "default" goes from 1 to 4, a company whose years cannot move
        // gets its own row "1", so the new row of "default" no longer reaches it.
        if (auto written = storage_sqlite::write_setting(connection, company, start_month_key, std::to_string(current));
            !written) {
            return std::unexpected(storage("", written.error()));
        }
        kept.push_back(KeptStartMonth{company, static_cast<std::int32_t>(current)});
    }
    return kept;
}

// Saves the start month and lays the company's fiscal years out anew in one IMMEDIATE transaction,
// so no booking lands between the check of a year and its new days. A year that would move while
// it holds bookings or a closed period refuses the save (nothing written).
core::DomainResult<StartMonthSaved> save_start_month(sqlite::Pool& pool, std::string_view company,
                                                     std::string_view value,
                                                     const std::optional<std::string>& description) {
    // From here to the commit all work must go through `db`. A helper given the pool instead would
    // work on another connection, outside this transaction.
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage("", connection.error()));
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(storage("", transaction.error()));
    sqlite::Connection& db = transaction->connection();
    // The years follow the number parsed here, while the row keeps the text as it was sent.
    // settle_followers reads the old month with the same parser, so the two can be compared.
    const unsigned start_month = ledger::periods::start_month_from_setting(value);
    auto relaid = ledger::periods::lay_out_years_anew(db, company, start_month);
    if (!relaid) return std::unexpected(std::move(relaid.error()));
    StartMonthSaved saved{std::move(*relaid), std::nullopt};
    // Only "default" has followers; a change for another company touches that company alone.
    if (company == "default") {
        auto kept = settle_followers(db, start_month);
        if (!kept) return std::unexpected(std::move(kept.error()));
        saved.kept = std::move(*kept);
    }
    // Comes after settle_followers, which reads the old row, and before the commit, so that the
    // row and the years become visible together.
    if (auto written = settings_store::save_setting(db, company, start_month_key, value, description); !written) {
        return std::unexpected(storage("", written.error()));
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(storage("", committed.error()));
    return saved;
}

// Joins the texts with a comma and a space: 2024 and 2025 become "2024, 2025", and an empty range
// gives an empty string.
std::string listed(const auto& values, const auto& text_of) {
    std::string list;
    for (const auto& value : values) {
        if (!list.empty()) list += ", ";
        list += text_of(value);
    }
    return list;
}

// Builds up to two independent sentences. Year 2025 relaid to month 4 reads "The periods of fiscal
// year 2025 were laid out anew: each year now starts in month 4."; two years turn "year" into
// "years".
std::optional<std::string> start_month_message(const StartMonthSaved& saved, unsigned start_month) {
    std::string message;
    if (!saved.relaid.empty()) {
        message = "The periods of fiscal year" + std::string(saved.relaid.size() == 1 ? " " : "s ") +
                  listed(saved.relaid, [](std::int32_t year) { return std::to_string(year); }) +
                  " were laid out anew: each year now starts in month " + std::to_string(start_month) + ".";
    }
    if (saved.kept && !saved.kept->empty()) {
        if (!message.empty()) message += ' ';
        message += "Kept their own start month, as their fiscal years hold bookings or closed periods: " +
                   listed(*saved.kept,
                          [](const KeptStartMonth& kept) {
                              return kept.company_id + " (month " + std::to_string(kept.start_month) + ")";
                          }) +
                   ".";
    }
    // No value rather than an empty text, so the answer carries a message only when something
    // moved or was kept.
    if (message.empty()) return std::nullopt;
    return message;
}

api::HandlerResult save_setting(api::Context& ctx, api::Json<SaveSettingBody> body) {
    // The check hands back the company it judged. Everything below uses that result and not the id
    // from the body.
    auto company = routes::require_company_permission(ctx, requested_company(*body, ctx), company_settings_key);
    if (!company) return std::unexpected(company.error());
    if (is_protected_key(body->key)) {
        // The master key seals every stored credential; a replaced value would orphan them all.
        return std::unexpected(core::DomainError::access_denied("error.access_denied.protected_setting"));
    }
    // The rule sees the company as well as the key, so the demand can depend on both. It comes on
    // top of the company permission, not in its place.
    if (needs_admin_settings(body->key, *company)) {
        if (auto admin = routes::auth::require_admin_permission(ctx, admin_settings); !admin) {
            return api::refused(admin);
        }
    }
    // The answer echoes the key but not the value, so a secret just sent does not travel back.
    SavedAnswer answer{"saved", body->key, std::nullopt, std::nullopt, std::nullopt};
    // Reads show a secret as the mask, so a form sent back unchanged carries the mask as its
    // value. Storing it would overwrite the real secret, so this answers "saved" and writes
    // nothing, not even the description.
    if (is_secret_key(body->key) && body->value == secret_mask) return api::record_response(answer);
    // Must run on the text as sent: once sealed, the value no longer has the form these rules
    // judge.
    if (auto checked = check_setting_value(body->key, body->value); !checked) {
        return std::unexpected(core::DomainError::validation(std::move(checked.error())));
    }

    std::string stored = body->value;
    // An empty value is stored as it is, so a secret can be cleared even without a master key.
    if (is_sealed_secret_key(body->key) && !stored.empty()) {
        const auto& integrations = ctx.state().integrations_context;
        // Without a master key the save fails here; falling through would store the secret in
        // plain text.
        if (!integrations) {
            return std::unexpected(core::DomainError::internal("no master key to seal the secret setting"));
        }
        auto sealed = routes::auth::seal_text(integrations->master_key, stored, seal_context(body->key));
        if (!sealed)
            return std::unexpected(core::DomainError::internal("sealing a secret setting failed: " + sealed.error()));
        stored = std::move(*sealed);
    }
    // This branch writes its own row and returns, so the general write below does not run for the
    // start month.
    if (body->key == start_month_key) {
        auto saved = save_start_month(ctx.pool(), *company, stored, body->description);
        if (!saved) return std::unexpected(std::move(saved.error()));
        // The message must be built before the two moves below, which take the lists it reads out
        // of `saved`.
        answer.message = start_month_message(*saved, ledger::periods::start_month_from_setting(stored));
        answer.relaid_fiscal_years = std::move(saved->relaid);
        answer.kept_start_month = std::move(saved->kept);
        return api::record_response(answer);
    }
    if (auto saved = settings_store::save_setting(ctx.pool(), *company, body->key, stored, body->description); !saved) {
        return std::unexpected(storage("", saved.error()));
    }
    // The row is already saved at this point. A failed update of the config file is only logged,
    // and the caller still gets "saved".
    if (body->key == "browser_path") {
        if (auto synced = update_config_env(body->key, body->value); !synced) {
            log_config_env_sync_failure(body->key, synced.error());
        }
    }
    return api::record_response(answer);
}

api::HandlerResult send_test_email(api::Context& ctx, api::Json<TestEmailBody> body) {
    // The mail goes out through the installation's own SMTP account, to any address asked for.
    auto admin = routes::auth::require_admin_permission(ctx, admin_settings);
    if (!admin) return api::refused(admin);
    // A missing `to` and an empty one get the same refusal, before any mail is attempted.
    if (!body->to || body->to->empty()) {
        return std::unexpected(core::DomainError::validation("Email address is required"));
    }
    auto sent = routes::email::send_mail(ctx.pool(), *body->to, "Corvanta - Test Email",
                                         "Dit is een test email van uw Corvanta applicatie.\n\nAls u dit bericht "
                                         "ontvangt, is de SMTP configuratie correct.");
    if (!sent) {
        // The mail error goes in as the `reason` parameter of a keyed text, so the administrator
        // sees why sending failed.
        return std::unexpected(core::DomainError::validation(
            core::key_text("error.email_send_failed", {{"reason", core::as_key_parameter(sent.error())}})));
    }
    return api::record_response(storage_sqlite::StatusMessageAnswer{"ok", "Test email sent successfully"});
}

api::HandlerResult country_profile_route(api::Context& ctx) {
    CountryProfileAnswer answer;
    answer.company_id = ctx.company_id();
    // A company without the setting counts as "NL". Only the answered code is put in upper case;
    // country_profile gets the text as stored, so a row "de" is shown as "DE" but looked up as
    // "de".
    const std::string code = storage_sqlite::get_setting(ctx.pool(), answer.company_id, "country_code", "NL");
    answer.active_country_code = upper_case(code);
    answer.profile = country_profile(code);
    answer.available = available_countries();
    return api::record_response(answer);
}

// The answer is returned before the process ends: begin_restart only starts a thread that first
// waits, by default 500 ms, which leaves time for the answer to go out.
api::HandlerResult restart_app(api::Context& ctx) {
    if (auto admin = routes::auth::require_admin_permission(ctx, "admin.users"); !admin) return api::refused(admin);
    core::log::info(log_target, "restart_app: admin requested process restart");
    // False means that an earlier request is still pending. Nothing new is started, and the caller
    // gets the same "restarting" answer.
    if (!begin_restart()) core::log::info(log_target, "restart_app: a restart is already pending");
    return api::record_response(storage_sqlite::StatusMessageAnswer{
        "restarting",
        "Server-proces sluit af; zelf-respawn-helper is gestart. UI ververst zichzelf zodra de server "
        "weer reageert."});
}

// Uses neither the context nor the database, so the answer is the same with or without
// credentials.
api::HandlerResult version(api::Context&) {
    return api::record_response(VersionAnswer{std::string(core::release_version)});
}

// version_check returns one of several record types, and the visit answers whichever it holds. A
// new alternative works here as long as record_response accepts it.
api::HandlerResult version_check_route(api::Context& ctx) {
    auto answer = version_check(ctx.pool());
    return std::visit([](const auto& value) { return api::record_response(value); }, answer);
}

}  // namespace

// restart_app and send_test_email check their permission themselves as well, so a permission
// changed in this table must change in the handler too.
api::Router router() {
    api::Router r;
    r.get("/", &list_settings)
        .describe(
            "Lists the company's settings with secret values masked; with `key`, answers only that setting's "
            "`key` and `value`.")
        .answers<SettingList>();
    // A blank body company gives way to the request's, which no declared place reads so: the table
    // states the key, the handler judges the company and the key there.
    r.post("/", &save_setting)
        .needs_in_companies_judged_by_handler(
            company_settings_key,
            "`ledger.manage` in the body's `company_id` (the request's company when left out or blank); a key of "
            "the installation (see \"Access rules\") needs an installation administrator's session as "
            "well (401 or 403 as that guard answers); `integrations_master_key` is never set (403)")
        .describe("Checks and saves one setting of the company (secret values sealed) and answers the saved `key`.")
        .answers<SavedAnswer>();
    r.get("/get", &read_setting)
        .describe("Reads one setting of the company by `key`, a secret value masked.")
        .answers<SettingValue>();
    // A pending restore takes effect at start-up, so this route has to stay reachable while one
    // waits.
    r.post("/restart", &restart_app)
        .needs_administrator("admin.users")
        .open_while_restore_waits()
        .describe("Restarts the server process: it shuts down and a helper starts it again.")
        .answers<storage_sqlite::StatusMessageAnswer>();
    // A call can send a real mail, so a rate limit applies on top of the administrator rule.
    r.post("/send-test-email", &send_test_email)
        .needs_administrator(admin_settings)
        .rate_limited("test_mail", "error.settings.test_mail_rate_limited", api::Budget::TestMails)
        .describe("Sends a test mail to `to` through the installation's SMTP account, to check its configuration.")
        .answers<storage_sqlite::StatusMessageAnswer>();
    // Declares no answer type, since the handler can answer with different records.
    r.get("/version-check", &version_check_route)
        .describe(
            "Compares the running version with the latest release; answers `enabled` false when the check is "
            "off, `check_failed` with a `reason` when it failed.");
    r.get("/version", &version)
        .open_without_credentials()
        .describe("Answers the running version of the server.")
        .answers<VersionAnswer>();
    r.get("/country-profile", &country_profile_route)
        .describe(
            "The company's active country and its profile (currency, tax and audit-export modules, legal forms), and "
            "the countries known.")
        .answers<CountryProfileAnswer>();
    return r;
}

}  // namespace routes::settings

namespace routes::monitor {
namespace {

// Returns the numbers of a /proc file's "Name: value kB" line in bytes; 0 when absent.
std::uint64_t kilobytes_line(const std::string& file, std::string_view name) {
    // A file that cannot be opened yields no lines and so ends in 0. "VmRSS:  1234 kB" asked for
    // as "VmRSS" gives 1234 * 1024 = 1263616.
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // The colon must follow the name directly, so a longer name with the same beginning does
        // not match. The length test keeps the index inside the line.
        if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') continue;
        std::istringstream fields(line.substr(name.size() + 1));
        std::uint64_t value = 0;
        if (fields >> value) return value * 1024;
        return 0;
    }
    return 0;
}

// The overload with an error code does not throw, so an absent file, such as a "-wal" that does
// not exist at the moment, simply counts as 0.
std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace

ProcessFigures process_figures() {
    ProcessFigures figures;
    figures.pid = static_cast<std::uint64_t>(::getpid());
    figures.rss_bytes = kilobytes_line("/proc/self/status", "VmRSS");
    figures.vsz_bytes = kilobytes_line("/proc/self/status", "VmSize");
    // CPU time of the process over its lifetime, as a share of the time it has run.
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or a ")". Searching from
    // the end finds the one that closes it: in "42 (a) b) S 1" the fields start at "S".
    const auto close = text.rfind(')');
    double uptime = 0;
    std::ifstream("/proc/uptime") >> uptime;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    float pct = 0;
    if (close != std::string::npos && ticks > 0 && uptime > 0) {
        std::istringstream fields(text.substr(close + 2));
        std::vector<std::string> values;
        for (std::string field; fields >> field;) values.push_back(field);
        // After the command: state is field 3, utime 14, stime 15, starttime 22 (1-based).
        if (values.size() > 19) {
            try {
                // The first value is field 3, so field n sits at index n - 3: utime at 11, stime
                // at 12, starttime at 19. The size test above covers the highest of these.
                const double utime = std::stod(values[11]);
                const double stime = std::stod(values[12]);
                // starttime counts clock ticks since boot and uptime is seconds since boot, so
                // their difference is the age of the process. With 100 ticks a second, starttime
                // 50000 and uptime 1500, the process has lived 1000 seconds.
                const double start = std::stod(values[19]) / static_cast<double>(ticks);
                const double lived = uptime - start;
                // With 5000 ticks used at 100 a second over 1000 seconds this gives 5 percent.
                // Several busy threads can take it above 100. A process with no measurable age
                // keeps 0, which avoids a division by zero.
                if (lived > 0) pct = static_cast<float>((utime + stime) / static_cast<double>(ticks) / lived * 100.0);
            } catch (...) {
                pct = 0;
            }
        }
    }
    if (std::isfinite(pct)) figures.cpu_pct = static_cast<double>(pct);
    return figures;
}

MachineFigures machine_figures() {
    MachineFigures figures;
    figures.total_ram_bytes = kilobytes_line("/proc/meminfo", "MemTotal");
    figures.available_ram_bytes = kilobytes_line("/proc/meminfo", "MemAvailable");
    // A set of socket and core pairs, so hardware threads of one core count once. Two sockets with
    // two cores each and two threads per core list 8 processors but leave 4 pairs.
    std::set<std::pair<std::string, std::string>> cores;
    std::ifstream cpuinfo("/proc/cpuinfo");
    // Holds the socket last seen, so "physical id" has to come before "core id" within a
    // processor's block. Where the file names no socket, all cores fall under "0".
    std::string physical = "0";
    for (std::string line; std::getline(cpuinfo, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name(core::trim(std::string_view(line).substr(0, colon)));
        const std::string value(core::trim(std::string_view(line).substr(colon + 1)));
        if (name == "physical id") physical = value;
        if (name == "core id") cores.emplace(physical, value);
    }
    // Counts only cores announced by a "core id" line; a /proc/cpuinfo without such lines gives 0.
    figures.cpu_cores = cores.size();
    std::ifstream release("/etc/os-release");
    for (std::string line; std::getline(release, line);) {
        if (!line.starts_with("PRETTY_NAME=")) continue;
        // 12 is the length of "PRETTY_NAME=".
        std::string value = line.substr(12);
        // Removes one pair of matching quotes. The size test keeps a lone quote from being taken
        // for both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        // An empty name leaves the default of the record in place.
        if (!value.empty()) figures.os = value;
    }
    return figures;
}

// SQLite keeps recent commits in "-wal" until a checkpoint, so the main file alone can understate
// the size. The sizes are read one after another and need not belong to the same moment.
DatabaseFigures database_file_figures(const std::string& path) {
    DatabaseFigures figures;
    figures.path = path;
    figures.db_bytes = file_size_or_zero(path);
    figures.wal_bytes = file_size_or_zero(path + "-wal");
    figures.shm_bytes = file_size_or_zero(path + "-shm");
    figures.total_bytes = figures.db_bytes + figures.wal_bytes + figures.shm_bytes;
    std::error_code error;
    const auto written = std::filesystem::last_write_time(path, error);
    if (!error) {
        // The file clock may count from another epoch than Unix time, so the value is converted
        // before its seconds are used.
        const auto system = std::chrono::file_clock::to_sys(written);
        const auto since = system.time_since_epoch();
        // Rounds down rather than towards zero, so the remainder is never negative: half a second
        // before 1970 becomes -1 second and 500000000 nanoseconds.
        const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
        figures.modified =
            core::DateTime::from_unix(seconds.count(), static_cast<std::uint32_t>(nanos.count())).to_rfc3339();
    }
    return figures;
}

namespace {

api::HandlerResult system_status(api::Context& ctx) {
    SystemStatus status;
    status.process = process_figures();
    status.system = machine_figures();
    const char* url = std::getenv("DATABASE_URL");
    std::optional<std::string> database_url;
    // A value that is not valid UTF-8 is treated like an unset variable, and status_database_path
    // picks the path without it.
    if (url != nullptr && core::is_valid_utf8(url)) database_url = std::string(url);
    status.database = database_file_figures(status_database_path(database_url));
    for (auto table : counted_tables()) {
        status.database.tables.push_back(TableCount{std::string(table), settings_store::count_rows(ctx.pool(), table)});
    }
    // The steady clock does not jump when the system time is set, so the uptime stays right. Part
    // seconds are cut off: 59.9 gives 59.
    const auto lived = std::chrono::steady_clock::now() - ctx.state().started_at;
    status.uptime_seconds =
        lived.count() > 0 ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(lived).count())
                          : 0;
    status.version = std::string(core::release_version);
    // The monitor rows are read from "default", whatever company the request is for.
    auto setting = [&](std::string_view key, std::string_view fallback) {
        return storage_sqlite::get_setting(ctx.pool(), "default", key, fallback);
    };
    // Pairs each key with the address of the field it fills; an empty or absent row leaves the
    // field untouched.
    for (auto [key, field] : {std::pair{"monitor.quick_check", &status.database.quick_check},
                              std::pair{"monitor.quick_check_at", &status.database.quick_check_at}}) {
        if (std::string value = setting(key, ""); !value.empty()) *field = std::move(value);
    }
    // This process's own checks of the file over the row: the one under way, and the last one's
    // verdict with its time (the start's check writes no row, and a damaged file may not take
    // one at all); before any ran here, the row of the last check speaks.
    const std::string checked_at = sqlite::file_checked_at(ctx.pool().path());
    if (!checked_at.empty()) status.database.quick_check_at = checked_at;
    switch (sqlite::file_check(ctx.pool().path())) {
        case sqlite::FileCheck::Unwatched: break;
        case sqlite::FileCheck::Sound:
            // Without a time of a check made here, "ok" is not claimed and the stored row keeps
            // the word.
            if (!checked_at.empty()) status.database.quick_check = "ok";
            break;
        case sqlite::FileCheck::Running: status.database.quick_check = "running"; break;
        case sqlite::FileCheck::Damaged: status.database.quick_check = sqlite::file_problems(ctx.pool().path()); break;
    }
    status.database.writes_stopped = sqlite::writes_stopped(ctx.pool().path());
    status.database.checkpoint_problem = sqlite::checkpoint_problem(ctx.pool().path());
    status.database.damage_record_problem = sqlite::damage_record_problem(ctx.pool().path());
    const std::string last_at = setting("monitor.last_backup_at", "");
    if (!last_at.empty()) status.backup.last_at = last_at;
    status.backup.last_bytes = parse_statistic(setting("monitor.last_backup_bytes", "0"));
    status.backup.last_duration_ms = parse_statistic(setting("monitor.last_backup_duration_ms", "0"));
    const std::string last_status = setting("monitor.last_backup_status", "");
    if (!last_status.empty()) status.backup.last_status = last_status;
    // Only the exact text "true" counts as encrypted.
    status.backup.last_encrypted = setting("monitor.last_backup_encrypted", "false") == "true";
    // This process's own last run is the freshest, also when its rows could not be written.
    if (auto outcome = ::backups::last_backup_outcome(ctx.pool())) {
        status.backup.last_at = outcome->at;
        status.backup.last_bytes = static_cast<std::int64_t>(outcome->bytes);
        status.backup.last_duration_ms = static_cast<std::int64_t>(outcome->duration_ms);
        status.backup.last_status = outcome->ok ? "ok" : "failed";
        status.backup.last_encrypted = outcome->encrypted;
    }
    const auto& integrations = ctx.state().integrations_context;
    // Tries to read the backup password, passing a null key when there is no integrations context.
    // On failure only the name of the setting is reported, neither its value nor the error.
    if (!backup_protection::stored_password(ctx.pool(), integrations ? &integrations->master_key : nullptr)) {
        status.backup.unreadable_secrets.emplace_back(backup_protection::password_setting);
    }
    status.timestamp = core::clock::now_rfc3339();
    return api::record_response(status);
}

}  // namespace

api::Router router() {
    api::Router r;
    // The handler makes no permission check of its own, so this declaration is what limits the
    // route to administrators.
    r.get("/status", &system_status)
        .needs_administrator("admin.settings")
        .describe(
            "The server's health: process and machine figures, database size and row counts, uptime and the last "
            "backup.")
        .answers<SystemStatus>();
    return r;
}

}  // namespace routes::monitor
