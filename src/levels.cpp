#include "levels.h"

#include <algorithm>
#include <cmath>

#include "random.h"

// ---- Tunables ----------------------------------------------------------------

// A node budget that doubles every STRENGTH_ELO_PER_DOUBLING: from
// STRENGTH_BASE_NODES at STRENGTH_BASE_ELO for the hand-written evaluation's
// levels, from STRENGTH_NETWORK_BASE_NODES at STRENGTH_NETWORK_BASE_ELO for
// the network's (which does more with a node). A random pick among the best
// STRENGTH_CANDIDATES lines, each raised by a random amount up to the level's
// spread (STRENGTH_MAX_SPREAD at the lowest level, shrinking in proportion to
// none at STRENGTH_HAND_MAX_ELO). Once the spread is below STRENGTH_MIN_SPREAD
// the pick is left out: the extra lines would cost more depth than the pick
// weakens.
constexpr double STRENGTH_BASE_ELO = 1500;
constexpr double STRENGTH_BASE_NODES = 2800;
// The network's 2500 gets 2,000,000 nodes, more than a game at 10+0.1 leaves
// it: at 800,000 it scored 33.5 % against Stockfish's 2500.
constexpr double STRENGTH_NETWORK_BASE_ELO = 2300;
constexpr double STRENGTH_NETWORK_BASE_NODES = 500000;
constexpr double STRENGTH_ELO_PER_DOUBLING = 100;
constexpr int STRENGTH_CANDIDATES = 4;
constexpr int STRENGTH_MAX_SPREAD = 100;
constexpr int STRENGTH_MIN_SPREAD = 20;

U64 strength_nodes(int elo) {
    const bool network = strength_uses_network(elo);
    const double base_elo = network ? STRENGTH_NETWORK_BASE_ELO : STRENGTH_BASE_ELO;
    const double base_nodes = network ? STRENGTH_NETWORK_BASE_NODES : STRENGTH_BASE_NODES;
    return U64(base_nodes * std::pow(2.0, (elo - base_elo) / STRENGTH_ELO_PER_DOUBLING));
}

int strength_spread(int elo) {
    return std::max(STRENGTH_MAX_SPREAD * (STRENGTH_HAND_MAX_ELO - elo) / (STRENGTH_HAND_MAX_ELO - STRENGTH_MIN_ELO), 0);
}

void strength_limits(SearchLimits& limits) {
    if (!limits.elo) return;
    U64 budget = strength_nodes(limits.elo);
    if (!limits.nodes || limits.nodes > budget) limits.nodes = budget;
    if (strength_spread(limits.elo) < STRENGTH_MIN_SPREAD) limits.elo = 0;  // the budget alone
    else if (limits.multipv < STRENGTH_CANDIDATES) limits.multipv = STRENGTH_CANDIDATES;
}

// The best of the lines' scores, each raised by a random amount up to the
// spread, so no move falls further than the spread below the best.
const RootMove& strength_pick_line(const std::vector<RootMove>& lines, int elo, uint64_t& random) {
    const uint64_t spread = uint64_t(strength_spread(elo));
    size_t chosen = 0;
    int chosen_value = -2 * MATE;
    for (size_t i = 0; i < lines.size(); i++) {
        int value = lines[i].score + int(splitmix64(random) % (spread + 1));
        if (value > chosen_value) chosen = i, chosen_value = value;
    }
    return lines[chosen];
}
