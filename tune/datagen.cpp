// brik-datagen: plays fast self-play games and writes their quiet positions,
// each labelled with the game's result and its search score, for training
// the evaluation; and converts, joins and checks such files.
//
//   brik-datagen --book FILE --out FILE [--format binary|text] [--games N] [--seed S] [--nodes N]
//                [--per-game K|all] [--eval network|hand-written] [--random-plies N]
//                [--start-bound CP|none] [--syzygy PATH] [--chess960 PERCENT] [--double960 PERCENT]
//   brik-datagen --convert FILE [--convert FILE ...] --out FILE [--format binary|text] [--shuffle SEED]
//   brik-datagen --check FILE [--check FILE ...]
//
// Each position holds the result 1.0, 0.5 or 0.0 and the score in
// centipawns, both from White's point of view, either as a text line
// "<FEN> | <result> | <score>" or as a 32-byte record of the binary format
// (tune/data_format.h). The format is binary unless --format says otherwise
// or the output's name ends in ".txt" (or is "-", standard output). The same
// arguments give the same file. --convert reads files of either format
// (told apart by their first bytes) and writes their positions in order, or
// in a seeded random order with --shuffle; --check reads files whole and
// prints how many positions each holds. Progress goes to standard error. Like
// the engine, it keeps "magics.txt" in the current directory.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data_format.h"
#include "datagen_lib.h"
#include "nnue.h"
#include "platform.h"
#include "random.h"
#include "syzygy.h"
#include "uci.h"

// write_game reports after every hundredth game, and main reports once more at the end when the
// count is not a multiple. For example, 250 games give reports at 100, 200 and 250, so the last
// line always shows the totals.
constexpr int PROGRESS_EVERY_GAMES = 100;
// These bound --random-plies and --start-bound through parse_count. A start bound runs from 1 to
// 10000 centipawns, and "none" stores 0, which means unchecked.
constexpr uint64_t MAX_RANDOM_PLIES = 40;
constexpr uint64_t MAX_START_BOUND = 10000;

// main and write_game share this tally through generate_games' void* context. write_game writes
// each game's positions to out and adds to the counts, and main reads them once generate_games
// returns.
struct Progress {
    DataWriter* out;
    int games_wanted;
    int games;
    long long positions;
    // game.result is used directly as the index, so the three results must be 0 to 2; report
    // prints them as +white =drawn -black.
    int results[3];  // by GameResult
    // Indexed by int(game.end), the same order as END_NAMES.
    int ends[GAME_END_KINDS];
    long long plies;
    // now_ms() when the games began, the base of every rate that report prints.
    int64_t start_ms;
    // Only the first such position is kept. When it is not empty, main exits with status 1
    // although the file was written.
    std::string unpacked;  // a position the format could not hold, with the reason
};

// Indexed by int(game.end), so the names must follow GameEnd's order, GAME_END_KINDS of them.
static const char* const END_NAMES[GAME_END_KINDS] = {
    "checkmate", "stalemate", "fifty moves", "repetition", "material",
    "ply cap", "adjudicated win", "adjudicated draw", "tablebases"};

// The elapsed time is clamped to a millisecond, so a report in the first instant does not divide
// by zero. Positions per game shows 0.0 before any game has finished.
static void report(const Progress& p) {
    double seconds = double(now_ms() - p.start_ms) / 1000;
    if (seconds <= 0) seconds = 0.001;
    fprintf(stderr, "games %d/%d  positions %lld (%.1f per game)  %.2f games/s  %.1f positions/s  +%d =%d -%d\n",
            p.games, p.games_wanted, p.positions, p.games ? double(p.positions) / p.games : 0.0, p.games / seconds,
            double(p.positions) / seconds, p.results[WHITE_WINS], p.results[DRAWN], p.results[BLACK_WINS]);
}

