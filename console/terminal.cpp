// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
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
    int ending = 0;  // the first signal that ends the process
};
Arrived gArrived;

struct TerminalState {
    termios original{};
    volatile sig_atomic_t saved = 0;    // read by the crash handler
    bool outputEchoesControls = false;  // a terminal in its own modes shows "^C" itself
    int output = STDOUT_FILENO;         // may be a non-blocking description of its own
    int width = kScreenColumns;
    sigset_t taken{};   // the signals acted on, blocked all the time, taken when they come
    int signalFd = -1;  // readable while one of them or a stop is pending
    bool watchesStops = false;
    int inputWatch = -1;  // an epoll set of the input and the signal descriptor
    bool inputWatchTried = false;
    bool inputLeft = false;  // input may wait that the set will not report again
    bool stopPending = false;
};
TerminalState gTerminal;

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// Every other catchable signal whose default action ends the process; the real-time signals
// are added to them at start.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1,   SIGUSR2,
                                  SIGPIPE, SIGALRM,   SIGTERM, SIGSTKFLT, SIGXCPU,
                                  SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,     SIGPWR};

termios rawModes(termios t) {
    // No echo, no line buffering, no signal keys, no flow control, no literal-next: every key,
    // Ctrl-C, Ctrl-S, Ctrl-Z and Ctrl-V among them, reaches the line editor as a byte. Output
    // processing stays as it was, so that a program the output is piped through (tee) still gets
    // its line ends turned into CR LF on this terminal.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

// TCSANOW everywhere: a terminal that reads nothing must not hold a mode change, least of all
// the end. SIGTTOU stays unblocked, so a background job that changes the modes stops first.
void restoreModes() {
    if (gTerminal.saved) tcsetattr(STDIN_FILENO, TCSANOW, &gTerminal.original);
}

void enterRawMode() {
    if (!gTerminal.saved) return;
    const termios raw = rawModes(gTerminal.original);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

void readWidth() {
    winsize size{};
    const bool known = (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) ||
                       (ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0);
    if (known) gTerminal.width = size.ws_col;
}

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

void watchSignals(bool jobControl, bool outputIsTerminal) {
    sigset_t& taken = gTerminal.taken;
    sigemptyset(&taken);
    for (int sig : kEndingSignals) sigaddset(&taken, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&taken, sig);
    if (jobControl) sigaddset(&taken, SIGCONT);
    if (outputIsTerminal) sigaddset(&taken, SIGWINCH);
    sigset_t watched = taken;
    // The stop keeps its default action, blocked and watched; unless it was ignored at start.
    if (jobControl && !ignoredAtStart(SIGTSTP)) sigaddset(&watched, SIGTSTP);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &watched, &before);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&before, sig) == 1) {
            sigdelset(&watched, sig);
            sigdelset(&taken, sig);
        }
    }
    gTerminal.signalFd = signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC);
    if (gTerminal.signalFd < 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);  // no way to watch them: their defaults
    } else {
        gTerminal.watchesStops = sigismember(&watched, SIGTSTP) == 1;
    }
    for (int sig : kCrashSignals) installCrashHandler(sig);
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

// Takes every signal that has come, except a stop: that one is only noted, and stays pending.
void takeSignals() {
    if (gTerminal.signalFd < 0) return;
    sigset_t pending;
    if (gTerminal.watchesStops && sigpending(&pending) == 0 &&
        sigismember(&pending, SIGTSTP) == 1) {
        gTerminal.stopPending = true;
    }
    const timespec now{0, 0};
    siginfo_t info{};
    while (sigtimedwait(&gTerminal.taken, &info, &now) > 0) record(info);
}

// The output on a description of its own that never blocks, so that a write to a terminal that
// reads nothing can give way to a signal; the shell's description stays as it was. Only for
// terminals and pipes: a file opened anew would be written from its start, and a pseudo-
// terminal's master opened anew is a new terminal. The kernel names the terminal behind a
// descriptor (TIOCGDEV) and tells a pipe by its size; no fstat, whose C library wrapper alone
// loads some 40 kB more of that library.
void openOutput(bool outputIsTerminal) {
    unsigned int device = 0;
    if (outputIsTerminal && ioctl(STDOUT_FILENO, TIOCGDEV, &device) == 0) {
        // Mostly the controlling terminal: opened by its name, which is quicker than through
        // /proc. A master is never one.
        const int tty = open("/dev/tty", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        unsigned int controlling = 0;
        if (tty >= 0 && ioctl(tty, TIOCGDEV, &controlling) == 0 && controlling == device) {
            gTerminal.output = tty;
            return;
        }
        if (tty >= 0) close(tty);
    }
    unsigned int ptyNumber = 0;
    const bool master = ioctl(STDOUT_FILENO, TIOCGPTN, &ptyNumber) == 0;
    const bool pipe = fcntl(STDOUT_FILENO, F_GETPIPE_SZ) >= 0;
    if (!(pipe || (outputIsTerminal && !master))) return;
    const int fd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) gTerminal.output = fd;
}

