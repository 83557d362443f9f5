/*
 * Exercises an index that numbers keys without holding them: the caller passes a hash and a
 * callback that says whether the key at a held place is the one sought. The keys live in a vector
 * beside it, whose positions must match the places handed out.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "core/hash_places.hpp"

namespace {

// Every key gets one place, in the order first seen, however the hashes collide and however often
// the table grows (a thousand slots at first, five thousand keys here).
TEST(HashPlaces, EachKeyKeepsTheOnePlaceItWasFirstGiven) {
    const std::vector<std::pair<const char*, std::function<std::size_t(int)>>> hashes = {
        {"spread", [](int key) { return std::hash<int>{}(key)*0x9e3779b97f4a7c15ULL; }},
        {"seven values", [](int key) { return static_cast<std::size_t>(key % 7); }},
        {"all alike", [](int) { return std::size_t{42}; }},
    };
    for (const auto& [name, hash] : hashes) {
        SCOPED_TRACE(name);
        // With one shared hash, a new key has to be compared with every held one, about 180,000
        // comparisons for 600 keys, so this case stays small.
        const int count = std::string_view(name) == "all alike" ? 600 : 5000;
        core::HashPlaces places;
        std::vector<int> keys;
        const auto place_of = [&](int key) {
            const std::uint32_t place =
                places.place_of(hash(key), [&](std::uint32_t held) { return keys[held] == key; });
            // A place equal to the size means a new key; it must be stored before the next call,
            // whose callback may read keys[held].
            if (place == keys.size()) keys.push_back(key);
            return place;
        };
        for (int key = 0; key < count; ++key) ASSERT_EQ(place_of(key * 3), static_cast<std::uint32_t>(key));
        for (int key = count - 1; key >= 0; --key) ASSERT_EQ(place_of(key * 3), static_cast<std::uint32_t>(key));
        EXPECT_EQ(places.size(), static_cast<std::size_t>(count));
        EXPECT_EQ(place_of(1), static_cast<std::uint32_t>(count));  // a new key takes the next place
    }
}

TEST(HashPlaces, ReservedRoomKeepsThePlaces) {
    core::HashPlaces places;
    std::vector<int> keys;
    for (int key = 0; key < 10; ++key) {
        keys.push_back(key);
        // Answering false makes each key count as new.
        ASSERT_EQ(places.place_of(static_cast<std::size_t>(key), [](std::uint32_t) { return false; }),
                  static_cast<std::uint32_t>(key));
    }
    places.reserve(100'000);
    for (int key = 0; key < 10; ++key) {
        EXPECT_EQ(places.place_of(static_cast<std::size_t>(key), [&](std::uint32_t held) { return keys[held] == key; }),
                  static_cast<std::uint32_t>(key));
    }
}

}  // namespace
