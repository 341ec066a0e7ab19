// The network trainer: data lines and binary data files, a network made by
// hand, training on a small set whose answer is known (material counted in
// pawns), the quantised network against the float one, checkpoints, and the
// file the engine reads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "data_format.h"
#include "nnue_train.h"
#include "random.h"
#include "test_support.h"

namespace {

constexpr const char* START = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR";
constexpr int PAWN_UNITS[6] = {1, 3, 3, 5, 9, 0};
constexpr int MAX_IMBALANCE = 8;  // pawns: beyond it the logistic flattens out
constexpr int SET_SIZE = 6000;
constexpr int SMALL_SET_SIZE = 2000;  // for the tests of the machinery

int random_below(uint64_t& state, int n) { return int(splitmix64(state) % uint64_t(n)); }

std::string placement_of(const int board[64]) {
    std::string text;
    for (int rank = 7; rank >= 0; rank--) {
        int empty = 0;
        for (int file = 0; file < 8; file++) {
            int piece = board[make_square(file, rank)];
            if (piece == NO_PIECE) {
                empty++;
                continue;
            }
            if (empty) text += char('0' + empty);
            empty = 0;
            text += PIECE_LETTERS[piece];
        }
        if (empty) text += char('0' + empty);
        if (rank) text += '/';
    }
    return text;
}

// A random position with a modest imbalance, as a data line whose score is
// the material difference in centipawns (White's view) and whose result
// agrees with it. The kings stay on
// their own two back ranks and the other pieces on the middle four: fewer
// inputs to learn, so that a few thousand positions show the rule.
std::string material_line(uint64_t& state) {
    for (;;) {
        int board[64];
        for (int& piece : board) piece = NO_PIECE;
        int diff = 0;
        auto place = [&](int piece, int lowest_rank, int highest_rank) {
            for (;;) {
                int file = random_below(state, 8);
                int sq = make_square(file, lowest_rank + random_below(state, highest_rank - lowest_rank + 1));
                if (board[sq] != NO_PIECE) continue;
                board[sq] = piece;
                diff += (colour_of(piece) == WHITE ? 1 : -1) * PAWN_UNITS[kind_of(piece)];
                return;
            }
        };
        const int most[6] = {6, 2, 2, 2, 1, 1};
        for (int colour : {WHITE, BLACK}) {
            place(make_piece(KING, colour), colour == WHITE ? 0 : 6, colour == WHITE ? 1 : 7);
            for (int kind = PAWN; kind < KING; kind++) {
                int n = random_below(state, most[kind] + 1);
                for (int i = 0; i < n; i++) place(make_piece(kind, colour), 2, 5);
            }
        }
        if (std::abs(diff) > MAX_IMBALANCE) continue;
        const char* result = diff > 0 ? "1.0" : diff < 0 ? "0.0" : "0.5";
        return placement_of(board) + (random_below(state, 2) ? " w" : " b") + " - - 0 1 | " + result + " | " +
               std::to_string(100 * diff);
    }
}

TrainingPosition parsed(const std::string& line) {
    TrainingPosition pos;
    EXPECT_TRUE(parse_data_line(line.data(), line.size(), pos)) << line;
    return pos;
}

TrainConfig small_config() {
    TrainConfig config = default_train_config();
    config.epochs = 8;
    config.batch_size = 256;
    config.rate = 0.005;
    config.rate_step = 6;
    config.wdl = 0;
    config.threads = 2;
    config.seed = 7;
    return config;
}

// The material set, split, and a network trained on it: shared by the tests.
struct MaterialRun {
    std::vector<TrainingPosition> positions;
    size_t train_count;
    TrainingState state;
    double start_validation_loss;
    std::vector<EpochReport> reports;
};

const MaterialRun& material_run() {
    static std::unique_ptr<MaterialRun> run;
    if (run) return *run;
    run = std::make_unique<MaterialRun>();
    uint64_t state = 12345;
    for (int i = 0; i < SET_SIZE; i++) run->positions.push_back(parsed(material_line(state)));
    TrainConfig config = small_config();
    run->train_count = split_data(run->positions, 0.1, config.seed);
    init_training_state(run->state, config.seed);
    const TrainingPosition* held = run->positions.data() + run->train_count;
    size_t held_count = run->positions.size() - run->train_count;
    run->start_validation_loss = network_loss(run->state.net, held, held_count, config);
    run->reports = train_network(run->state, run->positions.data(), run->train_count, held, held_count, config,
                                 nullptr, nullptr);
    return *run;
}

// The white-view material score of a parsed position, counted from its pieces.
int material_cp(const TrainingPosition& pos) {
    int diff = 0;
    for (int sq = 0; sq < 64; sq++) {
        int piece = piece_on(pos, sq);
        if (piece != NO_PIECE) diff += (colour_of(piece) == WHITE ? 1 : -1) * PAWN_UNITS[kind_of(piece)];
    }
    return 100 * diff;
}

}  // namespace

