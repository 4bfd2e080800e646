// SPDX-License-Identifier: GPL-3.0-or-later
// What the server and the page say to each other besides the bytes: the size message and the
// close codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zk {

// The terminal sizes the server gives a trainer; a size message outside them is clamped.
constexpr int kMinColumns = 20;
constexpr int kMaxColumns = 300;
constexpr int kMinRows = 5;
constexpr int kMaxRows = 150;
constexpr int kDefaultColumns = 80;
constexpr int kDefaultRows = 25;

struct TerminalSize {
    int columns = kDefaultColumns;
    int rows = kDefaultRows;
    bool operator==(const TerminalSize&) const = default;
};

// "size COLUMNS ROWS": ASCII, single spaces, decimal without sign or leading zeros. Nothing else
// is a size message. The numbers are clamped to the sizes above.
std::optional<TerminalSize> parseSizeMessage(std::string_view text);

// The close codes the server ends a session with.
enum class CloseCode : std::uint16_t {
    GoingDown = 1001,     // the server is ending
    Malformed = 1008,     // a message that is not a size message nor keys
    TooBig = 1009,        // a message over the size limit
    ServerError = 1011,   // no pseudo-terminal or process could be had for the trainer
    TrainerEnded = 4000,  // + the exit status, or + 128 + the signal
    Full = 4900,          // the cap in all or per address is reached
    Idle = 4901,          // no key for the time the admin set
    Stuck = 4902,         // the client read too slowly and stayed stuck
};

// The code for a trainer that ended with the wait status `status` (as waitpid gives it).
std::uint16_t trainerEndCode(int status);

}  // namespace zk
