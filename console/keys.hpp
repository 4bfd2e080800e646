// SPDX-License-Identifier: GPL-3.0-or-later
// Turns the bytes a terminal sends into keys. Escape sequences (cursor and function keys, pasted
// control strings) and UTF-8 are parsed here and nowhere else.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zk {

enum class KeyKind : std::uint8_t {
    Char,       // a printable code page 437 character, in `ch`
    Enter,      // CR or LF; the LF of a CR LF pair is swallowed
    EraseChar,  // Backspace (0x7F or 0x08), Ctrl-S
    EraseLine,  // a lone Esc, Ctrl-A
    RecallOne,  // Ctrl-D
    RecallAll,  // Ctrl-F
    Break,      // Ctrl-C
};

struct Key {
    KeyKind kind = KeyKind::Char;
    unsigned char ch = 0;
};

enum class DecodeState {
    Ground,
    Escape,            // after ESC
    EscIntermediate,   // ESC and bytes 0x20-0x2F, waiting for the final byte
    Csi,               // ESC [ and its parameters
    CsiLinuxFunction,  // ESC [ [ : the Linux console's F1-F5, one more byte follows
    Ss3,               // ESC O: one more byte follows
    String,            // ESC ] P X ^ _ : a control string up to BEL or ESC backslash
    StringEscape,      // ESC inside a control string
    Utf8,              // inside a multi-byte UTF-8 character
};

struct KeyDecoder {
    DecodeState state = DecodeState::Ground;
    int utf8Left = 0;  // continuation bytes still expected
    std::uint32_t codePoint = 0;
    std::uint32_t utf8Min = 0;  // smallest code point the lead byte allows (rejects overlong forms)
    bool afterCr = false;
};

// Feeds one byte and appends the keys it completes (none, one, or two when it shows that an Esc
// before it stood alone). Ignored keys give nothing.
void feedByte(KeyDecoder& decoder, unsigned char byte, std::vector<Key>& out);

// True while the decoder holds the start of a sequence, so the reader should wait briefly for more.
bool isPending(const KeyDecoder& decoder);

// No further byte came in time, or the input ended: a lone Esc becomes EraseLine, any other
// unfinished sequence is dropped.
void endPending(KeyDecoder& decoder, std::vector<Key>& out);

}  // namespace zk
