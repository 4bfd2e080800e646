// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/console_case.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <sstream>

#include "console/codepage.hpp"

namespace zk::testing {
namespace {

// A byte after a lone Esc that would make the two the start of a sequence.
bool beginsSequence(unsigned char byte) {
    // A '[' or a space (0x20) counts, a letter such as 'a' does not. The search takes a char while
    // the range check needs the unsigned value, hence the cast here.
    return std::string_view("[O]PX^_").find(static_cast<char>(byte)) != std::string_view::npos ||
           (byte >= 0x20 && byte <= 0x2F);
}

// Stands in for a lone Esc that had to go. It is one byte long as well, so cuts behind it keep
// their places, and 0x01 neither begins a sequence nor completes a UTF-8 lead.
TypedKey ctrlA() {
    return {KeyClass::EraseLine, 0, "\x01", false, "Ctrl-A"};
}

// The keys of every keys event, in the order their bytes come.
std::vector<TypedKey*> allKeys(Case& c) {
    // The pointers reach into the vectors of c itself: they hold as long as no event or key is
    // added or removed, and a change through them changes the case.
    std::vector<TypedKey*> keys;
    for (Event& e : c.events)
        if (e.kind == EventKind::Keys)
            for (TypedKey& k : e.keys) keys.push_back(&k);
    return keys;
}

// The decoder's memory reaches across chunks and events: what one key's bytes mean can depend on
// the byte before them. Such pairs are made plain here; the LF after a CR, which depends on the
// keys that reach the program, is the model's to see.
void mendNeighbours(Case& c) {
    // Pairs are looked at across event borders, whatever signal or pause lies between them.
    const std::vector<TypedKey*> keys = allKeys(c);
    // Written as i + 1 < size() because size() - 1 would wrap around for a case without keys. One
    // pass is enough: a key changed here now begins with 0x01 or 0xFF, and neither makes trouble
    // for the key before it, whose pair has already been checked.
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
        TypedKey& key = *keys[i];
        TypedKey& next = *keys[i + 1];
        // front() needs a byte to be there; normalized() has removed the keys without bytes before
        // it calls this.
        const auto first = static_cast<unsigned char>(next.bytes.front());
        // A pipe has no Esc wait: there, an Esc alone must not meet a byte that continues it.
        if (key.loneEsc && c.world.mode == InputMode::Lines && beginsSequence(first)) key = ctrlA();
        // A broken UTF-8 lead must not meet a continuation byte, which would complete it.
        if (key.bytes == "\xc3" && (first & 0xC0) == 0x80) key.bytes = "\xff";
    }
}

// An Esc alone on a terminal needs the keyboard quiet for its wait when a byte that could
// continue it follows; every cut inside a key's bytes comes well within that wait.
void mendEscapeTiming(Case& c) {
    for (std::size_t e = 0; e < c.events.size(); ++e) {
        Event& event = c.events[e];
        if (event.kind != EventKind::Keys) continue;
        // From here on cuts[i] and cutGaps[i] belong together: a gap not given counts as 0 ms, and
        // surplus gaps are dropped.
        event.cutGaps.resize(event.cuts.size(), 0);
        std::vector<int> cuts;
        std::vector<int> gaps;
        // Where the current key begins, counted in bytes from the start of the event, which is
        // also how the cuts are counted.
        int offset = 0;
        for (std::size_t k = 0; k < event.keys.size(); ++k) {
            const TypedKey& key = event.keys[k];
            const int end = offset + static_cast<int>(key.bytes.size());
            for (std::size_t i = 0; i < event.cuts.size(); ++i) {
                const int cut = event.cuts[i];
                // A key owns the cuts behind its first byte up to and including its end. With keys
                // of 3 and 1 bytes, cut 3 belongs to the first and cut 4 to the second; a cut at 0
                // or beyond the last byte belongs to none and is dropped.
                if (cut <= offset || cut > end) continue;
                if (cut < end) {
                    cuts.push_back(cut);
                    // The gap asked for is overridden here: a longer one could let the decoder's
                    // Esc wait run out in the middle of a sequence.
                    gaps.push_back(30);  // inside a key
                } else {
                    cuts.push_back(cut);
                    gaps.push_back(event.cutGaps[i]);
                }
            }
            const bool last = k + 1 == event.keys.size();
            if (key.loneEsc && c.world.mode == InputMode::Editing) {
                // For the last key of the event there is no next key to look at, so it counts as
                // risky unseen; testing last first also keeps k + 1 within the vector.
                const bool risky =
                    last ||
                    beginsSequence(static_cast<unsigned char>(event.keys[k + 1].bytes.front()));
                if (risky && !last) {
                    // The quiet time needs a cut to hang on. If none was asked for right behind
                    // the Esc, one is added.
                    if (cuts.empty() || cuts.back() != end) {
                        cuts.push_back(end);
                        gaps.push_back(300);
                    } else {
                        // A longer pause stays as it is: 500 ms remains 500, 30 ms becomes 300.
                        gaps.back() = std::max(gaps.back(), 300);
                    }
                } else if (risky && e + 1 < c.events.size()) {
                    // The Esc ends its event, so the quiet has to come from the gap before the
                    // next one, whatever its kind. This is why normalized() drops events before it
                    // calls this: the gap would otherwise be lost with a dropped event.
                    c.events[e + 1].gapMs = std::max(c.events[e + 1].gapMs, 300);
                }
            }
            offset = end;
        }
        std::vector<std::pair<int, int>> both;
        // offset is now the length of the whole event. A cut there would only split off an empty
        // last chunk: with 4 bytes in all, cut 3 stays and cut 4 goes.
        for (std::size_t i = 0; i < cuts.size(); ++i)
            if (cuts[i] < offset) both.emplace_back(cuts[i], gaps[i]);
        // The cuts may come in any order, but chunksOf() and describe() walk them once from front
        // to back and need them ascending.
        std::sort(both.begin(), both.end());
        both.erase(std::unique(both.begin(), both.end(),
                               [](auto& a, auto& b) { return a.first == b.first; }),
                   both.end());
        event.cuts.clear();
        event.cutGaps.clear();
        for (auto& [cut, gap] : both) {
            event.cuts.push_back(cut);
            event.cutGaps.push_back(gap);
        }
    }
}

// The wording for describe(). The switch has no default, so a compiler can warn when a new kind is
// left out.
const char* signalName(SignalKind s) {
    switch (s) {
        case SignalKind::Int:
            return "SIGINT from outside";
        case SignalKind::IntTyped:
            return "SIGINT typed on the screen's terminal";
        case SignalKind::Term:
            return "SIGTERM";
        case SignalKind::Quit:
            return "SIGQUIT";
        case SignalKind::Usr1:
            return "SIGUSR1";
        case SignalKind::Hup:
            return "SIGHUP";
        case SignalKind::Alrm:
            return "SIGALRM";
        case SignalKind::Winch:
            return "SIGWINCH";
    }
    return "?";
}

// Bytes below 0x80 go through unchanged, control characters included; the others are turned into
// UTF-8 so that the description can be read on a modern terminal.
std::string shown(std::string_view cp437) {
    std::string out;
    for (char ch : cp437) {
        // Where char is signed, a byte such as 0x84 would be negative and never reach the
        // comparison with 0x80 as meant.
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x80)
            appendUtf8Of(out, b);
        else
            out += ch;
    }
    return out;
}

