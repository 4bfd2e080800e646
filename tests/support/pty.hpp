// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the trainer on a pseudo-terminal of its own, as a job-control shell would: a session
// leader that owns the terminal and waits, and the program in a process group of its own in the
// foreground. Signals are sent by pid; the terminal's modes are read from the master side.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace zk::testing {

// The path of a pseudo-terminal master's slave. ptsname(3) answers in one buffer for the whole
// process, which the chaos test's threads would share: two runs then got the same terminal.
std::string slaveName(int master);

// Polls `holds` every 5 ms until it is true; false once `deadline` has passed without.
bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds deadline);

// The prompts the runs wait for, as the program writes them.
inline constexpr std::string_view kMenuPrompt = "Deine Wahl:";
inline constexpr std::string_view kLimitPrompt = "rechnen:";

// Processor time the process has used, in clock ticks.
long cpuTicks(pid_t pid);

struct PtyOptions {
    int width = 80;
    int height = 25;
    // The program is the session leader itself: its process group is orphaned, so the kernel
    // discards the stops that would have stopped it.
    bool orphaned = false;
    // The program starts with SIGHUP ignored, as under nohup: a hang-up reaches it only as the end
    // of its input.
    bool ignoreHangup = false;
    // Standard input from this file instead of the terminal (output stays on the terminal).
    std::string inputFile;
    // Nothing reads the terminal: the program's writes fill its buffer and then block.
    bool stalled = false;
    // Standard output into this descriptor (another terminal, say) instead of the terminal; the
    // keys still come from the terminal.
    int outputFd = -1;
    // A signal the program starts with blocked (0: none).
    int blockedSignal = 0;
    // A signal the program starts with ignored, as a shell's trap '' would leave it (0: none).
    int ignoredSignal = 0;
    // The program starts with standard input closed.
    bool closedInput = false;
    // Standard output through a pipe to cat, which writes to the terminal: the screen piped on.
    bool throughCat = false;
    // The leader acts as a job-control shell does when its job stops: it takes the terminal
    // back, so that the program, once continued, is a job in the background.
    bool shellTakesStops = false;
    // ... and takes it back only this long after it has seen the stop, as a busy shell may.
    int takesStopsAfterMs = 0;
    // The program in a process group of its own whose parent has gone, in the background of the
    // leader's session: an orphaned group, which no shell could continue.
    bool orphanedInBackground = false;
};

class PtyRun {
  public:
    explicit PtyRun(PtyOptions options = {});
    ~PtyRun();
    PtyRun(const PtyRun&) = delete;
    PtyRun& operator=(const PtyRun&) = delete;

    void send(std::string_view bytes);
    std::string output() const;  // everything the program wrote so far
    bool waitForOutput(std::string_view text,
                       std::chrono::milliseconds deadline = std::chrono::seconds(5)) const;
    // The program's status as a shell reports it: the exit code, or 128 + the signal.
    std::optional<int> waitForExit(std::chrono::milliseconds deadline = std::chrono::seconds(5));
    pid_t pid() const { return program_; }
    // Sends the program a signal; once it has ended, nothing (a pid may be in use again by then).
    void signal(int sig) const;
    char state() const;  // from /proc: R, S, T, Z ..., or 0 once gone
    bool modesAsFound() const;
    termios modes() const;        // the terminal's modes now, read from the master side
    bool rawModes() const;        // no echo and no line editing: the trainer's own modes
    bool programInFront() const;  // the program's process group holds the terminal's foreground
    void hangUp();                // closes the terminal under the program
    void writeOnTerminal(std::string_view text);  // as another program on the terminal would
    std::string terminalPath() const;             // the program's terminal, for another program
    void startReading();                          // a stalled terminal starts to be read
    void resize(int width, int height);  // as a terminal window does: the kernel tells the front
    // Holds the terminal's output (as Scroll Lock or Ctrl-S would) or lets it go; false if the
    // terminal cannot be reached.
    bool holdOutput(bool hold);
    // The bytes the program has read and written so far, from /proc: its keys and its screens,
    // and any file. Where the terminal shows nothing (its output held, or not read), they tell
    // what the program has done.
    long bytesRead() const;
    long bytesWritten() const;
    // Where the leader takes stops: waits until it has seen one more stop of the program; false
    // after the deadline. A shell never sees a stop that was continued before it looked.
    bool shellSawStop(std::chrono::milliseconds deadline = std::chrono::seconds(2));

  private:
    void drain();
    long ioCount(const char* field) const;

    int master_ = -1;
    pid_t leader_ = -1;
    pid_t program_ = -1;
    int programFd_ = -1;  // a pidfd: signals reach this program or none
    int stopsSeen_ = -1;  // a byte from the leader for each stop it has seen
    termios before_{};
    std::optional<int> status_;
    bool stalled_ = false;
    bool stop_ = false;
    mutable std::mutex lock_;
    std::string output_;
    std::thread reader_;
};

// Whether two sets of a terminal's modes are the same, flags and control characters.
bool sameModes(const termios& a, const termios& b);

// Waits until the process is no longer stopped; false if it stays stopped.
bool leavesTheStop(const PtyRun& run);

// Waits until the trainer has its own modes again; false if it does not take them.
bool takesItsModes(const PtyRun& run);

// A terminal of its own for the screen, beside the one the keys come from.
struct OtherTerminal {
    int master = -1;
    int slave = -1;
    OtherTerminal();
    ~OtherTerminal();
    OtherTerminal(const OtherTerminal&) = delete;
    OtherTerminal& operator=(const OtherTerminal&) = delete;
    std::string shown;  // what has come so far
    bool waitForOutput(std::string_view text, std::chrono::milliseconds deadline);
};

// A named pipe the test holds open for writing, so that a program reading it waits for lines
// instead of meeting the end of its input.
struct HeldPipe {
    std::string path;
    int writer = -1;
    explicit HeldPipe(const std::string& name);
    ~HeldPipe();
    HeldPipe(const HeldPipe&) = delete;
    HeldPipe& operator=(const HeldPipe&) = delete;
    PtyOptions input() const;
};

}  // namespace zk::testing
