#include "datagen_lib.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "movegen.h"
#include "platform.h"
#include "random.h"
#include "root.h"
#include "syzygy.h"

// ---- Tunables ----------------------------------------------------------------

constexpr uint64_t DEFAULT_SEED = 1;
constexpr int DEFAULT_GAMES = 100;
constexpr U64 DEFAULT_NODES = 1500;
constexpr int DEFAULT_PER_GAME = 0;             // all quiet positions
constexpr int DEFAULT_RANDOM_PLIES = 2;
// A random move can give a piece away: such starts teach little but a won game.
constexpr int DEFAULT_START_BOUND = 300;
constexpr int DEFAULT_CHESS960_PERCENT = 0;
constexpr int DEFAULT_DOUBLE960_PERCENT = 0;

constexpr int MAX_GAME_PLIES = 400;             // from the book position; a longer game is drawn
constexpr int MIN_SAMPLE_PLY = 8;               // nearer the book, a position is the book's choice, not play
constexpr int DECIDED_SCORE = 2000;             // positions scored at least this far from equal are not kept
// Adjudication ends a game only once it is plain: a side this far ahead in
// every search of the run, or a level score for this many plies late on.
constexpr int WIN_ADJUDICATION_SCORE = 2500;    // White's view, every search of the run
constexpr int WIN_ADJUDICATION_PLIES = 10;
constexpr int DRAW_ADJUDICATION_MIN_PLY = 120;
constexpr int DRAW_ADJUDICATION_SCORE = 10;
constexpr int DRAW_ADJUDICATION_PLIES = 20;
constexpr int MAX_START_ATTEMPTS = 1000;        // openings tried for one game before giving up
constexpr uint64_t GAME_SEED_MULTIPLIER = 0xD1B54A32D192ED03ULL;

DatagenConfig default_datagen_config() {
    return DatagenConfig{DEFAULT_SEED,        DEFAULT_GAMES,            DEFAULT_NODES,
                         DEFAULT_PER_GAME,    DEFAULT_RANDOM_PLIES,     DEFAULT_START_BOUND,
                         DEFAULT_CHESS960_PERCENT, DEFAULT_DOUBLE960_PERCENT};
}

// ---- Random numbers -------------------------------------------------------------

uint64_t rng_next(Rng& rng) { return splitmix64(rng.state); }

int rng_below(Rng& rng, int n) { return int(((rng_next(rng) >> 32) * uint64_t(n)) >> 32); }

// Each game draws from a generator of its own, so a game does not depend on
// how many numbers the games before it used.
static Rng game_rng(uint64_t seed, int game) {
    Rng mixer{seed ^ (uint64_t(game) + 1) * GAME_SEED_MULTIPLIER};
    return Rng{rng_next(mixer)};
}

// ---- The book ----------------------------------------------------------------------

bool read_book(const char* path, std::vector<std::string>& book) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    for (std::string line; std::getline(in, line);) {
        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        std::string fen;
        size_t at = first;
        int fields = 0;
        for (; fields < 4 && at < line.size(); fields++) {
            size_t end = line.find_first_of(" \t\r", at);
            if (end == std::string::npos) end = line.size();
            fen += (fields ? " " : "") + line.substr(at, end - at);
            at = line.find_first_not_of(" \t\r", end);
            if (at == std::string::npos) at = line.size();
        }
        if (fields == 4) book.push_back(fen);
    }
    return true;
}

// ---- Chess960 starts -----------------------------------------------------------------

constexpr int CHESS960_STARTS = 960;

