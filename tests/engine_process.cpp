/*
 * Runs the engine as a child process behind two pipes and gives tests line-based access to its
 * output. engine_start forks and execs the words of BRIK_ENGINE_COMMAND, or of BRIK_BINARY when
 * that is unset or empty, in a fresh /tmp directory. By default it first copies in the magics.txt
 * left by a single priming run made once per test process. engine_send writes to the child's
 * stdin. Output gathers in EngineProcess::buffer: fill appends to it, and engine_read_line,
 * engine_wait_for and engine_read_all consume it, so a partial line carries over between calls.
 * engine_reply_to appends "isready" and returns the lines before "readyok", which turns a command
 * into a synchronous request and reply. engine_stop kills the child, closes both pipes and deletes
 * the directory.
 */
#include "engine_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

int64_t now_millis() {
    using namespace std::chrono;
    // The steady clock keeps deadlines unaffected by changes to the wall clock.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string make_temp_directory() {
    char path[] = "/tmp/brik_e2e_XXXXXX";
    if (!mkdtemp(path)) return "";
    return path;
}

void remove_directory(const std::string& dir) {
    // Only directories under the /tmp/brik_e2e_ prefix are removed, so an empty workdir, or one
    // cleared as in prime_magics, is left alone.
    if (dir.empty() || dir.rfind("/tmp/brik_e2e_", 0) != 0) return;
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) perror("rm");
}

// The primed directory is created once per test process. Its being empty marks that priming has
// not run yet.
static std::string primed_directory;

static void remove_primed_directory() { remove_directory(primed_directory); }

void prime_magics(const std::string& dir) {
    if (primed_directory.empty()) {
        primed_directory = make_temp_directory();
        atexit(remove_primed_directory);
        EngineProcess e;
        // with_magics is false here, since priming would otherwise call itself.
        engine_start(e, primed_directory, false);
        engine_send(e, "quit\n");
        engine_wait_exit(e, 60000);
        // With workdir cleared, engine_stop closes the pipes but leaves the directory, which
        // atexit removes later.
        e.workdir.clear();  // keep the primed directory
        engine_stop(e);
    }
    std::ifstream in(primed_directory + "/magics.txt", std::ios::binary);
    std::ofstream out(dir + "/magics.txt", std::ios::binary);
    out << in.rdbuf();
}

const std::vector<std::string>& engine_command() {
    static std::vector<std::string> words;
    if (words.empty()) {
        const char* command = getenv("BRIK_ENGINE_COMMAND");
        // Split on whitespace once and cached, so a single argument cannot contain a space.
        std::istringstream in(command && *command ? command : BRIK_BINARY);
        for (std::string word; in >> word;) words.push_back(word);
    }
    return words;
}

bool engine_start(EngineProcess& e, const std::string& workdir, bool with_magics) {
    // With SIGPIPE ignored, writing to an engine that has exited fails with an error instead of
    // killing the test process.
    signal(SIGPIPE, SIG_IGN);
    e.workdir = workdir.empty() ? make_temp_directory() : workdir;
    if (with_magics) prime_magics(e.workdir);
    std::vector<char*> argv;
    for (const std::string& word : engine_command()) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    int in_pipe[2], out_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe)) return false;
    e.pid = fork();
    if (e.pid < 0) return false;
    if (e.pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        close(in_pipe[0]);
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(out_pipe[1]);
        // Exit codes 126 (directory not entered) and 127 (exec failed) show up as exit_status
        // through engine_wait_exit.
        if (chdir(e.workdir.c_str()) != 0) _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // The parent keeps only its own ends. Closing the child's write end lets reads see end of file
    // once the engine exits.
    close(in_pipe[0]);
    close(out_pipe[1]);
    e.to_engine = in_pipe[1];
    e.from_engine = out_pipe[0];
    e.buffer.clear();
    e.exit_status = -1;
    return true;
}

void engine_send(EngineProcess& e, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(e.to_engine, text.data() + done, text.size() - done);
        // On an error the rest of the text is dropped without notice.
        if (n <= 0) return;
        done += size_t(n);
    }
}

void engine_close_input(EngineProcess& e) {
    if (e.to_engine >= 0) close(e.to_engine);
    e.to_engine = -1;
}

// Reads what is there within the remaining time; false on timeout or end.
static bool fill(EngineProcess& e, int64_t deadline) {
    // A deadline that has already passed gives false. Zero time left still polls once without
    // waiting.
    int64_t left = deadline - now_millis();
    if (left < 0) return false;
    pollfd fd{e.from_engine, POLLIN, 0};
    if (poll(&fd, 1, int(left)) <= 0) return false;
    char chunk[65536];
    // One read of at most 64 KiB per call. A return of 0 (end of output) or an error gives false.
    ssize_t n = read(e.from_engine, chunk, sizeof chunk);
    if (n <= 0) return false;
    e.buffer.append(chunk, size_t(n));
    return true;
}

