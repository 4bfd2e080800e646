// SPDX-License-Identifier: GPL-3.0-or-later
// What each control byte does as a key: written out byte by byte, and held against the decoder's
// table of control keys.
#include "console/keys.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace zk {
namespace {

// The keys one byte alone gives, once nothing follows it.
std::vector<Key> keysOf(unsigned char byte) {
    KeyDecoder decoder;
    std::vector<Key> keys;
    feedByte(decoder, byte, keys);
    endPending(decoder, keys);
    return keys;
}

TEST(ControlKeys, EveryControlByteDoesWhatTheTableSays) {
    // Every control byte and DEL: the key it is, or none for those ignored (Tab, Ctrl-O, Ctrl-U,
    // Ctrl-Z, Ctrl-] to Ctrl-_ and the rest).
    const std::optional<KeyKind> none;
    const std::optional<KeyKind> expected[33] = {
        none,                // 0x00 NUL
        KeyKind::EraseLine,  // 0x01 Ctrl-A
        none,                // 0x02
        KeyKind::Break,      // 0x03 Ctrl-C
        KeyKind::RecallOne,  // 0x04 Ctrl-D
        none,                // 0x05
        KeyKind::RecallAll,  // 0x06 Ctrl-F
        none,                // 0x07 BEL
        KeyKind::EraseChar,  // 0x08 Backspace as some terminals send it
        none,                // 0x09 Tab
        KeyKind::Enter,      // 0x0A LF
        none,                // 0x0B
        none,                // 0x0C
        KeyKind::Enter,      // 0x0D CR: Enter
        none,                // 0x0E
        none,                // 0x0F Ctrl-O
        none,
        none,
        none,                // 0x10 to 0x12 (Ctrl-Q among them)
        KeyKind::EraseChar,  // 0x13 Ctrl-S
        none,                // 0x14
        none,                // 0x15 Ctrl-U
        none,
        none,
        none,
        none,                // 0x16 to 0x19
        none,                // 0x1A Ctrl-Z
        KeyKind::EraseLine,  // 0x1B Esc, alone
        none,
        none,
        none,
        none,                // 0x1C to 0x1F
        KeyKind::EraseChar,  // 0x7F Backspace
    };
    for (unsigned byte = 0; byte <= 0x20; ++byte) {
        const auto b = static_cast<unsigned char>(byte == 0x20 ? 0x7F : byte);
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << unsigned{b});
        const std::vector<Key> keys = keysOf(b);
        if (!expected[byte]) {
            EXPECT_TRUE(keys.empty());
            continue;
        }
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(keys[0].kind, *expected[byte]);
        bool inTable = false;
        for (const ControlKey& key : kControlKeys)
            inTable |= key.byte == b && key.kind == keys[0].kind;
        EXPECT_TRUE(inTable) << "the table of control keys lacks it";
    }
}

}  // namespace
}  // namespace zk
