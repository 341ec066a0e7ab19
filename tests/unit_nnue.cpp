// The network's accumulators: make notes what each move takes off and puts
// on, the evaluation applies the notes only when it needs a score, and the
// result must always equal a refresh from the board. Checked with a random
// network, so that every input and hidden unit counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "attacks.h"
#include "movegen.h"
#include "nnue_simd.h"
#include "test_support.h"

namespace {

// The score by the plain formula, from a fresh refresh, clamped as every
// network score is (a random network of 512 units or more may pass the clamp).
int reference_score(const Position& pos) {
    static Accumulator fresh;
    nnue_refresh(nnue_network, pos.board, fresh);
    const int side = pos.board.side;
    int64_t sum = 0;
    for (int half = 0; half < 2; half++) {
        const int16_t* a = fresh.values[half ? side ^ 1 : side];
        for (int i = 0; i < NNUE_HIDDEN; i++) {
            int64_t x = a[i] < 0 ? 0 : a[i] > NNUE_QA ? NNUE_QA : a[i];
            sum += x * x * nnue_network.output_weights[half * NNUE_HIDDEN + i];
        }
    }
    int64_t cp = (sum / NNUE_QA + nnue_network.output_bias) * NNUE_SCALE / (NNUE_QA * NNUE_QB);
    return int(std::clamp<int64_t>(cp, -NNUE_SCORE_LIMIT, NNUE_SCORE_LIMIT));
}

struct Report {
    int checked = 0;
    int failures = 0;
    std::string first;
    std::unique_ptr<AccumulatorStack> stack = std::make_unique<AccumulatorStack>();  // of test_pos()
};

// Evaluates rec (applying whatever changes are pending) and compares its
// accumulators and score with a refresh.
void check(Position& pos, const PlyRecord* rec, Report& report, const char* where) {
    int score = nnue_evaluate(nnue_network, pos, rec, report.stack.get());
    static Accumulator fresh;
    nnue_refresh(nnue_network, pos.board, fresh);
    report.checked++;
    const Accumulator& acc = accumulator_of(*report.stack, pos, rec);
    bool same = accumulator_current(acc, rec) && memcmp(fresh.values, acc.values, sizeof fresh.values) == 0 &&
                score == reference_score(pos);
    if (!same && report.failures++ == 0)
        report.first = std::string(where) + " at " + position_to_fen(pos, rec);
}

uint64_t next_random(uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

// Every move `depth` plies deep. Leaves are always evaluated; inner nodes
// only now and then, so that changes of two or three moves pile up before
// they are applied.
void walk(Position& pos, PlyRecord* rec, int depth, uint64_t& rng, Report& report) {
    update_check_info(pos, rec);
    generate_moves(pos, rec);
    PlyRecord* next = rec->next;
    for (int i = 0; i < rec->move_count; i++) {
        if (!make_move(pos, i, rec, next)) continue;
        if (depth == 1 || next_random(rng) % 3 == 0) check(pos, next, report, "after a move");
        if (depth > 1) walk(pos, next, depth - 1, rng, report);
        unmake_move(pos, i, rec);
        if (next_random(rng) % 7 == 0) check(pos, rec, report, "after unmake");
    }
}

}  // namespace

TEST(Accumulators, EveryMoveOfThePerftTablesMatchesARefresh) {
    RandomNetwork network(1);
    Position& pos = test_pos();
    uint64_t rng = 0x1234567;
    for (bool chess960 : {false, true}) {
        for (const PerftCase& c : chess960 ? load_perft960_table() : load_perft_table()) {
            SCOPED_TRACE(c.name + ": " + c.fen);
            PlyRecord* root = setup_position(c.fen.c_str(), chess960);
            Report report;
            check(pos, root, report, "at the root");
            walk(pos, root, 2, rng, report);
            EXPECT_EQ(report.failures, 0) << report.first;
            EXPECT_GT(report.checked, 0);
        }
    }
}

// Long random lines with null moves among them, evaluated at random plies on
// the way out and on the way back.
TEST(Accumulators, RandomGamesWithNullMovesMatchARefresh) {
    RandomNetwork network(2);
    Position& pos = test_pos();
    uint64_t rng = 0xC0FFEE;
    const char* starts[] = {START_FEN, "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",
                            "4k3/8/8/PpP5/8/8/8/4K3 w - b6 0 1"};
    for (int game = 0; game < 30; game++) {
        const char* fen = starts[game % 3];
        PlyRecord* rec = setup_position(fen);
        Report report;
        PlyRecord* line[MAX_PLY + 1];
        int made[MAX_PLY + 1];  // move index, -1 for a null move
        int ply = 0;
        while (ply < MAX_PLY - 10) {
            update_check_info(pos, rec);
            if (!rec->check_count && next_random(rng) % 10 == 0) {
                make_null_move(pos, rec, rec->next);
                made[ply] = -1;
            } else {
                int legal = generate_legal_moves(pos, rec);
                if (!legal) break;
                made[ply] = int(next_random(rng) % uint64_t(legal));
                ASSERT_TRUE(make_move(pos, made[ply], rec, rec->next));
            }
            line[ply++] = rec;
            rec = rec->next;
            if (next_random(rng) % 4 == 0) check(pos, rec, report, "on the way out");
        }
        check(pos, rec, report, "at the end of the line");
        while (ply > 0) {
            rec = line[--ply];
            if (made[ply] < 0) unmake_null_move(pos, rec);
            else unmake_move(pos, made[ply], rec);
            if (next_random(rng) % 4 == 0) check(pos, rec, report, "on the way back");
        }
        EXPECT_EQ(report.failures, 0) << "game " << game << ": " << report.first;
    }
}

// A game move is made into the record it starts from: that record's values
// are gone, and the next evaluation refreshes them.
TEST(Accumulators, GameMovesIntoTheRootRecordRefresh) {
    RandomNetwork network(3);
    Position& pos = test_pos();
    PlyRecord* root = setup_position(START_FEN);
    Report report;
    check(pos, root, report, "at the start");
    apply_move_list(pos, "e2e4 e7e5 g1f3 b8c6 f1b5 a7a6 e1g1", root);
    EXPECT_FALSE(accumulator_current(accumulator_of(*report.stack, pos, root), root));
    check(pos, root, report, "after the game moves");
    EXPECT_EQ(report.failures, 0) << report.first;
}

// ---- The vector kernels against the plain ones -----------------------------------
// Bit for bit, on values at and past every edge the network allows: clamping
// below 0 and above QA, weights at their limits, sums wrapping in 16 bits,
// and lengths shorter than a layer.

namespace {

struct KernelData {
    alignas(64) int16_t from[NNUE_HIDDEN], sub[2][NNUE_HIDDEN], add[2][NNUE_HIDDEN];
    alignas(64) int16_t a[NNUE_HIDDEN], w[NNUE_HIDDEN];
};

int16_t random_in(uint64_t& rng, int low, int high) {
    return int16_t(low + int(next_random(rng) % uint64_t(high - low + 1)));
}

// Fill kinds: 0 random within the network's limits, 1 every value at the top
// limit, 2 at the bottom, 3 anything an int16 holds (wrapping sums).
void fill(KernelData& d, uint64_t& rng, int kind) {
    auto value = [&](int limit) {
        switch (kind) {
        case 1: return int16_t(limit);
        case 2: return int16_t(-limit);
        case 3: return random_in(rng, INT16_MIN, INT16_MAX);
        default: return random_in(rng, -limit, limit);
        }
    };
    for (int i = 0; i < NNUE_HIDDEN; i++) {
        d.from[i] = value(33 * NNUE_FEATURE_LIMIT);
        for (int k = 0; k < 2; k++) {
            d.sub[k][i] = value(NNUE_FEATURE_LIMIT);
            d.add[k][i] = value(NNUE_FEATURE_LIMIT);
        }
        // Accumulator values around the clamp range [0, QA] and beyond it.
        d.a[i] = kind == 0 ? random_in(rng, -2 * NNUE_QA, 2 * NNUE_QA) : value(NNUE_QA + 1);
        d.w[i] = value(NNUE_OUTPUT_LIMIT);
    }
}

template <int SUBS, int ADDS>
::testing::AssertionResult update_matches(const KernelData& d, int n) {
    const int16_t* sub[2] = {d.sub[0], d.sub[1]};
    const int16_t* add[2] = {d.add[0], d.add[1]};
    alignas(64) int16_t vector[NNUE_HIDDEN], plain[NNUE_HIDDEN], in_place[NNUE_HIDDEN];
    nnue_update<SUBS, ADDS>(vector, d.from, sub, add, n);
    nnue_update_plain<SUBS, ADDS>(plain, d.from, sub, add, n);
    memcpy(in_place, d.from, sizeof in_place);
    nnue_update<SUBS, ADDS>(in_place, in_place, sub, add, n);
    for (int i = 0; i < n; i++)
        if (vector[i] != plain[i] || in_place[i] != plain[i])
            return ::testing::AssertionFailure() << SUBS << " off, " << ADDS << " on, unit " << i << ": vector "
                                                 << vector[i] << ", in place " << in_place[i] << ", plain "
                                                 << plain[i];
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(Kernels, AccumulatorUpdatesEqualThePlainCode) {
    static KernelData d;
    uint64_t rng = 0x5EED;
    for (int kind = 0; kind < 4; kind++)
        for (int n : {32, 64, NNUE_HIDDEN})
            for (int round = 0; round < 20; round++) {
                fill(d, rng, kind);
                SCOPED_TRACE("fill " + std::to_string(kind) + ", length " + std::to_string(n));
                EXPECT_TRUE((update_matches<0, 1>(d, n)));
                EXPECT_TRUE((update_matches<1, 1>(d, n)));
                EXPECT_TRUE((update_matches<2, 1>(d, n)));
                EXPECT_TRUE((update_matches<2, 2>(d, n)));
            }
}

TEST(Kernels, OutputSumsEqualThePlainCode) {
    static KernelData d;
    uint64_t rng = 0xD07;
    for (int kind = 0; kind < 4; kind++)
        for (int n : {32, 64, NNUE_HIDDEN})
            for (int round = 0; round < 20; round++) {
                fill(d, rng, kind);
                EXPECT_EQ(nnue_screlu_dot(d.a, d.w, n, NNUE_QA), nnue_screlu_dot_plain(d.a, d.w, n, NNUE_QA))
                    << "fill " << kind << ", length " << n;
            }
    // Every unit at QA with the largest weight: the largest sum a layer can have.
    for (int i = 0; i < NNUE_HIDDEN; i++) d.a[i] = NNUE_QA, d.w[i] = NNUE_OUTPUT_LIMIT;
    EXPECT_EQ(nnue_screlu_dot(d.a, d.w, NNUE_HIDDEN, NNUE_QA),
              int64_t(NNUE_HIDDEN) * NNUE_QA * NNUE_QA * NNUE_OUTPUT_LIMIT);
}

// A search thread takes each game into its own position by copy_position:
// the root is a new board for the thread's accumulators, even when the game
// is the one it had and only the network changed in between.
TEST(Accumulators, ACopiedGameStartsAfresh) {
    std::unique_ptr<Position> thread_pos(new_position());
    Report report;
    for (const char* fen : {START_FEN, "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1"}) {
        setup_position(fen);
        for (uint64_t seed : {4, 5}) {
            RandomNetwork network(seed);
            copy_position(*thread_pos, test_pos());
            check(*thread_pos, root_record(*thread_pos), report, "after the copy");
        }
    }
    EXPECT_EQ(report.failures, 0) << report.first;
}
