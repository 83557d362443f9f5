#pragma once
// Validation of a document against one of the published schemas kept in the tree (tests/schemas,
// reached through CORVANTA_SCHEMA_DIR) with xmllint. A check that cannot run says why in its
// answer, so a test expecting no complaints fails instead of passing without having checked.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace schema_check {

// The path of a schema file under tests/schemas, e.g. "xaf/XmlAuditfileFinancieel3.2.1.xsd".
inline std::string schema(std::string_view relative) {
    return std::string(CORVANTA_SCHEMA_DIR) + "/" + std::string(relative);
}

// Why `schema_path` cannot be checked against here (no xmllint, no such schema), or nullopt.
inline std::optional<std::string> unavailable(const std::string& schema_path) {
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) return "xmllint is not installed";
    if (!std::filesystem::exists(schema_path)) return "the schema " + schema_path + " is missing";
    return std::nullopt;
}

// xmllint's complaints about `document` checked against `schema_path`, or an empty text when it
// validates; when the check cannot run, "cannot check: " and the reason.
inline std::string problems(const std::string& document, const std::string& schema_path) {
    if (const auto why = unavailable(schema_path)) return "cannot check: " + *why;
    static int serial = 0;
    const auto path = std::filesystem::temp_directory_path() /
                      ("schema_check_" + std::to_string(::getpid()) + "_" + std::to_string(++serial) + ".xml");
    {
        std::ofstream out(path, std::ios::binary);
        out << document;
    }
    const std::string report = path.string() + ".txt";
    // --nonet: every schema a schema imports lies beside it; a check never reaches the network.
    const std::string command =
        "xmllint --noout --nonet --schema " + schema_path + " " + path.string() + " >" + report + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(report);
    std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    std::filesystem::remove(report);
    if (status == 0) return "";
    return said.empty() ? "xmllint failed" : said;
}

}  // namespace schema_check
