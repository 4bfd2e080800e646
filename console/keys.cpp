// SPDX-License-Identifier: GPL-3.0-or-later
// The key decoder: bytes in, keys out, escape sequences and UTF-8 taken apart in one place.
#include "console/keys.hpp"

#include <algorithm>
#include <iterator>

#include "console/codepage.hpp"

namespace zk {
namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kBel = 0x07;

// The byte's row of the table of control keys; none for a byte the table lacks.
constexpr const ControlKey* rowOfByte(unsigned char byte) {
    const auto* key = std::find_if(std::begin(kControlKeys), std::end(kControlKeys),
                                   [byte](const ControlKey& k) { return k.byte == byte; });
    return key == std::end(kControlKeys) ? nullptr : key;
}

// An Esc that stands alone: the key its row says.
constexpr Key kLoneEsc = Key{rowOfByte(kEsc)->kind};

// A control byte, as the table of control keys says; the LF of a CR LF pair ends nothing more.
std::optional<Key> controlKey(KeyDecoder& d, unsigned char byte) {
    const bool crLf = endsCrLf(d, byte);
    d.afterCr = byte == '\r';
    if (crLf) return std::nullopt;
    if (byte == kEsc) {
        d.state = DecodeState::Escape;
        return std::nullopt;
    }
    const ControlKey* key = rowOfByte(byte);
    if (key == nullptr) return std::nullopt;  // every other, Ctrl-Z among them
    return Key{key->kind};
}

std::optional<Key> startUtf8(KeyDecoder& d, unsigned char byte) {
    d.afterCr = false;
    if (byte >= 0xC2 && byte <= 0xDF) {
        d.utf8Left = 1;
        d.codePoint = byte & 0x1F;
        d.utf8Min = 0x80;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        d.utf8Left = 2;
        d.codePoint = byte & 0x0F;
        d.utf8Min = 0x800;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        d.utf8Left = 3;
        d.codePoint = byte & 0x07;
        d.utf8Min = 0x10000;
    } else {
        return std::nullopt;  // a stray continuation byte or an invalid lead byte
    }
    d.state = DecodeState::Utf8;
    return std::nullopt;
}

std::optional<Key> ground(KeyDecoder& d, unsigned char byte) {
    if (byte < 0x20 || byte == 0x7F) return controlKey(d, byte);
    if (byte >= 0x80) return startUtf8(d, byte);
    d.afterCr = false;
    return Key{KeyKind::Char, byte};
}

std::optional<Key> continueUtf8(KeyDecoder& d, unsigned char byte) {
    if ((byte & 0xC0) != 0x80) {
        // The character broke off: drop it and take this byte afresh.
        d.state = DecodeState::Ground;
        return ground(d, byte);
    }
    d.codePoint = (d.codePoint << 6) | (byte & 0x3F);
    if (--d.utf8Left > 0) return std::nullopt;
    d.state = DecodeState::Ground;
    const std::uint32_t cp = d.codePoint;
    if (cp < d.utf8Min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    if (auto ch = cp437Of(cp)) return Key{KeyKind::Char, *ch};
    return std::nullopt;  // a character code page 437 lacks is ignored like an unknown key
}

// After ESC: the byte picks the kind of sequence. Returns false when the Esc stood alone and the
// byte is a key of its own.
bool enterSequence(KeyDecoder& d, unsigned char byte) {
    switch (byte) {
        case '[':
            d.state = DecodeState::Csi;
            return true;
        case 'O':
            d.state = DecodeState::Ss3;
            return true;
        case ']':
        case 'P':
        case 'X':
        case '^':
        case '_':
            d.state = DecodeState::String;
            return true;
        default:
            break;
    }
    if (byte >= 0x20 && byte <= 0x2F) {
        d.state = DecodeState::EscIntermediate;  // ESC ( B and the like
        return true;
    }
    // Anything else begins no sequence: a child who presses Esc and types straight on means the
    // Esc and then the key.
    d.state = DecodeState::Ground;
    return false;
}

// Takes one byte (0x20 or above) inside a sequence; false once the sequence is complete. Inside a
// sequence a control byte aborts it and counts as the key it is, so an Enter pasted in the middle
// of a broken sequence still ends the line; the caller handles those.
bool continueSequence(KeyDecoder& d, unsigned char byte) {
    switch (d.state) {
        case DecodeState::Csi:
            if (byte == '[') {
                d.state = DecodeState::CsiLinuxFunction;
                return true;
            }
            return byte >= 0x20 && byte <= 0x3F;  // parameters and intermediates go on
        case DecodeState::EscIntermediate:
            return byte >= 0x20 && byte <= 0x2F;
        default:
            return false;  // the one byte after ESC O or ESC [ [ ends it
    }
}

void push(std::vector<Key>& out, std::optional<Key> key) {
    if (key) out.push_back(*key);
}

}  // namespace

void feedByte(KeyDecoder& d, unsigned char byte, std::vector<Key>& out) {
    switch (d.state) {
        case DecodeState::Ground:
            push(out, ground(d, byte));
            return;
        case DecodeState::Utf8:
            push(out, continueUtf8(d, byte));
            return;
        case DecodeState::Escape:
            d.afterCr = false;
            if (byte == kEsc) {
                out.push_back(kLoneEsc);  // the first Esc stood alone
                return;
            }
            if (!enterSequence(d, byte)) {
                out.push_back(kLoneEsc);
                push(out, ground(d, byte));
            }
            return;
        case DecodeState::EscIntermediate:
        case DecodeState::Csi:
        case DecodeState::CsiLinuxFunction:
        case DecodeState::Ss3:
            if (byte == kEsc) {
                d.state = DecodeState::Escape;
            } else if (byte < 0x20) {
                d.state = DecodeState::Ground;
                push(out, controlKey(d, byte));
            } else if (!continueSequence(d, byte)) {
                d.state = DecodeState::Ground;
            }
            return;
        case DecodeState::String:
            if (byte == kBel) {
                d.state = DecodeState::Ground;
            } else if (byte == kEsc) {
                d.state = DecodeState::StringEscape;
            } else if (byte == '\r' || byte == '\n' || byte == 0x03) {
                d.state = DecodeState::Ground;
                push(out, controlKey(d, byte));
            }
            return;
        case DecodeState::StringEscape:
            d.state = DecodeState::Escape;
            if (byte != '\\')
                feedByte(d, byte, out);
            else
                d.state = DecodeState::Ground;
            return;
    }
}

bool isPending(const KeyDecoder& d) {
    return d.state != DecodeState::Ground;
}

void endPending(KeyDecoder& d, std::vector<Key>& out) {
    const bool loneEsc = d.state == DecodeState::Escape;
    d.state = DecodeState::Ground;
    d.afterCr = false;
    if (loneEsc) out.push_back(kLoneEsc);
}

}  // namespace zk
