// SPDX-License-Identifier: GPL-3.0-or-later
// The keys as they come from the keys' side: decoded as they arrive, and kept in order until the
// reads take them; the wait after a lone Esc, on a steady clock the caller reads.
//
// It holds: `keys` from `used` on are decoded and not taken yet; the decoder holds at most the
// start of one sequence, begun at `pendingSince`; `lineBegun` says whether bytes have come since
// the last line end; `ended` once the input has ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "console/keys.hpp"

namespace zk {

constexpr int kEscapeWaitMs = 100;  // how long a lone Esc waits for the rest of a sequence
constexpr std::size_t kMaxQueuedKeys = 4096;  // keys kept while the program is busy

struct Keyboard {
    KeyDecoder decoder{};
    std::vector<Key> keys{};
    std::size_t used = 0;
    std::int64_t pendingSince = 0;
    bool lineBegun = false;
    bool ended = false;
};

// Decodes bytes as they arrive. True when a sequence waits for its rest after them: the caller
// notes when its wait began (beginEscapeWait), reading the clock only then.
bool decodeKeys(Keyboard& keyboard, std::string_view bytes);
void beginEscapeWait(Keyboard& keyboard, std::int64_t nowMs);
// The input has ended: a sequence begun is decided as it stands.
void inputEnds(Keyboard& keyboard);

// How long the decoder may still wait for the rest of a sequence begun; -1: none waits.
int escapeWaitLeft(const Keyboard& keyboard, std::int64_t nowMs);
// Nothing followed in time: a lone Esc is a key of its own, a sequence begun is dropped.
void escapeRanOut(Keyboard& keyboard);

bool keyKept(const Keyboard& keyboard);
Key takeKey(Keyboard& keyboard);
// All kept keys are taken: the queue starts afresh.
void forgetTaken(Keyboard& keyboard);

// A Ctrl-C among the keys kept: it ends the program, whatever waits before it.
bool breakKept(const Keyboard& keyboard);
// No more than kMaxQueuedKeys are kept, so that a huge paste cannot pile up in memory.
void limitKept(Keyboard& keyboard);

// The input has ended: the line begun since the last line end, if any, ends here (a pipe's last
// line without a line end, which counts once). True when there was one.
bool endLastLine(Keyboard& keyboard);

}  // namespace zk
