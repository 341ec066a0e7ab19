/*
 * Drives the engine from text commands: each input line is split into words, the first command
 * word found in it is dispatched, and the rest of the line goes to that command's handler. The
 * game position and the search pool are module-wide and shared by every command.
 * init_engine_tables must run before any command, and the handshake must come before the command
 * loop. While think runs, poll_during_search reads input through the pool's hook: it answers stop,
 * quit, isready and ponderhit at once and queues every other line, and the loop replays the queue
 * before it reads new input. The OPTIONS table drives both the "uci" listing and "setoption".
 */
#include "uci.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>

#include "attacks.h"
#include "eval.h"
#include "movegen.h"
#include "nnue.h"
#include "platform.h"
#include "levels.h"
#include "root.h"
#include "search.h"
#include "syzygy.h"
#include "tt.h"

// run_perft clamps deeper requests to this and says so.
constexpr int MAX_PERFT_DEPTH = 64;
constexpr int DEFAULT_MOVE_OVERHEAD = 30;
constexpr int MAX_MOVE_OVERHEAD = 5000;
// 16 << 20 is 16777216 bytes. Each logged line counts its length plus 3, for the "[[" prefix and
// the newline.
constexpr long REPORT_LIMIT_BYTES = 16L << 20;  // the input log stops growing here
constexpr size_t ECHO_LIMIT = 200;               // longest piece of input quoted back
constexpr int BENCH_DEFAULT_DEPTH = 12;
constexpr int BENCH_HASH_MB = 16;
constexpr int CONSOLE_BENCH_DEPTH = 6;           // the console "bench": perft 1 to this
constexpr int DEFAULT_ELO = 2000;                 // UCI_Elo's default level
constexpr const char* NETWORK_BUILT_IN = "<built-in>";  // EvalFile's name for the network in the binary

// Null when nothing is logged: in bench mode, when fopen failed, or once the size limit was
// passed. log_input checks it first.
static FILE* report_file;
static long report_bytes;
// Set by "quit", or after a search that "quit" ended. execute_words returns its negation, which
// ends the command loop.
static bool quit_requested = false;
// The option values below are copied into each "go"'s limits. Changing them never affects a search
// already running, because setoption waits for it.
static int move_overhead = DEFAULT_MOVE_OVERHEAD;
static int multipv_option = 1;
static bool show_wdl = false;
static bool limit_strength = false;
static int elo_option = DEFAULT_ELO;
static int tb_probe_depth = DEFAULT_TB_PROBE_DEPTH;
static bool tb_rule50 = true;
static bool use_nnue_option = true;
static int tb_probe_limit = SYZYGY_MAX_MEN;
// Lines read during a search that must wait until it is over ("go" among them).
static std::deque<std::string> deferred_lines;
// Zero fields mean no bound. Non-zero ones cap Hash, Threads, go's node count and the perft depth.
static CommandBounds bounds = {0, 0, 0, 0};

// The game as "position" set it up, and the threads that search it.
static Position& game() {
    // Made on first use and never freed, so it already exists when init_engine_tables sets it up.
    static Position* position = new_position();
    return *position;
}

// pool() dereferences this, so it requires init_engine_tables to have run.
static std::unique_ptr<SearchPool> search_pool;  // made by init_engine_tables
static SearchPool& pool() { return *search_pool; }

static PlyRecord* game_root() { return root_record(game()); }

const Position& uci_game() { return game(); }

// ---- Words ------------------------------------------------------------------------

std::vector<std::string> split_words(const std::string& line) {
    // Spaces, tabs and carriage returns separate words, and runs of them collapse. "  go   depth
    // 5\r" gives go, depth, 5. An empty or blank line gives no words.
    std::vector<std::string> words;
    size_t i = 0, n = line.size();
    while (i < n) {
        while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) i++;
        size_t start = i;
        while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') i++;
        if (i > start) words.emplace_back(line, start, i - start);
    }
    return words;
}

