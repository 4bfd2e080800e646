// SPDX-License-Identifier: GPL-3.0-or-later
// The console as its users are told it behaves, written down plainly a second time: a model that
// runs a case's program against what comes from outside and says what the screen shows at each
// arrival, what each read gives, and how the program ends. It knows nothing of the console's
// code; it shares only the world's rules with the fake terminal (what reaches the program, and
// when).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/console_case.hpp"
#include "support/fake_terminal.hpp"

namespace zk::testing {

struct Expected {
    std::vector<std::string> results;         // each read's line, or its number as text
    std::map<std::size_t, Snapshot> screens;  // at arrivals that came to a waiting program, where
                                              // the screen is known
    std::vector<std::size_t> settled;         // every arrival that came to a waiting program
    ProgramEnd end;
    std::optional<Snapshot> finalScreen;  // where the end leaves it known
};

Expected expectedOf(const Case& c);

}  // namespace zk::testing
