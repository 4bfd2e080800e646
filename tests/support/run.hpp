// SPDX-License-Identifier: GPL-3.0-or-later
// Runs code under test until the program it runs ends, on a stack of its own.
//
// The core is built as it ships, without exceptions and without unwind tables, so nothing may
// unwind through it. The scripted end of the program, and a guard that stops a loop that would
// never end, switch back to the test instead and leave the run's stack, with the core's frames
// on it, behind.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace zk::testing {

// Runs `body` until it returns (nothing) or the program ends through endRun (its exit code). A
// runaway guard inside it fails the test and gives nothing too. Runs may nest. What the run's
// frames hold when the program ends is never destroyed, as at a real end: keep what must be
// (SCOPED_TRACE, a lock) outside `body`.
std::optional<int> runUntilEnd(const std::function<void()>& body);

// The scripted exit: ends the innermost run with `code`. Outside a run the test fails and the
// test program ends at once.
[[noreturn]] void endRun(int code);

// A loop that would never end: fails the test with `what` and ends the innermost run with
// nothing (outside a run, the test program).
[[noreturn]] void stopRunaway(std::string_view what);

}  // namespace zk::testing
