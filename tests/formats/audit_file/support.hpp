#pragma once
// Helpers shared by the audit-file tests: fixture files and short constructors of values.

#include <gtest/gtest.h>

#include <expected>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "formats/audit_file/content.hpp"

namespace audit_file_test {

inline const std::string data_dir = std::string(CORVANTA_SOURCE_DIR) + "/tests/formats/audit_file/data";

inline std::string read_fixture(const std::string& name) {
    std::ifstream in(data_dir + "/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline core::Date ymd(int y, unsigned m, unsigned d) { return *core::Date::from_ymd(y, m, d); }
inline core::Decimal dec(std::string_view text) { return *core::Decimal::parse(text); }

// The refusal text of a read, or "(read)" when it succeeded; checks the Import kind.
inline std::string refusal(const std::expected<xaf::AuditFileContent, core::DomainError>& result) {
    if (result) return "(read)";
    EXPECT_EQ(result.error().kind(), core::DomainError::Kind::Import);
    return result.error().text();
}

}  // namespace audit_file_test
