// The evaluation network: reading it, the accumulators and the output.
#include "nnue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "attacks.h"
#include "nnue_simd.h"

// The network built into the binary (generated from the committed file at
// build time); size 0 when the build has none.
extern const unsigned char nnue_builtin_data[];
extern const size_t nnue_builtin_size;

Network nnue_network;
bool nnue_enabled = false;
static std::string source_name;

static uint32_t read_u32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

static void read_i16(int16_t* to, const unsigned char*& p, size_t count) {
    for (size_t i = 0; i < count; i++, p += 2) to[i] = int16_t(uint16_t(p[0] | p[1] << 8));
}

bool nnue_check_weights(const Network& net, std::string* why) {
    char text[160];
    auto refuse = [&](const char* what, long long value, long long limit, const char* where) {
        snprintf(text, sizeof text, "%s %lld%s outside +-%lld", what, value, where, limit);
        if (why) *why = text;
        return false;
    };
    char where[64];
    for (size_t i = 0; i < size_t(NNUE_INPUTS) * NNUE_HIDDEN; i++)
        if (std::abs(net.feature_weights[i]) > NNUE_FEATURE_LIMIT) {
            snprintf(where, sizeof where, " (input %zu, unit %zu)", i / NNUE_HIDDEN, i % NNUE_HIDDEN);
            return refuse("feature weight", net.feature_weights[i], NNUE_FEATURE_LIMIT, where);
        }
    for (int i = 0; i < NNUE_HIDDEN; i++)
        if (std::abs(net.feature_biases[i]) > NNUE_FEATURE_LIMIT) {
            snprintf(where, sizeof where, " (unit %d)", i);
            return refuse("feature bias", net.feature_biases[i], NNUE_FEATURE_LIMIT, where);
        }
    for (int i = 0; i < 2 * NNUE_HIDDEN; i++)
        if (std::abs(net.output_weights[i]) > NNUE_OUTPUT_LIMIT) {
            snprintf(where, sizeof where, " (unit %d, %s view)", i % NNUE_HIDDEN,
                     i < NNUE_HIDDEN ? "side to move's" : "other side's");
            return refuse("output weight", net.output_weights[i], NNUE_OUTPUT_LIMIT, where);
        }
    if (std::llabs(net.output_bias) > NNUE_OUTPUT_BIAS_LIMIT)
        return refuse("output bias", net.output_bias, NNUE_OUTPUT_BIAS_LIMIT, "");
    return true;
}

bool nnue_read(Network& net, const unsigned char* data, size_t size, std::string* why) {
    char text[160];
    auto refuse = [&](const char* reason) {
        if (why) *why = reason;
        return false;
    };
    if (size < 16 || memcmp(data, NNUE_MAGIC, 8) != 0) return refuse("not a Brik network");
    if (uint32_t version = read_u32(data + 8); version != NNUE_VERSION) {
        snprintf(text, sizeof text, "network version %u, this build reads version %u", unsigned(version),
                 unsigned(NNUE_VERSION));
        return refuse(text);
    }
    if (uint32_t hidden = read_u32(data + 12); hidden != uint32_t(NNUE_HIDDEN)) {
        snprintf(text, sizeof text, "hidden layer of %u, this build expects %d (%d inputs)", unsigned(hidden),
                 NNUE_HIDDEN, NNUE_INPUTS);
        return refuse(text);
    }
    if (NNUE_HEADER_SIZE > 16) {
        if (size < NNUE_HEADER_SIZE) return refuse("cut short in its header");
        if (uint32_t buckets = read_u32(data + 16); buckets != uint32_t(NNUE_KING_BUCKETS)) {
            snprintf(text, sizeof text, "%u king buckets, this build expects %d", unsigned(buckets),
                     NNUE_KING_BUCKETS);
            return refuse(text);
        }
    }
    if (size != NNUE_FILE_SIZE) {
        // A long file is read only one chunk past the expected size: its length is not known.
        if (size > NNUE_FILE_SIZE)
            snprintf(text, sizeof text, "wrong file size: more than the %zu bytes of a network of this shape",
                     NNUE_FILE_SIZE);
        else
            snprintf(text, sizeof text, "wrong file size: %zu bytes, a network of this shape has %zu", size,
                     NNUE_FILE_SIZE);
        return refuse(text);
    }
    const unsigned char* p = data + NNUE_HEADER_SIZE;
    Network* read = new Network;  // large: keep it off the stack
    read_i16(read->feature_weights, p, size_t(NNUE_INPUTS) * NNUE_HIDDEN);
    read_i16(read->feature_biases, p, NNUE_HIDDEN);
    read_i16(read->output_weights, p, 2 * NNUE_HIDDEN);
    read->output_bias = int32_t(read_u32(p));
    bool usable = nnue_check_weights(*read, why);
    if (usable) net = *read;
    delete read;
    return usable;
}

bool nnue_use_builtin() {
    bool present = nnue_builtin_size && nnue_read(nnue_network, nnue_builtin_data, nnue_builtin_size, nullptr);
    source_name = present ? "built-in" : "";
    return present;
}

bool nnue_load_file(const char* path, std::string* why) {
    FILE* f = fopen(path, "rb");
    if (!f) {
        if (why) *why = "cannot open the file";
        return false;
    }
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    size_t n;
    // Read one past the expected size at most: a longer file is refused anyway.
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0 && bytes.size() <= NNUE_FILE_SIZE)
        bytes.insert(bytes.end(), buffer, buffer + n);
    bool failed = ferror(f);
    fclose(f);
    if (failed) {
        if (why) *why = "cannot read the file";
        return false;
    }
    if (!nnue_read(nnue_network, bytes.data(), bytes.size(), why)) return false;
    source_name = path;
    return true;
}

