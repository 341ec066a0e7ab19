/*
 * Trains the evaluation network from labelled positions. Text or binary data files are read into
 * packed TrainingPositions whose score and result are seen from the side to move. split_data
 * shuffles and splits them, and train_network fits a float network, whose hidden units output the
 * square of their accumulator clamped to [0, 1], by mini-batch Adam over several threads. The
 * float network is then quantised into the integer Network that the engine's file holds. A
 * TrainingState checkpoint stores the weights, both Adam moments, the step count and the epoch
 * count, so that a run resumes with the same shuffles. The split, the start and each epoch's order
 * all come from the one seed.
 */
#include "nnue_train.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <thread>

#include "adam.h"
#include "attacks.h"
#include "data_format.h"
#include "platform.h"
#include "random.h"

// ---- Tunable constants ---------------------------------------------------------
constexpr size_t LOAD_CHUNK_BYTES = 8u << 20;  // also the longest line read
constexpr size_t RESERVE_BYTES_PER_LINE = 50;  // lines are 60-70 bytes: a little room over
// The start: about 32 features a side give accumulators of spread ~0.33
// around the bias, so some neurons start on the slope of the activation.
constexpr float INIT_FEATURE_RANGE = 0.1f;
constexpr float INIT_BIAS = 0.1f;
constexpr float INIT_OUTPUT_RANGE = 0.05f;
// Defaults handed out by default_train_config, in the field order of TrainConfig.
constexpr int DEFAULT_EPOCHS = 10;
constexpr size_t DEFAULT_BATCH = 16384;
constexpr double DEFAULT_RATE = 0.001;
constexpr double DEFAULT_RATE_DROP = 0.3;
constexpr int DEFAULT_RATE_STEP = 4;
constexpr double DEFAULT_SCALE = 400;
constexpr double DEFAULT_WDL = 0.3;
constexpr int DEFAULT_THREADS = 2;
constexpr uint64_t DEFAULT_SEED = 1;
constexpr size_t ADAM_ALIGN = 16;  // thread shares of the parameters start on this many floats
constexpr int SUM_LANES = 8;       // separate partial sums of the output, which the compiler can keep in a vector

constexpr int H = NNUE_HIDDEN;
// The parser refuses a board with more pieces than this, and the feature arrays are sized by it.
constexpr int MAX_PIECES = 32;
// The trainer before checkpoint version 1 wrote this width where the version is now.
constexpr uint32_t LEGACY_CHECKPOINT_HIDDEN = 256;

// ---- Data ----------------------------------------------------------------------

int piece_on(const TrainingPosition& pos, int sq) {
    // Pieces are packed two to a byte, in ascending square order. A piece's index is the number of
    // occupied squares below it: with squares 0, 4 and 9 occupied, square 9 has index 2, so it is
    // the low nibble of byte 1.
    if (!(pos.occupied & bit(sq))) return NO_PIECE;
    int index = popcount_portable(pos.occupied & (bit(sq) - 1));
    return (pos.pieces[index >> 1] >> (4 * (index & 1))) & 15;
}

static int piece_of_letter(char c) {
    for (int code = 0; code < 12; code++)
        if (PIECE_LETTERS[code] == c) return code;
    return NO_PIECE;
}

static bool is_space(char c) { return c == ' ' || c == '\t'; }

static const char* skip_spaces(const char* p, const char* end) {
    while (p < end && is_space(*p)) p++;
    return p;
}

// White's half points for the result texts accepted, -1 for anything else.
static int parse_result(const char* p, const char* end) {
    // Both the 1.0/0.5/0.0 form and the PGN form are accepted, each mapped to White's half points.
    static const struct {
        const char* text;
        int halves;
    } RESULTS[] = {{"1.0", 2}, {"0.5", 1}, {"0.0", 0}, {"1-0", 2}, {"1/2-1/2", 1}, {"0-1", 0}};
    size_t length = size_t(end - p);
    for (const auto& r : RESULTS)
        if (strlen(r.text) == length && !memcmp(r.text, p, length)) return r.halves;
    return -1;
}

