// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop menu's entry, launched the way a desktop launches it, on a virtual X server of its
// own: the entry asks for a terminal, so GLib's launcher starts its command in the terminal
// emulator it finds on the session's search path. Each test runs in xterm and in one VTE-based
// terminal of Debian's, MATE's. The menu must stand in the window, and after the trainer has
// ended, by choice 6 or by an error, the window must stay with the last screen and the launcher's
// line below it until a key is pressed; closed first, it ends everything. xterm's screen is read
// through its own dump of its text, triggered by a key bound to it; the VTE terminal's through the
// desktop's accessibility bus. Pictures of the screens after choice 6 and after an error are kept
// in the build folder (desktop-screens/), or in AUTOPKGTEST_ARTIFACTS, for a person to look at.
//
// Without ZK_TRAINER the entry comes from `cmake --install` into a scratch prefix; with it, from
// the prefix the installed trainer lives in (/usr/games/zifferkauz: /usr/share/applications).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "support/installed.hpp"
#include "support/process.hpp"
#include "support/screens.hpp"
#include "support/text.hpp"

namespace zk::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// The desktop session's home and runtime folder, of the test's own.
struct DesktopScratch : ScratchDir {
    DesktopScratch() : ScratchDir("desktop") {
        fs::create_directories(path / "home");
        fs::create_directories(path / "run");
        fs::permissions(path / "run", fs::perms::owner_all);
    }
};

