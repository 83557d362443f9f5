#pragma once
// Validation of an audit file against the published XAF 3.2.1 schema with xmllint. XAF 3.2 and
// 3.2.1 differ only in their namespace, so a 3.2 file is checked with its namespace rewritten.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace xaf_schema {

inline constexpr std::string_view namespace_32 = "http://www.auditfiles.nl/XAF/3.2";
inline constexpr std::string_view namespace_321 =
    "http://www.odb.belastingdienst.nl/Belastingdienst/BCPP/1.0/structures/XmlAuditfileFinancieel3.2.1";

// The published schema: beside the checkout, or beside the folder of worktrees; empty when
// neither has it.
inline std::string schema_path() {
    for (const char* up : {"/..", "/../.."}) {
        const std::string path =
            std::string(CORVANTA_SOURCE_DIR) + up + "/shared/schemas/xaf/XmlAuditfileFinancieel3.2.1.xsd";
        if (std::filesystem::exists(path)) return path;
    }
    return "";
}

// Why validation cannot run here (no xmllint, no schema), or nullopt when it can.
inline std::optional<std::string> unavailable() {
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) return "xmllint is not installed";
    if (schema_path().empty()) return "the official schema is not available";
    return std::nullopt;
}

// xmllint's complaints about `document` (its 3.2 namespace declaration rewritten to 3.2.1), or
// an empty text when it validates. Needs unavailable() to be nullopt.
inline std::string problems(std::string document) {
    const std::string from = "xmlns=\"" + std::string(namespace_32) + "\"";
    if (const auto at = document.find(from); at != std::string::npos) {
        document.replace(at, from.size(), "xmlns=\"" + std::string(namespace_321) + "\"");
    }
    static int serial = 0;
    const auto path = std::filesystem::temp_directory_path() /
                      ("xaf_schema_" + std::to_string(::getpid()) + "_" + std::to_string(++serial) + ".xaf");
    {
        std::ofstream out(path, std::ios::binary);
        out << document;
    }
    const std::string report = path.string() + ".txt";
    const std::string schema = schema_path();
    const std::string command = "xmllint --noout --schema " + schema + " " + path.string() + " >" + report + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(report);
    std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    std::filesystem::remove(report);
    if (status == 0) return "";
    return said.empty() ? "xmllint failed" : said;
}

}  // namespace xaf_schema
