// SPDX-License-Identifier: GPL-3.0-or-later
// Arrivals from outside: the stop let through, the coming back to the front, the modes taken and
// given back, the redraw, the ends by signal and Ctrl-Break from outside.
#include "console/arrivals.hpp"

#include "console/ends.hpp"
#include "console/screen.hpp"
#include "console/writer.hpp"

namespace zk {
namespace {

void gather(Arrivals& into, const Arrivals& more) {
    into.interruptEchoed = into.interrupt ? into.interruptEchoed : more.interruptEchoed;
    into.interrupt |= more.interrupt;
    into.stop |= more.stop;
    into.continued |= more.continued;
    into.resized |= more.resized;
    if (into.ending == 0) into.ending = more.ending;
}

bool endsTheProgram(const Arrivals& a) {
    return a.ending != 0 || a.interrupt;
}

// Back from a stop, or continued without one, or at the start: the trainer's modes are taken in
// the terminal's front only. A job in the background stops until it is in front, as a job that
// would change the modes must, unless no shell could continue it. What comes meanwhile is
// gathered, and an end among it is acted on in the modes the shell has.
void comeBack(Console& c, Arrivals& a) {
    gather(a, c.io.arrivals());
    bool inFront = c.io.inFront();
    while (!endsTheProgram(a) && !inFront) {
        finishPiece(c.writer, c.io);  // the shell's report must not land inside a sequence
        c.io.giveModesBack();         // the shell's prompt must not stay in them while stopped
        if (!c.io.stopInBackground()) break;  // an orphaned group: it goes on in the background
        gather(a, c.io.arrivals());
        inFront = c.io.inFront();
    }
    if (!endsTheProgram(a) && inFront) c.io.takeModes();
    gather(a, c.io.arrivals());
    a.continued = false;
}

// Stopped from outside: the shell gets its modes back, then the stop is let through.
void stopHere(Console& c, Arrivals& a) {
    finishPiece(c.writer, c.io);  // the shell's report must not land inside a sequence
    c.io.giveModesBack();
    c.io.letStopThrough();
    a.stop = false;
    comeBack(c, a);
}

}  // namespace

bool actOnArrivals(Console& c) {
    Arrivals a = c.held;
    c.held = {};
    gather(a, c.io.arrivals());
    if (a.ending != 0) endBySignal(c, a.ending);  // a stop must not overtake an end
    const bool drawAnew = a.stop || a.continued || a.resized;
    if (a.stop) stopHere(c, a);
    if (a.continued) comeBack(c, a);
    if (a.ending != 0) endBySignal(c, a.ending);  // came while stopped
    if (a.interrupt) endByBreak(c, a.interruptEchoed);
    if (drawAnew) layRedraw(c.screen, c.io.width(), c.writer.pending);
    return drawAnew;
}

void holdTheTerminal(Console& c) {
    if (c.mode == InputMode::Editing) comeBack(c, c.held);
}

void actOnEndsBeforeTheFirstScreen(Console& c) {
    gather(c.held, c.io.arrivals());
    if (c.held.ending != 0) endBySignal(c, c.held.ending);
    if (c.held.interrupt) endByBreak(c, c.held.interruptEchoed);
}

}  // namespace zk