// A program of the session started in the background, its output in `log`, ended with the test.
// What it writes to the descriptor `report` (its address, its display's number) up to the first
// line end comes back from reportLine().
class Background {
  public:
    Background(const std::vector<std::string>& argv, const fs::path& log) {
        if (pipe(report_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(report_[0]);
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            std::vector<std::string> args;
            for (const std::string& a : argv) {
                std::string arg = a;
                if (const auto at = arg.find("@REPORT@"); at != std::string::npos)
                    arg.replace(at, 8, std::to_string(report_[1]));
                args.push_back(arg);
            }
            std::vector<char*> raw;
            for (auto& a : args) raw.push_back(a.data());
            raw.push_back(nullptr);
            execvp(raw[0], raw.data());
            _exit(127);
        }
        close(report_[1]);
    }
    ~Background() {
        if (report_[0] >= 0) close(report_[0]);
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    std::string reportLine() {
        std::string line;
        pollfd ready{report_[0], POLLIN, 0};
        char ch = 0;
        while (poll(&ready, 1, 20000) == 1 && read(report_[0], &ch, 1) == 1 && ch != '\n')
            line += ch;
        return line;
    }

  private:
    int report_[2] = {-1, -1};
    pid_t pid_ = -1;
};

Screen rowsOf(const std::string& text) {
    Screen rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        rows.push_back(line);
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

std::string numbered(const Screen& screen) {
    std::string shown;
    for (std::size_t i = 0; i < screen.size(); ++i)
        shown += std::to_string(i + 1) + ": " + screen[i] + "\n";
    return shown;
}

bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(200ms);
    }
    return true;
}

struct Terminal {
    std::string id;           // for the test's name and the pictures
    std::string program;      // the emulator the launcher finds
    std::string windowClass;  // its windows' class
    bool vte;                 // read through the accessibility bus, and wants a session bus
};

void PrintTo(const Terminal& terminal, std::ostream* out) {
    *out << terminal.id;
}

// A desktop session on a display of its own, with the installed entry launched in `terminal`.
class Session {
  public:
    explicit Session(const Terminal& terminal) : terminal_(terminal) {
        installed_ = installedTrainer(scratch_.path);
        // -noreset: an X server resets when its last client leaves, dropping whoever connects
        // meanwhile; between two looks of xdotool that was the terminal, on a busy machine.
        display_ = std::make_unique<Background>(
            std::vector<std::string>{"Xvfb", "-displayfd", "@REPORT@", "-nolisten", "tcp",
                                     "-noreset", "-screen", "0", "1024x768x24", "-fbdir",
                                     scratch_.path.string()},
            scratch_.path / "xvfb.log");
        const std::string number = display_->reportLine();
        if (!number.empty()) displayName_ = ":" + number;
        if (terminal_.vte) {
            // The desktop's session bus, which a GNOME or MATE session always has: the terminal
            // asks it whether one of it runs already, and the accessibility bus comes through it.
            // The services it starts (the accessibility bus, the settings) take the session's
            // home and runtime folder from it: this test's own, never those of another.
            std::vector<std::string> bus = environment("/usr/bin:/bin");
            bus.insert(bus.end(),
                       {"dbus-daemon", "--session", "--nofork", "--print-address=@REPORT@"});
            bus_ = std::make_unique<Background>(bus, scratch_.path / "bus.log");
            busAddress_ = bus_->reportLine();
        }
    }
    ~Session() {
        // The terminal of this session's display, if it has not ended: never a process that
        // took its number since.
        const std::string environment = processFile(terminalPid_, "environ");
        if (terminalPid_ > 0 &&
            environment.find("DISPLAY=" + displayName_ + '\0') != std::string::npos)
            kill(terminalPid_, SIGTERM);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const Installed& installed() const { return installed_; }
    bool ready() const { return !displayName_.empty() && (!terminal_.vte || !busAddress_.empty()); }
    std::string why() const {
        return readFile(scratch_.path / "xvfb.log") + readFile(scratch_.path / "bus.log");
    }

    // Launches the entry with GLib's launcher, as GNOME and other GLib-based desktops do; false
    // with the launcher's words if that fails.
    std::string launch() {
        // The terminal's settings, as a user's would be: F12 dumps xterm's visible screen as
        // plain text.
        fs::create_directories(dumps());
        std::ofstream(scratch_.path / "resources")
            << "XTerm*printFileImmediate: " << (dumps() / "screen").string() << "\n"
            << "XTerm*printOptsImmediate: 1\n"
            << "XTerm*VT100.translations: #override <Key>F12: print-immediate()\n";
        // The session's search path holds the program's folder and, of the terminal emulators
        // the launcher knows, this one alone: a machine with others installed tests the same.
        const fs::path tools = scratch_.path / "path";
        fs::create_directories(tools);
        for (const std::string& tool :
             {terminal_.program, std::string("gio"), std::string("timeout")}) {
            const std::string found = firstLine(runCommand({"sh", "-c", "command -v " + tool}));
            if (found.empty()) return tool + " is not installed";
            fs::create_symlink(found, tools / tool);
        }
        session_ = environment(installed_.bin.string() + ":" + tools.string());
        // Without a bus (xterm), the launcher's notice that it launched something has nobody to
        // go to.
        session_.push_back("DBUS_SESSION_BUS_ADDRESS=" +
                           (busAddress_.empty() ? "disabled:" : busAddress_));
        // The launcher's output goes to a file: the terminal it starts would hold a pipe open.
        const fs::path log = scratch_.path / "launch.log";
        std::vector<std::string> launch = session_;
        launch.insert(launch.end(), {"/bin/sh", "-c", "timeout 20 gio launch \"$1\" >\"$2\" 2>&1",
                                     "sh", installed_.entry.string(), log.string()});
        int status = 0;
        runCommand(launch, &status);
        if (status != 0) return "gio launch failed: " + readFile(log);
        const bool shown = eventually(
            [&] {
                window_ = firstLine(
                    onDisplay("xdotool search --onlyvisible --class " + terminal_.windowClass));
                return !window_.empty();
            },
            30s);
        if (!shown) {
            // Whether the display still answers, and what its server and the bus said: the
            // terminal's own words alone do not tell a display gone from one it cannot use.
            const std::string geometry = onDisplay("xdotool getdisplaygeometry");
            return "no terminal window came up: " + readFile(log) + "the display " +
                   (geometry.empty() ? std::string("does not answer") : "answers: " + geometry) +
                   why();
        }
        terminalPid_ = std::atoi(onDisplay("xdotool getwindowpid " + window_).c_str());
        return "";
    }

    // The terminal's screen, row by row.
    Screen screen() {
        if (terminal_.vte) {
            std::vector<std::string> look = session_;
            look.insert(look.end(),
                        {"timeout", "10", "/usr/bin/python3", "-W", "ignore", lookTool(), "text"});
            return rowsOf(runCommand(look));
        }
        for (const auto& entry : fs::directory_iterator(dumps())) fs::remove(entry.path());
        onDisplay("xdotool windowfocus --sync " + window_ + " key F12");
        std::string dump;
        eventually(
            [&] {
                for (const auto& entry : fs::directory_iterator(dumps()))
                    dump = readFile(entry.path());
                return !dump.empty();
            },
            5s);
        return rowsOf(dump);
    }

    // Waits until the screen begins with `rows`; the last screen seen.
    Screen waitForScreen(const Screen& rows) {
        Screen seen;
        eventually(
            [&] {
                seen = screen();
                return startsWith(seen, rows);
            },
            30s);
        return seen;
    }

    void type(const std::string& text) {
        onDisplay("xdotool windowfocus --sync " + window_ + " type --delay 30 '" + text + "'");
    }
    void key(const std::string& name) {
        onDisplay("xdotool windowfocus --sync " + window_ + " key " + name);
    }
    void closeWindow() { onDisplay("xdotool windowkill " + window_); }

    // The window is gone, and so are the launcher and the trainer it ran.
    bool goneWith(pid_t launcher, pid_t trainer) {
        return eventually(
            [&] {
                return firstLine(onDisplay("xdotool search --onlyvisible --class " +
                                           terminal_.windowClass))
                           .empty() &&
                       (launcher <= 0 || processEnded(launcher)) &&
                       (trainer <= 0 || processEnded(trainer));
            },
            20s);
    }

    pid_t terminalPid() const { return terminalPid_; }

    // A picture of the window as it is now, kept for a person to look at; its path.
    fs::path picture(const std::string& moment) {
        std::this_thread::sleep_for(1s);  // the terminal draws what it holds a frame later
        std::map<std::string, int> geometry;
        std::istringstream lines(onDisplay("xdotool getwindowgeometry --shell " + window_));
        for (std::string line; std::getline(lines, line);) {
            const auto equals = line.find('=');
            if (equals != std::string::npos)
                geometry[line.substr(0, equals)] = std::atoi(line.c_str() + equals + 1);
        }
        const char* artifacts = std::getenv("AUTOPKGTEST_ARTIFACTS");
        const fs::path folder = artifacts != nullptr && *artifacts != '\0'
                                    ? fs::path(artifacts)
                                    : fs::path(ZIFFERKAUZ_BUILD_DIR) / "desktop-screens";
        fs::create_directories(folder);
        const fs::path png = folder / (terminal_.id + "-" + moment + ".png");
        runCommand({"/usr/bin/python3", lookTool(), "shot",
                    (scratch_.path / "Xvfb_screen0").string(), png.string(),
                    std::to_string(geometry["X"]), std::to_string(geometry["Y"]),
                    std::to_string(geometry["WIDTH"]), std::to_string(geometry["HEIGHT"])});
        std::printf("picture of the window %s: %s\n", moment.c_str(), png.c_str());
        return png;
    }

  private:
    // `env` with the session's environment, and `path` as its search path.
    std::vector<std::string> environment(const std::string& path) const {
        return {"env",
                "-i",
                "PATH=" + path,
                "HOME=" + (scratch_.path / "home").string(),
                "XDG_RUNTIME_DIR=" + (scratch_.path / "run").string(),
                "DISPLAY=" + displayName_,
                "LANG=C.UTF-8",
                "XENVIRONMENT=" + (scratch_.path / "resources").string()};
    }
    fs::path dumps() const { return scratch_.path / "dumps"; }
    static std::string lookTool() {
        return std::string(ZIFFERKAUZ_SOURCE_DIR) + "/tests/support/desktop_look.py";
    }
    std::string onDisplay(const std::string& command) const {
        return runCommand({"env", "DISPLAY=" + displayName_, "timeout", "5", "sh", "-c", command});
    }

    Terminal terminal_;
    DesktopScratch scratch_;
    Installed installed_;
    std::unique_ptr<Background> display_;
    std::unique_ptr<Background> bus_;
    std::string displayName_;
    std::string busAddress_;
    std::vector<std::string> session_;
    std::string window_;
    pid_t terminalPid_ = 0;
};

fs::path exeOf(pid_t pid) {
    std::error_code gone;
    return pid > 0 ? fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", gone) : fs::path();
}

std::string commandLineOf(pid_t pid) {
    std::string text = processFile(pid, "cmdline");
    for (char& ch : text)
        if (ch == '\0') ch = ' ';
    return text;
}

class Desktop : public ::testing::TestWithParam<Terminal> {
  protected:
    void SetUp() override {
        session_ = std::make_unique<Session>(GetParam());
        ASSERT_TRUE(session_->ready()) << session_->why();
        ASSERT_TRUE(fs::exists(session_->installed().launcher)) << session_->installed().launcher;
        const std::string failed = session_->launch();
        ASSERT_EQ(failed, "");
        // The menu as the trainer draws it.
        const Screen seen = session_->waitForScreen(menuRows());
        ASSERT_TRUE(startsWith(seen, menuRows())) << numbered(seen);
        // The terminal runs the entry's launcher, and the launcher the installed program.
        launcher_ = childOf(session_->terminalPid());
        trainer_ = launcher_ > 0 ? childOf(launcher_) : 0;
    }

