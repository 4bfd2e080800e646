// SPDX-License-Identifier: GPL-3.0-or-later
/* The floor for the benchmark: the least a program can do to show the trainer's menu on a
 * terminal. It takes the terminal into raw mode, writes the menu screen in one write, waits for
 * a key, and restores the terminal. With the argument "echo" it echoes every key it reads until
 * Ctrl-C, the least a program with its own echo can do per key. */
#include <string.h>
#include <termios.h>
#include <unistd.h>

static const char menu[] =
    "\x1b[H\x1b[2JZifferkauz 1.0\r\n"
    "-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_\r\n\r\n\r\n"
    "Was m\xc3\xb6"
    "chtest Du trainieren?\r\n\r\n"
    "1. +\r\n2. -\r\n3. :\r\n4. X\r\n5. alles\r\n6. Ende\r\n\r\nDeine Wahl:\r\n";

int main(int argc, char** argv) {
    struct termios saved, raw;
    char key = 0;
    const int echo = argc > 1 && strcmp(argv[1], "echo") == 0;
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return 1;
    raw = saved;
    cfmakeraw(&raw);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
    if (write(STDOUT_FILENO, menu, sizeof menu - 1) < 0) return 1;
    while (read(STDIN_FILENO, &key, 1) == 1 && echo && key != 3) {
        if (write(STDOUT_FILENO, &key, 1) < 0) break;
    }
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    return 0;
}
