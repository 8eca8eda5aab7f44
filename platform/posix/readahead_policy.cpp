// When helpers help. Whether they do is measured, not guessed: the walk
// times PROBE files without them and PROBE with them, each after SETTLE
// files for the change to settle (helpers starting, the ring filling, or
// emptying), and goes on for a run of files the quicker way (helpers must
// be a tenth quicker), then measures again. A tree smaller than SETTLE +
// PROBE files never starts a thread; a warm cache on which they cost more
// than they save, or a machine with no processor to spare, soon stops
// using them. A walk that keeps waiting on its files is bound by the
// disk's latency, and wants every read in flight at once.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/posix/readahead.h"

namespace plat {

Policy policy;

constexpr int PROBE = 512;
constexpr int SETTLE = 128;
constexpr int RUN = 8192;          // doubled each time helpers win again, to MAX_RUN
constexpr int MAX_RUN = 65536;
// Without helpers the run is shorter, a cold stretch without them costing
// most; it doubles while they keep losing, to MAX_RUN_WITHOUT.
constexpr int RUN_WITHOUT = 2048;
constexpr int MAX_RUN_WITHOUT = 16384;
constexpr int SLOW = 16;
constexpr int64_t SLOW_NS = 100000;
// How often lately the walk's file was not ready: up by 4 for each such
// file, down by 1 for each ready one; over BEHIND, more helpers are woken.
constexpr int BEHIND = 16;

enum class Phase : uint8_t { ProbeWithout, ProbeWith, Run };

// The walk's thread only.
struct Phases {
    Phase phase = Phase::ProbeWithout;
    int left = SETTLE + PROBE;  // files to go in the phase
    bool helps = false;  // reading ahead in this phase
    int64_t start = 0;  // ns; 0: the phase's clock is not started
    int64_t without_ns = 0;    // the last probes' times
    bool decided_with = false;
    int run_with = RUN / 2;
    int run_without = RUN_WITHOUT;
    int behind = 0;
};
static Phases phases;

static int Cores() {
#ifdef CPU_COUNT
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}

void SetWindow() {
    policy.window = (policy.threads - 1) * 8 < MAX_WINDOW ? (policy.threads - 1) * 8 : MAX_WINDOW;
}

int ReadAheadThreads() {
    if (policy.threads) return policy.threads;
    const char* v = getenv("VIRAZAP_THREADS");
    char* end = nullptr;
    long n = v && *v ? strtol(v, &end, 10) : 0;
    if (end && *end == 0 && n >= 1 && n <= MAX_THREADS)
        policy.threads = int(n);
    else
        policy.threads = Cores() < 8 ? Cores() : 8;
    if (policy.threads < 1) policy.threads = 1;
    SetWindow();
    return policy.threads;
}

int ReadAheadWindow() {
    ReadAheadThreads();
    return policy.window;
}

// One file met: the phases move on. StopThem when helpers have just lost.
static Helping NextFile() {
    Phases& p = phases;
    if (p.start == 0 && (p.phase == Phase::Run || p.left <= PROBE)) p.start = Now();
    if (--p.left > 0) return p.helps ? Helping::Yes : Helping::No;
    int64_t took = Now() - p.start;
    p.start = 0;
    switch (p.phase) {
        case Phase::ProbeWithout:
            p.without_ns = took;
            p.phase = Phase::ProbeWith;
            p.left = SETTLE + PROBE;
            p.helps = true;
            break;
        case Phase::ProbeWith:
            // Helpers must win clearly: a close race is noise, and costs
            // their processors. The run grows while they win by far.
            p.decided_with = took * 10 < p.without_ns * 9;
            p.run_with = took * 4 < p.without_ns * 3 ? std::min(MAX_RUN, p.run_with * 2) : RUN / 2;
            p.phase = Phase::Run;
            p.left = p.decided_with ? p.run_with : p.run_without;
            p.run_without = p.decided_with ? RUN_WITHOUT : std::min(MAX_RUN_WITHOUT, p.run_without * 2);
            p.helps = p.decided_with;
            // Threads that only wait still cost: while a process has more
            // than one, the host takes a reference on every descriptor it
            // uses in a call. They end, and start again for the next probe.
            if (!p.decided_with) return Helping::StopThem;
            break;
        case Phase::Run:
            // A walk that kept waiting for its helpers (a cold disk) would
            // only lose by a stretch without them.
            if (p.helps && policy.latency_bound) {
                p.left = p.run_with;
                break;
            }
            p.phase = Phase::ProbeWithout;
            p.left = SETTLE + PROBE;
            p.helps = false;
            break;
    }
    return p.helps ? Helping::Yes : Helping::No;
}

Helping WorthReadingAhead() {
    if (ReadAheadThreads() <= 1) return Helping::No;
    if (policy.paused_for > 0) {
        if (--policy.paused_for > 0) return Helping::No;
        crew.starved = false;
    }
    if (policy.eager) return Helping::Yes;
    return NextFile();
}

bool HelpersWanted() { return policy.eager || phases.helps; }

void Judge(Came c) {
    int& behind = phases.behind;
    if (c == Came::Waited)
        behind = std::min(4 * BEHIND, behind + 4);
    else if (c != Came::Not && c != Came::Self)
        behind = std::max(0, behind - 1);
    policy.latency_bound = behind > BEHIND || policy.slow_reads > SLOW;
}

bool IsSlow(int64_t ns) { return ns > SLOW_NS; }

void CountRead(int64_t ns) {
    int n = policy.slow_reads;
    if (IsSlow(ns))
        policy.slow_reads.compare_exchange_strong(n, std::min(4 * SLOW, n + 4));
    else if (n > 0)
        policy.slow_reads.compare_exchange_strong(n, n - 1);
}

void ResetPolicy(int n) {
    policy.threads = 0;
    policy.paused_for = 0;
    phases = Phases();
    policy.latency_bound = false;
    policy.slow_reads = 0;
    policy.eager = n > 1;
    if (n >= 1) {
        policy.threads = n > MAX_THREADS ? MAX_THREADS : n;
        SetWindow();
    }
}

}  // namespace plat
