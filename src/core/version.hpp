#pragma once

#include <string_view>

namespace core {

// The release this executable is; the log banner, the version routes and the update check show it.
inline constexpr std::string_view release_version = "0.95.33";

}  // namespace core
