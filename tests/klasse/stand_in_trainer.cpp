// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the trainer that the server's tests run in its place. The server gives it no
// argument and a fixed environment, so it takes its orders from the keys: it reports every line
// typed as the bytes it got, and some lines are orders:
//   exit N     ends with status N           flood     writes without end
//   env        its arguments, environment, open descriptors, folder and user
//   ignorehup  ignores SIGHUP from now on   big N     writes N bytes of '.', then "big done"
// It reports its pid at the start and its size at the start and at every SIGWINCH.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

namespace {

volatile sig_atomic_t resized = 0;
bool ignoringHangUps = false;

void say(const std::string& text) {
    std::string rest = text + "\r\n";
    while (!rest.empty()) {
        const ssize_t put = write(1, rest.data(), rest.size());
        if (put <= 0) return;
        rest.erase(0, static_cast<std::size_t>(put));
    }
}

void saySize() {
    winsize ws{};
    ioctl(0, TIOCGWINSZ, &ws);
    say("size " + std::to_string(ws.ws_col) + "x" + std::to_string(ws.ws_row));
}

void sayEnvironment(int argc) {
    std::string text = "argc " + std::to_string(argc) + " env";
    for (char** e = environ; *e; ++e) text += std::string(" ") + *e;
    int descriptors = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(dir)) descriptors += entry->d_name[0] != '.';
        closedir(dir);
    }
    char folder[256] = {};
    if (!getcwd(folder, sizeof folder)) folder[0] = '?';
    // The descriptor the listing itself holds is one of them.
    say(text + " fds " + std::to_string(descriptors - 1) + " cwd " + folder + " uid " +
        std::to_string(getuid()));
}

void obey(const std::string& line) {
    static const char* hex = "0123456789abcdef";
    std::string bytes;
    for (unsigned char ch : line) bytes += std::string{' ', hex[ch >> 4], hex[ch & 15]};
    say("line" + bytes);
    if (line.starts_with("exit ")) std::exit(std::atoi(line.c_str() + 5));
    if (line == "ignorehup") {
        signal(SIGHUP, SIG_IGN);
        ignoringHangUps = true;
    }
    if (line == "flood") {
        const std::string row(79, 'x');
        while (true) say(row);
    }
    if (line.starts_with("big ")) {
        say(std::string(static_cast<std::size_t>(std::atol(line.c_str() + 4)), '.'));
        say("big done");
    }
}

}  // namespace

int main(int argc, char**) {
    termios modes{};
    tcgetattr(0, &modes);
    cfmakeraw(&modes);
    tcsetattr(0, TCSANOW, &modes);
    struct sigaction action {};
    action.sa_handler = [](int) { resized = 1; };
    sigaction(SIGWINCH, &action, nullptr);
    // SIGWINCH is taken only inside ppoll: one that came between a look at `resized` and a
    // blocking read would wait there unreported until the next key.
    sigset_t winch, waiting;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    sigprocmask(SIG_BLOCK, &winch, &waiting);
    say("stand-in pid " + std::to_string(getpid()));
    saySize();
    std::string line;
    while (true) {
        pollfd input{0, POLLIN, 0};
        const int ready = ppoll(&input, 1, nullptr, &waiting);
        if (resized) {
            resized = 0;
            saySize();
        }
        if (ready < 0 && errno == EINTR) continue;  // a signal came
        char ch = 0;
        const ssize_t got = ready < 0 ? -1 : read(0, &ch, 1);  // no handler can cut it short
        if (got <= 0) {
            // The terminal was hung up; one that ignores it outlives it, as a stuck program would.
            while (ignoringHangUps) pause();
            return 0;
        }
        if (ch == '\r') {
            obey(line);
            if (line == "env") sayEnvironment(argc);
            line.clear();
        } else {
            line += ch;
        }
    }
}
