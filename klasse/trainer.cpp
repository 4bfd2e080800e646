// SPDX-License-Identifier: GPL-3.0-or-later
// forkpty and execve of the fixed program; the child's side prepared before the exec.
#include "klasse/trainer.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zk {
namespace {

winsize toWinsize(TerminalSize size) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(size.columns);
    ws.ws_row = static_cast<unsigned short>(size.rows);
    return ws;
}

// In the child, before the exec: the server blocks and ignores signals the trainer must get as
// any program started from a shell does, and holds descriptors it must not see.
[[noreturn]] void execTrainer(const std::string& path) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
    // A server gone without ending its trainers (killed) still hangs their terminals up; this
    // ends one that the hang-up missed.
    prctl(PR_SET_PDEATHSIG, SIGHUP);
    syscall(SYS_close_range, 3U, ~0U, 0U);
    if (chdir("/") != 0) _exit(127);
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    char* const envp[] = {const_cast<char*>("TERM=xterm-256color"),
                          const_cast<char*>("LANG=C.UTF-8"), nullptr};
    execve(path.c_str(), argv, envp);
    _exit(127);
}

}  // namespace

Trainer startTrainer(const std::string& path, TerminalSize size) {
    winsize ws = toWinsize(size);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return {};
    if (pid == 0) execTrainer(path);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    return {pid, master};
}

void resizeTrainer(int master, TerminalSize size) {
    const winsize ws = toWinsize(size);
    ioctl(master, TIOCSWINSZ, &ws);
}

Reaped reapOne() {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return {};
    return {pid, status};
}

}  // namespace zk
