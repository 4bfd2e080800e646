#include "console/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

namespace zk {
namespace {

// The modes found at start. A signal handler must reach them, so they live here and nowhere else.
struct SavedModes {
    termios original{};
    volatile sig_atomic_t saved = 0;
};
SavedModes gModes;
volatile sig_atomic_t gInterrupted = 0;
volatile sig_atomic_t gResumed = 0;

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

void enterRawMode() {
    if (!gModes.saved) return;
    const termios raw = rawModes(gModes.original);
    tcsetattr(STDIN_FILENO, TCSADRAIN, &raw);
}

void onInterrupt(int) {
    gInterrupted = 1;
}

// Restore, then end the way the signal itself would.
void onFatalSignal(int sig) {
    restoreTerminal();
    std::signal(sig, SIG_DFL);
    raise(sig);
}

void installHandler(int sig, void (*handler)(int));

// Stopped from outside: the shell gets its terminal back while the program sleeps.
void onStop(int) {
    const int savedErrno = errno;
    restoreTerminal();
    std::signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);  // blocked while this handler runs: delivered when it returns
    // cppcheck-suppress unreachableCode
    errno = savedErrno;
}

void onContinue(int) {
    const int savedErrno = errno;
    installHandler(SIGTSTP, onStop);
    enterRawMode();
    gResumed = 1;
    errno = savedErrno;
}

void installHandler(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read returns so the interrupt is seen
    sigaction(sig, &action, nullptr);
}

ReadResult readInput(char* buffer, std::size_t size, int timeoutMs) {
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&pfd, 1, timeoutMs);
    if (ready < 0) {
        return {errno == EINTR ? ReadStatus::Interrupted : ReadStatus::Ended, 0};
    }
    if (ready == 0) return {ReadStatus::TimedOut, 0};
    const ssize_t got = read(STDIN_FILENO, buffer, size);
    if (got > 0) return {ReadStatus::Data, static_cast<std::size_t>(got)};
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return {ReadStatus::Interrupted, 0};
    return {ReadStatus::Ended, 0};  // end of file, or a terminal that hung up (EIO)
}

void writeOutput(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t done = write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return;  // a closed terminal: the console's writes report no failure
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
}

bool takeFlag(volatile sig_atomic_t& flag) {
    if (!flag) return false;
    flag = 0;
    return true;
}

void sleepFor(int ms) {
    timespec wait{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&wait, nullptr);  // an interrupt ends it early, which the caller then sees
}

int terminalWidth() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kScreenColumns;
}

[[noreturn]] void exitProcess(int code) {
    restoreTerminal();
    std::_Exit(code);
}

}  // namespace

TerminalSetup openTerminal() {
    TerminalSetup setup;
    setup.inputIsTerminal = isatty(STDIN_FILENO) == 1;
    termios output{};
    if (isatty(STDOUT_FILENO) == 1 && tcgetattr(STDOUT_FILENO, &output) == 0) {
        setup.outputNeedsCarriageReturn =
            (output.c_oflag & OPOST) == 0 || (output.c_oflag & ONLCR) == 0;
    }
    installHandler(SIGINT, onInterrupt);
    // SIGPIPE too: the reader of piped output (head) may go away while the keys still come
    // from this terminal.
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) installHandler(sig, onFatalSignal);
    if (setup.inputIsTerminal && tcgetattr(STDIN_FILENO, &gModes.original) == 0) {
        gModes.saved = 1;
        installHandler(SIGTSTP, onStop);
        installHandler(SIGCONT, onContinue);
        enterRawMode();
    }
    return setup;
}

void restoreTerminal() {
    if (gModes.saved) tcsetattr(STDIN_FILENO, TCSADRAIN, &gModes.original);
}

ConsoleIo terminalIo() {
    ConsoleIo io;
    io.read = readInput;
    io.write = writeOutput;
    io.takeInterrupt = [] { return takeFlag(gInterrupted); };
    io.takeResumed = [] { return takeFlag(gResumed); };
    io.exit = [](int code) { exitProcess(code); };
    io.sleep = sleepFor;
    io.width = terminalWidth;
    return io;
}

}  // namespace zk
