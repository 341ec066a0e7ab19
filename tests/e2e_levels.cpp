// Playing at a level over the pipes: UCI_LimitStrength and UCI_Elo are
// offered and checked, a weakened search keeps to its small node budget on
// any clock, and its random pick never throws away a queen or a mate.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "engine_process.h"

namespace {

class Levels : public ::testing::Test {
protected:
    EngineProcess e;
    void SetUp() override { ASSERT_TRUE(engine_start_uci(e)); }
    void TearDown() override { engine_stop(e); }

    void set(const std::string& name, const std::string& value) {
        EXPECT_EQ(engine_reply_to(e, "setoption name " + name + " value " + value), std::vector<std::string>{});
    }
    std::vector<std::string> search(const std::string& position, const std::string& go) {
        return engine_search(e, position, go);
    }
};

}  // namespace

TEST_F(Levels, OptionsAreOfferedAndBadValuesRefused) {
    engine_send(e, "uci\n");
    std::vector<std::string> seen;
    ASSERT_TRUE(engine_wait_for(e, "uciok", &seen));
    int offered = 0;
    for (const std::string& l : seen)
        offered += l == "option name UCI_LimitStrength type check default false" ||
                   l == "option name UCI_Elo type spin default 2000 min 1350 max 2500";
    EXPECT_EQ(offered, 2);
    const struct {
        const char* command;
        const char* reply;
    } bad[] = {
        {"setoption name UCI_Elo value 1349", "info string UCI_Elo must be a number from 1350 to 2500"},
        {"setoption name UCI_Elo value 2501", "info string UCI_Elo must be a number from 1350 to 2500"},
        {"setoption name UCI_Elo value strong", "info string UCI_Elo must be a number from 1350 to 2500"},
        {"setoption name UCI_LimitStrength value yes", "info string UCI_LimitStrength must be true or false"},
    };
    for (const auto& c : bad) {
        std::vector<std::string> reply = engine_reply_to(e, c.command);
        ASSERT_EQ(reply.size(), 1u) << c.command;
        EXPECT_EQ(reply[0].rfind(c.reply, 0), 0u) << reply[0];
    }
}

// The lowest level answers from a few hundred nodes even on a long clock,
// a level of the network from a few hundred thousand, and turning the limit
// off gives back the full search.
TEST_F(Levels, NodeBudgetHoldsOnAnyClock) {
    set("UCI_LimitStrength", "true");
    const struct {
        const char* elo;
        long long most_nodes;
    } levels[] = {{"1350", 5000}, {"2300", 600000}};
    std::vector<std::string> out;
    for (const auto& level : levels) {
        set("UCI_Elo", level.elo);
        out = search("position startpos", "go wtime 600000 btime 600000");
        ASSERT_GE(out.size(), 2u);
        long long nodes = nodes_of(out[out.size() - 2]);
        EXPECT_GT(nodes, 0);
        EXPECT_LT(nodes, level.most_nodes) << level.elo << ": " << out[out.size() - 2];
    }

    set("UCI_LimitStrength", "false");
    out = search("position startpos", "go depth 9");
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[out.size() - 2].rfind("info depth 9 seldepth ", 0), 0u) << out[out.size() - 2];
    EXPECT_EQ(out[out.size() - 2].find(" multipv "), std::string::npos) << out[out.size() - 2];
}

// However the random pick falls, a level never leaves a queen hanging
// nor misses a mate in one: the spread is far smaller than either.
TEST_F(Levels, RandomPickKeepsToNearBestMoves) {
    const struct {
        const char* position;
        const char* move;
    } cases[] = {
        {"position fen 4k3/8/8/3q4/8/8/3R4/4K3 w - - 0 1", "d2d5"},  // the rook takes the queen
        {"position fen 6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1", "a1a8"},  // back-rank mate
    };
    set("UCI_LimitStrength", "true");
    for (const char* elo : {"1350", "2000"}) {
        set("UCI_Elo", elo);
        for (const auto& c : cases)
            for (int round = 0; round < 10; round++) {
                std::vector<std::string> out = search(c.position, "go wtime 60000 btime 60000");
                EXPECT_EQ(bestmove_of(out.back()), c.move) << elo << " " << c.position;
            }
    }
}

// The level picks among its closing lines, but they are printed in score
// order, numbered from 1; only bestmove names the pick.
TEST_F(Levels, ClosingLinesStayInScoreOrder) {
    set("UCI_LimitStrength", "true");
    set("UCI_Elo", "1350");
    static const std::regex line_fields(".* multipv (\\d+) score cp (-?\\d+) .* pv (\\S+).*");
    for (int round = 0; round < 12; round++) {
        std::vector<std::string> out = search("position startpos moves e2e4", "go wtime 60000 btime 60000");
        ASSERT_GE(out.size(), 3u);
        // The closing block: the multipv lines just before bestmove.
        std::vector<int> numbers, scores;
        std::vector<std::string> moves;
        for (size_t i = out.size() - 1; i-- > 0;) {
            std::smatch m;
            if (!std::regex_match(out[i], m, line_fields)) break;
            numbers.insert(numbers.begin(), std::stoi(m[1].str()));
            scores.insert(scores.begin(), std::stoi(m[2].str()));
            moves.insert(moves.begin(), m[3].str());
            if (numbers.front() == 1) break;
        }
        ASSERT_GE(numbers.size(), 2u) << joined(out);
        for (size_t k = 0; k < numbers.size(); k++) EXPECT_EQ(numbers[k], int(k + 1)) << joined(out);
        for (size_t k = 1; k < scores.size(); k++) EXPECT_GE(scores[k - 1], scores[k]) << joined(out);
        EXPECT_NE(std::find(moves.begin(), moves.end(), bestmove_of(out.back())), moves.end()) << joined(out);
    }
}

// A game against a level can be replayed: every new game draws the level's
// picks from the same seed, so the same moves come back. A fresh engine
// plays as one after "ucinewgame". Within a game the draws go on, so one
// position asked again and again does not always get the same answer.
TEST_F(Levels, SameSeedEveryGameSoGamesReplay) {
    set("UCI_LimitStrength", "true");
    set("UCI_Elo", "1350");
    auto play_game = [&] {
        std::string moves;
        std::vector<std::string> played;
        for (int ply = 0; ply < 10; ply++) {
            std::vector<std::string> out =
                search("position startpos" + (moves.empty() ? "" : " moves" + moves), "go wtime 60000 btime 60000");
            played.push_back(bestmove_of(out.back()));
            moves += " " + played.back();
        }
        return played;
    };
    std::vector<std::string> first = play_game();
    engine_send(e, "ucinewgame\n");
    EXPECT_EQ(play_game(), first);

    std::vector<std::string> answers;
    for (int round = 0; round < 12; round++)
        answers.push_back(bestmove_of(search("position startpos moves e2e4", "go wtime 60000 btime 60000").back()));
    std::sort(answers.begin(), answers.end());
    EXPECT_GT(std::unique(answers.begin(), answers.end()) - answers.begin(), 1) << joined(answers);
}
