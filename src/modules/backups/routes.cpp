#include "modules/backups/routes.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

#include "core/clock.hpp"
#include "core/domain_error.hpp"
#include "core/encoding.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "formats/backup_crypto.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "modules/backups/files.hpp"
#include "modules/backups/public/carried_key.hpp"
#include "modules/backups/records.hpp"
#include "modules/backups/store.hpp"
#include "modules/integrations/public/integrations.hpp"
#include "modules/ledger/public/reads.hpp"
#include "shared/audit_chain.hpp"
#include "shared/backup_protection.hpp"
#include "shared/settings.hpp"

namespace routes::backups {

namespace {

namespace fs = std::filesystem;
using storage_sqlite::get_setting;

constexpr std::string_view admin_settings = "admin.settings";
constexpr std::string_view not_a_database = "Dit is geen geldig SQLite backup-bestand";
constexpr std::string_view sqlite_header{"SQLite format 3\0", 16};

std::string os_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// Paths become text with every byte that starts no valid UTF-8 sequence replaced by U+FFFD, as
// answers must be valid JSON.
std::string path_text(const fs::path& path) {
    const std::string raw = path.string();
    if (core::is_valid_utf8(raw)) return raw;
    std::string out;
    for (std::size_t i = 0; i < raw.size();) {
        std::size_t length = 0;
        for (std::size_t n = 1; n <= 4 && i + n <= raw.size(); ++n) {
            if (core::is_valid_utf8(std::string_view(raw).substr(i, n))) {
                length = n;
                break;
            }
        }
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(raw, i, length);
            i += length;
        }
    }
    return out;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::span<const char> as_chars(std::string_view text) { return {text.data(), text.size()}; }

// The installation's backup password (empty: none); a sealed one that does not open is refused
// rather than treated as no password.
std::expected<std::string, api::ApiError> configured_password(const api::Context& ctx) {
    const auto& integrations = ctx.state().integrations_context;
    auto password = backup_protection::stored_password(ctx.pool(), integrations ? &integrations->master_key : nullptr);
    if (!password) return std::unexpected(core::DomainError::storage(password.error()));
    return std::move(*password);
}

// The full path of a stored backup named by the client: the one name rule of every route.
std::expected<fs::path, api::ApiError> resolve_backup_file(const api::Context& ctx, std::string_view name) {
    if (!::backups::is_acceptable_backup_name(name)) {
        return std::unexpected(core::DomainError::validation("error.backup.invalid_filename"));
    }
    const fs::path path = ::backups::configured_backup_directory(ctx.pool()) / fs::path(name);
    std::error_code ec;
    if (!fs::exists(fs::status(path, ec)) || ec) {
        return std::unexpected(core::DomainError::not_found("Backup", std::string(name)));
    }
    return path;
}

// A stored backup named by the client, read whole.
struct StoredBackup {
    fs::path path;
    std::string bytes;
};

std::expected<StoredBackup, api::ApiError> read_stored_backup(const api::Context& ctx, std::string_view name) {
    auto path = resolve_backup_file(ctx, name);
    if (!path) return std::unexpected(path.error());
    auto bytes = ::backups::read_whole_file(*path);
    if (!bytes) return std::unexpected(core::DomainError::storage("read backup: " + bytes.error()));
    return StoredBackup{std::move(*path), std::move(*bytes)};
}

// Turns stored or uploaded bytes into the plain database image: decrypted when they carry the
// encrypted form's magic (the given password, else the configured one), then required to start
// with the SQLite header. The content decides, never the name. `used_password`, when given,
// receives the password that opened it (empty for a plain image).
std::expected<std::string, api::ApiError> database_image(const api::Context& ctx, std::string bytes,
                                                         const std::optional<std::string>& given_password,
                                                         std::string* used_password = nullptr) {
    if (bytes.size() >= 8 && backup_crypto::is_encrypted_backup(as_bytes(bytes))) {
        std::string password;
        if (given_password && !given_password->empty()) {
            password = *given_password;
        } else {
            auto configured = configured_password(ctx);
            if (!configured) return std::unexpected(configured.error());
            password = std::move(*configured);
        }
        if (password.empty()) return std::unexpected(core::DomainError::validation("error.backup.password_required"));
        auto plain = backup_crypto::decrypt_backup(as_bytes(bytes), password);
        if (!plain) return std::unexpected(backup_crypto::to_domain_error(plain.error()));
        bytes.assign(plain->begin(), plain->end());
        if (used_password != nullptr) *used_password = std::move(password);
    }
    if (bytes.size() < sqlite_header.size() ||
        std::string_view(bytes).substr(0, sqlite_header.size()) != sqlite_header) {
        return std::unexpected(core::DomainError::validation(std::string(not_a_database)));
    }
    return bytes;
}

// A copy of the image in a private temporary folder; both go when the object ends.
struct TemporaryCopy {
    ::backups::PrivateFolder folder;
    fs::path file;
};

std::expected<TemporaryCopy, api::ApiError> temporary_copy(std::string_view image) {
    auto folder = ::backups::PrivateFolder::create();
    if (!folder) return std::unexpected(core::DomainError::storage("temp-file: " + folder.error()));
    auto file = folder->write_file(as_chars(image));
    if (!file) return std::unexpected(core::DomainError::storage("temp-file: " + file.error()));
    return TemporaryCopy{std::move(*folder), std::move(*file)};
}

// The answer to a refused candidate: the old text where the file is no database at all, that
// text with what the integrity check found where it is a damaged one (a refusal that does not
// say why left the administrator guessing which backup could still be restored), a key of its
// own for a cut-short file, another application's file and a broken audit chain.
core::DomainError refusal_error(const ::backups::RestoreRefusal& refusal) {
    using Reason = ::backups::RestoreRefusal::Reason;
    switch (refusal.reason) {
        case Reason::NotADatabase: break;
        case Reason::Damaged:
            return core::DomainError::validation(std::string(not_a_database) + ": SQLite's integrity check finds " +
                                                 core::escape_control(refusal.detail));
        case Reason::Truncated: return core::DomainError::validation("error.backup.truncated");
        case Reason::ForeignSchema: return core::DomainError::validation("error.backup.foreign_schema");
        case Reason::AuditChainBroken: return core::DomainError::validation("error.backup.audit_chain_broken");
    }
    return core::DomainError::validation(std::string(not_a_database));
}

// A private copy of the image that passed the one candidate check of every restore route and
// the preview; a refusal is a Validation error and is logged with its detail.
std::expected<TemporaryCopy, api::ApiError> checked_copy(std::string_view image) {
    auto copy = temporary_copy(image);
    if (!copy) return std::unexpected(copy.error());
    if (auto checked = ::backups::check_restore_candidate(copy->file); !checked) {
        core::log::warn("corvanta", "backup refused: {}", core::escape_control(checked.error().detail));
        return std::unexpected(refusal_error(checked.error()));
    }
    return copy;
}

// The master key an encrypted image carries, opened with the password that opened the image;
// nullopt for an image that carries none.
std::expected<std::optional<integrations::MasterKey>, api::ApiError> carried_master_key(const fs::path& copy,
                                                                                        std::string_view password) {
    auto sealed = ::backups::read_carried_key(copy);
    if (!sealed) return std::unexpected(core::DomainError::storage("backup open: " + sealed.error()));
    if (!*sealed || password.empty()) return std::optional<integrations::MasterKey>{};
    auto key = ::backups::open_carried_key(**sealed, password);
    if (!key) return std::unexpected(backup_crypto::to_domain_error(key.error()));
    return std::optional<integrations::MasterKey>{*key};
}

// Nothing when the values sealed in the copy open under `key`, the key that serves them once the
// copy is live (the one it carries, else this installation's), or when it seals none; else the
// refusal. Staged, a copy whose values no key here opens became a database the server refused to
// start on (every sealed value foreign to its key file), with no way back but by hand.
std::expected<void, api::ApiError> copy_opens_under(const fs::path& copy, const integrations::MasterKey* key) {
    if (key == nullptr) return {};
    auto pool = sqlite::Pool::open(copy.string());
    if (!pool) return std::unexpected(core::DomainError::storage("backup open: " + pool.error().to_string()));
    auto opens = integrations::key_opens_sealed_values(**pool, *key);
    if (!opens) return std::unexpected(core::DomainError::storage("backup open: " + opens.error().text));
    if (!opens->has_value() || **opens) return {};
    core::log::warn("corvanta",
                    "Restore refused: none of the values sealed in the backup opens under the master key it would be "
                    "served with; an encrypted backup carries its key, a plain one needs its installation's key file");
    return std::unexpected(core::DomainError::validation(
        "error.backup.sealed_values_unreadable|reason=the values sealed in this backup belong to another "
        "installation's master key. Restore an encrypted backup of it, which carries its key, or first put that "
        "installation's key file (integrations_master.key) in place of this one's"));
}

// Stages a database image as the pending restore of the next start, once a private copy of it
// passes the candidate check; the pending file is replaced whole or not at all. The master key
// the image carries waits beside it (pending_restore.key) when it differs from this
// installation's, for the next start to take over; that is refused while this installation's own
// key seals values in the live database, since the restore would leave them with two keys and the
// key file must not change under them.
api::HandlerResult stage_restore(const api::Context& ctx, std::string bytes, const std::optional<std::string>& password,
                                 std::string filename) {
    std::string used_password;
    auto image = database_image(ctx, std::move(bytes), password, &used_password);
    if (!image) return std::unexpected(image.error());
    std::optional<integrations::MasterKey> carried;
    std::int64_t set_aside = 0;
    const auto& context = ctx.state().integrations_context;
    const integrations::MasterKey* own_key = context ? &context->master_key : nullptr;
    {
        auto copy = checked_copy(*image);
        if (!copy) return std::unexpected(copy.error());
        auto key = carried_master_key(copy->file, used_password);
        if (!key) return std::unexpected(key.error());
        carried = *key;
        if (auto opens = copy_opens_under(copy->file, carried ? &*carried : own_key); !opens) {
            return std::unexpected(opens.error());
        }
        // Writes wait from the staging on, so the count holds until the start that activates it.
        auto missing = ::ledger::reads::bookings_missing_from(ctx.pool(), copy->file);
        if (!missing) return std::unexpected(missing.error());
        set_aside = *missing;
    }
    const bool key_to_take_over = carried && (own_key == nullptr || *carried != *own_key);
    if (key_to_take_over && own_key != nullptr) {
        auto sealing = ::backups::store::holds_sealed_values(ctx.pool());
        if (!sealing) return std::unexpected(sealing.error());
        if (*sealing) {
            core::log::warn("corvanta",
                            "Restore refused: the backup's master key differs from this installation's, which "
                            "seals values in the live database");
            return std::unexpected(core::DomainError::validation("error.backup.master_key_differs"));
        }
    }

    const fs::path database(ctx.pool().path());
    const fs::path pending = ::backups::pending_restore_path(database);
    const fs::path pending_key = ::backups::pending_restore_key_path(database);
    // A key left by an earlier staging never goes with this image; the key is written after the
    // image, so a cut between the two leaves an image without a key, never a key without its image.
    std::error_code ec;
    fs::remove(pending_key, ec);
    if (ec) return std::unexpected(core::DomainError::storage("kon pending_restore niet schrijven: " + os_text(ec)));
    if (auto written = ::backups::replace_file(pending, as_chars(*image)); !written) {
        return std::unexpected(core::DomainError::storage("kon pending_restore niet schrijven: " + written.error()));
    }
    if (key_to_take_over) {
        const std::string text = core::base64_encode(std::span<const std::uint8_t>(*carried));
        if (auto written = ::backups::replace_file(pending_key, as_chars(text)); !written) {
            return std::unexpected(
                core::DomainError::storage("kon pending_restore niet schrijven: " + written.error()));
        }
    }
    StagedRestore out{"pending",
                      std::move(filename),
                      static_cast<std::int64_t>(image->size()),
                      path_text(pending),
                      "Sluit de applicatie en start opnieuw. Bij opstart wordt de backup geactiveerd.",
                      std::nullopt,
                      set_aside,
                      path_text(pending.parent_path() / "pre_restore_<start time>.db")};
    // A user who restores while others book must learn what leaves the live books, and where
    // it is kept: the database set aside at the start, named by that start's time.
    core::log::warn("corvanta",
                    "Restore of {} staged: {} booking(s) the backup lacks leave the live books at the next start "
                    "and stay in the database set aside then as {}",
                    core::escape_control(out.filename), set_aside, core::escape_control(out.set_aside_file));
    if (!carried) {
        out.note = std::string(::backups::restore_without_key_note);
        core::log::warn("corvanta", "{}", ::backups::restore_without_key_note);
    }
    return api::record_response(out);
}

// "2025-03-01T10:15:42+00:00" for a file's last write; empty before 1970 or when unreadable.
std::string whole_second_time(const struct stat& info) {
    if (info.st_mtim.tv_sec < 0) return {};
    return core::DateTime::from_unix(info.st_mtim.tv_sec).to_rfc3339();
}

api::Response attachment(std::string body, std::string name) {
    std::erase(name, '"');
    std::string disposition = "attachment; filename=\"" + name + "\"";
    const bool clean = std::none_of(disposition.begin(), disposition.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
    api::Response response;
    response.status = 200;
    response.headers.set("Content-Type", "application/octet-stream");
    response.headers.set("Content-Disposition", clean ? disposition : std::string("attachment"));
    response.body = std::move(body);
    return response;
}

// "%Y%m%d_%H%M%S" of the instant in UTC.
std::string utc_stamp(const core::DateTime& at) {
    const std::string text = at.to_rfc3339();  // "YYYY-MM-DDTHH:MM:SS..."
    return text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2) + "_" + text.substr(11, 2) + text.substr(14, 2) +
           text.substr(17, 2);
}

}  // namespace

api::HandlerResult backup_now(api::Context& ctx) {
    if (auto allowed = routes::auth::require_admin_permission(ctx, admin_settings); !allowed) {
        return api::refused(allowed);
    }
    const auto started = std::chrono::steady_clock::now();
    const fs::path database(ctx.pool().path());
    const fs::path dir = ::backups::configured_backup_directory(ctx.pool());
    const std::uint64_t keep =
        ::backups::backup_keep_count(get_setting(ctx.pool(), "default", "backup_keep_count", "7"));
    const auto& integrations = ctx.state().integrations_context;
    auto configured =
        backup_protection::stored_password(ctx.pool(), integrations ? &integrations->master_key : nullptr);
    if (!configured) {
        // Never a plain backup in its place, and never a bare storage error: the answer names
        // what stops the backups, as the status and the scheduled run's log do.
        core::log::error("corvanta", "Backup not made: {}", core::escape_control(configured.error()));
        return std::unexpected(core::DomainError::validation(core::key_text(
            backup_protection::unreadable_password_key, {{"setting", backup_protection::password_setting}})));
    }
    std::optional<std::string> password;
    if (!configured->empty()) password = std::move(*configured);

    auto made = ::backups::make_backup(database, dir, keep, password, core::clock::now(),
                                       integrations ? &integrations->master_key : nullptr);
    const auto duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    if (!made) {
        using Step = ::backups::BackupFailure::Step;
        const auto& failure = made.error();
        std::string prefix;
        switch (failure.step) {
            case Step::Directory: prefix = "Failed to create backup directory: "; break;
            case Step::Snapshot: prefix = failure.encrypted ? "Read DB failed: " : "Backup failed: "; break;
            case Step::Encrypt: prefix = "Encrypt failed: "; break;
            case Step::Write: prefix = "Write failed: "; break;
        }
        // Recorded as the scheduled run records its failures: the monitor shows the last backup
        // failed instead of the one before it that succeeded.
        ::backups::record_backup_stats(ctx.pool(), false, 0, duration_ms, password.has_value());
        core::log::error("corvanta", "Manual backup failed: {}", core::escape_control(prefix + failure.detail));
        // The two failures an administrator can act on are named, not answered as a bare storage
        // error: a damaged file (a backup of it would carry the damage) and a folder that does
        // not keep its entries (a backup counted there could vanish at a power cut).
        std::string_view key;
        std::string_view advice;
        switch (failure.cause) {
            case ::backups::BackupFailure::Cause::Other: break;
            case ::backups::BackupFailure::Cause::DamagedDatabase:
                key = "error.backup.database_damaged";
                advice = "Put the last sound backup back in its place, or repair the file with SQLite's own tools";
                break;
            case ::backups::BackupFailure::Cause::FolderSync:
                key = "error.backup.folder_sync_failed";
                advice = "No older backup was removed; make the backup folder one that takes its writes to disk";
                break;
        }
        if (!key.empty()) {
            return api::Response::json(
                500, api::error_body({500, "No backup made: " + failure.detail + ". " + std::string(advice),
                                      std::string(key), json::Value::object()}));
        }
        return std::unexpected(core::DomainError::storage(prefix + failure.detail));
    }
    const fs::path file = dir / made->name;
    core::log::info("corvanta", "Manual backup created: {}", core::escape_control(file.string()));
    std::optional<std::string> note;
    if (!password) {
        note = std::string(::backups::plain_backup_note);
        core::log::warn("corvanta", "{}", ::backups::plain_backup_note);
    }
    ::backups::record_backup_stats(ctx.pool(), true, made->size, duration_ms, password.has_value());

    return api::record_response(
        BackupMade{"ok", path_text(file), made->size, password.has_value(), duration_ms, std::move(note)});
}

api::HandlerResult list_backups(api::Context& ctx) {
    if (auto allowed = routes::auth::require_admin_permission(ctx, admin_settings); !allowed) {
        return api::refused(allowed);
    }
    const fs::path dir = ::backups::configured_backup_directory(ctx.pool());
    BackupList out{path_text(dir), {}};
    std::error_code ec;
    // A folder that is missing or unreadable lists nothing; only a failing listing is an error.
    if (fs::exists(fs::status(dir, ec)) && !ec) {
        fs::directory_iterator it(dir, ec);
        if (ec) return std::unexpected(core::DomainError::storage("read_dir failed: " + os_text(ec)));
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            const fs::path& path = it->path();
            if (!::backups::is_backup_file_name(path)) continue;
            struct stat info {};
            if (::stat(path.c_str(), &info) != 0) continue;
            out.items.push_back({path.filename().string(), path_text(path), static_cast<std::uint64_t>(info.st_size),
                                 whole_second_time(info)});
        }
    }
    std::sort(out.items.begin(), out.items.end(), [](const BackupItem& a, const BackupItem& b) {
        return ::backups::backup_name_before(b.filename, a.filename);
    });
    return api::record_response(out);
}

