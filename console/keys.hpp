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

// A control byte that is a key, and what the guide calls it, in English and in German. Every
// control byte not in the table is ignored, but Esc, which begins a sequence and is a key of its
// own only where nothing continues it (its row says so). README.md's key tables and both manual
// pages say what this table says; a test holds them against it.
struct ControlKey {
    unsigned char byte;
    KeyKind kind;
    // Character arrays, not pointers, so the table needs no relocation at start. Empty: a byte no
    // key is known by in the guide.
    char english[12];
    char german[12];
};

inline constexpr ControlKey kControlKeys[] = {
    {'\r', KeyKind::Enter, "Enter", "Enter"},
    {'\n', KeyKind::Enter, "", ""},  // a line feed: what pipes and some terminals send for it
    {0x7F, KeyKind::EraseChar, "Backspace",
     "R\xc3\xbc"
     "cktaste"},
    {0x08, KeyKind::EraseChar, "Backspace",
     "R\xc3\xbc"
     "cktaste"},  // as some terminals send it
    {0x13, KeyKind::EraseChar, "Ctrl-S", "Strg+S"},
    {0x1B, KeyKind::EraseLine, "Esc", "Esc"},
    {0x01, KeyKind::EraseLine, "Ctrl-A", "Strg+A"},
    {0x04, KeyKind::RecallOne, "Ctrl-D", "Strg+D"},
    {0x06, KeyKind::RecallAll, "Ctrl-F", "Strg+F"},
    {0x03, KeyKind::Break, "Ctrl-C", "Strg+C"},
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

// The LF of a CR LF pair: it ends no line of its own, and is no key.
inline bool endsCrLf(const KeyDecoder& decoder, unsigned char byte) {
    return byte == '\n' && decoder.afterCr;
}

// Feeds one byte and appends the keys it completes (none, one, or two when it shows that an Esc
// before it stood alone). Ignored keys give nothing.
void feedByte(KeyDecoder& decoder, unsigned char byte, std::vector<Key>& out);

// True while the decoder holds the start of a sequence, so the reader should wait briefly for more.
bool isPending(const KeyDecoder& decoder);

// No further byte came in time, or the input ended: a lone Esc becomes the key its row of the
// table says, any other unfinished sequence is dropped.
void endPending(KeyDecoder& decoder, std::vector<Key>& out);

}  // namespace zk
