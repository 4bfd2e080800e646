// SPDX-License-Identifier: GPL-3.0-or-later
// The output the terminal has not taken yet, and the piece a write cut short.
//
// It holds: `cut`, the rest of the one piece a write cut short, goes out before `pending`, so that
// the terminal never takes what follows as part of that piece; the two together are all that was
// written and not yet shown, each byte once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "console/io.hpp"

namespace zk {

struct Writer {
    std::string pending{};
    std::string cut{};
};

// How far a cut before the byte at `at` must be finished: to the end of the piece of terminal
// output it falls inside (a CSI sequence, every sequence the console writes being one,
// console/sequences.hpp; another ESC and its byte; a UTF-8 character; a CR LF pair), or `at`
// itself where it falls between two pieces.
std::size_t endOfCutPiece(std::string_view bytes, std::size_t at);

bool hasOutput(const Writer& writer);

enum class Written {
    Whole,     // all that was to go went out
    CutShort,  // a signal came, or keys were typed, while the terminal took nothing
};

// One write of the cut piece's rest, or else of all that is pending, which may wait for the
// terminal; cut short, the caller acts on what came first.
Written writeOnce(Writer& writer, const ConsoleIo& io);

// The piece a cut left, as far as the terminal takes it within a moment; what it does not take
// stays, to go first when the terminal takes output again.
void finishPiece(Writer& writer, const ConsoleIo& io);

// An end's write: all that is still to go, then `last`, as far as the terminal takes it within a
// moment, so that a terminal that reads nothing holds no end.
void writeLast(Writer& writer, const ConsoleIo& io, std::string_view last);

}  // namespace zk
