// Training the evaluation network (the shape and file layout of nnue.h) on
// labelled positions: the data read into a compact form, the float model
// with its gradients, Adam over mini-batches split between threads, and the
// quantised network the engine reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nnue.h"

// One labelled position in 32 bytes: its pieces in square order, its labels
// from the side to move's point of view.
struct TrainingPosition {
    U64 occupied;        // squares holding a piece
    uint8_t pieces[16];  // piece codes, 4 bits each (low nibble first), in the order of occupied's bits
    int16_t score;       // search score, centipawns, side to move's view (0 when unknown)
    uint8_t side;        // WHITE or BLACK to move
    uint8_t result;      // half points of the side to move: 0 lost, 1 drawn, 2 won
    uint8_t has_score;   // whether the line carried a score
};

// The piece code on `sq`, NO_PIECE when empty.
int piece_on(const TrainingPosition& pos, int sq);

// One data line, "<FEN> | <result> | <score>" or "<FEN> | <result>", the
// result (1.0, 0.5, 0.0) and the score (centipawns) from White's point of view.
// Only the FEN's placement and side to move are read. False when the line is
// not of that form, or the position has more than 32 pieces or not one king
// a side.
bool parse_data_line(const char* line, size_t length, TrainingPosition& out);

struct DataCounts {
    size_t positions;  // positions taken
    size_t malformed;  // text lines refused (blank lines and '#' comments are neither)
    bool binary;       // the last file read was of the binary format
};
// Appends the positions of a data file to `out`, at most `limit` in all (0:
// no limit), and adds to the counts. Text files are read line by line as
// parse_data_line reads them, binary ones (data_format.h) record by record;
// the two are told apart by their first bytes. False when the file cannot
// be read or is refused (a binary file with a bad header or record, or cut
// short), with the reason in *why, the path first.
bool load_data_file(const char* path, std::vector<TrainingPosition>& out, DataCounts& counts, size_t limit,
                    std::string* why);

// Flat float parameters, in the order of the network file.
constexpr size_t NNUE_FEATURE_WEIGHTS_AT = 0;
constexpr size_t NNUE_FEATURE_BIASES_AT = size_t(NNUE_INPUTS) * NNUE_HIDDEN;
constexpr size_t NNUE_OUTPUT_WEIGHTS_AT = NNUE_FEATURE_BIASES_AT + NNUE_HIDDEN;
constexpr size_t NNUE_OUTPUT_BIAS_AT = NNUE_OUTPUT_WEIGHTS_AT + 2 * NNUE_HIDDEN;
constexpr size_t NNUE_PARAMETERS = NNUE_OUTPUT_BIAS_AT + 1;

// Bounds training keeps the weights in, so that the quantised network cannot
// overflow the engine's int16 arithmetic:
// - feature weights and biases: |w| <= 1.98 gives |w_q| <= round(1.98 * QA) = 505,
//   and an accumulator (bias + at most 32 features) stays within 33 * 505 =
//   16665: half the int16 range, room for an update that adds before it removes;
// - output weights: |w_q| <= 127, so a * w_q with a <= QA = 255 is at most
//   32385 and fits int16.
constexpr float NNUE_FEATURE_CLIP = 1.98f;
constexpr float NNUE_OUTPUT_CLIP = 127.0f / NNUE_QB;
// Rounded, they stay within the limits the engine reads (nnue.h).
static_assert(NNUE_FEATURE_CLIP * NNUE_QA < NNUE_FEATURE_LIMIT + 0.5f &&
              NNUE_OUTPUT_CLIP * NNUE_QB < NNUE_OUTPUT_LIMIT + 0.5f);

struct FloatNetwork {
    std::vector<float> values;  // NNUE_PARAMETERS
};
// Seeded random start.
void init_float_network(FloatNetwork& net, uint64_t seed);

// The float model's score for the side to move, in centipawns.
double float_evaluate(const FloatNetwork& net, const TrainingPosition& pos);
// Rounds the float weights to the file's integers, each to the nearest.
void quantise_network(const FloatNetwork& net, Network& out);
// The float weights an integer network stands for: a start for training on
// from a network whose float weights are gone. Quantising them gives `net` back.
void dequantise_network(const Network& net, FloatNetwork& out);
// Rounding the output weights shifts the score by much the same amount in
// every position (neurons active everywhere carry their rounding errors into
// all of them): moves the output bias by the mean difference between the
// float and the quantised scores over the positions.
void correct_output_bias(const FloatNetwork& net, Network& quantised, const TrainingPosition* positions,
                         size_t count);
// The quantised network's score for the side to move, in centipawns, with
// the integer arithmetic nnue.h sets out.
int quantised_evaluate(const Network& net, const TrainingPosition& pos);

// The network file's bytes, and the file written whole (or not at all).
std::string network_file_bytes(const Network& net);
bool write_network_file(const char* path, const Network& net);
// Reads a network file of this build's shape; false with the reason when it cannot.
bool read_network_file(const char* path, Network& net, std::string* why);

