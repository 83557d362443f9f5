// The pure rules of the settings module: administrator-only keys, value ranges, masking, country profiles,
// the version rule, the config.env rewrite and the status figures' parsing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "modules/settings/rules.hpp"
#include "server/module_list.hpp"
#include "shared/outbound_http.hpp"
#include "sql/table_rows.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace routes::settings;

// Goes through the whole list of counted tables, so a name added there without a declaration fails
// here. The result of installed_modules is dropped: it is called for its effect, ahead of the
// lookups.
TEST(SystemStatus, CountsOnlyDeclaredTables) {
    // A name no module declares is refused, and its count would show 0.
    (void)server::installed_modules();
    for (const std::string_view table : routes::monitor::counted_tables()) {
        EXPECT_TRUE(storage_sqlite::table_rows::is_declared(table)) << table;
    }
}

// The near misses fix how each rule matches. "smtp_host" is covered but "smtp" and "smtphost" are
// not, so the underscore belongs to the prefix. "company_size_x" follows "company_size", whereas
// "company_mode" counts only as the exact key. Other keys are caught by their ending, such as
// "relay_host" and "pdf_binary". Case matters, and an empty key is not restricted.
TEST(AdminOnlyKeys, PrefixesExactKeysAndOutsideAddresses) {
    const struct {
        const char* key;
        bool admin_only;
    } cases[] = {
        {"smtp_host", true},         {"smtp", false},
        {"smtphost", false},         {"SMTP_user", false},
        {"backup_path", true},       {"mailbox_imap_password", true},
        {"auto_lock_minutes", true}, {"browser_path_extra", true},
        {"company_size", true},      {"company_size_x", true},
        {"company_mode", true},      {"company_mode_x", false},
        {"single_user_mode", true},  {"single_user_mode2", false},
        {"update_check_url", true},  {"update_check_enabled", true},
        {"community_url", true},     {"easy_vat_url", true},
        {"some_export_path", true},  {"relay_host", true},
        {"pdf_binary", true},        {"fiscal_year_start_month", false},
        {"country_code", false},     {"", false},
    };
    // EXPECT lets the loop go on after a mismatch, and the key in the message tells which row
    // failed.
    for (const auto& c : cases) EXPECT_EQ(is_admin_only_key(c.key), c.admin_only) << c.key;
}

