// The evaluation network through the binary: EvalFile loads a network or
// refuses a file that is not one, or not one it can use (keeping the network
// in use), a network at the limits of its weights scores within the clamp,
// UseNNUE switches to the hand-written evaluation and back, a search after
// any change of evaluation answers as a fresh engine does, "score" keeps
// its form, and the network's score is scaled down in drawish endings.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "engine_process.h"
#include "nnue.h"

namespace {

const char* const MIDDLE_GAME = "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 8";

// A network file of this build's shape: the header, then weights made from
// `seed` in the ranges a trained network keeps.
std::string network_bytes(uint32_t seed) {
    std::string bytes(NNUE_MAGIC, 8);
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) bytes += char((v >> (8 * i)) & 0xFF);
    };
    auto put16 = [&](int v) {
        bytes += char(v & 0xFF);
        bytes += char((v >> 8) & 0xFF);
    };
    put32(NNUE_VERSION);
    put32(NNUE_HIDDEN);
    uint32_t state = seed;
    auto random = [&](int span) {
        state = state * 1664525u + 1013904223u;
        return int((state >> 8) % uint32_t(2 * span + 1)) - span;
    };
    for (int i = 0; i < NNUE_INPUTS * NNUE_HIDDEN; i++) put16(random(300));
    for (int i = 0; i < NNUE_HIDDEN; i++) put16(random(200) + 100);
    for (int i = 0; i < 2 * NNUE_HIDDEN; i++) put16(random(127));
    put32(uint32_t(random(NNUE_QA * NNUE_QB)));
    return bytes;
}

void put16_at(std::string& bytes, size_t at, int v) {
    bytes[at] = char(v & 0xFF);
    bytes[at + 1] = char((v >> 8) & 0xFF);
}

void put32_at(std::string& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) bytes[at + i] = char((v >> (8 * i)) & 0xFF);
}

// "score" for the position set up: the diagram, " Score: N" and a blank line.
int score_of(EngineProcess& e) {
    static const std::regex score_line(R"( Score: (-?\d+))");
    std::vector<std::string> seen = engine_reply_to(e, "score");
    for (const std::string& line : seen) {
        std::smatch m;
        if (std::regex_match(line, m, score_line)) return std::stoi(m[1]);
    }
    ADD_FAILURE() << "no score line";
    return 0;
}

// The last score among a search's lines, as "cp 59" or "mate 3".
std::string last_score(const std::vector<std::string>& seen) {
    static const std::regex score(R"( score ((cp|mate) -?\d+))");
    std::string answer = "(no score)";
    for (const std::string& line : seen) {
        std::smatch m;
        if (std::regex_search(line, m, score)) answer = m[1];
    }
    return answer;
}

// What a search of the start position answered: its last score and the
// move it played, as "cp 59 e2e4".
std::string search_answer(EngineProcess& e, const std::string& go) {
    const std::vector<std::string> seen = engine_search(e, "position startpos", go);
    if (seen.empty()) return "";
    return last_score(seen) + " " + bestmove_of(seen.back());
}

}  // namespace