api::HandlerResult download_backup(api::Context& ctx, api::Query<BackupFileQuery> query) {
    if (auto allowed = routes::auth::require_admin_permission(ctx, admin_settings); !allowed) {
        return api::refused(allowed);
    }
    std::string bytes;
    std::string name;
    const auto& integrations = ctx.state().integrations_context;
    if (!query->filename) {
        // Encrypted on the way out, the live copy carries the master key like an encrypted backup;
        // a password that cannot be opened is refused below, as ever.
        std::vector<std::uint8_t> carried;
        if (auto password = configured_password(ctx); password && !password->empty() && integrations) {
            auto sealed = ::backups::seal_carried_key(integrations->master_key, *password);
            if (!sealed) return std::unexpected(core::DomainError::storage("snapshot failed: " + sealed.error()));
            carried = std::move(*sealed);
        }
        // Taken in memory: the plain copy never lies on disk, not even in a temporary folder.
        auto snapshot = ::backups::snapshot_bytes(fs::path(ctx.pool().path()), carried);
        if (!snapshot) return std::unexpected(core::DomainError::storage("snapshot failed: " + snapshot.error()));
        bytes = std::move(*snapshot);
        name = "corvanta_live_" + core::format_local(core::clock::now(), "%Y-%m-%d_%H-%M-%S") + ".db";
    } else {
        auto stored = read_stored_backup(ctx, *query->filename);
        if (!stored) return std::unexpected(stored.error());
        bytes = std::move(stored->bytes);
        name = *query->filename;
    }
    const bool was_encrypted = backup_crypto::is_encrypted_backup(as_bytes(bytes));
    auto download = backup_protection::protect_download(ctx.pool(), integrations ? &integrations->master_key : nullptr,
                                                        std::move(bytes));
    if (!download) return std::unexpected(core::DomainError::storage(download.error()));
    if (download->encrypted && !was_encrypted) name += ".enc";
    return attachment(std::move(download->bytes), std::move(name));
}

