// The root of a search: the legal root moves and their lines (MultiPV),
// iterative deepening with aspiration windows, the stop rules of "go" and
// the "info"/"bestmove" output, on the main thread; the helpers' own
// iterative deepening.
#pragma once

#include <string>

#include "board.h"
#include "search.h"
#include "thread.h"

constexpr int MAX_MULTIPV = 256;

// What a search settled on: the move of its "bestmove" (0 when the root has
// no legal move) and its score, from the side to move's view.
struct SearchResult {
    Move best_move;
    int score;
};

// Runs one "go" from the game's root record: prints "info" lines and exactly
// one "bestmove" (none after "quit").
SearchResult think(SearchPool& pool, const SearchLimits& limits, const Position& game);

// The parts of think, for tests. search_prepare sets up the pool's limits and
// the main thread on the game, as think does, and returns the main thread.
SearchThread& search_prepare(SearchPool& pool, const SearchLimits& limits, const Position& game);
// "score cp N" or "score mate N" for a search score (a table result is a large cp).
std::string score_text(int score);
// " wdl W D L" for a score at a game phase: per mille chances of the side to move.
std::string wdl_text(int score, int phase);
