// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/pty.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "support/process.hpp"

namespace zk::testing {
namespace {

// In a child after fork: only calls that are safe there, then the program.
[[noreturn]] void becomeProgram(int slave, int input, int output, const PtyOptions& options,
                                const char* path) {
    dup2(input >= 0 ? input : slave, 0);
    dup2(output >= 0 ? output : slave, 1);
    dup2(slave, 2);
    if (slave > 2) close(slave);
    if (input > 2) close(input);
    if (output > 2) close(output);
    if (options.closedInput) close(0);
    signal(SIGHUP, options.ignoreHangup ? SIG_IGN : SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    // As a job-control shell starts a job, whatever the tests were started under: a script's
    // background job ignores both, and the program would rightly keep them ignored.
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    if (options.ignoredSignal != 0) signal(options.ignoredSignal, SIG_IGN);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);  // the crash signals under test leave no core files
    sigset_t mask;
    sigemptyset(&mask);
    if (options.blockedSignal != 0) sigaddset(&mask, options.blockedSignal);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    execl(path, path, static_cast<char*>(nullptr));
    _exit(127);
}

// cat between the program's output and the terminal, in the program's process group as a
// shell's pipeline would have it. It holds only the pipe's reading end, so that it ends with
// the program.
void startCat(int slave, const int (&through)[2], pid_t group) {
    const pid_t cat = fork();
    if (cat == 0) {
        setpgid(0, group);
        dup2(through[0], 0);
        dup2(slave, 1);
        close(through[0]);
        close(through[1]);
        if (slave > 2) close(slave);
        // After a hang-up its writes fail, as they must: that is no news for the test's log.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        if (null > 2) close(null);
        execlp("cat", "cat", static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(cat, group);
}

// The session leader: puts the program in a process group of its own in the foreground, waits
// for it to end and ends with its status. It never reads or writes the terminal itself.
[[noreturn]] void leadSession(int slave, int input, const PtyOptions& options, const char* path,
                              int pidPipe) {
    signal(SIGHUP, SIG_IGN);  // the leader outlives a hang-up to report the program's status
    int ready[2];
    int through[2] = {-1, -1};
    if (pipe(ready) != 0 || (options.throughCat && pipe(through) != 0)) _exit(120);
    const pid_t program = fork();
    if (program == 0) {
        close(ready[1]);
        char go = 0;
        while (read(ready[0], &go, 1) < 0 && errno == EINTR) {
        }
        close(ready[0]);
        close(pidPipe);  // the program holds nothing of the harness's
        if (options.throughCat) close(through[0]);
        becomeProgram(slave, input, options.throughCat ? through[1] : options.outputFd, options,
                      path);
    }
    setpgid(program, program);
    signal(SIGTTOU, SIG_IGN);
    if (options.shellTakesStops) {
        // As an interactive shell, which keys typed while it has the terminal do not end.
        signal(SIGINT, SIG_IGN);
        signal(SIGQUIT, SIG_IGN);
    }
    tcsetpgrp(slave, program);
    close(ready[0]);
    close(ready[1]);  // the program may start
    if (options.throughCat) {
        startCat(slave, through, program);
        close(through[0]);
        close(through[1]);
    }
    (void)!write(pidPipe, &program, sizeof program);
    if (!options.shellTakesStops) close(pidPipe);  // kept to tell of each stop it sees
    if (!options.shellTakesStops) close(slave);    // kept only to take the terminal back
    if (input >= 0) close(input);
    if (options.outputFd >= 0) close(options.outputFd);
    int status = 0;
    for (;;) {
        const pid_t got = waitpid(program, &status, options.shellTakesStops ? WUNTRACED : 0);
        if (got < 0 && errno != EINTR) _exit(121);
        if (got == program && WIFSTOPPED(status)) {
            // The job stopped: the shell has the terminal again.
            (void)!write(pidPipe, "T", 1);
            if (options.takesStopsAfterMs > 0) usleep(options.takesStopsAfterMs * 1000);
            tcsetpgrp(slave, getpgrp());
            continue;
        }
        if (got == program) break;
    }
    _exit(exitCodeOf(status));
}
// An orphaned group in the background: this process (the keeper, outside the terminal's session)
// adopts the program once its parent has gone, so that the program's group has no member whose
// parent is in the session. The session's leader holds the terminal in front and does nothing.
[[noreturn]] void keepOrphan(int slave, const PtyOptions& options, const char* path, int pidPipe) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int started[2];
    if (pipe(started) != 0) _exit(120);
    const pid_t leader = fork();
    if (leader == 0) {
        close(started[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with the keeper, whichever way it ends
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        signal(SIGHUP, SIG_IGN);
        int parentGone[2];
        if (pipe(parentGone) != 0) _exit(120);
        const pid_t parent = fork();
        if (parent == 0) {
            setpgid(0, 0);
            const pid_t program = fork();
            if (program == 0) {
                close(parentGone[1]);
                char byte = 0;
                while (read(parentGone[0], &byte, 1) != 0) {
                }
                while (getppid() == parent) usleep(1000);  // adopted by the keeper
                close(parentGone[0]);
                close(started[1]);
                becomeProgram(slave, -1, options.outputFd, options, path);
            }
            (void)!write(started[1], &program, sizeof program);
            _exit(0);
        }
        close(parentGone[0]);
        close(parentGone[1]);
        close(started[1]);
        waitpid(parent, nullptr, 0);
        for (;;) pause();  // the session must outlive the program: its end would hang up
    }
    close(started[1]);
    pid_t program = -1;
    if (read(started[0], &program, sizeof program) != sizeof program) _exit(122);
    close(started[0]);
    (void)!write(pidPipe, &program, sizeof program);
    close(pidPipe);
    close(slave);
    if (options.outputFd >= 0) close(options.outputFd);
    int status = 0;
    while (waitpid(program, &status, 0) < 0) {
        if (errno != EINTR && errno != ECHILD) _exit(121);
        usleep(1000);  // not adopted yet
    }
    kill(leader, SIGKILL);
    waitpid(leader, nullptr, 0);
    _exit(exitCodeOf(status));
}

}  // namespace

std::string slaveName(int master) {
    char name[128] = {};
    return ptsname_r(master, name, sizeof name) == 0 ? name : "";
}

bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > until) return false;
        usleep(5000);
    }
    return true;
}

long cpuTicks(pid_t pid) {
    std::istringstream fields(processStatFields(pid));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

PtyRun::PtyRun(PtyOptions options) : stalled_(options.stalled) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    const int slave = open(slaveName(master_).c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) throw std::runtime_error("no pseudo-terminal slave");
    winsize size{};
    size.ws_col = static_cast<unsigned short>(options.width);
    size.ws_row = static_cast<unsigned short>(options.height);
    ioctl(master_, TIOCSWINSZ, &size);
    tcgetattr(slave, &before_);
    const int input = options.inputFile.empty() ? -1 : open(options.inputFile.c_str(), O_RDONLY);
    const std::string path = trainerPath();
    int pidPipe[2];
    if (pipe(pidPipe) != 0) throw std::runtime_error("no pipe");

    leader_ = fork();
    if (leader_ == 0) {
        // The leader never execs: it must not hold this or another run's terminal open.
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != slave && fd != input && fd != options.outputFd && fd != pidPipe[1]) close(fd);
        }
        if (options.orphanedInBackground) keepOrphan(slave, options, path.c_str(), pidPipe[1]);
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        if (options.orphaned) {
            close(pidPipe[1]);
            becomeProgram(slave, input, options.outputFd, options, path.c_str());
        }
        leadSession(slave, input, options, path.c_str(), pidPipe[1]);
    }
    close(pidPipe[1]);
    close(slave);
    if (input >= 0) close(input);
    if (options.orphaned) {
        program_ = leader_;
    } else if (read(pidPipe[0], &program_, sizeof program_) != sizeof program_) {
        program_ = -1;
    }
    if (options.shellTakesStops && fcntl(pidPipe[0], F_SETFL, O_NONBLOCK) == 0) {
        stopsSeen_ = pidPipe[0];
    } else {
        close(pidPipe[0]);
    }
    // The program waits for its keys: it is still there when the descriptor is taken.
    // (Through syscall: this C library's header for them lacks the C linkage.)
    if (program_ > 0) programFd_ = static_cast<int>(syscall(SYS_pidfd_open, program_, 0));
    reader_ = std::thread([this] { drain(); });
}

