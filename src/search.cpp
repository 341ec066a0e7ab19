#include "search.h"

#include <cmath>
#include <vector>

#include "attacks.h"
#include "eval.h"
#include "movegen.h"
#include "movepick.h"
#include "syzygy.h"
#include "tt.h"

// ---- Tunables ----------------------------------------------------------------

// TUNABLE constants are variables in builds for tuning (BRIK_TUNE), offered
// as spin options over the given range; in every other build they are
// compiled in like the rest.
#ifdef BRIK_TUNE
static std::vector<SearchTunable>& tunable_list() {
    static std::vector<SearchTunable> list;
    return list;
}
static bool list_tunable(const char* name, int* value, int min, int max) {
    tunable_list().push_back(SearchTunable{name, value, *value, min, max});
    return true;
}
#define TUNABLE(name, value, min, max) \
    static int name = value;           \
    [[maybe_unused]] static const bool name##_listed = list_tunable(#name, &name, min, max)
const std::vector<SearchTunable>& search_tunables() { return tunable_list(); }
#else
#define TUNABLE(name, value, min, max) constexpr int name = value
const std::vector<SearchTunable>& search_tunables() {
    static const std::vector<SearchTunable> none;
    return none;
}
#endif

constexpr int RFP_MAX_DEPTH = 7;            // reverse futility: eval far above beta
TUNABLE(RFP_MARGIN, 74, 20, 200);
constexpr int RAZOR_MAX_DEPTH = 2;          // razoring: eval far below alpha
TUNABLE(RAZOR_MARGIN, 249, 100, 500);
constexpr int NULL_MIN_DEPTH = 2;
constexpr int NULL_BASE_REDUCTION = 3;
constexpr int NULL_DEPTH_DIVISOR = 4;
TUNABLE(NULL_EVAL_DIVISOR, 202, 50, 400);
constexpr int NULL_EVAL_MAX_REDUCTION = 3;  // plies the eval's excess over beta may add to the reduction
constexpr int PROBCUT_MIN_DEPTH = 5;        // ProbCut: a capture beats beta by a margin at reduced depth
TUNABLE(PROBCUT_MARGIN, 195, 80, 400);
constexpr int PROBCUT_REDUCTION = 4;
constexpr int IIR_MIN_DEPTH = 4;            // nodes without a hash move search one ply less
constexpr int LMP_MAX_DEPTH = 8;            // late-move pruning of quiet moves
constexpr int LMP_BASE = 3;                 // quiets tried before the rest are pruned: LMP_BASE + depth^2,
constexpr int LMP_NOT_IMPROVING_DIVISOR = 2;  // divided by this when the static eval is not improving
constexpr int FUTILITY_MAX_DEPTH = 6;
TUNABLE(FUTILITY_BASE, 117, 0, 300);
TUNABLE(FUTILITY_MARGIN, 94, 30, 200);
constexpr int SEE_PRUNE_MAX_DEPTH = 6;
TUNABLE(SEE_QUIET_MARGIN, 63, 10, 150);     // per ply of depth
TUNABLE(SEE_CAPTURE_MARGIN, 99, 30, 250);  // per ply of depth
constexpr int LMR_MIN_DEPTH = 3;
// Reductions: LMR_BASE + ln(depth) ln(move number) / LMR_DIVISOR, both in hundredths.
TUNABLE(LMR_BASE, 80, 0, 200);
TUNABLE(LMR_DIVISOR, 221, 100, 400);
TUNABLE(LMR_HISTORY_DIVISOR, 5452, 2000, 16000);
constexpr int SINGULAR_MIN_DEPTH = 8;      // singular extensions: the hash move alone holds the score
constexpr int SINGULAR_DEPTH_MARGIN = 3;   // the stored lower bound is at most this much shallower
constexpr int SINGULAR_MARGIN = 2;         // per ply: how far below the stored score the others must stay
TUNABLE(DELTA_MARGIN, 230, 50, 400);       // quiescence: a capture that cannot reach alpha
constexpr int TB_STORE_DEPTH_BONUS = 6;     // a table result is stored as deeper than the node
constexpr int TB_CURSED_SCORE = 2;          // a cursed win under the fifty-move rule: a draw, by a hair better

