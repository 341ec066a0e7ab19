// The self-play data generator: the book reader, the rules that end a game,
// whole games from known positions, and the properties of generated data
// (and of the committed sample the tuner's tests read).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "data_format.h"
#include "datagen_lib.h"
#include "movegen.h"
#include "search.h"
#include "syzygy.h"
#include "syzygy_tables.h"
#include "test_support.h"

namespace {

const std::string BOOK = std::string(BRIK_TEST_DATA) + "/datagen_book.epd";
const std::string SAMPLE = std::string(BRIK_TEST_DATA) + "/datagen_sample.txt";

std::vector<GameRecord> play_games(const DatagenConfig& config) {
    setup_position(START_FEN);  // the engine's tables
    std::vector<std::string> book;
    EXPECT_TRUE(read_book(BOOK.c_str(), book));
    std::vector<GameRecord> games;
    EXPECT_TRUE(generate_games(config, book, [](const GameRecord& game, void* context) {
        static_cast<std::vector<GameRecord>*>(context)->push_back(game);
    }, &games));
    return games;
}

std::vector<std::string> lines_of(const std::vector<GameRecord>& games) {
    std::vector<std::string> lines;
    for (const GameRecord& game : games)
        for (size_t i = 0; i < game.positions.size(); i++)
            lines.push_back(data_line(game.positions[i], game.result, game.scores[i]));
    return lines;
}

// Checks one output line (the score is left out in older files); the result
// it carries, or -1 when it is malformed.
int check_line(const std::string& line) {
    static const std::regex format(
        "([1-8pnbrqkPNBRQK/]+ [wb] (-|[KQkq]+) (-|[a-h][36]) \\d+ (\\d+)) \\| (1\\.0|0\\.5|0\\.0)( \\| (-?\\d+))?");
    std::smatch m;
    if (!std::regex_match(line, m, format)) {
        ADD_FAILURE() << "malformed: " << line;
        return -1;
    }
    std::string fen = m[1].str();
    PlyRecord* root = setup_position(fen.c_str());
    Position& pos = test_pos();
    EXPECT_EQ(position_problem(pos.board), "") << line;
    EXPECT_EQ(position_to_fen(pos, root), fen + " ") << line;
    EXPECT_EQ(root->check_count, 0) << line;
    EXPECT_GT(generate_legal_moves(pos, root), 0) << line;
    // Games start at move 1 of the book position: positions of the first
    // eight plies are the book's choice and never kept.
    EXPECT_GE(std::stoi(m[4].str()), 5) << line;
    if (m[6].matched) {
        EXPECT_LT(std::abs(std::stoi(m[7].str())), 2000) << line;
    }
    std::string result = m[5].str();
    return result == "1.0" ? WHITE_WINS : result == "0.5" ? DRAWN : BLACK_WINS;
}

}  // namespace

TEST(Datagen, BookTakesTheFirstFourFieldsOfEveryPositionLine) {
    std::vector<std::string> book;
    ASSERT_TRUE(read_book(BOOK.c_str(), book));
    ASSERT_EQ(book.size(), 6u);
    EXPECT_EQ(book[0], "rnbqkbnr/pp2pppp/3p4/2p5/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq -");
    EXPECT_EQ(book[2], "rnbqkb1r/pppppppp/5n2/8/2PP4/8/PP2PPPP/RNBQKBNR b KQkq c3");
    EXPECT_EQ(book[3], "8/8/8/8/8/8/8/8 w - -");
    EXPECT_FALSE(read_book("no-such-book.epd", book));
}

