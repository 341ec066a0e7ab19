// What the engine accepts as a network: files of another shape or version
// are refused naming the one expected, weights outside the range where the
// integer arithmetic is exact are refused naming the weight, and whatever
// the weights, the output stays far below the tablebase and mate scores.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "nnue_train.h"
#include "test_support.h"

namespace {

const unsigned char* bytes_of(const std::string& bytes) { return reinterpret_cast<const unsigned char*>(bytes.data()); }

// A network of in-range random weights.
std::unique_ptr<Network> random_network(uint64_t seed) {
    std::unique_ptr<Network> net = std::make_unique<Network>();
    fill_random_network(*net, seed);
    return net;
}

void put_u32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; i++) bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

}  // namespace

// One weight changed at a time: the limits themselves are read, one step
// past them is refused with the weight named; a refused file leaves the
// network untouched.
TEST(NetworkFile, RefusesWeightsOutsideTheExactRange) {
    const size_t feature = 3 * NNUE_HIDDEN + 7;  // input 3, unit 7
    // Texts that name the width or a limit that follows from it.
    const std::string last_unit =
        "feature weight -32768 (input " + std::to_string(NNUE_INPUTS - 1) + ", unit " +
        std::to_string(NNUE_HIDDEN - 1) + ") outside +-505";
    const std::string bias_limit = std::to_string(NNUE_OUTPUT_BIAS_LIMIT);
    const std::string bias_past = "output bias " + std::to_string(NNUE_OUTPUT_BIAS_LIMIT + 1) + " outside +-" + bias_limit;
    const std::string bias_min = "output bias -2147483648 outside +-" + bias_limit;
    const struct Case {
        const char* name;
        std::function<void(Network&)> change;
        const char* reason;  // null: accepted
    } cases[] = {
        {"feature weight at the limit", [&](Network& n) { n.feature_weights[feature] = NNUE_FEATURE_LIMIT; }, nullptr},
        {"feature weight at minus the limit", [&](Network& n) { n.feature_weights[feature] = -NNUE_FEATURE_LIMIT; },
         nullptr},
        {"feature weight past the limit", [&](Network& n) { n.feature_weights[feature] = NNUE_FEATURE_LIMIT + 1; },
         "feature weight 506 (input 3, unit 7) outside +-505"},
        {"feature weight past minus the limit",
         [&](Network& n) { n.feature_weights[feature] = -NNUE_FEATURE_LIMIT - 1; },
         "feature weight -506 (input 3, unit 7) outside +-505"},
        {"last feature weight", [](Network& n) { n.feature_weights[NNUE_INPUTS * NNUE_HIDDEN - 1] = INT16_MIN; },
         last_unit.c_str()},
        {"feature bias at the limit", [](Network& n) { n.feature_biases[9] = -NNUE_FEATURE_LIMIT; }, nullptr},
        {"feature bias past the limit", [](Network& n) { n.feature_biases[9] = NNUE_FEATURE_LIMIT + 1; },
         "feature bias 506 (unit 9) outside +-505"},
        {"output weight at the limit", [](Network& n) { n.output_weights[5] = NNUE_OUTPUT_LIMIT; }, nullptr},
        {"output weight at minus the limit", [](Network& n) { n.output_weights[5] = -NNUE_OUTPUT_LIMIT; }, nullptr},
        {"output weight past the limit", [](Network& n) { n.output_weights[5] = NNUE_OUTPUT_LIMIT + 1; },
         "output weight 128 (unit 5, side to move's view) outside +-127"},
        {"output weight of the other view", [](Network& n) { n.output_weights[NNUE_HIDDEN + 5] = -128; },
         "output weight -128 (unit 5, other side's view) outside +-127"},
        {"output bias at the limit", [](Network& n) { n.output_bias = NNUE_OUTPUT_BIAS_LIMIT; }, nullptr},
        {"output bias at minus the limit", [](Network& n) { n.output_bias = -NNUE_OUTPUT_BIAS_LIMIT; }, nullptr},
        {"output bias past the limit", [](Network& n) { n.output_bias = NNUE_OUTPUT_BIAS_LIMIT + 1; },
         bias_past.c_str()},
        {"output bias at the int32 minimum", [](Network& n) { n.output_bias = INT32_MIN; },
         bias_min.c_str()},
    };
    // The limits the engine's arithmetic stays exact within.
    EXPECT_EQ(NNUE_OUTPUT_BIAS_LIMIT, INT32_MAX - 2 * NNUE_HIDDEN * NNUE_QA * NNUE_OUTPUT_LIMIT);
    const std::unique_ptr<Network> kept = random_network(5);
    const std::string kept_bytes = network_file_bytes(*kept);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Network> crafted = random_network(1);
        c.change(*crafted);
        const std::string bytes = network_file_bytes(*crafted);
        std::unique_ptr<Network> read = std::make_unique<Network>(*kept);
        std::string why;
        const bool accepted = nnue_read(*read, bytes_of(bytes), bytes.size(), &why);
        EXPECT_EQ(accepted, c.reason == nullptr) << why;
        if (accepted) {
            EXPECT_EQ(network_file_bytes(*read), bytes);
        } else {
            EXPECT_EQ(why, c.reason);
            EXPECT_EQ(network_file_bytes(*read), kept_bytes);
        }
    }
}

