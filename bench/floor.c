// SPDX-License-Identifier: GPL-3.0-or-later
/* The floor for the benchmark: the least a program can do to show the trainer's menu on a
 * terminal. It takes the terminal into raw mode, writes the menu screen in one write, waits for
 * a key, and restores the terminal. With the argument "echo" it echoes every key it reads until
 * Ctrl-C, the least a program with its own echo can do per key. With "echo-wait" it also waits
 * before each read as a program must that watches signals without a race: in an epoll set of the
 * keys (edge-triggered) and a signal descriptor. */
#include <signal.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

static const char menu[] =
    "\x1b[H\x1b[2JZifferkauz 1.0\r\n"
    "-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_\r\n\r\n\r\n"
    "Was m\xc3\xb6"
    "chtest Du trainieren?\r\n\r\n"
    "1. +\r\n2. -\r\n3. :\r\n4. X\r\n5. alles\r\n6. Ende\r\n\r\nDeine Wahl:\r\n";

/* Raw mode as cfmakeraw sets it, by hand: the C library's cfmakeraw lies among code and data
 * that the trainer never touches, and mapping them in would raise the floor's memory above the
 * least a program needs. */
static void makeRaw(struct termios* t) {
    t->c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t->c_oflag &= ~(tcflag_t)OPOST;
    t->c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t->c_cflag &= ~(tcflag_t)(CSIZE | PARENB);
    t->c_cflag |= CS8;
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
}

/* The wait before a read: 1 when a key has come. */
static int waitForKey(int set) {
    struct epoll_event ready[2];
    return set < 0 || epoll_wait(set, ready, 2, -1) > 0;
}

/* An epoll set of the keys and a descriptor for SIGINT, blocked. */
static int watchKeysAndSignals(void) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigprocmask(SIG_BLOCK, &signals, NULL);
    const int set = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event keys = {.events = EPOLLIN | EPOLLET, .data.fd = STDIN_FILENO};
    struct epoll_event signal = {.events = EPOLLIN, .data.fd = signalfd(-1, &signals, SFD_CLOEXEC)};
    epoll_ctl(set, EPOLL_CTL_ADD, STDIN_FILENO, &keys);
    epoll_ctl(set, EPOLL_CTL_ADD, signal.data.fd, &signal);
    return set;
}

int main(int argc, char** argv) {
    struct termios saved, raw;
    char key = 0;
    const int wait = argc > 1 && strcmp(argv[1], "echo-wait") == 0;
    const int echo = wait || (argc > 1 && strcmp(argv[1], "echo") == 0);
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return 1;
    raw = saved;
    makeRaw(&raw);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
    if (write(STDOUT_FILENO, menu, sizeof menu - 1) < 0) return 1;
    const int set = wait ? watchKeysAndSignals() : -1;
    while (waitForKey(set) && read(STDIN_FILENO, &key, 1) == 1 && echo && key != 3) {
        if (write(STDOUT_FILENO, &key, 1) < 0) break;
    }
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    return 0;
}
