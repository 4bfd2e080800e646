// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/signals.hpp"

#include <sys/signalfd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>

// How signals work here, so that none can race another or the program:
// - Every signal the program acts on is blocked all the time and watched by a signal
//   descriptor, which every wait (poll, or epoll for keys) watches beside what it waits for;
//   what has come is taken with sigtimedwait. No handler runs, so nothing interrupts the
//   program between two waits, and the start sets up one descriptor and one mask instead of a
//   handler for each signal.
// - The normal flow acts on what was taken after the wait: it stops, comes back, redraws, ends.
//   The terminal's modes change only there, and the end blocks everything before it restores
//   them, so nothing can set raw mode again.
// - A stop (SIGTSTP) is watched but never taken: it stays pending. The program gives the shell
//   its modes back and only then unblocks it, so the kernel itself decides whether it still
//   stops: a continue sent after it has already cancelled it, and in an orphaned process group
//   it is discarded.
// - A signal that was ignored at start stays ignored (nohup): it is dropped when taken. One that
//   was blocked at start stays blocked and is never taken.
// - The crash signals are the one exception: they restore the modes in a handler and raise
//   again, since returning from a fault would only run into it once more.
namespace zk {
namespace {

// What was taken, until the normal flow acts on it.
struct Arrived {
    bool continued = false;
    bool interrupt = false;
    bool interruptFromTerminal = false;
    bool resized = false;
    int ending = 0;  // a signal that ends the process; the lowest-numbered is taken first
};
Arrived gArrived;

struct SignalState {
    sigset_t taken{};     // the signals acted on, blocked all the time, taken when they come
    int descriptor = -1;  // readable while one of them or a stop is pending
    bool watchesStops = false;
    bool stopPending = false;
    bool terminalEchoesInterrupt = false;
};
SignalState gSignals;

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// Every other catchable signal whose default action ends the process; the real-time signals
// are added to them at start.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1,   SIGUSR2,
                                  SIGPIPE, SIGALRM,   SIGTERM, SIGSTKFLT, SIGXCPU,
                                  SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,     SIGPWR};

void onCrash(int sig) {
    restoreModes();
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(sig, &byDefault, nullptr);
    raise(sig);  // blocked while this handler runs: it ends the process as the handler returns
}

// A handler for a crash signal, unless it was ignored at start.
void installCrashHandler(int sig) {
    struct sigaction action {};
    action.sa_handler = onCrash;
    struct sigaction previous {};
    if (sigaction(sig, &action, &previous) == 0 && previous.sa_handler == SIG_IGN) {
        sigaction(sig, &previous, nullptr);
    }
}

bool ignoredAtStart(int sig) {
    // The program never sets a disposition for the signals it reads: this one is as inherited.
    struct sigaction current {};
    return sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

sigset_t only(int sig) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    return set;
}

void record(const siginfo_t& info) {
    const int sig = info.si_signo;
    if (ignoredAtStart(sig)) return;
    switch (sig) {
        case SIGINT:
            gArrived.interrupt = true;
            // The kernel sends it for a key typed on a terminal; kill(2) says SI_USER.
            gArrived.interruptFromTerminal = info.si_code == SI_KERNEL;
            return;
        case SIGCONT:
            gArrived.continued = true;
            return;
        case SIGWINCH:
            gArrived.resized = true;
            return;
        default:
            if (gArrived.ending == 0) gArrived.ending = sig;
            return;
    }
}

bool take(bool& flag) {
    const bool was = flag;
    flag = false;
    return was;
}

// The end, for every way out: nothing may change the modes after they are restored.
void blockEverything() {
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGTTOU);  // a background job's restore stops until it is in front again
    sigprocmask(SIG_BLOCK, &all, nullptr);
}

bool endsTheProgram() {
    return gArrived.ending != 0 || gArrived.interrupt;
}

