/*
 * Turns positions into a linear form of the evaluation and fits weights, K and a win/draw/loss
 * model to it. tune_add_position runs the real evaluator once with a trace and keeps, per
 * position, the weights with a nonzero White-minus-Black count plus the phase share, fixed part,
 * scale and offset; loading, copying and splitting all append in that layout, with `first` as a
 * running term index. tune_evaluate rebuilds a score from that layout and any parameters without
 * touching the board. The K fit, the Adam loop and the model fit all minimise over those cached
 * terms, and golden-section search serves both K and the model.
 */
#include "tuning.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "adam.h"
#include "board.h"
#include "data_format.h"
#include "movegen.h"

// ---- Tunable constants ---------------------------------------------------------
constexpr double GOLDEN = 0.6180339887498949;
// Each step keeps 0.618 of the bracket, so 60 steps narrow [0.1, 4] to about 1e-12 wide.
constexpr int K_SEARCH_STEPS = 60;
// With 1005 positions, 100 are held out.
constexpr double HELD_OUT_SHARE = 0.1;

// The win/draw/loss fit: start, bounds, rounds, and the gain that ends it.
constexpr double WDL_START_CENTRE = 100;
constexpr double WDL_START_WIDTH = 100;
constexpr double WDL_MIN_WIDTH = 10;
constexpr double WDL_MAX_PARAMETER = 1000;
constexpr int WDL_FIT_ROUNDS = 30;
constexpr int WDL_SEARCH_STEPS = 30;  // a parameter to within 1000 * 0.618^30, about 0.001
constexpr double WDL_FIT_TOLERANCE = 1e-7;
constexpr double WDL_MIN_CHANCE = 1e-6;  // no outcome is taken as impossible

// Lets 10^x be computed as exp(x * LN10).
static const double LN10 = std::log(10.0);

TuneParams tune_params_from_weights() {
    // Two parameters per weight: middle-game value at 2i, end-game value at 2i + 1.
    TuneParams params(2 * WEIGHT_COUNT);
    for (int i = 0; i < WEIGHT_COUNT; i++) {
        params[2 * i] = mg_value(weights_array()[i]);
        params[2 * i + 1] = eg_value(weights_array()[i]);
    }
    return params;
}

void tune_params_to_weights(const TuneParams& params) {
    for (int i = 0; i < WEIGHT_COUNT; i++)
        weights_array()[i] = S(int(std::lround(params[2 * i])), int(std::lround(params[2 * i + 1])));
    init_piece_square_tables();
}

bool tune_add_position(TuneSet& set, const std::string& fen, double result, double search) {
    // The tuner reads positions on one thread: one scratch position will do.
    static Position* pos = new_position();
    PlyRecord* root = root_record(*pos);
    parse_fen(*pos, fen.c_str(), root);
    // A refused board appends nothing, so every vector of the set stays the same length.
    if (!position_problem(pos->board).empty()) return false;
    static EvalTrace trace;
    // Only the trace is used; the returned score is ignored.
    int score = evaluate_traced(*pos, root, &trace);
    (void)score;
    // The leading 0 goes in on the first append, so first[p]..first[p + 1] always brackets
    // position p's terms.
    if (set.first.empty()) set.first.push_back(0);
    for (int i = 0; i < WEIGHT_COUNT; i++) {
        // Equal counts on both sides cancel to 0 and store no term.
        int c = trace.coefficient[i][WHITE] - trace.coefficient[i][BLACK];
        if (!c) continue;
        set.weight.push_back(uint16_t(i));
        set.count.push_back(int16_t(c));
    }
    set.first.push_back(uint32_t(set.weight.size()));
    // fifty = 0 gives 1; fifty = 100 gives 0.5, which halves both the scale and the mop-up offset.
    float shrink = float(200 - trace.fifty) / 200;
    set.mg_share.push_back(float(trace.phase) / PHASE_MAX);
    set.fixed.push_back(float(trace.fixed));
    // A trace scale of 32 with no shrink becomes 0.5.
    set.scale.push_back(float(trace.scale) / 64 * shrink);
    set.offset.push_back(float(trace.mop_up) * shrink);
    set.result.push_back(float(result));
    set.search.push_back(float(search));
    return true;
}

