#pragma once
// Places of distinct keys found by their hashes, for callers that keep the keys themselves in a
// list by place: a key then costs no node of its own, as it does in the standard hash containers.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/large_blocks.hpp"

namespace core {

// Returns `seed` with the hash `part` mixed in, for keys hashed part by part.
[[nodiscard]] constexpr std::size_t mixed_hash(std::size_t seed, std::size_t part) noexcept {
    return seed ^ (part + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Open-addressed places of distinct keys (0, 1, 2, ... in the order first seen), by hash; the
// caller holds each key at its place and says when a held key is the one sought.
class HashPlaces {
public:
    // Returns the place of the key of `hash` that `same(place)` accepts; a key not held yet is given
    // the next place, which is size() before the call.
    template <class Same>
    [[nodiscard]] std::uint32_t place_of(std::size_t hash, Same same) {
        if ((hashes_.size() + 1) * 2 > slots_.size()) grow(hashes_.size() + 1);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const std::uint32_t held = slots_[slot];
            if (held == 0) {
                hashes_.push_back(hash);
                slots_[slot] = static_cast<std::uint32_t>(hashes_.size());
                return held_place(slots_[slot]);
            }
            if (hashes_[held_place(held)] == hash && same(held_place(held))) return held_place(held);
        }
    }

    // Returns the number of places given.
    [[nodiscard]] std::size_t size() const { return hashes_.size(); }

    // Makes room for `count` keys, so that the places are not rehashed before.
    void reserve(std::size_t count) {
        hashes_.reserve(count);
        if (count * 2 > slots_.size()) grow(count);
    }

private:
    // A slot holds place + 1; 0 is an empty slot.
    static std::uint32_t held_place(std::uint32_t held) { return held - 1; }

    // Rehashes into at least twice `count` slots (a power of two, 1024 or more).
    void grow(std::size_t count) {
        std::size_t size = std::max<std::size_t>(slots_.size(), 1024);
        while (size < count * 2) size *= 2;
        LargeVector<std::uint32_t> slots(size, 0);
        const std::size_t mask = size - 1;
        for (std::uint32_t at = 0; at < hashes_.size(); ++at) {
            std::size_t slot = hashes_[at] & mask;
            while (slots[slot] != 0) slot = (slot + 1) & mask;
            slots[slot] = at + 1;
        }
        slots_ = std::move(slots);
    }

    LargeVector<std::size_t> hashes_;   // each place's key hash
    LargeVector<std::uint32_t> slots_;  // place + 1 of the key hashed there, 0 for none
};

}  // namespace core
