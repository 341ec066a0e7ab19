// The network's accumulators: make notes what each move takes off and puts
// on, the evaluation applies the notes only when it needs a score, and the
// result must always equal a refresh from the board. Checked with a random
// network, so that every input and hidden unit counts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "attacks.h"
#include "movegen.h"
#include "test_support.h"

namespace {

// The score by the plain formula, from a fresh refresh.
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
    return int((sum / NNUE_QA + nnue_network.output_bias) * NNUE_SCALE / (NNUE_QA * NNUE_QB));
}

struct Report {
    int checked = 0;
    int failures = 0;
    std::string first;
};

// Evaluates rec (applying whatever changes are pending) and compares its
// accumulators and score with a refresh.
void check(Position& pos, const PlyRecord* rec, Report& report, const char* where) {
    int score = nnue_evaluate(nnue_network, pos, rec);
    static Accumulator fresh;
    nnue_refresh(nnue_network, pos.board, fresh);
    report.checked++;
    bool same = memcmp(fresh.values, rec->acc.values, sizeof fresh.values) == 0 && score == reference_score(pos);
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
    EXPECT_EQ(root->acc.state, ACC_STALE);
    check(pos, root, report, "after the game moves");
    EXPECT_EQ(report.failures, 0) << report.first;
}
