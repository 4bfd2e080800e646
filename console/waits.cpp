// SPDX-License-Identifier: GPL-3.0-or-later
// The waits: the output shown, keys read and kept, the pauses and the multiplication wait.
#include "console/waits.hpp"

#include "console/arrivals.hpp"
#include "console/ends.hpp"
#include "console/keyboard.hpp"
#include "console/writer.hpp"

namespace zk {
namespace {

bool typing(const Console& c) {
    return c.mode == InputMode::Editing;
}

// How long the decoder may still wait for the rest of a sequence begun; -1: no wait. A pipe has
// no such wait: its bytes are all there, however late they come.
int escapeLeft(const Console& c) {
    // The clock is read only while a sequence waits for its rest: not for every key.
    if (!typing(c) || !isPending(c.keyboard.decoder)) return -1;
    return escapeWaitLeft(c.keyboard, c.io.nowMs());
}

// A Ctrl-C among the keys kept ends the program at once, also one typed ahead behind the line read
// last; the rest wait for the next read, no more of them than the keyboard keeps.
void keepOrBreak(Console& c) {
    const bool broke = breakKept(c.keyboard);
    limitKept(c.keyboard);
    if (broke) endByBreak(c, false);
}

// Reads what has come, waiting up to `timeoutMs` for it, and decodes it. A terminal's end ends
// the program at once: on a terminal only Enter ends a line, and nothing more can come.
ReadStatus readKeys(Console& c, int timeoutMs) {
    const ReadResult result = c.io.read(timeoutMs);
    if (result.status == ReadStatus::Data) {
        if (decodeKeys(c.keyboard, result.bytes)) beginEscapeWait(c.keyboard, c.io.nowMs());
    } else if (result.status == ReadStatus::Ended) {
        if (typing(c)) endByHangUp(c);
        inputEnds(c.keyboard);
    }
    return result.status;
}

// Keys typed while the terminal takes no output are kept for the next read; a Ctrl-C among them
// ends the program at once, one kept before first, before a hang-up found now. A lone Esc whose
// wait ran out meanwhile is a key of its own, before what came now, as at any other wait.
void takeKeysTypedMeanwhile(Console& c) {
    if (!typing(c) || c.keyboard.ended) return;
    keepOrBreak(c);
    if (escapeLeft(c) == 0) escapeRanOut(c.keyboard);
    readKeys(c, 0);
    keepOrBreak(c);
}

void settle(Console& c) {
    if (actOnArrivals(c)) showOutput(c);
}

}  // namespace

void takeTheTerminal(Console& c) {
    holdTheTerminal(c);
    // The look takes the signals that have come and sees a terminal that has gone; on a pipe the
    // first read does both.
    if (typing(c)) readKeys(c, 0);
    actOnEndsBeforeTheFirstScreen(c);
}

void showOutput(Console& c) {
    while (hasOutput(c.writer)) {
        if (writeOnce(c.writer, c.io) == Written::Whole) continue;
        takeKeysTypedMeanwhile(c);
        actOnArrivals(c);
    }
}

ReadStatus waitForKeys(Console& c, int timeoutMs) {
    showOutput(c);
    const int escape = escapeLeft(c);
    const bool escapeFirst = escape >= 0 && (timeoutMs < 0 || escape <= timeoutMs);
    const ReadStatus status = readKeys(c, escapeFirst ? escape : timeoutMs);
    settle(c);
    if (status == ReadStatus::TimedOut && escapeFirst) escapeRanOut(c.keyboard);
    return status;
}

void announceRead(Console& c, ReadPlace place) {
    c.coming = place;
}

void glanceAtKeys(Console& c) {
    // Only a terminal's keys are watched; a pipe's wait for its next line.
    if (!typing(c) || c.keyboard.ended) {
        showOutput(c);
        c.io.glance();
        settle(c);
        return;
    }
    keepOrBreak(c);
    waitForKeys(c, 0);
    keepOrBreak(c);
}

void pauseUntil(Console& c, std::int64_t wakeNs, std::int64_t readNs) {
    const bool keys = typing(c) && !c.keyboard.ended;
    if (keys) keepOrBreak(c);  // a Ctrl-C typed ahead ends it before it sleeps
    showOutput(c);
    while (c.io.sleepUntil && c.io.sleepUntil(wakeNs, readNs, keys)) {
        // The sleep does not end for a lone Esc's wait: one that ran out meanwhile is a key of its
        // own, before what came now.
        if (escapeLeft(c) == 0) escapeRanOut(c.keyboard);
        glanceAtKeys(c);
    }
}

}  // namespace zk
