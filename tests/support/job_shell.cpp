// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/job_shell.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include "support/process.hpp"
#include "support/pty.hpp"
#include "support/screens.hpp"
#include "support/text.hpp"

namespace zk::testing {

using namespace std::chrono_literals;

// The process id and the counter keep the directories of several shells apart, in one test process
// or in tests run side by side. `env -i` clears the environment, so PS1 is the one set here, and
// waitForPrompt can look for its `$`. The directory has to exist before the first command
// redirects into it.
JobShell::JobShell(int width, const std::string& shell)
    : dir_(std::filesystem::path(::testing::TempDir()) /
           ("zk-jobs-" + std::to_string(getpid()) + "-" + std::to_string(counter_++))),
      pane_(
          {.width = width, .program = "env -i TERM=screen PATH=/usr/bin:/bin PS1='$ ' " + shell}) {
    std::filesystem::create_directories(dir_);
    waitForPrompt();
}

JobShell::~JobShell() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void JobShell::run(const std::string& command) {
    pane_.type(command);
    pane_.press({"Enter"});
}

int JobShell::startTrainer() {
    run("stty -g > " + file("before"));
    // The modes must be on file before the trainer is typed, since a trainer already running could
    // have changed them.
    waitForFile("before");
    run(shellQuote(trainerPath()));
    EXPECT_TRUE(pane_.waitFor(menuShown)) << pane_.dump();
    return trainer();
}

int JobShell::startTrainerInBackground() {
    run("stty -g > " + file("before"));
    waitForFile("before");
    run(shellQuote(trainerPath()) + " &");
    int pid = 0;
    // The state is read again after the wait, because a pid alone does not say that the job has
    // stopped: a trainer still running gives 0.
    eventually([&] { return (pid = trainer()) > 0 && processState(pid) == 'T'; }, 5s);
    return pid > 0 && processState(pid) == 'T' ? pid : 0;
}

bool JobShell::rawModes() const {
    // O_NOCTTY keeps the pane's terminal from becoming the test's controlling terminal, and
    // O_NONBLOCK keeps the open from waiting for a carrier. A terminal that can't be opened or
    // asked counts as not raw.
    const int tty = open(pane_.paneTty().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    termios modes{};
    const bool read = tty >= 0 && tcgetattr(tty, &modes) == 0;
    if (tty >= 0) close(tty);
    return read && (modes.c_lflag & (ICANON | ECHO)) == 0;
}

int JobShell::trainer() const {
    const std::string out = runCommand({"pgrep", "-P", std::to_string(shellPid())});
    // pgrep prints one pid a line and stoi stops at the first line's end, so of several children
    // the first counts.
    return out.empty() ? 0 : std::stoi(out);
}

bool JobShell::modesAsBefore() {
    // The shell must be back at its prompt, or the line would be typed into the trainer. One of
    // the start methods must have saved `before`.
    run("stty -g > " + file("after"));
    waitForFile("after");
    const bool same = readFile(dir_ / "before") == readFile(dir_ / "after");
    std::filesystem::remove(dir_ / "after");  // the next look waits for its own
    return same;
}

bool JobShell::shows(const std::string& text) const {
    return pane_.waitFor([&](const Screen& s) {
        for (const auto& row : s) {
            if (row.find(text) != std::string::npos) return true;
        }
        return false;
    });
}

std::string JobShell::file(const std::string& name) const {
    return shellQuote((dir_ / name).string());
}

void JobShell::waitForFile(const std::string& name) const {
    // Waits for content, not for the file: the shell creates it empty for the redirection before
    // stty writes.
    eventually([&] { return !readFile(dir_ / name).empty(); }, 5s);
}

void JobShell::waitForPrompt() const {
    pane_.waitFor([](const Screen& s) { return !s.empty() && s.front().rfind("$", 0) == 0; });
}

int JobShell::shellPid() const {
    // The pane's own shell runs the interactive bash as its one child.
    const std::string shell = runCommand({"pgrep", "-P", std::to_string(pane_.panePid())});
    return shell.empty() ? 0 : std::stoi(shell);
}

}  // namespace zk::testing
