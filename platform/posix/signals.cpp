// SIGINT, SIGTERM and SIGHUP end the run at the next DOS call, with the
// screen brought up to date and the cursor shown again; while setcbrk(0)
// holds them (a file being repaired) they wait until setcbrk(1). SIGPIPE,
// a reader of the output gone, is handled alike, so it cannot cut a repair.
// A run that asks for them itself (_dos_breakasked) is never ended at a DOS
// call: it looks at its own points and ends when it has written its last
// words; a second signal still ends it at once.
#include <signal.h>
#include <unistd.h>

#include "platform/posix/host.h"
#include "platform/posix/tree.h"
#include "platform/way.h"

namespace plat {

static volatile sig_atomic_t pending = 0;
static volatile sig_atomic_t holding = 0;
static volatile sig_atomic_t asked = 0;
volatile sig_atomic_t CursorHidden = 0;

static void OnSignal(int sig) {
    if (pending && !holding) {
        // A second signal while the first waits for a DOS call: go now.
        static const char show[] = "\033[?25h";
        if (CursorHidden) {
            ssize_t ignored = ::write(1, show, sizeof show - 1);
            (void)ignored;
        }
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    pending = sig;
    SignalCaught = 1;
    TickNeeded = 1;
}

void InstallSignalHandlers() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction sa = {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;  // no restart: a blocked call returns and the next DOS call ends the run
        sigaction(sig, &sa, nullptr);
    }
}

bool SignalPending() { return pending && !holding && !asked; }

int PendingSignal() { return holding ? 0 : int(pending); }

bool SignalArrived() { return pending != 0; }

bool BreakAsked() { return asked != 0; }

void DieOfPendingSignal() {
    int sig = pending;
    ScreenFinish();
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

}  // namespace plat

namespace dos {

int16_t setcbrk(int16_t value) {
    int16_t was = plat::holding ? 0 : 1;
    plat::holding = value == 0;
    if (plat::SignalPending()) plat::DieOfPendingSignal();
    return was;
}

void _dos_breakasked(int16_t on) { plat::asked = on != 0; }

int16_t _dos_breakpending() { return plat::holding ? 0 : int16_t(plat::pending); }

void _dos_breakend() {
    plat::asked = 0;
    plat::holding = 0;
    plat::DieOfPendingSignal();
}

}  // namespace dos

namespace host {

void forget_reads_for_test() { plat::Wrote(); }

void set_threads_for_test(int threads) { plat::SetReadAheadThreads(threads); }

int read_ahead_window_for_test() { return plat::ReadAheadWindow(); }

void reset_for_test() {
    plat::SetReadAheadThreads(1);
    plat::CloseAllHandles();
    plat::ForgetEveryWay();
    plat::pending = 0;
    plat::holding = 0;
    plat::asked = 0;
}

}  // namespace host