TEST(NnueTrain, DataLines) {
    const std::string after_e4 = "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR";
    struct Case {
        std::string line;
        bool ok;
        int side, result, has_score, score;  // the side to move's view
    } cases[] = {
        {std::string(START) + " w KQkq - 0 1 | 0.5 | 12", true, WHITE, 1, 1, 12},
        {after_e4 + " b KQkq e3 0 1 | 1.0 | 35", true, BLACK, 0, 1, -35},
        {after_e4 + " b KQkq e3 0 1 | 0.0 | -240\r", true, BLACK, 2, 1, 240},
        {after_e4 + " b KQkq e3 0 1 | 0.0", true, BLACK, 2, 0, 0},
        {std::string(START) + " w KQkq - 0 1 | 1.0", true, WHITE, 2, 0, 0},
        {"8/8/8/8/8/8/8/K6k w - - 0 1 | 0.0 | -32767", true, WHITE, 0, 1, -32767},
        {"8/8/8/8/8/8/8/K6k b | 1-0 | +5", true, BLACK, 0, 1, -5},
        {"", false, 0, 0, 0, 0},
        {std::string(START) + " w KQkq - 0 1", false, 0, 0, 0, 0},
        {std::string(START) + " w KQkq - 0 1 |", false, 0, 0, 0, 0},
        {std::string(START) + " w KQkq - 0 1 | 2.0 | 10", false, 0, 0, 0, 0},
        {std::string(START) + " w KQkq - 0 1 | 1.0 |", false, 0, 0, 0, 0},
        {std::string(START) + " w KQkq - 0 1 | 1.0 | 12x", false, 0, 0, 0, 0},
        {std::string(START) + " w KQkq - 0 1 | 1.0 | 40000", false, 0, 0, 0, 0},
        {std::string(START) + " w KQkq - 0 1 | 1.0 | 12 | 3", false, 0, 0, 0, 0},
        {std::string(START) + " x KQkq - 0 1 | 1.0 | 12", false, 0, 0, 0, 0},
        {std::string(START) + " | 1.0 | 12", false, 0, 0, 0, 0},
        {"rnbqkbnr/pppppppp/8/8/8/PPPPPPPP/RNBQKBNR w - - 0 1 | 1.0 | 0", false, 0, 0, 0, 0},
        {"rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w - - 0 1 | 1.0 | 0", false, 0, 0, 0, 0},
        {"rnbqkbnrr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w - - 0 1 | 1.0 | 0", false, 0, 0, 0, 0},
        {"rnbqxbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w - - 0 1 | 1.0 | 0", false, 0, 0, 0, 0},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQQBNR w - - 0 1 | 1.0 | 0", false, 0, 0, 0, 0},
        {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBKKBNR w - - 0 1 | 1.0 | 0", false, 0, 0, 0, 0},
        {"rnbqkbnr/pppppppp/8/8/8/P7/PPPPPPPP/RNBQKBNR w - - 0 1 | 1.0 | 0", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        TrainingPosition pos;
        ASSERT_EQ(parse_data_line(c.line.data(), c.line.size(), pos), c.ok) << c.line;
        if (!c.ok) continue;
        EXPECT_EQ(pos.side, c.side) << c.line;
        EXPECT_EQ(pos.result, c.result) << c.line;
        EXPECT_EQ(pos.has_score, c.has_score) << c.line;
        EXPECT_EQ(pos.score, c.score) << c.line;
    }

    // The placement, square by square.
    TrainingPosition pos = parsed(after_e4 + " b KQkq e3 0 1 | 1.0 | 35");
    const char* rows[8] = {"RNBQKBNR", "PPPP.PPP", "........", "....P...",
                           "........", "........", "pppppppp", "rnbqkbnr"};
    for (int sq = 0; sq < 64; sq++) {
        char expected = rows[rank_of(sq)][file_of(sq)];
        int piece = piece_on(pos, sq);
        EXPECT_EQ(piece == NO_PIECE ? '.' : PIECE_LETTERS[piece], expected) << "square " << sq;
    }
}

// A file of good lines, malformed ones, a comment and a blank line, the
// last line without its line end.
TEST(NnueTrain, LoadsAFileSkippingMalformedLines) {
    const char* path = "nnue_train_test_data.txt";
    std::vector<std::string> good;
    uint64_t state = 99;
    for (int i = 0; i < 5; i++) good.push_back(material_line(state));
    std::string text = "# a comment\n" + good[0] + "\n" + good[1] + "\r\nnot a position\n\n" + good[2] + "\n" +
                       std::string(START) + " w - - 0 1 | 1.0 | x\n" + good[3] + "\n" + good[4];
    FILE* out = fopen(path, "wb");
    ASSERT_TRUE(out);
    fwrite(text.data(), 1, text.size(), out);
    fclose(out);

    std::vector<TrainingPosition> all, limited;
    DataCounts counts = {0, 0, false}, limited_counts = {0, 0, false};
    std::string why;
    bool read = load_data_file(path, all, counts, 0, &why);
    bool read_limited = load_data_file(path, limited, limited_counts, 3, &why);
    remove(path);
    ASSERT_TRUE(read && read_limited);
    EXPECT_EQ(counts.malformed, 2u);
    ASSERT_EQ(all.size(), good.size());
    for (size_t i = 0; i < good.size(); i++) {
        TrainingPosition expected = parsed(good[i]);
        EXPECT_EQ(memcmp(&all[i], &expected, sizeof expected), 0) << good[i];
    }
    EXPECT_EQ(limited.size(), 3u);

    std::vector<TrainingPosition> none;
    EXPECT_FALSE(load_data_file("no such file", none, counts, 0, &why));
}

// A network made by hand: one neuron that sees the side's own queen on its
// d1 (weight 0.5) and own king on its e1 (0.75), read with weight 1 from
// the side to move's half and -0.5 from the other half. Pins down which
// half is whose, the mirroring for Black and the activation.
TEST(NnueTrain, HandMadeNetwork) {
    FloatNetwork fnet;
    fnet.values.assign(NNUE_PARAMETERS, 0.0f);
    // The same weights in every king bucket.
    auto set_row = [&](int piece, int sq, float value) {
        for (int bucket = 0; bucket < NNUE_KING_BUCKETS; bucket++)
            fnet.values[NNUE_FEATURE_WEIGHTS_AT +
                        size_t(bucket * NNUE_PIECE_SQUARES + nnue_feature(WHITE, piece, sq, 0)) * NNUE_HIDDEN] = value;
    };
    set_row(W_QUEEN, make_square(3, 0), 0.5f);
    set_row(W_KING, make_square(4, 0), 0.75f);
    fnet.values[NNUE_OUTPUT_WEIGHTS_AT] = 1.0f;
    fnet.values[NNUE_OUTPUT_WEIGHTS_AT + NNUE_HIDDEN] = -0.5f;
    std::unique_ptr<Network> net = std::make_unique<Network>();
    quantise_network(fnet, *net);
    const struct {
        const char* fen;
        double cp;
    } cases[] = {
        {"k7/8/8/8/8/8/8/3Q3K w", 100},       // 0.5^2 * 400
        {"k7/8/8/8/8/8/8/3Q3K b", -50},       // the same neuron, in the other half
        {"3q3k/8/8/8/8/8/8/K7 b", 100},       // the colour-flipped twin
        {"3q3k/8/8/8/8/8/8/K7 w", -50},
        {"k7/8/8/8/8/8/3Q4/7K w", 0},         // not the queen's square
        {"k7/8/8/8/8/8/8/3q3K b", 0},         // not Black's own d1
        {"k7/8/8/8/8/8/8/4K3 w", 225},        // 0.75^2 * 400
        {"k7/8/8/8/8/8/8/3QK3 w", 400},       // 1.25 clamped to 1
        {"3qk3/8/8/8/8/8/8/3QK3 w", 200},     // both halves clamped: 400 - 0.5 * 400
    };
    for (const auto& c : cases) {
        TrainingPosition pos = parsed(std::string(c.fen) + " | 0.5");
        EXPECT_NEAR(float_evaluate(fnet, pos), c.cp, 1e-3) << c.fen;
        EXPECT_NEAR(quantised_evaluate(*net, pos), c.cp, 2.0) << c.fen;
    }
}

// The labels are the material balance; the network, which sees only piece
// placements from the side to move's view, has to find it.
TEST(NnueTrain, LearnsMaterialBalance) {
    const MaterialRun& run = material_run();
    const EpochReport& last = run.reports.back();
    EXPECT_LT(last.validation_loss, run.start_validation_loss / 20);
    EXPECT_LT(last.train_loss, run.reports.front().train_loss / 20);

    double error = 0;
    size_t held = run.positions.size() - run.train_count;
    for (size_t i = run.train_count; i < run.positions.size(); i++) {
        const TrainingPosition& pos = run.positions[i];
        int white_view = material_cp(pos);
        double target = pos.side == WHITE ? white_view : -white_view;
        error += std::fabs(float_evaluate(run.state.net, pos) - target);
    }
    EXPECT_LT(error / double(held), 100.0);
}

// The file's integers compute what the float model computes with the
// file's weights, to within the two truncating divisions. Rounding the
// weights moves the scores (of this network, about 5 cp on average once the
// output bias is corrected on the training positions; truncating instead of
// rounding would make it 40).
TEST(NnueTrain, QuantisedNetworkAgreesWithTheFloatOne) {
    const MaterialRun& run = material_run();
    std::unique_ptr<Network> net = std::make_unique<Network>();
    quantise_network(run.state.net, *net);
    FloatNetwork rounded;
    rounded.values.resize(NNUE_PARAMETERS);
    for (size_t i = 0; i < size_t(NNUE_INPUTS) * NNUE_HIDDEN; i++)
        rounded.values[NNUE_FEATURE_WEIGHTS_AT + i] = float(net->feature_weights[i]) / NNUE_QA;
    for (int i = 0; i < NNUE_HIDDEN; i++)
        rounded.values[NNUE_FEATURE_BIASES_AT + i] = float(net->feature_biases[i]) / NNUE_QA;
    for (int i = 0; i < 2 * NNUE_HIDDEN; i++)
        rounded.values[NNUE_OUTPUT_WEIGHTS_AT + i] = float(net->output_weights[i]) / NNUE_QB;
    rounded.values[NNUE_OUTPUT_BIAS_AT] = float(net->output_bias) / (NNUE_QA * NNUE_QB);
    QuantisationGap exact = quantisation_gap(rounded, *net, run.positions.data(), run.positions.size());
    EXPECT_LT(exact.max, 1.5);

    correct_output_bias(run.state.net, *net, run.positions.data(), run.train_count);
    const TrainingPosition* held = run.positions.data() + run.train_count;
    QuantisationGap gap = quantisation_gap(run.state.net, *net, held, run.positions.size() - run.train_count);
    EXPECT_LT(gap.mean, 10.0);
    EXPECT_LT(gap.max, 50.0);
}

// A learning rate far too high throws the weights against their bounds; the
// quantised ones must stay where an accumulator of 32 features and a product
// a * w cannot leave int16.
TEST(NnueTrain, WeightsStayWithinTheirBounds) {
    const MaterialRun& run = material_run();
    std::vector<TrainingPosition> positions(run.positions.begin(), run.positions.begin() + SMALL_SET_SIZE);
    TrainingState state;
    TrainConfig config = small_config();
    config.epochs = 1;
    config.rate = 2.0;
    init_training_state(state, config.seed);
    train_network(state, positions.data(), positions.size(), nullptr, 0, config, nullptr, nullptr);
    std::unique_ptr<Network> net = std::make_unique<Network>();
    quantise_network(state.net, *net);
    int feature_most = 0, output_most = 0;
    for (int16_t w : net->feature_weights) feature_most = std::max(feature_most, std::abs(int(w)));
    for (int16_t b : net->feature_biases) feature_most = std::max(feature_most, std::abs(int(b)));
    for (int16_t w : net->output_weights) output_most = std::max(output_most, std::abs(int(w)));
    EXPECT_LE(33 * feature_most, 32767);
    EXPECT_LE(NNUE_QA * output_most, 32767);
    EXPECT_GT(output_most, 64);  // the bounds were reached, so they were tested
}

// The same arguments give the same network, and a run stopped after an
// epoch and resumed from its checkpoint ends where the whole run does.
TEST(NnueTrain, RepeatableAndResumable) {
    const MaterialRun& run = material_run();
    TrainConfig config = small_config();
    config.epochs = 2;
    auto trained = [&](TrainingState& state) {
        std::vector<TrainingPosition> positions(run.positions.begin(), run.positions.begin() + SMALL_SET_SIZE);
        train_network(state, positions.data(), positions.size(), nullptr, 0, config, nullptr, nullptr);
    };
    TrainingState whole, again, first_half, resumed;
    init_training_state(whole, config.seed);
    trained(whole);
    init_training_state(again, config.seed);
    trained(again);
    EXPECT_TRUE(whole.net.values == again.net.values);

    const char* path = "nnue_train_test.ckpt";
    config.epochs = 1;
    init_training_state(first_half, config.seed);
    trained(first_half);
    ASSERT_TRUE(save_training_state(path, first_half));
    std::string why;
    bool loaded = load_training_state(path, resumed, &why);
    remove(path);
    ASSERT_TRUE(loaded) << why;
    config.epochs = 2;
    trained(resumed);
    EXPECT_TRUE(whole.net.values == resumed.net.values);
}

TEST(NnueTrain, NetworkFile) {
    FloatNetwork fnet;
    init_float_network(fnet, 3);
    fnet.values[NNUE_FEATURE_WEIGHTS_AT + 1] = -1.0f;      // feature 0, neuron 1
    fnet.values[NNUE_OUTPUT_WEIGHTS_AT + 2 * NNUE_HIDDEN - 1] = 0.5f;
    fnet.values[NNUE_OUTPUT_BIAS_AT] = -0.25f;
    std::unique_ptr<Network> net = std::make_unique<Network>();
    quantise_network(fnet, *net);

    const char* path = "nnue_train_test.nnue";
    ASSERT_TRUE(write_network_file(path, *net));
    std::string bytes(NNUE_FILE_SIZE + 1, '\0');
    FILE* in = fopen(path, "rb");
    ASSERT_TRUE(in);
    size_t size = fread(&bytes[0], 1, bytes.size(), in);
    fclose(in);
    remove(path);
    ASSERT_EQ(size, NNUE_FILE_SIZE);

    auto le = [&](size_t at, int size) {
        uint32_t v = 0;
        for (int i = 0; i < size; i++) v |= uint32_t(uint8_t(bytes[at + i])) << (8 * i);
        return v;
    };
    EXPECT_EQ(bytes.substr(0, 8), "BRIKNNUE");
    EXPECT_EQ(le(8, 4), NNUE_VERSION);
    EXPECT_EQ(le(12, 4), uint32_t(NNUE_HIDDEN));
    if (NNUE_HEADER_SIZE > 16) {
        EXPECT_EQ(le(16, 4), uint32_t(NNUE_KING_BUCKETS));
    }
    EXPECT_EQ(int16_t(le(NNUE_HEADER_SIZE + 2, 2)), -NNUE_QA);
    const size_t output_end = NNUE_FILE_SIZE - 4;
    EXPECT_EQ(int16_t(le(output_end - 2, 2)), NNUE_QB / 2);
    EXPECT_EQ(int32_t(le(output_end, 4)), -NNUE_QA * NNUE_QB / 4);
    // Every array where the layout puts it: the file is the bytes in memory order.
    for (size_t i = 0; i < size_t(NNUE_INPUTS) * NNUE_HIDDEN; i += 4099)
        ASSERT_EQ(int16_t(le(NNUE_HEADER_SIZE + 2 * i, 2)), net->feature_weights[i]);
    const size_t biases_at = NNUE_HEADER_SIZE + 2 * size_t(NNUE_INPUTS) * NNUE_HIDDEN;
    for (int i = 0; i < NNUE_HIDDEN; i++) ASSERT_EQ(int16_t(le(biases_at + 2 * i, 2)), net->feature_biases[i]);
    for (int i = 0; i < 2 * NNUE_HIDDEN; i++)
        ASSERT_EQ(int16_t(le(biases_at + 2 * NNUE_HIDDEN + 2 * i, 2)), net->output_weights[i]);
}

namespace {

std::string fen_of(const TrainingPosition& pos) {
    std::string fen;
    for (int rank = 7; rank >= 0; rank--) {
        int empty = 0;
        for (int file = 0; file < 8; file++) {
            int piece = piece_on(pos, make_square(file, rank));
            if (piece == NO_PIECE) {
                empty++;
                continue;
            }
            if (empty) fen += char('0' + empty);
            empty = 0;
            fen += PIECE_LETTERS[piece];
        }
        if (empty) fen += char('0' + empty);
        if (rank) fen += '/';
    }
    return fen + (pos.side == WHITE ? " w" : " b") + " - - 0 1";
}

}  // namespace

// The file the trainer writes, read by the engine, scores every position
// exactly as the trainer's integer arithmetic does.
TEST(NnueTrain, TheEngineReadsWhatTheTrainerWrites) {
    const MaterialRun& run = material_run();
    std::unique_ptr<Network> written = std::make_unique<Network>();
    quantise_network(run.state.net, *written);
    correct_output_bias(run.state.net, *written, run.positions.data(), run.train_count);
    const std::string bytes = network_file_bytes(*written);
    std::unique_ptr<Network> read = std::make_unique<Network>();
    std::string why;
    ASSERT_TRUE(nnue_read(*read, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &why)) << why;
    for (size_t i = 0; i < run.positions.size(); i += 7) {
        const TrainingPosition& pos = run.positions[i];
        const std::string fen = fen_of(pos);
        PlyRecord* root = setup_position(fen.c_str());
        EXPECT_EQ(nnue_evaluate(*read, test_pos(), root), quantised_evaluate(*written, pos)) << fen;
    }
}


// Training can start from a network file: its float weights, quantised
// again, give the same file, and score as the integer network does.
TEST(NnueTrain, StartsFromANetworkFile) {
    const MaterialRun& run = material_run();
    std::unique_ptr<Network> written = std::make_unique<Network>();
    quantise_network(run.state.net, *written);
    correct_output_bias(run.state.net, *written, run.positions.data(), run.train_count);
    const char* path = "nnue_train_init.nnue";
    ASSERT_TRUE(write_network_file(path, *written));

    std::unique_ptr<Network> read = std::make_unique<Network>();
    std::string why;
    ASSERT_TRUE(read_network_file(path, *read, &why)) << why;
    FloatNetwork start;
    dequantise_network(*read, start);
    std::unique_ptr<Network> again = std::make_unique<Network>();
    quantise_network(start, *again);
    EXPECT_EQ(network_file_bytes(*again), network_file_bytes(*written));
    for (size_t i = 0; i < run.positions.size(); i += 7)
        EXPECT_NEAR(float_evaluate(start, run.positions[i]), quantised_evaluate(*written, run.positions[i]), 2.0);

    // A file cut short, or one that is not a network, is refused.
    const std::string bytes = network_file_bytes(*written);
    for (const std::string& content : {bytes.substr(0, bytes.size() - 1), std::string("not a network")}) {
        FILE* out = fopen(path, "wb");
        ASSERT_TRUE(out);
        fwrite(content.data(), 1, content.size(), out);
        fclose(out);
        EXPECT_FALSE(read_network_file(path, *read, &why));
    }
    remove(path);
    EXPECT_FALSE(read_network_file(path, *read, &why));
}

namespace {

uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= uint32_t(uint8_t(bytes[at + i])) << (8 * i);
    return v;
}

void put_le32(std::string& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) bytes[at + i] = char((v >> (8 * i)) & 0xFF);
}

std::string file_bytes(const std::string& path) {
    std::string bytes;
    FILE* in = fopen(path.c_str(), "rb");
    if (!in) return bytes;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, n);
    fclose(in);
    return bytes;
}

