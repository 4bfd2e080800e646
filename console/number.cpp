// SPDX-License-Identifier: GPL-3.0-or-later
// The syntax of a typed number, read from a line.
#include "console/number.hpp"

#include <optional>

namespace zk {
namespace {

// The cast keeps bytes of 0x80 and above from counting as separators where char is signed and they
// would compare as negative.
bool isSeparator(char ch) {
    return static_cast<unsigned char>(ch) <= 32;
}

std::optional<int> hexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return std::nullopt;
}

// Hexadecimal digits after "$": the bits of the 32-bit value.
std::optional<std::uint32_t> hexValue(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    int significant = 0;
    for (char ch : digits) {
        const auto digit = hexDigit(ch);
        if (!digit) return std::nullopt;
        // Leading zeros do not count towards the eight digits, so "$000000001F" gives 31, while a
        // ninth significant digit is refused before the shift could push bits out.
        if (significant > 0 || *digit != 0) ++significant;
        if (significant > 8) return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(*digit);
    }
    return value;
}

std::optional<std::uint32_t> decimalValue(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;  // 14 digits at most: cannot overflow 64 bits
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(ch - '0');
        // The limit holds for the digits alone, before any sign, so "-2147483648" is Bad though
        // the value would fit.
        if (value > 2147483647U) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

NumberScan scanNumber(std::string_view line) {
    std::size_t start = 0;
    while (start < line.size() && isSeparator(line[start])) ++start;
    if (start == line.size()) return {};

    std::size_t end = start;
    while (end < line.size() && !isSeparator(line[end])) ++end;
    // The cut comes before parsing, and the sign and "$" use up places too: in twelve zeros
    // followed by "12x" the "x" is dropped and the value is 12.
    std::string_view run = line.substr(start, end - start).substr(0, kNumberChars);

    bool negative = false;
    // The run holds at least one character here, but may be empty once the sign is gone; a lone
    // "-" then reaches decimalValue, which refuses it.
    if (run.front() == '+' || run.front() == '-') {
        negative = run.front() == '-';
        run.remove_prefix(1);
    }
    std::optional<std::uint32_t> bits;
    if (!run.empty() && run.front() == '$') {
        bits = hexValue(run.substr(1));
    } else {
        bits = decimalValue(run);
    }
    if (!bits) return {NumberScanKind::Bad, 0};
    // A minus sign negates the 32-bit pattern, so "-$80000000" stays the smallest value.
    const std::uint32_t pattern = negative ? 0U - *bits : *bits;
    // Patterns with the top bit set come out negative: "$FFFFFFFF" gives -1, and "-$FFFFFFFF"
    // gives 1.
    return {NumberScanKind::Number, static_cast<std::int32_t>(pattern)};
}

}  // namespace zk