// Back from a stop, or continued without one. What came while stopped is acted on first, in the
// shell's modes, so that a shell's kill %1 (TERM, then CONT) ends the program at once. Only a
// job in front takes its own modes again; one continued in the background stops until it is in
// front again, as a background job that changes the modes must. The SIGCONT that came with it
// all would only redraw once more, so it goes.
void comeBack() {
    takeSignals();
    while (!endsTheProgram() && !inForeground()) {
        gArrived.continued = false;
        raise(SIGTTOU);  // stops here until continued
        // cppcheck-suppress unreachableCode
        takeSignals();
        if (!gArrived.continued) break;  // not stopped: the kernel discards it in an orphaned group
    }
    if (!endsTheProgram()) enterRawMode();
    takeSignals();
    gArrived.continued = false;
}

// Stopped from outside: the shell gets its modes back, then the pending stop is let through.
// The kernel stops the program there, unless a continue has cancelled the stop meanwhile or the
// process group is orphaned; either way the program then comes back.
void stopHere(std::string& unfinished) {
    writeBriefly(unfinished);  // the shell's report must not land inside a sequence
    restoreModes();
    const sigset_t stop = only(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // stops here
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    gSignals.stopPending = false;
    comeBack();
}

[[noreturn]] void endAfter(std::string& unfinished) {
    writeBriefly(unfinished);
    endBySignal(gArrived.ending);
}

}  // namespace

void watchSignals(const SignalSetup& setup) {
    gSignals.terminalEchoesInterrupt = setup.terminalEchoesInterrupt;
    sigset_t& taken = gSignals.taken;
    sigemptyset(&taken);
    for (int sig : kEndingSignals) sigaddset(&taken, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&taken, sig);
    if (setup.jobControl) sigaddset(&taken, SIGCONT);
    if (setup.windowChanges) sigaddset(&taken, SIGWINCH);
    sigset_t watched = taken;
    // The stop keeps its default action, blocked and watched; unless it was ignored at start.
    if (setup.jobControl && !ignoredAtStart(SIGTSTP)) sigaddset(&watched, SIGTSTP);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &watched, &before);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&before, sig) == 1) {
            sigdelset(&watched, sig);
            sigdelset(&taken, sig);
        }
    }
    gSignals.descriptor = signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC);
    if (gSignals.descriptor < 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);  // no way to watch them: their defaults
    } else {
        gSignals.watchesStops = sigismember(&watched, SIGTSTP) == 1;
    }
    for (int sig : kCrashSignals) installCrashHandler(sig);
}

int signalDescriptor() {
    return gSignals.descriptor;
}

// Takes every signal that has come, except a stop: that one is only noted, and stays pending.
void takeSignals() {
    if (gSignals.descriptor < 0) return;
    sigset_t pending;
    if (gSignals.watchesStops && sigpending(&pending) == 0 && sigismember(&pending, SIGTSTP) == 1) {
        gSignals.stopPending = true;
    }
    const timespec now{0, 0};
    siginfo_t info{};
    while (sigtimedwait(&gSignals.taken, &info, &now) > 0) record(info);
}

Events takeEvents(std::string& unfinished) {
    // A stop must not overtake a signal that ends the process and came with it.
    if (gSignals.stopPending) takeSignals();
    if (gArrived.ending != 0) endAfter(unfinished);
    Events events;
    if (gSignals.stopPending) {
        stopHere(unfinished);
        events.resumed = true;
    }
    if (take(gArrived.continued)) {
        // Continued without a stop of ours: a stop that a continue overtook, or bg and fg.
        comeBack();
        events.resumed = true;
    }
    if (gArrived.ending != 0) endAfter(unfinished);  // came while stopped
    // A resize while stopped sends no SIGWINCH.
    if (take(gArrived.resized) || events.resumed) readWidth();
    if (take(gArrived.interrupt)) {
        events.interrupt = true;
        events.interruptEchoed =
            take(gArrived.interruptFromTerminal) && gSignals.terminalEchoesInterrupt;
    }
    return events;
}

[[noreturn]] void endBySignal(int sig) {
    blockEverything();
    restoreModes();
    raise(sig);  // with its default action (it has no handler), pending until unblocked next
    // cppcheck-suppress unreachableCode
    const sigset_t mask = only(sig);
    sigprocmask(SIG_UNBLOCK, &mask, nullptr);
    std::_Exit(128 + sig);  // not reached: the signal has ended the process
}

[[noreturn]] void exitProcess(int code) {
    blockEverything();
    restoreModes();
    std::_Exit(code);
}

}  // namespace zk