api::HandlerResult delete_backup(api::Context& ctx, api::Json<BackupFileBody> body) {
    if (auto allowed = routes::auth::require_admin_permission(ctx, admin_settings); !allowed) {
        return api::refused(allowed);
    }
    auto path = resolve_backup_file(ctx, body->filename);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    // Never recursive: a folder that happens to carry a backup's name is not emptied.
    fs::remove(*path, ec);
    if (ec) return std::unexpected(core::DomainError::storage("delete failed: " + os_text(ec)));
    return api::record_response(BackupDeleted{"deleted", body->filename});
}

api::HandlerResult preview_backup(api::Context& ctx, api::Json<BackupFileBody> body) {
    if (auto allowed = routes::auth::require_admin_permission(ctx, admin_settings); !allowed) {
        return api::refused(allowed);
    }
    auto stored = read_stored_backup(ctx, body->filename);
    if (!stored) return std::unexpected(stored.error());
    auto image = database_image(ctx, std::move(stored->bytes), body->password);
    if (!image) return std::unexpected(image.error());
    std::expected<::backups::store::DatabaseFigures, std::string> backup_side;
    {
        auto copy = checked_copy(*image);
        if (!copy) return std::unexpected(copy.error());
        backup_side = ::backups::store::file_figures(copy->file);
    }
    if (!backup_side) return std::unexpected(core::DomainError::storage("backup open: " + backup_side.error()));
    const auto live = ::backups::store::live_figures(ctx.pool());

    BackupPreview out;
    out.filename = body->filename;
    out.bytes = image->size();
    struct stat info {};
    if (::stat(stored->path.c_str(), &info) == 0) {
        out.modified = core::DateTime::from_unix(info.st_mtim.tv_sec, static_cast<std::uint32_t>(info.st_mtim.tv_nsec))
                           .to_rfc3339();
    }
    for (std::size_t i = 0; i < ::backups::store::preview_tables.size(); ++i) {
        out.tables.push_back({std::string(::backups::store::preview_tables[i]), backup_side->counts[i], live.counts[i],
                              live.counts[i] - backup_side->counts[i]});
    }
    out.fiscal_years_backup = std::move(backup_side->fiscal_year_debits);
    out.fiscal_years_current = live.fiscal_year_debits;
    return api::record_response(out);
}