// This is the on_game callback of generate_games. game.positions and game.scores are parallel, so
// entry i of each is one FEN and its White-view score. Every position goes through the text line
// and parse_data_text, so both formats get the same checks. A line the format cannot hold is
// dropped, for example a score beyond +-32767 or more than 32 pieces.
static void write_game(const GameRecord& game, void* context) {
    Progress& p = *static_cast<Progress*>(context);
    for (size_t i = 0; i < game.positions.size(); i++) {
        // The record is the packed line: both formats hold the same position.
        const std::string line = data_line(game.positions[i], game.result, game.scores[i]);
        PackedPosition pos;
        std::string why;
        if (parse_data_text(line.data(), line.size(), pos, &why)) write_data_position(*p.out, pos);
        else if (p.unpacked.empty()) p.unpacked = line + " (" + why + ")";
    }
    p.games++;
    // This counts every position the game handed on, those dropped by the parse included.
    p.positions += (long long)game.positions.size();
    p.results[game.result]++;
    p.ends[int(game.end)]++;
    p.plies += game.plies;
    // Game counts 100, 200, ... print a progress line here.
    if (p.games % PROGRESS_EVERY_GAMES == 0) report(p);
}

// Returns 2, the exit status for bad arguments; failures while running return 1.
static int usage() {
    fprintf(stderr,
            "usage: brik-datagen --book FILE --out FILE [--format binary|text] [--games N] [--seed S]\n"
            "                    [--nodes N] [--per-game K|all] [--eval network|hand-written]\n"
            "                    [--random-plies N] [--start-bound CP|none] [--syzygy PATH]\n"
            "                    [--chess960 PERCENT] [--double960 PERCENT]\n"
            "       brik-datagen --convert FILE [--convert FILE ...] --out FILE [--format binary|text]\n"
            "                    [--shuffle SEED]\n"
            "       brik-datagen --check FILE [--check FILE ...]\n"
            "  --book      openings, one EPD or FEN a line (its first four fields are used)\n"
            "  --out       output file (\"-\": standard output)\n"
            "  --format    binary: 32-byte records after a 16-byte header; text: one\n"
            "              \"<FEN> | <result> | <score>\" line per position (default: text when the\n"
            "              output's name ends in .txt or is \"-\", else binary)\n"
            "  --nodes     search nodes a move (default 1500)\n"
            "  --per-game  quiet positions kept from a game at most (default all)\n"
            "  --eval      the evaluation the searches use (default: the built-in network when the\n"
            "              build has one, else the hand-written evaluation)\n"
            "  --random-plies  random moves played after the book position (default 2)\n"
            "  --start-bound   a start that a search at --nodes scores further than CP from\n"
            "              equal is dropped for another (default 300; none: keep every start)\n"
            "  --syzygy    Syzygy tables (folders joined by ':'): a game that reaches them ends\n"
            "              with their result, a win spoilt by the fifty-move rule drawn\n"
            "  --chess960  the share of games, in percent, begun from a random Chess960 start\n"
            "              instead of the book (default 0)\n"
            "  --double960 ... and from a double Chess960 start, each side its own back rank\n"
            "              (default 0); the positions of both kinds carry no castling rights\n"
            "  --convert   a data file of either format, its positions written to --out in order\n"
            "  --shuffle   ... or all of them in a random order, the same for the same seed\n"
            "  --check     reads a data file whole and prints its number of positions; exits 1\n"
            "              when it is refused or holds a line that is not a position\n");
    return 2;
}

// A whole decimal number from min up; false otherwise.
static bool parse_count(const char* text, uint64_t min, uint64_t max, uint64_t& value) {
    // Empty text and a leading sign are refused here because strtoull would take "-1" and wrap it
    // to UINT64_MAX.
    if (!*text || *text == '-' || *text == '+') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = strtoull(text, &end, 10);
    // errno catches an overflowing number and *end catches trailing text such as "10x". The bounds
    // apply after that, so parse_count("0", 1, ...) is false.
    if (errno || *end || v < min || v > max) return false;
    value = v;
    return true;
}

// --shuffle needs every position before it can write any, so each one is appended to the vector
// passed as context.
static bool keep_position(const PackedPosition& pos, void* context) {
    static_cast<std::vector<PackedPosition>*>(context)->push_back(pos);
    return true;
}

// --check keeps nothing; read_data_file's report does the counting.
static bool count_position(const PackedPosition&, void*) { return true; }