std::string placeName(ReadPlace p) {
    char text[16];
    // Padded to four hex digits each: 0x1A and 0x2 give "001A:0002". A longer result would be cut
    // off at the buffer's end, not written past it.
    std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>(p.site), p.detail);
    return text;
}

}  // namespace

// Joins the bytes of the keys and splits them at the cuts, so n cuts give n + 1 chunks, each with
// the wait before it. Keys of 3 and 1 bytes with gapMs 50 and a cut at 3 with gap 300 give the
// first 3 bytes after 50 ms and the last one 300 ms later. The cuts must be ascending and within
// the bytes, with a gap for each, as normalized() leaves them.
std::vector<Chunk> chunksOf(const Event& event) {
    std::string bytes;
    for (const TypedKey& k : event.keys) bytes += k.bytes;
    std::vector<Chunk> chunks;
    std::size_t from = 0;
    int gap = event.gapMs;
    for (std::size_t i = 0; i < event.cuts.size(); ++i) {
        const auto cut = static_cast<std::size_t>(event.cuts[i]);
        chunks.push_back({gap, bytes.substr(from, cut - from)});
        from = cut;
        // The gap of a cut is the wait behind it, so it goes to the chunk that follows.
        gap = event.cutGaps[i];
    }
    // Without cuts this is the only chunk and holds the whole event.
    chunks.push_back({gap, bytes.substr(from)});
    return chunks;
}

