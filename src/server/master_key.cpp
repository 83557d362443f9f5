#include "server/master_key.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/crypto.hpp"
#include "core/encoding.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "modules/integrations/public/integrations.hpp"
#include "server/config.hpp"
#include "server/logging.hpp"
#include "shared/seal.hpp"
#include "shared/settings.hpp"
#include "sql/row_reader.hpp"
#include "sql/table_rows.hpp"

namespace server {

namespace fs = std::filesystem;
using integrations::IntegrationError;
using integrations::MasterKey;

namespace {

constexpr std::string_view settings_key = "integrations_master_key";

std::string errno_text(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

IntegrationError file_error(std::string_view what, const fs::path& path, int error) {
    return IntegrationError::storage(std::string(what) + " " + core::escape_control(path.string()) + ": " +
                                     errno_text(error));
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Writes the key text to a new file that no other process can have half-written: a private
// temporary file is filled and synced, then hard-linked under the final name, which fails when
// the name exists. Returns false (with errno EEXIST) when another writer got there first.
std::expected<bool, IntegrationError> create_key_file(const fs::path& key_file, std::string_view text) {
    const fs::path dir = key_file.has_parent_path() ? key_file.parent_path() : fs::path(".");
    std::string pattern = (dir / (key_file.filename().string() + ".tmp-XXXXXX")).string();
    const mode_t old_mask = ::umask(077);
    const int fd = ::mkstemp(pattern.data());
    ::umask(old_mask);
    if (fd < 0) return std::unexpected(file_error("cannot create key file in", dir, errno));
    const fs::path temp(pattern);
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
    const int write_error = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(temp.c_str());
        return std::unexpected(file_error("cannot write key file", temp, write_error));
    }
    const int linked = ::link(temp.c_str(), key_file.c_str());
    const int link_error = errno;
    ::unlink(temp.c_str());
    if (linked != 0) {
        if (link_error == EEXIST) return false;
        return std::unexpected(file_error("cannot create key file", key_file, link_error));
    }
    if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// The text of an open key file, read to its end or past 4 KiB (no key is that long); the
// errno of a failed read.
std::expected<std::string, int> read_key_text(int fd) {
    std::string text;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > 4096) break;
    }
    return text;
}

// True when the file exists and holds nothing but white space (a file that cannot be read is
// left to load_master_key, which says why).
bool holds_no_text(const fs::path& key_file) {
    const int fd = ::open(key_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const auto text = read_key_text(fd);
    ::close(fd);
    return text && text->size() <= 4096 && core::trim(*text).empty();
}

std::expected<std::optional<std::string>, IntegrationError> stored_row(sqlite::Pool& pool) {
    auto value = storage_sqlite::own_setting(pool, "default", settings_key);
    if (!value) return std::unexpected(IntegrationError::storage(value.error().text()));
    return std::move(*value);
}

}  // namespace

std::expected<bool, IntegrationError> holds_sealed_values(sqlite::Pool& pool) {
    // Sealed texts (settings, second-factor and sign-on secrets, mail passwords, the backup
    // password) share one prefix wherever they are kept; the integrations' credentials are bare
    // blobs, asked of the module that keeps them. A bank consent's token is sealed under an
    // integration whose credentials are kept with it.
    auto texts = storage_sqlite::table_rows::holds_text_beginning_with(pool, routes::auth::sealed_text_prefix);
    if (!texts) return std::unexpected(IntegrationError::from_database(texts.error()));
    if (*texts) return true;
    return integrations::holds_sealed_credentials(pool);
}

namespace {

// The key file named whole: a relative path means nothing to whoever reads the message elsewhere.
std::string whole_path_text(const fs::path& key_file) {
    std::error_code ec;
    const fs::path whole = fs::absolute(key_file, ec).lexically_normal();
    return core::escape_control((ec ? key_file : whole).string());
}

// What both refusals tell the operator to do.
std::string key_remedy_text() {
    return "Put this installation's key file back at that path (or name it with " +
           std::string(master_key_file_variable) +
           "), or start a new installation in an empty data folder and restore an encrypted backup of this one "
           "there: an encrypted backup carries its key";
}

}  // namespace

std::string lost_key_text(const fs::path& key_file) {
    return "no key file at " + whole_path_text(key_file) +
           ", but the database holds values sealed under a master key (integration credentials, sealed passwords "
           "or secrets). A new key would leave them unreadable, so none is made. " +
           key_remedy_text();
}

std::string foreign_key_text(const fs::path& key_file) {
    return "the key file at " + whole_path_text(key_file) +
           " holds a key that opens none of the values sealed in the database (integration credentials, sealed "
           "passwords or secrets): it is another installation's key, and with it every sealed value would fail to "
           "open. " +
           key_remedy_text();
}

std::expected<std::optional<bool>, IntegrationError> key_opens_sealed_values(sqlite::Pool& pool, const MasterKey& key) {
    return integrations::key_opens_sealed_values(pool, key);
}

fs::path master_key_path(const fs::path& database_path) {
    if (auto named = env_text(master_key_file_variable); named && !named->empty()) return fs::path(*named);
    const fs::path dir = database_path.has_filename() ? database_path.parent_path() : fs::path(".");
    return (dir.empty() ? fs::path(".") : dir) / "integrations_master.key";
}

std::expected<MasterKey, IntegrationError> decode_master_key(std::string_view text) {
    auto bytes = core::base64_decode(core::trim(text));
    if (!bytes) return std::unexpected(IntegrationError::crypto("base64 decode: " + bytes.error()));
    if (bytes->size() != 32) {
        return std::unexpected(IntegrationError::crypto("master-key has wrong length " + std::to_string(bytes->size()) +
                                                        " (expected 32)"));
    }
    MasterKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

std::expected<std::optional<MasterKey>, IntegrationError> load_master_key(const fs::path& key_file) {
    const int fd = ::open(key_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<MasterKey>{};
        return std::unexpected(file_error("cannot open key file", key_file, errno));
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        // A key others can read is no secret; it is narrowed rather than refused so a copy made
        // with default permissions still starts.
        if (::fchmod(fd, S_IRUSR | S_IWUSR) == 0) {
            core::log::warn(log_target, "Integrations master key file {} was readable by others; mode set to 0600",
                            core::escape_control(key_file.string()));
        }
    }
    const auto text = read_key_text(fd);
    ::close(fd);
    if (!text) return std::unexpected(file_error("cannot read key file", key_file, text.error()));
    auto key = decode_master_key(*text);
    if (!key) return std::unexpected(std::move(key.error()));
    return std::optional<MasterKey>{*key};
}

std::expected<bool, IntegrationError> create_master_key_file(const fs::path& key_file, const MasterKey& key) {
    return create_key_file(key_file, core::base64_encode(std::span<const std::uint8_t>(key)));
}

std::expected<MasterKey, IntegrationError> ensure_master_key(sqlite::Pool& pool, const fs::path& key_file) {
    // A key file left empty (a copy that failed, a file truncated by hand) holds no key: it is
    // judged as a missing one, and a new key may take its place only while nothing is sealed.
    if (holds_no_text(key_file)) {
        auto sealed = holds_sealed_values(pool);
        if (!sealed) return std::unexpected(std::move(sealed.error()));
        if (*sealed) return std::unexpected(IntegrationError::config(lost_key_text(key_file)));
        if (std::error_code ec; !fs::remove(key_file, ec) && ec) {
            return std::unexpected(file_error("cannot remove the empty key file", key_file, ec.value()));
        }
    }
    auto from_file = load_master_key(key_file);
    if (!from_file) return std::unexpected(std::move(from_file.error()));

    // An older database kept the key in its settings; it moves to the file and leaves the table.
    auto row = stored_row(pool);
    if (!row) return std::unexpected(std::move(row.error()));
    std::optional<MasterKey> from_row;
    if (*row) {
        auto decoded = decode_master_key(**row);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        from_row = *decoded;
    }

    if (*from_file) {
        if (from_row && *from_row != **from_file) {
            // Both hold a key and they differ: either choice could make stored credentials
            // unreadable, so the operator decides.
            return std::unexpected(IntegrationError::crypto("master-key in settings differs from the key file " +
                                                            core::escape_control(key_file.string()) +
                                                            "; remove one of them"));
        }
        // A key file of another installation opens none of the sealed values: taken without a
        // word, every one of them would fail at its first use.
        auto opens = key_opens_sealed_values(pool, **from_file);
        if (!opens) return std::unexpected(std::move(opens.error()));
        if (*opens && !**opens) return std::unexpected(IntegrationError::config(foreign_key_text(key_file)));
        if (from_row) {
            auto removed = storage_sqlite::delete_setting(pool, "default", settings_key);
            if (!removed) return std::unexpected(IntegrationError::from_database(removed.error()));
        }
        return **from_file;
    }

    MasterKey key{};
    if (from_row) {
        key = *from_row;
    } else {
        // A key file deleted or left behind on a move: a new key would seal new values, and every
        // value sealed under the lost one, and the encrypted backup that carries it, would stay
        // shut on this installation for good.
        auto sealed = holds_sealed_values(pool);
        if (!sealed) return std::unexpected(std::move(sealed.error()));
        if (*sealed) return std::unexpected(IntegrationError::config(lost_key_text(key_file)));
        const auto bytes = core::random_bytes(key.size());
        std::copy(bytes.begin(), bytes.end(), key.begin());
    }
    auto created = create_key_file(key_file, core::base64_encode(std::span<const std::uint8_t>(key)));
    if (!created) return std::unexpected(std::move(created.error()));
    if (!*created) {
        // Another process wrote the file between our read and our link: its key wins.
        auto winner = load_master_key(key_file);
        if (!winner) return std::unexpected(std::move(winner.error()));
        if (!*winner) return std::unexpected(IntegrationError::crypto("master-key disappeared after race"));
        if (from_row && *from_row != **winner) {
            return std::unexpected(IntegrationError::crypto("master-key in settings differs from the key file " +
                                                            core::escape_control(key_file.string()) +
                                                            "; remove one of them"));
        }
        key = **winner;
    }
    if (from_row) {
        // Removed only once the file holds the key, so the key is never in neither place.
        auto removed = storage_sqlite::delete_setting(pool, "default", settings_key);
        if (!removed) return std::unexpected(IntegrationError::from_database(removed.error()));
        core::log::info(log_target, "Integrations master key moved from the settings table to {}",
                        core::escape_control(key_file.string()));
    }
    return key;
}

MasterKeyWatch::MasterKeyWatch(fs::path key_file, const MasterKey& key) : key_file_(std::move(key_file)), key_(key) {}

void MasterKeyWatch::check() {
    auto loaded = load_master_key(key_file_);
    const Seen now = !loaded            ? Seen::Unreadable
                     : !*loaded         ? Seen::Missing
                     : **loaded != key_ ? Seen::Differs
                                        : Seen::Holds;
    if (now == seen_) return;
    seen_ = now;
    const std::string shown = core::escape_control(key_file_.string());
    switch (now) {
        case Seen::Holds:
            core::log::info(log_target, "Integrations master key file {} holds the key in use again", shown);
            break;
        case Seen::Missing:
            core::log::error(log_target,
                             "Integrations master key file {} is gone: the server goes on with the key it holds, but "
                             "the next start will not open the sealed values without it. Put the key file back "
                             "before the server is restarted",
                             shown);
            break;
        case Seen::Unreadable:
            core::log::error(log_target,
                             "Integrations master key file {} cannot be read ({}): the server goes on with the key it "
                             "holds; mend the file before the server is restarted",
                             shown, core::escape_control(loaded.error().text));
            break;
        case Seen::Differs:
            core::log::error(log_target,
                             "Integrations master key file {} holds another key than the one in use: the server goes "
                             "on with the key it holds, but the next start would use the file's and not open the "
                             "values sealed so far. Put the key file of this installation back before the server is "
                             "restarted",
                             shown);
            break;
    }
}

}  // namespace server