// The model and Adam's state: what a checkpoint keeps.
struct TrainingState {
    FloatNetwork net;
    std::vector<float> moment1, moment2;  // Adam's averages, NNUE_PARAMETERS each
    uint64_t steps;                       // Adam steps taken
    int epochs_done;
    // What the network file written from these weights added to their
    // rounded output bias (correct_output_bias), kept so that the checkpoint
    // quantises to that file. Training leaves it alone.
    int32_t output_bias_shift;
};
void init_training_state(TrainingState& state, uint64_t seed);
// The state a network file stands for: its weights dequantised, Adam's state
// fresh, no epochs done. Quantising it gives the file back.
void training_state_from_network(const Network& net, TrainingState& state);
// The network file a checkpoint stands for: its weights rounded to the
// nearest (quantise_network), the output bias then moved by its shift.
void checkpoint_network(const TrainingState& state, Network& out);

// Checkpoint file (all little-endian, floats in IEEE 754 single precision):
//   "BRIKNNUF"                8 bytes
//   version                   uint32, CHECKPOINT_VERSION
//   inputs                    uint32, must be NNUE_INPUTS
//   hidden                    uint32, must be NNUE_HIDDEN
//   epochs done               uint32
//   output bias shift         int32
//   Adam steps                uint64
//   weights                   float[NNUE_PARAMETERS], in the network file's order
//   Adam's first moments      float[NNUE_PARAMETERS]
//   Adam's second moments     float[NNUE_PARAMETERS]
// The trainer before version 1 wrote its machine's byte order with the
// hidden width where the version is now; such files are refused.
constexpr char CHECKPOINT_MAGIC[9] = "BRIKNNUF";
constexpr uint32_t CHECKPOINT_VERSION = 1;
constexpr size_t CHECKPOINT_HEADER = 8 + 4 * 5 + 8;
constexpr size_t CHECKPOINT_SIZE = CHECKPOINT_HEADER + 3 * NNUE_PARAMETERS * 4;
std::string training_state_bytes(const TrainingState& state);
bool save_training_state(const char* path, const TrainingState& state);
// False (the state untouched) when the bytes are not a checkpoint of this
// version and shape or hold a value that is not a finite number, with the
// reason in *why.
bool read_training_state(const unsigned char* data, size_t size, TrainingState& state, std::string* why);
bool load_training_state(const char* path, TrainingState& state, std::string* why);
// The weights to start a new run from: a network file's, dequantised, or a
// checkpoint's (its Adam state and epoch count are not taken). Told apart by
// their first bytes. A checkpoint of a narrower hidden layer, or of one
// without king buckets (NNUE_PIECE_SQUARES inputs), is widened
// (widen_network) into net, whose other units keep the values they hold (the
// run's random start; a fresh one when net is empty).
bool load_start_weights(const char* path, FloatNetwork& net, std::string* why);
// Puts the weights of a network of `inputs` inputs (NNUE_INPUTS, or
// NNUE_PIECE_SQUARES: then copied into every king bucket) and `hidden` units
// (at most NNUE_HIDDEN) into the first units of net, and zero output weights
// into the others, so that net scores every position as the narrow one does.
void widen_network(const std::vector<float>& narrow, int inputs, int hidden, FloatNetwork& net);

struct TrainConfig {
    int epochs;         // in all, those of a resumed state included
    size_t batch_size;
    double rate;        // Adam's learning rate at first
    double rate_drop;   // the rate is multiplied by this ...
    int rate_step;      // ... every this many epochs (0: never)
    double scale;       // K: the score s (centipawns) predicts sigmoid(s / K)
    double wdl;         // lambda: the result's share of the target, the search score's is 1 - lambda
    int threads;
    uint64_t seed;
};
TrainConfig default_train_config();

// The learning rate of epoch `epoch` (0-based).
double epoch_rate(const TrainConfig& config, int epoch);

// Mean squared error of the prediction against the target over the positions.
double network_loss(const FloatNetwork& net, const TrainingPosition* positions, size_t count,
                    const TrainConfig& config);

// Seeded shuffle of all positions; the last `share` of them (at least one
// when there are two or more and the share is not zero) become the
// validation set. Returns the number of training positions, which stay first.
size_t split_data(std::vector<TrainingPosition>& positions, double share, uint64_t seed);

struct EpochReport {
    int epoch;  // 1-based
    double rate;
    double train_loss;       // mean over the epoch, the weights moving meanwhile
    double validation_loss;  // after the epoch (0 without validation positions)
    double positions_per_second;
};
// The hook may note in the state's output_bias_shift what it wrote.
using EpochHook = void (*)(const EpochReport& report, TrainingState& state, void* context);

// Trains from state.epochs_done up to config.epochs, calling `after_epoch`
// (when not null) after each. The training positions are reshuffled every
// epoch. The same state, positions and config give the same network.
std::vector<EpochReport> train_network(TrainingState& state, TrainingPosition* train, size_t train_count,
                                       const TrainingPosition* validation, size_t validation_count,
                                       const TrainConfig& config, EpochHook after_epoch, void* context);

// Mean and largest difference, in centipawns, between the float and the
// quantised network over the positions.
struct QuantisationGap {
    double mean, max;
};
QuantisationGap quantisation_gap(const FloatNetwork& net, const Network& quantised,
                                 const TrainingPosition* positions, size_t count);
