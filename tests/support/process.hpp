// SPDX-License-Identifier: GPL-3.0-or-later
// Running the trainer and other commands as separate processes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zk::testing {

// The trainer the end-to-end tests run: this build's, or the one ZK_TRAINER names (an installed
// one, for instance).
std::string trainerPath();

// The emulator that ZK_TRAINER runs under (ZK_TRAINER_EMULATOR: the architecture check runs
// another architecture's program under qemu-user), empty when it runs on this machine itself.
std::string trainerEmulator();

// True under an emulator, after saying in the test's output which check is left out and why.
bool leftOutUnderEmulation(const std::string& check, const std::string& why);

// `text` in single quotes for a shell, a quote in it too.
std::string shellQuote(const std::string& text);

// The exit code a wait status gives, as a shell shows it: 128 and the signal's number where a
// signal ended the process.
int exitCodeOf(int waitStatus);

// Runs a command and gives its standard output; `status` receives the exit status.
std::string runCommand(const std::vector<std::string>& argv, int* status = nullptr);

// A shell command's output, its standard error included; `code` receives its exit code.
std::string shellOutput(const std::string& command, int* code = nullptr);

// A folder of its own for one test, named after `name` and the test program, gone at its end.
struct ScratchDir {
    std::filesystem::path path;
    explicit ScratchDir(const std::string& name);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string str(const std::string& under = "") const { return (path / under).string(); }
};

// One of a process's files under /proc (stat, status, ...); empty once the process is gone, even
// when it goes while the file is read.
std::string processFile(int pid, const char* name);

// The fields of /proc/PID/stat after the command's name, from the state on (the third field);
// empty once the process is gone.
std::string processStatFields(int pid);

// A process's state as the kernel gives it (R, S, T for stopped, Z for a zombie, ...); 0 once it
// is gone.
char processState(int pid);

// A process whose parent is `parent`, 0 if none.
int childOf(int parent);

// Whether the process has ended: gone, or a zombie its parent has not reaped yet.
inline bool processEnded(int pid) {
    const char state = processState(pid);
    return state == 0 || state == 'Z';
}

struct MeasuredRun {
    std::string output;
    int exitCode = -1;
    long peakRssKb = 0;
};

// Writes a run's standard input to a file of its own and gives its path.
std::string inputFile(const std::string& name, const std::string& input);

// Runs `argv` with the file `input` as its standard input and its output in a file, and
// measures its peak resident memory; both files are removed afterwards. A run that hangs is
// killed after 30 seconds. The peak counts what the child held as a copy of this process before
// exec, so runs to be compared start from the same state of this process: their inputs written
// to files beforehand.
MeasuredRun runMeasured(const std::vector<std::string>& argv, const std::string& input);

}  // namespace zk::testing

// Skips the whole test under an emulator, with the reason.
#define ZK_SKIP_UNDER_EMULATION(why)                                                          \
    do {                                                                                      \
        if (const std::string emulator = ::zk::testing::trainerEmulator(); !emulator.empty()) \
            GTEST_SKIP() << "under " << emulator << ": " << (why);                            \
    } while (false)
