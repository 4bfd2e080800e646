// SPDX-License-Identifier: GPL-3.0-or-later
// Drives the real program in a real terminal: a tmux pane of a fixed size, its own tmux server.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace zk::testing {

using Screen = std::vector<std::string>;  // the rows, top first, without trailing blanks

struct Cursor {
    int row = 0;  // 1-based, as the screen tables count
    int column = 0;
};

class TmuxPane;

// One tmux server with one pane, running the program behind a small shell that records the
// terminal modes before and after and the exit code, then keeps the pane open so that the last
// screen stays to be read.
struct PaneOptions {
    int width = 80;
    int height = 25;
    std::string program;  // empty: the trainer
};

class TmuxPane {
  public:
    explicit TmuxPane(PaneOptions options = {});
    ~TmuxPane();
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    void type(const std::string& text);                // literal text
    void press(const std::vector<std::string>& keys);  // tmux key names: Enter, BSpace, C-c, Up
    void sendBytes(const std::string& bytes);          // raw bytes, as a paste would bring them
    void paste(const std::string& bytes);              // any amount of raw bytes in one paste

    // From now on, every byte the program writes to the terminal is kept, to be read by
    // recorded().
    void startRecording();
    std::string recorded() const;

    Screen screen() const;
    Cursor cursor() const;
    std::string row(int number) const;  // 1-based

    // Polls every 50 ms until `ready` holds for the screen; false after the deadline.
    bool waitFor(const std::function<bool(const Screen&)>& ready,
                 std::chrono::milliseconds deadline = std::chrono::seconds(5)) const;
    bool waitForRow(int number, const std::string& text) const;

    std::optional<int> waitForExit(
        std::chrono::milliseconds deadline = std::chrono::seconds(5)) const;
    std::string modesBefore() const;
    std::string modesAfter() const;
    int programPid() const;  // the program's process, 0 once it has gone
    int panePid() const;     // the shell the pane runs the program under
    long peakRssKb() const;  // the program's peak resident memory so far
    std::string paneTty() const;
    std::string title() const;
    void resize(int width, int height);
    void kill();  // closes the terminal under the program

    // The screen with row numbers, for failure messages.
    std::string dump() const;

  private:
    std::vector<std::string> tmux(std::vector<std::string> args) const;
    std::string socket_;
    std::filesystem::path dir_;
};

// Backspace pressed `n` times, as tmux names the key.
inline std::vector<std::string> backspaces(std::size_t n) {
    return std::vector<std::string>(n, "BSpace");
}

}  // namespace zk::testing
