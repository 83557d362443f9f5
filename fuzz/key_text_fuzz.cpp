// The parameters of a translation key against the error body that carries them.
//
// Properties, for any two values (the input cut at its first NUL byte; no NUL: all of it is the
// first value and the second is empty):
//   - read_key_value gives back what key_value wrote;
//   - the error answer of key_text("error.fuzz", {a: first, b: second}) carries the key
//     "error.fuzz" and exactly the parameters a and b, in that order, with the values whole:
//     no value adds, replaces or cuts one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "core/text.hpp"
#include "http/error.hpp"
#include "json/output.hpp"

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\0');
    const std::string_view first = input.substr(0, cut);
    const std::string_view second = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    for (const std::string_view value : {first, second}) {
        if (core::read_key_value(core::key_value(value)) != value) {
            fuzz::fail("read_key_value gives back what key_value wrote", input, core::key_value(value));
        }
    }
    const std::string text = core::key_text("error.fuzz", {{"a", first}, {"b", second}});
    const api::ErrorAnswer answer = api::classify_error(core::DomainError::validation(text));
    json::Value expected = json::Value::object();
    expected["a"] = std::string(first);
    expected["b"] = std::string(second);
    if (answer.error_key != "error.fuzz" || answer.error_params != expected) {
        fuzz::fail("the parameters come back exactly as given", input, text);
    }
    return 0;
}