TEST(Datagen, GameEndsByTheRules) {
    struct Case {
        const char* fen;
        const char* moves;
        bool over;
        GameEnd end;  // these two only when over
        int result;
    };
    const char* const SHUFFLE = " g1f3 g8f6 f3g1 f6g8";
    const Case cases[] = {
        {"rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3", "", true, GameEnd::Checkmate, BLACK_WINS},
        {"R5k1/5ppp/8/8/8/8/8/6K1 b - - 1 1", "", true, GameEnd::Checkmate, WHITE_WINS},
        // Mate on the move that reaches the fifty-move limit still wins.
        {"R5k1/5ppp/8/8/8/8/8/6K1 b - - 100 80", "", true, GameEnd::Checkmate, WHITE_WINS},
        {"7k/5Q2/6K1/8/8/8/8/8 b - - 0 1", "", true, GameEnd::Stalemate, DRAWN},
        {"8/8/4k3/8/8/3K4/8/R7 w - - 100 80", "", true, GameEnd::FiftyMoves, DRAWN},
        {"8/8/4k3/8/8/3K4/8/R7 w - - 99 80", "", false, GameEnd::Checkmate, DRAWN},
        {"8/8/4k3/8/8/3K4/8/R7 w - - 98 80", "a1a2", false, GameEnd::Checkmate, DRAWN},
        {"8/8/4k3/8/8/3K4/8/R7 w - - 98 80", "a1a2 e6e5", true, GameEnd::FiftyMoves, DRAWN},
        {"8/8/4k3/8/8/3KN3/8/8 w - - 0 1", "", true, GameEnd::Material, DRAWN},
        {"8/8/4k3/8/8/3KB3/8/8 b - - 0 1", "", true, GameEnd::Material, DRAWN},
        {"8/8/4k3/8/8/3KP3/8/8 b - - 0 1", "", false, GameEnd::Checkmate, DRAWN},
        // The start position a second time, then the one after 3... Nf6 4. Ng1
        // a second time, then the start position a third time.
        {START_FEN, SHUFFLE, false, GameEnd::Checkmate, DRAWN},
        {START_FEN, " g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1", false, GameEnd::Checkmate, DRAWN},
        {START_FEN, " g1f3 g8f6 f3g1 f6g8 g1f3 g8f6 f3g1 f6g8", true, GameEnd::Repetition, DRAWN},
    };
    for (const Case& c : cases) {
        PlyRecord* root = setup_position(c.fen);
        Position& pos = test_pos();
        apply_move_list(pos, c.moves, root);
        update_check_info(pos, root);
        GameEnd end = GameEnd::Checkmate;
        int result = DRAWN;
        bool over = game_over_by_rule(pos, end, result);
        EXPECT_EQ(over, c.over) << c.fen << c.moves;
        if (!over || !c.over) continue;
        EXPECT_EQ(int(end), int(c.end)) << c.fen << c.moves;
        EXPECT_EQ(result, c.result) << c.fen << c.moves;
    }
}

TEST(Datagen, PlayedGamesEndAndScoreForTheWinner) {
    struct Case {
        const char* fen;
        bool starts;
        int result;
        int max_plies;
    };
    const Case cases[] = {
        {"6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", true, WHITE_WINS, 1},   // Ra8 mates
        {"r5k1/8/8/8/8/8/5PPP/6K1 b - - 0 1", true, BLACK_WINS, 1},   // Ra1 mates
        {"8/8/4k3/8/8/3K4/8/8 w - - 0 1", false, DRAWN, 0},           // over before it starts
        {"8/8/8/8/8/8/8/8 w - - 0 1", false, DRAWN, 0},               // no kings
        // Two queens up, whoever moves first: mated or given up soon.
        {"4k3/pppppppp/8/8/8/8/PPPPPPPP/QQ2K3 b - - 0 1", true, WHITE_WINS, 40},
        {"qq2k3/pppppppp/8/8/8/8/PPPPPPPP/4K3 w - - 0 1", true, BLACK_WINS, 40},
    };
    DatagenConfig config = default_datagen_config();
    config.nodes = 500;
    for (const Case& c : cases) {
        setup_position(START_FEN);  // the engine's tables
        std::unique_ptr<SelfPlay> selfplay(new SelfPlay);  // a fresh game
        Rng rng{1};
        ASSERT_EQ(start_game(*selfplay, c.fen, rng, 0), c.starts) << c.fen;
        if (!c.starts) continue;
        GameRecord game = play_game(*selfplay, rng, config);
        EXPECT_EQ(game.result, c.result) << c.fen;
        EXPECT_TRUE(game.end == GameEnd::Checkmate || game.end == GameEnd::WinAdjudicated) << c.fen;
        EXPECT_GE(game.plies, 1) << c.fen;
        EXPECT_LE(game.plies, c.max_plies) << c.fen;
        EXPECT_TRUE(game.positions.empty()) << c.fen;  // near the start, or decided
    }
}

// A queen up, White's positions score above zero whichever side is to move:
// the scores are White's, not the mover's.
TEST(Datagen, ScoresAreFromWhitesPointOfView) {
    setup_position(START_FEN);  // the engine's tables
    std::unique_ptr<SelfPlay> selfplay(new SelfPlay);
    Rng rng{3};
    ASSERT_TRUE(start_game(*selfplay, "rn2kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1", rng, 0));
    DatagenConfig config = default_datagen_config();
    config.nodes = 500;
    GameRecord game = play_game(*selfplay, rng, config);
    ASSERT_EQ(game.scores.size(), game.positions.size());
    int by_side[2] = {0, 0};
    for (size_t i = 0; i < game.positions.size(); i++) {
        EXPECT_GT(game.scores[i], 0) << game.positions[i];
        by_side[game.positions[i].find(" w ") != std::string::npos]++;
    }
    EXPECT_GT(by_side[WHITE], 0);
    EXPECT_GT(by_side[BLACK], 0);
    EXPECT_EQ(game.result, WHITE_WINS);
}

