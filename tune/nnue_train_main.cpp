// brik-nnue-train: trains the evaluation network on self-play data.
//
//   brik-nnue-train --data FILE [--data FILE ...] --out FILE [options]
//
//   --data FILE        positions: a binary data file (tune/data_format.h) or
//                      "<FEN> | <result> | <score>" lines (the score may be
//                      missing: the result alone is the target then), told
//                      apart by their first bytes; repeatable
//   --out FILE         the quantised network, written after every epoch (its
//                      output bias corrected for the rounding of the output
//                      weights over up to 100000 training positions)
//   --limit N          read at most N positions in all
//   --epochs N         epochs in all (default 10)
//   --batch N          positions per Adam step (default 16384)
//   --lr R             learning rate (default 0.001), multiplied by
//   --lr-drop F        F (default 0.3) every
//   --lr-step N        N epochs (default 4; 0 keeps it constant)
//   --scale K          the score s predicts sigmoid(s / K) (default 400)
//   --wdl L            the result's share of the target (default 0.3)
//   --validation S     share of the positions held out (default 0.01)
//   --threads T        (default 2)
//   --seed S           split, start and order of the positions (default 1)
//   --save-float FILE  the checkpoint: float weights, Adam's state and the
//                      output bias correction of --out, after every epoch
//   --resume FILE      goes on from a checkpoint up to --epochs: the same run
//   --init FILE        starts a new run (epochs, rates and Adam's state fresh)
//                      from the weights of a checkpoint (nets/default.ckpt,
//                      say) or of a network file instead of random ones; a
//                      checkpoint of a narrower hidden layer is widened (its
//                      units first, the new ones scoring nothing at the start)
//
//   brik-nnue-train --quantise CHECKPOINT --out FILE
//                      writes the network file a checkpoint stands for: its
//                      weights rounded to the nearest and the output bias
//                      correction recorded with them (the --out of that epoch)
//   brik-nnue-train --dequantise NETWORK --save-float FILE
//                      writes the checkpoint a network file stands for (its
//                      float weights lost): quantising it gives the file back
//
// The same arguments (threads included) give the same network. Progress goes
// to standard error.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "nnue_train.h"
#include "platform.h"

// ---- Tunable constants ---------------------------------------------------------
constexpr double DEFAULT_VALIDATION = 0.01;
// Training positions over which the output bias is corrected for the
// rounding (and, without validation positions, the rounding is measured).
constexpr size_t BIAS_SAMPLE = 100000;

static void usage() {
    fprintf(stderr,
            "usage: brik-nnue-train --data FILE [--data FILE ...] --out FILE [--limit N]\n"
            "         [--epochs N] [--batch N] [--lr R] [--lr-drop F] [--lr-step N]\n"
            "         [--scale K] [--wdl L] [--validation S] [--threads T] [--seed S]\n"
            "         [--save-float FILE] [--resume CHECKPOINT | --init CHECKPOINT-OR-NETWORK]\n"
            "       brik-nnue-train --quantise CHECKPOINT --out FILE\n"
            "       brik-nnue-train --dequantise NETWORK --save-float FILE\n"
            "The learning rate is R, times F every N epochs (N = 0: constant).\n");
}

// Writes the network, refusing one the engine would refuse.
static bool write_network(const char* path, const Network& net) {
    std::string why;
    if (!nnue_check_weights(net, &why)) {
        fprintf(stderr, "brik-nnue-train: not writing %s: the engine would refuse it (%s)\n", path, why.c_str());
        return false;
    }
    if (!write_network_file(path, net)) {
        fprintf(stderr, "brik-nnue-train: cannot write %s\n", path);
        return false;
    }
    return true;
}