static bool parse_result(const char* text, double& result) {
    while (*text == ' ' || *text == '[' || *text == '"') text++;
    if (!strncmp(text, "1/2-1/2", 7)) result = 0.5;
    else if (!strncmp(text, "1-0", 3)) result = 1.0;
    else if (!strncmp(text, "0-1", 3)) result = 0.0;
    else {
        char* end;
        // A numeric result such as 0.5 is accepted; text with no number, or a value outside [0,
        // 1], refuses the line.
        result = strtod(text, &end);
        if (end == text || result < 0 || result > 1) return false;
    }
    return true;
}

// The loader's state, passed to the binary reader through a void pointer.
struct BinaryTune {
    TuneSet* set;
    long limit;
    long read;
};

static bool tune_record(const PackedPosition& pos, void* context) {
    BinaryTune& load = *static_cast<BinaryTune*>(context);
    // Stored results 0, 1 and 2 become 0, 0.5 and 1; a record without a score gets NAN, so its
    // evaluation stands in later.
    if (tune_add_position(*load.set, data_fen(pos), pos.result * 0.5, pos.has_score ? pos.score : NAN)) load.read++;
    // Returning false stops the reader once `limit` positions have been kept; refused positions do
    // not count.
    return load.limit <= 0 || load.read < load.limit;
}

long tune_load(const char* path, TuneSet& set, long limit, std::string* why) {
    DataKind kind;
    if (!data_file_kind(path, kind, why)) return -1;
    if (kind == DataKind::Binary) {
        BinaryTune load = {&set, limit, 0};
        DataReport report;
        return read_data_file(path, tune_record, &load, report, why) ? load.read : -1;
    }
    std::ifstream in(path);
    if (!in) {
        if (why) *why = std::string(path) + ": cannot read it";
        return -1;
    }
    long read = 0;
    // The limit is tested before getline, so no line past it is read.
    for (std::string line; (limit <= 0 || read < limit) && std::getline(in, line);) {
        size_t bar = line.find('|');
        double result;
        // A line with no bar or an unreadable result is skipped and not counted.
        if (bar == std::string::npos || !parse_result(line.c_str() + bar + 1, result)) continue;
        double search = NAN;
        size_t second = line.find('|', bar + 1);
        if (second != std::string::npos) {
            char* end;
            search = strtod(line.c_str() + second + 1, &end);
            // A second bar with no number after it still keeps the line, just without a search
            // score.
            if (end == line.c_str() + second + 1) search = NAN;
        }
        // The FEN is everything before the first bar.
        if (tune_add_position(set, line.substr(0, bar), result, search)) read++;
    }
    return read;
}

void tune_copy_position(const TuneSet& from, size_t p, TuneSet& to) {
    if (to.first.empty()) to.first.push_back(0);
    for (uint32_t t = from.first[p]; t < from.first[p + 1]; t++) {
        to.weight.push_back(from.weight[t]);
        to.count.push_back(from.count[t]);
    }
    to.first.push_back(uint32_t(to.weight.size()));
    to.mg_share.push_back(from.mg_share[p]);
    to.fixed.push_back(from.fixed[p]);
    to.scale.push_back(from.scale[p]);
    to.offset.push_back(from.offset[p]);
    to.result.push_back(from.result[p]);
    to.search.push_back(from.search[p]);
}

static void copy_positions(const TuneSet& from, size_t begin, size_t end, TuneSet& to) {
    // `to` is emptied first, so it holds exactly the positions in [begin, end).
    to = TuneSet();
    to.first.push_back(0);
    for (size_t p = begin; p < end; p++) tune_copy_position(from, p, to);
}