// Parses "<FEN> | <result> [| <score>]". Only the board and side fields of the FEN are read. The
// score must be a signed integer no larger than MATE in size. The output is turned to the side to
// move's view: a Black-to-move line "… b … | 1.0 | 35" gives result 0 and score -35.
bool parse_data_line(const char* line, size_t length, TrainingPosition& out) {
    const char* end = line + length;
    while (end > line && (end[-1] == '\r' || end[-1] == '\n' || is_space(end[-1]))) end--;
    const char* p = skip_spaces(line, end);

    uint8_t mailbox[64];
    memset(mailbox, NO_PIECE, sizeof mailbox);
    int rank = 7, file = 0, count = 0, kings[2] = {0, 0};
    // Ranks are read from 8 down to 1, files from a. A '/' is only accepted after exactly eight
    // files, and never after the first rank.
    for (; p < end && !is_space(*p); p++) {
        char c = *p;
        if (c == '/') {
            if (file != 8 || rank == 0) return false;
            rank--;
            file = 0;
        } else if (c >= '1' && c <= '8') {
            file += c - '0';
            if (file > 8) return false;
        } else {
            int piece = piece_of_letter(c);
            // A bad letter, a ninth file or a 33rd piece refuses the line, which keeps the packing
            // within MAX_PIECES.
            if (piece == NO_PIECE || file >= 8 || ++count > MAX_PIECES) return false;
            if (kind_of(piece) == KING) kings[colour_of(piece)]++;
            mailbox[make_square(file, rank)] = uint8_t(piece);
            file++;
        }
    }
    // The board must have ended on the last square of the first rank and hold exactly one king of
    // each colour.
    if (rank != 0 || file != 8 || kings[WHITE] != 1 || kings[BLACK] != 1) return false;

    p = skip_spaces(p, end);
    if (p == end || (*p != 'w' && *p != 'b')) return false;
    int side = *p == 'w' ? WHITE : BLACK;
    p++;
    // The side letter must stand alone, so "white" or "wb" is refused.
    if (p < end && !is_space(*p) && *p != '|') return false;

    // The rest of the FEN is not needed.
    const char* bar = static_cast<const char*>(memchr(p, '|', size_t(end - p)));
    // The fields after the side, such as castling and clocks, are skipped by jumping to the first
    // bar.
    if (!bar) return false;
    p = skip_spaces(bar + 1, end);
    const char* token = p;
    while (p < end && !is_space(*p) && *p != '|') p++;
    int result = parse_result(token, p);
    if (result < 0) return false;

    p = skip_spaces(p, end);
    // Anything after the result is taken as a score, and it must start with a second bar.
    bool has_score = p < end;
    int score = 0;
    if (has_score) {
        if (*p != '|') return false;
        p = skip_spaces(p + 1, end);
        bool negative = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+')) p++;
        const char* digits = p;
        while (p < end && *p >= '0' && *p <= '9' && score <= MATE) score = score * 10 + (*p++ - '0');
        // The digit loop stops once the value passes MATE, so the int cannot overflow. A score
        // above MATE, no digits at all or text after the digits refuses the line.
        if (p == digits || score > MATE || skip_spaces(p, end) != end) return false;
        if (negative) score = -score;
    }

    // The struct is zeroed first, so unused packing bytes and padding are zero, and the nibbles
    // can be ORed in.
    memset(&out, 0, sizeof out);
    int index = 0;
    for (int sq = 0; sq < 64; sq++) {
        if (mailbox[sq] == NO_PIECE) continue;
        out.occupied |= bit(sq);
        out.pieces[index >> 1] |= uint8_t(mailbox[sq] << (4 * (index & 1)));
        index++;
    }
    out.side = uint8_t(side);
    out.has_score = has_score;
    out.score = int16_t(side == WHITE ? score : -score);
    // Results are half points from 0 to 2, so 2 - result flips a Black-to-move result to that
    // side's view.
    out.result = uint8_t(side == WHITE ? result : 2 - result);
    return true;
}

// Blank lines and comments are skipped without counting.
static void take_line(const char* line, size_t length, std::vector<TrainingPosition>& out, DataCounts& counts) {
    const char* p = skip_spaces(line, line + length);
    // A line holding only "\r" from a CRLF file counts as blank.
    if (p == line + length || *p == '#' || *p == '\r') return;
    TrainingPosition pos;
    if (parse_data_line(line, length, pos)) {
        out.push_back(pos);
        counts.positions++;
    } else {
        counts.malformed++;
    }
}

// Context for take_record: the output vector, and the position count at which it stops (0 for no
// limit).
struct BinaryLoad {
    std::vector<TrainingPosition>* out;
    size_t limit;
};

// A record's position from the side to move's point of view.
static bool take_record(const PackedPosition& packed, void* context) {
    BinaryLoad& load = *static_cast<BinaryLoad*>(context);
    TrainingPosition pos;
    memset(&pos, 0, sizeof pos);
    pos.occupied = packed.occupied;
    memcpy(pos.pieces, packed.pieces, sizeof pos.pieces);
    pos.side = packed.side;
    pos.has_score = packed.has_score;
    pos.score = int16_t(packed.side == WHITE ? packed.score : -packed.score);
    pos.result = uint8_t(packed.side == WHITE ? packed.result : 2 - packed.result);
    load.out->push_back(pos);
    // Returns false once limit positions are held, so that reading stops; with limit 0 it always
    // returns true.
    return !load.limit || load.out->size() < load.limit;
}

bool load_data_file(const char* path, std::vector<TrainingPosition>& out, DataCounts& counts, size_t limit,
                    std::string* why) {
    // The limit counts positions already in `out`, so a list of files stops filling once the total
    // reaches it.
    if (limit && out.size() >= limit) return true;
    DataKind kind;
    if (!data_file_kind(path, kind, why)) return false;
    std::error_code error;
    uintmax_t bytes = std::filesystem::file_size(path, error);
    if (!error) {
        // The reserve is only an estimate from the file size: exact for binary records, and about
        // one position per 50 bytes of text. It is capped at the limit.
        size_t expected = out.size() + size_t(kind == DataKind::Binary ? bytes / DATA_RECORD_SIZE
                                                                        : bytes / RESERVE_BYTES_PER_LINE);
        out.reserve(limit ? std::min(expected, limit) : expected);
    }
    // Records the kind of this file only; a list of files leaves the last file's kind.
    counts.binary = kind == DataKind::Binary;
    if (kind == DataKind::Binary) {
        BinaryLoad load = {&out, limit};
        DataReport report;
        if (!read_data_file(path, take_record, &load, report, why)) return false;
        counts.positions += report.positions;
        return true;
    }
    FILE* in = fopen(path, "rb");
    if (!in) {
        if (why) *why = std::string(path) + ": " + strerror(errno);
        return false;
    }
    // Text is read in chunks of LOAD_CHUNK_BYTES. An unfinished line is moved to the buffer's
    // front, and the next read appends after it.
    std::vector<char> buffer(LOAD_CHUNK_BYTES);
    size_t held = 0;
    bool skipping = false;  // inside a line longer than the buffer
    auto full = [&] { return limit && out.size() >= limit; };
    while (!full()) {
        // `held` bytes at the front are the incomplete line kept from the previous chunk.
        size_t got = fread(buffer.data() + held, 1, buffer.size() - held, in);
        size_t filled = held + got;
        if (got == 0) {
            // At end of file, a last line without a newline is still taken, unless it is the tail
            // of an overlong line.
            if (held && !skipping) take_line(buffer.data(), held, out, counts);
            break;
        }
        const char* start = buffer.data();
        const char* stop = buffer.data() + filled;
        while (!full()) {
            const char* newline = static_cast<const char*>(memchr(start, '\n', size_t(stop - start)));
            if (!newline) break;
            if (!skipping) take_line(start, size_t(newline - start), out, counts);
            skipping = false;
            start = newline + 1;
        }
        held = size_t(stop - start);
        // A partial line that fills the whole buffer is longer than any line read. It is counted
        // malformed once and dropped, and `skipping` discards the rest of it up to its newline.
        if (held == buffer.size()) {
            counts.malformed += !skipping;
            skipping = true;
            held = 0;
        }
        memmove(buffer.data(), start, held);
    }
    bool ok = !ferror(in);
    fclose(in);
    if (!ok && why) *why = std::string(path) + ": cannot read it";
    return ok;
}

