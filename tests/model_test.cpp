// SPDX-License-Identifier: GPL-3.0-or-later
// The console crossed by its model: generated programs meet generated keys, signals, stops and
// continues with or without the front, resizes, writes the terminal holds, hang-ups and clock
// sets, in any order; after every arrival the screen, and at the end each read and how the
// program ended, must be what the model says. A failing case shrinks to the shortest one and is
// printed as steps a person can follow.
//   ZK_MODEL_CASES=100000 (how many cases; 2000 unless set), ZK_MODEL_SEED=n (those cases again).
#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>

#include "console/console.hpp"
#include "console/keys.hpp"
#include "support/console_case.hpp"
#include "support/console_model.hpp"
#include "support/fake_terminal.hpp"
#include "support/run.hpp"

namespace zk::testing {

// Stands outside the unnamed namespace so that RapidCheck can find it by the argument's type. It
// shows the normalized case because that is the one `crossed` runs; the steps printed are then the
// steps taken.
void showValue(const Case& c, std::ostream& os) {
    os << "\n" << describe(normalized(c));
}

namespace {

// ---- What a case is made of.

TypedKey key(KeyClass cls, std::string bytes, const char* name, unsigned char ch = 0) {
    // `ch` stays 0 for keys that type no character. The fourth value is false for every key made
    // here; Esc alone has true and is therefore written out by hand in the table below.
    return {cls, ch, std::move(bytes), false, name};
}

// The keys a case types, in groups: every kind of key, and the ways a sequence is cut off.
struct KeyGroups {
    std::vector<TypedKey> digits, chars, enters, editing, ignored, cutOff;
};

const KeyGroups& keyGroups() {
    // Built once and kept for the whole run. For characters outside ASCII, `bytes` holds the UTF-8
    // the keyboard sends and `ch` the single code page byte: ä is sent as C3 A4 and stands for 84.
    // Keys in `cutOff` carry the class of their last byte, the one that ends the sequence.
    static const KeyGroups groups = {
        .digits =
            [] {
                std::vector<TypedKey> keys;
                static const char* names[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
                for (int d = 0; d < 10; ++d)
                    keys.push_back(key(KeyClass::Char, std::string(1, char('0' + d)), names[d],
                                       static_cast<unsigned char>('0' + d)));
                return keys;
            }(),
        .chars =
            {
                key(KeyClass::Char, "a", "a", 'a'),
                key(KeyClass::Char, "x", "x", 'x'),
                key(KeyClass::Char, " ", "space", ' '),
                key(KeyClass::Char, "+", "+", '+'),
                key(KeyClass::Char, "-", "-", '-'),
                key(KeyClass::Char, "$", "$", '$'),
                key(KeyClass::Char, "f", "f", 'f'),
                key(KeyClass::Char, "\xc3\xa4", "ä", 0x84),
                key(KeyClass::Char, "\xc3\xb6", "ö", 0x94),
                key(KeyClass::Char, "\xc3\x9f", "ß", 0xE1),
                key(KeyClass::Char, "\xc3\x84", "Ä", 0x8E),
            },
        .enters = {key(KeyClass::Enter, "\r", "Enter"), key(KeyClass::Enter, "\n", "LF"),
                   key(KeyClass::Enter, "\r\n", "CR LF")},
        .editing = {key(KeyClass::EraseChar, "\x7f", "Backspace"),
                    key(KeyClass::EraseChar, "\x08", "Ctrl-H"),
                    key(KeyClass::EraseChar, "\x13", "Ctrl-S"),
                    key(KeyClass::EraseLine, "\x01", "Ctrl-A"),
                    {KeyClass::EraseLine, 0, "\x1b", true, "Esc"},
                    key(KeyClass::RecallOne, "\x04", "Ctrl-D"),
                    key(KeyClass::RecallAll, "\x06", "Ctrl-F")},
        .ignored =
            {
                key(KeyClass::Ignored, std::string(1, '\0'), "NUL"),
                key(KeyClass::Ignored, "\x02", "Ctrl-B"),
                key(KeyClass::Ignored, "\x09", "Tab"),
                key(KeyClass::Ignored, "\x0f", "Ctrl-O"),
                key(KeyClass::Ignored, "\x15", "Ctrl-U"),
                key(KeyClass::Ignored, "\x1a", "Ctrl-Z"),
                key(KeyClass::Ignored, "\x1d", "Ctrl-]"),
                key(KeyClass::Ignored, "\x1f", "Ctrl-_"),
                key(KeyClass::Ignored, "\x1b[A", "Up"),
                key(KeyClass::Ignored, "\x1b[1;5C", "Ctrl-Right"),
                key(KeyClass::Ignored, "\x1b[15~", "F5"),
                key(KeyClass::Ignored, "\x1bOP", "F1"),
                key(KeyClass::Ignored, "\x1bOM", "the keypad's Enter (ESC O M)"),
                key(KeyClass::Ignored, "\x1b[[A", "F1 of the console"),
                key(KeyClass::Ignored, "\x1b]0;Titel\x07", "a title string"),
                key(KeyClass::Ignored, "\x1b]0;x\x1b\\", "a title string ended by ESC \\"),
                key(KeyClass::Ignored, "\x1bP1$r\x1b\\", "a device control string (ESC P)"),
                key(KeyClass::Ignored, "\x1bXtext\x1b\\", "a string (ESC X)"),
                key(KeyClass::Ignored, "\x1b^pm\x07", "a privacy message (ESC ^)"),
                key(KeyClass::Ignored, "\x1b_apc\x1b\\", "an application command (ESC _)"),
                key(KeyClass::Ignored, "\x1b(B", "ESC ( B"),
                key(KeyClass::Ignored, "\xe2\x82\xac", "€ (not in the code page)"),
                key(KeyClass::Ignored, "\xc3", "a broken UTF-8 lead"),
                key(KeyClass::Ignored, "\xff", "the byte FF"),
            },
        // A control byte inside a sequence or a control string ends it and is the key it is.
        .cutOff = {
            key(KeyClass::Break, "\x1b]0;Ti\x03", "a title string cut off by Ctrl-C"),
            key(KeyClass::Break, "\x1bXte\x03", "ESC X cut off by Ctrl-C"),
            key(KeyClass::Enter, "\x1bPq\r", "ESC P cut off by Enter"),
            key(KeyClass::Break, "\x1b[1;\x03", "ESC [ 1 ; cut off by Ctrl-C"),
            key(KeyClass::EraseLine, "\x1b[2\x01", "ESC [ 2 cut off by Ctrl-A"),
            key(KeyClass::RecallOne, "\x1bO\x04", "ESC O cut off by Ctrl-D"),
            key(KeyClass::Enter, "\x1b[\r", "ESC [ cut off by Enter"),
        }};
    return groups;
}

rc::Gen<TypedKey> genKey() {
    const KeyGroups& g = keyGroups();
    // The weights add up to 77, so a digit comes in about 39 of 100 draws and a lone Ctrl-C in
    // about 4. Ctrl-C can also come from `cutOff`.
    return rc::gen::weightedOneOf<TypedKey>({
        {30, rc::gen::elementOf(g.digits)},
        {2, rc::gen::elementOf(g.cutOff)},
        {10, rc::gen::elementOf(g.chars)},
        {14, rc::gen::elementOf(g.enters)},
        {12, rc::gen::elementOf(g.editing)},
        {3, rc::gen::just(key(KeyClass::Break, "\x03", "Ctrl-C"))},
        {6, rc::gen::elementOf(g.ignored)},
    });
}

rc::Gen<int> genGap() {
    // The weights add up to 100 and read as percentages: a quarter of the gaps are 0 ms, a third
    // or so are 5 seconds.
    return rc::gen::weightedElement<int>({{25, 0}, {20, 30}, {20, 300}, {35, 5000}});
}

rc::Gen<int> genWidth() {
    // The weights add up to 12, so one case in three has 80 columns. 27 and 28 are neighbours on
    // purpose of the table: a change between them is a single column.
    return rc::gen::weightedElement<int>(
        {{4, 80}, {1, 100}, {2, 60}, {2, 40}, {1, 28}, {1, 27}, {1, 20}});
}

rc::Gen<Event> genKeys() {
    return rc::gen::exec([] {
        Event e;
        e.kind = EventKind::Keys;
        e.gapMs = *genGap();
        // The fixed size of 8 bounds the run, whatever size RapidCheck has reached; nonEmpty rules
        // out an event without keys.
        e.keys = *rc::gen::resize(
            8, rc::gen::nonEmpty(rc::gen::container<std::vector<TypedKey>>(genKey())));
        // Counts bytes, not keys, since a cut may fall in the middle of a key.
        int offset = 0;
        for (const TypedKey& k : e.keys) {
            const int end = offset + static_cast<int>(k.bytes.size());
            // In 3 of 10 keys of several bytes the key is torn apart. inRange leaves out its upper
            // end, so the cut lies strictly inside: a key of 3 bytes at offset 4 is cut at 5 or 6.
            if (k.bytes.size() > 1 && *rc::gen::inRange(0, 10) < 3) {
                e.cuts.push_back(offset + *rc::gen::inRange(1, static_cast<int>(k.bytes.size())));
                e.cutGaps.push_back(30);
            }
            // In 2 of 10 keys a cut follows the key. It comes after a cut inside the same key and
            // before any in the next, so `cuts` stays in rising order, with one entry in `cutGaps`
            // for each.
            if (*rc::gen::inRange(0, 10) < 2) {
                e.cuts.push_back(end);
                e.cutGaps.push_back(*genGap());
            }
            offset = end;
        }
        return e;
    });
}

// A long run typed at once: a number of up to 14 characters and past them, or a line up to the
// editor's 126 characters and past them.
rc::Gen<Event> genLongKeys() {
    return rc::gen::exec([] {
        Event e;
        e.kind = EventKind::Keys;
        e.gapMs = *genGap();
        // The lengths lie just below, at and above the two limits, 14 and 126, and well past them.
        const int length =
            *rc::gen::elementOf(std::vector<int>{13, 14, 15, 60, 125, 126, 127, 140});
        const std::string lead = *rc::gen::elementOf(std::vector<std::string>{"", "+", "-", "$"});
        if (!lead.empty()) e.keys.push_back(key(KeyClass::Char, lead, "sign", lead[0]));
        // After "$" the digit is the hexadecimal F; otherwise it is 0, 1 or 9.
        const char digit =
            lead == "$" ? 'F' : *rc::gen::elementOf(std::vector<char>{'0', '1', '9'});
        static const char* names[] = {"F", "0", "1", "9"};
        const char* name = names[digit == 'F' ? 0 : digit == '0' ? 1 : digit == '1' ? 2 : 3];
        // A sign counts towards the length: "+" with 14 gives the sign and 13 digits. The Enter
        // below comes on top of it.
        while (static_cast<int>(e.keys.size()) < length)
            e.keys.push_back(key(KeyClass::Char, std::string(1, digit), name,
                                 static_cast<unsigned char>(digit)));
        if (*rc::gen::inRange(0, 10) < 7) e.keys.push_back(key(KeyClass::Enter, "\r", "Enter"));
        if (*rc::gen::inRange(0, 10) < 3) {
            // Each key here is one byte, so the number of keys serves as the number of bytes. With
            // at least 13 of them the range is never empty.
            e.cuts.push_back(*rc::gen::inRange(1, static_cast<int>(e.keys.size())));
            e.cutGaps.push_back(*genGap());
        }
        return e;
    });
}

rc::Gen<Event> genEvent() {
    // For the kinds that need nothing but a gap; the other fields keep what an Event starts with.
    const auto simple = [](EventKind kind) {
        return rc::gen::map(genGap(), [kind](int gap) {
            Event e;
            e.kind = kind;
            e.gapMs = gap;
            return e;
        });
    };
    // The weights add up to 98, and the two kinds of typing have 53 of them, so a little over half
    // of the events are keys.
    return rc::gen::weightedOneOf<Event>({
        {50, genKeys()},
        {3, genLongKeys()},
        {7, rc::gen::exec([] {
             Event e;
             e.kind = EventKind::Signal;
             e.gapMs = *genGap();
             // The weights add up to 94; Int has 30, close to a third of the signals.
             e.signal = *rc::gen::weightedElement<SignalKind>({{30, SignalKind::Int},
                                                               {10, SignalKind::IntTyped},
                                                               {12, SignalKind::Term},
                                                               {8, SignalKind::Quit},
                                                               {8, SignalKind::Usr1},
                                                               {10, SignalKind::Hup},
                                                               {4, SignalKind::Alrm},
                                                               {12, SignalKind::Winch}});
             return e;
         })},
        {6, simple(EventKind::Stop)},
        {6, rc::gen::exec([] {
             Event e;
             e.kind = EventKind::Continue;
             e.gapMs = *genGap();
             // The weights add up to 100: 60 continue with the trainer in front, 25 with the
             // shell, 15 with the front left as it was.
             e.front = *rc::gen::weightedElement<Front>(
                 {{60, Front::Trainer}, {25, Front::Shell}, {15, Front::Same}});
             return e;
         })},
        {3, simple(EventKind::ShellTakesFront)},
        {2, rc::gen::map(genGap(),
                         [](int gap) {
                             Event e;
                             e.kind = EventKind::ShellWrites;
                             e.gapMs = gap;
                             // The leading CR LF starts a new row, and the text ends without one,
                             // so the cursor is left behind the "$ ".
                             e.text = "\r\n[1]+  Stopped                 zifferkauz\r\n$ ";
                             return e;
                         })},
        {6, rc::gen::exec([] {
             Event e;
             e.kind = EventKind::Resize;
             e.gapMs = *genGap();
             e.width = *genWidth();
             // In 2 of 10 the width changes with this false.
             e.signalled = *rc::gen::inRange(0, 10) < 8;
             return e;
         })},
        {5, rc::gen::exec([] {
             Event e;
             e.kind = EventKind::Hold;
             e.gapMs = *genGap();
             // 0 to 6, since the upper end is left out; 0 is a budget with nothing in it.
             e.budget = *rc::gen::inRange(0, 7);
             return e;
         })},
        {6, simple(EventKind::Release)},
        {2, simple(EventKind::HangUp)},
        {2, rc::gen::exec([] {
             Event e;
             e.kind = EventKind::ClockSet;
             e.gapMs = *genGap();
             // In milliseconds: an hour or 5 seconds, back or forward.
             e.deltaMs = *rc::gen::elementOf(std::vector<int>{-3600000, -5000, 5000, 3600000});
             return e;
         })},
    });
}

rc::Gen<std::string> genText() {
    // Single bytes of the code page, not UTF-8, as the program's own text has them: 84 here is the
    // ä that a key sends as C3 A4. Texts grow to 90 characters, enough to run past the edge of
    // every width but 100.
    static const std::vector<char> alphabet = {'a',    'e',    'n',    ' ',    'W',    '1',
                                               '7',    ':',    '-',    '_',    '(',    ')',
                                               '\x84', '\x94', '\x81', '\xe1', '\x8e', '\x9a'};
    return rc::gen::resize(90, rc::gen::container<std::string>(rc::gen::elementOf(alphabet)));
}

rc::Gen<ReadPlace> genPlace() {
    // The weights add up to 11. The second value is the number that goes with the place; only the
    // Answer places have one other than 0.
    return rc::gen::weightedElement<ReadPlace>({{3, {ReadSite::MenuChoice, 0}},
                                                {2, {ReadSite::DrillLimit, 0}},
                                                {3, {ReadSite::Answer, 1}},
                                                {2, {ReadSite::Answer, 6}},
                                                {1, {ReadSite::ClosingPrompt, 0}}});
}

rc::Gen<Step> genStep() {
    // The weights add up to 88. End has 3, so most programs get through several steps before one
    // comes up, and many have none at all.
    return rc::gen::weightedOneOf<Step>({
        {30, rc::gen::exec([] {
             Step s;
             s.kind = StepKind::Screen;
             s.clear = *rc::gen::inRange(0, 10) < 8;
             // At most 4 lines, and possibly none, so a Screen step may only clear or do nothing.
             s.lines = *rc::gen::resize(4, rc::gen::container<std::vector<std::string>>(genText()));
             return s;
         })},
        {20,
         rc::gen::map(genPlace(),
                      [](ReadPlace p) { return Step{.kind = StepKind::ReadLine, .place = p}; })},
        {15,
         rc::gen::map(genPlace(),
                      [](ReadPlace p) { return Step{.kind = StepKind::ReadNumber, .place = p}; })},
        {10, rc::gen::just(Step{.kind = StepKind::Glance})},
        {10, rc::gen::exec([] {
             // The number runs from 1 to 6, as 7 is left out.
             return Step{
                 .kind = StepKind::PauseUntil,
                 .place = {ReadSite::Answer, static_cast<std::uint16_t>(*rc::gen::inRange(1, 7))},
                 .ms = *rc::gen::elementOf(std::vector<int>{100, 1000, 30000})};
         })},
        {3, rc::gen::map(rc::gen::elementOf(std::vector<int>{0, 106}),
                         [](int code) { return Step{.kind = StepKind::End, .code = code}; })},
    });
}

// A stop and a signal that ends the program at the same moment, in either order: the end must win
// whichever came first.
void insertStopBesideAnEnd(std::vector<Event>& events) {
    Event ending;
    ending.kind = EventKind::Signal;
    ending.gapMs = *genGap();
    ending.signal = *rc::gen::elementOf(
        std::vector<SignalKind>{SignalKind::Term, SignalKind::Hup, SignalKind::Quit});
    Event stop;
    stop.kind = EventKind::Stop;
    const bool stopFirst = *rc::gen::arbitrary<bool>();
    // Whichever event comes first must carry the drawn gap. With the stop first, the two gaps
    // change places; otherwise the ending's gap is swapped with itself and nothing changes.
    std::swap(ending.gapMs, stopFirst ? stop.gapMs : ending.gapMs);
    // The end of the list is a possible place too, hence the + 1; it also makes the range valid
    // for an empty list.
    const auto at =
        static_cast<std::ptrdiff_t>(*rc::gen::inRange<std::size_t>(0, events.size() + 1));
    events.insert(events.begin() + at, stopFirst ? stop : ending);
    // begin() is asked for again because the first insert may have moved the events to new memory.
    events.insert(events.begin() + at + 1, stopFirst ? ending : stop);
}

rc::Gen<Case> genCase() {
    return rc::gen::exec([] {
        Case c;
        World& w = c.world;
        // 85 cases in 100 edit the line by key, the rest read whole lines.
        w.mode = *rc::gen::inRange(0, 100) < 85 ? InputMode::Editing : InputMode::Lines;
        w.carriageReturn = *rc::gen::inRange(0, 10) < 8;
        w.width = *genWidth();
        w.hangUpSignals = *rc::gen::inRange(0, 10) < 7;
        w.hangUpSignalFirst = *rc::gen::arbitrary<bool>();
        w.orphaned = *rc::gen::inRange(0, 10) < 1;
        w.terminalEchoesInterrupt = *rc::gen::arbitrary<bool>();
        w.startsBehind = *rc::gen::inRange(0, 10) < 1;
        w.interruptIgnored = *rc::gen::inRange(0, 10) < 1;
        // One case in ten gets a budget of 0 to 6 here; the others carry -1, which no draw can
        // give.
        w.heldAtStart = *rc::gen::inRange(0, 10) < 1 ? *rc::gen::inRange(0, 7) : -1;
        // The sizes are fixed, so even the first cases of a run can have up to 12 steps and 30
        // events.
        c.steps = *rc::gen::resize(12, rc::gen::container<std::vector<Step>>(genStep()));
        c.events = *rc::gen::resize(30, rc::gen::container<std::vector<Event>>(genEvent()));
        if (*rc::gen::inRange(0, 10) < 2) insertStopBesideAnEnd(c.events);
        return c;
    });
}

// ---- The console, run on the case.

struct Outcome {
    std::vector<std::string> results;
    FakeTerminal fake;
    explicit Outcome(const Case& c) : fake(c) {}
};

// Each read adds its result as text in the order of the steps, so `results` can be compared with
// the model's list entry by entry.
void perform(Console& console, FakeTerminal& fake, const Step& step,
             std::vector<std::string>& results) {
    switch (step.kind) {
        case StepKind::Screen:
            if (step.clear) clearScreen(console);
            for (const std::string& line : step.lines) {
                writeText(console, line);
                endLine(console);
            }
            return;
        case StepKind::ReadLine:
            results.push_back(readLine(console, step.place));
            return;
        case StepKind::ReadNumber:
            results.push_back(std::to_string(readNumber(console, step.place)));
            return;
        case StepKind::Glance:
            glanceAtKeys(console);
            return;
        case StepKind::PauseUntil: {
            announceRead(console, step.place);
            // The clock is read once and used for both values. The pause is thus exactly `ms` long
            // by these two, even if the case sets the clock around it: 1000 ms becomes 1000000000
            // ns.
            const std::int64_t readMs = fake.wallMs();
            pauseUntil(console, (readMs + step.ms) * 1000000, readMs * 1000000);
            return;
        }
        case StepKind::End:
            endProgram(console, step.code);
    }
}

void runConsole(const Case& c, Outcome& out) {
    Console console = makeConsole(out.fake.io(), c.world.mode, c.world.carriageReturn);
    // The steps run inside runUntilEnd because the program may end in the middle of any of them.
    // `out` is held by reference, so the reads finished before that are kept.
    runUntilEnd([&] {
        // Comes before the first step, so that the steps find the terminal already taken.
        takeTheTerminal(console);
        for (const Step& step : c.steps) perform(console, out.fake, step, out.results);
    });
}

// `code` is read according to `how`: an exit code for Exit, a signal's number for Signal, and
// nothing for Killed.
std::string what(const ProgramEnd& e) {
    switch (e.how) {
        case ProgramEnd::How::Exit:
            return "exit code " + std::to_string(e.code);
        case ProgramEnd::How::Signal:
            return std::string("signal ") + strsignal(e.code);
        case ProgramEnd::How::Killed:
            return "killed while nothing could come";
    }
    return "";
}

std::string arrivalName(const Case& c, std::size_t index) {
    // The arrivals point into `c.events`, so `c` must be the very case they were made from; the
    // subtraction below that gives the event's number relies on it.
    const std::vector<Incoming> arrivals = arrivalsOf(c);
    if (index >= arrivals.size() || arrivals[index].event == nullptr) return "the case's end";
    const Event* e = arrivals[index].event;
    std::size_t chunk = 0;
    // Arrivals of one event stand side by side, so the ones before this with the same event give
    // its chunk. If arrivals 4, 5 and 6 belong to event 3, index 6 counts back two and is named
    // "event 3, chunk 3".
    for (std::size_t i = index; i > 0 && arrivals[i - 1].event == e; --i) ++chunk;
    return "event " + std::to_string(e - c.events.data() + 1) +
           (e->kind == EventKind::Keys ? ", chunk " + std::to_string(chunk + 1) : "");
}

// What the console did otherwise than the model says, or nothing.
std::string differences(const Case& c, const Expected& want, const Outcome& got) {
    std::ostringstream out;
    const FakeTerminal& fake = got.fake;
    if (!fake.spin.empty()) out << "The console " << fake.spin << ".\n";
    for (const std::string& v : fake.violations) out << "The program " << v << ".\n";
    // An end that never came is told apart from a wrong one, and `end` is only looked into once it
    // is known to be there.
    if (!fake.end)
        out << "The program did not end.\n";
    else if (!(*fake.end == want.end))
        out << "It ended by " << what(*fake.end) << ", not by " << what(want.end) << ".\n";
    if (got.results != want.results) {
        out << "The reads gave:";
        for (const auto& r : got.results) out << " \"" << r << "\"";
        out << "\n  where they should give:";
        for (const auto& r : want.results) out << " \"" << r << "\"";
        out << "\n";
    }
    // Only the numbers of the arrivals the program was found waiting at, without their screens.
    std::vector<std::size_t> settled;
    for (const auto& [index, screen] : fake.settled) settled.push_back(index);
    // Screens are compared only when both lists agree. Otherwise an index the model names could be
    // absent from `fake.settled`, and `at` would throw.
    if (settled != want.settled) {
        // Finds the first place where the lists part. If the model's list is the shorter and
        // agrees up to its end, the extra arrival is taken from the console's list.
        std::size_t i = 0;
        while (i < settled.size() && i < want.settled.size() && settled[i] == want.settled[i]) ++i;
        out << "The program was not where it should be waiting when "
            << arrivalName(c, i < want.settled.size() ? want.settled[i] : settled[i]) << " came.\n";
    } else {
        for (const auto& [index, screen] : want.screens) {
            const Snapshot& shown = fake.settled.at(index);
            if (shown == screen) continue;
            out << "When " << arrivalName(c, index) << " came, the screen showed\n"
                << describe(shown) << "  where it should show\n"
                << describe(screen);
            // Only the first wrong screen is told, as later ones often just carry the same
            // difference on.
            break;
        }
    }
    // The last screen means something only if the program ended as the model says; a wrong end has
    // already been reported above.
    if (want.finalScreen && fake.end && *fake.end == want.end) {
        // Works on a copy and adds the bytes the terminal refused, so the comparison is with what
        // the program tried to show, not with how much of it got through.
        VtScreen intended = fake.screen;
        intended.feed(fake.refused);
        // A row just filled to its last column leaves the wrap pending. The + 1 keeps that apart
        // from a cursor that merely stands on the last column.
        const Snapshot last{intended.rows(), intended.row,
                            intended.column + (intended.wrapPending ? 1 : 0)};
        if (!(last == *want.finalScreen))
            out << "At the end the screen showed\n"
                << describe(last) << "  where it should show\n"
                << describe(*want.finalScreen);
    }
    return out.str();
}

void crossed(const Case& generated) {
    // Normalized once, and the same case goes to the model and the console. Were each given its
    // own form, a difference could come from the case and not from the console.
    const Case c = normalized(generated);
    const Expected want = expectedOf(c);
    Outcome got(c);
    runConsole(c, got);
    const std::string diff = differences(c, want, got);
    // Fails the property with the whole report, after which RapidCheck looks for a shorter case
    // that fails too.
    if (!diff.empty()) RC_FAIL(diff);
}

std::uint64_t seedFromEnvironment() {
    // Read as a decimal number; unset, each run draws a new seed, and the test prints it so that
    // the run can be repeated.
    if (const char* seed = std::getenv("ZK_MODEL_SEED")) return std::strtoull(seed, nullptr, 10);
    return std::random_device{}();
}

int casesFromEnvironment() {
    const char* cases = std::getenv("ZK_MODEL_CASES");
    return cases != nullptr ? std::atoi(cases) : 2000;
}

// The model types every control byte it knows as the key the table of control keys makes it, so a
// key added to the table is named here until the model's keys know it too.
TEST(ConsoleModel, ItsControlBytesAreTheKeysOfTheTableOfControlKeys) {
    // The switch has no default, so a compiler that warns about missing enumerators points to a
    // new KeyKind. The Ignored below it is only for values outside the list.
    const auto classOf = [](KeyKind kind) {
        switch (kind) {
            case KeyKind::Char:
                return KeyClass::Char;
            case KeyKind::Enter:
                return KeyClass::Enter;
            case KeyKind::EraseChar:
                return KeyClass::EraseChar;
            case KeyKind::EraseLine:
                return KeyClass::EraseLine;
            case KeyKind::RecallOne:
                return KeyClass::RecallOne;
            case KeyKind::RecallAll:
                return KeyClass::RecallAll;
            case KeyKind::Break:
                return KeyClass::Break;
        }
        return KeyClass::Ignored;
    };
    const KeyGroups& g = keyGroups();
    // Digits, characters and cut-off sequences are left out, since none of them is a single
    // control byte.
    for (const auto* group : {&g.enters, &g.editing, &g.ignored}) {
        for (const TypedKey& k : *group) {
            const auto byte = static_cast<unsigned char>(k.bytes[0]);
            // Only lone control bytes are looked up: CR LF has two bytes and is passed over, while
            // 7F counts as a control byte although it lies above 20.
            if (k.bytes.size() != 1 || (byte >= 0x20 && byte != 0x7F)) continue;
            // A byte without a row in the table must be a key the model ignores.
            KeyClass expected = KeyClass::Ignored;
            for (const ControlKey& row : kControlKeys)
                if (row.byte == byte) expected = classOf(row.kind);
            // Compared as int so that a failure shows plain numbers.
            EXPECT_EQ(static_cast<int>(k.cls), static_cast<int>(expected))
                << "the model types " << k.name << " (byte " << int{byte}
                << ") as another key than the table of control keys (console/keys.hpp) says";
        }
    }
    // The other direction: each row of the table must be typed by some key. The whole of `bytes`
    // has to match, so a control byte that only ends or begins a longer sequence does not count.
    for (const ControlKey& row : kControlKeys) {
        bool typed = row.byte == 0x03;  // Ctrl-C, typed on its own
        for (const auto* group : {&g.enters, &g.editing, &g.ignored})
            for (const TypedKey& k : *group) typed |= k.bytes == std::string(1, char(row.byte));
        EXPECT_TRUE(typed) << "the model never types " << row.english << " (byte " << int{row.byte}
                           << "), a key of the table of control keys";
    }
}

TEST(ConsoleModel, EveryArrivalMeetsTheProgramAsTheModelSays) {
    // The parameters are filled in by hand, so the seed and the number of cases come from the two
    // environment variables of this test.
    rc::detail::TestParams params;
    params.seed = seedFromEnvironment();
    params.maxSuccess = casesFromEnvironment();
    params.maxSize = 100;
    // Printed and flushed before the first case, so the seed is known even if the run crashes or
    // hangs.
    std::cout << "model: " << params.maxSuccess << " cases, seed " << params.seed
              << " (ZK_MODEL_SEED=" << params.seed << " runs them again)" << std::endl;
    rc::detail::TestMetadata metadata;
    metadata.id = "ConsoleModel";
    metadata.description = "every arrival meets the program as the model says";
    // The case is drawn inside the property, which lets RapidCheck draw it anew for each run and
    // shrink it when it fails.
    const auto result = rc::detail::checkTestable([] { crossed(*genCase()); }, metadata, params);
    // Anything but success fails the test, so a run that gave up or met an error does not pass
    // either.
    if (!result.template is<rc::detail::SuccessResult>()) {
        std::ostringstream message;
        rc::detail::printResultMessage(result, message);
        FAIL() << message.str() << "\nseed " << params.seed;
    }
}

}  // namespace
}  // namespace zk::testing