void write_bytes(const char* path, const std::string& bytes) {
    FILE* out = fopen(path, "wb");
    ASSERT_TRUE(out);
    fwrite(bytes.data(), 1, bytes.size(), out);
    fclose(out);
}

}  // namespace

// The checkpoint's bytes are the same on every machine: little-endian
// fields and IEEE 754 floats where the layout puts them. A reader refuses
// any other version, shape or size, and values that are not numbers, naming
// what it found, and leaves the state alone.
TEST(NnueTrain, CheckpointFile) {
    TrainingState state;
    init_training_state(state, 9);
    state.net.values[0] = 1.5f;                     // 0x3FC00000
    state.net.values[NNUE_OUTPUT_BIAS_AT] = -0.25f;  // 0xBE800000
    state.moment1[2] = 2.0f;                        // 0x40000000
    state.moment2[NNUE_PARAMETERS - 1] = 0.5f;      // 0x3F000000
    state.steps = 0x0102030405060708ULL;
    state.epochs_done = 7;
    state.output_bias_shift = -3;
    const std::string bytes = training_state_bytes(state);
    ASSERT_EQ(bytes.size(), CHECKPOINT_SIZE);
    const size_t weights = CHECKPOINT_HEADER, moment1 = weights + 4 * NNUE_PARAMETERS,
                 moment2 = moment1 + 4 * NNUE_PARAMETERS;
    EXPECT_EQ(bytes.substr(0, 8), "BRIKNNUF");
    EXPECT_EQ(le32(bytes, 8), 1u);
    EXPECT_EQ(le32(bytes, 12), uint32_t(NNUE_INPUTS));
    EXPECT_EQ(le32(bytes, 16), uint32_t(NNUE_HIDDEN));
    EXPECT_EQ(le32(bytes, 20), 7u);
    EXPECT_EQ(le32(bytes, 24), 0xFFFFFFFDu);
    EXPECT_EQ(le32(bytes, 28), 0x05060708u);
    EXPECT_EQ(le32(bytes, 32), 0x01020304u);
    EXPECT_EQ(le32(bytes, weights), 0x3FC00000u);
    EXPECT_EQ(le32(bytes, weights + 4 * NNUE_OUTPUT_BIAS_AT), 0xBE800000u);
    EXPECT_EQ(le32(bytes, moment1 + 4 * 2), 0x40000000u);
    EXPECT_EQ(le32(bytes, moment2 + 4 * (NNUE_PARAMETERS - 1)), 0x3F000000u);

    TrainingState read;
    std::string why;
    auto read_bytes = [&](const std::string& b) {
        return read_training_state(reinterpret_cast<const unsigned char*>(b.data()), b.size(), read, &why);
    };
    ASSERT_TRUE(read_bytes(bytes)) << why;
    EXPECT_TRUE(read.net.values == state.net.values && read.moment1 == state.moment1 &&
                read.moment2 == state.moment2);
    EXPECT_EQ(read.steps, state.steps);
    EXPECT_EQ(read.epochs_done, 7);
    EXPECT_EQ(read.output_bias_shift, -3);

    auto with_u32 = [&](size_t at, uint32_t value) {
        std::string changed = bytes;
        put_le32(changed, at, value);
        return changed;
    };
    const std::string size = std::to_string(CHECKPOINT_SIZE);
    const std::string width = std::to_string(NNUE_HIDDEN), wide = std::to_string(2 * NNUE_HIDDEN),
                      inputs = std::to_string(NNUE_INPUTS);
    std::unique_ptr<Network> net = std::make_unique<Network>();
    quantise_network(state.net, *net);
    const struct {
        const char* name;
        std::string bytes;
        std::string reason;
    } bad[] = {
        {"empty", "", "not a checkpoint of this trainer"},
        {"a network file", network_file_bytes(*net), "not a checkpoint of this trainer"},
        {"version 0", with_u32(8, 0), "checkpoint version 0, this trainer reads version 1"},
        {"version 2", with_u32(8, 2), "checkpoint version 2, this trainer reads version 1"},
        {"before versions", with_u32(8, 256),  // the width those files had
         "a checkpoint of the trainer before version 1 (its machine's byte order, no version)"},
        {"header cut short", bytes.substr(0, CHECKPOINT_HEADER - 1), "cut short in its header"},
        {"twice the width", with_u32(16, 2 * NNUE_HIDDEN),
         "hidden layer of " + wide + " (" + inputs + " inputs), this build expects " + width + " (" + inputs +
             " inputs)"},
        {"769 inputs", with_u32(12, 769),
         "hidden layer of " + width + " (769 inputs), this build expects " + width + " (" + inputs + " inputs)"},
        {"one byte short", bytes.substr(0, bytes.size() - 1),
         "wrong size: " + std::to_string(CHECKPOINT_SIZE - 1) + " bytes, a checkpoint of this shape has " + size},
        {"one byte long", bytes + "x", "wrong size: more than the " + size + " bytes of a checkpoint of this shape"},
        {"epochs", with_u32(20, 0x80000000u), "epoch count out of range"},
        {"a weight not a number", with_u32(weights + 4 * 5, 0x7FC00000u), "weight 5 is not a finite number"},
        {"an infinite moment", with_u32(moment2 + 4 * 3, 0x7F800000u), "second moment 3 is not a finite number"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_FALSE(read_bytes(b.bytes));
        EXPECT_EQ(why, b.reason);
        EXPECT_EQ(training_state_bytes(read), bytes);
    }
}

// After each epoch the trainer writes the quantised network with its output
// bias corrected, and the checkpoint with that correction: quantising the
// checkpoint gives the file back, no positions needed.
TEST(NnueTrain, CheckpointQuantisesToTheFileWrittenWithIt) {
    const MaterialRun& run = material_run();
    TrainingState state = run.state;
    std::unique_ptr<Network> written = std::make_unique<Network>();
    quantise_network(state.net, *written);
    const int32_t rounded_bias = written->output_bias;
    correct_output_bias(state.net, *written, run.positions.data(), run.train_count);
    state.output_bias_shift = written->output_bias - rounded_bias;
    EXPECT_NE(state.output_bias_shift, 0);

    const char* path = "nnue_train_shift.ckpt";
    ASSERT_TRUE(save_training_state(path, state));
    TrainingState read;
    std::string why;
    bool loaded = load_training_state(path, read, &why);
    remove(path);
    ASSERT_TRUE(loaded) << why;
    std::unique_ptr<Network> again = std::make_unique<Network>();
    checkpoint_network(read, *again);
    EXPECT_EQ(network_file_bytes(*again), network_file_bytes(*written));
}

// A new run starts from a checkpoint's float weights (not its Adam state or
// epochs) or from a network file's, told apart by their first bytes.
TEST(NnueTrain, StartsFromACheckpointOrANetworkFile) {
    const MaterialRun& run = material_run();
    const char* checkpoint = "nnue_train_start.ckpt";
    const char* network = "nnue_train_start.nnue";
    ASSERT_TRUE(save_training_state(checkpoint, run.state));
    std::unique_ptr<Network> net = std::make_unique<Network>();
    quantise_network(run.state.net, *net);
    ASSERT_TRUE(write_network_file(network, *net));

    FloatNetwork start, dequantised;
    std::string why;
    EXPECT_TRUE(load_start_weights(checkpoint, start, &why)) << why;
    EXPECT_TRUE(start.values == run.state.net.values);
    EXPECT_TRUE(load_start_weights(network, start, &why)) << why;
    dequantise_network(*net, dequantised);
    EXPECT_TRUE(start.values == dequantised.values);

    write_bytes(network, "neither");
    EXPECT_FALSE(load_start_weights(network, start, &why));
    EXPECT_EQ(why, "not a Brik network");
    write_bytes(checkpoint, training_state_bytes(run.state).substr(0, 100));
    EXPECT_FALSE(load_start_weights(checkpoint, start, &why));
    EXPECT_EQ(why.substr(0, 11), "wrong size:");
    remove(checkpoint);
    remove(network);
    EXPECT_FALSE(load_start_weights(network, start, &why));
    EXPECT_EQ(why, "cannot read it");
}

// A checkpoint of `inputs` inputs and `hidden` units holding `weights`
// (Adam's moments zero), with the rest of its header from state.
std::string narrow_checkpoint(const TrainingState& state, size_t inputs, size_t hidden,
                              const std::vector<float>& weights) {
    std::string bytes = training_state_bytes(state).substr(0, CHECKPOINT_HEADER);
    put_le32(bytes, 12, uint32_t(inputs));
    put_le32(bytes, 16, uint32_t(hidden));
    for (int array = 0; array < 3; array++)
        for (float f : weights) {
            uint32_t word;
            memcpy(&word, &f, 4);
            bytes.append(4, '\0');
            put_le32(bytes, bytes.size() - 4, array == 0 ? word : 0);
        }
    return bytes;
}

// A checkpoint of a narrower hidden layer starts a wider network: its units
// come first and the new ones, their output weights zero, change no score
// until training moves them. The narrow network here is the first half of
// the material run's units.
TEST(NnueTrain, StartsAWiderNetworkFromANarrowerCheckpoint) {
    const MaterialRun& run = material_run();
    const size_t h = NNUE_HIDDEN / 2, inputs = NNUE_INPUTS;
    const std::vector<float>& full = run.state.net.values;
    std::vector<float> narrow;
    for (size_t input = 0; input < inputs; input++)
        narrow.insert(narrow.end(), &full[input * NNUE_HIDDEN], &full[input * NNUE_HIDDEN + h]);
    narrow.insert(narrow.end(), &full[NNUE_FEATURE_BIASES_AT], &full[NNUE_FEATURE_BIASES_AT + h]);
    for (size_t half = 0; half < 2; half++) {
        const float* out = &full[NNUE_OUTPUT_WEIGHTS_AT + half * NNUE_HIDDEN];
        narrow.insert(narrow.end(), out, out + h);
    }
    narrow.push_back(full[NNUE_OUTPUT_BIAS_AT]);

    std::string bytes = narrow_checkpoint(run.state, inputs, h, narrow);
    const char* path = "nnue_train_narrow.ckpt";
    write_bytes(path, bytes);

    FloatNetwork start;
    init_float_network(start, 77);
    FloatNetwork wide = start;
    std::string why;
    ASSERT_TRUE(load_start_weights(path, wide, &why)) << why;
    // The narrow network's scores: the full one with the second half's output weights zero.
    FloatNetwork cut = run.state.net;
    for (size_t half = 0; half < 2; half++)
        std::fill_n(&cut.values[NNUE_OUTPUT_WEIGHTS_AT + half * NNUE_HIDDEN + h], NNUE_HIDDEN - h, 0.0f);
    for (size_t i = run.train_count; i < run.positions.size(); i += 50)
        EXPECT_NEAR(float_evaluate(wide, run.positions[i]), float_evaluate(cut, run.positions[i]), 1e-3);
    // New units keep the run's random start.
    EXPECT_EQ(wide.values[NNUE_FEATURE_WEIGHTS_AT + h], start.values[NNUE_FEATURE_WEIGHTS_AT + h]);
    EXPECT_EQ(wide.values[NNUE_FEATURE_BIASES_AT + h], start.values[NNUE_FEATURE_BIASES_AT + h]);
    EXPECT_NE(float_evaluate(wide, run.positions[0]), float_evaluate(start, run.positions[0]));

    // A narrow checkpoint cut short is refused as such.
    write_bytes(path, bytes.substr(0, bytes.size() - 1));
    EXPECT_FALSE(load_start_weights(path, wide, &why));
    EXPECT_EQ(why.substr(0, 11), "wrong size:");
    remove(path);
}

// A checkpoint without king buckets starts a bucketed network: every bucket
// takes its rows (and so the start scores every position as it did), the
// rest is taken as it is. The network without buckets here is the material
// run's first bucket.
TEST(NnueTrain, StartsKingBucketsFromACheckpointWithout) {
    if (NNUE_KING_BUCKETS == 1) GTEST_SKIP() << "a build without king buckets";
    const MaterialRun& run = material_run();
    const std::vector<float>& full = run.state.net.values;
    const size_t rows = size_t(NNUE_PIECE_SQUARES) * NNUE_HIDDEN;
    std::vector<float> narrow(full.begin(), full.begin() + rows);
    narrow.insert(narrow.end(), full.begin() + NNUE_FEATURE_BIASES_AT, full.end());
    const char* path = "nnue_train_no_buckets.ckpt";
    write_bytes(path, narrow_checkpoint(run.state, NNUE_PIECE_SQUARES, NNUE_HIDDEN, narrow));

    FloatNetwork bucketed;
    init_float_network(bucketed, 77);
    std::string why;
    ASSERT_TRUE(load_start_weights(path, bucketed, &why)) << why;
    FloatNetwork copied = run.state.net;
    for (int bucket = 1; bucket < NNUE_KING_BUCKETS; bucket++)
        std::copy_n(full.begin(), rows, copied.values.begin() + bucket * rows);
    EXPECT_TRUE(bucketed.values == copied.values);
    remove(path);
}

// The built-in network's float weights are kept beside it: the committed
// checkpoint, quantised (each weight rounded, the output bias moved by the
// correction recorded with it), is nets/default.nnue byte for byte.
TEST(NnueTrain, TheCommittedCheckpointIsTheBuiltInNetwork) {
    const std::string nets = BRIK_TEST_DATA "/../../nets/";
    TrainingState state;
    std::string why;
    ASSERT_TRUE(load_training_state((nets + "default.ckpt").c_str(), state, &why)) << why;
    const std::string file = file_bytes(nets + "default.nnue");
    ASSERT_EQ(file.size(), NNUE_FILE_SIZE);
    std::unique_ptr<Network> net = std::make_unique<Network>();
    checkpoint_network(state, *net);  // what brik-nnue-train --quantise writes
    EXPECT_TRUE(network_file_bytes(*net) == file);
    EXPECT_TRUE(nnue_read(*net, reinterpret_cast<const unsigned char*>(file.data()), file.size(), &why)) << why;
}

// The trainer takes the same positions from a text file and from its binary
// conversion (the committed sample, results only, and material lines with
// scores for either side to move): the same count, the same features and
// targets. A limit ends the binary reading early, and a bad record refuses
// the file, naming it.
TEST(NnueTrain, LoadsTheSamePositionsFromBothFormats) {
    const std::string text_path = "nnue_train_both.txt", binary_path = "nnue_train_both.bin";
    std::string text = file_bytes(BRIK_TEST_DATA "/datagen_sample.txt");
    uint64_t state = 5;
    for (int i = 0; i < 100; i++) text += material_line(state) + "\n";
    write_bytes(text_path.c_str(), text);
    DataWriter writer;
    DataReport report;
    std::string why;
    ASSERT_TRUE(open_data_writer(writer, binary_path.c_str(), DataFormat::Binary, &why)) << why;
    ASSERT_TRUE(copy_data_file(text_path.c_str(), writer, report, &why)) << why;
    ASSERT_TRUE(close_data_writer(writer, &why)) << why;
    ASSERT_EQ(report.positions, 300u);

    std::vector<TrainingPosition> from_text, from_binary, limited;
    DataCounts text_counts = {0, 0, true}, binary_counts = {0, 0, false}, limited_counts = {0, 0, false};
    ASSERT_TRUE(load_data_file(text_path.c_str(), from_text, text_counts, 0, &why)) << why;
    ASSERT_TRUE(load_data_file(binary_path.c_str(), from_binary, binary_counts, 0, &why)) << why;
    EXPECT_FALSE(text_counts.binary);
    EXPECT_TRUE(binary_counts.binary);
    EXPECT_EQ(binary_counts.positions, 300u);
    ASSERT_EQ(from_text.size(), 300u);
    ASSERT_EQ(from_binary.size(), from_text.size());
    for (size_t i = 0; i < from_text.size(); i++)
        EXPECT_EQ(memcmp(&from_text[i], &from_binary[i], sizeof(TrainingPosition)), 0) << "position " << i;
    FloatNetwork net;
    init_float_network(net, 3);
    const TrainConfig config = small_config();
    EXPECT_EQ(network_loss(net, from_text.data(), from_text.size(), config),
              network_loss(net, from_binary.data(), from_binary.size(), config));

    ASSERT_TRUE(load_data_file(binary_path.c_str(), limited, limited_counts, 7, &why)) << why;
    ASSERT_EQ(limited.size(), 7u);
    EXPECT_EQ(memcmp(limited.data(), from_text.data(), 7 * sizeof(TrainingPosition)), 0);

    // The sample's first position has a white rook on a1, its code in the low nibble.
    std::string bytes = file_bytes(binary_path);
    ASSERT_EQ(bytes[DATA_HEADER_SIZE + 8] & 15, W_ROOK);
    bytes[DATA_HEADER_SIZE + 8] = char((bytes[DATA_HEADER_SIZE + 8] & 0xF0) | 13);
    write_bytes(binary_path.c_str(), bytes);
    EXPECT_FALSE(load_data_file(binary_path.c_str(), limited, limited_counts, 0, &why));
    EXPECT_EQ(why, binary_path + ": record 1: piece code 13 on a1, no piece has it");
    remove(text_path.c_str());
    remove(binary_path.c_str());
}
