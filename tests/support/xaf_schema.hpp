#pragma once
// Validation of an audit file against the published XAF 3.2.1 schema with xmllint. XAF 3.2 and
// 3.2.1 differ only in their namespace, so a 3.2 file is checked with its namespace rewritten.

#include <string>
#include <string_view>

#include "support/schema_check.hpp"

namespace xaf_schema {

inline constexpr std::string_view namespace_32 = "http://www.auditfiles.nl/XAF/3.2";
inline constexpr std::string_view namespace_321 =
    "http://www.odb.belastingdienst.nl/Belastingdienst/BCPP/1.0/structures/XmlAuditfileFinancieel3.2.1";

// The published schema, kept in the tree.
inline std::string schema_path() { return schema_check::schema("xaf/XmlAuditfileFinancieel3.2.1.xsd"); }

// xmllint's complaints about `document` (its 3.2 namespace declaration rewritten to 3.2.1), or
// an empty text when it validates; when the check cannot run, a text saying why.
inline std::string problems(std::string document) {
    const std::string from = "xmlns=\"" + std::string(namespace_32) + "\"";
    if (const auto at = document.find(from); at != std::string::npos) {
        document.replace(at, from.size(), "xmlns=\"" + std::string(namespace_321) + "\"");
    }
    return schema_check::problems(document, schema_path());
}

}  // namespace xaf_schema