// --quantise and --dequantise: one file into the other.
static int convert(const char* quantise_path, const char* dequantise_path, const char* out_path,
                   const char* float_path) {
    std::string why;
    std::unique_ptr<Network> net = std::make_unique<Network>();
    TrainingState state;
    if (quantise_path) {
        if (!load_training_state(quantise_path, state, &why)) {
            fprintf(stderr, "brik-nnue-train: cannot read the checkpoint %s: %s\n", quantise_path, why.c_str());
            return 1;
        }
        checkpoint_network(state, *net);
        if (!write_network(out_path, *net)) return 1;
        fprintf(stderr, "%s: the network of %s (after epoch %d, output bias shift %d)\n", out_path, quantise_path,
                state.epochs_done, int(state.output_bias_shift));
        return 0;
    }
    if (!read_network_file(dequantise_path, *net, &why)) {
        fprintf(stderr, "brik-nnue-train: cannot read the network %s: %s\n", dequantise_path, why.c_str());
        return 1;
    }
    training_state_from_network(*net, state);
    if (!save_training_state(float_path, state)) {
        fprintf(stderr, "brik-nnue-train: cannot write %s\n", float_path);
        return 1;
    }
    fprintf(stderr, "%s: the float weights of %s, Adam's state zero\n", float_path, dequantise_path);
    return 0;
}

struct Outputs {
    const char* out_path;
    const char* float_path;
    Network* quantised;
    const TrainingPosition* bias_sample;
    size_t bias_sample_count;
    bool failed;
};

static void after_epoch(const EpochReport& r, TrainingState& state, void* context) {
    Outputs& out = *static_cast<Outputs*>(context);
    fprintf(stderr, "epoch %3d  lr %.6f  train loss %.6f  validation loss %.6f  %.0f positions/s\n", r.epoch,
            r.rate, r.train_loss, r.validation_loss, r.positions_per_second);
    quantise_network(state.net, *out.quantised);
    const int32_t rounded_bias = out.quantised->output_bias;
    correct_output_bias(state.net, *out.quantised, out.bias_sample, out.bias_sample_count);
    state.output_bias_shift = out.quantised->output_bias - rounded_bias;
    if (!write_network(out.out_path, *out.quantised)) out.failed = true;
    if (out.float_path && !save_training_state(out.float_path, state)) {
        fprintf(stderr, "brik-nnue-train: cannot write %s\n", out.float_path);
        out.failed = true;
    }
}

