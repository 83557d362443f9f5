/*
 * Holds one process-wide table of function pointers for the accounts, one for the groups and one
 * for the companies, through which the framework reads tables it has no SQL for. Each table starts
 * with readers that answer an error. The provide functions overwrite them field by field, and the
 * accessors hand out references to the same tables. Nothing here locks, so the provide calls have
 * to be finished before other threads look readers up.
 */
#include "http/caller_directory.hpp"

namespace api {

namespace {

// An error keeps "nobody can answer" apart from a real negative such as nullopt, false or an empty
// list, which callers would take as a fact about the database.
sqlite::Error not_installed() { return sqlite::Error::other("the module that owns these tables is not installed"); }

// Readers that refuse, until the owners hand theirs over: a request is refused, never judged
// on made-up rows.
AccountReaders& accounts() {
    // Built on the first call, so a provider may run during static initialisation of another
    // source file. A reader added to the struct needs a refusing entry here and a take() line in
    // its provide function; without the entry its pointer stays null until provided, and calling
    // it is undefined. The table list is left out and starts empty.
    static AccountReaders readers{
        .session = [](sqlite::Pool&, std::string_view, std::string_view)
            -> sqlite::Result<std::optional<SessionRecord>> { return std::unexpected(not_installed()); },
        .active_key = [](sqlite::Pool&, std::string_view) -> sqlite::Result<std::optional<KeyRecord>> {
            return std::unexpected(not_installed());
        },
        .company_ids = [](sqlite::Pool&, std::string_view) -> sqlite::Result<std::vector<std::string>> {
            return std::unexpected(not_installed());
        },
        .access_generation = [](sqlite::Pool&) -> sqlite::Result<std::optional<std::int64_t>> {
            return std::unexpected(not_installed());
        },
        .access_generation_on = [](sqlite::Connection&) -> sqlite::Result<std::optional<std::int64_t>> {
            // While this refuses, caller_cache::generation() answers nullopt, so no kept session
            // or verdict is used.
            return std::unexpected(not_installed());
        },
        .remove_expired_session = [](sqlite::Pool&, std::string_view, std::string_view) -> sqlite::Result<void> {
            return std::unexpected(not_installed());
        },
    };
    return readers;
}

GroupReaders& groups() {
    static GroupReaders readers{
        .memberships = [](sqlite::Pool&, std::string_view) -> sqlite::Result<std::vector<Membership>> {
            return std::unexpected(not_installed());
        },
        .in_installation_admin_group = [](sqlite::Pool&, std::string_view) -> sqlite::Result<bool> {
            return std::unexpected(not_installed());
        },
        .holds_in = [](sqlite::Pool&, std::string_view, std::string_view, std::string_view) -> sqlite::Result<bool> {
            return std::unexpected(not_installed());
        },
        .holds_anywhere = [](sqlite::Pool&, std::string_view, std::string_view) -> sqlite::Result<bool> {
            return std::unexpected(not_installed());
        },
        .keys_in = [](sqlite::Pool&, std::string_view, std::string_view) -> sqlite::Result<std::vector<std::string>> {
            return std::unexpected(not_installed());
        },
        .in_catalogue = [](sqlite::Pool&, std::string_view) -> sqlite::Result<bool> {
            return std::unexpected(not_installed());
        },
        .catalogue = [](sqlite::Pool&) -> sqlite::Result<std::vector<std::string>> {
            return std::unexpected(not_installed());
        },
    };
    return readers;
}

CompanyReaders& company_table_readers() {
    static CompanyReaders readers{
        .exists = [](sqlite::Pool&, std::string_view) -> sqlite::Result<bool> {
            return std::unexpected(not_installed());
        },
    };
    return readers;
}

// Keeps `given` where it is set, the refusing reader elsewhere.
template <class Reader>
void take(Reader& held, Reader given) noexcept {
    // A null field cannot uninstall a reader: a second call that sets only `session` replaces that
    // one and leaves the others as they were.
    if (given != nullptr) held = given;
}

// Keeps the given tables when there are any.
void take(std::span<const std::string_view>& held, std::span<const std::string_view> given) noexcept {
    // Only the view is stored, so the provider's array must outlive every later use; an array with
    // static storage does. This overload is chosen for spans because a non-template wins over an
    // equally good template.
    if (!given.empty()) held = given;
}

}  // namespace

void provide_account_readers(const AccountReaders& readers) noexcept {
    AccountReaders& held = accounts();
    take(held.session, readers.session);
    take(held.active_key, readers.active_key);
    take(held.company_ids, readers.company_ids);
    take(held.access_generation, readers.access_generation);
    take(held.access_generation_on, readers.access_generation_on);
    take(held.remove_expired_session, readers.remove_expired_session);
    take(held.tables, readers.tables);
}

void provide_group_readers(const GroupReaders& readers) noexcept {
    GroupReaders& held = groups();
    take(held.memberships, readers.memberships);
    take(held.in_installation_admin_group, readers.in_installation_admin_group);
    take(held.holds_in, readers.holds_in);
    take(held.holds_anywhere, readers.holds_anywhere);
    take(held.keys_in, readers.keys_in);
    take(held.in_catalogue, readers.in_catalogue);
    take(held.catalogue, readers.catalogue);
    take(held.tables, readers.tables);
}

void provide_company_readers(const CompanyReaders& readers) noexcept {
    CompanyReaders& held = company_table_readers();
    take(held.exists, readers.exists);
    take(held.tables, readers.tables);
}

// The reference is to the live table, so a reader provided later shows through a reference taken
// earlier.
const AccountReaders& account_readers() noexcept { return accounts(); }

const GroupReaders& group_readers() noexcept { return groups(); }

const CompanyReaders& company_readers() noexcept { return company_table_readers(); }

// Lists are joined without removing duplicates: two account tables, three group tables and one
// company table give six entries, the company's at index 5. Before any hand-over the result is
// empty.
std::vector<std::string_view> caller_tables() {
    std::vector<std::string_view> tables(accounts().tables.begin(), accounts().tables.end());
    tables.insert(tables.end(), groups().tables.begin(), groups().tables.end());
    tables.insert(tables.end(), company_table_readers().tables.begin(), company_table_readers().tables.end());
    return tables;
}

}  // namespace api