TEST(NetworkFile, RefusesOtherShapesNamingTheExpectedOne) {
    const std::string good = network_file_bytes(*random_network(2));
    auto with_u32 = [&](size_t at, uint32_t value) {
        std::string bytes = good;
        put_u32(bytes, at, value);
        return bytes;
    };
    const std::string size = std::to_string(NNUE_FILE_SIZE), version = std::to_string(NNUE_VERSION),
                      inputs = std::to_string(NNUE_INPUTS);
    const struct Case {
        const char* name;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"empty", "", "not a Brik network"},
        {"other magic", "BRIKNNUF" + good.substr(8), "not a Brik network"},
        {"version 0", with_u32(8, 0), "network version 0, this build reads version " + version},
        {"the next version", with_u32(8, NNUE_VERSION + 1),
         "network version " + std::to_string(NNUE_VERSION + 1) + ", this build reads version " + version},
        {"twice the width", with_u32(12, 2 * NNUE_HIDDEN),
         "hidden layer of " + std::to_string(2 * NNUE_HIDDEN) + ", this build expects " +
             std::to_string(NNUE_HIDDEN) + " (" + inputs + " inputs)"},
        {"half the width", with_u32(12, NNUE_HIDDEN / 2),
         "hidden layer of " + std::to_string(NNUE_HIDDEN / 2) + ", this build expects " +
             std::to_string(NNUE_HIDDEN) + " (" + inputs + " inputs)"},
        {"header only", good.substr(0, NNUE_HEADER_SIZE),
         "wrong file size: " + std::to_string(NNUE_HEADER_SIZE) + " bytes, a network of this shape has " + size},
        {"one byte short", good.substr(0, good.size() - 1),
         "wrong file size: " + std::to_string(NNUE_FILE_SIZE - 1) + " bytes, a network of this shape has " + size},
        {"one byte long", good + "x", "wrong file size: more than the " + size + " bytes of a network of this shape"},
    };
    std::unique_ptr<Network> read = std::make_unique<Network>();
    std::string why;
    ASSERT_TRUE(nnue_read(*read, bytes_of(good), good.size(), &why)) << why;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(nnue_read(*read, bytes_of(c.bytes), c.bytes.size(), &why));
        EXPECT_EQ(why, c.reason);
    }
    if (NNUE_HEADER_SIZE > 16) {  // a build with king buckets: the file names how many
        const std::string other = with_u32(16, 1);
        EXPECT_FALSE(nnue_read(*read, bytes_of(other), other.size(), &why));
        EXPECT_EQ(why, "1 king buckets, this build expects " + std::to_string(NNUE_KING_BUCKETS));
    }
}

// Every unit saturated, every output weight at its limit, and the output
// bias at its: legal weights whose plain formula gives scores far past the
// mate scores. The engine and the trainer's integer model both clamp them.
TEST(NetworkOutput, ClampedFarBelowTheDecisiveScores) {
    const char* fen = "r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 8";
    for (int sign : {1, -1}) {
        SCOPED_TRACE(sign);
        std::unique_ptr<Network> net = std::make_unique<Network>();
        for (int16_t& w : net->feature_weights) w = 0;
        for (int16_t& b : net->feature_biases) b = NNUE_FEATURE_LIMIT;
        for (int16_t& w : net->output_weights) w = int16_t(sign * NNUE_OUTPUT_LIMIT);
        net->output_bias = sign * NNUE_OUTPUT_BIAS_LIMIT;
        const std::string bytes = network_file_bytes(*net);
        std::string why;
        ASSERT_TRUE(nnue_read(*net, bytes_of(bytes), bytes.size(), &why)) << why;

        const int64_t sum = int64_t(2 * NNUE_HIDDEN) * NNUE_QA * NNUE_QA * NNUE_OUTPUT_LIMIT * sign;
        const int64_t unclamped = (sum / NNUE_QA + net->output_bias) * NNUE_SCALE / (NNUE_QA * NNUE_QB);
        EXPECT_GT(unclamped * sign, MATE);
        EXPECT_EQ(nnue_score(sum, net->output_bias), sign * NNUE_SCORE_LIMIT);

        PlyRecord* root = setup_position(fen);
        EXPECT_EQ(nnue_evaluate(*net, test_pos(), root), sign * NNUE_SCORE_LIMIT);
        TrainingPosition pos;
        const std::string line = std::string(fen) + " | 0.5";
        ASSERT_TRUE(parse_data_line(line.data(), line.size(), pos));
        EXPECT_EQ(quantised_evaluate(*net, pos), sign * NNUE_SCORE_LIMIT);
    }
    // The formula's score up to the limit (a bias of cp * QA * QB / SCALE units is cp centipawns).
    auto bias_of = [](int cp) { return int32_t(int64_t(cp) * NNUE_QA * NNUE_QB / NNUE_SCALE); };
    EXPECT_EQ(nnue_score(0, bias_of(-9995)), -9995);
    EXPECT_EQ(nnue_score(0, bias_of(NNUE_SCORE_LIMIT)), NNUE_SCORE_LIMIT);
    EXPECT_EQ(nnue_score(0, bias_of(NNUE_SCORE_LIMIT + 5)), NNUE_SCORE_LIMIT);
}