// ---- Seeded randomness ---------------------------------------------------------

static float random_uniform(uint64_t& state, float range) {
    // The top 53 bits of the generator, divided by 2^52, give a value in [0, 2). Subtracting 1
    // gives [-1, 1), which is then scaled by range.
    return range * float(double(splitmix64(state) >> 11) / double(1ULL << 52) - 1.0);
}

static void shuffle_positions(TrainingPosition* positions, size_t count, uint64_t seed) {
    uint64_t state = seed;
    // Fisher-Yates from the end: slot i - 1 swaps with a slot drawn from [0, i). The same seed
    // gives the same order.
    for (size_t i = count; i > 1; i--) std::swap(positions[i - 1], positions[splitmix64(state) % i]);
}

// Seeds of the split, the start and each epoch's order, all from the one seed.
static uint64_t derived_seed(uint64_t seed, uint64_t purpose) {
    // Each purpose is mixed into the seed before one splitmix64 step, so the split, the start and
    // the epochs draw unrelated streams.
    uint64_t state = seed ^ (purpose * 0xD1B54A32D192ED03ULL);
    return splitmix64(state);
}
// Epoch e uses purpose SEED_EPOCH + e (3, 4, …), so no epoch shares a seed with the split or the
// start.
enum : uint64_t { SEED_SPLIT = 1, SEED_START = 2, SEED_EPOCH = 3 };

// Always shuffles, then returns how many positions lead as training data; the rest form the
// validation tail. With 1000 positions and share 0.05, 50 are held out and 950 is returned.
size_t split_data(std::vector<TrainingPosition>& positions, double share, uint64_t seed) {
    size_t count = positions.size();
    shuffle_positions(positions.data(), count, derived_seed(seed, SEED_SPLIT));
    // No validation is held out when share is not positive or there are fewer than two positions.
    if (share <= 0 || count < 2) return count;
    // The clamp keeps at least one position on each side: share 0.0001 of 100 rounds to 0 but
    // holds 1.
    size_t held = std::clamp(size_t(std::llround(share * double(count))), size_t(1), count - 1);
    return count - held;
}

// ---- The float model -----------------------------------------------------------

void init_float_network(FloatNetwork& net, uint64_t seed) {
    uint64_t state = derived_seed(seed, SEED_START);
    // The layout is feature weights, feature biases, output weights and then the output bias. The
    // output bias keeps the 0 of this assign.
    net.values.assign(NNUE_PARAMETERS, 0.0f);
    for (size_t i = NNUE_FEATURE_WEIGHTS_AT; i < NNUE_FEATURE_BIASES_AT; i++)
        net.values[i] = random_uniform(state, INIT_FEATURE_RANGE);
    for (size_t i = NNUE_FEATURE_BIASES_AT; i < NNUE_OUTPUT_WEIGHTS_AT; i++) net.values[i] = INIT_BIAS;
    for (size_t i = NNUE_OUTPUT_WEIGHTS_AT; i < NNUE_OUTPUT_BIAS_AT; i++)
        net.values[i] = random_uniform(state, INIT_OUTPUT_RANGE);
}

// Feature rows of the position's pieces, [0] seen by the side to move and
// [1] by the other side; returns how many pieces.
static int position_features(const TrainingPosition& pos, int rows[2][MAX_PIECES]) {
    int pieces[MAX_PIECES], squares[MAX_PIECES], king_sq[2] = {0, 0};
    int count = 0;
    // The loop walks occupied squares upward, in the same order as the nibble packing, so piece
    // `count` sits on squares[count].
    for (U64 b = pos.occupied; b; b &= b - 1, count++) {
        squares[count] = lowest_square(b);
        pieces[count] = (pos.pieces[count >> 1] >> (4 * (count & 1))) & 15;
        if (kind_of(pieces[count]) == KING) king_sq[colour_of(pieces[count])] = squares[count];
    }
    for (int k = 0; k < count; k++) {
        // Each piece gets two feature rows: one from the side to move's view with its king, one
        // from the other side's view with its king.
        rows[0][k] = nnue_feature(pos.side, pieces[k], squares[k], king_sq[pos.side]);
        rows[1][k] = nnue_feature(pos.side ^ 1, pieces[k], squares[k], king_sq[pos.side ^ 1]);
    }
    return count;
}

static void accumulate(const float* __restrict params, const int* rows, int count, float* __restrict acc) {
    // The accumulator starts from the shared feature biases, and each piece's weight row is then
    // added.
    memcpy(acc, params + NNUE_FEATURE_BIASES_AT, H * sizeof(float));
    for (int k = 0; k < count; k++) {
        const float* __restrict row = params + NNUE_FEATURE_WEIGHTS_AT + size_t(rows[k]) * H;
        for (int i = 0; i < H; i++) acc[i] += row[i];
    }
}

static float clipped(float x) { return std::min(std::max(x, 0.0f), 1.0f); }

// The output before NNUE_SCALE, the accumulators left in acc.
static float forward(const float* params, const int rows[2][MAX_PIECES], int count, float acc[2][H]) {
    // Separate lanes let the compiler vectorise the sum. This needs H to be a multiple of
    // SUM_LANES.
    float sums[SUM_LANES] = {};
    for (int view = 0; view < 2; view++) {
        accumulate(params, rows[view], count, acc[view]);
        const float* w = params + NNUE_OUTPUT_WEIGHTS_AT + view * H;
        // The first H output weights belong to the side to move's view, the next H to the other's.
        for (int i = 0; i < H; i += SUM_LANES)
            for (int j = 0; j < SUM_LANES; j++) {
                float h = clipped(acc[view][i + j]);
                // The activation is the square of the accumulator clamped to [0, 1].
                sums[j] += h * h * w[i + j];
            }
    }
    // The result is still in network units; callers multiply by NNUE_SCALE to get centipawns.
    float out = params[NNUE_OUTPUT_BIAS_AT];
    for (float s : sums) out += s;
    return out;
}

