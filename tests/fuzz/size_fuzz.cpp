// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the size message the page sends, against an independent reading of its form: "size",
// a space, the columns, a space, the rows; decimal, no sign, no leading zero; nothing more. What
// is taken is clamped into the terminal sizes; everything else is refused.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "klasse/protocol.hpp"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "size fuzz: %s\n", what);
    std::abort();
}

int clampedValue(const std::string& digits, int low, int high) {
    if (digits.size() > 7) return high;
    return std::max(low, std::min(high, std::stoi(digits)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    static const std::regex form("size (0|[1-9][0-9]*) (0|[1-9][0-9]*)");
    std::smatch found;
    const bool valid = std::regex_match(text, found, form);
    const std::optional<zk::TerminalSize> parsed = zk::parseSizeMessage(text);
    check(parsed.has_value() == valid, valid ? "a size message refused" : "a wrong one taken");
    if (!parsed) return 0;
    check(parsed->columns == clampedValue(found[1], zk::kMinColumns, zk::kMaxColumns), "columns");
    check(parsed->rows == clampedValue(found[2], zk::kMinRows, zk::kMaxRows), "rows");
    return 0;
}
