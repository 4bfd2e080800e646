// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop menu's entry, launched the way a desktop launches it, on a virtual X server of its
// own: the entry asks for a terminal, so the launcher starts its command in a terminal emulator,
// and the menu must stand on that terminal's screen. The screen is read through the emulator's
// own dump of its text, triggered by a key bound to it.
//
// Without ZK_TRAINER the entry comes from `cmake --install` into a scratch prefix; with it, from
// the prefix the installed trainer lives in (/usr/games/zifferkauz: /usr/share/applications).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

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

// A scratch folder of its own, gone at the end.
struct Scratch {
    fs::path path = fs::temp_directory_path() / ("zk-desktop-" + std::to_string(getpid()));
    Scratch() {
        fs::remove_all(path);
        fs::create_directories(path / "home");
    }
    ~Scratch() { fs::remove_all(path); }
};

// Xvfb on a display it picks itself among the free ones, ended with the test.
class VirtualDisplay {
  public:
    explicit VirtualDisplay(const fs::path& log) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                   "1024x768x24", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // It writes the display's number once it takes clients.
        std::string number;
        pollfd ready{fds[0], POLLIN, 0};
        char ch = 0;
        while (poll(&ready, 1, 20000) == 1 && read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
        close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~VirtualDisplay() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    const std::string& name() const { return name_; }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

// The process whose parent is `parent`, 0 if none.
pid_t childOf(pid_t parent) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        std::istringstream fields(processStatFields(pid));  // the state, then the parent
        std::string state;
        pid_t ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent) return pid;
    }
    return 0;
}

// The newest screen dump in `dir`, and the dumps removed.
std::string takeDump(const fs::path& dir) {
    std::string newest;
    fs::path newestPath;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().rfind("screen", 0) != 0) continue;
        if (newestPath.empty() || entry.path() > newestPath) newestPath = entry.path();
    }
    if (!newestPath.empty()) newest = readFile(newestPath);
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().rfind("screen", 0) == 0) fs::remove(entry.path());
    }
    return newest;
}

Screen rowsOf(const std::string& text) {
    Screen rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        rows.push_back(line);
    }
    return rows;
}

struct Installed {
    fs::path entry;
    fs::path bin;
};

// Where the entry and the program it names are: installed from this build into `scratch`, or
// beside the trainer under test.
Installed installedEntry(const fs::path& scratch) {
    if (const char* trainer = std::getenv("ZK_TRAINER"); trainer != nullptr && *trainer != '\0') {
        const fs::path bin = fs::path(trainer).parent_path();
        return {bin.parent_path() / "share/applications/zifferkauz.desktop", bin};
    }
    const fs::path prefix = scratch / "prefix";
    int status = 0;
    const std::string out = runCommand({"sh", "-c", "cmake --install \"$1\" --prefix \"$2\" 2>&1",
                                        "sh", ZIFFERKAUZ_BUILD_DIR, prefix.string()},
                                       &status);
    EXPECT_EQ(status, 0) << out;
    return {prefix / "share/applications/zifferkauz.desktop", prefix / "bin"};
}

TEST(Desktop, TheMenuEntryOpensTheTrainerInATerminal) {
    const Scratch scratch;
    const Installed installed = installedEntry(scratch.path);
    ASSERT_TRUE(fs::exists(installed.entry)) << installed.entry;
    const fs::path program = installed.bin / "zifferkauz";
    ASSERT_TRUE(fs::exists(program)) << program;

    const VirtualDisplay display(scratch.path / "xvfb.log");
    ASSERT_FALSE(display.name().empty()) << readFile(scratch.path / "xvfb.log");

    // The terminal's settings, as a user's would be: F12 dumps the visible screen as plain text.
    const fs::path dumps = scratch.path / "dumps";
    fs::create_directories(dumps);
    const fs::path resources = scratch.path / "resources";
    std::ofstream(resources) << "XTerm*printFileImmediate: " << (dumps / "screen").string() << "\n"
                             << "XTerm*printOptsImmediate: 1\n"
                             << "XTerm*VT100.translations: #override <Key>F12: print-immediate()\n";

    // The session's search path holds the program's folder and, of the terminal emulators the
    // launcher knows, xterm alone: a machine with others installed (gnome-terminal, say, which
    // wants a session bus) tests the same.
    const fs::path tools = scratch.path / "path";
    fs::create_directories(tools);
    for (const char* tool : {"xterm", "gio", "timeout"}) {
        const std::string found =
            firstLine(runCommand({"sh", "-c", "command -v " + std::string(tool)}));
        ASSERT_FALSE(found.empty()) << tool << " is not installed";
        fs::create_symlink(found, tools / tool);
    }
    // A desktop session's environment. No session bus: the launcher's notice that it launched
    // something has nobody to go to.
    const std::vector<std::string> session = {
        "env",
        "-i",
        "PATH=" + installed.bin.string() + ":" + tools.string(),
        "HOME=" + (scratch.path / "home").string(),
        "DISPLAY=" + display.name(),
        "LANG=C.UTF-8",
        "XENVIRONMENT=" + resources.string(),
        "DBUS_SESSION_BUS_ADDRESS=disabled:"};
    // The launcher's output goes to a file: the terminal it starts would hold a pipe open.
    const fs::path launchLog = scratch.path / "launch.log";
    std::vector<std::string> launch = session;
    launch.insert(launch.end(), {"/bin/sh", "-c", "timeout 20 gio launch \"$1\" >\"$2\" 2>&1", "sh",
                                 installed.entry.string(), launchLog.string()});
    int status = 0;
    runCommand(launch, &status);
    const std::string launched = readFile(launchLog);
    ASSERT_EQ(status, 0) << launched;

    auto onDisplay = [&](const std::string& command) {
        return runCommand(
            {"env", "DISPLAY=" + display.name(), "timeout", "5", "sh", "-c", command});
    };

    // The menu as the trainer draws it, with the cursor's empty row 15 below "Deine Wahl:".
    Screen menu = menuRows();
    menu.push_back("");
    std::string window;
    Screen screen;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
        if (window.empty()) window = firstLine(onDisplay("xdotool search --class xterm"));
        if (window.empty()) continue;
        onDisplay("xdotool windowfocus --sync " + window + " key F12");
        std::this_thread::sleep_for(200ms);
        screen = rowsOf(takeDump(dumps));
        if (screen.size() >= menu.size() && startsWith(screen, menu)) break;
    }

    pid_t terminal = 0;
    if (!window.empty()) terminal = std::atoi(onDisplay("xdotool getwindowpid " + window).c_str());
    const pid_t trainer = terminal > 0 ? childOf(terminal) : 0;
    std::error_code gone;
    const fs::path running =
        trainer > 0 ? fs::read_symlink("/proc/" + std::to_string(trainer) + "/exe", gone) : "";
    if (terminal > 0) kill(terminal, SIGTERM);  // our own terminal, on our own display

    ASSERT_FALSE(window.empty()) << "no terminal window came up: " << launched;
    std::string shown;
    for (std::size_t i = 0; i < screen.size(); ++i)
        shown += std::to_string(i + 1) + ": " + screen[i] + "\n";
    EXPECT_TRUE(screen.size() >= menu.size() && startsWith(screen, menu)) << shown;
    // The terminal runs the program the entry names, found where it was installed.
    EXPECT_EQ(fs::weakly_canonical(running), fs::weakly_canonical(program));
}

}  // namespace
}  // namespace zk::testing