static_assert(MAX_PLY < TABLEBASE_PLY_SPAN, "table scores must stay in their band at every ply");

// ---- Reductions table -----------------------------------------------------------

struct LmrTable {
    int r[64][64];
};

static LmrTable make_lmr_table() {
    LmrTable t{};
    for (int d = 1; d < 64; d++)
        for (int m = 1; m < 64; m++)
            t.r[d][m] = int(LMR_BASE / 100.0 + std::log(double(d)) * std::log(double(m)) / (LMR_DIVISOR / 100.0));
    return t;
}

// Built by init_search_tables at start-up (and after a tunable is set), then only read.
static LmrTable lmr_table;

void init_search_tables() { lmr_table = make_lmr_table(); }

// ---- Limits ------------------------------------------------------------------------

static inline void count_node(SearchThread& t) {
    U64 n = t.nodes.load(std::memory_order_relaxed) + 1;
    t.nodes.store(n, std::memory_order_relaxed);
    if ((n & t.check_mask) == 0 || (t.pool->limits.nodes && n >= t.pool->limits.nodes)) check_limits(t);
}

// ---- Draws ---------------------------------------------------------------------------

bool insufficient_material(const BoardState& board) {
    const U64* p = board.pieces;
    if (p[W_PAWN] | p[B_PAWN] | p[W_ROOK] | p[B_ROOK] | p[W_QUEEN] | p[B_QUEEN]) return false;
    return popcount(p[W_KNIGHT] | p[B_KNIGHT] | p[W_BISHOP] | p[B_BISHOP]) <= 1;
}

// The fifty-move rule draws only when the side to move is not checkmated: a
// mate given on the hundredth half-move stands.
bool is_draw_by_rule(Position& pos, PlyRecord* rec) {
    if (insufficient_material(pos.board)) return true;
    if (pos.counters.halfmove_clock < 100) return false;
    return rec->check_count == 0 || count_legal_moves(pos, rec) > 0;
}

// ---- Tablebase scores -------------------------------------------------------------------

int tablebase_score(int wdl, int ply, bool rule50) {
    const int draw_reach = rule50 ? WDL_CURSED_WIN : WDL_DRAW;  // results at most this far from 0 are draws
    if (wdl > draw_reach) return TABLEBASE_WIN - ply;
    if (wdl < -draw_reach) return ply - TABLEBASE_WIN;
    return wdl * TB_CURSED_SCORE;
}

// ---- Quiescence ----------------------------------------------------------------------

// Everything a tactical move can gain: the victim, and a queen for a promotion.
static inline int tactical_gain(const BoardState& board, Move m) {
    int gain = (m & MOVE_EN_PASSANT) ? piece_value[W_PAWN]
               : board.mailbox[move_to(m)] == NO_PIECE ? 0 : piece_value[board.mailbox[move_to(m)]];
    if (m & MOVE_PROMOTION) gain += piece_value[W_QUEEN] - piece_value[W_PAWN];
    return gain;
}