bool take(bool& flag) {
    const bool was = flag;
    flag = false;
    return was;
}

// What a wait gives back: the ready count, 0 when the time ran out, -1 when a signal came or a
// stop is pending; what came is taken here.
int afterWait(int ready, bool signalCame) {
    if (ready < 0) return errno == EINTR ? -1 : 1;  // any other failure: let the call tell
    if (!signalCame) return ready;
    takeSignals();
    return -1;
}

// Waits for a descriptor, or only for time when `fd` is negative, and for the signals.
int waitFor(int fd, short events, int timeoutMs) {
    // A negative descriptor is passed over.
    pollfd pfds[2] = {{fd, events, 0}, {gTerminal.signalFd, POLLIN, 0}};
    const int ready = poll(pfds, 2, timeoutMs);
    return afterWait(ready, pfds[1].revents != 0);
}

// The input and the signals in one epoll set, so that each wait for a key is cheaper than a
// poll, which registers on both anew every time. Made at the first wait, after the first screen
// has gone out. Files and /dev/null cannot be watched so: their waits poll.
// On a terminal the set reports only what has newly come (edge-triggered), so that the kernel
// need not look at the terminal once more before each wait. That holds because a read takes all
// there is up to the buffer's size, and the terminal reports anew whatever changes that: input,
// a change of modes, a hang-up (which leaves no input behind). After a read that filled the
// buffer or was cut short, or input reported with a signal and so not read yet, the next wait
// polls instead. A pipe's end stays, and is reported as a state.
void watchInput() {
    gTerminal.inputWatchTried = true;
    const int set = epoll_create1(EPOLL_CLOEXEC);
    if (set < 0) return;
    epoll_event input{};
    input.events = gTerminal.saved ? EPOLLIN | EPOLLET : EPOLLIN;
    input.data.fd = STDIN_FILENO;
    epoll_event signals{};
    signals.events = EPOLLIN;
    signals.data.fd = gTerminal.signalFd;
    if (epoll_ctl(set, EPOLL_CTL_ADD, STDIN_FILENO, &input) != 0 ||
        (gTerminal.signalFd >= 0 &&
         epoll_ctl(set, EPOLL_CTL_ADD, gTerminal.signalFd, &signals) != 0)) {
        close(set);
        return;
    }
    gTerminal.inputWatch = set;
}

// waitFor for the input.
int waitForInput(int timeoutMs) {
    if (!gTerminal.inputWatchTried) watchInput();
    if (gTerminal.inputWatch < 0 || gTerminal.inputLeft) {
        return waitFor(STDIN_FILENO, POLLIN, timeoutMs);
    }
    epoll_event ready[2];
    const int count = epoll_wait(gTerminal.inputWatch, ready, 2, timeoutMs);
    bool signalCame = false;
    bool inputCame = false;
    for (int i = 0; i < count; ++i) {
        signalCame |= ready[i].data.fd == gTerminal.signalFd;
        inputCame |= ready[i].data.fd == STDIN_FILENO;
    }
    // Keys that came with a signal are read after it has been acted on, and reported no more.
    if (signalCame && inputCame) gTerminal.inputLeft = true;
    return afterWait(count, signalCame);
}

// The end, for every way out: nothing may change the modes after they are restored.
void blockEverything() {
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGTTOU);  // a background job's restore stops until it is in front again
    sigprocmask(SIG_BLOCK, &all, nullptr);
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

// Back from a stop, or continued: the trainer's own modes again (they may have been changed
// meanwhile). The SIGCONT that came with it would only redraw once more, so it goes.
void takeOwnModesAgain() {
    enterRawMode();
    takeSignals();
    gArrived.continued = false;
}