// strcasecmp ignores ASCII case, so "TRUE" matches "true".
static bool same_word(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Signed decimal value; saturates instead of overflowing. False when the
// word is not a number at all.
static bool parse_number(const std::string& word, long long& value) {
    // A lone sign fails the digit test. Trailing non-digits, as in "12ms", fail the final check,
    // and an empty word fails at once.
    const char* p = word.c_str();
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    if (!isdigit((unsigned char)*p)) return false;
    long long v = 0;
    // Once v passes (LLONG_MAX - 9) / 10, it becomes LLONG_MAX and stays there for every later
    // digit. So "99999999999999999999" reads as LLONG_MAX, and with a minus sign as -LLONG_MAX.
    for (; isdigit((unsigned char)*p); p++) v = v > (LLONG_MAX - 9) / 10 ? LLONG_MAX : v * 10 + (*p - '0');
    if (*p) return false;
    value = negative ? -v : v;
    return true;
}

// Quotes a piece of input in one output line, shortened when long.
static std::string echo(const std::string& text) {
    // A 250-character line is quoted as its first 200 characters followed by "... (250
    // characters)".
    if (text.size() <= ECHO_LIMIT) return text;
    return text.substr(0, ECHO_LIMIT) + "... (" + std::to_string(text.size()) + " characters)";
}

// ---- The input log -------------------------------------------------------------------

static void close_report() {
    if (report_file) fclose(report_file);
    report_file = nullptr;
}

// Every non-empty line is appended as a line of its own. Past the size limit
// one closing line is written and logging stops.
static void log_input(const std::string& line) {
    // Empty lines are never logged and never count toward the limit.
    if (!report_file || line.empty()) return;
    long size = long(line.size()) + 3;
    // The line that would cross the limit is replaced by one closing line. Closing the file nulls
    // report_file, so every later call returns at the first test.
    if (report_bytes + size > REPORT_LIMIT_BYTES) {
        fprintf(report_file, "[[... input log stopped at %ld bytes\n", report_bytes);
        close_report();
        return;
    }
    report_bytes += size;
    fprintf(report_file, "[[%s\n", line.c_str());
    // The file is flushed after each line, so everything read so far is on disk even if the
    // process ends abruptly.
    fflush(report_file);
}

// ---- Start-up ------------------------------------------------------------------------

// The network when one is loaded and the UseNNUE option asks for it, else
// the hand-written evaluation. Playing levels up to STRENGTH_HAND_MAX_ELO keep
// the hand-written one: their node budgets were calibrated with it.
// Accumulators computed before are not kept. `network_read`: the network's weights were just read anew.
static void use_evaluation(bool network_read = false) {
    const bool before = nnue_enabled;
    // Three things can turn the network off: the UseNNUE option, a limited strength whose level
    // strength_uses_network rejects, or an empty network source. For example, with
    // UCI_LimitStrength on and a low UCI_Elo, a loaded network stays unused.
    nnue_enabled = use_nnue_option && (!limit_strength || strength_uses_network(elo_option)) && !nnue_source().empty();
    // The hash table's static evaluations, and the scores searched from them,
    // are the old evaluation's.
    if (nnue_enabled != before || (nnue_enabled && network_read)) hash_clear();
}

void init_engine_tables() {
    // A fixed seed makes any rand draws during table set-up repeat from run to run. uci_main
    // reseeds from the clock after the handshake.
    srand(1502314);
    // A table that already exists is kept, so a size set earlier survives start-up.
    if (!hash_table.buckets) hash_allocate(DEFAULT_HASH_MB);
    init_square_tables();
    load_or_find_magics(fopen("magics.txt", "rb"));
    init_piece_square_tables();
    init_eval_masks();
    build_proximity_tables();
    // The game is set up only after all of these tables are built.
    init_zobrist_keys();
    init_search_tables();
    init_position(game());
    // The pool is made once. Calling init_engine_tables again keeps the threads it already has.
    if (!search_pool) search_pool.reset(new SearchPool);
    // The built-in network is selected first, and use_evaluation then decides whether it is
    // actually used.
    nnue_use_builtin();
    use_evaluation();
}

// ---- Options ------------------------------------------------------------------------

// What a setter is given: a spin's number (already within its range), a
// check's truth, the words of a string (or of a button) as they came.
struct OptionValue {
    int number;
    bool on;
    // A reference to the parsed value string, so a setter must use it before setoption returns.
    const std::string& text;
};

enum class OptionKind { Spin, Check, Button, String };

struct UciOption {
    const char* name;
    OptionKind kind;
    // For a check this is 0 or 1, printed as false or true in the "uci" listing.
    int default_value;         // spin; a check's 0 or 1
    const char* default_text;  // string
    int min, max;              // spin
    // Goes into the refusal message, for example "Hash must be a number of megabytes from 1 to
    // ...".
    const char* number_is;     // spin: what a refused value is told it must be, "a number" and its unit
    void (*set)(const OptionValue& value);
};

static constexpr UciOption spin(const char* name, int default_value, int min, int max, const char* number_is,
                                void (*set)(const OptionValue&)) {
    // Each maker fills the fields its kind does not use with 0 or "", so every table entry is
    // complete and the table can be built at compile time.
    return UciOption{name, OptionKind::Spin, default_value, "", min, max, number_is, set};
}
static constexpr UciOption check(const char* name, bool default_value, void (*set)(const OptionValue&)) {
    return UciOption{name, OptionKind::Check, default_value, "", 0, 0, "", set};
}
static constexpr UciOption button(const char* name, void (*set)(const OptionValue&)) {
    return UciOption{name, OptionKind::Button, 0, "", 0, 0, "", set};
}
static constexpr UciOption string_option(const char* name, const char* default_text,
                                         void (*set)(const OptionValue&)) {
    return UciOption{name, OptionKind::String, 0, default_text, 0, 0, "", set};
}

// EvalFile: a file's network, or the built-in one for "<built-in>" (or nothing).
static void set_eval_file(const std::string& value) {
    std::string why;
    const std::string old_source = nnue_source();
    bool read = false;
    // An empty value also selects the built-in network.
    if (value.empty() || value == NETWORK_BUILT_IN) {
        if (!nnue_use_builtin())
            log_print("info string This build has no built-in network: the hand-written evaluation is used\n");
        // read is true only when the source really changed. Asking for the built-in network while
        // it is in use keeps the hash table.
        read = nnue_source() != old_source;
    } else if (nnue_load_file(value.c_str(), &why)) {
        read = true;  // the same file may hold other weights now
        log_print("info string Network loaded from %s\n", echo(value).c_str());
    } else {
        // After a failed load the previous network stays in use, and the message names it, or says
        // there is none.
        const std::string& kept = nnue_source();
        log_print("info string Cannot load the network \"%s\" (%s): %s\n", echo(value).c_str(), why.c_str(),
                  kept.empty() ? "no network is in use" : ("the " + kept + " network is kept").c_str());
    }
    // Runs in every case, so a failed load still re-checks which evaluation applies.
    use_evaluation(read);
}

// Every option, in the order "uci" lists them. Setters run between searches
// only: setoption waits for a search to end.
static const UciOption OPTIONS[] = {
    spin("Hash", DEFAULT_HASH_MB, 1, MAX_HASH_MB, "a number of megabytes",
         [](const OptionValue& v) {
             // The bound caps the size silently. For example, with bounds.hash_mb 64, "value 256"
             // allocates 64 MB. A failed allocation message names the requested size, and the old
             // table is kept.
             if (!hash_allocate(bounds.hash_mb && v.number > bounds.hash_mb ? bounds.hash_mb : v.number))
                 log_print("info string Not enough memory for %i MB of hash: the table is kept\n", v.number);
         }),
    spin("Threads", 1, 1, MAX_THREADS, "a number",
         [](const OptionValue& v) {
             // Capped by bounds.threads in the same way. On failure the message reports the count
             // that is still in place.
             if (!set_thread_count(pool(), bounds.threads && v.number > bounds.threads ? bounds.threads : v.number))
                 log_print("info string Not enough memory for %i threads: %i kept\n", v.number, thread_count(pool()));
         }),
    spin("Move Overhead", DEFAULT_MOVE_OVERHEAD, 0, MAX_MOVE_OVERHEAD, "a number of milliseconds",
         [](const OptionValue& v) { move_overhead = v.number; }),
    spin("MultiPV", 1, 1, MAX_MULTIPV, "a number", [](const OptionValue& v) { multipv_option = v.number; }),
    // For the GUI: pondering comes with "go ponder" whatever this says.
    check("Ponder", false, [](const OptionValue&) {}),
    button("Clear Hash", [](const OptionValue&) { clear_search_memory(pool()); }),
    check("UCI_ShowWDL", false, [](const OptionValue& v) { show_wdl = v.on; }),
    check("UCI_LimitStrength", false,
          [](const OptionValue& v) {
              // Changing the level can switch between the network and the hand-written evaluation,
              // so use_evaluation runs again.
              limit_strength = v.on;
              use_evaluation();
          }),
    spin("UCI_Elo", DEFAULT_ELO, STRENGTH_MIN_ELO, STRENGTH_MAX_ELO, "a number",
         [](const OptionValue& v) {
             elo_option = v.number;
             use_evaluation();
         }),
    // The game record carries the mode: FEN reading, FEN and move text follow it.
    check("UCI_Chess960", false, [](const OptionValue& v) { game().chess960 = v.on; }),
    string_option("SyzygyPath", "<empty>",
                  [](const OptionValue& v) {
                      // syzygy_load returns lines of text about the load, and each is printed as
                      // an info string.
                      for (const std::string& line : syzygy_load(v.text)) log_print("info string %s\n", line.c_str());
                      hash_clear();  // results of the old tables (or of none) are not the new tables'
                  }),
    spin("SyzygyProbeDepth", DEFAULT_TB_PROBE_DEPTH, 1, MAX_TB_PROBE_DEPTH, "a number",
         [](const OptionValue& v) { tb_probe_depth = v.number; }),
    check("Syzygy50MoveRule", true,
          [](const OptionValue& v) {
              // Setting the value it already has keeps the hash table.
              if (v.on == tb_rule50) return;
              tb_rule50 = v.on;
              hash_clear();  // stored table results followed the other rule
          }),
    spin("SyzygyProbeLimit", SYZYGY_MAX_MEN, 0, SYZYGY_MAX_MEN, "a number",
         [](const OptionValue& v) {
             // As above: an unchanged limit keeps the stored results.
             if (v.number == tb_probe_limit) return;
             tb_probe_limit = v.number;
             hash_clear();  // stored table results may be of tables no longer probed
         }),
    string_option("EvalFile", NETWORK_BUILT_IN, [](const OptionValue& v) { set_eval_file(v.text); }),
    check("UseNNUE", true,
          [](const OptionValue& v) {
              use_nnue_option = v.on;
              if (use_nnue_option && nnue_source().empty())
                  log_print("info string No network is loaded: the hand-written evaluation stays in use\n");
              use_evaluation();
          }),
};

// The listing order is the OPTIONS entries, then each search tunable as a spin, then "uciok".
static void print_uci_identity() {
    log_print("id name %s v%s\n", ENGINE_NAME, ENGINE_VERSION);
    log_print("id author %s\n", ENGINE_AUTHOR);
    for (const UciOption& o : OPTIONS) {
        switch (o.kind) {
        case OptionKind::Spin:
            log_print("option name %s type spin default %i min %i max %i\n", o.name, o.default_value, o.min, o.max);
            break;
        case OptionKind::Check:
            log_print("option name %s type check default %s\n", o.name, o.default_value ? "true" : "false");
            break;
        case OptionKind::Button:
            log_print("option name %s type button\n", o.name);
            break;
        case OptionKind::String:
            log_print("option name %s type string default %s\n", o.name, o.default_text);
            break;
        }
    }
    for (const SearchTunable& t : search_tunables())
        log_print("option name %s type spin default %i min %i max %i\n", t.name, t.default_value, t.min, t.max);
    log_print("uciok\n");
}

static void report_long_line() {
    // Said for every line read_line reports as too long, and that line is not carried out.
    log_print("info string Input line longer than %zu bytes ignored\n", MAX_LINE_LENGTH);
}

// The command words, in no particular order; the first one in a line is its command.
static const char* const COMMANDS[] = {"uci",  "isready", "ucinewgame", "position", "go",   "setoption",
                                       "stop", "ponderhit", "quit",     "debug",    "register", "bench",
                                       "perft", "print",  "score",      ".",        "help"};

// Index of the first command word, or words.size() when there is none.
static size_t command_index(const std::vector<std::string>& words) {
    // Scans the words in order and stops at the first one that is a command. For "hello isready"
    // it returns 1, so leading unknown words are skipped. For "hello" alone it returns 1, which is
    // words.size(), meaning no command.
    for (size_t i = 0; i < words.size(); i++)
        for (const char* c : COMMANDS)
            if (words[i] == c) return i;
    return words.size();
}

// Before "uci" only "uci" and "quit" are carried out. False: end the engine.
static bool uci_handshake() {
    // Lines before "uci" are logged even when they are ignored.
    std::string line;
    for (;;) {
        LineStatus status = read_line(line);
        // End of input before the handshake ends the engine, as "quit" does.
        if (status == LineStatus::EndOfInput) return false;
        if (status == LineStatus::TooLong) {
            report_long_line();
            continue;
        }
        log_input(line);
        std::vector<std::string> words = split_words(line);
        size_t at = command_index(words);
        if (at == words.size()) continue;
        if (words[at] == "quit") return false;
        if (words[at] == "uci") {
            print_uci_identity();
            return true;
        }
    }
}

// ---- Commands --------------------------------------------------------------------------

static void set_position(const std::vector<std::string>& words, size_t at) {
    Position& pos = game();
    PlyRecord* root = game_root();
    // "position" with no further words leaves the game as it was.
    if (at >= words.size()) return;
    std::string fen;
    size_t i = at;
    // Moves are read only when "moves" comes right after the position. In "position startpos x
    // moves e2e4", i stops at "x" and no moves are played.
    if (words[i] == "startpos") {
        fen = START_FEN;
        i++;
    } else if (words[i] == "fen") {
        // The FEN fields are joined with single spaces, up to "moves" or the end of the line.
        for (i++; i < words.size() && words[i] != "moves"; i++) fen += (fen.empty() ? "" : " ") + words[i];
    } else {
        log_print("info string position needs \"startpos\" or \"fen\", got \"%s\"\n", echo(words[i]).c_str());
        return;
    }
    // Both checks return an empty string when all is well. The second one looks at the board that
    // the first one built.
    std::string problem = parse_fen(pos, fen.c_str(), root);
    if (problem.empty()) problem = position_problem(pos.board);
    bool moves_ok = true;
    if (!problem.empty()) {
        log_print("info string Illegal position (%s): the start position is set up instead\n", problem.c_str());
        // After a bad position the start position is used and any moves are skipped, because they
        // were meant for the other position.
        parse_fen(pos, START_FEN, root);
        moves_ok = false;
    }
    if (moves_ok && i < words.size() && words[i] == "moves") {
        std::string list;
        // Each move gets a leading space, for example " e2e4 e7e5".
        for (i++; i < words.size(); i++) list += " " + words[i];
        apply_move_list(pos, list.c_str(), root);
    }
    // Check information is computed for the final position, after the moves.
    update_check_info(pos, root);
}

// The legal root move with this text (promotion letter in either case).
static Move legal_move_from_text(const std::string& text) {
    Move word = parse_move_text(text.c_str());
    // Longer text, such as "e7e8qq", never names a move.
    if (!word || text.size() > 5) return 0;
    PlyRecord* root = game_root();
    // This fills the root record's move list. It runs while "go" is being parsed, before think.
    generate_legal_moves(game(), root);
    bool promotion = (word & MOVE_PROMOTION) != 0;
    for (int i = 0; i < root->move_count; i++)
        if (text_names_move(game(), root->moves[i], word, promotion) &&
            (text.size() == 5) == ((root->moves[i] & MOVE_PROMOTION) != 0))
            return root->moves[i];
    return 0;
}

static void run_perft(const std::vector<std::string>& words, size_t at);

static void go(const std::vector<std::string>& words, size_t at) {
    SearchLimits limits = default_limits();
    // The current option values are copied into each search's limits.
    limits.move_overhead = move_overhead;
    limits.multipv = multipv_option;
    limits.show_wdl = show_wdl;
    // elo stays 0, meaning full strength, unless UCI_LimitStrength is on.
    if (limit_strength) limits.elo = elo_option;
    limits.tb_probe_depth = tb_probe_depth;
    limits.tb_rule50 = tb_rule50;
    limits.tb_probe_limit = tb_probe_limit;
    for (size_t i = at; i < words.size(); i++) {
        const std::string& w = words[i];
        long long v = 0;
        // This only looks one word ahead. Each branch decides whether to consume that word.
        bool has_value = i + 1 < words.size() && parse_number(words[i + 1], v);
        if (w == "infinite") limits.infinite = true;
        else if (w == "ponder") limits.ponder = true;
        else if (w == "perft") {
            // "go perft N" counts like the console "perft" and searches nothing.
            run_perft(words, i + 1);
            return;
        } else if (w == "searchmoves") {
            // Moves follow until a word that is not one; words that are not
            // legal moves are skipped.
            for (; i + 1 < words.size(); i++) {
                const std::string& next = words[i + 1];
                // The list ends at the first word that is not move text, and the outer loop then
                // reads that word. So "searchmoves e2e4 depth 5" takes e2e4 and then the depth
                // limit. Moves past MAX_MOVES are dropped without a message.
                if (!parse_move_text(next.c_str())) break;
                Move m = legal_move_from_text(next);
                if (m && limits.searchmove_count < MAX_MOVES) limits.searchmoves[limits.searchmove_count++] = m;
                else if (!m) log_print("info string searchmoves: %s is not a legal move here\n", echo(next).c_str());
            }
        } else if (w == "wtime" || w == "btime" || w == "winc" || w == "binc" || w == "movestogo" ||
                   w == "movetime" || w == "depth" || w == "nodes" || w == "mate") {
            if (!has_value) {
                log_print("info string go: %s needs a number\n", w.c_str());
                // Only the keyword is skipped. The next word is read as a parameter of its own.
                continue;
            }
            i++;
            if (w == "wtime" || w == "btime") {
                // The first letter picks the colour: "wtime" is White's clock.
                limits.time[w[0] == 'w' ? WHITE : BLACK] = v;
                limits.time_given[w[0] == 'w' ? WHITE : BLACK] = true;
                limits.clock_given = true;
            } else if (w == "winc" || w == "binc") {
                limits.increment[w[0] == 'w' ? WHITE : BLACK] = v;
            } else if (w == "movestogo") {
                // Zero, negative or huge values become 0, which means "not given".
                limits.moves_to_go = v > 0 && v < INT_MAX ? int(v) : 0;
            } else if (w == "movetime") {
                // 0 already means "not given", so a movetime of zero or less becomes 1 ms.
                limits.move_time = v > 0 ? v : 1;
            } else if (w == "depth") {
                // Values below 1 or from MAX_SEARCH_DEPTH up mean no depth limit. "depth 500" runs
                // to MAX_SEARCH_DEPTH.
                limits.depth = v >= 1 && v < MAX_SEARCH_DEPTH ? int(v) : MAX_SEARCH_DEPTH;
            } else if (w == "nodes") {
                // A node count of zero or less becomes 1, because 0 would mean no limit.
                limits.nodes = v > 0 ? U64(v) : 1;
            } else if (w == "mate") {
                // An out-of-range mate distance is treated as not given.
                limits.mate = v > 0 && v < MAX_SEARCH_DEPTH ? int(v) : 0;
            }
        } else {
            // Said, and skipped with the number that may follow it: the search
            // runs on what was understood.
            log_print("info string Unknown go parameter: %s\n", echo(w).c_str());
            // "go foo 5 depth 3" skips both foo and 5, then reads depth 3.
            if (has_value) i++;
        }
    }
    // A node bound turns off infinite and ponder, so the search always ends by itself. For
    // example, with go_nodes 1000, "go infinite" and "go nodes 5000" both search 1000 nodes.
    if (bounds.go_nodes) {
        limits.infinite = limits.ponder = false;
        if (!limits.nodes || limits.nodes > bounds.go_nodes) limits.nodes = bounds.go_nodes;
    }
    // think returns only when the search is over. Meanwhile input reaches the engine only through
    // poll_during_search.
    think(pool(), limits, game());
    // A "quit" read during the search ends the command loop once think returns.
    if (search_quitting(pool())) quit_requested = true;
}

// "setoption name <name words> [value <value words>]"; names and true/false
// are matched without regard to case. A value out of range or of the wrong
// kind is refused with a line that says what it must be.
static void set_option(const std::vector<std::string>& words, size_t at) {
    std::string name, value;
    size_t i = at;
    // The "name" keyword is optional. The name runs until "value" and may hold spaces. "setoption
    // name Move Overhead value 100" gives the name "Move Overhead" and the value "100".
    if (i < words.size() && same_word(words[i], "name")) i++;
    for (; i < words.size() && !same_word(words[i], "value"); i++) name += (name.empty() ? "" : " ") + words[i];
    if (i < words.size()) {
        for (i++; i < words.size(); i++) value += (value.empty() ? "" : " ") + words[i];
    }
    // Built-in options are checked before search tunables, and the first match is the only one
    // used.
    for (const UciOption& o : OPTIONS) {
        if (!same_word(name, o.name)) continue;
        long long n = 0;
        if (o.kind == OptionKind::Spin) {
            // The range is checked on the long long value, so a huge number is refused instead of
            // being cut to an int.
            if (!parse_number(value, n) || n < o.min || n > o.max)
                log_print("info string %s must be %s from %i to %i, not \"%s\"\n", o.name, o.number_is, o.min, o.max,
                          echo(value).c_str());
            else
                o.set(OptionValue{int(n), false, value});
        } else if (o.kind == OptionKind::Check) {
            if (same_word(value, "true") || same_word(value, "false"))
                o.set(OptionValue{0, same_word(value, "true"), value});
            else
                log_print("info string %s must be true or false, not \"%s\"\n", o.name, echo(value).c_str());
        } else {
            // Buttons and strings get the raw text. A button's setter ignores it.
            o.set(OptionValue{0, false, value});
        }
        return;
    }
    for (const SearchTunable& t : search_tunables()) {
        if (!same_word(name, t.name)) continue;
        long long n = 0;
        if (!parse_number(value, n) || n < t.min || n > t.max) {
            log_print("info string %s must be a number from %i to %i, not \"%s\"\n", t.name, t.min, t.max,
                      echo(value).c_str());
        } else {
            *t.value = int(n);
            // The tables are rebuilt so that anything init_search_tables derives from the tunables
            // follows the new value.
            init_search_tables();
        }
        return;
    }
    // A setoption with no name is ignored without a message.
    if (!name.empty()) log_print("info string No such option: %s\n", echo(name).c_str());
}

static void print_help() {
    log_print("\n");
    log_print(" setoption name [NAME] value [VALUE]             - set option state (UCI)\n");
    log_print(" position (fen [FEN] (moves [MOVES])) (startpos) - set new position (UCI)\n");
    log_print(" go (wtime [TIME]) (btime [TIME])                - start to analyse (UCI)\n");
    log_print(" isready                                         - don't sleep!     (UCI)\n");
    log_print(" quit                                            - exit             (UCI)\n\n");
    log_print(" perft ([DEPTH])                                 - performance test \n");
    log_print(" bench                                           - benchmark based on perft\n");
    log_print(" print                                           - print out position\n");
    log_print(" score                                           - position score\n");
    log_print(" .                                               - print out fen\n\n");
}

static void run_perft(const std::vector<std::string>& words, size_t at) {
    long long depth = 1;
    // A missing, unreadable or non-positive depth becomes 1.
    if (at < words.size() && (!parse_number(words[at], depth) || depth < 1)) depth = 1;
    if (depth > MAX_PERFT_DEPTH) {
        log_print("info string perft depth is limited to %i\n", MAX_PERFT_DEPTH);
        depth = MAX_PERFT_DEPTH;
    }
    // The command bound caps the depth without a message, after the clamp to 64. For example,
    // "perft 100" with a bound of 5 warns, clamps to 64, then runs at depth 5.
    if (bounds.perft_depth && depth > bounds.perft_depth) depth = bounds.perft_depth;
    perft_divide(game(), int(depth), game_root());
}

// Commands served at once while a search runs; all others wait for its end.
static bool is_immediate(const std::string& command) {
    // Must agree with the branches in poll_during_search, which serves exactly these four.
    return command == "stop" || command == "quit" || command == "isready" || command == "ponderhit";
}

static bool execute_words(const std::vector<std::string>& words) {
    size_t at = command_index(words);
    // A line with no command word is a no-op and keeps the loop running.
    if (at == words.size()) return true;
    const std::string& c = words[at];
    size_t args = at + 1;
    Position& pos = game();
    PlyRecord* root = game_root();
    if (c == "quit") {
        quit_requested = true;
        return false;
    }
    if (c == "isready") log_print("readyok\n");
    else if (c == "uci") print_uci_identity();
    else if (c == "ucinewgame") clear_search_memory(pool());
    else if (c == "position") set_position(words, args);
    else if (c == "go") go(words, args);
    else if (c == "setoption") set_option(words, args);
    else if (c == "bench") {
        // The depth is the smaller of the perft bound and CONSOLE_BENCH_DEPTH. Each depth prints
        // its own board and move breakdown.
        int deepest = bounds.perft_depth && bounds.perft_depth < CONSOLE_BENCH_DEPTH ? bounds.perft_depth
                                                                                  : CONSOLE_BENCH_DEPTH;
        for (int depth = 1; depth <= deepest; depth++) perft_divide(pos, depth, root);
    } else if (c == "perft") run_perft(words, args);
    else if (c == "print") print_board(pos, root);
    else if (c == "score") {
        print_board(pos, root);
        log_print(" Score: %i\n\n", evaluate(pos, root));
    } else if (c == "help") print_help();
    else if (c == ".") {
        log_print("%s to move\n", pos.board.side == WHITE ? "White" : "Black");
        log_print("fen: %s\n", position_to_fen(pos, root).c_str());
    }
    // "stop" and "ponderhit" with no search running, "debug", "register": nothing to do.
    return !quit_requested;
}

// Returns false when the engine should end.
bool uci_execute(const std::string& line) { return execute_words(split_words(line)); }

bool uci_has_deferred() { return !deferred_lines.empty(); }

// Requires a non-empty queue. The line is copied out before pop_front, because a reference to the
// front would dangle after the pop.
bool uci_execute_deferred() {
    std::string line = deferred_lines.front();
    deferred_lines.pop_front();
    return uci_execute(line);
}

// New bounds apply to later commands. The hash table and threads in place now are not resized
// here, but uci_reset applies the hash bound.
void uci_set_bounds(const CommandBounds& new_bounds) { bounds = new_bounds; }

// Returns every option to its default: the built-in network, no tablebases, one thread, the
// default hash size within the bound, fresh search memory and the standard start position. Queued
// lines and a pending quit are dropped.
void uci_reset() {
    deferred_lines.clear();
    quit_requested = false;
    move_overhead = DEFAULT_MOVE_OVERHEAD;
    multipv_option = 1;
    show_wdl = false;
    limit_strength = false;
    elo_option = DEFAULT_ELO;
    tb_probe_depth = DEFAULT_TB_PROBE_DEPTH;
    tb_rule50 = true;
    tb_probe_limit = SYZYGY_MAX_MEN;
    use_nnue_option = true;
    // The built-in network is chosen before use_evaluation, so the decision sees it.
    nnue_use_builtin();
    use_evaluation();
    syzygy_load("");
    if (thread_count(pool()) != 1) set_thread_count(pool(), 1);
    int hash_mb = bounds.hash_mb && bounds.hash_mb < DEFAULT_HASH_MB ? bounds.hash_mb : DEFAULT_HASH_MB;
    // The table is reallocated only when the size in buckets differs.
    if (hash_table.bucket_count != hash_bucket_count(hash_mb)) hash_allocate(hash_mb);
    clear_search_memory(pool());
    // Cleared before parse_fen, because FEN reading follows the game record's mode.
    game().chess960 = false;
    parse_fen(game(), START_FEN, game_root());
    update_check_info(game(), game_root());
}

// The search's window on the input: "stop", "quit", "isready" and
// "ponderhit" are served at once, every other line waits for the search.
static void poll_during_search() {
    // Loops until no input is waiting, so several lines that arrived together are handled in one
    // call.
    while (input_available()) {
        std::string line;
        switch (read_line(line)) {
        case LineStatus::EndOfInput:
            // Nobody can talk to us any more: leave as on "quit".
            search_quit(pool());
            return;
        case LineStatus::TooLong:
            report_long_line();
            continue;
        case LineStatus::Line:
            break;
        }
        log_input(line);
        std::vector<std::string> words = split_words(line);
        size_t at = command_index(words);
        if (at == words.size()) continue;
        const std::string& c = words[at];
        // Deferred lines are kept whole and in arrival order. The main loop replays them before it
        // reads anything new.
        if (!is_immediate(c)) deferred_lines.push_back(line);
        else if (c == "stop") search_stop(pool());
        else if (c == "quit") search_quit(pool());
        else if (c == "isready") log_print("readyok\n");
        else if (c == "ponderhit") search_ponderhit(pool());
    }
}

// ---- Perft --------------------------------------------------------------------------

uint64_t perft_count(Position& pos, int depth, PlyRecord* rec) {
    if (depth == 0) return 1;
    // The last ply is only counted: no move needs to be made there.
    if (depth == 1) return uint64_t(count_legal_moves_fast(pos, rec));
    generate_moves(pos, rec);
    uint64_t total = 0;
    // All children share the one next record, and each call refills it.
    PlyRecord* next = rec->next;
    for (int i = 0; i < rec->move_count; i++) {
        // make_move returns 0 for a generated move that turns out illegal. Such moves are skipped
        // and nothing is unmade.
        if (!make_move(pos, i, rec, next)) continue;
        total += perft_count(pos, depth - 1, next);
        unmake_move(pos, i, rec);
    }
    return total;
}

uint64_t perft_divide(Position& pos, int depth, PlyRecord* rec) {
    // The board is printed first, even at depth 0 or with no moves.
    print_board(pos, rec);
    log_print("\n");
    if (depth == 0) return 1;
    generate_moves(pos, rec);
    // With no moves at all, the count is 0 and no timing is printed.
    if (rec->move_count == 0) return 0;
    int64_t start = now_ms();
    uint64_t total = 0;
    PlyRecord* next = rec->next;
    for (int i = 0; i < rec->move_count; i++) {
        Move m = make_move(pos, i, rec, next);
        if (!m) continue;
        print_move(pos, m);
        uint64_t count = perft_count(pos, depth - 1, next);
        unmake_move(pos, i, rec);
        log_print(" - %lld\n", (long long)count);
        total += count;
    }
    log_print("\n Totally %lld nodes\n", (long long)total);
    int64_t elapsed = now_ms() - start;
    // A run shorter than one millisecond prints no speed, which avoids dividing by zero.
    if (elapsed == 0) {
        log_print(" Generate time: less than 1/%i of second\n", 1000);
    } else {
        double seconds = double(elapsed) / 1000;
        log_print(" Generate time: %.3lf second(s)\n", seconds);
        // For example, 1,000,000 nodes in 500 ms gives 2000.000 knps.
        log_print(" %4.3lf knps\n\n", double(total) / seconds / 1000);
    }
    return total;
}

// ---- Benchmark -------------------------------------------------------------------------

// Middle games and endings from real play and well-known test positions.
static const char* const BENCH_POSITIONS[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 10",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 11",
    "4rrk1/pp1n3p/3q2pQ/2p1pb2/2PP4/2P3N1/P2B2PP/4RRK1 b - - 7 19",
    "rq3rk1/ppp2ppp/1bnpb3/3N2B1/3NP3/7P/PPPQ1PP1/2KR3R w - - 7 14",
    "r1bq1r1k/1pp1n1pp/1p1p4/4p2Q/4Pp2/1BNP4/PPP2PPP/3R1RK1 w - - 2 14",
    "r3r1k1/2p2ppp/p1p1bn2/8/1q2P3/2NPQN2/PPP3PP/R4RK1 b - - 2 15",
    "r1bbk1nr/pp3p1p/2n5/1N4p1/2Np1B2/8/PPP2PPP/2KR1B1R w kq - 0 13",
    "r1bq1rk1/ppp1nppp/4n3/3p3Q/3P4/1BP1B3/PP1N2PP/R4RK1 w - - 1 16",
    "4r1k1/r1q2ppp/ppp2n2/4P3/5Rb1/1N1BQ3/PPP3PP/R5K1 w - - 1 17",
    "2rqkb1r/ppp2p2/2npb1p1/1N1Nn2p/2P1PP2/8/PP2B1PP/R1BQK2R b KQ - 0 11",
    "r1bq1r1k/b1p1npp1/p2p3p/1p6/3PP3/1B2NN2/PP3PPP/R2Q1RK1 w - - 1 16",
    "3r1rk1/p5pp/bpp1pp2/8/q1PP1P2/b3P3/P2NQRPP/1R2B1K1 b - - 6 22",
    "r1q2rk1/2p1bppp/2Pp4/p6b/Q1PNp3/4B3/PP1R1PPP/2K4R w - - 2 18",
    "4k2r/1pb2ppp/1p2p3/1R1p4/3P4/2r1PN2/P4PPP/1R4K1 b - - 3 22",
    "3q2k1/pb3p1p/4pbp1/2r5/PpN2N2/1P2P2P/5PP1/Q2R2K1 b - - 4 26",
    "6k1/6p1/6Pp/ppp5/3pn2P/1P3K2/1PP2P2/3N4 b - - 0 1",
    "3b4/5kp1/1p1p1p1p/pP1PpP1P/P1P1P3/3KN3/8/8 w - - 0 1",
    "2K5/p7/7P/5pR1/8/5k2/r7/8 w - - 0 1",
    "8/6pk/1p6/8/PP3p1p/5P2/4KP1q/3Q4 w - - 0 1",
    "7k/3p2pp/4q3/8/4Q3/5Kp1/P6b/8 w - - 0 1",
    "8/2p5/8/2kPKp1p/2p4P/2P5/3P4/8 w - - 0 1",
    "8/1p3pp1/7p/5P1P/2k3P1/8/2K2P2/8 w - - 0 1",
    "8/pp2r1k1/2p1p3/3pP2p/1P1P1P1P/P5KR/8/8 w - - 0 1",
    "8/3p4/p1bk3p/Pp6/1Kp1PpPp/2P2P1P/2P5/5B2 b - - 0 1",
    "5k2/7R/4P2p/5K2/p1r2P1p/8/8/8 b - - 0 1",
    "6k1/6p1/P6p/r1N5/5p2/7P/1b3PP1/4R1K1 w - - 0 1",
    "1r3k2/4q3/2Pp3b/3Bp3/2Q2p2/1p1P2P1/1P2KP2/3N4 w - - 0 1",
    "6k1/4pp1p/3p2p1/P1pPb3/R7/1r2P1PP/3B1P2/6K1 w - - 0 1",
    "8/3p3B/5p2/5P2/p7/PP5b/k7/6K1 w - - 0 1",
    "5rk1/q6p/2p3bR/1pPp1rP1/1P1Pp3/P3B1Q1/1K3P2/R7 w - - 93 90",
    "4rrk1/1p1nq3/p7/2p1P1pp/3P2bp/3Q1Bn1/PPPB4/1K2R1NR w - - 40 21",
    "r3k2r/3nnpbp/q2pp1p1/p7/Pp1PPPP1/4BNN1/1P5P/R2Q1RK1 w kq - 0 16",
    "3Qb1k1/1r2ppb1/pN1n2q1/Pp1Pp1Pr/4P2p/4BP2/4B1R1/1R5K b - - 11 40",
    "4k3/3q1r2/1N2r1b1/3ppN2/2nPP3/1B1R2n1/2R1Q3/3K4 w - - 5 1",
    "8/8/8/8/5kp1/P7/8/1K1N4 w - - 0 1",
    "8/8/8/5N2/8/p7/8/2NK3k w - - 0 1",
    "8/3k4/8/8/8/4B3/4KB2/2B5 w - - 0 1",
    "8/8/1P6/5pr1/8/4R3/7k/2K5 w - - 0 1",
    "8/2p4P/8/kr6/6R1/8/8/1K6 w - - 0 1",
    "8/8/3P3k/8/1p6/8/1P6/1K3n2 b - - 0 1",
    "8/R7/2q5/8/6k1/8/1P5p/K6R w - - 0 124",
    "6k1/3b3r/1p1p4/p1n2p2/1PPNpP1q/P3Q1p1/1R1RB1P1/5K2 b - - 0 1",
    "r2r1n2/pp2bk2/2p1p2p/3q4/3PN1QP/2P3R1/P4PP1/5RK1 w - - 0 1",
};

uint64_t run_bench(int depth) {
    // The hash table is set to BENCH_HASH_MB, so results do not depend on the Hash option.
    hash_allocate(BENCH_HASH_MB);
    // A pool of its own: one thread, no input read, the game left alone.
    SearchPool bench_pool;
    // Owned here and deleted at the end, so the game position is not touched.
    Position* pos = new_position();
    uint64_t total = 0;
    int64_t start = now_ms();
    int count = int(sizeof BENCH_POSITIONS / sizeof BENCH_POSITIONS[0]);
    for (int i = 0; i < count; i++) {
        // Each position starts again from the root record.
        PlyRecord* root = root_record(*pos);
        parse_fen(*pos, BENCH_POSITIONS[i], root);
        update_check_info(*pos, root);
        SearchLimits limits = default_limits();
        limits.depth = depth;
        // Search output is muted, so only the per-position lines and the total are printed.
        log_mute(true);
        think(bench_pool, limits, *pos);
        log_mute(false);
        U64 nodes = search_nodes(bench_pool);
        total += nodes;
        log_print("Position %2i/%i: %llu nodes\n", i + 1, count, (unsigned long long)nodes);
    }
    int64_t elapsed = now_ms() - start;
    // For example, 3,000,000 nodes in 1500 ms gives 2,000,000 nps. An elapsed time of 0 prints 0.
    unsigned long long nps = elapsed > 0 ? (unsigned long long)(total * 1000 / uint64_t(elapsed)) : 0;
    log_print("%llu nodes %llu nps\n", (unsigned long long)total, nps);
    delete pos;
    return total;
}

// ---- The program ------------------------------------------------------------------------

int uci_main(int argc, char** argv) {
    input_available();
    // Bench mode does no handshake and keeps no input log, and it returns when the run is over.
    // The depth argument must be from 1 to MAX_SEARCH_DEPTH - 1.
    if (argc >= 2 && strcmp(argv[1], "bench") == 0) {
        long long depth = BENCH_DEFAULT_DEPTH;
        if (argc >= 3 && (!parse_number(argv[2], depth) || depth < 1 || depth >= MAX_SEARCH_DEPTH)) {
            fprintf(stderr, "usage: brik bench [depth from 1 to %i]\n", MAX_SEARCH_DEPTH - 1);
            return 2;
        }
        log_mute(true);  // the magic search prints what it finds
        init_engine_tables();
        log_mute(false);
        run_bench(int(depth));
        return 0;
    }
    // If fopen fails, report_file stays null and nothing is logged.
    report_file = fopen("report.txt", "wb");
    report_bytes = 0;
    init_engine_tables();
    log_print("%s v%s by %s\n", ENGINE_NAME, ENGINE_VERSION, ENGINE_AUTHOR);
    // Only "uci" continues past this point. End of input or "quit" exits here.
    if (!uci_handshake()) {
        close_report();
        return 0;
    }
    // Reseeded from the clock, replacing the fixed start-up seed.
    srand(unsigned(time(nullptr)));
    // The hook is installed only in interactive mode. The bench pool has none, so bench searches
    // read no input.
    pool().poll_input = poll_during_search;
    // The game starts from the standard position with check information before the first command.
    parse_fen(game(), START_FEN, game_root());
    update_check_info(game(), game_root());
    for (;;) {
        bool go_on;
        // Queued lines run before any new input is read, so commands keep their order across a
        // search.
        if (uci_has_deferred()) {
            go_on = uci_execute_deferred();
        } else {
            std::string line;
            LineStatus status = read_line(line);  // blocks: no busy-waiting while idle
            if (status == LineStatus::EndOfInput) break;
            if (status == LineStatus::TooLong) {
                report_long_line();
                continue;
            }
            log_input(line);
            go_on = uci_execute(line);
        }
        // Stops on "quit" or after a search that "quit" ended.
        if (!go_on) break;
    }
    close_report();
    return 0;
}
