#pragma once
// Member tables: a record is described once, and the same description drives decoding
// (record_reading.hpp) and encoding (encode.hpp).
//
// PUBLIC SHAPE
//
// A record type R is described by a constexpr function `describe(json::Tag<R>)` declared in R's
// own namespace (found by argument-dependent lookup), returning `json::record<R>(name, members...)`:
//
//     struct ExclusionRuleDto {
//         std::optional<std::int64_t> id;
//         std::string scope;
//         std::optional<std::string> company_id;
//         std::string match_type, pattern, target_scope;
//         std::optional<std::string> notes;
//     };
//     constexpr auto describe(json::Tag<ExclusionRuleDto>) {
//         using R = ExclusionRuleDto;
//         return json::record<R>("ExclusionRuleDto",
//             json::optional("id", &R::id).omissible(),     // absent or null: nullopt
//             json::required("scope", &R::scope),            // absent: "missing field `scope`"
//             json::optional("company_id", &R::company_id).omissible(),
//             json::required("match_type", &R::match_type),
//             json::required("pattern", &R::pattern),
//             json::defaulted_by("target_scope", &R::target_scope, &default_target_scope),
//             json::optional("notes", &R::notes).omissible());
//     }
//
// Members, in declaration order, are `json::Member<R, M, D>` values with
//   - `key`      the exact JSON key;
//   - `pointer`  the C++ member pointer (`M R::*`); the value form follows from M;
//   - `presence` Required | Optional (M is std::optional<T>: absent or null gives nullopt)
//                | ThreeState (M is json::Tristate<T>: absent / null / value in the object
//                form; in the array form a null element is absent, like an omitted one)
//                | Defaulted;
//   - `omissible_in_array` whether the array form may end before this member (always true for
//                Defaulted; `.omissible()` sets it for Optional/ThreeState members whose default
//                is "none");
//   - the default of a Defaulted member: `defaulted(key, ptr)` value-initialises M (0, false,
//                empty text, empty list), `defaulted(key, ptr, constant)` converts a literal
//                constant to M, `defaulted_by(key, ptr, fn)` calls `M fn()` afresh each time.
//   - `left_out_when_absent` whether results leave the key out while the optional member is
//                empty (`.left_out_of_results_when_absent()` sets it); otherwise they write null.
//   `member.make_default()` builds the default; `member.get(record)` reads the member.
// `json::description<R>` is the description (`.name`, `.members` as a std::tuple, `size`);
// `json::for_each_member<R>(f)` calls f(member) for each member in order (encoders use it).
//
// Value forms by member type M: std::string (text), bool (flag), std::int8_t..std::int64_t and
// std::uint8_t..std::uint64_t (integer widths, uint64 is "usize"), double (f64), core::Decimal,
// core::Date, std::vector<T> (list), std::pair<A, B> (tuple of 2, as "pair of texts"),
// std::optional<T>, json::Tristate<T>, nlohmann::ordered_json (any JSON value), a described
// record, a described enumeration (enumeration.hpp) and a described tagged variant (variant.hpp).
//
// Enumerations: `describe(json::Tag<E>)` returning
//     json::enumeration<DebitCredit>("DebitCredit", {{"Debit", DebitCredit::Debit},
//                                                    {"Credit", DebitCredit::Credit}});
// Tagged variants: the type holds a std::variant of described records (a record without members
// is a unit variant); `describe(json::Tag<RowSpec>)` returning
//     json::tagged<RowSpec>("RowSpec", "type", &RowSpec::value,
//         json::alternative<RowSpec::Account>("account"),
//         json::alternative<RowSpec::AccountGroup>("account_group"));
// where the alternatives follow the std::variant's order and each alternative record's own name
// ("AccountGroup") forms the texts "struct variant RowSpec::AccountGroup with 1 element".
//
// Entry points: decode.hpp.
//
// The tables are declared in record_description.hpp, the reading of them in record_reading.hpp;
// this header brings both, with the reading of enumerations and tagged variants.

#include "json/record_description.hpp"
#include "json/record_reading.hpp"

#include "json/enumeration.hpp"
#include "json/variant.hpp"
