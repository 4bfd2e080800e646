// SPDX-License-Identifier: GPL-3.0-or-later
// What the teacher sees at the start: where the children open the page, as addresses and as QR
// codes for the tablets' cameras.
#pragma once

#include <string>
#include <string_view>

#include "klasse/options.hpp"

namespace zk {

// A QR code of `text` drawn with half blocks, black on white, two modules to a character.
std::string qrCode(std::string_view text);

// The German lines: every address to open (each network's, or localhost alone), with a QR code
// of each where `withCodes`, and how to end.
std::string announcement(const Options& options, int port, bool withCodes);

}  // namespace zk
