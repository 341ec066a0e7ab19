#include "root.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "eval.h"
#include "levels.h"
#include "movegen.h"
#include "platform.h"
#include "syzygy.h"
#include "timeman.h"
#include "tt.h"

// ---- Tunables ----------------------------------------------------------------

constexpr int DEFAULT_CLOCK_MS = 100000;    // a "go" without any limit plays as on this clock
constexpr int MATE_PROOF_MARGIN = 8;        // plies past a mate's length before the clock search trusts it
constexpr int ASPIRATION_MIN_DEPTH = 5;
constexpr int ASPIRATION_WINDOW = 20;
constexpr int ASPIRATION_GROWTH_DIVISOR = 2;  // a window that fails widens by 1 / this of itself (x1.5)
constexpr int CURRMOVE_AFTER_MS = 3000;    // searches name the root move they search only after this long
constexpr int DEPTH_LINE_MIN_DEPTH = 3;     // iterations announced with "info depth" as they start
constexpr int TIME_STRETCH_MIN_DEPTH = 4;   // iterations that count towards the clock's stretch

// Helper threads skip some iterations so that the threads spread over
// neighbouring depths: helper i searches depth d unless
// ((d + SKIP_PHASE[i]) / SKIP_SIZE[i]) is odd.
constexpr int SKIP_PATTERNS = 20;
constexpr int SKIP_SIZE[SKIP_PATTERNS] = {1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4};
constexpr int SKIP_PHASE[SKIP_PATTERNS] = {0, 1, 0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 6, 7};

// ---- Output ----------------------------------------------------------------------

std::string score_text(int score) {
    char text[32];
    if (score > MATE_BOUND) snprintf(text, sizeof text, "mate %i", (MATE - score) / 2 + 1);
    else if (score < -MATE_BOUND) snprintf(text, sizeof text, "mate %i", -((score + MATE) / 2));
    else snprintf(text, sizeof text, "cp %i", score);
    return text;
}

std::string wdl_text(int score, int phase) {
    Wdl wdl = score > TABLEBASE_WIN_BOUND    ? Wdl{1000, 0, 0}
              : score < -TABLEBASE_WIN_BOUND ? Wdl{0, 0, 1000}
                                             : eval_wdl(score, phase);
    char text[40];
    snprintf(text, sizeof text, " wdl %i %i %i", wdl.win, wdl.draw, wdl.loss);
    return text;
}

// A principal variation as text, cut to fit a line.
static std::string pv_string(const Position& pos, const int* pv, int length) {
    std::string text;
    for (int i = 0; i < length && text.size() < 3000; i++) {
        if (i) text += ' ';
        text += move_to_text(pos, Move(pv[i]));
    }
    return text;
}

// The score a line shows: a root in the tables shows their result unless
// the search has found a mate.
static int shown_score(const SearchPool& pool, int score) {
    bool mate = score > MATE_BOUND || score < -MATE_BOUND;
    return pool.root_in_tables && !mate ? pool.root_table_score : score;
}

// One score line; `multipv` 0 leaves the multipv field out (a single line).
static void print_line(const SearchThread& t, int depth, int multipv, int score, const int* pv, int pv_length) {
    int64_t elapsed = elapsed_ms(*t.pool);
    U64 nodes = search_nodes(*t.pool);
    char line_number[24] = "";
    if (multipv) snprintf(line_number, sizeof line_number, " multipv %i", multipv);
    score = shown_score(*t.pool, score);
    // The board is the root's between iterations, when lines are printed.
    std::string wdl = t.pool->limits.show_wdl ? wdl_text(score, game_phase(t.pos.board)) : "";
    log_print("info depth %i seldepth %i%s score %s%s nodes %llu time %lld nps %llu%s pv %s\n", depth, t.seldepth,
              line_number, score_text(score).c_str(), wdl.c_str(), (unsigned long long)nodes, (long long)elapsed,
              nodes_per_second(nodes, elapsed), tb_hits_text(*t.pool).c_str(), pv_string(t.pos, pv, pv_length).c_str());
}

// The lines of a multi-PV search, "multipv 1" first.
static void print_lines(const SearchThread& t, const RootMove* lines, int count) {
    for (int i = 0; i < count; i++) print_line(t, lines[i].depth, i + 1, lines[i].score, lines[i].pv, lines[i].pv_length);
}

