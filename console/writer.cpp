// SPDX-License-Identifier: GPL-3.0-or-later
// The writer: the pending output, its pieces, and the writes that may be cut short.
#include "console/writer.hpp"

#include <algorithm>

namespace zk {

// Scans from the front, since a byte alone does not tell which piece holds it; `bytes` must
// therefore begin at a piece's start, which the erase in writeOnce preserves.
std::size_t endOfCutPiece(std::string_view bytes, std::size_t at) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t end = i + 1;
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead == 0x1B && end < bytes.size() && bytes[end] == '[') {
            ++end;  // parameters and intermediates, then the final byte
            while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) < 0x40) ++end;
            end = std::min(end + 1, bytes.size());
        } else if (lead == 0x1B || (lead == '\r' && end < bytes.size() && bytes[end] == '\n')) {
            end = std::min(end + 1, bytes.size());
        } else if (lead >= 0xC0) {
            while (end < bytes.size() && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
                ++end;
        }
        // In "ab", ESC, "[2J" the sequence spans offsets 2 to 6: a cut at 4 gives 6, one at 2
        // gives 2.
        if (at < end) return at == i ? at : end;
        i = end;
    }
    return bytes.size();
}

bool hasOutput(const Writer& w) {
    return !w.cut.empty() || !w.pending.empty();
}

Written writeOnce(Writer& w, const ConsoleIo& io) {
    const bool finishing = !w.cut.empty();
    std::string& part = finishing ? w.cut : w.pending;
    const std::size_t sent = io.write(part, true);
    if (sent >= part.size()) {
        part.clear();
        return Written::Whole;
    }
    if (finishing) {
        w.cut.erase(0, sent);
    } else {
        const std::size_t end = endOfCutPiece(w.pending, sent);
        // Copied before the erase drops it: "A\r\nB" cut after 2 bytes leaves "\n" here and "B"
        // pending; a cut between pieces leaves `cut` empty.
        w.cut.assign(w.pending, sent, end - sent);
        w.pending.erase(0, end);
    }
    return Written::CutShort;
}

void finishPiece(Writer& w, const ConsoleIo& io) {
    w.cut.erase(0, io.write(w.cut, false));
}

void writeLast(Writer& w, const ConsoleIo& io, std::string_view last) {
    std::string all = std::move(w.cut);
    all += w.pending;
    all += last;
    // A moved-from string's content is unspecified, hence the explicit clear.
    w.cut.clear();
    w.pending.clear();
    // The count is ignored: both buffers are already empty, so bytes not taken now are dropped.
    io.write(all, false);
}

}  // namespace zk
