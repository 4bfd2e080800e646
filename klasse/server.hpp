// SPDX-License-Identifier: GPL-3.0-or-later
// The server's loop: what the program's entry runs.
#pragma once

#include "klasse/options.hpp"

namespace zk {

// Serves until SIGTERM, SIGINT or SIGHUP has ended every trainer; gives the exit code.
int runServer(const Options& options);

}  // namespace zk