double float_evaluate(const FloatNetwork& net, const TrainingPosition& pos) {
    int rows[2][MAX_PIECES];
    alignas(64) float acc[2][H];
    int count = position_features(pos, rows);
    return double(forward(net.values.data(), rows, count, acc)) * NNUE_SCALE;
}

static double sigmoid(double x) { return 1 / (1 + std::exp(-x)); }

// The target in [0, 1] blends the search score's win chance with the game result. With score 200,
// scale 400, wdl 0.3 and a win: 0.7 × sigmoid(0.5) + 0.3 × 1 ≈ 0.736. A position without a score
// uses only its result.
static double target_of(const TrainingPosition& pos, const TrainConfig& config) {
    double result = pos.result * 0.5;
    if (!pos.has_score) return result;
    return (1 - config.wdl) * sigmoid(pos.score / config.scale) + config.wdl * result;
}

// Adds the gradient of the summed squared error over the positions into
// `grad`; returns that sum.
static double add_gradients(const float* params, const TrainingPosition* positions, size_t count,
                            const TrainConfig& config, float* __restrict grad) {
    double loss = 0;
    int rows[2][MAX_PIECES];
    alignas(64) float acc[2][H];
    alignas(64) float delta[2][H];
    for (size_t n = 0; n < count; n++) {
        int pieces = position_features(positions[n], rows);
        double out = forward(params, rows, pieces, acc);
        // The output is turned into centipawns and then into a win chance with the same scale as
        // target_of, so both are compared on one scale.
        double p = sigmoid(out * NNUE_SCALE / config.scale);
        double error = p - target_of(positions[n], config);
        loss += error * error;
        // d(error²)/d(out) = 2·error·p(1−p)·NNUE_SCALE/scale, by the chain rule through the
        // sigmoid.
        float d_out = float(2 * error * p * (1 - p) * NNUE_SCALE / config.scale);

        // The gradients are accumulated, not stored, so the caller must zero `grad` before each
        // batch.
        grad[NNUE_OUTPUT_BIAS_AT] += d_out;
        for (int view = 0; view < 2; view++) {
            const float* w = params + NNUE_OUTPUT_WEIGHTS_AT + view * H;
            float* gw = grad + NNUE_OUTPUT_WEIGHTS_AT + view * H;
            for (int i = 0; i < H; i++) {
                float a = acc[view][i];
                float h = clipped(a);
                // An output weight's gradient is d_out times its unit's activation.
                gw[i] += d_out * h * h;
                // d(h^2)/da = 2h inside (0, 1), zero where the clamp holds it.
                delta[view][i] = a < 1.0f ? d_out * w[i] * 2 * h : 0.0f;
            }
        }
        float* gb = grad + NNUE_FEATURE_BIASES_AT;
        // Both views add into the feature biases, because the two views share one bias vector.
        for (int i = 0; i < H; i++) gb[i] += delta[0][i] + delta[1][i];
        for (int view = 0; view < 2; view++)
            for (int k = 0; k < pieces; k++) {
                float* __restrict row = grad + NNUE_FEATURE_WEIGHTS_AT + size_t(rows[view][k]) * H;
                // Each piece's feature row takes the delta of the view it was read in. A row used
                // in both views gets both deltas.
                for (int i = 0; i < H; i++) row[i] += delta[view][i];
            }
    }
    return loss;
}

// Runs work(t) for t in [0, threads), t = 0 on the calling thread.
template <typename Work>
static void run_threads(int threads, const Work& work) {
    std::vector<std::thread> helpers;
    // Helpers capture `work` by reference. This is sound because every helper is joined before
    // run_threads returns.
    for (int t = 1; t < threads; t++) helpers.emplace_back([&work, t] { work(t); });
    work(0);
    // Thread t's share runs from share_begin(t) to share_begin(t + 1). With 10 items and 3 threads
    // the edges are 0, 3, 6 and 10.
    for (std::thread& helper : helpers) helper.join();
}

// Thread t's share [begin, end) of n items.
static size_t share_begin(size_t n, int t, int threads) { return n * size_t(t) / size_t(threads); }

double network_loss(const FloatNetwork& net, const TrainingPosition* positions, size_t count,
                    const TrainConfig& config) {
    if (count == 0) return 0;
    int threads = std::max(1, config.threads);
    // Each thread sums into its own slot, with no shared writes. The slots are added once all
    // threads have joined.
    std::vector<double> sums(threads, 0.0);
    run_threads(threads, [&](int t) {
        size_t begin = share_begin(count, t, threads), end = share_begin(count, t + 1, threads);
        int rows[2][MAX_PIECES];
        alignas(64) float acc[2][H];
        for (size_t n = begin; n < end; n++) {
            int pieces = position_features(positions[n], rows);
            double p = sigmoid(forward(net.values.data(), rows, pieces, acc) * NNUE_SCALE / config.scale);
            double error = p - target_of(positions[n], config);
            sums[t] += error * error;
        }
    });
    double sum = 0;
    for (double s : sums) sum += s;
    return sum / double(count);
}

// ---- Quantisation and the file -------------------------------------------------

static int16_t quantise16(float w, int factor) {
    // The value is rounded to the nearest step and saturated to ±32767, which also keeps -32768
    // unused.
    return int16_t(std::clamp(std::lround(double(w) * factor), -32767L, 32767L));
}

