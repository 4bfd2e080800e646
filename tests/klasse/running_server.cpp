// SPDX-License-Identifier: GPL-3.0-or-later
#include "klasse/running_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/process.hpp"

namespace zk::testing {
namespace {

// Runs the server as a child process whose output goes to two temporary files, which the test
// reads back by path. The constructor fills in missing options, forks, and polls the output until
// an address with a port appears or the child ends. From then on pid says whether there is a child
// left to signal and reap; stop and the destructor rely on it. The free functions at the end look
// at processes through their ids alone.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Finds both spellings, "--listen x" and "--listen=x". The "=" is part of the prefix, so a longer
// option that starts alike does not count.
bool given(const std::vector<std::string>& arguments, const std::string& option) {
    for (const std::string& a : arguments) {
        if (a == option || a.starts_with(option + "=")) return true;
    }
    return false;
}

}  // namespace

std::string klasseServerPath() {
    // getenv is read only after givenServer found the variable set, since a string cannot be built
    // from a null pointer.
    return givenServer() ? std::getenv("ZK_KLASSE") : ZIFFERKAUZ_KLASSE_BINARY;
}
bool givenServer() {
    const char* server = std::getenv("ZK_KLASSE");
    return server && *server;
}
std::string standInPath() {
    return ZIFFERKAUZ_STAND_IN;
}
std::string realTrainerPath() {
    const char* trainer = std::getenv("ZK_TRAINER");
    return trainer && *trainer ? trainer : ZIFFERKAUZ_BINARY;
}

KlasseServer::KlasseServer(std::vector<std::string> arguments, Trainer trainer) {
    // The process id keeps test programs running side by side apart, the serial the servers within
    // one program.
    static int serial = 0;
    const std::string base =
        (std::filesystem::temp_directory_path() /
         ("klasse-" + std::to_string(getpid()) + "-" + std::to_string(++serial)))
            .string();
    stdoutPath = base + ".out";
    stderrPath = base + ".err";
    // Port 0 lets the kernel choose a free port, so servers can run at the same time.
    if (!given(arguments, "--listen"))
        arguments.insert(arguments.end(), {"--listen", "127.0.0.1:0"});
    if (trainer == Trainer::StandIn && !given(arguments, "--trainer"))
        arguments.insert(arguments.end(), {"--trainer", standInPath()});
    arguments.insert(arguments.begin(), klasseServerPath());
    pid = fork();
    if (pid == 0) {
        // A test program that crashes leaves no server behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int out = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied
        // from the test program, which exit would run and flush a second time.
        _exit(127);
    }
    const std::regex address(R"(https?://[^ :]+:([0-9]+)/)");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::smatch found;
        const std::string text = printed();
        if (std::regex_search(text, found, address)) {
            port = std::stoi(found[1]);
            return;
        }
        int status = 0;
        // The child ended before it printed an address. It is reaped here, so pid is cleared: its
        // number may soon belong to another process.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

KlasseServer::~KlasseServer() {
    if (pid > 0) {
        // stop gives -1 when the server outlasts its time, and leaves pid set for the kill that
        // follows.
        if (stop(SIGTERM) == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    std::filesystem::remove(stdoutPath);
    std::filesystem::remove(stderrPath);
}

int KlasseServer::stop(int signal, int timeoutMs) {
    // This guard matters: kill with pid -1 would signal every process the user may reach.
    if (pid <= 0) return -1;
    kill(pid, signal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

std::string KlasseServer::printed() const {
    return readFile(stdoutPath);
}
std::string KlasseServer::log() const {
    return readFile(stderrPath);
}

std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> found;
    // A process that is gone gives an empty text and so an empty list.
    std::istringstream children(readFile("/proc/" + std::to_string(parent) + "/task/" +
                                         std::to_string(parent) + "/children"));
    for (pid_t child; children >> child;) found.push_back(child);
    return found;
}

bool waitGone(pid_t pid, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (processState(pid) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace zk::testing