TEST(EvalFile, LoadsANetworkAndRefusesFilesThatAreNotOne) {
    EngineProcess e;
    EngineGuard guard{e};
    ASSERT_TRUE(engine_start_uci(e));
    engine_reply_to(e, std::string("position fen ") + MIDDLE_GAME);
    const int built_in = score_of(e);

    const std::string good = e.workdir + "/random.nnue";
    const std::string bytes = network_bytes(7);
    ASSERT_EQ(bytes.size(), NNUE_FILE_SIZE);
    write_file(good, bytes);
    std::string reply = joined(engine_reply_to(e, "setoption name EvalFile value " + good));
    EXPECT_NE(reply.find("info string Network loaded from " + good), std::string::npos) << reply;
    const int loaded = score_of(e);
    EXPECT_NE(loaded, built_in);

    struct Bad {
        const char* name;
        std::string bytes;
        std::string reason;
    };
    std::string other_width = bytes;
    other_width[12] = char(NNUE_HIDDEN / 2);
    other_width[13] = char((NNUE_HIDDEN / 2) >> 8);
    std::string other_version = bytes;
    other_version[8] = char(NNUE_VERSION + 1);
    // Weights outside the range where the engine's integer arithmetic is exact.
    std::string big_feature_weight = bytes;
    put16_at(big_feature_weight, 16 + 2 * (NNUE_HIDDEN + 1), NNUE_FEATURE_LIMIT + 1);
    std::string big_output_bias = bytes;
    put32_at(big_output_bias, NNUE_FILE_SIZE - 4, uint32_t(-NNUE_OUTPUT_BIAS_LIMIT - 1));
    const std::string size = std::to_string(NNUE_FILE_SIZE);
    const std::string limit = std::to_string(NNUE_OUTPUT_BIAS_LIMIT);
    const Bad bad[] = {
        {"short.nnue", bytes.substr(0, bytes.size() - 1),
         "wrong file size: " + std::to_string(NNUE_FILE_SIZE - 1) + " bytes, a network of this shape has " + size},
        {"long.nnue", bytes + "x", "wrong file size: more than the " + size + " bytes of a network of this shape"},
        {"empty.nnue", "", "not a Brik network"},
        {"magic.nnue", "BRIKNNUX" + bytes.substr(8), "not a Brik network"},
        {"version.nnue", other_version,
         "network version " + std::to_string(NNUE_VERSION + 1) + ", this build reads version " +
             std::to_string(NNUE_VERSION)},
        {"width.nnue", other_width,
         "hidden layer of " + std::to_string(NNUE_HIDDEN / 2) + ", this build expects " +
             std::to_string(NNUE_HIDDEN) + " (768 inputs)"},
        {"feature-weight.nnue", big_feature_weight,
         "feature weight " + std::to_string(NNUE_FEATURE_LIMIT + 1) + " (input 1, unit 1) outside +-" +
             std::to_string(NNUE_FEATURE_LIMIT)},
        {"output-bias.nnue", big_output_bias,
         "output bias " + std::to_string(-int64_t(NNUE_OUTPUT_BIAS_LIMIT) - 1) + " outside +-" + limit},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        const std::string path = e.workdir + "/" + b.name;
        write_file(path, b.bytes);
        reply = joined(engine_reply_to(e, "setoption name EvalFile value " + path));
        EXPECT_NE(reply.find("info string Cannot load the network \"" + path + "\" (" + b.reason + "): the " + good +
                             " network is kept"),
                  std::string::npos)
            << reply;
        EXPECT_EQ(score_of(e), loaded);
    }
    reply = joined(engine_reply_to(e, "setoption name EvalFile value " + e.workdir + "/missing.nnue"));
    EXPECT_NE(reply.find("(cannot open the file)"), std::string::npos) << reply;
    EXPECT_EQ(score_of(e), loaded);

    // Back to the network in the binary.
    engine_reply_to(e, "setoption name EvalFile value <built-in>");
    EXPECT_EQ(score_of(e), built_in);
}