int quiesce(SearchThread& t, int alpha, int beta, PlyRecord* rec) {
    Position& pos = t.pos;
    const int ply = pos.counters.ply;
    count_node(t);
    if (stopped(t)) return 0;
    pv_clear(t, ply);
    if (ply > t.seldepth) t.seldepth = ply;

    // 1. Draws and the ply limit.
    if (ply > 0 && (is_repetition(pos, rec) || is_draw_by_rule(pos, rec))) return 0;
    const bool in_check = rec->check_count != 0;
    if (ply >= MAX_PLY) return in_check ? 0 : evaluate(pos, rec, &t.pawns, &t.accumulators);

    // 2. The transposition table: any bound that settles the window ends the
    // node (the quiescence search has no depth to compare).
    TTHit hit;
    bool found = hash_probe(rec->key, ply, hit);
    if (found && ((hit.bound == BOUND_EXACT) || (hit.bound == BOUND_LOWER && hit.score >= beta) ||
                  (hit.bound == BOUND_UPPER && hit.score <= alpha)))
        return hit.score;

    int best, stand_pat = EVAL_NONE, board_eval = EVAL_NONE;
    const int entry_alpha = alpha;
    int scores[MAX_MOVES];
    // 3. Stand pat: out of check, the side to move may decline every capture,
    // so the static evaluation is a lower bound. In check, every move is tried.
    if (in_check) {
        best = -MATE;
        generate_moves(pos, rec);
        score_moves(pos.board, t.ordering, rec, scores, found ? hit.move : 0, stack_at(t, ply)->killers, 0);
    } else {
        board_eval = found && hit.eval != EVAL_NONE ? hit.eval : evaluate_board(pos, rec, &t.pawns, &t.accumulators);
        stand_pat = fifty_move_scaled(board_eval, pos.counters.halfmove_clock);
        if (stand_pat >= beta) {
            if (!found) hash_store(rec->key, ply, 0, stand_pat, board_eval, 0, BOUND_LOWER);
            return stand_pat;
        }
        if (stand_pat > alpha) alpha = stand_pat;
        best = stand_pat;
        generate_captures(pos, rec);
        score_captures(pos.board, rec, scores);
    }

    // 4. The moves, best first.
    PlyRecord* next = rec->next;
    Move best_move = 0;
    int legal = 0;
    for (int i = 0; i < rec->move_count; i++) {
        pick_move(rec, scores, i);
        Move m = rec->moves[i];
        if (!in_check) {
            // Captures that cannot lift the score to alpha, or that lose material.
            if (!(m & MOVE_PROMOTION) && stand_pat + tactical_gain(pos.board, m) + DELTA_MARGIN <= alpha) continue;
            if (see(pos.board, m) < 0) continue;
        }
        hash_prefetch(key_after(pos, rec, m));
        if (!make_move(pos, i, rec, next)) continue;
        legal++;
        update_check_info(pos, next);
        int score = -quiesce(t, -beta, -alpha, next);
        unmake_move(pos, i, rec);
        if (stopped(t)) return 0;
        if (score > best) {
            best = score;
            if (score > alpha) {
                best_move = m;
                alpha = score;
                if (score >= beta) break;
            }
        }
    }
    // 5. In check without a legal move: mated. Otherwise the result is stored.
    if (in_check && legal == 0) return ply - MATE;
    int bound = best >= beta ? BOUND_LOWER : best > entry_alpha ? BOUND_EXACT : BOUND_UPPER;
    hash_store(rec->key, ply, best_move, best, board_eval, 0, bound);
    return best;
}

// ---- Alpha-beta ---------------------------------------------------------------------

// Null move needs material that makes zugzwang unlikely.
static bool null_move_material(const BoardState& board, int side) {
    const U64* p = board.pieces;
    if (p[make_piece(ROOK, side)] | p[make_piece(QUEEN, side)]) return true;
    return popcount(p[make_piece(KNIGHT, side)] | p[make_piece(BISHOP, side)]) >= 2;
}

// Quiet moves tried after this many are pruned at low depth.
static inline int late_move_limit(int depth, bool improving) {
    return (LMP_BASE + depth * depth) / (improving ? 1 : LMP_NOT_IMPROVING_DIVISOR);
}

