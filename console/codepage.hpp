// SPDX-License-Identifier: GPL-3.0-or-later
// Code page 437: the one-byte character set the program's texts are held in. The terminal speaks
// UTF-8, so every character crosses this table on its way out and on its way in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zk {

// Printable ASCII: the same byte in UTF-8, in code page 437 and on the terminal.
constexpr bool isPlainAscii(char ch) {
    return ch >= 0x20 && ch < 0x7F;
}

// Appends the UTF-8 form of one code page 437 character, as the terminal shows it.
void appendUtf8Of(std::string& out, unsigned char cp437);

// The code page 437 character for a Unicode code point, if it has one that can be typed: printable
// ASCII or one of the 128 upper characters. Control codes never map.
std::optional<unsigned char> cp437Of(std::uint32_t codePoint);

// Converts a UTF-8 program text to code page 437; characters without a place in it are dropped.
std::string cp437Text(std::string_view utf8);

}  // namespace zk