// Here the answer can depend on the company as well as the key: "notification_email" needs the
// administrator in "default" but not in "acme", while "session_duration_hours" and
// "document_storage" need one in "acme" too. The rows with a shortened, lengthened or differently
// cased key guard against matching too widely.
TEST(AdminOnlyKeys, TheInstallationsPolicyReadFromDefaultWhateverTheCompany) {
    const struct {
        const char* key;
        const char* company;
        bool needs_admin;
    } cases[] = {
        {"session_duration_hours", "acme", true},
        {"document_storage", "default", true},
        {"document_storage", "acme", true},
        {"ocr_enabled", "default", true},
        {"ocr_languages", "default", true},
        {"ocr_engine", "default", true},
        {"account_suggestions_enabled", "default", true},
        {"base_currency", "default", true},
        {"community_label", "default", true},
        {"monitor.last_backup_status", "default", true},
        {"backup_encryption_password", "default", true},
        {"client_upload_daily_bytes", "default", true},
        {"client_upload_daily_files", "acme", true},
        {"ob_deadline_notified_2026_Q1", "default", true},
        {"client_upload", "default", false},
        // Where the installation's own alerts go, yet a company may name its own address.
        {"notification_email", "default", true},
        {"notification_email", "acme", false},
        {"notification_email_x", "default", false},
        // A company's bookkeeping preferences.
        {"fiscal_year_start_month", "default", false},
        {"checks_enabled", "default", false},
        {"default_locale", "default", false},
        {"accountant_email", "default", false},
        {"mailbox_poll_interval_minutes", "acme", false},
        {"base_currency_x", "default", false},
        {"Session_duration_hours", "default", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(needs_admin_settings(c.key, c.company), c.needs_admin) << c.key << " in " << c.company;
    }
}

// Both ends of a range belong to it: 1 and 720 hours pass, 0 and 721 do not. One leading plus may
// stand before the digits where the key allows it, and the range still applies to the number
// behind it, so "+24" passes and "+721" fails. Leading zeros do no harm ("0024" is 24), but
// blanks, fractions, an empty text and a number too long for an integer are refused. A key without
// a range, like "legal_form", takes "-1".
TEST(SettingRanges, WholeNumbersInsideTheRangeOnlyWithThePlusSignTheirReadersTake) {
    const struct {
        const char* key;
        const char* value;
        bool accepted;
    } cases[] = {
        {"session_duration_hours", "1", true},
        {"session_duration_hours", "720", true},
        {"session_duration_hours", "0", false},
        {"session_duration_hours", "-1", false},
        {"session_duration_hours", "721", false},
        {"session_duration_hours", "+24", true},
        {"session_duration_hours", "+721", false},
        {"session_duration_hours", "+", false},
        {"session_duration_hours", "++24", false},
        {"session_duration_hours", "+-24", false},
        {"session_duration_hours", "+ 24", false},
        {"session_duration_hours", " 24", false},
        {"session_duration_hours", "", false},
        {"session_duration_hours", "2.5", false},
        {"session_duration_hours", "99999999999999999999", false},
        {"session_duration_hours", "0024", true},
        {"auto_lock_minutes", "4", false},
        {"auto_lock_minutes", "5", true},
        {"auto_lock_minutes", "240", true},
        {"auto_lock_minutes", "+30", false},  // nothing reads it with a sign
        {"backup_interval_hours", "0", false},
        {"backup_interval_hours", "168", true},
        {"backup_keep_count", "0", false},
        {"backup_keep_count", "1000", true},
        {"backup_keep_count", "+3", true},
        {"backup_keep_count", "+0", false},
        {"backup_interval_hours", "+6", true},
        {"mailbox_poll_interval_minutes", "4", false},
        {"mailbox_poll_interval_minutes", "1440", true},
        {"smtp_port", "0", false},
        {"smtp_port", "65535", true},
        {"smtp_port", "65536", false},
        {"smtp_port", "+2525", true},
        {"smtp_port", "+65536", false},
        {"smtp_port", "-25", false},
        {"mailbox_imap_port", "993", true},
        {"mailbox_imap_port", "+143", true},
        {"mailbox_poll_interval_minutes", "+15", true},
        {"mailbox_poll_interval_minutes", "+4", false},
        {"fiscal_year_start_month", "12", true},
        {"fiscal_year_start_month", "+7", true},
        {"fiscal_year_start_month", "13", false},
        {"fiscal_year_start_month", "+13", false},
        {"legal_form", "-1", true},
        {"session_duration", "-1", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_setting_value(c.key, c.value).has_value(), c.accepted) << c.key << "=" << c.value;
    }
    // The error is a message key, then a bar, then the parameters joined by "&". The text is
    // compared whole, so renaming a parameter or moving a limit shows up here.
    auto refused = check_setting_value("session_duration_hours", "-1");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "error.settings.out_of_range|key=session_duration_hours&min=1&max=720");
}

// The mask has a fixed length, so the one-character value "x" is shown as eight asterisks and its
// length stays hidden. An empty secret stays empty, which lets a reader tell "not set" from "set".
// Keys are compared exactly: other case or a trailing blank makes another key, which is not
// treated as a secret.
TEST(Secrets, MaskedWhenSetEmptyWhenEmptyAndOnlyTheFive) {
    for (const char* key : {"smtp_password", "mailbox_imap_password", "backup_encryption_password", "kvk_api_key",
                            "integrations_master_key"}) {
        EXPECT_EQ(shown_value(key, "x"), "********") << key;
        EXPECT_EQ(shown_value(key, ""), "") << key;
    }
    EXPECT_EQ(shown_value("smtp_user", "jan"), "jan");
    EXPECT_EQ(shown_value("SMTP_PASSWORD", "jan"), "jan");
    EXPECT_TRUE(is_protected_key("integrations_master_key"));
    EXPECT_FALSE(is_protected_key("integrations_master_key "));
}