// Weights at their limits, every unit saturated: by the plain formula the
// network would score every position far past the mate scores. The engine
// clamps its output, and a search on it reports centipawns, never a mate.
TEST(EvalFile, ExtremeWeightsGiveClampedScoresNotMates) {
    EngineProcess e;
    EngineGuard guard{e};
    ASSERT_TRUE(engine_start_uci(e));
    std::string bytes = network_bytes(1);
    const size_t biases_at = 16 + 2 * size_t(NNUE_INPUTS) * NNUE_HIDDEN;
    for (size_t at = 16; at < biases_at; at += 2) put16_at(bytes, at, 0);
    for (int i = 0; i < NNUE_HIDDEN; i++) put16_at(bytes, biases_at + 2 * i, NNUE_FEATURE_LIMIT);
    for (int i = 0; i < 2 * NNUE_HIDDEN; i++)
        put16_at(bytes, biases_at + 2 * NNUE_HIDDEN + 2 * i, NNUE_OUTPUT_LIMIT);
    put32_at(bytes, NNUE_FILE_SIZE - 4, uint32_t(NNUE_OUTPUT_BIAS_LIMIT));
    const std::string path = e.workdir + "/extreme.nnue";
    write_file(path, bytes);
    std::string reply = joined(engine_reply_to(e, "setoption name EvalFile value " + path));
    ASSERT_NE(reply.find("info string Network loaded from " + path), std::string::npos) << reply;

    engine_reply_to(e, std::string("position fen ") + MIDDLE_GAME);
    EXPECT_EQ(score_of(e), NNUE_SCORE_LIMIT);
    engine_send(e, "go depth 5\n");
    std::vector<std::string> seen;
    ASSERT_TRUE(engine_wait_for(e, "bestmove", &seen));
    static const std::regex score(R"( score (cp|mate) (-?\d+))");
    int scores = 0;
    for (const std::string& line : seen) {
        std::smatch m;
        if (!std::regex_search(line, m, score)) continue;
        scores++;
        EXPECT_EQ(m[1], "cp") << line;
        EXPECT_LE(std::abs(std::stoi(m[2])), NNUE_SCORE_LIMIT) << line;
    }
    EXPECT_GT(scores, 0);
}

TEST(EvalFile, UseNNUESwitchesToTheHandWrittenEvaluationAndBack) {
    EngineProcess e;
    EngineGuard guard{e};
    ASSERT_TRUE(engine_start_uci(e));
    engine_reply_to(e, std::string("position fen ") + MIDDLE_GAME);
    const int network = score_of(e);
    engine_reply_to(e, "setoption name UseNNUE value false");
    const int hand_written = score_of(e);
    // A search on the hand-written evaluation, then a score with the network
    // again: nothing computed for the other evaluation is reused.
    engine_send(e, "go depth 6\n");
    ASSERT_TRUE(engine_wait_for(e, "bestmove"));
    engine_reply_to(e, "setoption name UseNNUE value true");
    EXPECT_EQ(score_of(e), network);
    engine_reply_to(e, "setoption name UseNNUE value false");
    EXPECT_EQ(score_of(e), hand_written);
    std::string reply = joined(engine_reply_to(e, "setoption name UseNNUE value maybe"));
    EXPECT_NE(reply.find("info string UseNNUE must be true or false"), std::string::npos) << reply;
}

// The playing levels up to 2100 were calibrated with the hand-written
// evaluation and keep it; the levels above search with the network (unless
// UseNNUE is off), and leaving the levels brings the network back.
TEST(EvalFile, PlayingLevelsUseTheirEvaluation) {
    EngineProcess e;
    EngineGuard guard{e};
    ASSERT_TRUE(engine_start_uci(e));
    engine_reply_to(e, std::string("position fen ") + MIDDLE_GAME);
    const int network = score_of(e);
    engine_reply_to(e, "setoption name UseNNUE value false");
    const int hand_written = score_of(e);
    ASSERT_NE(network, hand_written);
    engine_reply_to(e, "setoption name UseNNUE value true");
    const struct {
        const char* option;
        bool network;
    } steps[] = {
        {"UCI_LimitStrength value true", false},  // at the default level, 2000
        {"UCI_Elo value 2101", true},
        {"UCI_Elo value 2100", false},
        {"UCI_Elo value 2500", true},
        {"UseNNUE value false", false},
        {"UseNNUE value true", true},
        {"UCI_Elo value 1350", false},
        {"UCI_LimitStrength value false", true},
    };
    for (const auto& step : steps) {
        engine_reply_to(e, std::string("setoption name ") + step.option);
        EXPECT_EQ(score_of(e), step.network ? network : hand_written) << step.option;
    }
}