bool engine_read_line(EngineProcess& e, std::string& line, int timeout_ms) {
    int64_t deadline = now_millis() + timeout_ms;
    for (;;) {
        size_t pos = e.buffer.find('\n');
        if (pos != std::string::npos) {
            // The line is returned without its "\n". When fill fails, a partial line stays in
            // buffer for later calls.
            line = e.buffer.substr(0, pos);
            e.buffer.erase(0, pos + 1);
            return true;
        }
        if (!fill(e, deadline)) return false;
    }
}

bool engine_wait_for(EngineProcess& e, const std::string& prefix, std::vector<std::string>* seen, int timeout_ms) {
    int64_t deadline = now_millis() + timeout_ms;
    std::string line;
    // The remaining time is recomputed for each line. The matching line is also pushed into seen.
    while (engine_read_line(e, line, int(deadline - now_millis()))) {
        if (seen) seen->push_back(line);
        if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

std::string engine_read_all(EngineProcess& e, int timeout_ms) {
    int64_t deadline = now_millis() + timeout_ms;
    // Reads until the engine closes its output or the deadline passes. An engine that stays alive
    // therefore costs the whole timeout.
    while (fill(e, deadline)) {
    }
    std::string all = e.buffer;
    e.buffer.clear();
    return all;
}

bool engine_wait_exit(EngineProcess& e, int timeout_ms) {
    // The process was never started or has already been reaped.
    if (e.pid <= 0) return true;
    int64_t deadline = now_millis() + timeout_ms;
    for (;;) {
        int status;
        pid_t r = waitpid(e.pid, &status, WNOHANG);
        if (r == e.pid) {
            // Death by a signal is reported as 128 plus the signal number.
            e.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            e.pid = -1;
            return true;
        }
        if (now_millis() > deadline) return false;
        usleep(5000);
    }
}

double engine_cpu_seconds(const EngineProcess& e) {
    std::ifstream stat("/proc/" + std::to_string(e.pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The last ')' ends the command name even when the name itself contains spaces or parentheses.
    size_t close_paren = text.rfind(')');
    if (close_paren == std::string::npos) return -1;
    // Fields after the command name: state is field 3; utime and stime are 14 and 15.
    const char* p = text.c_str() + close_paren + 2;
    long long utime = 0, stime = 0;
    for (int field = 3; field <= 15 && *p; field++) {
        if (field == 14) utime = atoll(p);
        if (field == 15) stime = atoll(p);
        p = strchr(p, ' ');
        if (!p) break;
        p++;
    }
    // utime and stime are counted in clock ticks, converted to seconds here.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

void engine_stop(EngineProcess& e) {
    if (e.pid > 0) {
        kill(e.pid, SIGKILL);
        // SIGKILL followed by a reap, so no zombie is left.
        engine_wait_exit(e, 5000);
    }
    engine_close_input(e);
    if (e.from_engine >= 0) close(e.from_engine);
    e.from_engine = -1;
    remove_directory(e.workdir);
    e.workdir.clear();
}

bool engine_start_uci(EngineProcess& e) {
    if (!engine_start(e)) return false;
    engine_send(e, "uci\n");
    // Reads up to "uciok", discarding the banner and the identity lines.
    return engine_wait_for(e, "uciok");
}

std::vector<std::string> engine_search(EngineProcess& e, const std::string& position, const std::string& go) {
    engine_send(e, position + "\n" + go + "\n");
    std::vector<std::string> seen;
    // A timeout is recorded as a test failure, and the lines seen so far are still returned.
    EXPECT_TRUE(engine_wait_for(e, "bestmove", &seen, 60000)) << go;
    return seen;
}

std::vector<std::string> engine_reply_to(EngineProcess& e, const std::string& command) {
    engine_send(e, command + "\nisready\n");
    std::vector<std::string> seen;
    // On a timeout the partial lines are returned together with a recorded failure.
    if (!engine_wait_for(e, "readyok", &seen, 60000)) {
        ADD_FAILURE() << "no readyok after: " << command.substr(0, 80);
        return seen;
    }
    // Removes the "readyok" itself, so an empty vector means the command printed nothing.
    seen.pop_back();
    return seen;
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

int count_prefixed(const std::vector<std::string>& lines, const std::string& prefix) {
    int n = 0;
    for (const std::string& l : lines) n += starts_with(l, prefix);
    return n;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::string bestmove_of(const std::string& line) {
    std::smatch m;
    static const std::regex form("bestmove ([a-h][1-8][a-h][1-8][qrbn]?)( ponder [a-h][1-8][a-h][1-8][qrbn]?)?");
    // Matches the whole line, so anything after the optional ponder move gives "".
    return std::regex_match(line, m, form) ? m[1].str() : "";
}

long long nodes_of(const std::string& line) {
    std::smatch m;
    // The number must be followed by a space. -1 is returned when the pattern is absent.
    static const std::regex nodes(" nodes (\\d+) ");
    return std::regex_search(line, m, nodes) ? std::stoll(m[1].str()) : -1;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an empty string.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
    // The file is truncated first, so it ends up holding exactly bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}