// The code is trimmed, upper-cased and only then looked up, so " NL " and "Nl" give the same
// profile; "uk" is turned into "GB". The match is on the whole code: "BEL" does not become "BE".
// An unknown code still yields a profile, with the normalised code as its name, no legal forms and
// the "generic" preset.
TEST(CountryProfile, CodesAreNormalisedBeforeTheyAreLookedUp) {
    const struct {
        const char* code;
        const char* country_code;
        const char* name;
        // The number of legal forms the profile lists; 0 is what an unknown country gets.
        std::size_t legal_forms;
        const char* preset;
    } cases[] = {
        {"nl", "NL", "Nederland", 9, "nl_decimaalstelsel"},
        {" NL ", "NL", "Nederland", 9, "nl_decimaalstelsel"},
        {"Nl", "NL", "Nederland", 9, "nl_decimaalstelsel"},
        {"\t\xE2\x80\x83nl\xC2\xA0", "NL", "Nederland", 9, "nl_decimaalstelsel"},  // Unicode blanks
        {"uk", "GB", "United Kingdom", 5, "uk_generic"},
        {"GB", "GB", "United Kingdom", 5, "uk_generic"},
        {"be ", "BE", "Belgi\xC3\xAB", 5, "be_mar"},
        {"de", "DE", "Deutschland", 8, "de_skr03"},
        {"fr", "FR", "France", 7, "fr_pcg"},
        {"us", "US", "United States", 6, "us_gaap"},
        {"BEL", "BEL", "BEL", 0, "generic"},
        {"se", "SE", "SE", 0, "generic"},
        {"", "", "", 0, "generic"},
        {"   ", "", "", 0, "generic"},
        {"\xC3\x9F", "SS", "SS", 0, "generic"},  // upper-casing can lengthen the code
    };
    for (const auto& c : cases) {
        const CountryProfile profile = country_profile(c.code);
        EXPECT_EQ(profile.country_code, c.country_code) << c.code;
        EXPECT_EQ(profile.country_name, c.name) << c.code;
        EXPECT_EQ(profile.legal_forms.size(), c.legal_forms) << c.code;
        EXPECT_EQ(profile.account_code_preset, c.preset) << c.code;
    }
    // An unknown country gets neutral defaults in place of an error, so callers need no separate
    // path for it. The currency is then EUR whatever the country really uses.
    const CountryProfile fallback = country_profile("se");
    EXPECT_EQ(fallback.currency, "EUR");
    EXPECT_EQ(fallback.locale_default, "en-GB");
    EXPECT_EQ(fallback.tax_module, "none");
    EXPECT_EQ(fallback.audit_export_status, "none");
    EXPECT_EQ(country_profile("gb").currency, "GBP");
    EXPECT_EQ(country_profile("us").tax_module, "us_sales_tax");
    EXPECT_EQ(country_profile("be").audit_export_status, "planned");
}