static void print_bestmove(const SearchPool& pool, Move best, Move ponder) {
    if (search_quitting(pool)) return;
    const Position& game = pool.threads[0]->pos;  // the main thread's copy: the game's castling rooks and mode
    if (ponder) log_print("bestmove %s ponder %s\n", move_to_text(game, best).c_str(), move_to_text(game, ponder).c_str());
    else log_print("bestmove %s\n", move_to_text(game, best).c_str());
}

// ---- Root moves ---------------------------------------------------------------------

struct RootResult {
    Move best_move;   // best of the iteration so far (0: none yet)
    int score;
    Move candidate;   // beat best_move on a null window, exact score not yet known
    int candidate_score;
};

// One iteration at the root over the legal moves of the root record from
// index `first` on (the moves before it are earlier lines of a multi-PV
// search), best first.
static int search_root(SearchThread& t, int alpha, int beta, int depth, int first, RootResult& result) {
    Position& pos = t.pos;
    PlyRecord* root = root_record(pos);
    PlyRecord* next = root->next;
    const bool main_thread = t.id == 0;
    int best = -MATE;
    pv_clear(t, 0);
    for (int i = first; i < root->move_count; i++) {
        Move m = root->moves[i];
        U64 nodes_before = t.nodes.load(std::memory_order_relaxed);
        make_move(pos, i, root, next);
        stack_at(t, 0)->move = m;
        update_check_info(pos, next);
        if (main_thread && elapsed_ms(*t.pool) >= CURRMOVE_AFTER_MS)
            log_print("info currmove %s currmovenumber %i\n", move_to_text(pos, m).c_str(), i + 1);
        int new_depth = depth - 1 + (next->check_count ? 1 : 0);
        int score;
        if (i == first) {
            score = -search(t, -beta, -alpha, new_depth, next, false);
        } else {
            score = -search(t, -alpha - 1, -alpha, new_depth, next, true);
            // A move that beats the best so far is proven better even if the
            // clock stops its exact search.
            if (score > alpha && !stopped(t)) {
                result.candidate = m;
                result.candidate_score = score;
                if (score < beta) score = -search(t, -beta, -alpha, new_depth, next, false);
                if (!stopped(t)) result.candidate = 0;
            }
        }
        unmake_move(pos, i, root);
        t.root_moves[i].nodes += t.nodes.load(std::memory_order_relaxed) - nodes_before;
        if (stopped(t)) break;
        if (score > best) best = score;
        if (score > alpha) {
            result.best_move = m;
            result.score = score;
            pv_update(t, 0, m);
            if (score >= beta) break;
            alpha = score;
        }
    }
    return best;
}

// From index `first` on: the best move first, the others by the effort
// their refutation took. The root record's list follows.
static void order_root_moves(SearchThread& t, int first, Move best) {
    PlyRecord* root = root_record(t.pos);
    RootMove* moves = t.root_moves;
    int n = root->move_count;
    int scores[MAX_MOVES];
    for (int i = first; i < n; i++) {
        U64 effort = moves[i].nodes >> 8;
        scores[i] = moves[i].move == best ? (1 << 30) : int(effort < (1u << 29) ? effort : (1u << 29));
    }
    // Stable insertion sort.
    for (int i = first + 1; i < n; i++) {
        int s = scores[i];
        RootMove m = moves[i];
        int j = i;
        for (; j > first && scores[j - 1] < s; j--) {
            scores[j] = scores[j - 1];
            moves[j] = moves[j - 1];
        }
        scores[j] = s;
        moves[j] = m;
    }
    for (int i = first; i < n; i++) {
        moves[i].nodes = 0;
        root->moves[i] = moves[i].move;
    }
}

// Keeps the line just searched from index `index` on, whose best move the
// ordering has put at that index: its score, depth and principal variation.
static void record_line(SearchThread& t, int index, int depth, int score) {
    RootMove& rm = t.root_moves[index];
    rm.previous_score = rm.score;
    rm.score = score;
    rm.depth = depth;
    if (t.pv_length[0] > 0 && Move(t.pv[0][0]) == rm.move) {
        rm.pv_length = t.pv_length[0];
        memcpy(rm.pv, t.pv[0], sizeof(int) * size_t(rm.pv_length));
    } else {
        rm.pv_length = 1;
        rm.pv[0] = int(rm.move);
    }
}

// Puts the first `lines` root moves in score order (stable); the root
// record's list follows.
static void sort_lines(SearchThread& t, int lines) {
    RootMove* moves = t.root_moves;
    for (int i = 1; i < lines; i++) {
        RootMove m = moves[i];
        int j = i;
        for (; j > 0 && moves[j - 1].score < m.score; j--) moves[j] = moves[j - 1];
        moves[j] = m;
    }
    PlyRecord* root = root_record(t.pos);
    for (int i = 0; i < lines; i++) root->moves[i] = moves[i].move;
}

