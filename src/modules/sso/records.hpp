#pragma once
// The answers of the sign-in provider routes that are not the stored rows themselves, encoded
// through their member tables. Plain values.

#include <vector>

#include "json/record.hpp"
#include "modules/sso/store.hpp"

namespace routes::oauth::store {

// {"items": [provider, ...]}: every provider without its secret.
struct ProviderList {
    std::vector<ProviderItem> items;
};
constexpr auto describe(json::Tag<ProviderList>) {
    return json::record<ProviderList>("ProviderList", json::required("items", &ProviderList::items));
}

}  // namespace routes::oauth::store
