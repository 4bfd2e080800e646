// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the key decoder, the line editor and the console's echo with any bytes a terminal may
// send. Properties: the line never exceeds 126 characters and never holds a control byte; applying
// each echo to what the screen showed gives the line; the bytes written to the terminal hold no
// control byte from the input, only the console's own cursor sequences.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.hpp"
#include "console/keys.hpp"
#include "console/line_editor.hpp"
#include "support/text.hpp"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "editor fuzz: %s\n", what);
    std::abort();
}

bool isControl(unsigned char ch) {
    return ch < 0x20 || ch == 0x7F;
}

void checkLine(const std::string& line) {
    check(line.size() <= zk::kMaxLineLength, "line longer than 126 characters");
    for (unsigned char ch : line) check(!isControl(ch), "control byte in the line");
}

// The decoder and the editor alone, with a model of the screen kept from the echoes.
void editKeys(std::string_view bytes) {
    zk::KeyDecoder decoder;
    zk::LineEditor editor;
    std::string shown;
    std::vector<zk::Key> keys;
    auto apply = [&] {
        for (const zk::Key& key : keys) {
            zk::Echo echo;
            const zk::EditOutcome outcome = zk::applyKey(editor, key, echo);
            check(echo.erase <= shown.size(), "echo erases more than the screen shows");
            shown.resize(shown.size() - echo.erase);
            for (unsigned char ch : echo.put) check(!isControl(ch), "control byte in the echo");
            shown += echo.put;
            check(shown == editor.line, "the echo does not show the line");
            checkLine(editor.line);
            if (outcome == zk::EditOutcome::Entered) {
                checkLine(zk::takeLine(editor));
                shown.clear();
            }
        }
        keys.clear();
    };
    for (unsigned char byte : bytes) {
        zk::feedByte(decoder, byte, keys);
        apply();
    }
    zk::endPending(decoder, keys);
    apply();
    check(!zk::isPending(decoder), "decoder still pending after the end");
}

struct Run {
    std::string input;
    std::size_t taken = 0;
    std::string output;
};

struct Stopped {};

// The whole console reading lines from the bytes in small chunks, as a terminal delivers them.
void readLines(std::string_view bytes) {
    auto run = std::make_shared<Run>();
    run->input.assign(bytes);
    zk::ConsoleIo io;
    io.read = [run](int) -> zk::ReadResult {
        if (run->taken == run->input.size()) return {zk::ReadStatus::Ended, {}};
        // The byte after a chunk picks the next chunk's length, so reads split sequences anywhere.
        const std::size_t n = std::min(run->input.size() - run->taken,
                                       static_cast<std::size_t>(run->input[run->taken] & 7) + 1);
        const std::string_view chunk = std::string_view(run->input).substr(run->taken, n);
        run->taken += n;
        return {zk::ReadStatus::Data, chunk};
    };
    io.write = [run](std::string_view out, bool) {
        run->output += out;
        return out.size();
    };
    io.arrivals = [] { return zk::Arrivals{}; };
    io.endByHangUp = [] {};  // as under nohup: the end of the keys is error 100
    io.exit = [](int) { throw Stopped{}; };
    io.glance = [] {};
    io.width = [] { return 80; };
    io.nowMs = [] { return std::int64_t{0}; };
    zk::Console console = zk::makeConsole(std::move(io), zk::InputMode::Editing, true);
    try {
        for (std::uint16_t n = 1;; ++n) checkLine(zk::readLine(console, {zk::ReadSite::Answer, n}));
    } catch (const Stopped&) {
    }
    check(zk::testing::onlyConsoleBytes(run->output),
          "the terminal got a byte that is not the console's own");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    editKeys(bytes);
    readLines(bytes);
    return 0;
}