void tune_split(const TuneSet& all, TuneSet& train, TuneSet& held_out) {
    size_t n = all.size();
    // n = 25 gives 2 held out; n = 5 rounds to 0, raised to 1; n = 1 holds none out and trains on
    // the single position.
    size_t held = size_t(double(n) * HELD_OUT_SHARE);
    if (held == 0 && n > 1) held = 1;
    // No shuffle: the held-out part is the file's last positions in file order.
    copy_positions(all, 0, n - held, train);
    copy_positions(all, n - held, n, held_out);
}

double tune_evaluate(const TuneSet& set, size_t p, const TuneParams& params) {
    double mg = 0, eg = 0;
    for (uint32_t t = set.first[p]; t < set.first[p + 1]; t++) {
        mg += set.count[t] * params[2 * set.weight[t]];
        eg += set.count[t] * params[2 * set.weight[t] + 1];
    }
    double m = set.mg_share[p];
    // Tapered blend: m = 0.25, mg = 100, eg = 200 gives 25 + 150 = 175, before fixed, scale and
    // offset are applied.
    return (mg * m + eg * (1 - m) + set.fixed[p]) * set.scale[p] + set.offset[p];
}

// Equals 1 / (1 + 10^(-k e / 400)); k = 1 and e = 400 give 1 / 1.1, about 0.909.
static double sigmoid(double k, double e) { return 1 / (1 + std::exp(-k * e * LN10 / 400)); }

double tune_error(const TuneSet& set, const TuneParams& params, double k) {
    // An empty set reports 0 instead of dividing by zero.
    if (!set.size()) return 0;
    double sum = 0;
    for (size_t p = 0; p < set.size(); p++) {
        double d = sigmoid(k, tune_evaluate(set, p, params)) - set.result[p];
        sum += d * d;
    }
    return sum / double(set.size());
}

// The x in [lo, hi] where a unimodal f is least (golden-section search).
template <typename F>
static double golden_minimum(F f, double lo, double hi, int steps) {
    double a = lo, b = hi;
    // Two interior points, c below d, at the golden ratios of the bracket.
    double c = b - GOLDEN * (b - a), d = a + GOLDEN * (b - a);
    double fc = f(c), fd = f(d);
    for (int i = 0; i < steps; i++) {
        // The minimum lies in [a, d]; the old c becomes the new d, so each step costs one
        // evaluation of f.
        if (fc < fd) {
            b = d, d = c, fd = fc;
            c = b - GOLDEN * (b - a), fc = f(c);
        } else {
            a = c, c = d, fc = fd;
            d = a + GOLDEN * (b - a), fd = f(d);
        }
    }
    // The answer is the midpoint of the last bracket.
    return (a + b) / 2;
}

double tune_fit_k(const TuneSet& set, const TuneParams& params, double lo, double hi) {
    std::vector<double> evals(set.size());
    // The evaluations do not depend on K, so they are computed once and only the sigmoid is redone
    // per trial.
    for (size_t p = 0; p < set.size(); p++) evals[p] = tune_evaluate(set, p, params);
    auto error = [&](double k) {
        double sum = 0;
        for (size_t p = 0; p < set.size(); p++) {
            double d = sigmoid(k, evals[p]) - set.result[p];
            sum += d * d;
        }
        // A plain sum has the same minimiser as the mean.
        return sum;
    };
    return golden_minimum(error, lo, hi, K_SEARCH_STEPS);
}

// ---- Win/draw/loss model ------------------------------------------------------------

// Mean negative log-likelihood of the results, given each position's
// score and phase (White's view: the model is symmetric).
static double wdl_loss(const std::vector<double>& evals, const TuneSet& set, const WdlModel& model) {
    if (!set.size()) return 0;
    double sum = 0;
    for (size_t p = 0; p < set.size(); p++) {
        double chances[3];
        // The phase is recovered from the stored share.
        eval_wdl_chances(evals[p], set.mg_share[p] * PHASE_MAX, model, chances);
        // Result 1 maps to index 0, 0 to index 2, and a draw (0.5) to index 1.
        int outcome = set.result[p] > 0.75 ? 0 : set.result[p] < 0.25 ? 2 : 1;
        // The floor caps one position's loss at ln(1e6), about 13.8.
        sum -= std::log(std::max(chances[outcome], WDL_MIN_CHANCE));
    }
    return sum / double(set.size());
}