TEST(Datagen, GeneratedPositionsAreQuietLabelledAndReproducible) {
    DatagenConfig config = default_datagen_config();
    config.seed = 7;
    config.games = 6;
    config.nodes = 400;
    config.per_game = 4;
    std::vector<GameRecord> games = play_games(config);
    ASSERT_EQ(games.size(), 6u);
    size_t total = 0, full = 0;
    for (const GameRecord& game : games) {
        EXPECT_LE(game.positions.size(), size_t(config.per_game));
        full += game.positions.size() == size_t(config.per_game);
        ASSERT_EQ(game.scores.size(), game.positions.size());
        for (size_t i = 0; i < game.positions.size(); i++) {
            const std::string line = data_line(game.positions[i], game.result, game.scores[i]);
            EXPECT_EQ(check_line(line), game.result);
            // The binary format holds the line whole.
            PackedPosition packed;
            std::string why;
            EXPECT_TRUE(parse_data_text(line.data(), line.size(), packed, &why)) << line << ": " << why;
            EXPECT_EQ(data_text(packed), line);
        }
        total += game.positions.size();
    }
    EXPECT_GT(full, 0u);  // some game had more quiet positions than it may keep

    // The same seed plays the same games; another seed other ones.
    EXPECT_EQ(lines_of(play_games(config)), lines_of(games));
    config.seed = 8;
    EXPECT_NE(lines_of(play_games(config)), lines_of(games));
    EXPECT_GT(total, 0u);
}

// A start that the short search finds lopsided is dropped for another; a
// book of nothing else starts no game unless the check is off.
TEST(Datagen, LopsidedStartsAreDropped) {
    const std::vector<std::string> lopsided = {"rn2kbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq -"};  // a queen up
    const std::vector<std::string> mixed = {lopsided[0], START_FEN};
    DatagenConfig config = default_datagen_config();
    config.games = 4;
    config.nodes = 400;
    config.random_plies = 0;
    setup_position(START_FEN);  // the engine's tables
    int white_wins = 0;
    auto count = [](const GameRecord& game, void* context) { *static_cast<int*>(context) += game.result == WHITE_WINS; };
    EXPECT_FALSE(generate_games(config, lopsided, count, &white_wins));
    EXPECT_EQ(white_wins, 0);
    // Only the start position is left: no game is the queen's easy win.
    std::vector<GameRecord> games;
    EXPECT_TRUE(generate_games(config, mixed, [](const GameRecord& game, void* context) {
        static_cast<std::vector<GameRecord>*>(context)->push_back(game);
    }, &games));
    ASSERT_EQ(games.size(), 4u);
    for (const GameRecord& game : games) EXPECT_GT(game.plies, 20);
    config.start_bound = 0;
    config.games = 1;
    EXPECT_TRUE(generate_games(config, lopsided, count, &white_wins));
    EXPECT_EQ(white_wins, 1);
}

// With tables loaded, a game ends as soon as a capture or pawn move brings it
// into them, with their result for either side to move; with the fifty-move
// counter running, the tables are not asked and the game is played out.
TEST(Datagen, GamesInTheTablesEndWithTheirResult) {
    if (!syzygy_available()) GTEST_SKIP() << NO_SYZYGY_LIBRARY;
    const std::string missing = tables_missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    setup_position(START_FEN);  // loading places men with the attack tables
    syzygy_load(tables_folder());
    ASSERT_GE(syzygy_largest(), 4);
    struct Case {
        const char* fen;
        int result;
        bool by_tables;
    };
    const Case cases[] = {
        {"4k3/8/8/8/8/8/8/3QK3 w - - 0 1", WHITE_WINS, true},
        {"4k3/8/8/8/8/8/8/3QK3 b - - 0 1", WHITE_WINS, true},
        {"3qk3/8/8/8/8/8/8/4K3 w - - 0 1", BLACK_WINS, true},
        {"4k3/8/8/8/8/8/8/1NN1K3 w - - 0 1", DRAWN, true},  // two knights cannot force mate
        {"7k/8/6K1/8/8/8/8/1Q6 w - - 5 40", WHITE_WINS, false},  // Qb8 mates
        // A pawn's capture takes the game into a won KQvK.
        {"4k3/8/8/8/8/8/3p4/3QK3 w - - 3 40", WHITE_WINS, true},
    };
    DatagenConfig config = default_datagen_config();
    config.nodes = 500;
    for (const Case& c : cases) {
        std::unique_ptr<SelfPlay> selfplay(new SelfPlay);
        Rng rng{1};
        ASSERT_TRUE(start_game(*selfplay, c.fen, rng, 0)) << c.fen;
        GameRecord game = play_game(*selfplay, rng, config);
        EXPECT_EQ(game.result, c.result) << c.fen;
        EXPECT_EQ(game.end == GameEnd::TablebaseAdjudicated, c.by_tables) << c.fen;
        if (c.by_tables) {
            EXPECT_LE(game.plies, 1) << c.fen;
        }
    }
    syzygy_load("");  // the tests after this one play without tables
}

