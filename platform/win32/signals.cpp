// Ctrl-C, Ctrl-Break and the console's close end the run at the next DOS
// call, with the screen brought up to date and the cursor shown again;
// while setcbrk(0) holds them (a file being repaired) they wait until
// setcbrk(1). The handler runs on a thread of its own, so it only flags.
#include "platform/win32/host.h"
#include "platform/way.h"

namespace plat {

static volatile LONG pending = 0;  // 1 + the console event
static volatile LONG holding = 0;
static volatile LONG asked = 0;  // the run looks for them at its own points
volatile sig_atomic_t CursorHidden = 0;

// What a console program ended by Ctrl-C or Ctrl-Break returns.
constexpr UINT CTRL_C_EXIT_CODE = 0xC000013A;

static BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT &&
        event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT)
        return FALSE;
    if (pending && !holding && event != CTRL_CLOSE_EVENT) {
        // A second event while the first waits for a DOS call: go now.
        RestoreConsole();
        ExitProcess(CTRL_C_EXIT_CODE);
    }
    InterlockedExchange(&pending, LONG(event + 1));
    SignalCaught = 1;
    TickNeeded = 1;
    // The console goes away when this returns: give the main thread the
    // time Windows allows to finish a repair and end the run itself.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        for (;;) Sleep(1000);
    return TRUE;
}

void InstallSignalHandlers() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

bool SignalPending() { return pending && !holding && !asked; }

int PendingSignal() { return holding ? 0 : int(pending); }

void DieOfPendingSignal() {
    ScreenFinish();
    RestoreConsole();
    ExitProcess(CTRL_C_EXIT_CODE);
}

}  // namespace plat

namespace dos {

int16_t setcbrk(int16_t value) {
    int16_t was = plat::holding ? 0 : 1;
    InterlockedExchange(&plat::holding, value == 0);
    if (plat::SignalPending()) plat::DieOfPendingSignal();
    return was;
}

void _dos_breakasked(int16_t on) { InterlockedExchange(&plat::asked, on != 0); }

// Ctrl-C and Ctrl-Break as SIGINT, the console's close as SIGHUP.
int16_t _dos_breakpending() {
    LONG event = plat::holding ? 0 : plat::pending;
    if (!event) return 0;
    return event - 1 == CTRL_C_EVENT || event - 1 == CTRL_BREAK_EVENT ? 2 : 1;
}

void _dos_breakend() { plat::DieOfPendingSignal(); }

}  // namespace dos

namespace host {

void reset_for_test() {
    plat::CloseAllHandles();
    plat::ForgetEveryWay();
    plat::pending = 0;
    plat::holding = 0;
    plat::asked = 0;
}

}  // namespace host