// "FILE: N positions (format)", the first refused line after it.
static std::string describe(const char* path, const DataReport& report) {
    // For example "a.bin: 1200 positions (binary)", followed by the count of skipped lines and the
    // first refused one.
    std::string text = std::string(path) + ": " + std::to_string(report.positions) + " positions (" +
                       format_name(report.format) + ")";
    if (report.refused)
        text += ", " + std::to_string(report.refused) + " lines that are not positions skipped, the first " +
                report.first_refused;
    return text;
}

// --convert: the inputs' positions into one file, in order or shuffled.
static int convert(const std::vector<const char*>& inputs, const char* out_path, DataFormat format, bool shuffle,
                   uint64_t seed) {
    // An input named exactly like the output would be overwritten by open_data_writer before it is
    // read.
    for (const char* path : inputs)
        if (!strcmp(path, out_path)) {
            fprintf(stderr, "brik-datagen: %s is both an input and the output\n", path);
            return 1;
        }
    DataWriter writer;
    std::string why;
    if (!open_data_writer(writer, out_path, format, &why)) {
        fprintf(stderr, "brik-datagen: %s\n", why.c_str());
        return 1;
    }
    // Standard output cannot be removed, so only a real file is deleted after a failure.
    const bool to_file = strcmp(out_path, "-") != 0;
    std::vector<PackedPosition> kept;
    size_t written = 0;
    for (const char* path : inputs) {
        DataReport report;
        // Without --shuffle, each input streams straight into the writer. With it, all positions
        // are held in kept until every input has been read.
        bool read = shuffle ? read_data_file(path, keep_position, &kept, report, &why)
                            : copy_data_file(path, writer, report, &why);
        if (!read) {
            fprintf(stderr, "brik-datagen: %s\n", why.c_str());
            close_data_writer(writer, &why);
            // A failed read removes the partial output, so a refused input leaves no half-written
            // file.
            if (to_file) remove(out_path);
            return 1;
        }
        // report.positions is each input's own count; the sum is the total written, whatever the
        // order.
        written += report.positions;
        fprintf(stderr, "%s\n", describe(path, report).c_str());
    }
    if (shuffle) {
        uint64_t state = seed;
        // This is a Fisher-Yates shuffle driven by splitmix64 from the seed, so the same seed and
        // the same inputs give the same order. With three positions, i=3 swaps kept[2] with kept[r
        // % 3], then i=2 swaps kept[1] with kept[r % 2].
        for (size_t i = kept.size(); i > 1; i--) std::swap(kept[i - 1], kept[splitmix64(state) % i]);
        for (const PackedPosition& pos : kept) write_data_position(writer, pos);
    }
    if (!close_data_writer(writer, &why)) {
        fprintf(stderr, "brik-datagen: %s\n", why.c_str());
        if (to_file) remove(out_path);
        return 1;
    }
    fprintf(stderr, "%s: %zu positions written (%s%s)\n", out_path, written, format_name(format),
            shuffle ? ", shuffled" : "");
    return 0;
}

// --check: each file read whole, its count on standard output.
static int check(const std::vector<const char*>& paths) {
    // Every file is checked even after one fails; status turns 1 on a refused file or on any line
    // that is not a position.
    int status = 0;
    for (const char* path : paths) {
        DataReport report;
        std::string why;
        if (!read_data_file(path, count_position, nullptr, report, &why)) {
            fprintf(stderr, "brik-datagen: %s\n", why.c_str());
            status = 1;
            continue;
        }
        printf("%s: %zu positions (%s)\n", path, report.positions, format_name(report.format));
        if (report.refused) {
            fprintf(stderr, "brik-datagen: %s: %zu lines are not positions, the first %s\n", path, report.refused,
                    report.first_refused.c_str());
            status = 1;
        }
    }
    // The counts go to standard output and the complaints to standard error; the flush settles the
    // counts before the exit status is returned.
    fflush(stdout);
    return status;
}

