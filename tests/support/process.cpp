// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/process.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/text.hpp"

namespace zk::testing {
namespace {

// In the child after fork: becomes the command, or ends with 127 as a shell would.
[[noreturn]] void execArgv(const std::vector<std::string>& argv) {
    // execvp takes mutable pointers and a null at the end. The pointers borrow from `argv`, which
    // lives until the exec replaces the process.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // _exit, not exit: the child holds a copy of the test's unflushed output and exit handlers,
    // which must not run twice.
    _exit(127);
}

}  // namespace

std::string processFile(int pid, const char* name) {
    // Read with the plain calls: a process reaped between the open and the read makes the read
    // fail with ESRCH, which a file stream's iterator throws out of the caller instead.
    const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string text;
    char buffer[1024];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    // A read that fails midway drops what came before it, so a caller never gets half a file.
    return n < 0 ? "" : text;
}

std::string processStatFields(int pid) {
    const std::string text = processFile(pid, "stat");
    const auto paren = text.rfind(')');  // the name in brackets may hold anything
    if (paren == std::string::npos || paren + 2 >= text.size()) return "";
    // Skips the bracket and the space after it: of "7 (a) b) S 1" the last bracket leaves "S 1",
    // the state first.
    return text.substr(paren + 2);
}

// Gives 0 for a process that has gone, so callers can compare with a letter without asking first.
char processState(int pid) {
    const std::string fields = processStatFields(pid);
    return fields.empty() ? 0 : fields.front();
}

// Inside single quotes the shell takes everything literally but the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char ch : text) {
        if (ch == '\'')
            out += "'\\''";
        else
            out += ch;
    }
    return out + "'";
}

std::string trainerPath() {
    const char* other = std::getenv("ZK_TRAINER");
    // A variable that is set but empty counts as unset and leaves the built binary.
    return other != nullptr && *other != '\0' ? other : ZIFFERKAUZ_BINARY;
}

std::string trainerEmulator() {
    const char* emulator = std::getenv("ZK_TRAINER_EMULATOR");
    return emulator != nullptr ? emulator : "";
}

bool leftOutUnderEmulation(const std::string& check, const std::string& why) {
    const std::string emulator = trainerEmulator();
    if (emulator.empty()) return false;
    std::printf("[ LEFT OUT ] %s, under %s: %s\n", check.c_str(), emulator.c_str(), why.c_str());
    return true;
}

// Follows the shell's convention, where an end by signal n reads as 128 + n: SIGKILL (9) gives
// 137.
int exitCodeOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

int childOf(int parent) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::stoi(name);
        // A process that ends during the walk gives no fields, and `ppid` stays 0, so it matches
        // no real parent. Of several children the first one listed is returned.
        std::istringstream fields(processStatFields(pid));  // the state, then the parent
        std::string state;
        int ppid = 0;
        fields >> state >> ppid;
        if (ppid == parent) return pid;
    }
    return 0;
}

std::string shellOutput(const std::string& command, int* code) {
    int status = 0;
    std::string out = runCommand({"sh", "-c", command + " 2>&1"}, &status);
    if (code) *code = exitCodeOf(status);
    return out;
}

ScratchDir::ScratchDir(const std::string& name)
    : path(std::filesystem::temp_directory_path() /
           ("zk-" + name + "-" + std::to_string(getpid()))) {
    // Clears what an earlier process with the same id may have left. Within one process the names
    // must differ, or the second directory would empty the first.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
}

ScratchDir::~ScratchDir() {
    // With an error code remove_all reports a failure instead of throwing, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string runCommand(const std::vector<std::string>& argv, int* status) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execArgv(argv);
    }
    // The parent's copy of the write end has to go, or the read below would never see the end of
    // the output.
    close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    // Reads to the end before waiting: a child with more output than the pipe holds would block in
    // its write and never exit. Its error output is not caught here.
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (status) *status = wstatus;
    return out;
}

std::string inputFile(const std::string& name, const std::string& input) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("zk-input-" + name + "-" + std::to_string(getpid()));
    // The stream is a temporary, closed at the end of this statement, so the text is written
    // before a caller gets the path. The caller removes the file.
    std::ofstream(path, std::ios::binary) << input;
    return path.string();
}

MeasuredRun runMeasured(const std::vector<std::string>& argv, const std::string& input) {
    using namespace std::chrono_literals;
    // Output goes to a file, not a pipe, so the child can write any amount while the loop below
    // only polls.
    const std::string output = input + ".out";
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(input.c_str(), O_RDONLY);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        execArgv(argv);
    }
    MeasuredRun run;
    int status = 0;
    rusage usage{};
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // wait4 gives the usage of this one child. Past the deadline the loop kills it but goes on
    // until it is reaped, so a hung run comes back as 137.
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > deadline) kill(pid, SIGKILL);
        std::this_thread::sleep_for(10ms);
    }
    run.exitCode = exitCodeOf(status);
    run.peakRssKb = usage.ru_maxrss;
    run.output = readFile(output);
    // The input file is used up by the run, so a second run needs a new one.
    std::remove(input.c_str());
    std::remove(output.c_str());
    return run;
}

}  // namespace zk::testing