    Session& session() { return *session_; }
    pid_t launcher() const { return launcher_; }
    pid_t trainer() const { return trainer_; }

    // After the trainer's end: the window holds `last` and the launcher's lines below it, the
    // trainer is gone and the launcher waits; a key closes the window.
    void expectTheWindowToStay(const Screen& last, const Screen& launcherLines,
                               const std::string& moment) {
        Screen held = last;
        held.push_back("");
        held.insert(held.end(), launcherLines.begin(), launcherLines.end());
        const Screen seen = session().waitForScreen(held);
        EXPECT_EQ(numbered(seen), numbered(held));
        EXPECT_TRUE(processEnded(trainer())) << "the trainer still runs";
        EXPECT_FALSE(processEnded(launcher())) << "nothing holds the window";
        const fs::path picture = session().picture(moment);
        EXPECT_TRUE(fs::exists(picture));
        session().key("space");
        EXPECT_TRUE(session().goneWith(launcher(), trainer())) << "a key did not close the window";
    }

  private:
    std::unique_ptr<Session> session_;
    pid_t launcher_ = 0;
    pid_t trainer_ = 0;
};

TEST_P(Desktop, TheMenuEntryOpensTheTrainerInATerminal) {
    EXPECT_NE(commandLineOf(launcher()).find(session().installed().launcher.string()),
              std::string::npos)
        << commandLineOf(launcher());
    EXPECT_EQ(fs::weakly_canonical(exeOf(trainer())),
              fs::weakly_canonical(session().installed().program));
}

TEST_P(Desktop, TheWindowStaysAfterChoice6UntilAKey) {
    session().type(endChoice());
    session().key("Return");
    Screen closing = {"Zifferkauz 1.0",
                      rule(),
                      "",
                      "",
                      "",
                      "Der Autor \xc3\xbc"
                      "bernimmt keine haftung f\xc3\xbcr entstandene Sch\xc3\xa4"
                      "den die durch dieses",
                      "Programm entstanden sind oder sein k\xc3\xb6nnten."};
    expectTheWindowToStay(closing, {kLauncherPrompt}, "after-choice-6");
}

TEST_P(Desktop, TheWindowStaysAfterAnErrorUntilAKey) {
    session().type("1");
    session().key("Return");
    const Screen limit = {"Zifferkauz 1.0", rule(), "", "Wie hoch willst du rechnen:"};
    const Screen seen = session().waitForScreen(limit);
    ASSERT_TRUE(startsWith(seen, limit)) << numbered(seen);
    session().type("zwanzig");
    session().key("Return");
    Screen error = limit;
    error.insert(error.end(), {"zwanzig", "Laufzeitfehler 106 bei 0002:0000"});
    expectTheWindowToStay(error, {kLauncherHint, kLauncherPrompt}, "after-an-error");
}

TEST_P(Desktop, AWindowClosedFirstEndsTheTrainerAndTheLauncher) {
    session().closeWindow();
    EXPECT_TRUE(session().goneWith(launcher(), trainer()));
}

INSTANTIATE_TEST_SUITE_P(Terminals, Desktop,
                         ::testing::Values(Terminal{"xterm", "xterm", "xterm", false},
                                           Terminal{"mate-terminal", "mate-terminal",
                                                    "mate-terminal", true}),
                         [](const auto& info) {
                             std::string name;
                             for (char ch : info.param.id)
                                 if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                             return name;
                         });

}  // namespace
}  // namespace zk::testing