double tune_wdl_score(const TuneSet& set, size_t p, const TuneParams& params) {
    // NAN marks a missing search score.
    return std::isnan(set.search[p]) ? tune_evaluate(set, p, params) : double(set.search[p]);
}

static std::vector<double> wdl_scores(const TuneSet& set, const TuneParams& params) {
    std::vector<double> scores(set.size());
    for (size_t p = 0; p < set.size(); p++) scores[p] = tune_wdl_score(set, p, params);
    return scores;
}

double tune_wdl_loss(const TuneSet& set, const TuneParams& params, const WdlModel& model) {
    return wdl_loss(wdl_scores(set, params), set, model);
}

WdlModel tune_fit_wdl(const TuneSet& set, const TuneParams& params) {
    // Scores are fixed for the whole fit; only the model changes.
    const std::vector<double> evals = wdl_scores(set, params);
    WdlModel model = {{WDL_START_CENTRE, WDL_START_CENTRE}, {WDL_START_WIDTH, WDL_START_WIDTH}};
    // Pointers let the four parameters be searched in one loop.
    double* values[4] = {&model.centre[0], &model.centre[1], &model.width[0], &model.width[1]};
    // Centres may go down to 0, widths only to 10; all four stop at WDL_MAX_PARAMETER.
    const double lo[4] = {0, 0, WDL_MIN_WIDTH, WDL_MIN_WIDTH};
    double best = wdl_loss(evals, set, model);
    // One parameter at a time, until a round gains nothing worth having.
    for (int round = 0; round < WDL_FIT_ROUNDS; round++) {
        for (int i = 0; i < 4; i++) {
            double& x = *values[i];
            x = golden_minimum(
                [&](double v) {
                    // The trial value is set only while the loss is measured, then restored, so
                    // the search sees the other three parameters unchanged.
                    double kept = x;
                    x = v;
                    double loss = wdl_loss(evals, set, model);
                    x = kept;
                    return loss;
                },
                lo[i], WDL_MAX_PARAMETER, WDL_SEARCH_STEPS);
        }
        double loss = wdl_loss(evals, set, model);
        // A round that makes the loss worse also counts as settled, since the gain is then
        // negative.
        bool settled = best - loss < WDL_FIT_TOLERANCE;
        best = loss;
        if (settled) break;
    }
    return model;
}

std::string tune_wdl_source(const WdlModel& model) {
    char text[160];
    snprintf(text, sizeof text, "const WdlModel WDL_MODEL = {{%.1f, %.1f}, {%.1f, %.1f}};\n", model.centre[0],
             model.centre[1], model.width[0], model.width[1]);
    return text;
}

std::vector<double> tune_evidence(const TuneSet& set) {
    std::vector<double> evidence(2 * WEIGHT_COUNT, 0.0);
    for (size_t p = 0; p < set.size(); p++)
        for (uint32_t t = set.first[p]; t < set.first[p + 1]; t++) {
            // A count of -2 at share 0.75 adds 1.5 to the middle-game value and 0.5 to the
            // end-game value.
            double c = std::abs(set.count[t]);
            evidence[2 * set.weight[t]] += c * set.mg_share[p];
            evidence[2 * set.weight[t] + 1] += c * (1 - set.mg_share[p]);
        }
    return evidence;
}