// The usual numbering of the 960 starts: its known ends and the standard
// start, and 960 different back ranks, each with its bishops on both
// colours and its king between the rooks; every castling right of the FEN
// is one the engine grants.
TEST(Datagen, Chess960StartsAreNumberedAsUsual) {
    EXPECT_EQ(chess960_back_rank(0), "BBQNNRKR");
    EXPECT_EQ(chess960_back_rank(518), "RNBQKBNR");
    EXPECT_EQ(chess960_back_rank(959), "RKRNNQBB");
    EXPECT_EQ(chess960_fen(518, 518), "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w HAha -");
    EXPECT_EQ(chess960_fen(0, 959), "rkrnnqbb/pppppppp/8/8/8/8/PPPPPPPP/BBQNNRKR w HFca -");
    std::set<std::string> ranks;
    for (int i = 0; i < 960; i++) {
        const std::string rank = chess960_back_rank(i);
        std::string pieces = rank;
        std::sort(pieces.begin(), pieces.end());
        EXPECT_EQ(pieces, "BBKNNQRR") << i;
        EXPECT_EQ((rank.find('B') + rank.rfind('B')) % 2, 1u) << rank;
        EXPECT_LT(rank.find('R'), rank.find('K')) << rank;
        EXPECT_LT(rank.find('K'), rank.rfind('R')) << rank;
        ranks.insert(rank);
        EXPECT_EQ(setup_position(chess960_fen(i, 959 - i).c_str(), true)->castling, 15) << i;
    }
    EXPECT_EQ(ranks.size(), 960u);
}

// In their shares, games begin from Chess960 starts (one back rank for both
// sides) and double Chess960 starts (one each), the rest from the book; their
// positions are quiet and playable, with no castling rights, and the same
// seed plays the same games.
TEST(Datagen, Chess960StartsInTheirShares) {
    DatagenConfig config = default_datagen_config();
    config.seed = 3;
    config.games = 12;
    config.nodes = 300;
    config.per_game = 3;
    config.chess960_percent = 40;
    config.double960_percent = 30;
    std::vector<GameRecord> games = play_games(config);
    ASSERT_EQ(games.size(), 12u);
    std::vector<std::string> book;
    ASSERT_TRUE(read_book(BOOK.c_str(), book));
    int kinds[3] = {0, 0, 0};  // book, Chess960, double Chess960
    for (const GameRecord& game : games) {
        const bool from_book = std::find(book.begin(), book.end(), game.opening) != book.end();
        std::string white_rank = game.opening.substr(game.opening.rfind('/') + 1, 8);
        std::string black_rank = game.opening.substr(0, 8);
        std::transform(black_rank.begin(), black_rank.end(), black_rank.begin(), ::toupper);
        kinds[from_book ? 0 : white_rank == black_rank ? 1 : 2]++;
        for (size_t i = 0; i < game.positions.size(); i++) {
            EXPECT_EQ(check_line(data_line(game.positions[i], game.result, game.scores[i])), game.result);
            const std::string& fen = game.positions[i];
            const size_t castling = fen.find(' ', fen.find(' ') + 1) + 1;
            if (!from_book) {
                EXPECT_EQ(fen.substr(castling, 2), "- ") << fen;
            }
        }
    }
    EXPECT_GT(kinds[0], 0);
    EXPECT_GT(kinds[1], 0);
    EXPECT_GT(kinds[2], 0);
    EXPECT_EQ(lines_of(play_games(config)), lines_of(games));
}

TEST(Datagen, CommittedSampleIsWellFormed) {
    std::ifstream in(SAMPLE);
    ASSERT_TRUE(in) << SAMPLE;
    int count = 0, by_result[3] = {0, 0, 0};
    for (std::string line; std::getline(in, line); count++) {
        int result = check_line(line);
        if (result >= 0) by_result[result]++;
    }
    EXPECT_EQ(count, 200);
    for (int r : {BLACK_WINS, DRAWN, WHITE_WINS}) EXPECT_GT(by_result[r], 0) << result_text(r);
}