int main(int argc, char** argv) {
    // Options overwrite these defaults. A config field that no option sets keeps its default
    // value.
    DatagenConfig config = default_datagen_config();
    const char* book_path = nullptr;
    const char* out_path = nullptr;
    const char* eval = nullptr;
    const char* syzygy_path = nullptr;
    const char* format_text = nullptr;
    std::vector<const char*> converts, checks;
    bool shuffle = false, playing = false;  // playing: an option of the games given
    uint64_t shuffle_seed = 0;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        // Every option takes exactly one value, so a trailing option without one is a usage error.
        if (i + 1 >= argc) return usage();
        const char* value = argv[++i];
        uint64_t n = 0;
        // An option whose value fails its check drops to the bad-argument branch, for example
        // --games 0 or --eval fast. For --per-game and --start-bound, "all" and "none" store 0.
        if (!strcmp(arg, "--book")) book_path = value;
        else if (!strcmp(arg, "--out")) out_path = value;
        else if (!strcmp(arg, "--eval") && (!strcmp(value, "network") || !strcmp(value, "hand-written"))) eval = value;
        else if (!strcmp(arg, "--format") && (!strcmp(value, "binary") || !strcmp(value, "text"))) format_text = value;
        else if (!strcmp(arg, "--convert")) converts.push_back(value);
        else if (!strcmp(arg, "--check")) checks.push_back(value);
        else if (!strcmp(arg, "--shuffle") && parse_count(value, 0, UINT64_MAX, n)) shuffle = true, shuffle_seed = n;
        else if (!strcmp(arg, "--seed") && parse_count(value, 0, UINT64_MAX, n)) config.seed = n;
        else if (!strcmp(arg, "--games") && parse_count(value, 1, INT32_MAX, n)) config.games = int(n);
        else if (!strcmp(arg, "--nodes") && parse_count(value, 1, UINT64_MAX, n)) config.nodes = n;
        else if (!strcmp(arg, "--per-game") && !strcmp(value, "all")) config.per_game = 0;
        else if (!strcmp(arg, "--per-game") && parse_count(value, 1, INT32_MAX, n)) config.per_game = int(n);
        else if (!strcmp(arg, "--random-plies") && parse_count(value, 0, MAX_RANDOM_PLIES, n)) config.random_plies = int(n);
        else if (!strcmp(arg, "--start-bound") && !strcmp(value, "none")) config.start_bound = 0;
        else if (!strcmp(arg, "--start-bound") && parse_count(value, 1, MAX_START_BOUND, n)) config.start_bound = int(n);
        else if (!strcmp(arg, "--syzygy")) syzygy_path = value;
        else if (!strcmp(arg, "--chess960") && parse_count(value, 0, 100, n)) config.chess960_percent = int(n);
        else if (!strcmp(arg, "--double960") && parse_count(value, 0, 100, n)) config.double960_percent = int(n);
        else {
            fprintf(stderr, "brik-datagen: bad argument: %s %s\n", arg, value);
            return usage();
        }
        // Only options of game generation count here. --convert or --check given with any of them
        // is refused further down, while --out and --format are shared between the modes.
        playing = playing || !strcmp(arg, "--seed") || !strcmp(arg, "--games") || !strcmp(arg, "--nodes") ||
                  !strcmp(arg, "--per-game") || !strcmp(arg, "--eval") || !strcmp(arg, "--random-plies") ||
                  !strcmp(arg, "--start-bound") || !strcmp(arg, "--syzygy") || !strcmp(arg, "--chess960") ||
                  !strcmp(arg, "--double960");
    }
    // The two shares are drawn from one roll below 100, so together they cannot pass 100 percent.
    if (config.chess960_percent + config.double960_percent > 100) {
        fprintf(stderr, "brik-datagen: --chess960 and --double960 share more than 100 percent of the games\n");
        return usage();
    }
    // Exactly one mode must be chosen: --convert, --check or --book.
    const int modes = !converts.empty() + !checks.empty() + (book_path != nullptr);
    if (modes != 1) return usage();
    DataFormat format = DataFormat::Binary;
    // An explicit --format wins; otherwise the output's name decides. Without --out the format
    // stays binary and is never used.
    if (out_path) format = format_text ? (!strcmp(format_text, "text") ? DataFormat::Text : DataFormat::Binary)
                                       : format_for_name(out_path);
    if (!checks.empty()) {
        // Nothing but the files.
        if (out_path || format_text || shuffle || playing) return usage();
        return check(checks);
    }
    if (!out_path) return usage();
    if (!converts.empty()) {
        if (playing) return usage();
        return convert(converts, out_path, format, shuffle, shuffle_seed);
    }
    // --shuffle belongs to --convert alone.
    if (shuffle) return usage();

    std::vector<std::string> book;
    // read_book fails on a file it cannot open. A readable file whose lines give no four fields
    // leaves the book empty, and that is refused too.
    if (!read_book(book_path, book) || book.empty()) {
        fprintf(stderr, "brik-datagen: no openings in %s\n", book_path);
        return 1;
    }
    DataWriter out;
    std::string why;
    if (!open_data_writer(out, out_path, format, &why)) {
        fprintf(stderr, "brik-datagen: %s\n", why.c_str());
        return 1;
    }
    // Muting covers only table setup; the two calls must stay paired so later errors still print.
    log_mute(true);  // the magic search prints what it finds
    init_engine_tables();
    log_mute(false);
    // "hand-written" turns the network off, while "network" only checks that the build has one
    // enabled.
    if (eval && !strcmp(eval, "hand-written")) nnue_enabled = false;
    if (eval && !strcmp(eval, "network") && !nnue_enabled) {
        fprintf(stderr, "brik-datagen: this build has no built-in network\n");
        return 1;
    }
    if (syzygy_path) {
        if (!syzygy_available()) {
            fprintf(stderr, "brik-datagen: this build cannot probe Syzygy tables\n");
            return 1;
        }
        for (const std::string& line : syzygy_load(syzygy_path)) fprintf(stderr, "brik-datagen: %s\n", line.c_str());
        // A syzygy_largest of zero means the folders held no tables, so --syzygy would change
        // nothing.
        if (!syzygy_largest()) {
            fprintf(stderr, "brik-datagen: no Syzygy tables in %s\n", syzygy_path);
            return 1;
        }
    }

    const std::string kept = config.per_game ? "at most " + std::to_string(config.per_game) : std::string("all");
    const std::string bound = config.start_bound ? "within " + std::to_string(config.start_bound) + " cp"
                                                 : std::string("unchecked");
    fprintf(stderr, "brik-datagen: %d games, %" PRIu64 " nodes a move, %s quiet positions a game, seed %" PRIu64
            ", %zu openings (Chess960 %d %%, double %d %%) and %d random plies, starts %s, %s evaluation,"
            " %s output\n", config.games, uint64_t(config.nodes), kept.c_str(), config.seed, book.size(),
            config.chess960_percent, config.double960_percent, config.random_plies, bound.c_str(),
            nnue_enabled ? "network" : "hand-written", format_name(format));
    // The aggregate follows Progress's field order: writer, wanted, games, positions, results,
    // ends, plies, start time, unpacked.
    Progress progress{&out, config.games, 0, 0, {0, 0, 0}, {}, 0, now_ms(), ""};
    // This is false when some game finds no opening that starts within MAX_START_ATTEMPTS tries,
    // or when the book is empty and the Chess960 shares are below 100. Games played before that
    // have already been written.
    bool played = generate_games(config, book, write_game, &progress);
    // Skipped when the last game already printed its report, so the totals appear once.
    if (progress.games % PROGRESS_EVERY_GAMES != 0) report(progress);
    if (progress.games) {
        fprintf(stderr, "%.1f plies a game; ends:", double(progress.plies) / progress.games);
        for (int i = 0; i < GAME_END_KINDS; i++) fprintf(stderr, "%s %s %d", i ? "," : "", END_NAMES[i], progress.ends[i]);
        fprintf(stderr, "\n");
    }
    // The writer is closed before the checks below, so the games played before a failed start
    // still reach the file.
    bool written = close_data_writer(out, &why);
    if (!played) {
        fprintf(stderr, "brik-datagen: no opening of %s starts a game\n", book_path);
        return 1;
    }
    if (!written) {
        fprintf(stderr, "brik-datagen: %s\n", why.c_str());
        return 1;
    }
    // The file is complete apart from the dropped position, but the run still exits with status 1
    // so the loss does not go unnoticed.
    if (!progress.unpacked.empty()) {
        fprintf(stderr, "brik-datagen: a position the format cannot hold, left out: %s\n",
                progress.unpacked.c_str());
        return 1;
    }
    return 0;
}
