// SPDX-License-Identifier: GPL-3.0-or-later
// The standard descriptors closed at start, opened on /dev/null.
#include "console/descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zk {

void openClosedStandardDescriptors(bool inputClosed, bool outputClosed) {
    // Opened in order, each takes the lowest free number, its own.
    if (inputClosed) open("/dev/null", O_RDWR | O_NOCTTY);
    if (outputClosed) open("/dev/null", O_RDWR | O_NOCTTY);
    if (fcntl(STDERR_FILENO, F_GETFD) < 0 && errno == EBADF) open("/dev/null", O_RDWR | O_NOCTTY);
}

}  // namespace zk
