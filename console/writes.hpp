// SPDX-License-Identifier: GPL-3.0-or-later
// The writes to the screen's description, which never blocks.
#pragma once

#include <cstddef>
#include <string_view>

namespace zk {

// Writes terminal bytes and gives how many went out, as ConsoleIo::write. A reader that has gone
// (a broken pipe) ends the process there and then as SIGPIPE would, ignored or not, giving the
// modes back first.
std::size_t writeOutput(std::string_view bytes, bool mayWait);

}  // namespace zk
