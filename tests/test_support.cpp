/*
 * Gives the unit tests their shared state: one set of engine tables built on first use, one
 * position and one search pool for the whole process. It also sets positions from FEN, swaps in a
 * seeded random network that is put back later, captures what the engine prints to standard
 * output, and reads perft tables from the test data folder.
 */
#include "test_support.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "movegen.h"
#include "random.h"
#include "uci.h"

// Each public entry point calls this first; the static flag makes every later call return at once.
static void init_once() {
    static bool done = false;
    if (done) return;
    done = true;
    init_engine_tables();
    // The evaluation and search tests expect the hand-written terms; the
    // network's tests switch it on with weights of their own.
    nnue_enabled = false;
}

Position& test_pos() {
    // Made on the first call and kept for the whole process, so each setup_position overwrites the
    // position every earlier test used.
    static Position* pos = new_position();
    return *pos;
}

SearchPool& test_pool() {
    static SearchPool pool;
    return pool;
}

PlyRecord* setup_position(const char* fen, bool chess960) {
    init_once();
    Position& pos = test_pos();
    PlyRecord* root = root_record(pos);
    pos.chess960 = chess960;
    parse_fen(pos, fen, root);
    // Check information is filled only after the FEN is read, so move generation from this root
    // sees any check.
    update_check_info(pos, root);
    return root;
}

void fill_random_network(Network& net, uint64_t seed) {
    uint64_t state = seed;
    // For span 400 the modulo gives 0..800, and subtracting 400 gives -400..400.
    auto next = [&](int span) {  // uniform in [-span, span]
        return int(splitmix64(state) % uint64_t(2 * span + 1)) - span;
    };
    for (int16_t& w : net.feature_weights) w = int16_t(next(400));
    // Biases are shifted up: next(200) + 100 spans -100..300.
    for (int16_t& b : net.feature_biases) b = int16_t(next(200) + 100);
    for (int16_t& w : net.output_weights) w = int16_t(next(127));
    net.output_bias = next(NNUE_QA * NNUE_QB);
}

RandomNetwork::RandomNetwork(uint64_t seed) {
    init_once();
    // The old network is copied before it is overwritten; the destructor copies it back, so nested
    // guards must end innermost first.
    saved = new Network(nnue_network);
    was_enabled = nnue_enabled;
    fill_random_network(nnue_network, seed);
    nnue_enabled = true;
}

RandomNetwork::~RandomNetwork() {
    nnue_network = *saved;
    delete saved;
    nnue_enabled = was_enabled;
}

std::string capture_output(void (*action)(void*), void* arg) {
    // Flushing before and after the swap of descriptor 1 keeps earlier buffered text out of the
    // capture and pushes the action's text into the file.
    fflush(stdout);
    char path[] = "/tmp/brik_capture_XXXXXX";
    int fd = mkstemp(path);
    int saved = dup(1);
    dup2(fd, 1);
    action(arg);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(fd);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    unlink(path);
    return text.str();
}

static std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

static std::vector<PerftCase> load_table(const char* file, bool chess960) {
    std::vector<PerftCase> cases;
    std::ifstream in(std::string(BRIK_TEST_DATA) + "/" + file);
    std::string line, name;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty()) {
            name.clear();
            continue;
        }
        if (line[0] == '#') {
            name = trim(line.substr(1));
            continue;
        }
        PerftCase c;
        // Unnamed rows are called by their 1-based place among the rows read so far.
        c.name = name.empty() ? "line " + std::to_string(cases.size() + 1) : name;
        std::stringstream fields(line);
        std::string field;
        std::getline(fields, field, ';');
        c.fen = trim(field);
        c.chess960 = chess960;
        while (std::getline(fields, field, ';')) {
            int depth = 0;
            unsigned long long nodes = 0;
            // Only depths counting up from 1 are kept: ";D1 20 ;D3 8902" keeps just 20, since D3
            // is not depth 2.
            if (sscanf(field.c_str(), " D%d %llu", &depth, &nodes) == 2 && depth == int(c.nodes.size()) + 1)
                c.nodes.push_back(nodes);
        }
        cases.push_back(c);
        name.clear();
    }
    return cases;
}

void PrintTo(const PerftCase& c, std::ostream* out) { *out << c.fen << " to depth " << c.nodes.size(); }

std::vector<PerftCase> load_perft_table() { return load_table("perft.epd", false); }
std::vector<PerftCase> load_perft960_table() { return load_table("perft960.epd", true); }