void quantise_network(const FloatNetwork& net, Network& out) {
    const float* v = net.values.data();
    // Feature weights and biases are scaled by NNUE_QA and output weights by NNUE_QB. The output
    // bias is scaled by their product, to match the bias unit named in correct_output_bias.
    for (size_t i = 0; i < size_t(NNUE_INPUTS) * H; i++)
        out.feature_weights[i] = quantise16(v[NNUE_FEATURE_WEIGHTS_AT + i], NNUE_QA);
    for (int i = 0; i < H; i++) out.feature_biases[i] = quantise16(v[NNUE_FEATURE_BIASES_AT + i], NNUE_QA);
    for (int i = 0; i < 2 * H; i++) out.output_weights[i] = quantise16(v[NNUE_OUTPUT_WEIGHTS_AT + i], NNUE_QB);
    double bias = std::round(double(v[NNUE_OUTPUT_BIAS_AT]) * NNUE_QA * NNUE_QB);
    out.output_bias = int32_t(std::clamp(bias, double(INT32_MIN), double(INT32_MAX)));
}

void dequantise_network(const Network& net, FloatNetwork& out) {
    out.values.assign(NNUE_PARAMETERS, 0.0f);
    float* v = out.values.data();
    for (size_t i = 0; i < size_t(NNUE_INPUTS) * H; i++)
        v[NNUE_FEATURE_WEIGHTS_AT + i] = float(net.feature_weights[i]) / NNUE_QA;
    for (int i = 0; i < H; i++) v[NNUE_FEATURE_BIASES_AT + i] = float(net.feature_biases[i]) / NNUE_QA;
    for (int i = 0; i < 2 * H; i++) v[NNUE_OUTPUT_WEIGHTS_AT + i] = float(net.output_weights[i]) / NNUE_QB;
    v[NNUE_OUTPUT_BIAS_AT] = float(double(net.output_bias) / (double(NNUE_QA) * NNUE_QB));
}

void correct_output_bias(const FloatNetwork& net, Network& quantised, const TrainingPosition* positions,
                         size_t count) {
    if (count == 0) return;
    double sum = 0;
    for (size_t n = 0; n < count; n++)
        sum += float_evaluate(net, positions[n]) - quantised_evaluate(quantised, positions[n]);
    // One unit of the bias is NNUE_SCALE / (QA * QB) centipawns.
    double shift = std::round(sum / double(count) * NNUE_QA * NNUE_QB / NNUE_SCALE);
    // The mean float-minus-quantised gap in centipawns is turned into bias units and added,
    // saturating at the int32 range. No position leaves the bias as it is.
    double bias = std::clamp(double(quantised.output_bias) + shift, double(INT32_MIN), double(INT32_MAX));
    quantised.output_bias = int32_t(bias);
}

int quantised_evaluate(const Network& net, const TrainingPosition& pos) {
    int rows[2][MAX_PIECES];
    int count = position_features(pos, rows);
    int64_t sum = 0;
    for (int view = 0; view < 2; view++) {
        int32_t acc[H];
        // Integer replica of forward. The accumulator is clamped to [0, NNUE_QA] and squared in 64
        // bits, so QA² times a 16-bit weight cannot overflow.
        for (int i = 0; i < H; i++) acc[i] = net.feature_biases[i];
        for (int k = 0; k < count; k++)
            for (int i = 0; i < H; i++) acc[i] += net.feature_weights[rows[view][k] * H + i];
        for (int i = 0; i < H; i++) {
            int64_t a = std::clamp(acc[i], 0, NNUE_QA);
            sum += a * a * net.output_weights[view * H + i];
        }
    }
    // nnue_score turns the summed products and the output bias into the engine's centipawn score.
    return nnue_score(sum, net.output_bias);
}

static void put_le(std::string& bytes, uint64_t value, int size) {
    for (int i = 0; i < size; i++) bytes.push_back(char((value >> (8 * i)) & 0xFF));
}

std::string network_file_bytes(const Network& net) {
    // The file starts with the 8-byte magic, followed by the version and hidden width as 32-bit
    // little-endian words.
    std::string bytes(NNUE_MAGIC, 8);
    bytes.reserve(NNUE_FILE_SIZE);
    put_le(bytes, NNUE_VERSION, 4);
    put_le(bytes, uint32_t(H), 4);
    // The king-bucket count is written only when this build's header is longer than 16 bytes.
    if (NNUE_HEADER_SIZE > 16) put_le(bytes, uint32_t(NNUE_KING_BUCKETS), 4);
    // Weights are written as their 16-bit two's-complement patterns, low byte first, in the layout
    // order of Network.
    for (int16_t w : net.feature_weights) put_le(bytes, uint16_t(w), 2);
    for (int16_t b : net.feature_biases) put_le(bytes, uint16_t(b), 2);
    for (int16_t w : net.output_weights) put_le(bytes, uint16_t(w), 2);
    put_le(bytes, uint32_t(net.output_bias), 4);
    return bytes;
}

bool write_network_file(const char* path, const Network& net) {
    return write_file_atomically(path, network_file_bytes(net));
}

// The file's first `limit` bytes at most; false when it cannot be read.
static bool read_file_start(const char* path, size_t limit, std::string& bytes) {
    FILE* in = fopen(path, "rb");
    if (!in) return false;
    bytes.assign(limit, '\0');
    // A short file yields fewer bytes. `bytes` is cut to what was read, and only a stream error
    // counts as failure.
    size_t got = fread(&bytes[0], 1, limit, in);
    bool failed = ferror(in);
    fclose(in);
    bytes.resize(got);
    return !failed;
}

bool read_network_file(const char* path, Network& net, std::string* why) {
    std::string bytes;
    // One byte more than a network takes, so that a longer file is refused.
    if (!read_file_start(path, NNUE_FILE_SIZE + 1, bytes)) {
        *why = "cannot read it";
        return false;
    }
    return nnue_read(net, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), why);
}

