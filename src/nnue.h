// The evaluation network: 768 piece-square inputs (in a set for each king
// bucket: the region of the viewing side's own king), one hidden layer seen
// from both sides (an accumulator each, kept up to date as moves are made), a
// squared clipped ReLU and one output neuron.
//
// Network file (all little-endian, nothing after the last field):
//   "BRIKNNUE"                      8 bytes
//   version                         uint32, NNUE_VERSION: 1 without king
//                                   buckets, 2 with them
//   hidden                          uint32, must be NNUE_HIDDEN
//   king buckets                    uint32, must be NNUE_KING_BUCKETS (version 2 only)
//   feature weights                 int16[inputs][hidden], feature-major
//   feature biases                  int16[hidden]
//   output weights                  int16[2 * hidden]: the side to move's half first
//   output bias                     int32
// Quantisation: feature weights and biases are the float values times
// NNUE_QA, output weights times NNUE_QB, the output bias times NNUE_QA * NNUE_QB.
// With a = clamp(accumulator, 0, QA), the score in centipawns is
//   (sum(a * a * w) / QA + bias) * NNUE_SCALE / (QA * QB)
// which is the float network's output (activations clamp(x, 0, 1)^2) times
// NNUE_SCALE, then clamped to +-NNUE_SCORE_LIMIT.
//
// A file is read only when every weight lies where that arithmetic is exact:
// - feature weights and biases within +-NNUE_FEATURE_LIMIT: an accumulator
//   (a bias and at most 32 pieces) stays within 33 * 505 = 16665, and one
//   partway through an update that adds two pieces before it removes two
//   within 35 * 505 = 17675: int16 either way;
// - output weights within +-NNUE_OUTPUT_LIMIT: a * w <= 255 * 127 = 32385
//   fits the int16 product the SIMD code forms;
// - the output bias within +-NNUE_OUTPUT_BIAS_LIMIT: with |sum / QA| at most
//   2 * hidden * QA * 127, their sum fits int32.
// These are the bounds the trainer clips its weights to.
#pragma once

#include <cstdint>
#include <string>

#include "board.h"

// King buckets: 1 (none) or 4, set when the engine is built (cmake
// -DBRIK_KING_BUCKETS=4); the network file must match.
#ifndef BRIK_KING_BUCKETS
#define BRIK_KING_BUCKETS 1
#endif
constexpr int NNUE_KING_BUCKETS = BRIK_KING_BUCKETS;
static_assert(NNUE_KING_BUCKETS == 1 || NNUE_KING_BUCKETS == 4, "king buckets: 1 or 4");
constexpr int NNUE_PIECE_SQUARES = 768;
constexpr int NNUE_INPUTS = NNUE_PIECE_SQUARES * NNUE_KING_BUCKETS;
// Width of the hidden layer.
constexpr int NNUE_HIDDEN = 256;
constexpr uint32_t NNUE_VERSION = NNUE_KING_BUCKETS == 1 ? 1 : 2;
constexpr size_t NNUE_HEADER_SIZE = NNUE_VERSION == 1 ? 16 : 20;
constexpr int NNUE_QA = 255;
constexpr int NNUE_QB = 256;
constexpr int NNUE_SCALE = 400;
constexpr char NNUE_MAGIC[9] = "BRIKNNUE";
constexpr size_t NNUE_FILE_SIZE =
    NNUE_HEADER_SIZE + 2 * (size_t(NNUE_INPUTS) * NNUE_HIDDEN + NNUE_HIDDEN + 2 * NNUE_HIDDEN) + 4;
constexpr int NNUE_FEATURE_LIMIT = 505;
constexpr int NNUE_OUTPUT_LIMIT = 127;
constexpr int32_t NNUE_OUTPUT_BIAS_LIMIT = INT32_MAX - 2 * NNUE_HIDDEN * NNUE_QA * NNUE_OUTPUT_LIMIT;
// No network score comes near the tablebase and mate bands, whatever the
// weights: the search adds margins to static evaluations and takes anything
// past TABLEBASE_WIN_BOUND for a proven result.
constexpr int NNUE_SCORE_LIMIT = 10000;
static_assert(35 * NNUE_FEATURE_LIMIT <= INT16_MAX && NNUE_QA * NNUE_OUTPUT_LIMIT <= INT16_MAX);
static_assert(3 * NNUE_SCORE_LIMIT < TABLEBASE_WIN_BOUND);