std::string chess960_back_rank(int index) {
    std::string rank(8, ' ');
    // The n-th empty file from a.
    auto place = [&rank](int n, char piece) {
        for (int file = 0; file < 8; file++)
            if (rank[size_t(file)] == ' ' && n-- == 0) {
                rank[size_t(file)] = piece;
                return;
            }
    };
    // A bishop on each colour, the queen, then the knights' pair among the
    // five files left; rook, king and rook fill the last three in that order.
    static const int knights[10][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
    rank[size_t(2 * (index % 4) + 1)] = 'B';
    index /= 4;
    rank[size_t(2 * (index % 4))] = 'B';
    index /= 4;
    place(index % 6, 'Q');
    index /= 6;
    place(knights[index][1], 'N');  // the later one first, so the earlier one's count is unchanged
    place(knights[index][0], 'N');
    place(0, 'R');
    place(0, 'K');
    place(0, 'R');
    return rank;
}

std::string chess960_fen(int white, int black) {
    const std::string white_rank = chess960_back_rank(white), black_rank = chess960_back_rank(black);
    std::string black_pieces = black_rank, castling;
    for (char& c : black_pieces) c = char(c - 'A' + 'a');
    // Shredder-FEN: the files of White's rooks, h side first, then Black's.
    for (int side = 0; side < 2; side++) {
        const std::string& rank = side ? black_rank : white_rank;
        const char a = side ? 'a' : 'A';
        castling += char(a + int(rank.rfind('R')));
        castling += char(a + int(rank.find('R')));
    }
    return black_pieces + "/pppppppp/8/8/8/8/PPPPPPPP/" + white_rank + " w " + castling + " -";
}

// ---- Playing -------------------------------------------------------------------------

// The game's moves are made into the root record itself, so the game history
// holds every position for the repetition and fifty-move tests.
static void play_move(Position& pos, Move m) {
    PlyRecord* root = root_record(pos);
    generate_legal_moves(pos, root);
    for (int i = 0; i < root->move_count; i++)
        if (root->moves[i] == m) {
            make_move(pos, i, root, root);
            break;
        }
    update_check_info(pos, root);
}

// The same position, side to move included, twice before since the last
// capture or pawn move.
static bool repeated_three_times(const Position& pos) {
    const U64 key = pos.records[0].key;
    int seen = 1;
    for (int i = pos.counters.game_ply - 2; i >= pos.counters.irreversible_index; i -= 2)
        if (pos.game_keys[i].key == key && ++seen == 3) return true;
    return false;
}

bool game_over_by_rule(Position& pos, GameEnd& end, int& result) {
    PlyRecord* root = root_record(pos);
    if (generate_legal_moves(pos, root) == 0) {
        bool mated = root->check_count != 0;
        end = mated ? GameEnd::Checkmate : GameEnd::Stalemate;
        result = !mated ? DRAWN : pos.board.side == WHITE ? BLACK_WINS : WHITE_WINS;
        return true;
    }
    result = DRAWN;
    if (pos.counters.halfmove_clock >= 100) end = GameEnd::FiftyMoves;
    else if (repeated_three_times(pos)) end = GameEnd::Repetition;
    else if (insufficient_material(pos.board)) end = GameEnd::Material;
    else return false;
    return true;
}

bool start_game(SelfPlay& game, const std::string& fen, Rng& rng, int random_plies, bool chess960) {
    Position& pos = game.pos;
    PlyRecord* root = root_record(pos);
    pos.chess960 = chess960;
    parse_fen(pos, fen.c_str(), root);
    if (!position_problem(pos.board).empty()) return false;
    update_check_info(pos, root);
    GameEnd end;
    int result;
    for (int i = 0; i < random_plies; i++) {
        if (game_over_by_rule(pos, end, result)) return false;
        play_move(pos, root->moves[rng_below(rng, root->move_count)]);
    }
    return !game_over_by_rule(pos, end, result);
}

// The tables' result of the root position, once a capture or pawn move has
// brought it into them; false when they do not hold it.
static bool tablebase_result(Position& pos, int& result) {
    const int largest = syzygy_largest();
    if (!largest || pos.counters.halfmove_clock != 0 || syzygy_men(pos.board) > largest) return false;
    const int wdl = syzygy_probe_wdl(pos, root_record(pos));
    if (wdl == WDL_NONE) return false;
    // A win the fifty-move rule spoils is a draw in a game under that rule.
    const bool mover_wins = wdl == WDL_WIN, mover_loses = wdl == WDL_LOSS;
    const bool white = pos.board.side == WHITE;
    result = mover_wins ? (white ? WHITE_WINS : BLACK_WINS) : mover_loses ? (white ? BLACK_WINS : WHITE_WINS) : DRAWN;
    return true;
}

// The root position's FEN; in Chess960 without castling rights, which the
// data format cannot name when the rooks are not on the corners.
static std::string current_fen(const Position& pos) {
    std::string fen = position_to_fen(pos, &pos.records[0]);
    while (!fen.empty() && fen.back() == ' ') fen.pop_back();
    if (pos.chess960) {
        const size_t castling = fen.find(' ', fen.find(' ') + 1) + 1;
        fen.replace(castling, fen.find(' ', castling) - castling, "-");
    }
    return fen;
}

GameRecord play_game(SelfPlay& selfplay, Rng& rng, const DatagenConfig& config) {
    Position& pos = selfplay.pos;
    PlyRecord* root = root_record(pos);
    clear_search_memory(selfplay.pool);
    SearchLimits limits = default_limits();
    limits.nodes = config.nodes;
    GameRecord game{"", DRAWN, GameEnd::PlyCap, 0, {}, {}};
    std::vector<std::string> quiet;
    std::vector<int> quiet_scores;
    int white_ahead = 0, black_ahead = 0, level = 0;  // lengths of the current runs of scores
    log_mute(true);
    for (;;) {
        const int ply = pos.counters.game_ply;
        if (game_over_by_rule(pos, game.end, game.result)) break;
        if (tablebase_result(pos, game.result)) {
            game.end = GameEnd::TablebaseAdjudicated;
            break;
        }
        if (ply >= MAX_GAME_PLIES) {
            game.end = GameEnd::PlyCap;
            game.result = DRAWN;
            break;
        }
        SearchResult found = think(selfplay.pool, limits, pos);
        const Move m = found.best_move;
        const bool tactical = (m & (MOVE_CAPTURE | MOVE_EN_PASSANT | MOVE_PROMOTION)) != 0;
        const int white_score = pos.board.side == WHITE ? found.score : -found.score;
        if (!root->check_count && !tactical && ply >= MIN_SAMPLE_PLY && std::abs(found.score) < DECIDED_SCORE) {
            quiet.push_back(current_fen(pos));
            quiet_scores.push_back(white_score);
        }

        white_ahead = white_score >= WIN_ADJUDICATION_SCORE ? white_ahead + 1 : 0;
        black_ahead = white_score <= -WIN_ADJUDICATION_SCORE ? black_ahead + 1 : 0;
        level = ply >= DRAW_ADJUDICATION_MIN_PLY && std::abs(white_score) <= DRAW_ADJUDICATION_SCORE ? level + 1 : 0;
        if (white_ahead >= WIN_ADJUDICATION_PLIES || black_ahead >= WIN_ADJUDICATION_PLIES) {
            game.end = GameEnd::WinAdjudicated;
            game.result = white_ahead ? WHITE_WINS : BLACK_WINS;
            break;
        }
        if (level >= DRAW_ADJUDICATION_PLIES) {
            game.end = GameEnd::DrawAdjudicated;
            game.result = DRAWN;
            break;
        }
        play_move(pos, m);
    }
    log_mute(false);
    game.plies = pos.counters.game_ply;

    // A random choice of the quiet positions, kept in game order.
    std::vector<int> order(quiet.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = int(i);
    size_t keep = config.per_game > 0 ? std::min(order.size(), size_t(config.per_game)) : order.size();
    for (size_t i = 0; i < keep; i++)
        std::swap(order[i], order[i + size_t(rng_below(rng, int(order.size() - i)))]);
    std::sort(order.begin(), order.begin() + std::ptrdiff_t(keep));
    for (size_t i = 0; i < keep; i++) {
        game.positions.push_back(quiet[size_t(order[i])]);
        game.scores.push_back(quiet_scores[size_t(order[i])]);
    }
    return game;
}

// Whether a search at the game's node budget scores the start within the bound.
static bool balanced_start(SelfPlay& selfplay, const DatagenConfig& config) {
    SearchLimits limits = default_limits();
    limits.nodes = config.nodes;
    log_mute(true);
    const int score = think(selfplay.pool, limits, selfplay.pos).score;
    log_mute(false);
    return std::abs(score) <= config.start_bound;
}

bool generate_games(const DatagenConfig& config, const std::vector<std::string>& book,
                    void (*on_game)(const GameRecord& game, void* context), void* context) {
    if (book.empty() && config.chess960_percent + config.double960_percent < 100) return false;
    std::unique_ptr<SelfPlay> selfplay(new SelfPlay);
    for (int g = 0; g < config.games; g++) {
        Rng rng = game_rng(config.seed, g);
        // The start's search sees a cleared memory, so that game g does not
        // depend on the games before it.
        if (config.start_bound > 0) clear_search_memory(selfplay->pool);
        bool started = false;
        std::string opening;
        for (int attempt = 0; attempt < MAX_START_ATTEMPTS && !started; attempt++) {
            // Without Chess960 shares no number is drawn for them: the book's
            // games stay those of the same seed before the shares existed.
            const int roll = config.chess960_percent + config.double960_percent ? rng_below(rng, 100) : 100;
            const bool chess960 = roll < config.chess960_percent + config.double960_percent;
            if (!chess960) {
                opening = book[size_t(rng_below(rng, int(book.size())))];
            } else {
                const int white = rng_below(rng, CHESS960_STARTS);
                opening = chess960_fen(white, roll < config.chess960_percent ? white : rng_below(rng, CHESS960_STARTS));
            }
            started = start_game(*selfplay, opening, rng, config.random_plies, chess960) &&
                      (config.start_bound <= 0 || balanced_start(*selfplay, config));
        }
        if (!started) return false;
        GameRecord game = play_game(*selfplay, rng, config);
        game.opening = opening;
        on_game(game, context);
    }
    return true;
}

// ---- Output ----------------------------------------------------------------------------

const char* result_text(int result) { return result == WHITE_WINS ? "1.0" : result == DRAWN ? "0.5" : "0.0"; }

std::string data_line(const std::string& fen, int result, int score) {
    return fen + " | " + result_text(result) + " | " + std::to_string(score);
}
