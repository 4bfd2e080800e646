// SPDX-License-Identifier: GPL-3.0-or-later
// The addresses to open and their QR codes (libqrencode).
#include "klasse/announce.hpp"

#include <qrencode.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "klasse/names.hpp"

namespace zk {
namespace {

constexpr int kQuietZone = 2;  // modules of white around the code, so a camera finds its edge

// An empty network means the announcement prints the URL without a "(Netz ...)" remark.
struct Address {
    std::string network;
    std::string url;
};

// Gives one entry for a server on this machine alone or on one chosen address, and one per network
// address when it listens everywhere. The last case may give an empty list, which the announcement
// words differently.
std::vector<Address> addresses(const Options& options, int port) {
    const std::string scheme = options.cert.empty() ? "http://" : "https://";
    // Appended, not added up: gcc 12 misreads ":" + string as an overlapping copy.
    std::string suffix = ":";
    suffix.append(std::to_string(port)).append("/");
    // Tested before the address, because "--listen localhost:8080" also fills options.address with
    // 127.0.0.1.
    if (options.localOnly) return {{"", scheme + "localhost" + suffix}};
    if (!options.address.empty()) {
        const bool v6 = options.address.find(':') != std::string::npos;
        return {{"", scheme + (v6 ? "[" + options.address + "]" : options.address) + suffix}};
    }
    const std::vector<NetworkAddress> networks = networkAddresses();
    std::vector<Address> found(networks.size());
    std::transform(networks.begin(), networks.end(), found.begin(), [&](const NetworkAddress& a) {
        return Address{a.network, scheme + a.address + suffix};
    });
    return found;
}

}  // namespace

std::string qrCode(std::string_view text) {
    const std::string data(text);
    // The string copy gives the C library the terminating null that a string_view lacks. Version 0
    // leaves the size of the code to the library, and QRcode_free releases the result on each way
    // out.
    const std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeString8bit(data.c_str(), 0, QR_ECLEVEL_M), QRcode_free);
    if (!code) return {};
    const int width = code->width;
    const auto dark = [&](int x, int y) {
        // Everything outside the square counts as white. That draws the quiet zone and keeps data
        // from being read out of range when the last line has only one row left.
        if (x < 0 || y < 0 || x >= width || y >= width) return false;
        // The lowest bit of a module's byte is its colour; the other bits tell what the module is
        // for.
        return (code->data[y * width + x] & 1) != 0;
    };
    std::string drawn;
    // Each line of text covers rows y and y + 1. A code 25 modules wide has 29 rows with its
    // margin, so y runs from -2 to 26 in 15 lines, and the lower half of the last one is white.
    for (int y = -kQuietZone; y < width + kQuietZone; y += 2) {
        drawn += "\x1b[30;47m";  // black on white, whatever the terminal's own colours
        for (int x = -kQuietZone; x < width + kQuietZone; ++x) {
            const bool top = dark(x, y);
            const bool bottom = dark(x, y + 1);
            drawn += top && bottom ? "█" : top ? "▀" : bottom ? "▄" : " ";
        }
        // The colours are reset before the line break, so the background does not run on into the
        // rest of the terminal line.
        drawn += "\x1b[0m\n";
    }
    return drawn;
}

std::string announcement(const Options& options, int port, bool withCodes) {
    const std::vector<Address> all = addresses(options, port);
    std::string text;
    if (options.localOnly) {
        text += "Zifferkauz für die Klasse läuft, bisher nur für diesen Rechner:\n";
    } else if (all.empty()) {
        text += "Zifferkauz für die Klasse läuft, aber dieser Rechner ist in keinem Netz.\n";
    } else {
        text += "Zifferkauz für die Klasse läuft. Die Kinder öffnen im Browser:\n";
    }
    for (const Address& address : all) {
        text.append("\n  ").append(address.url);
        if (!address.network.empty()) text.append("   (Netz ").append(address.network).append(")");
        text += "\n";
        // A code that could not be made comes back empty, and the address above it still stands.
        if (withCodes) text.append("\n").append(qrCode(address.url));
    }
    if (options.localOnly) {
        // The quotes in the suggested command keep a shell from expanding the asterisk.
        text +=
            "\nFür die Geräte der Klasse: zifferkauz-klasse --listen '*:" + std::to_string(port) +
            "'\n";
    }
    text += "\nBeenden mit Strg-C: dabei enden alle Übungsprogramme.\n";
    return text;
}

}  // namespace zk
