// SPDX-License-Identifier: GPL-3.0-or-later
// The signals: watched on one descriptor, taken after a wait and told to the console as arrivals;
// the stop let through, the stop of a background job, the crash handler, the end by a signal.
#include "console/signals.hpp"

#include <sys/signalfd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>

#include "console/modes.hpp"

// How signals work here, so that none can race another or the program:
// - Every signal the program acts on is blocked all the time and watched by a signal
//   descriptor, which every wait (poll, or epoll for keys) watches beside what it waits for;
//   what has come is taken with sigtimedwait. No handler runs, so nothing interrupts the
//   program between two waits, and the start sets up one descriptor and one mask instead of a
//   handler for each signal.
// - The console acts on what was taken after the wait, in the normal flow: it stops, comes back,
//   redraws, ends. The terminal's modes change only there, and an end blocks everything before
//   it gives them back, so nothing can set raw mode again.
// - A stop (SIGTSTP) is watched but never taken: it stays pending. The console gives the shell
//   its modes back and only then lets it through, so the kernel itself decides whether it still
//   stops: a continue sent after it has already cancelled it, and in an orphaned process group
//   it is discarded.
// - A signal that was ignored at start stays ignored (nohup): it is dropped when taken. One that
//   was only blocked at start is the program's to watch like any other.
// - The crash signals are the one exception: they restore the modes in a handler and raise
//   again, since returning from a fault would only run into it once more.
namespace zk {
namespace {

struct SignalState {
    sigset_t taken{};     // the signals acted on, blocked all the time, taken when they come
    int descriptor = -1;  // readable while one of them or a stop is pending
    bool watchesStops = false;
    bool terminalEchoesInterrupt = false;
    Arrivals arrived{};  // what was taken, until the console looks
};
SignalState gSignals;

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// Every other catchable signal whose default action ends the process; the real-time signals
// are added to them at start.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1,   SIGUSR2,
                                  SIGPIPE, SIGALRM,   SIGTERM, SIGSTKFLT, SIGXCPU,
                                  SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,     SIGPWR};

void onCrash(int sig) {
    giveModesBack();  // only calls that are safe in a handler; it blocks SIGTTOU itself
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
            gSignals.arrived.interrupt = true;
            // The kernel sends it for a key typed on a terminal; kill(2) says SI_USER.
            gSignals.arrived.interruptEchoed =
                info.si_code == SI_KERNEL && gSignals.terminalEchoesInterrupt;
            return;
        case SIGCONT:
            gSignals.arrived.continued = true;
            return;
        case SIGWINCH:
            gSignals.arrived.resized = true;
            return;
        default:
            if (gSignals.arrived.ending == 0) gSignals.arrived.ending = sig;
            return;
    }
}

// A stop waits while SIGTSTP is pending; it is only looked for when the descriptor says that
// something has come.
bool stopPending() {
    sigset_t pending;
    return gSignals.watchesStops && sigpending(&pending) == 0 &&
           sigismember(&pending, SIGTSTP) == 1;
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
    // One that was blocked at start is watched as well: blocked is not ignored.
    sigset_t before;
    sigprocmask(SIG_BLOCK, &watched, &before);
    gSignals.descriptor = signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC);
    if (gSignals.descriptor < 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);  // no way to watch them: their defaults
        sigemptyset(&taken);
    } else {
        gSignals.watchesStops = sigismember(&watched, SIGTSTP) == 1;
    }
    for (int sig : kCrashSignals) installCrashHandler(sig);
}

int signalDescriptor() {
    return gSignals.descriptor;
}

// Takes every signal that has come, except a stop: that one stays pending.
void takeSignals() {
    if (gSignals.descriptor < 0) return;
    gSignals.arrived.stop = stopPending();
    const timespec now{0, 0};
    siginfo_t info{};
    while (sigtimedwait(&gSignals.taken, &info, &now) > 0) record(info);
}

// What the waits took: no call of the system here, so that a key costs none more.
Arrivals takeArrivals() {
    Arrivals arrived = gSignals.arrived;
    gSignals.arrived = {};
    gSignals.arrived.stop = arrived.stop;  // it waits until let through
    return arrived;
}

void letStopThrough() {
    const sigset_t stop = only(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // stops here
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    gSignals.arrived.stop = false;
    takeSignals();  // what came while stopped, the continue among it
}

bool stopAsBackgroundJob() {
    // The stop a terminal's mode change would bring, raised with its default action for the
    // moment: a shell's trap '' TTOU lets a job in the background change the modes, but must not
    // let it take the terminal from the job in front.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    struct sigaction before {};
    sigaction(SIGTTOU, &byDefault, &before);
    const sigset_t stop = only(SIGTTOU);
    sigset_t mask;
    sigprocmask(SIG_UNBLOCK, &stop, &mask);
    gSignals.arrived.continued = false;
    raise(SIGTTOU);  // stops here until continued, unless the kernel discards it
    // cppcheck-suppress unreachableCode
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    sigaction(SIGTTOU, &before, nullptr);
    takeSignals();
    const bool continued = gSignals.arrived.continued;
    gSignals.arrived.continued = false;
    return continued;
}

void blockForTheEnd() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
}

bool actsOn(int sig) {
    return sigismember(&gSignals.taken, sig) == 1 && !ignoredAtStart(sig);
}

void endAsSignalWould(int sig) {
    blockForTheEnd();
    giveModesBack();
    raise(sig);  // with its default action (it has no handler), pending until unblocked next
    // cppcheck-suppress unreachableCode
    const sigset_t mask = only(sig);
    sigprocmask(SIG_UNBLOCK, &mask, nullptr);
    // Reached where the signal was ignored at start (SIGPIPE under trap '' PIPE, whose reader
    // has gone): the status its default action would give.
    std::_Exit(128 + sig);
}

}  // namespace zk