double tune_adam(const TuneSet& set, TuneParams& params, double k, const AdamOptions& options) {
    const size_t n = params.size();
    std::vector<double> gradient(n), m(n, 0.0), v(n, 0.0);
    // With no list every parameter starts active; with one only the listed weights' pairs do.
    std::vector<char> active(n, options.only ? 0 : 1);
    if (options.only)
        for (int w : *options.only) active[2 * w] = active[2 * w + 1] = 1;
    const std::vector<double> evidence = tune_evidence(set);
    for (size_t i = 0; i < n; i++)
        if (evidence[i] < options.min_evidence) active[i] = 0;
    double error = 0;
    for (int epoch = 1; epoch <= options.epochs; epoch++) {
        std::fill(gradient.begin(), gradient.end(), 0.0);
        error = 0;
        for (size_t p = 0; p < set.size(); p++) {
            double s = sigmoid(k, tune_evaluate(set, p, params));
            double d = s - set.result[p];
            error += d * d;
            // d(error)/d(evaluation), shared by every term of the position.
            double g = 2 * d * s * (1 - s) * k * LN10 / 400;
            // Chain rule: the evaluation moves by count * share * scale per unit of a parameter;
            // fixed and offset do not depend on the parameters.
            double mg_share = set.mg_share[p] * set.scale[p], eg_share = (1 - set.mg_share[p]) * set.scale[p];
            for (uint32_t t = set.first[p]; t < set.first[p + 1]; t++) {
                gradient[2 * set.weight[t]] += g * set.count[t] * mg_share;
                gradient[2 * set.weight[t] + 1] += g * set.count[t] * eg_share;
            }
        }
        // The gradient becomes a mean; an empty set gives a zero scale and so no steps.
        double scale = set.size() ? 1.0 / double(set.size()) : 0;
        error *= scale;
        const double rate = adam_rate(options.rate, epoch);
        for (size_t i = 0; i < n; i++) {
            double g = gradient[i] * scale;
            // A parameter with leftover momentum keeps moving even when this epoch's gradient is
            // zero.
            if (!active[i] || (g == 0 && m[i] == 0)) continue;  // a weight no position uses stays as it is
            params[i] -= adam_change(m[i], v[i], g, rate);
        }
        if (options.report_every && epoch % options.report_every == 0)
            fprintf(stderr, "epoch %d error %.7f\n", epoch, error);
    }
    // Returns the error measured before the last epoch's update.
    return error;
}

std::string tune_weights_source(const TuneParams& params) {
    // The order of the six 64-entry piece-square tables.
    static const char* const kind_names[6] = {"pawn", "knight", "bishop", "rook", "queen", "king"};
    auto score = [&](int i) {
        return "S(" + std::to_string(std::lround(params[2 * i])) + ", " + std::to_string(std::lround(params[2 * i + 1])) +
               ")";
    };
    // Writes `count` scores per_row to a line: count 10 with per_row 4 gives lines of 4, 4 and 2,
    // each ending in a comma.
    auto rows = [&](std::string& out, int first, int count, int per_row, const char* indent) {
        for (int i = 0; i < count; i += per_row) {
            out += indent;
            for (int j = i; j < i + per_row && j < count; j++) out += (j > i ? ", " : "") + score(first + j);
            out += ",\n";
        }
    };
    std::string out = "EvalWeights eval_weights = {\n";
    for (int g = 0; g < weight_group_count; g++) {
        const WeightGroup& group = weight_groups[g];
        out += std::string("    // ") + group.name + "\n";
        // A single weight is written bare, piece_square as six nested tables, and any other group
        // as one braced list.
        if (group.count == 1) {
            out += "    " + score(group.first) + ",\n";
        } else if (!strcmp(group.name, "piece_square")) {
            out += "    {\n";
            for (int kind = 0; kind < 6; kind++) {
                out += std::string("        {  // ") + kind_names[kind] + "\n";
                rows(out, group.first + 64 * kind, 64, group.row, "            ");
                out += "        },\n";
            }
            out += "    },\n";
        } else {
            out += "    {\n";
            rows(out, group.first, group.count, group.row, "        ");
            out += "    },\n";
        }
    }
    return out + "};\n";
}