// The cases fit a text that is trimmed, loses its leading small "v"s and is then cut at
// non-digits, with the first three pieces kept. "x1.2" thus gives an empty piece, 1 and 2, read as
// 0, 1, 2, and "V1.2" does the same because the capital is not stripped. Missing, empty or too
// large pieces count as 0: 4294967295 still fits 32 bits, 4294967296 does not.
TEST(VersionRule, PiecesAndComparison) {
    using V = std::array<std::uint32_t, 3>;
    const struct {
        const char* text;
        V version;
    } cases[] = {
        {"1.2.3", {1, 2, 3}},
        {"v0.96", {0, 96, 0}},
        {"1.2.3-beta.4", {1, 2, 3}},
        {"1..3", {1, 0, 3}},
        {"x1.2", {0, 1, 2}},
        {"", {0, 0, 0}},
        {"vv1.2", {1, 2, 0}},
        {"V1.2", {0, 1, 2}},
        {" 0.95.33 ", {0, 95, 33}},
        {"4294967296.1", {0, 1, 0}},
        {"4294967295", {4294967295u, 0, 0}},
        {"0.95.33.1", {0, 95, 33}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.version) << c.text;

    EXPECT_FALSE(is_newer_version("0.95.33", "0.95.33"));
    EXPECT_FALSE(is_newer_version("v0.95.33", "0.95.33"));
    EXPECT_FALSE(is_newer_version("0.95.33.1", "0.95.33"));
    EXPECT_TRUE(is_newer_version("0.95.34", "0.95.33"));
    EXPECT_TRUE(is_newer_version("0.95.34-rc1", "0.95.33"));
    EXPECT_TRUE(is_newer_version("0.100.0", "0.95.33"));
    EXPECT_FALSE(is_newer_version("0.9.99", "0.95.33"));
}

// A code without a known phrase keeps its number and gets a placeholder, so the line is never left
// without a reason text.
TEST(StatusLine, KnownAndUnknownCodes) {
    EXPECT_EQ(outbound_http::status_line(404), "404 Not Found");
    EXPECT_EQ(outbound_http::status_line(302), "302 Found");
    EXPECT_EQ(outbound_http::status_line(599), "599 <unknown status code>");
}

// Replacing and appending treat line ends differently. A replaced line keeps its own end, or its
// lack of one, and the lines around it stay as they are. An appended line takes the kind of end
// the file already uses, CR LF when it has none: "PORT=8080" becomes two lines that both end in CR
// LF. Blank lines at the end are dropped only when appending.
TEST(ConfigEnv, RewriteReplacesOrAppendsAndThenSettles) {
    // `after` is the first rewrite; a second rewrite with the same value must give it back byte
    // for byte, and a file that already said so comes back unchanged the first time.
    const struct {
        const char* name;
        const char* before;
        const char* after;
    } cases[] = {
        {"appended after the only line, in its kind of line end", "PORT=8080\n",
         "PORT=8080\nbrowser_path=/usr/bin/firefox\n"},
        {"appended with CR LF after CR LF lines", "PORT=8080\r\nX=1\r\n",
         "PORT=8080\r\nX=1\r\nbrowser_path=/usr/bin/firefox\r\n"},
        {"appended after a last line without a line end", "PORT=8080",
         "PORT=8080\r\nbrowser_path=/usr/bin/firefox\r\n"},
        {"trailing blank lines go before the append", "PORT=8080\n\n  \n",
         "PORT=8080\nbrowser_path=/usr/bin/firefox\n"},
        {"an indented line is replaced unindented, line ends kept", "PORT=8080\n   browser_path=/old\nX=1\n",
         "PORT=8080\nbrowser_path=/usr/bin/firefox\nX=1\n"},
        {"trailing blank lines stay after a replaced line", "A=1\nbrowser_path=x\n\n \n\n",
         "A=1\nbrowser_path=/usr/bin/firefox\n\n \n\n"},
        {"a last line without a line end stays without", "A=1\nbrowser_path=x\nB=2",
         "A=1\nbrowser_path=/usr/bin/firefox\nB=2"},
        {"the replaced last line keeps its missing line end", "A=1\r\nbrowser_path=x",
         "A=1\r\nbrowser_path=/usr/bin/firefox"},
        {"mixed line ends stay mixed", "A=1\r\nbrowser_path=x\nB=2\r\n",
         "A=1\r\nbrowser_path=/usr/bin/firefox\nB=2\r\n"},
        {"both lines of the key are replaced", "browser_path=a\r\nbrowser_path=b\r\n",
         "browser_path=/usr/bin/firefox\r\nbrowser_path=/usr/bin/firefox\r\n"},
        {"a comment naming the key stays and the line is appended", "# browser_path=/old\n",
         "# browser_path=/old\nbrowser_path=/usr/bin/firefox\n"},
        {"a longer key is another key", "browser_path_x=1", "browser_path_x=1\r\nbrowser_path=/usr/bin/firefox\r\n"},
        {"an empty file gets the line alone", "", "browser_path=/usr/bin/firefox\r\n"},
        {"a file of blank lines gets the line alone", "\n\n", "browser_path=/usr/bin/firefox\n"},
        {"already set, with a final line end", "A=1\nbrowser_path=/usr/bin/firefox\n",
         "A=1\nbrowser_path=/usr/bin/firefox\n"},
        {"already set, CR LF and blank lines at the end", "A=1\r\nbrowser_path=/usr/bin/firefox\r\n\r\n\r\n",
         "A=1\r\nbrowser_path=/usr/bin/firefox\r\n\r\n\r\n"},
        {"already set on an indented last line: the indentation goes", "A=1\n  browser_path=/usr/bin/firefox",
         "A=1\nbrowser_path=/usr/bin/firefox"},
        {"a line indented by a tab loses it like one indented by blanks", "A=1\n\tbrowser_path=/old\n",
         "A=1\nbrowser_path=/usr/bin/firefox\n"},
        {"so does one indented by a vertical tab, already set", "\vbrowser_path=/usr/bin/firefox\r\n",
         "browser_path=/usr/bin/firefox\r\n"},
        {"and one indented by a form feed and blanks", "\f \tbrowser_path=/usr/bin/firefox",
         "browser_path=/usr/bin/firefox"},
        {"a stray CR at the very end goes with the replaced line", "A=1\nbrowser_path=x\r",
         "A=1\nbrowser_path=/usr/bin/firefox"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string once = rewritten_config_env(c.before, "browser_path", "/usr/bin/firefox");
        EXPECT_EQ(once, c.after);
        // The second rewrite starts from the actual first result, not from the expected text, so
        // this checks settling even when the comparison above has failed.
        EXPECT_EQ(rewritten_config_env(once, "browser_path", "/usr/bin/firefox"), once);
    }
}

TEST(ConfigEnv, FileIsOnlyRewrittenWhenItExistsAndNeverGetsExtraLines) {
    // A missing file counts as success, so a caller need not check for it first.
    test_support::TempDir dir{"config_env"};
    // No file: nothing is created.
    ASSERT_TRUE(update_config_env_in(dir.path(), "browser_path", "/x").has_value());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "config.env"));

    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the update reads it.
    std::ofstream(dir.path() / "config.env") << "PORT=8080\n";
    ASSERT_TRUE(update_config_env_in(dir.path(), "browser_path", "/x").has_value());
    // Read as binary, so that line ends are compared byte for byte.
    auto read = [&] {
        std::ifstream in(dir.path() / "config.env", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    EXPECT_EQ(read(), "PORT=8080\nbrowser_path=/x\n");
    // The same value again leaves the file as it was; another replaces the line only.
    ASSERT_TRUE(update_config_env_in(dir.path(), "browser_path", "/x").has_value());
    EXPECT_EQ(read(), "PORT=8080\nbrowser_path=/x\n");

    // A value with a line break would add an environment line of its own: refused, file kept.
    EXPECT_FALSE(update_config_env_in(dir.path(), "browser_path", "/y\nADMIN_PASSWORD=x").has_value());
    // A carriage return alone is enough for a refusal, even at the very end of the value.
    EXPECT_FALSE(update_config_env_in(dir.path(), "browser_path", "/y\r").has_value());
    EXPECT_EQ(read(), "PORT=8080\nbrowser_path=/x\n");
}

// The whole text must be one number with at most one sign; anything else gives 0, so a result of 0
// may mean a real zero or an unreadable figure. The limits are those of 64 bits. The smallest
// value has to be read together with its sign, since 9223372036854775808 without it does not fit.
TEST(StatusFigures, StatisticsAreStrictWholeNumbers) {
    const struct {
        const char* text;
        std::int64_t value;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"+42", 42},
        {"-42", -42},
        {"", 0},
        {"+", 0},
        {"1.5", 0},
        {" 7", 0},
        {"7 ", 0},
        {"1e3", 0},
        {"--1", 0},
        {"9223372036854775807", 9223372036854775807LL},
        {"9223372036854775808", 0},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"-9223372036854775809", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(routes::monitor::parse_statistic(c.text), c.value) << c.text;
}

TEST(StatusFigures, DatabasePathFromTheUrl) {
    using routes::monitor::status_database_path;
    EXPECT_EQ(status_database_path(std::nullopt), "./data/corvanta.db");
    EXPECT_EQ(status_database_path("sqlite:books.db"), "books.db");
    EXPECT_EQ(status_database_path("sqlite://C:/data/x.db"), "//C:/data/x.db");
    EXPECT_EQ(status_database_path("sqlite:x.db?mode=rwc"), "x.db?mode=rwc");
    EXPECT_EQ(status_database_path("/var/lib/x.db"), "./data/corvanta.db");
    EXPECT_EQ(status_database_path("sqlite"), "./data/corvanta.db");
    EXPECT_EQ(status_database_path("sqlite:"), "");
}

}  // namespace