// Stopped from outside: the shell gets its modes back, then the pending stop is let through.
// The kernel stops the program there, unless a continue has cancelled the stop meanwhile or the
// process group is orphaned; either way the program then takes its own modes again.
void stopHere() {
    restoreModes();
    const sigset_t stop = only(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // stops here
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    gTerminal.stopPending = false;
    takeOwnModesAgain();
}

Events takeEvents() {
    // A stop must not overtake a signal that ends the process and came with it.
    if (gTerminal.stopPending) takeSignals();
    if (gArrived.ending != 0) endBySignal(gArrived.ending);
    Events events;
    if (gTerminal.stopPending) {
        stopHere();
        events.resumed = true;
    }
    if (take(gArrived.continued)) {
        // Continued without a stop of ours: a stop that a continue overtook, or bg and fg.
        takeOwnModesAgain();
        events.resumed = true;
    }
    if (gArrived.ending != 0) endBySignal(gArrived.ending);  // came while stopped
    // A resize while stopped sends no SIGWINCH.
    if (take(gArrived.resized) || events.resumed) readWidth();
    if (take(gArrived.interrupt)) {
        events.interrupt = true;
        events.interruptEchoed =
            take(gArrived.interruptFromTerminal) && gTerminal.outputEchoesControls;
    }
    return events;
}

// What a read brings; filled by each read, never cleared.
char gInput[4096];

ReadResult readInput(int timeoutMs) {
    const int ready = waitForInput(timeoutMs);
    if (ready < 0) return {ReadStatus::Interrupted, {}};
    if (ready == 0) return {ReadStatus::TimedOut, {}};
    const ssize_t got = read(STDIN_FILENO, gInput, sizeof gInput);
    const bool cutShort = got < 0 && (errno == EINTR || errno == EAGAIN);
    gTerminal.inputLeft = got == static_cast<ssize_t>(sizeof gInput) || cutShort;
    if (got > 0) return {ReadStatus::Data, {gInput, static_cast<std::size_t>(got)}};
    if (cutShort) return {ReadStatus::Interrupted, {}};
    return {ReadStatus::Ended, {}};  // end of file, or a terminal that hung up (EIO)
}

std::size_t writeOutput(std::string_view bytes, bool mayWait) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t done = write(gTerminal.output, bytes.data() + sent, bytes.size() - sent);
        if (done > 0) {
            sent += static_cast<std::size_t>(done);
        } else if (done < 0 && errno == EAGAIN) {
            if (!mayWait || waitFor(gTerminal.output, POLLOUT, -1) < 0) return sent;
        } else if (done < 0 && errno == EPIPE) {
            endBySignal(SIGPIPE);  // the reader has gone: end as the signal would
        } else if (!(done < 0 && errno == EINTR)) {
            return bytes.size();  // a closed terminal: the console's writes report no failure
        }
    }
    return sent;
}

void sleepFor(int ms) {
    waitFor(-1, 0, ms);  // a signal ends it early, which the caller then sees
}

std::int64_t nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

TerminalSetup openTerminal() {
    TerminalSetup setup;
    termios output{};
    const bool outputIsTerminal = tcgetattr(STDOUT_FILENO, &output) == 0;
    if (outputIsTerminal) {
        setup.outputNeedsCarriageReturn =
            (output.c_oflag & OPOST) == 0 || (output.c_oflag & ONLCR) == 0;
        readWidth();
    }
    setup.inputIsTerminal = tcgetattr(STDIN_FILENO, &gTerminal.original) == 0;
    gTerminal.saved = setup.inputIsTerminal ? 1 : 0;
    // Keys from elsewhere, the screen on a terminal in its own modes: it echoes Ctrl-C itself.
    gTerminal.outputEchoesControls =
        !setup.inputIsTerminal && outputIsTerminal &&
        (output.c_lflag & (ECHO | ECHOCTL | ISIG)) == (ECHO | ECHOCTL | ISIG);
    watchSignals(setup.inputIsTerminal, outputIsTerminal);
    openOutput(outputIsTerminal);
    enterRawMode();
    return setup;
}

ConsoleIo terminalIo() {
    return {
        .read = readInput,
        .write = writeOutput,
        .takeEvents = takeEvents,
        .exit = [](int code) { exitProcess(code); },
        .sleep = sleepFor,
        .width = [] { return gTerminal.width; },
        .nowMs = nowMs,
    };
}

}  // namespace zk