int main(int argc, char** argv) {
    std::vector<const char*> data;
    const char* out_path = nullptr;
    const char* float_path = nullptr;
    const char* resume_path = nullptr;
    const char* init_path = nullptr;
    const char* quantise_path = nullptr;
    const char* dequantise_path = nullptr;
    size_t limit = 0;
    double validation = DEFAULT_VALIDATION;
    TrainConfig config = default_train_config();
    // Every option takes a value.
    for (int i = 1; i < argc; i += 2) {
        const char* arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value) {
            usage();
            return 2;
        }
        if (!strcmp(arg, "--data")) data.push_back(value);
        else if (!strcmp(arg, "--out")) out_path = value;
        else if (!strcmp(arg, "--save-float")) float_path = value;
        else if (!strcmp(arg, "--resume")) resume_path = value;
        else if (!strcmp(arg, "--init")) init_path = value;
        else if (!strcmp(arg, "--quantise")) quantise_path = value;
        else if (!strcmp(arg, "--dequantise")) dequantise_path = value;
        else if (!strcmp(arg, "--limit")) limit = size_t(strtoull(value, nullptr, 10));
        else if (!strcmp(arg, "--epochs")) config.epochs = atoi(value);
        else if (!strcmp(arg, "--batch")) config.batch_size = size_t(strtoull(value, nullptr, 10));
        else if (!strcmp(arg, "--lr")) config.rate = atof(value);
        else if (!strcmp(arg, "--lr-drop")) config.rate_drop = atof(value);
        else if (!strcmp(arg, "--lr-step")) config.rate_step = atoi(value);
        else if (!strcmp(arg, "--scale")) config.scale = atof(value);
        else if (!strcmp(arg, "--wdl")) config.wdl = atof(value);
        else if (!strcmp(arg, "--validation")) validation = atof(value);
        else if (!strcmp(arg, "--threads")) config.threads = atoi(value);
        else if (!strcmp(arg, "--seed")) config.seed = strtoull(value, nullptr, 10);
        else {
            usage();
            return 2;
        }
    }
    if (quantise_path || dequantise_path) {
        // Each with its one output and nothing else.
        if (argc != 5 || !((quantise_path && out_path) || (dequantise_path && float_path))) {
            usage();
            return 2;
        }
        return convert(quantise_path, dequantise_path, out_path, float_path);
    }
    if (data.empty() || !out_path || (resume_path && init_path)) {
        usage();
        return 2;
    }
    if (config.epochs < 1 || config.batch_size < 1 || config.threads < 1 || config.scale <= 0 || config.rate <= 0 ||
        config.wdl < 0 || config.wdl > 1 || validation < 0 || validation >= 1) {
        fprintf(stderr, "brik-nnue-train: an option is out of range\n");
        return 2;
    }

    std::vector<TrainingPosition> positions;
    for (const char* path : data) {
        int64_t start_ms = now_ms();
        DataCounts counts = {0, 0, false};
        std::string why;
        if (!load_data_file(path, positions, counts, limit, &why)) {
            fprintf(stderr, "brik-nnue-train: cannot read %s\n", why.c_str());
            return 1;
        }
        const double seconds = double(now_ms() - start_ms) / 1000;
        if (counts.binary)
            fprintf(stderr, "%s: %zu positions (binary), %.3f s\n", path, counts.positions, seconds);
        else
            fprintf(stderr, "%s: %zu positions (text), %zu malformed lines skipped, %.3f s\n", path,
                    counts.positions, counts.malformed, seconds);
    }
    if (positions.size() < 2) {
        fprintf(stderr, "brik-nnue-train: too few positions (%zu)\n", positions.size());
        return 1;
    }
    size_t train_count = split_data(positions, validation, config.seed);
    const TrainingPosition* held = positions.data() + train_count;
    size_t held_count = positions.size() - train_count;
    fprintf(stderr, "positions: %zu training, %zu validation (%zu bytes each)\n", train_count, held_count,
            sizeof(TrainingPosition));

    TrainingState state;
    init_training_state(state, config.seed);
    if (resume_path) {
        std::string why;
        if (!load_training_state(resume_path, state, &why)) {
            fprintf(stderr, "brik-nnue-train: cannot resume from %s: %s\n", resume_path, why.c_str());
            return 1;
        }
        fprintf(stderr, "resumed from %s after epoch %d\n", resume_path, state.epochs_done);
    }
    if (init_path) {
        std::string why;
        if (!load_start_weights(init_path, state.net, &why)) {
            fprintf(stderr, "brik-nnue-train: cannot start from %s: %s\n", init_path, why.c_str());
            return 1;
        }
        fprintf(stderr, "starting from the weights of %s\n", init_path);
    }
    fprintf(stderr, "start: train loss %.6f  validation loss %.6f\n",
            network_loss(state.net, positions.data(), train_count, config),
            network_loss(state.net, held, held_count, config));

    std::unique_ptr<Network> quantised = std::make_unique<Network>();
    size_t bias_count = std::min(train_count, BIAS_SAMPLE);
    Outputs outputs = {out_path, float_path, quantised.get(), positions.data(), bias_count, false};
    train_network(state, positions.data(), train_count, held, held_count, config, after_epoch, &outputs);
    if (outputs.failed) return 1;

    // The training positions came back in the last epoch's order: the sample is a random one.
    quantise_network(state.net, *quantised);
    const TrainingPosition* sample = held_count ? held : positions.data();
    size_t sample_count = held_count ? held_count : bias_count;
    QuantisationGap gap = quantisation_gap(state.net, *quantised, sample, sample_count);
    fprintf(stderr, "float against quantised over %zu %s positions: mean %.2f cp, max %.2f cp rounded to nearest,\n",
            sample_count, held_count ? "validation" : "training", gap.mean, gap.max);
    // The file the last epoch wrote, its output bias corrected by the shift
    // recorded (written again: a resumed run may have had no epoch left).
    checkpoint_network(state, *quantised);
    gap = quantisation_gap(state.net, *quantised, sample, sample_count);
    fprintf(stderr, "  mean %.2f cp, max %.2f cp with the output bias corrected (%zu training positions)\n", gap.mean,
            gap.max, bias_count);
    return write_network(out_path, *quantised) ? 0 : 1;
}
