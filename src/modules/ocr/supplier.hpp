#pragma once
// The form in which supplier rules are stored and compared. Pure; thread-safe.

#include <string>
#include <string_view>

namespace routes::ocr {

// Returns the supplier with ASCII letters lowered, every run of characters that are neither
// letters nor numbers made one space, and no space at either end ('Bakkerij De Vries B.V.' ->
// 'bakkerij de vries b v'). Never fails.
[[nodiscard]] std::string normalize_supplier(std::string_view text);

}  // namespace routes::ocr
