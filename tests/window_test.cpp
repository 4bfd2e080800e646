// SPDX-License-Identifier: GPL-3.0-or-later
// The launcher that the desktop entry runs in its terminal window: after every end of the trainer
// the last screen stays, with one line below it (after error 106 a word to the child before it),
// until a key is pressed; the terminal is left in the modes it had, and the launcher ends as the
// trainer did. It runs here as a terminal emulator runs its command: the session leader on a
// pseudo-terminal of its own, without core files. Its standard error goes to a pipe of the
// test's, so that anything it writes after the terminal has gone (an error of a write that
// failed) shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "support/installed.hpp"
#include "support/kinds.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace zk::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string& kPrompt = kLauncherPrompt;
const std::string kClosingLine = "Programm entstanden sind oder sein k\xc3\xb6nnten.";

// The modes a new pseudo-terminal starts in.
termios freshModes() {
    termios modes{};
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
        tcgetattr(slave, &modes);
        close(slave);
        close(master);
    }
    return modes;
}

class LauncherOnTerminal {
  public:
    LauncherOnTerminal(const fs::path& launcher, bool ignoreHangup) : found_(freshModes()) {
        int errors[2];
        if (pipe2(errors, O_CLOEXEC) != 0) return;
        winsize size{};
        size.ws_col = 80;
        size.ws_row = 25;
        pid_ = forkpty(&master_, nullptr, &found_, &size);
        if (pid_ == 0) {
            dup2(errors[1], STDERR_FILENO);
            signal(SIGHUP, ignoreHangup ? SIG_IGN : SIG_DFL);
            // As in a desktop session: a trainer ended by SIGQUIT leaves no core file behind.
            const rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            execl(launcher.c_str(), launcher.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(errors[1]);
        errors_ = errors[0];
        fcntl(master_, F_SETFL, O_NONBLOCK);
        fcntl(errors_, F_SETFL, O_NONBLOCK);
    }
    ~LauncherOnTerminal() {
        if (!status_ && pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
        if (errors_ >= 0) close(errors_);
    }
    LauncherOnTerminal(const LauncherOnTerminal&) = delete;
    LauncherOnTerminal& operator=(const LauncherOnTerminal&) = delete;

    pid_t pid() const { return pid_; }
    void send(const std::string& keys) const { (void)!write(master_, keys.data(), keys.size()); }
    // Everything written to the terminal so far.
    const std::string& output() {
        char buffer[4096];
        for (ssize_t got; master_ >= 0 && (got = read(master_, buffer, sizeof buffer)) > 0;)
            output_.append(buffer, static_cast<std::size_t>(got));
        return output_;
    }
    bool waitForOutput(const std::string& text, std::chrono::milliseconds deadline = 10s) {
        return sendOnceShown(text, "", deadline).has_value();
    }
    // Waits for `text`, then sends `keys` at once. Gives how long after `text` came they were
    // sent at most (from the last look that did not find it), or nothing if it never came.
    std::optional<std::chrono::milliseconds> sendOnceShown(
        const std::string& text, const std::string& keys,
        std::chrono::milliseconds deadline = 10s) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        auto lookedBefore = std::chrono::steady_clock::now();
        while (output().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > until) return std::nullopt;
            lookedBefore = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(10ms);
        }
        send(keys);
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - lookedBefore);
    }
    // The raw wait status once the launcher has ended.
    std::optional<int> waitForEnd(std::chrono::milliseconds deadline = 10s) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (!status_) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
                break;
            }
            if (std::chrono::steady_clock::now() > until) break;
            std::this_thread::sleep_for(10ms);
        }
        return status_;
    }
    // Whether the terminal is in the modes it was opened in (a master reports its slave's, also
    // once the slave is closed).
    bool modesAsFound() const {
        termios now{};
        if (tcgetattr(master_, &now) != 0) return false;
        return now.c_iflag == found_.c_iflag && now.c_oflag == found_.c_oflag &&
               now.c_cflag == found_.c_cflag && now.c_lflag == found_.c_lflag &&
               std::memcmp(now.c_cc, found_.c_cc, sizeof now.c_cc) == 0;
    }
    // Closes the terminal, as a terminal emulator does when its window is closed.
    void hangUp() {
        close(master_);
        master_ = -1;
    }
    std::string errors() const {
        std::string text;
        char buffer[1024];
        for (ssize_t got; (got = read(errors_, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(got));
        return text;
    }

  private:
    termios found_;
    int master_ = -1;
    int errors_ = -1;
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string output_;
};

bool eventuallyEnded(pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!processEnded(pid)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::string statusText(std::optional<int> status) {
    if (!status) return "still running";
    if (WIFEXITED(*status)) return "exit " + std::to_string(WEXITSTATUS(*status));
    if (WIFSIGNALED(*status)) return "signal " + std::to_string(WTERMSIG(*status));
    return "status " + std::to_string(*status);
}

class Window : public ::testing::Test {
  protected:
    void SetUp() override {
        installed_ = installedTrainer(scratch_.path);
        ASSERT_TRUE(fs::exists(installed_.launcher)) << installed_.launcher;
    }
    const fs::path& launcher() const { return installed_.launcher; }
    const fs::path& program() const { return installed_.program; }

  private:
    ScratchDir scratch_{"window"};
    Installed installed_;
};

// How the trainer is ended from outside, if it is.
enum class From { Keys, TermToTheTrainer, IntToTheWindow, QuitToTheWindow };

struct End {
    const char* name;
    std::string keys;  // typed at the menu
    From from;
    const char* lastScreen;  // what the trainer wrote last
    bool hint;               // the word to the child comes before the line
    const char* status;      // the trainer's end, and so the launcher's
};

TEST_F(Window, EveryEndOfTheTrainerLeavesItsLastScreenAndALineBelowUntilAKey) {
    const End ends[] = {
        {"the end's choice", endChoice() + "\r", From::Keys, kClosingLine.c_str(), false, "exit 0"},
        {"a word at the limit", "1\rzwanzig\r", From::Keys, "Laufzeitfehler 106 bei 0002:0000",
         true, "exit 106"},
        {"Ctrl-C", "\x03", From::Keys, "^C", false, "exit 255"},
        {"SIGTERM to the trainer", "", From::TermToTheTrainer, "Deine Wahl:", false, "signal 15"},
        // As a terminal's menu sends them to its foreground: SIGINT is the trainer's Ctrl-Break,
        // SIGQUIT ends it, while the launcher waits on and then ends as the trainer did.
        {"SIGINT to the window's processes", "", From::IntToTheWindow, "^C", false, "exit 255"},
        {"SIGQUIT to the window's processes", "", From::QuitToTheWindow, "Deine Wahl:", false,
         "signal 3"},
    };
    for (const End& end : ends) {
        SCOPED_TRACE(end.name);
        LauncherOnTerminal run(launcher(), false);
        ASSERT_TRUE(run.waitForOutput("Deine Wahl:")) << run.output();
        if (end.from == From::TermToTheTrainer) {
            const pid_t trainer = childOf(run.pid());
            ASSERT_GT(trainer, 0);
            kill(trainer, SIGTERM);
        }
        if (end.from == From::IntToTheWindow) kill(-run.pid(), SIGINT);
        if (end.from == From::QuitToTheWindow) kill(-run.pid(), SIGQUIT);
        run.send(end.keys);
        ASSERT_TRUE(run.waitForOutput(kPrompt)) << run.output();
        // The launcher's lines follow the trainer's last words, on the next rows: no screen is
        // cleared, and the trainer's words stay as they were.
        const std::string& out = run.output();
        const std::size_t last = out.rfind(end.lastScreen);
        ASSERT_NE(last, std::string::npos) << out;
        const std::string tail = out.substr(last + std::string(end.lastScreen).size());
        const std::string below = (end.hint ? "\r\n" + kLauncherHint : "") + "\r\n" + kPrompt;
        ASSERT_GE(tail.size(), below.size()) << tail;
        EXPECT_EQ(tail.substr(tail.size() - below.size()), below) << tail;
        EXPECT_EQ(tail.substr(0, tail.size() - below.size()).find_first_not_of("\r\n"),
                  std::string::npos)
            << tail;
        // It waits for a key, however long, and gives the terminal back as it found it.
        EXPECT_FALSE(run.waitForEnd(1s)) << statusText(run.waitForEnd(0ms));
        run.send("x");
        EXPECT_EQ(statusText(run.waitForEnd()), end.status);
        EXPECT_TRUE(run.modesAsFound());
        EXPECT_EQ(run.errors(), "");
    }
}

// A child's second Enter after choice 6 comes once the trainer has ended, perhaps just after the
// line has appeared: it was meant for the trainer, and must not close the window unread. Sent as
// soon as the line shows; where the machine was too busy to send it well within the launcher's
// pause after the line, the run says nothing and is tried again.
TEST_F(Window, AnEnterJustAfterTheLineDoesNotCloseIt) {
    constexpr int kTries = 5;
    for (int attempt = 1;; ++attempt) {
        LauncherOnTerminal run(launcher(), false);
        ASSERT_TRUE(run.waitForOutput("Deine Wahl:")) << run.output();
        run.send(endChoice() + "\r");
        const auto late = run.sendOnceShown(kPrompt, "\r");
        ASSERT_TRUE(late) << run.output();
        if (*late > 250ms) {
            if (attempt < kTries) continue;
            GTEST_SKIP() << "the machine was too busy: the Enter went " << late->count()
                         << " ms after the line in each of " << kTries << " tries";
        }
        EXPECT_FALSE(run.waitForEnd(1500ms)) << statusText(run.waitForEnd(0ms));
        run.send("x");
        EXPECT_EQ(statusText(run.waitForEnd()), "exit 0");
        EXPECT_TRUE(run.modesAsFound());
        return;
    }
}

TEST_F(Window, KeysThatCameBeforeTheLineDoNotCloseItButCtrlCAfterTheLineDoes) {
    LauncherOnTerminal run(launcher(), false);
    ASSERT_TRUE(run.waitForOutput("Deine Wahl:")) << run.output();
    const pid_t trainer = childOf(run.pid());
    ASSERT_GT(trainer, 0);
    // The launcher held while the trainer ends and a child's impatient Enters come after its end,
    // before the line could be shown: they were meant for the trainer.
    kill(run.pid(), SIGSTOP);
    run.send(endChoice() + "\r");
    ASSERT_TRUE(eventuallyEnded(trainer));
    run.send("\r\r x");
    kill(run.pid(), SIGCONT);
    ASSERT_TRUE(run.waitForOutput(kPrompt)) << run.output();
    EXPECT_FALSE(run.waitForEnd(1500ms)) << statusText(run.waitForEnd(0ms));
    // Every key counts now, Ctrl-C too; the status stays the trainer's.
    run.send("\x03");
    EXPECT_EQ(statusText(run.waitForEnd()), "exit 0");
    EXPECT_TRUE(run.modesAsFound());
}

TEST_F(Window, AClosedWindowEndsEverythingWithoutAWord) {
    struct Case {
        const char* name;
        bool ignoreHangup;  // as a terminal emulator started under nohup would pass it on
        bool inTheHold;     // closed while the line waits for a key, else at the menu
        const char* status;
    };
    const Case cases[] = {
        {"at the menu", false, false, "signal 1"},
        {"at the menu, hang-ups ignored", true, false, "exit 100"},
        {"in the hold", false, true, "signal 1"},
        {"in the hold, hang-ups ignored", true, true, "exit 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherOnTerminal run(launcher(), c.ignoreHangup);
        ASSERT_TRUE(run.waitForOutput("Deine Wahl:")) << run.output();
        const pid_t trainer = childOf(run.pid());
        if (c.inTheHold) {
            run.send(endChoice() + "\r");
            ASSERT_TRUE(run.waitForOutput(kPrompt)) << run.output();
        }
        run.hangUp();
        EXPECT_EQ(statusText(run.waitForEnd()), c.status);
        EXPECT_EQ(run.errors(), "");
        if (trainer > 0) {
            EXPECT_TRUE(eventuallyEnded(trainer));
        }
    }
}

TEST_F(Window, WithoutATerminalItIsTheTrainerAlone) {
    for (const std::string& input : {endChoice() + "\n", std::string("1\nzwanzig\n")}) {
        SCOPED_TRACE(input);
        int alone = 0;
        int launched = 0;
        const std::string shell = "printf '" + input + "' | \"$0\"";
        const std::string expected = runCommand({"sh", "-c", shell, program().string()}, &alone);
        const std::string got = runCommand({"sh", "-c", shell, launcher().string()}, &launched);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(launched, alone);
        EXPECT_EQ(got.find(kPrompt), std::string::npos);
    }
}

}  // namespace
}  // namespace zk::testing
