#pragma once
// Force-included into every C++ file clang compiles (clang 16 with libstdc++ 12: the sanitized
// test build and the fuzz build), never into a g++ build.
//
// json::Buffered holds a std::vector<std::pair<std::string, Buffered>>. When clang instantiates
// that pair it decides whether its default constructor is explicit by asking whether Buffered
// is implicitly default-constructible, which needs Buffered's destructor, which needs the very
// pair being instantiated: clang refuses the cycle that g++ resolves lazily. Buffered is
// implicitly default-constructible (every member has a default), so the answer is given here.

#include <type_traits>

namespace json {
struct Buffered;
}

template <>
struct std::__is_implicitly_default_constructible<json::Buffered> : std::true_type {};