QuantisationGap quantisation_gap(const FloatNetwork& net, const Network& quantised,
                                 const TrainingPosition* positions, size_t count) {
    // The mean and the largest absolute difference, in centipawns, between the float and the
    // quantised evaluation. Both are 0 for no positions.
    QuantisationGap gap = {0, 0};
    for (size_t n = 0; n < count; n++) {
        double d = std::fabs(float_evaluate(net, positions[n]) - quantised_evaluate(quantised, positions[n]));
        gap.mean += d;
        gap.max = std::max(gap.max, d);
    }
    if (count) gap.mean /= double(count);
    return gap;
}

// ---- Checkpoints ---------------------------------------------------------------

void init_training_state(TrainingState& state, uint64_t seed) {
    init_float_network(state.net, seed);
    state.moment1.assign(NNUE_PARAMETERS, 0.0f);
    state.moment2.assign(NNUE_PARAMETERS, 0.0f);
    state.steps = 0;
    state.epochs_done = 0;
    state.output_bias_shift = 0;
}

void training_state_from_network(const Network& net, TrainingState& state) {
    // The seed-0 weights are overwritten at once by the file's values. The moments and counters
    // stay at zero, as at a fresh start.
    init_training_state(state, 0);
    dequantise_network(net, state.net);
}

void checkpoint_network(const TrainingState& state, Network& out) {
    quantise_network(state.net, out);
    // The stored shift is added in 64 bits and then saturated, so a large shift cannot wrap the
    // int32 bias.
    int64_t bias = int64_t(out.output_bias) + state.output_bias_shift;
    out.output_bias = int32_t(std::clamp<int64_t>(bias, INT32_MIN, INT32_MAX));
}

static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4, "checkpoints hold IEEE 754 floats");

static uint64_t get_le(const unsigned char* p, int size) {
    uint64_t value = 0;
    for (int i = 0; i < size; i++) value |= uint64_t(p[i]) << (8 * i);
    return value;
}

std::string training_state_bytes(const TrainingState& state) {
    // Layout: magic(8), version@8, inputs@12, hidden@16, epochs@20, bias shift@24, steps@28 (8
    // bytes). Then the weights, the first moments and the second moments, each as parameters_of
    // 32-bit little-endian float patterns.
    std::string bytes(CHECKPOINT_MAGIC, 8);
    bytes.reserve(CHECKPOINT_SIZE);
    put_le(bytes, CHECKPOINT_VERSION, 4);
    put_le(bytes, NNUE_INPUTS, 4);
    put_le(bytes, H, 4);
    put_le(bytes, uint32_t(state.epochs_done), 4);
    // The signed shift is stored as its 32-bit pattern. read_checkpoint turns it back into a
    // signed value.
    put_le(bytes, uint32_t(state.output_bias_shift), 4);
    put_le(bytes, state.steps, 8);
    for (const std::vector<float>* v : {&state.net.values, &state.moment1, &state.moment2})
        for (float f : *v) {
            uint32_t word;
            memcpy(&word, &f, 4);
            put_le(bytes, word, 4);
        }
    return bytes;
}

bool save_training_state(const char* path, const TrainingState& state) {
    return write_file_atomically(path, training_state_bytes(state));
}

// A checkpoint's input count and hidden width.
struct CheckpointShape {
    uint32_t inputs, hidden;
};
constexpr CheckpointShape OWN_SHAPE = {uint32_t(NNUE_INPUTS), uint32_t(H)};

// Parameters of a network of that shape, and the size of its checkpoint.
static size_t parameters_of(CheckpointShape shape) {
    // Feature weights (inputs × hidden), then the biases and two views of output weights (3 ×
    // hidden), then one output bias. For 10 inputs and 4 hidden this is 40 + 12 + 1 = 53.
    return size_t(shape.inputs) * shape.hidden + 3 * size_t(shape.hidden) + 1;
}
// Three float arrays of that many parameters follow the header: 53 parameters take 636 bytes after
// it.
static size_t checkpoint_size_of(CheckpointShape shape) { return CHECKPOINT_HEADER + 3 * parameters_of(shape) * 4; }

// The checkpoint's shape from its header; {0, 0} when the bytes are not a
// checkpoint header of this version.
static CheckpointShape checkpoint_shape(const unsigned char* data, size_t size) {
    // Only the magic and version are checked here. Sizes and values are left to read_checkpoint.
    if (size < CHECKPOINT_HEADER || memcmp(data, CHECKPOINT_MAGIC, 8) != 0) return {0, 0};
    if (get_le(data + 8, 4) != CHECKPOINT_VERSION) return {0, 0};
    return {uint32_t(get_le(data + 12, 4)), uint32_t(get_le(data + 16, 4))};
}

