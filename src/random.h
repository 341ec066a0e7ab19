// splitmix64: a small seeded generator that gives the same numbers on every
// platform (training splits, self-play openings, a level's picks, the tests' random weights).
#pragma once

#include <cstdint>

constexpr uint64_t splitmix64(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}
