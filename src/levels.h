// Playing levels for people (UCI_LimitStrength, UCI_Elo): a node budget for
// the search, and a random pick among its best lines. Levels up to
// STRENGTH_HAND_MAX_ELO search with the hand-written evaluation, the ones
// above with the network.
#pragma once

#include <vector>

#include "thread.h"

// UCI_Elo's range, as calibrated against other engines.
constexpr int STRENGTH_MIN_ELO = 1350;
constexpr int STRENGTH_MAX_ELO = 2500;
constexpr int STRENGTH_HAND_MAX_ELO = 2100;

constexpr bool strength_uses_network(int elo) { return elo > STRENGTH_HAND_MAX_ELO; }
// At a level: the nodes a search may spend, and how many centipawns below
// the best line a move may score and still be picked.
U64 strength_nodes(int elo);
int strength_spread(int elo);

// The limits of a search at limits.elo: its node budget, and lines enough to
// pick from (elo 0 when the level is the budget alone). Full strength (elo 0)
// leaves them as they are.
void strength_limits(SearchLimits& limits);
// The line a weakened search plays, among the lines of its last depth; the
// draws advance `random`, a splitmix64 state (the pool's level_random).
const RootMove& strength_pick_line(const std::vector<RootMove>& lines, int elo, uint64_t& random);
