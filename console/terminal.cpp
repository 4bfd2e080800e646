// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal: its modes taken and given back, the job's place in its front, the waits, reads
// and writes behind the console, the wall clock and its alarm, and the exits.
#include "console/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iterator>

#include "console/signals.hpp"

namespace zk {
namespace {

struct TerminalState {
    termios original{};             // the modes found at start
    termios own{};                  // the trainer's, made from them
    bool hasModes = false;          // the keys come from a terminal
    volatile sig_atomic_t raw = 0;  // the trainer set its own modes; read by the crash handler
    int output = STDOUT_FILENO;     // may be a non-blocking description of its own
    int inputWatch = -1;            // an epoll set of the input and the signal descriptor
    bool inputWatchTried = false;
    bool inputLeft = false;  // input may wait that the set will not report again
    bool inputEnded = false;
};
TerminalState gTerminal;

[[noreturn]] void endAsBy(int sig);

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

// A standard descriptor closed at start is opened on /dev/null before anything else is opened,
// so that no descriptor of the program's own takes its number and is taken for it: a closed
// input is then an input that has ended, a closed output one that takes everything. Opened in
// order, each takes the lowest free number, its own. The first two are known closed from the
// look at their modes the start makes anyway.
void openClosedStandardDescriptors(bool inputClosed, bool outputClosed) {
    if (inputClosed) open("/dev/null", O_RDWR | O_NOCTTY);
    if (outputClosed) open("/dev/null", O_RDWR | O_NOCTTY);
    if (fcntl(STDERR_FILENO, F_GETFD) < 0 && errno == EBADF) open("/dev/null", O_RDWR | O_NOCTTY);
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

std::int64_t nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// A wait that failed for want of memory or the like: a moment's pause, then the caller looks
// again, so that no signal goes unseen and the processor does not spin.
void pauseAfterFailedWait() {
    poll(nullptr, 0, 10);
}

// What a wait gives back: the ready count, 0 when the time ran out, -1 when a signal came or a
// stop is pending, or the wait was cut short; what came is taken here.
int afterWait(int ready, bool signalCame) {
    if (ready < 0 && errno != EINTR) pauseAfterFailedWait();
    if (ready >= 0 && !signalCame) return ready;
    takeSignals();
    return -1;
}

// Waits for a descriptor (none when `fd` is negative) and for the signals; where `keysToo`,
// keys typed meanwhile cut the wait short too (-1), so that they are read and acted on.
int waitFor(int fd, short events, int timeoutMs, bool keysToo = false) {
    pollfd pfds[3] = {
        {fd, events, 0}, {signalDescriptor(), POLLIN, 0}, {keysToo ? STDIN_FILENO : -1, POLLIN, 0}};
    // Only the descriptors in use: a small limit on open files must not fail the wait.
    const nfds_t used = keysToo ? 3 : (signalDescriptor() >= 0 ? 2 : 1);
    const int ready = poll(pfds, used, timeoutMs);
    if (ready > 0 && pfds[2].revents != 0 && pfds[1].revents == 0) return -1;
    return afterWait(ready, ready > 0 && pfds[1].revents != 0);
}

// The input and the signals in one epoll set, so that each wait for a key is cheaper than a
// poll, which registers on both anew every time. Made at the first wait, after the first screen
// has gone out. Files and /dev/null cannot be watched so: their waits poll.
// On a terminal the set reports only what has newly come (edge-triggered), so that the kernel
// need not look at the terminal once more before each wait. That holds because a read takes all
// there is up to the buffer's size, and the terminal reports anew whatever changes that: input,
// a change of modes, a hang-up (which leaves no input behind). After a read that filled the
// buffer or was cut short the next wait polls instead. A pipe's end stays, and is reported as a
// state.
void watchInput() {
    gTerminal.inputWatchTried = true;
    const int set = epoll_create1(EPOLL_CLOEXEC);
    if (set < 0) return;
    epoll_event input{};
    input.events = gTerminal.hasModes ? EPOLLIN | EPOLLET : EPOLLIN;
    input.data.fd = STDIN_FILENO;
    epoll_event signals{};
    signals.events = EPOLLIN;
    signals.data.fd = signalDescriptor();
    if (epoll_ctl(set, EPOLL_CTL_ADD, STDIN_FILENO, &input) != 0 ||
        (signalDescriptor() >= 0 &&
         epoll_ctl(set, EPOLL_CTL_ADD, signalDescriptor(), &signals) != 0)) {
        close(set);
        return;
    }
    gTerminal.inputWatch = set;
}

// Input that came with a signal is read all the same, once the signals are taken: the console
// acts on them before it applies the keys, and a signal that comes again and again (a flood of
// continues) cannot keep the keys from being read, a Ctrl-C among them least of all.
int afterInputWait(int ready, bool inputCame, bool signalCame) {
    if (!inputCame) return afterWait(ready, signalCame);
    if (signalCame) takeSignals();
    return 1;
}

// The input and the signals polled.
int pollInput(int timeoutMs) {
    pollfd pfds[2] = {{STDIN_FILENO, POLLIN, 0}, {signalDescriptor(), POLLIN, 0}};
    const int ready = poll(pfds, signalDescriptor() >= 0 ? 2 : 1, timeoutMs);
    return afterInputWait(ready, ready > 0 && pfds[0].revents != 0,
                          ready > 0 && pfds[1].revents != 0);
}

// Waits for the input and the signals; 1 when there is input to read, whatever came with it.
int waitForInput(int timeoutMs) {
    if (!gTerminal.inputWatchTried) watchInput();
    if (gTerminal.inputWatch < 0 || gTerminal.inputLeft) return pollInput(timeoutMs);
    epoll_event ready[2];
    const int count = epoll_wait(gTerminal.inputWatch, ready, 2, timeoutMs);
    if (count < 0 && errno != EINTR) {
        // The set has failed: from now on the input is polled.
        close(gTerminal.inputWatch);
        gTerminal.inputWatch = -1;
        return -1;
    }
    bool signalCame = false;
    bool inputCame = false;
    for (int i = 0; i < count; ++i) {
        signalCame |= ready[i].data.fd == signalDescriptor();
        inputCame |= ready[i].data.fd == STDIN_FILENO;
    }
    return afterInputWait(count, inputCame, signalCame);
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
    gTerminal.inputEnded = true;
    return {ReadStatus::Ended, {}};  // end of file, or a terminal that hung up (EIO)
}

// A write that may not wait gives a terminal that reads slowly this long to take it.
constexpr int kBriefWriteMs = 100;

// Waits for the output to take more: until it does, while watching the signals and the keys
// typed meanwhile (-1 when either came); or, when it may not wait, a moment at most (0 when
// that has run out).
int waitForOutput(bool mayWait, std::int64_t until) {
    if (mayWait)
        return waitFor(gTerminal.output, POLLOUT, -1, gTerminal.hasModes && !gTerminal.inputEnded);
    const std::int64_t left = until - nowMs();
    if (left <= 0) return 0;
    pollfd output{gTerminal.output, POLLOUT, 0};
    return poll(&output, 1, static_cast<int>(left)) > 0 ? 1 : 0;
}

std::size_t writeOutput(std::string_view bytes, bool mayWait) {
    const std::int64_t until = mayWait ? 0 : nowMs() + kBriefWriteMs;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t done = write(gTerminal.output, bytes.data() + sent, bytes.size() - sent);
        if (done > 0) {
            sent += static_cast<std::size_t>(done);
        } else if (done < 0 && errno == EAGAIN) {
            if (waitForOutput(mayWait, until) <= 0) return sent;
        } else if (done < 0 && errno == EPIPE) {
            endAsBy(SIGPIPE);  // the reader has gone: end as the signal would, ignored or not
        } else if (!(done < 0 && errno == EINTR)) {
            return bytes.size();  // a closed terminal: the console's writes report no failure
        }
    }
    return sent;
}

void sleepFor(int ms) {
    waitFor(-1, 0, ms);  // a signal ends it early, which the caller then sees
}

// The multiplication wait's alarm: a timer on the wall clock, which also goes off when that
// clock is set. Made at its first use; -1 where it cannot be. It is armed once for each time it
// is to go off, not again for every key that ends a sleep before then.
struct WallTimer {
    int fd = -2;
    std::int64_t armedNs = 0;  // 0: not armed, or gone off
};
WallTimer gWallTimer;

std::int64_t wallNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// Where a long is 64 bits the kernel's timer structure is the C library's, and the timer's two
// calls go through syscall: one symbol to bind at start instead of the library's two wrappers.
// Elsewhere the wrappers pick the kernel's call for the width of time_t.
int makeWallTimer() {
#ifdef __LP64__
    return static_cast<int>(
        syscall(SYS_timerfd_create, CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC));
#else
    return timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
#endif
}

// Arms the timer for a time of the wall clock; a set of that clock makes it go off too.
bool armWallTimer(std::int64_t wakeNs) {
    if (gWallTimer.armedNs == wakeNs) return true;
    itimerspec alarm{};
    alarm.it_value.tv_sec = static_cast<time_t>(wakeNs / 1000000000);
    alarm.it_value.tv_nsec = static_cast<long>(wakeNs % 1000000000);
    const int flags = TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET;
#ifdef __LP64__
    const bool armed = syscall(SYS_timerfd_settime, gWallTimer.fd, flags, &alarm, nullptr) == 0;
#else
    const bool armed = timerfd_settime(gWallTimer.fd, flags, &alarm, nullptr) == 0;
#endif
    gWallTimer.armedNs = armed ? wakeNs : 0;
    return armed;
}

// The timer went off, or the clock was set: taken, so that it is armed anew for the next sleep.
void takeWallTimer() {
    std::uint64_t expirations = 0;
    (void)!read(gWallTimer.fd, &expirations, sizeof expirations);
    gWallTimer.armedNs = 0;
}

bool sleepUntil(std::int64_t wakeNs, std::int64_t readNs, bool keys) {
    if (gWallTimer.fd == -2) gWallTimer.fd = makeWallTimer();
    const bool armed = gWallTimer.fd >= 0 && armWallTimer(wakeNs);
    // A set of the clock before the timer was armed: back to before the caller's reading, and the
    // timer would go off late.
    const std::int64_t now = wallNs();
    if (now < readNs || now >= wakeNs) return false;
    // Without the timer a plain wait, which notices a set of the clock only as it ends: a second
    // at the most.
    const int timeoutMs =
        armed ? -1 : static_cast<int>(std::min<std::int64_t>((wakeNs - now) / 1000000 + 1, 1000));
    // Level-triggered: whatever input waits ends the sleep, and the console's look reads it.
    pollfd pfds[3] = {{keys ? STDIN_FILENO : -1, POLLIN, 0},
                      {signalDescriptor(), POLLIN, 0},
                      {armed ? gWallTimer.fd : -1, POLLIN, 0}};
    if (poll(pfds, 3, timeoutMs) < 0) {
        if (errno == EINTR) return true;
        pauseAfterFailedWait();
        return false;
    }
    if (pfds[2].revents != 0) takeWallTimer();
    if (pfds[1].revents != 0) takeSignals();
    return pfds[0].revents != 0 || pfds[1].revents != 0;
}

// The trainer's own modes are on the terminal: those it set, and no program's since.
bool inOwnModes(const termios& now) {
    const termios& own = gTerminal.own;
    // The terminal's driver may keep some control flags its own way (a pseudo-terminal's).
    constexpr tcflag_t kDriversOwn = CSIZE | PARENB | CREAD;
    if (now.c_iflag != own.c_iflag || now.c_oflag != own.c_oflag || now.c_lflag != own.c_lflag ||
        (now.c_cflag & ~kDriversOwn) != (own.c_cflag & ~kDriversOwn))
        return false;
    // Only the two characters the trainer sets: the rest are as found, so this tells its modes
    // from another program's, without the C library's memcmp, one more symbol to bind at start.
    return now.c_cc[VMIN] == own.c_cc[VMIN] && now.c_cc[VTIME] == own.c_cc[VTIME];
}

// TCSANOW everywhere: a terminal that reads nothing must not hold a mode change, least of all
// the end. Only what the trainer set is given back, whoever holds the terminal's front then: the
// shell may have set its own meanwhile, and those stay. SIGTTOU is blocked while it does, so that
// a job in the background gives them back without being stopped for it; called from the crash
// handler too.
void giveModesBack() {
    if (!gTerminal.raw) return;
    gTerminal.raw = 0;
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &ttou, &before);
    termios now{};
    if (tcgetattr(STDIN_FILENO, &now) == 0 && inOwnModes(now))
        tcsetattr(STDIN_FILENO, TCSANOW, &gTerminal.original);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void takeModes() {
    if (gTerminal.hasModes && tcsetattr(STDIN_FILENO, TCSANOW, &gTerminal.own) == 0)
        gTerminal.raw = 1;
}

bool inFront() {
    // Unknown (a terminal that hung up, keys from a terminal not the program's own) counts as in
    // front: the mode change then decides. The calls the C library would wrap them in go through
    // ioctl and syscall, which the program binds anyway.
    pid_t front = 0;
    if (ioctl(STDIN_FILENO, TIOCGPGRP, &front) != 0 || front <= 0) return true;
    return front == static_cast<pid_t>(syscall(SYS_getpgid, 0));  // every architecture has it
}

// The width of the terminal the screen is on, or else of the one the keys come from (the
// screen piped on through cat or tee reaches that one), read anew each time: a terminal that is
// not the keys' one sends no signal when it is resized.
int widthNow() {
    winsize size{};
    const bool known = (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) ||
                       (ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0);
    return known ? size.ws_col : 0;
}

void endAsBy(int sig) {
    blockForTheEnd();
    giveModesBack();
    raiseToEnd(sig);
}

void endBySignal(int sig) {
    endAsBy(sig);
}

void endByHangUp() {
    if (actsOn(SIGHUP)) endAsBy(SIGHUP);
}

[[noreturn]] void exitProcess(int code) {
    blockForTheEnd();
    giveModesBack();
    std::_Exit(code);
}

}  // namespace

TerminalSetup openTerminal() {
    TerminalSetup setup;
    termios output{};
    const bool outputIsTerminal = tcgetattr(STDOUT_FILENO, &output) == 0;
    const bool outputClosed = !outputIsTerminal && errno == EBADF;
    setup.inputIsTerminal = tcgetattr(STDIN_FILENO, &gTerminal.original) == 0;
    const bool inputClosed = !setup.inputIsTerminal && errno == EBADF;
    openClosedStandardDescriptors(inputClosed, outputClosed);
    if (outputIsTerminal) {
        setup.outputNeedsCarriageReturn =
            (output.c_oflag & OPOST) == 0 || (output.c_oflag & ONLCR) == 0;
    }
    gTerminal.hasModes = setup.inputIsTerminal;
    gTerminal.own = rawModes(gTerminal.original);
    const bool widthKnown = outputIsTerminal || setup.inputIsTerminal;
    watchSignals({
        .jobControl = setup.inputIsTerminal,
        .windowChanges = widthKnown,
        // Keys from elsewhere, the screen on a terminal in its own modes: it echoes Ctrl-C itself.
        .terminalEchoesInterrupt =
            !setup.inputIsTerminal && outputIsTerminal &&
            (output.c_lflag & (ECHO | ECHOCTL | ISIG)) == (ECHO | ECHOCTL | ISIG),
        .restoreOnCrash = giveModesBack,
    });
    openOutput(outputIsTerminal);
    return setup;
}

std::int64_t wallClockNs() {
    return wallNs();
}

long utcOffsetAt(std::int64_t second) {
    const auto t = static_cast<std::time_t>(second);
    std::tm parts{};
    localtime_r(&t, &parts);
    return parts.tm_gmtoff;
}

std::uint32_t startupSeed() {
    // The nanoseconds since boot and of the wall clock, mixed: nothing a child can guess, and no
    // reading the problems are seeded from (those count hundredths of the time of day).
    timespec boot{};
    timespec wall{};
    clock_gettime(CLOCK_MONOTONIC, &boot);
    clock_gettime(CLOCK_REALTIME, &wall);
    std::uint64_t x = (static_cast<std::uint64_t>(boot.tv_sec) << 30) ^
                      static_cast<std::uint64_t>(boot.tv_nsec) ^
                      (static_cast<std::uint64_t>(wall.tv_nsec) << 32);
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;  // splitmix64's finaliser
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::uint32_t>(x ^ (x >> 31));
}

ConsoleIo terminalIo() {
    return {
        .read = readInput,
        .write = writeOutput,
        .arrivals = takeArrivals,
        .sleep = sleepFor,
        .width = widthNow,
        .nowMs = nowMs,
        .sleepUntil = sleepUntil,
        .inFront = inFront,
        .takeModes = takeModes,
        .giveModesBack = giveModesBack,
        .letStopThrough = letStopThrough,
        .stopInBackground = stopAsBackgroundJob,
        .endBySignal = endBySignal,
        .endByHangUp = endByHangUp,
        .exit = exitProcess,
    };
}

}  // namespace zk
