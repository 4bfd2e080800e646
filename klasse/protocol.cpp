// SPDX-License-Identifier: GPL-3.0-or-later
// The size message and the close codes.
#include "klasse/protocol.hpp"

#include <sys/wait.h>

#include <algorithm>

namespace zk {
namespace {

// A decimal number without sign or leading zeros, taken from the front of `text`; numbers too
// large for any terminal saturate, so that they clamp to the largest size.
std::optional<long> takeNumber(std::string_view& text) {
    std::size_t length = 0;
    while (length < text.size() && text[length] >= '0' && text[length] <= '9') ++length;
    if (length == 0 || (length > 1 && text[0] == '0')) return std::nullopt;
    long value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        value = std::min(value * 10 + (text[i] - '0'), 1'000'000L);
    }
    text.remove_prefix(length);
    return value;
}

}  // namespace

std::optional<TerminalSize> parseSizeMessage(std::string_view text) {
    constexpr std::string_view kWord = "size ";
    if (!text.starts_with(kWord)) return std::nullopt;
    text.remove_prefix(kWord.size());
    const std::optional<long> columns = takeNumber(text);
    if (!columns || !text.starts_with(' ')) return std::nullopt;
    text.remove_prefix(1);
    const std::optional<long> rows = takeNumber(text);
    if (!rows || !text.empty()) return std::nullopt;
    return TerminalSize{static_cast<int>(std::clamp<long>(*columns, kMinColumns, kMaxColumns)),
                        static_cast<int>(std::clamp<long>(*rows, kMinRows, kMaxRows))};
}

std::uint16_t trainerEndCode(int status) {
    const int base = static_cast<int>(CloseCode::TrainerEnded);
    if (WIFSIGNALED(status)) return static_cast<std::uint16_t>(base + 128 + WTERMSIG(status));
    return static_cast<std::uint16_t>(base + (WEXITSTATUS(status) & 0xff));
}

}  // namespace zk