int search(SearchThread& t, int alpha, int beta, int depth, PlyRecord* rec, bool cut_node) {
    Position& pos = t.pos;
    const int ply = pos.counters.ply;
    const bool pv_node = beta - alpha > 1;
    if (depth <= 0) return quiesce(t, alpha, beta, rec);
    count_node(t);
    if (stopped(t)) return 0;
    pv_clear(t, ply);
    const bool in_check = rec->check_count != 0;
    StackEntry* ss = stack_at(t, ply);
    const Move excluded = ss->excluded;  // a singular-extension search of this node

    // 1. Draws and the ply limit; mate-distance pruning: no line from here
    // can do better than mating at once or worse than being mated now.
    if (is_repetition(pos, rec) || is_draw_by_rule(pos, rec)) return 0;
    if (ply >= MAX_PLY) return in_check ? 0 : evaluate(pos, rec, &t.pawns, &t.accumulators);
    if (alpha < ply - MATE) alpha = ply - MATE;
    if (beta > MATE - ply - 1) beta = MATE - ply - 1;
    if (alpha >= beta) return alpha;

    // 2. The transposition table: a deep enough bound ends a non-PV node.
    TTHit hit;
    bool found = hash_probe(rec->key, ply, hit);
    Move hash_move = found ? hit.move : 0;
    if (found && !pv_node && !excluded && hit.depth >= depth &&
        ((hit.bound == BOUND_EXACT) || (hit.bound == BOUND_LOWER && hit.score >= beta) ||
         (hit.bound == BOUND_UPPER && hit.score <= alpha)))
        return hit.score;

    // 2b. The tablebases, after a capture or a pawn move (the tables know
    // nothing of the fifty-move counter, so only its zero is exact) without
    // castling rights. A win or loss is a bound: the search may still find a
    // mate. Deep enough nodes only, unless smaller tables are cheap to probe.
    int tb_best = -MATE, max_value = MATE;
    const SearchPool& pool = *t.pool;
    if (pool.tb_men && ply > 0 && !excluded && pos.counters.halfmove_clock == 0 && rec->castling == 0) {
        const int men = syzygy_men(pos.board);
        if (men <= pool.tb_men && (depth >= pool.limits.tb_probe_depth || men < pool.tb_largest)) {
            int wdl = syzygy_probe_wdl(pos, rec);
            if (wdl != WDL_NONE) {
                t.tb_hits.store(t.tb_hits.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
                const int value = tablebase_score(wdl, ply, pool.limits.tb_rule50);
                const int bound = value > TABLEBASE_WIN_BOUND    ? BOUND_LOWER
                                  : value < -TABLEBASE_WIN_BOUND ? BOUND_UPPER
                                                                 : BOUND_EXACT;
                if (bound == BOUND_EXACT || (bound == BOUND_LOWER ? value >= beta : value <= alpha)) {
                    int stored_depth = depth + TB_STORE_DEPTH_BONUS < MAX_PLY - 1 ? depth + TB_STORE_DEPTH_BONUS
                                                                                   : MAX_PLY - 1;
                    hash_store(rec->key, ply, 0, value, EVAL_NONE, stored_depth, bound);
                    return value;
                }
                // A PV node searches on within what the table allows.
                if (pv_node) {
                    if (bound == BOUND_LOWER) {
                        tb_best = value;
                        if (alpha < value) alpha = value;
                    } else {
                        max_value = value;
                    }
                }
            }
        }
    }

    // 3. Static evaluation, sharpened by a stored bound on the real score.
    int eval = EVAL_NONE, board_eval = EVAL_NONE;
    if (!in_check) {
        board_eval = found && hit.eval != EVAL_NONE ? hit.eval : evaluate_board(pos, rec, &t.pawns, &t.accumulators);
        int static_eval = fifty_move_scaled(board_eval, pos.counters.halfmove_clock);
        eval = static_eval;
        if (found && ((hit.bound == BOUND_LOWER && hit.score > eval) || (hit.bound == BOUND_UPPER && hit.score < eval)))
            eval = hit.score;
        ss->static_eval = static_eval;
    } else {
        ss->static_eval = EVAL_NONE;
    }
    const bool improving = !in_check && ply >= 2 && (ss - 2)->static_eval != EVAL_NONE &&
                           ss->static_eval > (ss - 2)->static_eval;
    (ss + 1)->killers[0] = (ss + 1)->killers[1] = 0;
    PlyRecord* next = rec->next;

    if (!pv_node && !in_check && !excluded) {
        // 4. Reverse futility: far above beta, a quiet position stays there.
        if (depth <= RFP_MAX_DEPTH && eval - RFP_MARGIN * (depth - improving) >= beta && eval < TABLEBASE_WIN_BOUND)
            return eval;

        // 5. Razoring: far below alpha, only captures could help.
        if (depth <= RAZOR_MAX_DEPTH && eval + RAZOR_MARGIN * depth <= alpha) {
            int score = quiesce(t, alpha, alpha + 1, rec);
            if (score <= alpha) return score;
        }

        // 6. Null move: if passing still fails high, a real move will too.
        if (depth >= NULL_MIN_DEPTH && eval >= beta && ply > 0 && (ss - 1)->move != 0 &&
            beta > -TABLEBASE_WIN_BOUND && beta < TABLEBASE_WIN_BOUND && null_move_material(pos.board, pos.board.side)) {
            int excess = (eval - beta) / NULL_EVAL_DIVISOR;
            int r = NULL_BASE_REDUCTION + depth / NULL_DEPTH_DIVISOR +
                    (excess < NULL_EVAL_MAX_REDUCTION ? excess : NULL_EVAL_MAX_REDUCTION);
            ss->move = 0;
            make_null_move(pos, rec, next);
            hash_prefetch(next->key);
            next->check_count = 0;
            int score = -search(t, -beta, -beta + 1, depth - 1 - r, next, !cut_node);
            unmake_null_move(pos, rec);
            if (stopped(t)) return 0;
            if (score >= beta) {
                if (score >= TABLEBASE_WIN_BOUND) score = beta;  // an unproven mate or table win
                hash_store(rec->key, ply, 0, score, board_eval, depth, BOUND_LOWER);
                return score;
            }
        }
    }

    // 6b. ProbCut: a capture that beats beta by a margin in a quiescence
    // search and then in a shallow search would very likely beat beta in a
    // full one. Runs before this node's move list is made (it fills it).
    const int probcut_beta = beta + PROBCUT_MARGIN;
    if (!pv_node && !in_check && !excluded && depth >= PROBCUT_MIN_DEPTH && beta > -TABLEBASE_WIN_BOUND &&
        beta < TABLEBASE_WIN_BOUND &&
        !(found && hit.depth >= depth - PROBCUT_REDUCTION && hit.score < probcut_beta && hit.bound != BOUND_LOWER)) {
        generate_captures(pos, rec);
        int scores[MAX_MOVES];
        score_captures(pos.board, rec, scores);
        for (int i = 0; i < rec->move_count; i++) {
            pick_move(rec, scores, i);
            Move m = rec->moves[i];
            if (see(pos.board, m) < probcut_beta - eval) continue;
            hash_prefetch(key_after(pos, rec, m));
            if (!make_move(pos, i, rec, next)) continue;
            ss->move = m;
            update_check_info(pos, next);
            int score = -quiesce(t, -probcut_beta, -probcut_beta + 1, next);
            if (score >= probcut_beta)
                score = -search(t, -probcut_beta, -probcut_beta + 1, depth - PROBCUT_REDUCTION, next, !cut_node);
            unmake_move(pos, i, rec);
            if (stopped(t)) return 0;
            if (score >= probcut_beta) {
                hash_store(rec->key, ply, m, score, board_eval, depth - PROBCUT_REDUCTION + 1, BOUND_LOWER);
                return score;
            }
        }
    }

    // 7. Internal iterative reduction: without a hash move the ordering is
    // poor, so a cheaper search comes first.
    if (depth >= IIR_MIN_DEPTH && !hash_move && (pv_node || cut_node)) depth--;

    // 7b. Singular extension: when a search without the hash move stays well
    // below its stored lower bound, the hash move alone holds the node and is
    // searched a ply deeper. When even the others reach beta, two moves
    // refute the node (multi-cut). Runs before this node's move list is
    // made, since the search of the others fills the same list.
    int hash_move_extension = 0;
    if (!excluded && ply > 0 && hash_move && depth >= SINGULAR_MIN_DEPTH && found &&
        hit.depth >= depth - SINGULAR_DEPTH_MARGIN && hit.bound != BOUND_UPPER && hit.score > -TABLEBASE_WIN_BOUND &&
        hit.score < TABLEBASE_WIN_BOUND && ply < 2 * (t.completed_depth + 1)) {
        const int singular_beta = hit.score - SINGULAR_MARGIN * depth;
        ss->excluded = hash_move;
        int score = search(t, singular_beta - 1, singular_beta, (depth - 1) / 2, rec, cut_node);
        ss->excluded = 0;
        if (stopped(t)) return 0;
        if (score < singular_beta) hash_move_extension = 1;
        else if (singular_beta >= beta) return singular_beta;
    }

    // 8. The moves.
    generate_moves(pos, rec);
    int scores[MAX_MOVES];
    Move previous = (ss - 1)->move;
    score_moves(pos.board, t.ordering, rec, scores, hash_move, ss->killers, previous);

    const int entry_alpha = alpha;
    int best = tb_best, legal = 0, quiet_count = 0;
    Move best_move = 0;
    Move quiets[MAX_MOVES];
    bool skip_quiets = false;
    const auto& reduction = lmr_table.r;
    for (int i = 0; i < rec->move_count; i++) {
        pick_move(rec, scores, i);
        Move m = rec->moves[i];
        if (m == excluded) continue;
        const bool quiet = !is_tactical(m);
        if (quiet && skip_quiets) continue;

        // 8a. Pruning of moves that are very unlikely to matter, once a move
        // has saved the node from being mated.
        if (!pv_node && best > -TABLEBASE_WIN_BOUND && !in_check) {
            if (quiet) {
                if (depth <= LMP_MAX_DEPTH && quiet_count >= late_move_limit(depth, improving)) {
                    skip_quiets = true;
                    continue;
                }
                int lmr_depth = depth - 1 - reduction[depth < 64 ? depth : 63][legal + 1 < 64 ? legal + 1 : 63];
                if (lmr_depth <= FUTILITY_MAX_DEPTH && eval + FUTILITY_BASE + FUTILITY_MARGIN * lmr_depth <= alpha) {
                    skip_quiets = true;
                    continue;
                }
                if (depth <= SEE_PRUNE_MAX_DEPTH && see(pos.board, m) < -SEE_QUIET_MARGIN * depth) continue;
            } else if (depth <= SEE_PRUNE_MAX_DEPTH && scores[i] < SCORE_GOOD_CAPTURE / 2 &&
                       see(pos.board, m) < -SEE_CAPTURE_MARGIN * depth) {
                continue;
            }
        }

        hash_prefetch(key_after(pos, rec, m));
        if (!make_move(pos, i, rec, next)) continue;
        legal++;
        ss->move = m;
        update_check_info(pos, next);
        const bool gives_check = next->check_count != 0;
        int new_depth = depth - 1 + (m == hash_move ? hash_move_extension : gives_check ? 1 : 0);

        // 8b. Principal-variation search with late-move reductions.
        int score;
        if (legal == 1) {
            score = -search(t, -beta, -alpha, new_depth, next, !pv_node && !cut_node);
        } else {
            int r = 0;
            if (depth >= LMR_MIN_DEPTH && quiet) {
                r = reduction[depth < 64 ? depth : 63][legal < 64 ? legal : 63];
                r += !pv_node;
                r += cut_node;
                r -= improving;
                r -= gives_check;
                r -= scores[i] >= SCORE_COUNTER;  // killers and the counter move
                r -= t.ordering.history[pos.board.side ^ 1][move_from(m)][move_to(m)] / LMR_HISTORY_DIVISOR;
                if (r < 0) r = 0;
                if (r > new_depth - 1) r = new_depth - 1 > 0 ? new_depth - 1 : 0;
            }
            score = -search(t, -alpha - 1, -alpha, new_depth - r, next, true);
            if (score > alpha && r > 0) score = -search(t, -alpha - 1, -alpha, new_depth, next, !cut_node);
            if (score > alpha && score < beta) score = -search(t, -beta, -alpha, new_depth, next, false);
        }
        unmake_move(pos, i, rec);
        if (stopped(t)) return 0;

        if (score > best) {
            best = score;
            if (score > alpha) {
                best_move = m;
                if (pv_node) pv_update(t, ply, m);
                if (score >= beta) break;
                alpha = score;
            }
        }
        if (quiet && m != best_move) quiets[quiet_count++] = m;
    }

    // 9. No legal move: mate or stalemate. Without the excluded move, the
    // node only fails low.
    if (legal == 0) return excluded ? alpha : in_check ? ply - MATE : 0;

    if (best > max_value) best = max_value;  // never above what the table allows
    if (best >= beta && best_move && !is_tactical(best_move))
        update_quiet_stats(t.ordering, ss->killers, best_move, quiets, quiet_count, depth, previous);
    int bound = best >= beta ? BOUND_LOWER : best > entry_alpha && best_move ? BOUND_EXACT : BOUND_UPPER;
    if (!excluded) hash_store(rec->key, ply, best_move, best, board_eval, depth, bound);  // not this node's value
    return best;
}
