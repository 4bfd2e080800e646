// SPDX-License-Identifier: GPL-3.0-or-later
// The multiplication wait's alarm: a sleep until a time of the wall clock, which a set of that
// clock ends too.
#pragma once

#include <cstdint>

namespace zk {

// Sleeps until the wall clock reads `wakeNs`, or until it is set, also since it read `readNs`,
// as ConsoleIo::sleepUntil; a signal ends it, and so, with `keys`, does input.
bool sleepUntil(std::int64_t wakeNs, std::int64_t readNs, bool keys);

}  // namespace zk
