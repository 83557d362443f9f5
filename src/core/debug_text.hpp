#pragma once

#include <string>
#include <string_view>

// The quoted form of a value inside a debug text (error diagnostics, audit details). Pure and
// thread-safe.
namespace core {

// How debug_quoted writes the NUL character: "\u{0}" or "\0".
enum class NulEscape { Unicode, Zero };

// Returns the text in double quotes as a value's debug form shows it, so that a value cannot
// forge the structure around it: \" \\ \n \r \t, other C0 controls and DEL as "\u{..}" (NUL as
// `nul` says), every other byte as it is.
[[nodiscard]] std::string debug_quoted(std::string_view text, NulEscape nul = NulEscape::Unicode);

}  // namespace core
