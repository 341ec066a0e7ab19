// The tree search: a principal-variation alpha-beta search and a quiescence
// search below it, on a thread's own position, and the draw rules and
// tablebase scores they share with the root.
#pragma once

#include <vector>

#include "board.h"
#include "thread.h"

// Builds the search's tables (late-move reductions): at start-up, and again
// when a tunable has been set.
void init_search_tables();

// The search constants that a build for tuning (BRIK_TUNE) lets the UCI
// layer set as spin options, in their order in search.cpp; none in other builds.
struct SearchTunable {
    const char* name;
    int* value;
    int default_value, min, max;
};
const std::vector<SearchTunable>& search_tunables();

// A search of the node at `rec` (the thread's position stands there) to
// `depth` plies within (alpha, beta); cut_node: expected to fail high.
int search(SearchThread& t, int alpha, int beta, int depth, PlyRecord* rec, bool cut_node);
// Captures (and every move when in check) until the position is quiet.
int quiesce(SearchThread& t, int alpha, int beta, PlyRecord* rec);
// The score of a table result at `ply`: wins in the table band, cursed wins
// and blessed losses as draws when `rule50` (a hair off zero), else as wins and losses.
int tablebase_score(int wdl, int ply, bool rule50);
// Static draw: the fifty-move rule or material that cannot mate.
bool is_draw_by_rule(Position& pos, PlyRecord* rec);
bool insufficient_material(const BoardState& board);