api::HandlerResult restore_backup(api::Context& ctx, api::Multipart form) {
    if (auto allowed = routes::auth::require_admin_permission(ctx, admin_settings); !allowed) {
        return api::refused(allowed);
    }
    std::string bytes;
    std::string filename;
    std::optional<std::string> password;
    for (;;) {
        // Parts are read in place: a large upload is spooled to disk and mapped, never copied whole
        // before it is needed.
        auto part = form.next_part_view();
        if (!part) return std::unexpected(core::DomainError::import("Upload error: " + part.error().text));
        if (!*part) break;
        if ((*part)->name == "password") {
            if (!core::is_valid_utf8((*part)->data)) {
                return std::unexpected(core::DomainError::import("read password: stream did not contain valid UTF-8"));
            }
            if (!(*part)->data.empty()) password = std::string((*part)->data);
            continue;
        }
        filename = (*part)->file_name.value_or("");
        bytes += (*part)->data;
    }
    if (bytes.empty()) return std::unexpected(core::DomainError::validation("Geen bestand ontvangen"));
    return stage_restore(ctx, std::move(bytes), password, std::move(filename));
}

api::HandlerResult restore_from_list(api::Context& ctx, api::Json<BackupFileBody> body) {
    if (auto allowed = routes::auth::require_admin_permission(ctx, admin_settings); !allowed) {
        return api::refused(allowed);
    }
    auto stored = read_stored_backup(ctx, body->filename);
    if (!stored) return std::unexpected(stored.error());
    return stage_restore(ctx, std::move(stored->bytes), body->password, body->filename);
}

