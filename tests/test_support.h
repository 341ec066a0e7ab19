// Shared set-up for the unit tests: the engine's tables, built once per process.
#pragma once

#include <cstdint>
#include <string>

#include "board.h"
#include "nnue.h"
#include "root.h"

// The position the unit tests play on, one per process.
Position& test_pos();
// A pool of one search thread, no input read, for the tests' searches.
SearchPool& test_pool();
// Builds every table (once; the evaluation is then the hand-written one,
// whatever network the build has) and sets up `fen` in the root record of test_pos(),
// read as a standard or a Chess960 position.
PlyRecord* setup_position(const char* fen, bool chess960 = false);
// Seeded random weights in the ranges a trained network keeps, so that every
// input and every hidden unit counts.
void fill_random_network(Network& net, uint64_t seed);
// While it lives, the evaluation uses a random network; then the network and
// the choice of evaluation before it are back.
struct RandomNetwork {
    Network* saved;
    bool was_enabled;
    explicit RandomNetwork(uint64_t seed);
    ~RandomNetwork();
};
// Output printed by the engine while `action` runs.
std::string capture_output(void (*action)(void*), void* arg);

#include <cstdint>
#include <ostream>
#include <vector>

// One row of a perft table in data/: "FEN ;D1 n ;D2 n ..." (a comment line above names it).
struct PerftCase {
    std::string name;
    std::string fen;
    bool chess960;
    std::vector<uint64_t> nodes;  // nodes[d - 1] at depth d
};
// How a test's parameter shows in test listings and failures: the FEN and
// the depth, not the record's bytes.
void PrintTo(const PerftCase& c, std::ostream* out);
// The standard table.
std::vector<PerftCase> load_perft_table();
// The Chess960 table: its positions are read with Chess960 castling.
std::vector<PerftCase> load_perft960_table();
