// SPDX-License-Identifier: GPL-3.0-or-later
// The trainer fed through a pipe: no terminal, each input line a typed line.
#pragma once

#include <cstdio>
#include <string>

#include "support/process.hpp"

namespace zk::testing {

struct PipeRun {
    std::string output;
    int exitCode = -1;
};

// Feeds `input` to the trainer's standard input; `timeout` ends a run that hangs.
inline PipeRun runPiped(const std::string& input) {
    const std::string file = inputFile("pipe", input);
    int status = 0;
    PipeRun run;
    run.output = runCommand(
        {"sh", "-c", "cat \"$1\" | timeout 10 \"$2\"", "sh", file, trainerPath()}, &status);
    run.exitCode = exitCodeOf(status);
    std::remove(file.c_str());
    return run;
}

}  // namespace zk::testing