// Turns a freely put together case into one that can happen in its world. The order matters:
// events are filtered first, since the two mending steps rely on keys having bytes and on the next
// event being one that stays.
Case normalized(Case c) {
    const bool terminal = c.world.mode == InputMode::Editing;
    std::vector<Event> events;
    for (Event& e : c.events) {
        if (e.kind == EventKind::Keys) {
            std::erase_if(e.keys, [](const TypedKey& k) { return k.bytes.empty(); });
            if (e.keys.empty()) continue;
        }
        const bool jobControl = e.kind == EventKind::Stop || e.kind == EventKind::Continue ||
                                e.kind == EventKind::ShellTakesFront;
        if (!terminal && jobControl) continue;
        // With keys from a terminal there is no separate screen's terminal to type the interrupt
        // on, so it becomes a plain SIGINT from outside.
        if (terminal && e.kind == EventKind::Signal && e.signal == SignalKind::IntTyped)
            e.signal = SignalKind::Int;
        events.push_back(std::move(e));
        if (events.back().kind == EventKind::HangUp) break;  // nothing comes after
    }
    c.events = std::move(events);
    // Settings that mean nothing in this input mode are reset, so two cases that differ just in
    // them become the same.
    if (!terminal) {
        c.world.orphaned = false;
        c.world.hangUpSignalFirst = false;
        c.world.startsBehind = false;  // no job control without a terminal's keys
    } else {
        c.world.terminalEchoesInterrupt = false;
    }
    // Every run begins with a screen of its own, as the program's first, and ends.
    if (c.steps.empty() || c.steps.front().kind != StepKind::Screen || !c.steps.front().clear)
        c.steps.insert(c.steps.begin(), Step{.kind = StepKind::Screen, .clear = true});
    // back() is valid even if the case came without steps: the screen put in above is there by
    // now. Such a case becomes one clearing screen and an End.
    if (c.steps.back().kind != StepKind::End) c.steps.push_back({.kind = StepKind::End});
    mendNeighbours(c);
    mendEscapeTiming(c);
    return c;
}

