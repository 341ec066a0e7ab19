#include "thread.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform.h"
#include "syzygy.h"
#include "tt.h"

// ---- Tunables ----------------------------------------------------------------

constexpr U64 CHECK_EVERY_NODES = 1024;        // clock, node limit and input looked at this often
constexpr U64 HELPER_NODE_LIMIT_CHECK = 64;    // node-limited searches with helpers look this often
constexpr U64 NODE_REPORT_INTERVAL = 0x80000;  // nodes between the main thread's progress reports

SearchLimits default_limits() {
    SearchLimits l;
    memset(&l, 0, sizeof l);
    l.depth = MAX_SEARCH_DEPTH;
    l.tb_probe_depth = DEFAULT_TB_PROBE_DEPTH;
    l.tb_probe_limit = SYZYGY_MAX_MEN;
    l.tb_rule50 = true;
    return l;
}

// ---- The pool ------------------------------------------------------------------

// A thread record in memory the system hands out zeroed: its large tables
// (history, pawn cache) start cleared without a page being touched, which
// keeps start-up quick. Null when the system refuses.
static SearchThread* new_search_thread() {
    void* memory = allocate_zeroed(sizeof(SearchThread));
    return memory ? new (memory) SearchThread : nullptr;
}

static void delete_search_thread(SearchThread* t) {
    t->~SearchThread();
    free_zeroed(t, sizeof(SearchThread));
}

// Sets up a record fresh from new_search_thread.
static SearchThread* init_search_thread(SearchThread* t, SearchPool& pool, int id) {
    t->id = id;
    t->pool = &pool;
    init_position(t->pos);
    t->nodes.store(0, std::memory_order_relaxed);
    t->tb_hits.store(0, std::memory_order_relaxed);
    t->check_mask = CHECK_EVERY_NODES - 1;
    t->seldepth = t->completed_depth = 0;
    return t;
}

static void helper_loop(SearchPool& pool, SearchThread& t, int seen);

// Ends the helpers and frees every thread record.
static void dismiss_threads(SearchPool& pool) {
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.exiting = true;
    }
    pool.wake.notify_all();
    for (std::thread& w : pool.workers) w.join();
    pool.workers.clear();
    for (SearchThread* t : pool.threads) delete_search_thread(t);
    pool.threads.clear();
    pool.exiting = false;
}

SearchPool::SearchPool() { set_thread_count(*this, 1); }

SearchPool::~SearchPool() { dismiss_threads(*this); }

bool set_thread_count(SearchPool& pool, int count) {
    if (count < 1) count = 1;
    if (count > MAX_THREADS) count = MAX_THREADS;
    // All records first, so that a shortage leaves the pool as it was.
    std::vector<SearchThread*> fresh;
    for (int i = 0; i < count; i++) {
        SearchThread* t = new_search_thread();
        if (!t) {
            for (SearchThread* made : fresh) delete_search_thread(made);
            return false;
        }
        fresh.push_back(t);
    }
    dismiss_threads(pool);
    for (int i = 0; i < count; i++) pool.threads.push_back(init_search_thread(fresh[size_t(i)], pool, i));
    for (int i = 1; i < count; i++) {
        SearchThread* t = pool.threads[size_t(i)];
        int generation = pool.generation;
        pool.workers.emplace_back([&pool, t, generation] { helper_loop(pool, *t, generation); });
    }
    return true;
}

void clear_search_memory(SearchPool& pool) {
    hash_clear();
    for (SearchThread* t : pool.threads) {
        clear_move_ordering(t->ordering);
        clear_pawn_table(t->pawns);
    }
    pool.level_random = 0;
}

// ---- Starting and stopping ------------------------------------------------------

void search_begin(SearchPool& pool, const SearchLimits& limits) {
    pool.limits = limits;
    pool.start_time = now_ms();
    pool.pondering.store(limits.ponder, std::memory_order_relaxed);
    pool.stopped.store(false, std::memory_order_relaxed);
    pool.quitting.store(false, std::memory_order_relaxed);
    pool.stop_on_ponderhit.store(false, std::memory_order_relaxed);
    pool.next_report = NODE_REPORT_INTERVAL;
    for (SearchThread* t : pool.threads) {
        t->nodes.store(0, std::memory_order_relaxed);
        t->tb_hits.store(0, std::memory_order_relaxed);
    }
}