// The score in centipawns from the output layer's sum over both views.
constexpr int nnue_score(int64_t sum, int32_t output_bias) {
    int64_t cp = (sum / NNUE_QA + output_bias) * NNUE_SCALE / (NNUE_QA * NNUE_QB);
    return int(cp < -NNUE_SCORE_LIMIT ? -NNUE_SCORE_LIMIT : cp > NNUE_SCORE_LIMIT ? NNUE_SCORE_LIMIT : cp);
}

// The king bucket of a view whose own king stands on `king_sq` (rank flipped
// for Black): on its first two ranks or further up, on the queen's or the
// king's wing.
constexpr int nnue_king_bucket(int king_sq) {
    return NNUE_KING_BUCKETS == 1 ? 0 : (king_sq >= 16 ? 2 : 0) + ((king_sq & 7) >= 4 ? 1 : 0);
}

// Input index of a piece on a square, seen by `perspective` whose king is on
// `king_sq`: own pieces first, and Black sees the board mirrored (rank
// flipped), so that a position and its colour-flipped twin give the side to
// move the same inputs.
constexpr int nnue_feature(int perspective, int piece, int sq, int king_sq) {
    const int flip = perspective == WHITE ? 0 : 56;
    return nnue_king_bucket(king_sq ^ flip) * NNUE_PIECE_SQUARES +
           ((colour_of(piece) == perspective ? 0 : 6) + kind_of(piece)) * 64 + (sq ^ flip);
}

struct Network {
    alignas(64) int16_t feature_weights[NNUE_INPUTS * NNUE_HIDDEN];
    alignas(64) int16_t feature_biases[NNUE_HIDDEN];
    alignas(64) int16_t output_weights[2 * NNUE_HIDDEN];
    int32_t output_bias;
};

// The network the search uses: the built-in one unless EvalFile loaded another.
extern Network nnue_network;
// Whether the evaluation uses the network (else the hand-written terms): set
// by the engine's options, never while a search runs.
extern bool nnue_enabled;

// The network's first layer for one board, from each side's view.
struct Accumulator {
    alignas(64) int16_t values[2][NNUE_HIDDEN];  // [BLACK], [WHITE] view
    U64 serial;  // the serial of the record whose board these are (0: none)
};

// The accumulators of one position's records, by record index (the ply of
// a search). Make notes on each record what its move changed; the
// evaluation applies the notes only when it needs a score, since most
// records are never evaluated, and a null move changes nothing at all. An
// entry is its record's while their serials agree. Made zeroed (no entry
// current), and zeroed again if its position is set up anew by init_position.
struct AccumulatorStack {
    Accumulator entries[STACK_SIZE];
};

inline Accumulator& accumulator_of(AccumulatorStack& stack, const Position& pos, const PlyRecord* rec) {
    return stack.entries[rec - pos.records];
}
inline bool accumulator_current(const Accumulator& acc, const PlyRecord* rec) { return acc.serial == rec->serial; }

// Whether every weight lies within the limits above; the first that does not
// is named in *why.
bool nnue_check_weights(const Network& net, std::string* why);
// Reads a network from a file's bytes; false (and the network untouched) when
// they are not a network of this build's shape or its weights are out of
// range, with the reason in *why.
bool nnue_read(Network& net, const unsigned char* data, size_t size, std::string* why);
// Puts the network built into the binary in use; false when the build has
// none, and then no network is in use.
bool nnue_use_builtin();
// Loads `path` into nnue_network; false with the reason when it cannot, and
// the network in use is kept.
bool nnue_load_file(const char* path, std::string* why);
// "built-in" or the file the network in use came from; empty when there is none.
const std::string& nnue_source();

// Sets the accumulator's values from the board.
void nnue_refresh(const Network& net, const BoardState& board, Accumulator& acc);
// Score for the side to move in centipawns. With a stack, the record's entry
// is brought up to date from the nearest ancestor record's that is; without
// one, the values are computed afresh from the board.
int nnue_evaluate(const Network& net, const Position& pos, const PlyRecord* rec, AccumulatorStack* stack = nullptr);
// The score from accumulators already up to date.
int nnue_output(const Network& net, const Accumulator& acc, int side);
