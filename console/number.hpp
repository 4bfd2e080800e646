// SPDX-License-Identifier: GPL-3.0-or-later
// The syntax of a typed number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zk {

// Characters of a number that count; the rest of its run is ignored.
constexpr std::size_t kNumberChars = 14;

enum class NumberScanKind {
    Blank,   // nothing but characters of code 32 or less: read on
    Number,  // `value` holds the number
    Bad,     // not a number: I/O error 106
};

struct NumberScan {
    NumberScanKind kind = NumberScanKind::Blank;
    std::int32_t value = 0;
};

// Reads the first number of a line: skips everything of code 32 or less, takes the run up to the
// next such character, of which the first 14 characters count: an optional sign, then decimal
// digits up to 2147483647, or "$" and up to eight significant hexadecimal digits taken as the
// 32-bit pattern.
NumberScan scanNumber(std::string_view line);

}  // namespace zk