api::HandlerResult restore_as_scenario(api::Context& ctx, api::Json<RestoreAsScenarioBody> body) {
    auto user = routes::auth::require_admin_permission(ctx, admin_settings);
    if (!user) return api::refused(user);
    auto stored = read_stored_backup(ctx, body->filename);
    if (!stored) return std::unexpected(stored.error());
    auto image = database_image(ctx, std::move(stored->bytes), body->password);
    if (!image) return std::unexpected(image.error());
    auto copy = checked_copy(*image);
    if (!copy) return std::unexpected(copy.error());
    image->clear();

    const auto now = core::clock::now();
    ::backups::store::ScenarioCompany scenario;
    scenario.parent_id = body->source_company_id;
    scenario.id = scenario.parent_id + "__bak_" + utc_stamp(now);
    scenario.label = "Backup " + body->filename;
    scenario.note = "Geïmporteerd uit backup-bestand " + body->filename;
    scenario.created_at = now.to_rfc3339();
    auto copied =
        ::backups::store::restore_company_as_scenario(ctx.pool(), copy->file, body->source_company_id, scenario);
    if (!copied) return std::unexpected(copied.error());

    audit_chain::append_entry_with_user(ctx.pool(), scenario.parent_id, *user, "backup_restore_as_scenario", "company",
                                        scenario.id,
                                        "from=" + body->filename + " src_company=" + body->source_company_id);
    json::Value rows = json::Value::object();
    for (const auto& [table, count] : *copied) rows[table] = count;
    return api::record_response(ScenarioRestored{"created", scenario.id, scenario.parent_id, scenario.label,
                                                 body->source_company_id, std::move(rows)});
}

}  // namespace routes::backups

