// SPDX-License-Identifier: GPL-3.0-or-later
// The keyboard: the keys decoded as they come, the queue of those kept, the Esc's wait.
#include "console/keyboard.hpp"

namespace zk {

bool decodeKeys(Keyboard& k, std::string_view bytes) {
    for (char byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        // Asked before the byte is fed, while the decoder stands as the last byte left it; the end
        // of a CR LF then leaves lineBegun alone.
        const bool crLf = endsCrLf(k.decoder, b);  // it ends nothing more
        const std::size_t before = k.keys.size();
        feedByte(k.decoder, b, k.keys);
        // The size is compared first, so that an Enter queued earlier is not taken for this
        // byte's.
        const bool entered = k.keys.size() > before && k.keys.back().kind == KeyKind::Enter;
        if (entered)
            k.lineBegun = false;
        else if (!crLf)
            k.lineBegun = true;
    }
    return isPending(k.decoder);
}

void beginEscapeWait(Keyboard& k, std::int64_t nowMs) {
    k.pendingSince = nowMs;
}

void inputEnds(Keyboard& k) {
    endPending(k.decoder, k.keys);
    k.ended = true;
}

int escapeWaitLeft(const Keyboard& k, std::int64_t nowMs) {
    if (!isPending(k.decoder)) return -1;
    // Begun at 1000 and asked at 1030, 70 ms are left; a late call gives 0, as -1 means none
    // waits.
    const std::int64_t left = k.pendingSince + kEscapeWaitMs - nowMs;
    return static_cast<int>(left < 0 ? 0 : left);
}

void escapeRanOut(Keyboard& k) {
    endPending(k.decoder, k.keys);
}

bool keyKept(const Keyboard& k) {
    return k.used < k.keys.size();
}

Key takeKey(Keyboard& k) {
    // Needs keyKept to hold; the key stays in the vector until forgetTaken.
    return k.keys[k.used++];
}

void forgetTaken(Keyboard& k) {
    k.keys.clear();
    k.used = 0;
}

bool breakKept(const Keyboard& k) {
    for (std::size_t i = k.used; i < k.keys.size(); ++i)
        if (k.keys[i].kind == KeyKind::Break) return true;
    return false;
}

void limitKept(Keyboard& k) {
    // The newest go: with used 10 and 5000 keys, 4990 wait, so the 894 from index 4106 on are
    // erased.
    if (k.keys.size() - k.used > kMaxQueuedKeys)
        k.keys.erase(k.keys.begin() + static_cast<std::ptrdiff_t>(k.used + kMaxQueuedKeys),
                     k.keys.end());
}

bool endLastLine(Keyboard& k) {
    const bool begun = k.lineBegun;
    // Cleared so that a second call gives false.
    k.lineBegun = false;
    return begun;
}

}  // namespace zk
