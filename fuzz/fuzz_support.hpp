#pragma once
// Shared by the harnesses: the report of a broken property. The comparison of JSON values is
// json_compare.hpp, for the harnesses that compare JSON.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

// Prints the property, the input (at most 400 bytes, then its size) and a detail, then aborts
// so that libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* property, std::string_view input, const std::string& detail) {
    std::fprintf(stderr, "broken property: %s\ninput (%zu bytes): %.*s\n%s\n", property, input.size(),
                 static_cast<int>(std::min<std::size_t>(input.size(), 400)), input.data(), detail.c_str());
    std::abort();
}

}  // namespace fuzz
