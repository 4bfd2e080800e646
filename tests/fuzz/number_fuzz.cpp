// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the number syntax with two properties: every 32-bit value written in any allowed form
// reads back as itself, and any line is read exactly as an independent reading of the syntax says.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "console/number.hpp"

namespace {

using zk::NumberScan;
using zk::NumberScanKind;

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "number fuzz: %s\n", what);
    std::abort();
}

// The syntax once more, written differently from the scanner: the first run of characters above
// code 32, cut to 14, then a sign and either decimal digits or "$" and hex digits.
NumberScan reference(std::string_view line) {
    const auto first = line.find_first_not_of(
        std::string_view("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10"
                         "\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x20\0",
                         33));
    if (first == std::string_view::npos) return {};
    std::string_view run = line.substr(first);
    std::size_t length = 0;
    while (length < run.size() && static_cast<unsigned char>(run[length]) > 32) ++length;
    run = run.substr(0, std::min<std::size_t>(length, 14));

    const bool minus = run.starts_with('-');
    if (minus || run.starts_with('+')) run.remove_prefix(1);
    const bool hex = run.starts_with('$');
    if (hex) run.remove_prefix(1);
    if (run.empty()) return {NumberScanKind::Bad, 0};
    for (char ch : run) {
        const bool digit = (ch >= '0' && ch <= '9') ||
                           (hex && ((ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F')));
        if (!digit) return {NumberScanKind::Bad, 0};
    }
    std::uint64_t magnitude = 0;
    const auto trimmed = run.substr(std::min(run.find_first_not_of('0'), run.size()));
    if (trimmed.size() > (hex ? 8U : 10U)) return {NumberScanKind::Bad, 0};
    if (!trimmed.empty()) {
        std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), magnitude, hex ? 16 : 10);
    }
    if (!hex && magnitude > 2147483647U) return {NumberScanKind::Bad, 0};
    std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    if (minus) bits = ~bits + 1U;
    std::int32_t value = 0;
    static_assert(sizeof value == sizeof bits);
    std::memcpy(&value, &bits, sizeof value);
    return {NumberScanKind::Number, value};
}

std::uint32_t takeBits(const std::uint8_t*& data, std::size_t& size, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes && size > 0; ++i, ++data, --size) v = (v << 8) | *data;
    return v;
}

// Writes `value` in a form chosen by `form`: decimal or hex, with or without a sign, leading
// zeros up to the 14 characters that count, upper or lower case, then perhaps a blank and text.
std::string spell(std::int32_t value, std::uint32_t form, std::string_view tail) {
    const bool hex = (form & 1U) != 0 || value == INT32_MIN;  // -2147483648 has no decimal form
    const bool upper = (form & 2U) != 0;
    const bool negativeForm = hex ? (form & 4U) != 0 : value < 0;
    std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (negativeForm) magnitude = ~magnitude + 1U;  // the bits a minus sign negates back

    char digits[16];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, magnitude, hex ? 16 : 10);
    (void)ec;
    std::string number(digits, end);
    if (upper) {
        for (char& ch : number)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    std::string sign = negativeForm ? "-" : ((form & 8U) != 0 ? "+" : "");
    const std::string prefix = sign + (hex ? "$" : "");
    const std::size_t room = 14 - prefix.size() - number.size();
    const std::size_t zeros = ((form >> 4) & 15U) % (room + 1);
    std::string text =
        std::string((form >> 8) & 3U, ' ') + prefix + std::string(zeros, '0') + number;
    if (!tail.empty()) text += (form & 0x400U) != 0 ? "\t" : " ";
    text += tail;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const NumberScan got = zk::scanNumber(line);
    const NumberScan want = reference(line);
    check(got.kind == want.kind, "kind differs from the reference");
    check(got.kind != NumberScanKind::Number || got.value == want.value,
          "value differs from the reference");

    if (size >= 6) {
        const auto value = static_cast<std::int32_t>(takeBits(data, size, 4));
        const std::uint32_t form = takeBits(data, size, 2);
        const std::string text =
            spell(value, form, std::string_view(reinterpret_cast<const char*>(data), size));
        const NumberScan back = zk::scanNumber(text);
        check(back.kind == NumberScanKind::Number, "a spelled number did not read as a number");
        check(back.value == value, "a spelled number read back as another value");
    }
    return 0;
}