// Keeps only the root moves "searchmoves" named (all when none of them is legal).
static void restrict_root_moves(PlyRecord* root, const SearchLimits& limits) {
    if (!limits.searchmove_count) return;
    int kept = 0;
    for (int i = 0; i < root->move_count; i++)
        for (int k = 0; k < limits.searchmove_count; k++)
            if (root->moves[i] == limits.searchmoves[k]) {
                root->moves[kept++] = root->moves[i];
                break;
            }
    if (kept) root->move_count = kept;
}

// Fresh records of the root record's moves.
static void set_root_moves(SearchThread& t) {
    PlyRecord* root = root_record(t.pos);
    for (int i = 0; i < root->move_count; i++) {
        RootMove& rm = t.root_moves[i];
        rm.move = root->moves[i];
        rm.score = rm.previous_score = -MATE;
        rm.depth = 0;
        rm.nodes = 0;
        rm.pv_length = 0;
    }
}

// ---- Preparing a search ----------------------------------------------------------------

static void set_time_limits(SearchPool& pool, const SearchLimits& l, int side) {
    bool other_limit = l.depth < MAX_SEARCH_DEPTH || l.nodes || l.mate || l.infinite;
    pool.use_clock = l.move_time > 0 || l.clock_given || !other_limit;
    if (l.move_time > 0) pool.budget = time_budget_fixed(l.move_time, l.move_overhead);
    else if (l.clock_given)
        pool.budget = time_budget(l.time_given[side] ? l.time[side] : DEFAULT_CLOCK_MS, l.increment[side],
                                  l.moves_to_go, l.move_overhead);
    else pool.budget = time_budget(DEFAULT_CLOCK_MS, 0, 0, l.move_overhead);
}

// A thread's own state at the start of a search: the game, its legal root
// moves, a fresh stack and counters, aged history.
static void prepare_thread(SearchThread& t, const Position& game) {
    SearchPool& pool = *t.pool;
    copy_position(t.pos, game);
    t.pos.counters.ply = 0;
    PlyRecord* root = root_record(t.pos);
    root->key = compute_full_key(t.pos, root);
    generate_legal_moves(t.pos, root);
    restrict_root_moves(root, pool.limits);
    update_check_info(t.pos, root);
    for (StackEntry& e : t.stack) e = StackEntry{EVAL_NONE, 0, {0, 0}, 0};
    // The root's own evaluation: nodes two plies down compare with it (improving).
    stack_at(t, 0)->static_eval = root->check_count ? EVAL_NONE : evaluate(t.pos, root, &t.pawns, &t.accumulators);
    set_root_moves(t);
    age_move_ordering(t.ordering);
    t.nodes.store(0, std::memory_order_relaxed);
    t.tb_hits.store(0, std::memory_order_relaxed);
    t.seldepth = 0;
    t.completed_depth = 0;
    t.pv_length[0] = 0;
    t.check_mask = limit_check_mask(pool);
}

// A root in the tables keeps only the moves that hold their best result
// (every thread's root, through the searchmoves list), and shows that result.
// The kept moves are still searched: a win is driven on to mate.
static void restrict_to_table_moves(SearchPool& pool, SearchThread& main) {
    PlyRecord* root = root_record(main.pos);
    if (!pool.tb_men || syzygy_men(main.pos.board) > pool.tb_men) return;
    SyzygyRoot tables = syzygy_probe_root(main.pos, root, pool.limits.tb_rule50);
    if (!tables.found) return;
    main.tb_hits.store(1, std::memory_order_relaxed);
    pool.root_in_tables = true;
    pool.root_table_score = tablebase_score(tables.wdl, 0, pool.limits.tb_rule50);
    SearchLimits& limits = pool.limits;
    limits.searchmove_count = tables.kept_count;
    for (int i = 0; i < tables.kept_count; i++) limits.searchmoves[i] = tables.kept[i];
    restrict_root_moves(root, limits);
    set_root_moves(main);
}