api::Router routes::settings::backup_router() {
    namespace b = routes::backups;
    api::Router r;
    // While a restore waits, the backup files and the staged restore may still change (they live
    // beside the database, not in it); a restore as a scenario writes into the live books.
    r.post("/backup-now", &b::backup_now)
        .needs_administrator("admin.settings")
        .open_while_restore_waits()
        .describe(
            "Makes a backup of the whole database now (encrypted when a backup password is set), keeping the "
            "configured number of backups.")
        .answers<b::BackupMade>();
    r.get("/backup/list", &b::list_backups)
        .needs_administrator("admin.settings")
        .describe("Lists the stored backup files in the backup folder, newest name first.")
        .answers<b::BackupList>();
    r.get("/backup/download", &b::download_backup)
        .needs_administrator("admin.settings")
        .describe(
            "Answers the stored backup `filename`, or without it a snapshot of the live database, as a file "
            "download (encrypted when a password is set).");
    // A restore upload is a whole database: the largest body the server reads at all.
    r.post("/backup/restore", &b::restore_backup)
        .needs_administrator("admin.settings")
        .body_limit(api::large_upload_body_limit)
        .open_while_restore_waits()
        .describe(
            "Checks an uploaded backup and stages it to replace the database at the next start; nothing changes "
            "before the restart.")
        .answers<b::StagedRestore>();
    r.post("/backup/restore-from-list", &b::restore_from_list)
        .needs_administrator("admin.settings")
        .open_while_restore_waits()
        .describe(
            "Stages the stored backup `filename` to replace the database at the next start; nothing changes "
            "before the restart.")
        .answers<b::StagedRestore>();
    r.post("/backup/delete", &b::delete_backup)
        .needs_administrator("admin.settings")
        .open_while_restore_waits()
        .describe("Deletes one stored backup file.")
        .answers<b::BackupDeleted>();
    r.post("/backup/preview", &b::preview_backup)
        .needs_administrator("admin.settings")
        .open_while_restore_waits()
        .describe(
            "Compares a stored backup with the live database (row counts per table, debit totals per fiscal "
            "year) without restoring it.")
        .answers<b::BackupPreview>();
    r.post("/backup/restore-as-scenario", &b::restore_as_scenario)
        .needs_administrator("admin.settings")
        .describe(
            "Copies one company of a stored backup into the live books as a new scenario company beside it, and "
            "answers its id and the rows copied.")
        .answers<b::ScenarioRestored>();
    return r;
}
