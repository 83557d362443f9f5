#pragma once
// Building a JSON object member by member in linear time, for the readers that turn JSON text
// into a value tree (the body reader's any-value, the provider-answer reader).

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

namespace json {

// An object being built member by member in the order read: a repeated key keeps its first
// place and takes the later value (as the JSON library's own reader does). The object's own
// keyed insert compares the key with every member before it, so a text of many members took
// quadratic time; past a few members the keys are found through a hash set of member positions
// instead. Every reader of JSON text into a value tree builds its objects here.
class ObjectBuilder {
public:
    using Json = nlohmann::ordered_json;

    ObjectBuilder() : object_(Json::object()), members_(&object_.get_ref<Json::object_t&>()) {}
    ObjectBuilder(const ObjectBuilder&) = delete;
    ObjectBuilder& operator=(const ObjectBuilder&) = delete;
    // Moving keeps the members where they are (the object's storage is not copied), so the
    // position set stays valid; a moved-from builder is only destroyed.
    ObjectBuilder(ObjectBuilder&&) noexcept = default;
    ObjectBuilder& operator=(ObjectBuilder&&) = delete;

    // Adds a member at the end, or gives a repeated key's value to its first place.
    void put(std::string key, Json value) {
        auto& members = *members_;
        if (seen_.empty()) {
            for (auto& member : members) {
                if (member.first == key) {
                    member.second = std::move(value);
                    return;
                }
            }
            members.emplace_back(std::move(key), std::move(value));
            if (members.size() == linear_limit) {
                for (std::size_t i = 0; i < members.size(); ++i) seen_.insert(i);
            }
            return;
        }
        // The member is placed first so that the set compares stored keys only; a repeat gives
        // its value to the first place and is taken off again.
        members.emplace_back(std::move(key), std::move(value));
        const auto [first, inserted] = seen_.insert(members.size() - 1);
        if (!inserted) {
            members[*first].second = std::move(members.back().second);
            members.pop_back();
        }
    }

    // Returns the object built; the builder is spent.
    [[nodiscard]] Json take() && { return std::move(object_); }

private:
    static constexpr std::size_t linear_limit = 8;

    // The object's members as the vector they are, indexed by position (the object's own
    // subscript takes a key).
    using Members = Json::object_t::Container;

    struct KeyHash {
        const Members* members;
        std::size_t operator()(std::size_t i) const noexcept { return std::hash<std::string>{}((*members)[i].first); }
    };
    struct KeyEqual {
        const Members* members;
        bool operator()(std::size_t a, std::size_t b) const noexcept {
            return (*members)[a].first == (*members)[b].first;
        }
    };

    Json object_;
    Members* members_;
    std::unordered_set<std::size_t, KeyHash, KeyEqual> seen_{0, KeyHash{members_}, KeyEqual{members_}};
};

}  // namespace json