SearchThread& search_prepare(SearchPool& pool, const SearchLimits& given, const Position& game) {
    SearchLimits limits = given;
    strength_limits(limits);
    search_begin(pool, limits);
    set_time_limits(pool, limits, game.board.side);
    int max_depth = limits.depth > 0 && limits.depth < MAX_SEARCH_DEPTH ? limits.depth : MAX_SEARCH_DEPTH;
    // A mate in N shows within 2N - 1 plies; a little more leaves room for the quiescence.
    if (limits.mate > 0 && 2 * limits.mate + 1 < max_depth) max_depth = 2 * limits.mate + 1;
    pool.max_depth = max_depth;
    pool.tb_largest = syzygy_largest();
    pool.tb_men = pool.tb_largest < limits.tb_probe_limit ? pool.tb_largest : limits.tb_probe_limit;
    pool.root_in_tables = false;
    SearchThread& main = *pool.threads[0];
    prepare_thread(main, game);
    restrict_to_table_moves(pool, main);
    return main;
}

// ---- Iterative deepening -----------------------------------------------------------------

// One aspiration-window iteration over the root moves from `first` on; the
// window widens until the score falls inside it.
static int aspiration_search(SearchThread& t, int depth, int first, int previous_score, Move previous_best,
                             RootResult& result) {
    int delta = ASPIRATION_WINDOW;
    int alpha = -MATE, beta = MATE;
    if (depth >= ASPIRATION_MIN_DEPTH && previous_score > -TABLEBASE_WIN_BOUND && previous_score < TABLEBASE_WIN_BOUND) {
        alpha = previous_score - delta;
        beta = previous_score + delta;
    }
    for (;;) {
        int score = search_root(t, alpha, beta, depth, first, result);
        if (stopped(t)) return score;
        if (score <= alpha) {
            beta = (alpha + beta) / 2;
            alpha = score - delta > -MATE ? score - delta : -MATE;
        } else if (score >= beta) {
            beta = score + delta < MATE ? score + delta : MATE;
        } else {
            return score;
        }
        delta += delta / ASPIRATION_GROWTH_DIVISOR;
        order_root_moves(t, first, result.best_move ? result.best_move : previous_best);
    }
}

// A helper's iterative deepening: the same root, no output, no clock; it
// ends when the main thread stops the search or at the last depth.
static void helper_search(SearchThread& t) {
    SearchPool& pool = *t.pool;
    PlyRecord* root = root_record(t.pos);
    if (root->move_count == 0) return;
    int pattern = (t.id - 1) % SKIP_PATTERNS;
    Move best_move = root->moves[0];
    int best_score = 0;
    for (int depth = 1; depth <= pool.max_depth && !stopped(t); depth++) {
        if (((depth + SKIP_PHASE[pattern]) / SKIP_SIZE[pattern]) % 2) continue;
        RootResult result{0, 0, 0, 0};
        int score = aspiration_search(t, depth, 0, best_score, best_move, result);
        if (stopped(t)) break;
        best_move = result.best_move ? result.best_move : best_move;
        best_score = score;
        t.completed_depth = depth;
        order_root_moves(t, 0, best_move);
    }
}

// What the main thread's iterations have settled on: the move to play with
// its score, line and depth (pv_length 0: the move alone), and the lines of
// the last depth whose lines were all searched (several lines only).
struct Decision {
    RootMove best;
    std::vector<RootMove> shown;
    double stretch = 1.0;  // time_stretch's factor so far
};

// The reply to expect: the line's second move, or, when hash hits cut the
// line to one move, the reply the table holds for the position after it, if
// that is a legal move there.
static Move ponder_move(SearchThread& t, const RootMove& line) {
    if (line.pv_length > 1) return Move(line.pv[1]);
    Position& pos = t.pos;
    PlyRecord* root = root_record(pos);
    PlyRecord* next = root->next;
    int index = 0;
    while (index < root->move_count && root->moves[index] != line.move) index++;
    if (index == root->move_count || !make_move(pos, index, root, next)) return 0;
    Move reply = 0;
    TTHit hit;
    if (hash_probe(next->key, 1, hit) && hit.move) {
        update_check_info(pos, next);
        const int legal = generate_legal_moves(pos, next);
        for (int i = 0; i < legal; i++)
            if (next->moves[i] == hit.move) reply = hit.move;
    }
    unmake_move(pos, index, root);
    return reply;
}

static void keep_line(RootMove& line, const int* pv, int length) {
    memcpy(line.pv, pv, sizeof(int) * size_t(length));
    line.pv_length = length;
}