PtyRun::~PtyRun() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    if (reader_.joinable()) reader_.join();
    if (!status_) {
        signal(SIGKILL);  // through the pidfd: the leader may have reaped it already
        kill(leader_, SIGKILL);
        waitpid(leader_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (programFd_ >= 0) close(programFd_);
    if (stopsSeen_ >= 0) close(stopsSeen_);
}

void PtyRun::signal(int sig) const {
    if (programFd_ >= 0) syscall(SYS_pidfd_send_signal, programFd_, sig, nullptr, 0);
}

void PtyRun::drain() {
    char buffer[4096];
    for (;;) {
        bool reading = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stop_) return;
            reading = !stalled_ && master_ >= 0;
        }
        pollfd p{master_, POLLIN, 0};
        if (!reading || poll(&p, 1, 20) <= 0 || (p.revents & POLLIN) == 0) {
            if (!reading || (p.revents & (POLLHUP | POLLERR)) != 0) usleep(10000);
            continue;
        }
        const ssize_t got = read(master_, buffer, sizeof buffer);
        if (got <= 0) {
            usleep(10000);
            continue;
        }
        std::lock_guard<std::mutex> guard(lock_);
        output_.append(buffer, static_cast<std::size_t>(got));
    }
}

void PtyRun::send(std::string_view bytes) {
    // A program that reads nothing fills the terminal's input: give up after a while instead of
    // hanging the test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!bytes.empty() && master_ >= 0 && std::chrono::steady_clock::now() < until) {
        pollfd p{master_, POLLOUT, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t done = write(master_, bytes.data(), std::min<std::size_t>(bytes.size(), 256));
        if (done <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(done));
    }
}

