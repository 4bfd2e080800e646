// SPDX-License-Identifier: GPL-3.0-or-later
// The output's own description, opened as /dev/tty or through /proc/self/fd/1.
#include "console/output_description.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace zk {
namespace {

struct OutputDescription {
    int fd = STDOUT_FILENO;  // a non-blocking description of its own, where there is one
};
OutputDescription gOutput;

}  // namespace

// Only for terminals and pipes: a file opened anew would be written from its start, and a pseudo-
// terminal's master opened anew is a new terminal. The kernel names the terminal behind a
// descriptor (TIOCGDEV) and tells a pipe by its size; no fstat, whose C library wrapper alone
// loads some 40 kB more of that library.
void openOutputDescription(bool outputIsTerminal) {
    unsigned int device = 0;
    if (outputIsTerminal && ioctl(STDOUT_FILENO, TIOCGDEV, &device) == 0) {
        // Mostly the controlling terminal: opened by its name, which is quicker than through
        // /proc. A master is never one.
        const int tty = open("/dev/tty", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        unsigned int controlling = 0;
        if (tty >= 0 && ioctl(tty, TIOCGDEV, &controlling) == 0 && controlling == device) {
            gOutput.fd = tty;
            return;
        }
        if (tty >= 0) close(tty);
    }
    unsigned int ptyNumber = 0;
    const bool master = ioctl(STDOUT_FILENO, TIOCGPTN, &ptyNumber) == 0;
    const bool pipe = fcntl(STDOUT_FILENO, F_GETPIPE_SZ) >= 0;
    if (!(pipe || (outputIsTerminal && !master))) return;
    const int fd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) gOutput.fd = fd;
}

int outputDescriptor() {
    return gOutput.fd;
}

}  // namespace zk