// An unfinished iteration is trusted only for a move it proved better than
// the last iteration's, which it searched first. That move may score far
// below the last iteration: then the deeper search has just refuted the old one.
static void keep_proven_move(const SearchThread& t, const RootResult& result, RootMove& best) {
    Move proven = result.candidate ? result.candidate : result.best_move;
    int proven_score = result.candidate ? result.candidate_score : result.score;
    if (!proven || proven == best.move) return;
    best.move = proven;
    best.score = proven_score;
    best.pv_length = 0;
    // A move searched to the end has its whole line; a candidate cut off on
    // its way to an exact score has only itself.
    if (!result.candidate && t.pv_length[0] > 0 && Move(t.pv[0][0]) == proven) keep_line(best, t.pv[0], t.pv_length[0]);
}

// Searches lines 2 to `lines` of a complete iteration, each the best of the
// moves not yet shown. False when the search stopped.
static bool search_other_lines(SearchThread& t, int depth, int lines) {
    for (int line = 1; line < lines && !stopped(t); line++) {
        RootResult other{0, 0, 0, 0};
        const Move first_tried = t.root_moves[line].move;  // the ordering moves the records
        int line_score = aspiration_search(t, depth, line, t.root_moves[line].score, first_tried, other);
        if (stopped(t)) break;
        order_root_moves(t, line, other.best_move ? other.best_move : first_tried);
        record_line(t, line, depth, line_score);
    }
    return !stopped(t);
}

// Whether a mate score ends the search before its limits. "go mate N" ends at
// a mate in N or fewer. On the clock, a mate counts as settled only once the
// depth is well past its length: reductions and pruning find some mate first,
// not the shortest one nor the longest defence. Explicit depth, node and
// infinite searches run to their limit.
static bool mate_settled(const SearchPool& pool, int depth, int score) {
    const SearchLimits& l = pool.limits;
    if (score <= MATE_BOUND && score >= -MATE_BOUND) return false;
    const int plies = MATE - (score < 0 ? -score : score);
    if (l.mate) return score > 0 && plies <= 2 * l.mate - 1;
    if (!pool.use_clock || l.infinite || pool.pondering.load(std::memory_order_relaxed)) return false;
    return depth >= plies + MATE_PROOF_MARGIN;
}

// Whether the iteration just completed at `depth` with `score` is the last:
// a settled mate, or no time for another (while pondering, the search goes
// on, and ends at the ponderhit).
static bool last_iteration(SearchPool& pool, int depth, int score, double stretch) {
    if (mate_settled(pool, depth, score)) return true;
    const SearchLimits& limits = pool.limits;
    if (pool.use_clock && !limits.infinite && !limits.move_time &&
        !time_next_iteration(pool.budget, elapsed_ms(pool), stretch)) {
        if (!pool.pondering.load(std::memory_order_relaxed)) return true;
        pool.stop_on_ponderhit.store(true, std::memory_order_relaxed);
    }
    return false;
}

// The main thread's iterative deepening over `lines` lines, printing each
// complete iteration.
static Decision iterative_deepening(SearchThread& t, int lines) {
    SearchPool& pool = *t.pool;
    Decision d;
    d.best.move = root_record(t.pos)->moves[0];
    d.best.score = 0;
    d.best.depth = 0;
    d.best.pv_length = 0;
    for (int depth = 1; depth <= pool.max_depth; depth++) {
        if (depth >= DEPTH_LINE_MIN_DEPTH) log_print("info depth %i\n", depth);
        RootResult result{0, 0, 0, 0};
        int score = aspiration_search(t, depth, 0, d.best.score, d.best.move, result);
        if (stopped(t)) {
            keep_proven_move(t, result, d.best);
            break;
        }

        // The iteration is complete.
        if (depth >= TIME_STRETCH_MIN_DEPTH)
            d.stretch = time_stretch(d.stretch, result.best_move != d.best.move, d.best.score, score);
        d.best.move = result.best_move ? result.best_move : d.best.move;
        d.best.score = score;
        t.completed_depth = d.best.depth = depth;
        keep_line(d.best, t.pv[0], t.pv_length[0]);
        order_root_moves(t, 0, d.best.move);
        record_line(t, 0, depth, score);
        if (lines == 1) {
            print_line(t, depth, 0, score, t.pv[0], t.pv_length[0]);
        } else {
            if (!search_other_lines(t, depth, lines)) break;
            // Line 1 is the best line found, and it gives the move.
            sort_lines(t, lines);
            d.best = t.root_moves[0];
            print_lines(t, t.root_moves, lines);
            d.shown.assign(t.root_moves, t.root_moves + lines);
        }
        if (last_iteration(pool, depth, score, d.stretch)) break;
    }
    return d;
}