// Reads a checkpoint of the given shape into state, whose arrays then hold
// parameters_of(shape) values each.
static bool read_checkpoint(const unsigned char* data, size_t size, CheckpointShape shape, TrainingState& state,
                            std::string* why) {
    char text[160];
    auto refuse = [&](const char* reason) {
        *why = reason;
        return false;
    };
    if (size < 12 || memcmp(data, CHECKPOINT_MAGIC, 8) != 0) return refuse("not a checkpoint of this trainer");
    uint32_t version = uint32_t(get_le(data + 8, 4));
    // The version word is checked against the old width first, so that old files get their own
    // message.
    if (version == LEGACY_CHECKPOINT_HIDDEN)
        return refuse("a checkpoint of the trainer before version 1 (its machine's byte order, no version)");
    if (version != CHECKPOINT_VERSION) {
        snprintf(text, sizeof text, "checkpoint version %u, this trainer reads version %u", unsigned(version),
                 unsigned(CHECKPOINT_VERSION));
        return refuse(text);
    }
    if (size < CHECKPOINT_HEADER) return refuse("cut short in its header");
    uint32_t inputs = uint32_t(get_le(data + 12, 4)), file_hidden = uint32_t(get_le(data + 16, 4));
    if (inputs != shape.inputs || file_hidden != shape.hidden) {
        snprintf(text, sizeof text, "hidden layer of %u (%u inputs), this build expects %u (%u inputs)",
                 unsigned(file_hidden), unsigned(inputs), unsigned(shape.hidden), unsigned(shape.inputs));
        return refuse(text);
    }
    // Any size but the exact one is refused. Callers read one byte past the expected size, so a
    // longer file shows up here as larger.
    const size_t parameters = parameters_of(shape), expected = checkpoint_size_of(shape);
    if (size != expected) {
        if (size > expected)  // a file is read one byte past the size: its length is not known
            snprintf(text, sizeof text, "wrong size: more than the %zu bytes of a checkpoint of this shape",
                     expected);
        else
            snprintf(text, sizeof text, "wrong size: %zu bytes, a checkpoint of this shape has %zu", size, expected);
        return refuse(text);
    }
    uint32_t epochs = uint32_t(get_le(data + 20, 4));
    // The epoch count must fit the int it is stored in.
    if (epochs > uint32_t(INT32_MAX)) return refuse("epoch count out of range");
    std::vector<float> arrays[3];
    const char* names[3] = {"weight", "first moment", "second moment"};
    const unsigned char* p = data + CHECKPOINT_HEADER;
    for (int a = 0; a < 3; a++) {
        arrays[a].resize(parameters);
        for (size_t i = 0; i < parameters; i++, p += 4) {
            uint32_t word = uint32_t(get_le(p, 4));
            memcpy(&arrays[a][i], &word, 4);
            // A single NaN or infinity refuses the whole file. `state` is only written after all
            // three arrays have passed.
            if (!std::isfinite(arrays[a][i])) {
                snprintf(text, sizeof text, "%s %zu is not a finite number", names[a], i);
                return refuse(text);
            }
        }
    }
    state.epochs_done = int(epochs);
    // The stored word is read back as a signed shift.
    state.output_bias_shift = int32_t(uint32_t(get_le(data + 24, 4)));
    state.steps = get_le(data + 28, 8);
    state.net.values = std::move(arrays[0]);
    state.moment1 = std::move(arrays[1]);
    state.moment2 = std::move(arrays[2]);
    return true;
}

bool read_training_state(const unsigned char* data, size_t size, TrainingState& state, std::string* why) {
    return read_checkpoint(data, size, OWN_SHAPE, state, why);
}

bool load_training_state(const char* path, TrainingState& state, std::string* why) {
    std::string bytes;
    // One byte more than a checkpoint takes, so that a longer file is refused.
    if (!read_file_start(path, CHECKPOINT_SIZE + 1, bytes)) {
        *why = "cannot read it";
        return false;
    }
    return read_training_state(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), state, why);
}

void widen_network(const std::vector<float>& narrow, int inputs, int hidden, FloatNetwork& net) {
    const size_t h = size_t(hidden);
    const size_t narrow_biases = size_t(inputs) * h, narrow_output = narrow_biases + h;
    // Every input row of this build copies the narrow row input % inputs, so a table without king
    // buckets is repeated across them. Columns from hidden to H keep the values `net` already
    // held.
    for (size_t input = 0; input < size_t(NNUE_INPUTS); input++)
        std::copy_n(&narrow[(input % size_t(inputs)) * h], h, &net.values[NNUE_FEATURE_WEIGHTS_AT + input * H]);
    std::copy_n(&narrow[narrow_biases], h, &net.values[NNUE_FEATURE_BIASES_AT]);
    for (size_t half = 0; half < 2; half++) {
        float* out = &net.values[NNUE_OUTPUT_WEIGHTS_AT + half * H];
        std::copy_n(&narrow[narrow_output + half * h], h, out);
        // The added hidden units get zero output weights, so at first the widened network scores
        // as the narrow one. Their feature rows then get zero gradient (delta has w = 0) until
        // their output weights move.
        std::fill(out + h, out + H, 0.0f);
    }
    // The output bias follows the narrow net's two views of output weights.
    net.values[NNUE_OUTPUT_BIAS_AT] = narrow[narrow_output + 2 * h];
}

bool load_start_weights(const char* path, FloatNetwork& net, std::string* why) {
    std::string header;
    if (!read_file_start(path, CHECKPOINT_HEADER, header)) {
        *why = "cannot read it";
        return false;
    }
    if (header.compare(0, 8, std::string(CHECKPOINT_MAGIC, 8)) == 0) {
        // A narrower network's checkpoint, or one without king buckets, is
        // widened; any other is read as one of this build's shape, which
        // names what is wrong with it.
        CheckpointShape shape = checkpoint_shape(reinterpret_cast<const unsigned char*>(header.data()), header.size());
        // Only a shape that can be widened is kept: a hidden width of 1 to H, and either this
        // build's inputs or NNUE_PIECE_SQUARES inputs. Any other is read as this build's shape, so
        // that read_checkpoint reports the mismatch.
        if (shape.hidden == 0 || shape.hidden > uint32_t(H) ||
            (shape.inputs != uint32_t(NNUE_INPUTS) && shape.inputs != uint32_t(NNUE_PIECE_SQUARES)))
            shape = OWN_SHAPE;
        std::string bytes;
        TrainingState state;
        // One byte past the expected size is read, so read_checkpoint can tell a longer file.
        if (!read_file_start(path, checkpoint_size_of(shape) + 1, bytes)) {
            *why = "cannot read it";
            return false;
        }
        if (!read_checkpoint(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), shape, state, why))
            return false;
        if (shape.inputs == OWN_SHAPE.inputs && shape.hidden == OWN_SHAPE.hidden) {
            net = std::move(state.net);
        } else {
            // Widening leaves some of net's values untouched, so an empty net is first filled with
            // the default start.
            if (net.values.size() != NNUE_PARAMETERS) init_float_network(net, DEFAULT_SEED);
            widen_network(state.net.values, int(shape.inputs), int(shape.hidden), net);
        }
        return true;
    }
    // Anything without the checkpoint magic is read as a quantised network file. The Network lives
    // on the heap.
    std::unique_ptr<Network> file = std::make_unique<Network>();
    if (!read_network_file(path, *file, why)) return false;
    dequantise_network(*file, net);
    return true;
}