// Writes the case out as numbered steps and events for whoever reads a failure. Cuts are shown
// between the keys, which presumes the order and the matching gaps that normalized() sets up.
std::string describe(const Case& c) {
    std::ostringstream out;
    const World& w = c.world;
    out << "World: keys from " << (w.mode == InputMode::Editing ? "a terminal" : "a pipe")
        << ", screen " << w.width << " columns, lines end with "
        << (w.carriageReturn ? "CR LF" : "LF") << ", SIGHUP "
        << (w.hangUpSignals ? "watched" : "ignored");
    if (w.mode == InputMode::Editing)
        out << (w.hangUpSignalFirst ? " (it comes before the end)" : " (the end comes first)")
            << (w.orphaned ? ", an orphaned process group" : "");
    else if (w.terminalEchoesInterrupt)
        out << ", the screen's terminal echoes ^C";
    if (w.startsBehind) out << ", started in the background";
    if (w.interruptIgnored) out << ", SIGINT ignored";
    // A negative value means that the output is not held at the start; 0 means it is held from the
    // first byte.
    if (w.heldAtStart >= 0)
        out << ", the terminal takes " << w.heldAtStart << " bytes, then holds its output";
    out << "\nThe program:\n";
    int n = 1;
    for (const Step& s : c.steps) {
        out << "  " << n++ << ". ";
        switch (s.kind) {
            case StepKind::Screen:
                out << (s.clear ? "clear, then " : "") << s.lines.size() << " lines:";
                for (const std::string& line : s.lines) out << " \"" << shown(line) << "\"";
                break;
            case StepKind::ReadLine:
                out << "read a line at " << placeName(s.place);
                break;
            case StepKind::ReadNumber:
                out << "read a number at " << placeName(s.place);
                break;
            case StepKind::Glance:
                out << "glance at the keys";
                break;
            case StepKind::PauseUntil:
                out << "wait " << s.ms << " ms on the wall clock before " << placeName(s.place);
                break;
            case StepKind::End:
                out << "end with " << s.code;
                break;
        }
        out << "\n";
    }
    out << "From outside:\n";
    // The events are numbered from 1 again, apart from the steps.
    n = 1;
    for (const Event& e : c.events) {
        out << "  " << n++ << ". after " << e.gapMs << " ms: ";
        switch (e.kind) {
            case EventKind::Keys: {
                out << "keys";
                std::size_t offset = 0;
                // Runs on across the keys and is not reset for each, so a cut is printed once, at
                // the key that contains it or ends with it.
                std::size_t cut = 0;
                for (const TypedKey& k : e.keys) {
                    out << " " << k.name;
                    const std::size_t start = offset;
                    offset += k.bytes.size();
                    for (; cut < e.cuts.size() && static_cast<std::size_t>(e.cuts[cut]) <= offset;
                         ++cut) {
                        const auto at = static_cast<std::size_t>(e.cuts[cut]);
                        // A cut within the key is counted from the key's own start: for a key that
                        // begins at byte 4, cut 5 reads "after its byte 1". A cut at its end is
                        // shown as a pause between two keys.
                        if (at < offset)
                            out << " (cut after its byte " << at - start << ", " << e.cutGaps[cut]
                                << " ms)";
                        else
                            out << " | " << e.cutGaps[cut] << " ms |";
                    }
                }
                break;
            }
            case EventKind::Signal:
                out << signalName(e.signal);
                break;
            case EventKind::Stop:
                out << "SIGTSTP";
                break;
            case EventKind::Continue:
                // The front is named if the continue hands it to one side; otherwise the bare
                // signal is printed.
                out << "SIGCONT"
                    << (e.front == Front::Trainer ? " (fg)"
                        : e.front == Front::Shell ? " (bg)"
                                                  : "");
                break;
            case EventKind::ShellTakesFront:
                out << "the shell takes the terminal's front";
                break;
            case EventKind::ShellWrites:
                out << "the shell writes \"" << e.text << "\"";
                break;
            case EventKind::Resize:
                out << "resized to " << e.width << " columns"
                    << (e.signalled ? "" : " (no SIGWINCH: another terminal)");
                break;
            case EventKind::Hold:
                out << "the terminal takes " << e.budget << " bytes more, then holds its output";
                break;
            case EventKind::Release:
                out << "the terminal takes output again";
                break;
            case EventKind::HangUp:
                out << (w.mode == InputMode::Editing ? "the terminal hangs up" : "the pipe ends");
                break;
            case EventKind::ClockSet:
                out << "the wall clock is set by " << e.deltaMs << " ms";
                break;
        }
        out << "\n";
    }
    return out.str();
}

// Interrupts, typed or from outside, and SIGWINCH have no number here and give 0. A caller must
// check for that: kill() with 0 sends no signal and merely tests whether the process can be
// reached.
int signalNumber(SignalKind s) {
    switch (s) {
        case SignalKind::Term:
            return SIGTERM;
        case SignalKind::Quit:
            return SIGQUIT;
        case SignalKind::Usr1:
            return SIGUSR1;
        case SignalKind::Hup:
            return SIGHUP;
        case SignalKind::Alrm:
            return SIGALRM;
        default:
            return 0;
    }
}

}  // namespace zk::testing