// ---- think -------------------------------------------------------------------------------

// An infinite or pondering search that has nothing left to do waits (without
// spinning) for "stop", "quit" or "ponderhit".
static void wait_while_told_to(SearchPool& pool) {
    while (!pool.stopped.load(std::memory_order_relaxed) &&
           (pool.limits.infinite || pool.pondering.load(std::memory_order_relaxed))) {
        if (!pool.poll_input) return;  // nobody could tell us
        wait_for_input();
        pool.poll_input();
    }
}

// No legal move: mated or stalemated, said at once (after "stop" when told to wait).
static SearchResult answer_without_moves(SearchPool& pool, const SearchThread& t) {
    const PlyRecord* root = &t.pos.records[0];
    wait_while_told_to(pool);
    const char* wdl = !pool.limits.show_wdl ? "" : root->check_count ? " wdl 0 0 1000" : " wdl 0 1000 0";
    if (!search_quitting(pool)) log_print("info depth 0 score %s%s\n", root->check_count ? "mate 0" : "cp 0", wdl);
    print_bestmove(pool, 0, 0);
    return {0, root->check_count ? -MATE : 0};
}

// One legal move on the clock: nothing to think about.
static SearchResult answer_only_move(SearchPool& pool, SearchThread& t) {
    const SearchLimits& limits = pool.limits;
    const Move only = root_record(t.pos)->moves[0];
    t.pv[0][0] = int(only);
    t.pv_length[0] = 1;
    int64_t elapsed = elapsed_ms(pool);
    const int score = shown_score(pool, 0);
    std::string wdl = limits.show_wdl ? wdl_text(score, game_phase(t.pos.board)) : "";
    log_print("info depth 0 score %s%s nodes 0 time %lld nps %llu%s pv %s\n", score_text(score).c_str(), wdl.c_str(),
              (long long)elapsed, nodes_per_second(0, elapsed), tb_hits_text(pool).c_str(),
              move_to_text(t.pos, only).c_str());
    print_bestmove(pool, only, 0);
    return {only, score};
}

// Sets the helpers going on the main thread's root (already prepared).
static void start_helper_searches(SearchPool& pool) {
    if (pool.threads.size() < 2) return;
    const Position& game = pool.threads[0]->pos;
    for (size_t i = 1; i < pool.threads.size(); i++) prepare_thread(*pool.threads[i], game);
    start_helpers(pool, helper_search);
}

// The closing score line with the whole principal variation. With several
// lines, the move played leads with its own line, then the other lines of
// the last depth that completed them all. When a level picked the move
// among those lines, they stay in score order: only bestmove names the pick.
static void print_closing_lines(const SearchThread& t, Decision& d, int lines, bool level_picked) {
    if (level_picked) {
        print_lines(t, d.shown.data(), int(d.shown.size()));
        return;
    }
    RootMove& best = d.best;
    if (best.pv_length == 0) best.pv_length = 1;
    best.pv[0] = int(best.move);
    if (lines == 1) {
        print_line(t, best.depth, 0, best.score, best.pv, best.pv_length);
        return;
    }
    std::vector<RootMove> closing(1, best);
    for (const RootMove& rm : d.shown)
        if (rm.move != best.move && int(closing.size()) < lines) closing.push_back(rm);
    print_lines(t, closing.data(), int(closing.size()));
}

SearchResult think(SearchPool& pool, const SearchLimits& given, const Position& game) {
    hash_new_search();
    SearchThread& t = search_prepare(pool, given, game);
    const SearchLimits& limits = pool.limits;  // as a level adjusted them
    const int n = root_record(t.pos)->move_count;
    if (n == 0) return answer_without_moves(pool, t);
    if (n == 1 && !limits.infinite && !limits.ponder && pool.use_clock) return answer_only_move(pool, t);

    start_helper_searches(pool);
    const int lines = limits.multipv > 1 ? (limits.multipv < n ? limits.multipv : n) : 1;
    Decision d = iterative_deepening(t, lines);
    wait_while_told_to(pool);
    stop_helpers(pool);
    if (search_quitting(pool)) return {d.best.move, d.best.score};

    const bool level_picks = limits.elo && d.shown.size() > 1;
    if (level_picks) d.best = strength_pick_line(d.shown, limits.elo, pool.level_random);
    print_closing_lines(t, d, lines, level_picks);
    print_bestmove(pool, d.best.move, ponder_move(t, d.best));
    return {d.best.move, shown_score(pool, d.best.score)};
}