// ---- Training ------------------------------------------------------------------

TrainConfig default_train_config() {
    return TrainConfig{DEFAULT_EPOCHS, DEFAULT_BATCH, DEFAULT_RATE, DEFAULT_RATE_DROP, DEFAULT_RATE_STEP,
                       DEFAULT_SCALE, DEFAULT_WDL, DEFAULT_THREADS, DEFAULT_SEED};
}

double epoch_rate(const TrainConfig& config, int epoch) {
    // The rate drops by rate_drop every rate_step epochs. With 0.001, 0.3 and 4, epochs 0–3 use
    // 0.001, 4–7 use 0.0003 and 8–9 use 0.00009. A rate_step of 0 or less keeps the rate fixed.
    return config.rate_step > 0 ? config.rate * std::pow(config.rate_drop, epoch / config.rate_step) : config.rate;
}

static float clip_of(size_t parameter) {
    // Feature weights and biases are bounded by NNUE_FEATURE_CLIP and output weights by
    // NNUE_OUTPUT_CLIP. The output bias is unbounded. This relies on the layout order.
    return parameter < NNUE_OUTPUT_WEIGHTS_AT  ? NNUE_FEATURE_CLIP
           : parameter < NNUE_OUTPUT_BIAS_AT ? NNUE_OUTPUT_CLIP
                                             : INFINITY;
}

// One Adam step over parameters [begin, end) with the mean of the threads' gradients.
static void adam_step(TrainingState& state, const std::vector<std::vector<float>>& grads, size_t begin,
                      size_t end, double rate, float inverse_count) {
    // steps has already been incremented for this batch, so the first step uses 1.
    const float step = float(adam_rate(rate, double(state.steps)));
    float* w = state.net.values.data();
    float* m = state.moment1.data();
    float* v = state.moment2.data();
    for (size_t i = begin; i < end; i++) {
        float g = 0;
        // The per-thread gradients are summed and multiplied by 1/count, giving the mean over the
        // whole batch.
        for (const std::vector<float>& grad : grads) g += grad[i];
        g *= inverse_count;
        float clip = clip_of(i);
        // The updated weight is clamped to its section's bound.
        w[i] = std::clamp(w[i] - adam_change(m[i], v[i], g, step), -clip, clip);
    }
}

std::vector<EpochReport> train_network(TrainingState& state, TrainingPosition* train, size_t train_count,
                                       const TrainingPosition* validation, size_t validation_count,
                                       const TrainConfig& config, EpochHook after_epoch, void* context) {
    std::vector<EpochReport> reports;
    const int threads = std::max(1, config.threads);
    const size_t batch_size = std::max<size_t>(1, config.batch_size);
    // One full-size gradient buffer per thread, reused for every batch.
    std::vector<std::vector<float>> grads(threads, std::vector<float>(NNUE_PARAMETERS));
    std::vector<double> losses(threads);
    // A resumed run sees the orders the epochs before it saw.
    for (int epoch = 0; epoch < state.epochs_done; epoch++)
        shuffle_positions(train, train_count, derived_seed(config.seed, SEED_EPOCH + uint64_t(epoch)));

    // A resumed run starts at the first epoch not done and stops at config.epochs. If epochs_done
    // already reaches it, no epoch runs.
    for (int epoch = state.epochs_done; epoch < config.epochs; epoch++) {
        int64_t start_ms = now_ms();
        // The shuffle permutes the already shuffled array. Epoch e's order therefore depends on
        // every earlier shuffle, which is why resuming first replays them.
        shuffle_positions(train, train_count, derived_seed(config.seed, SEED_EPOCH + uint64_t(epoch)));
        const double rate = epoch_rate(config, epoch);
        double loss_sum = 0;
        // The last batch may be short: 100 positions in batches of 30 give 30, 30, 30 and 10.
        for (size_t first = 0; first < train_count; first += batch_size) {
            const size_t count = std::min(batch_size, train_count - first);
            run_threads(threads, [&](int t) {
                // Each thread zeroes its own buffer and adds the gradients of its slice of the
                // batch.
                size_t begin = share_begin(count, t, threads), end = share_begin(count, t + 1, threads);
                std::fill(grads[t].begin(), grads[t].end(), 0.0f);
                losses[t] = add_gradients(state.net.values.data(), train + first + begin, end - begin, config,
                                          grads[t].data());
            });
            for (double loss : losses) loss_sum += loss;
            state.steps++;
            run_threads(threads, [&](int t) {
                // Parameter shares start on multiples of ADAM_ALIGN, and the last thread takes the
                // remainder. With 100 parameters, ADAM_ALIGN 16 and 2 threads, the edges are 0, 48
                // and 100.
                auto edge = [&](int k) {
                    return k == threads ? NNUE_PARAMETERS
                                        : share_begin(NNUE_PARAMETERS / ADAM_ALIGN, k, threads) * ADAM_ALIGN;
                };
                // The Adam step runs only after all gradient threads have joined, and each thread
                // updates a disjoint range.
                adam_step(state, grads, edge(t), edge(t + 1), rate, 1.0f / float(count));
            });
        }
        // The time is floored at one millisecond, so positions_per_second never divides by zero.
        double seconds = std::max(1e-3, double(now_ms() - start_ms) / 1000);
        // epochs_done is updated before the hook, so a checkpoint saved there resumes at the next
        // epoch.
        state.epochs_done = epoch + 1;
        EpochReport report;
        report.epoch = epoch + 1;
        report.rate = rate;
        // The training loss is the mean squared error over the epoch, summed while the weights
        // changed from batch to batch.
        report.train_loss = train_count ? loss_sum / double(train_count) : 0;
        report.positions_per_second = double(train_count) / seconds;
        // Validation uses the end-of-epoch weights; network_loss gives 0 when there are no
        // validation positions.
        report.validation_loss = network_loss(state.net, validation, validation_count, config);
        reports.push_back(report);
        if (after_epoch) after_epoch(report, state, context);
    }
    return reports;
}