std::string PtyRun::output() const {
    std::lock_guard<std::mutex> guard(lock_);
    return output_;
}

bool PtyRun::waitForOutput(std::string_view text, std::chrono::milliseconds deadline) const {
    return eventually([&] { return output().find(text) != std::string::npos; }, deadline);
}

std::optional<int> PtyRun::waitForExit(std::chrono::milliseconds deadline) {
    eventually(
        [&] {
            int status = 0;
            if (!status_ && waitpid(leader_, &status, WNOHANG) == leader_)
                status_ = exitCodeOf(status);
            return status_.has_value();
        },
        deadline);
    return status_;
}

char PtyRun::state() const {
    return processState(program_);
}

termios PtyRun::modes() const {
    termios now{};
    tcgetattr(master_, &now);  // a master reports its slave's modes
    return now;
}

bool sameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

bool PtyRun::modesAsFound() const {
    return sameModes(modes(), before_);
}

bool PtyRun::programInFront() const {
    return tcgetpgrp(master_) == getpgid(program_);  // a master reports its slave's foreground
}

bool PtyRun::rawModes() const {
    return (modes().c_lflag & (ICANON | ECHO)) == 0;
}

void PtyRun::hangUp() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    if (reader_.joinable()) reader_.join();
    close(master_);
    master_ = -1;
}

void PtyRun::resize(int width, int height) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(width);
    size.ws_row = static_cast<unsigned short>(height);
    ioctl(master_, TIOCSWINSZ, &size);
}

void PtyRun::writeOnTerminal(std::string_view text) {
    const int slave = open(slaveName(master_).c_str(), O_WRONLY | O_NOCTTY);
    if (slave < 0) return;
    (void)!write(slave, text.data(), text.size());
    close(slave);
}

std::string PtyRun::terminalPath() const {
    return slaveName(master_);
}

bool PtyRun::holdOutput(bool hold) {
    const int slave = open(slaveName(master_).c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) return false;
    const bool done = tcflow(slave, hold ? TCOOFF : TCOON) == 0;
    close(slave);
    return done;
}

long PtyRun::ioCount(const char* field) const {
    std::istringstream io(processFile(program_, "io"));
    const std::string name = std::string(field) + ": ";
    for (std::string line; std::getline(io, line);) {
        if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
    }
    return -1;
}

long PtyRun::bytesRead() const {
    return ioCount("rchar");
}

long PtyRun::bytesWritten() const {
    return ioCount("wchar");
}

bool PtyRun::shellSawStop(std::chrono::milliseconds deadline) {
    return eventually(
        [&] {
            char seen = 0;
            return stopsSeen_ >= 0 && read(stopsSeen_, &seen, 1) == 1;
        },
        deadline);
}

void PtyRun::startReading() {
    std::lock_guard<std::mutex> guard(lock_);
    stalled_ = false;
}

bool leavesTheStop(const PtyRun& run) {
    return eventually([&] { return run.state() != 'T'; }, std::chrono::seconds(2));
}

bool takesItsModes(const PtyRun& run) {
    return eventually([&] { return run.rawModes(); }, std::chrono::seconds(2));
}

OtherTerminal::OtherTerminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = open(slaveName(master).c_str(), O_RDWR | O_NOCTTY);
}

OtherTerminal::~OtherTerminal() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
}

bool OtherTerminal::waitForOutput(std::string_view text, std::chrono::milliseconds deadline) {
    return eventually(
        [&] {
            char buffer[4096];
            for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;) {
                shown.append(buffer, static_cast<std::size_t>(got));
            }
            return shown.find(text) != std::string::npos;
        },
        deadline);
}

HeldPipe::HeldPipe(const std::string& name)
    : path(::testing::TempDir() + "zk-" + name + "-" + std::to_string(getpid())) {
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0600) == 0) writer = open(path.c_str(), O_RDWR);
}

HeldPipe::~HeldPipe() {
    if (writer >= 0) close(writer);
    unlink(path.c_str());
}

PtyOptions HeldPipe::input() const {
    PtyOptions options;
    options.inputFile = path;
    return options;
}

}  // namespace zk::testing