// A node limit shared by several threads is looked at more often, so that
// together they stop close to it.
U64 limit_check_mask(const SearchPool& pool) {
    return pool.limits.nodes && pool.threads.size() > 1 ? HELPER_NODE_LIMIT_CHECK - 1 : CHECK_EVERY_NODES - 1;
}

// A helper waits for each search, runs it and reports back. `seen` is the
// generation when the helper was made: searches up to it are not its own.
static void helper_loop(SearchPool& pool, SearchThread& t, int seen) {
    for (;;) {
        void (*job)(SearchThread&);
        {
            std::unique_lock<std::mutex> lock(pool.mutex);
            pool.wake.wait(lock, [&] { return pool.exiting || pool.generation != seen; });
            if (pool.exiting) return;
            seen = pool.generation;
            job = pool.helper_search;
        }
        job(t);
        {
            std::lock_guard<std::mutex> lock(pool.mutex);
            pool.running--;
        }
        pool.done.notify_all();
    }
}

void start_helpers(SearchPool& pool, void (*job)(SearchThread&)) {
    if (pool.threads.size() < 2) return;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.helper_search = job;
        pool.running = int(pool.threads.size()) - 1;
        pool.generation++;
    }
    pool.wake.notify_all();
}

void stop_helpers(SearchPool& pool) {
    if (pool.threads.size() < 2) return;
    search_stop(pool);
    std::unique_lock<std::mutex> lock(pool.mutex);
    pool.done.wait(lock, [&] { return pool.running == 0; });
}

void search_stop(SearchPool& pool) { pool.stopped.store(true, std::memory_order_relaxed); }
void search_quit(SearchPool& pool) {
    pool.quitting.store(true, std::memory_order_relaxed);
    pool.stopped.store(true, std::memory_order_relaxed);
}
// The clock limits count from the "go": time spent pondering on the move
// that was played is time the search has already had. A search that would
// have ended by the clock while pondering ends now.
void search_ponderhit(SearchPool& pool) {
    if (!pool.pondering.load(std::memory_order_relaxed)) return;
    pool.pondering.store(false, std::memory_order_relaxed);
    if (pool.stop_on_ponderhit.load(std::memory_order_relaxed)) search_stop(pool);
}
bool search_quitting(const SearchPool& pool) { return pool.quitting.load(std::memory_order_relaxed); }

U64 search_nodes(const SearchPool& pool) {
    U64 total = 0;
    for (const SearchThread* t : pool.threads) total += t->nodes.load(std::memory_order_relaxed);
    return total;
}

U64 search_tb_hits(const SearchPool& pool) {
    U64 total = 0;
    for (const SearchThread* t : pool.threads) total += t->tb_hits.load(std::memory_order_relaxed);
    return total;
}

// ---- Limits and progress ----------------------------------------------------------

int64_t elapsed_ms(const SearchPool& pool) { return now_ms() - pool.start_time; }

unsigned long long nodes_per_second(U64 nodes, int64_t elapsed) {
    return elapsed > 0 ? (unsigned long long)(nodes * 1000 / U64(elapsed)) : 0;
}

std::string tb_hits_text(const SearchPool& pool) {
    if (!pool.tb_largest) return "";
    return " tbhits " + std::to_string((unsigned long long)search_tb_hits(pool));
}

static void print_node_report(const SearchPool& pool, U64 nodes) {
    int64_t elapsed = elapsed_ms(pool);
    log_print("info time %lld nodes %llu nps %llu hashfull %i%s cpuload 1000\n", (long long)elapsed,
              (unsigned long long)nodes, nodes_per_second(nodes, elapsed), hash_full(), tb_hits_text(pool).c_str());
}

void check_limits(SearchThread& t) {
    SearchPool& pool = *t.pool;
    if (t.id == 0 && pool.poll_input) pool.poll_input();
    if (stopped(t)) return;
    const bool main_thread = t.id == 0;
    U64 nodes = pool.threads.size() == 1 ? t.nodes.load(std::memory_order_relaxed) : search_nodes(pool);
    if (pool.limits.nodes && nodes >= pool.limits.nodes) search_stop(pool);
    if (!main_thread) return;
    if (pool.use_clock && !pool.pondering.load(std::memory_order_relaxed) && !pool.limits.infinite &&
        t.completed_depth >= 1 && elapsed_ms(pool) >= pool.budget.hard)
        search_stop(pool);
    if (nodes >= pool.next_report) {
        pool.next_report = nodes + NODE_REPORT_INTERVAL;
        print_node_report(pool, nodes);
    }
}
