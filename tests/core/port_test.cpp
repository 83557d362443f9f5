/*
 * Checks core::parse_port against a table: decimal digits with at most one leading plus give a
 * 16-bit port, 0 and leading zeros included, while signs, blanks, letters, empty text and anything
 * above 65535 give nullopt.
 */
#include "core/port.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

namespace {

TEST(Port, DigitsWithOneLeadingPlusUpTo65535) {
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {"587", 587},
        {"+2525", 2525},
        {"0", 0},
        {"65535", 65535},
        {"00025", 25},
        {"65536", std::nullopt},
        {"+65536", std::nullopt},
        {"99999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++25", std::nullopt},
        {"-25", std::nullopt},
        {" 25", std::nullopt},
        {"25 ", std::nullopt},
        {"2x5", std::nullopt},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(core::parse_port(text), port) << text;
}

}  // namespace