const std::string& nnue_source() { return source_name; }

// ---- Accumulators -----------------------------------------------------------

static inline const int16_t* weights_of(const Network& net, int perspective, int piece_square, int king_sq) {
    return net.feature_weights +
           size_t(nnue_feature(perspective, piece_square >> 6, piece_square & 63, king_sq)) * NNUE_HIDDEN;
}

static inline int king_square(const BoardState& board, int side) {
    return lowest_square(board.pieces[make_piece(KING, side)]);
}

void nnue_refresh(const Network& net, const BoardState& board, Accumulator& acc) {
    for (int perspective = BLACK; perspective <= WHITE; perspective++) {
        int16_t* v = acc.values[perspective];
        const int king_sq = king_square(board, perspective);
        memcpy(v, net.feature_biases, sizeof net.feature_biases);
        for (int piece = 0; piece < 12; piece++)
            for (U64 b = board.pieces[piece]; b; b &= b - 1) {
                const int16_t* w = weights_of(net, perspective, piece * 64 + lowest_square(b), king_sq);
                nnue_update<0, 1>(v, v, nullptr, &w, NNUE_HIDDEN);
            }
    }
}

// Whether the move the changes note took a king to another bucket of its own
// view: every input of that view changes, and only a refresh can follow it.
static bool changes_king_bucket(const PieceChanges& changes) {
    if (NNUE_KING_BUCKETS == 1) return false;
    for (int i = 0; i < changes.removed_count; i++) {
        const int piece = changes.removed[i] >> 6;
        if (kind_of(piece) != KING) continue;
        const int flip = colour_of(piece) == WHITE ? 0 : 56, from = (changes.removed[i] & 63) ^ flip;
        for (int j = 0; j < changes.added_count; j++)
            if (changes.added[j] >> 6 == piece)
                return nnue_king_bucket(from) != nnue_king_bucket((changes.added[j] & 63) ^ flip);
    }
    return false;
}

// acc = prev with the changes make noted; the kings stand in the buckets of
// king_sq (each view's own) before and after.
static void apply_changes(const Network& net, const Accumulator& prev, const PieceChanges& changes, Accumulator& acc,
                          const int king_sq[2]) {
    for (int perspective = BLACK; perspective <= WHITE; perspective++) {
        const int16_t* from = prev.values[perspective];
        int16_t* v = acc.values[perspective];
        const int16_t* sub[2];
        const int16_t* add[2];
        for (int i = 0; i < changes.removed_count; i++)
            sub[i] = weights_of(net, perspective, changes.removed[i], king_sq[perspective]);
        for (int i = 0; i < changes.added_count; i++)
            add[i] = weights_of(net, perspective, changes.added[i], king_sq[perspective]);
        // The common shapes in one pass each: a move, a capture, castling.
        if (changes.removed_count == 1 && changes.added_count == 1) {
            nnue_update<1, 1>(v, from, sub, add, NNUE_HIDDEN);
        } else if (changes.removed_count == 2 && changes.added_count == 1) {
            nnue_update<2, 1>(v, from, sub, add, NNUE_HIDDEN);
        } else if (changes.removed_count == 2 && changes.added_count == 2) {
            nnue_update<2, 2>(v, from, sub, add, NNUE_HIDDEN);
        } else {  // a null move
            memcpy(v, from, sizeof acc.values[perspective]);
        }
    }
}

// ---- Output -----------------------------------------------------------------

// Each view's 32-bit lanes stay exact: at most NNUE_HIDDEN / 8 terms of
// QA * QA * NNUE_OUTPUT_LIMIT each.
static_assert(int64_t(NNUE_HIDDEN / 8) * NNUE_QA * NNUE_QA * NNUE_OUTPUT_LIMIT <= INT32_MAX);
static_assert(NNUE_HIDDEN % 32 == 0);

static inline int64_t screlu_dot(const int16_t* a, const int16_t* w) {
    return nnue_screlu_dot(a, w, NNUE_HIDDEN, NNUE_QA);
}

int nnue_output(const Network& net, const Accumulator& acc, int side) {
    int64_t sum = screlu_dot(acc.values[side], net.output_weights) +
                  screlu_dot(acc.values[side ^ 1], net.output_weights + NNUE_HIDDEN);
    return nnue_score(sum, net.output_bias);
}

int nnue_evaluate(const Network& net, const Position& pos, const PlyRecord* rec, AccumulatorStack* stack) {
    if (!stack) {
        Accumulator fresh;
        nnue_refresh(net, pos.board, fresh);
        return nnue_output(net, fresh, pos.board.side);
    }
    // Back to the nearest record whose values are known or can be computed
    // from the board, then forward applying each move's changes. No king
    // changes bucket on the way, so today's kings give every step's buckets.
    const PlyRecord* first = &pos.records[0];
    const PlyRecord* r = rec;
    while (!accumulator_current(accumulator_of(*stack, pos, r), r) && r->changes.noted &&
           !changes_king_bucket(r->changes) && r != first)
        r--;
    Accumulator& acc = accumulator_of(*stack, pos, rec);
    if (!accumulator_current(accumulator_of(*stack, pos, r), r)) {
        nnue_refresh(net, pos.board, acc);  // only the current board is at hand
    } else {
        const int king_sq[2] = {king_square(pos.board, BLACK), king_square(pos.board, WHITE)};
        for (; r != rec; r++) {
            Accumulator& next = accumulator_of(*stack, pos, r + 1);
            apply_changes(net, accumulator_of(*stack, pos, r), (r + 1)->changes, next, king_sq);
            next.serial = (r + 1)->serial;
        }
    }
    acc.serial = rec->serial;
    return nnue_output(net, acc, pos.board.side);
}