// After a deep search on one evaluation, a change of evaluation and a
// shallow search: the answer must be a fresh engine's with the new
// evaluation, not one made of the hash table's entries from the old one.
TEST(EvalFile, ASearchAfterAChangeOfEvaluationReusesNothing) {
    const std::string dir = make_temp_directory();
    const std::string network = dir + "/other.nnue";
    write_file(network, network_bytes(7));
    struct Change {
        const char* name;
        std::vector<std::string> before;  // the first evaluation's options
        std::vector<std::string> change;  // what switches it
    };
    // UCI_Elo 2100: a level that plays its search's move, with no random pick.
    const Change changes[] = {
        {"network off", {}, {"UseNNUE value false"}},
        {"network on", {"UseNNUE value false"}, {"UseNNUE value true"}},
        {"network file", {}, {"EvalFile value " + network}},
        {"built-in network again", {"EvalFile value " + network}, {"EvalFile value <built-in>"}},
        {"playing level on", {"UCI_Elo value 2100"}, {"UCI_LimitStrength value true"}},
        {"playing level off",
         {"UCI_Elo value 2100", "UCI_LimitStrength value true"},
         {"UCI_LimitStrength value false"}},
        {"playing level of the network", {"UCI_Elo value 2100", "UCI_LimitStrength value true"}, {"UCI_Elo value 2300"}},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        EngineProcess searched, fresh;
        EngineGuard guard_searched{searched}, guard_fresh{fresh};
        ASSERT_TRUE(engine_start_uci(searched));
        ASSERT_TRUE(engine_start_uci(fresh));
        for (const std::string& option : c.before) {
            engine_reply_to(searched, "setoption name " + option);
            engine_reply_to(fresh, "setoption name " + option);
        }
        const std::string deep = search_answer(searched, "go depth 9");
        for (const std::string& option : c.change) {
            engine_reply_to(searched, "setoption name " + option);
            engine_reply_to(fresh, "setoption name " + option);
        }
        const std::string expected = search_answer(fresh, "go depth 1");
        EXPECT_NE(expected, deep) << "the case cannot tell reuse from a fresh search";
        EXPECT_EQ(search_answer(searched, "go depth 1"), expected) << "after \"" << deep << "\" at depth 9";
    }
    remove_directory(dir);
}

// Bishops of opposite colours, where the network alone scores an extra pawn
// as a clear win though the defender's blockade holds, beside endings it
// must still score as wins. "score" is the evaluation alone; the first case
// is also searched to depth 18, where the search (which finds no way
// through the blockade) must agree.
TEST(Network, DrawishEndingsScoreNearEquality) {
    struct Case {
        const char* fen;
        int low, high;  // the score's bounds, for the side to move
    };
    const Case cases[] = {
        {"8/5k2/5p2/3b4/8/2B2PP1/5K2/8 w - - 0 1", -100, 100},    // opposite bishops, a pawn up
        {"8/5k2/8/8/3b4/8/2B1P3/4K3 w - - 0 1", -100, 100},       // the same, a lone pawn
        {"8/8/3k4/8/8/1PP3b1/5B2/4K3 b - - 0 1", -9999, -200},    // bishops of one colour, two pawns
        {"8/8/4k3/8/2n5/8/4P3/3RK3 w - - 0 1", 300, 9999},        // the exchange and a pawn up
        {"8/4k3/8/1p6/3b4/8/2B1PPP1/4K3 w - - 0 1", 100, 9999},   // opposite bishops, three passers
    };
    EngineProcess e;
    EngineGuard guard{e};
    ASSERT_TRUE(engine_start_uci(e));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fen);
        engine_reply_to(e, std::string("position fen ") + c.fen);
        const int score = score_of(e);
        EXPECT_GE(score, c.low);
        EXPECT_LE(score, c.high);
    }
    const std::string position = std::string("position fen ") + cases[0].fen;
    const std::string searched = last_score(engine_search(e, position, "go depth 18"));
    ASSERT_EQ(searched.rfind("cp ", 0), 0u) << searched;
    EXPECT_LE(std::abs(std::stoi(searched.substr(3))), 100) << searched;
}
