// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/tmux.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/text.hpp"

namespace zk::testing {
namespace {

// Strips only spaces and newlines at the end, so a tab there stays. Screen rows and the saved
// `stty -g` lines both pass through here, which lets tests compare them exactly.
std::string trimRight(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
    return text;
}

}  // namespace

TmuxPane::TmuxPane(PaneOptions options) {
    // The process id keeps parallel test programs apart, and the counter keeps panes within one
    // program apart: process 1234 gets "1234-0", then "1234-1". Socket and directory share this
    // id.
    static std::atomic<int> counter{0};
    const std::string id = std::to_string(getpid()) + "-" + std::to_string(counter++);
    socket_ = "zk-test-" + id;
    dir_ = std::filesystem::temp_directory_path() / ("zk-pane-" + id);
    std::filesystem::create_directories(dir_);
    const std::string program =
        options.program.empty() ? shellQuote(trainerPath()) : options.program;
    const std::string d = shellQuote(dir_.string());
    // The order matters. `echo $?` must directly follow the program to catch its exit code. The
    // code goes to rc.tmp and is renamed to rc last, so whoever sees rc finds it complete and the
    // "after" modes already written. `exec` then turns the shell into the sleep, which keeps the
    // pane open under the same process id.
    const std::string script = "stty -g > " + d + "/before; " + program + "; echo $? > " + d +
                               "/rc.tmp; stty -g > " + d + "/after; mv " + d + "/rc.tmp " + d +
                               "/rc; exec sleep 600";
    tmux({"new-session", "-d", "-x", std::to_string(options.width), "-y",
          std::to_string(options.height), "-s", "zk", "sh", "-c", script});
    // A detached session takes its size from -x and -y only if nothing else resizes it.
    tmux({"set-option", "-t", "zk", "window-size", "manual"});
    tmux({"resize-window", "-t", "zk", "-x", std::to_string(options.width), "-y",
          std::to_string(options.height)});
}

// The server goes first, so that its shell is not still using the directory being removed. The
// error_code overload keeps a failed removal from throwing out of the destructor.
TmuxPane::~TmuxPane() {
    tmux({"kill-server"});
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// Every command goes to this pane's own server through -L, with no user configuration (-f
// /dev/null) and UTF-8 forced. Empty lines in the output are kept, so an element's index in a
// captured screen is its row minus one.
std::vector<std::string> TmuxPane::tmux(std::vector<std::string> args) const {
    std::vector<std::string> argv = {"env", "LC_ALL=C.UTF-8", "tmux", "-u",
                                     "-f",  "/dev/null",      "-L",   socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    std::istringstream lines(runCommand(argv));
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
}

void TmuxPane::type(const std::string& text) {
    // With -l a text such as "Enter" arrives as five letters instead of the key, and -- lets the
    // text begin with a dash.
    tmux({"send-keys", "-t", "zk", "-l", "--", text});
}

void TmuxPane::press(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys", "-t", "zk"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux(args);
}

void TmuxPane::sendBytes(const std::string& bytes) {
    // In pieces, so that no command line grows too long.
    constexpr std::size_t kPiece = 2000;
    // 4500 bytes go out as 2000, 2000 and 500; an empty string sends nothing.
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        std::vector<std::string> args = {"send-keys", "-t", "zk", "-H"};
        char hex[4];
        for (std::size_t i = at; i < std::min(bytes.size(), at + kPiece); ++i) {
            // The cast prevents sign extension: byte 0xC3 must print as "c3", which with its
            // terminator fits the buffer.
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
            args.emplace_back(hex);
        }
        tmux(args);
    }
}

void TmuxPane::paste(const std::string& bytes) {
    const std::filesystem::path file = dir_ / "paste";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // tmux loads it.
    std::ofstream(file, std::ios::binary) << bytes;
    tmux({"load-buffer", "-b", "zk-paste", file.string()});
    // -r: the bytes as they are (no LF to CR), -d: the buffer goes with the paste.
    tmux({"paste-buffer", "-r", "-d", "-b", "zk-paste", "-t", "zk"});
}

void TmuxPane::startRecording() {
    tmux({"pipe-pane", "-t", "zk", "cat >> " + shellQuote((dir_ / "recorded").string())});
}

// Gives an empty string while no recording file exists.
std::string TmuxPane::recorded() const {
    std::ifstream in(dir_ / "recorded", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Screen TmuxPane::screen() const {
    Screen rows = tmux({"capture-pane", "-p", "-t", "zk"});
    for (auto& r : rows) r = trimRight(r);
    return rows;
}

Cursor TmuxPane::cursor() const {
    const auto out = tmux({"display-message", "-p", "-t", "zk", "#{cursor_y} #{cursor_x}"});
    Cursor c;
    if (!out.empty()) {
        std::istringstream in(out.front());
        in >> c.row >> c.column;
        // tmux counts from 0, so "4 11" becomes row 5, column 12. Without an answer both stay 0,
        // which is no valid position.
        ++c.row;
        ++c.column;
    }
    return c;
}

std::string TmuxPane::row(int number) const {
    const Screen rows = screen();
    // A row outside the screen reads like a blank one.
    if (number < 1 || static_cast<std::size_t>(number) > rows.size()) return {};
    return rows[static_cast<std::size_t>(number - 1)];
}

bool TmuxPane::waitFor(const std::function<bool(const Screen&)>& ready,
                       std::chrono::milliseconds deadline) const {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // The screen is looked at before the clock, so even a zero deadline gets one look.
        if (ready(screen())) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool TmuxPane::waitForRow(int number, const std::string& text) const {
    return waitFor([&](const Screen& s) {
        // `number` must be at least 1, as row 1 is element 0.
        return static_cast<std::size_t>(number) <= s.size() &&
               s[static_cast<std::size_t>(number - 1)] == text;
    });
}

std::optional<int> TmuxPane::waitForExit(std::chrono::milliseconds deadline) const {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // Since rc appears by a rename, its existence means the whole number is there to parse.
        if (std::filesystem::exists(dir_ / "rc")) return std::stoi(readFile(dir_ / "rc"));
        if (std::chrono::steady_clock::now() > until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string TmuxPane::modesBefore() const {
    return trimRight(readFile(dir_ / "before"));
}
std::string TmuxPane::modesAfter() const {
    return trimRight(readFile(dir_ / "after"));
}

int TmuxPane::panePid() const {
    const auto shell = tmux({"display-message", "-p", "-t", "zk", "#{pane_pid}"});
    return shell.empty() ? 0 : std::stoi(shell.front());
}

int TmuxPane::programPid() const {
    const int shell = panePid();
    if (shell == 0) return 0;
    // Only a direct child of the pane's shell with exactly this name counts, so another program
    // given in the options yields 0.
    const std::string children =
        runCommand({"pgrep", "-P", std::to_string(shell), "-x", "zifferkauz"});
    return children.empty() ? 0 : std::stoi(children);
}

long TmuxPane::peakRssKb() const {
    const int pid = programPid();
    std::istringstream status(processFile(pid, "status"));
    for (std::string line; std::getline(status, line);) {
        // The prefix is six characters long; stol skips the blanks after it and stops before the
        // unit.
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

std::string TmuxPane::paneTty() const {
    const auto out = tmux({"display-message", "-p", "-t", "zk", "#{pane_tty}"});
    return out.empty() ? "" : out.front();
}

std::string TmuxPane::title() const {
    const auto out = tmux({"display-message", "-p", "-t", "zk", "#{pane_title}"});
    return out.empty() ? "" : out.front();
}

void TmuxPane::resize(int width, int height) {
    tmux({"resize-window", "-t", "zk", "-x", std::to_string(width), "-y", std::to_string(height)});
}

// The directory stays until the destructor, so modes and recordings can still be read afterwards.
void TmuxPane::kill() {
    tmux({"kill-server"});
}

std::string TmuxPane::dump() const {
    std::string out = "screen:\n";
    const Screen rows = screen();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        char number[24];
        std::snprintf(number, sizeof number, "%2zu|", i + 1);
        out += number + rows[i] + "\n";
    }
    // The cursor comes from a second tmux command, so it can be slightly newer than the rows above
    // it.
    const Cursor c = cursor();
    out += "cursor at row " + std::to_string(c.row) + ", column " + std::to_string(c.column) + "\n";
    return out;
}

}  // namespace zk::testing
