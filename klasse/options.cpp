// SPDX-License-Identifier: GPL-3.0-or-later
// The server's command line.
#include "klasse/options.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <iterator>

namespace zk {
namespace {

// A whole decimal number from `low` to `high`, or -1.
int parseNumber(std::string_view text, int low, int high) {
    int value = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not fit, so `end` must be the end of the
    // text: "80x" fails here. Empty text, a leading "+" and a number too large for int fail as
    // well. Because -1 stands for failure, callers pass a `low` of at least 0.
    if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
        return -1;
    }
    return value;
}

// "ADDRESS:PORT": localhost, an IPv4 address, an IPv6 address in brackets, or "*" for every
// network.
bool parseListen(std::string_view text, Options& options) {
    // The last colon separates the port, as an IPv6 address has colons before it: "[::1]:8080"
    // gives "[::1]" and "8080".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    const int port = parseNumber(text.substr(colon + 1), 0, 65535);
    std::string_view address = text.substr(0, colon);
    if (port < 0 || address.empty()) return false;
    if (address.starts_with('[')) {
        // At least three characters, so that "[]" is refused.
        if (!address.ends_with(']') || address.size() < 3) return false;
        address = address.substr(1, address.size() - 2);
    }
    // Written before the address is checked, so after a false return the options may be half
    // changed and must not be used.
    options.port = port;
    if (address == "*" || address == "0.0.0.0" || address == "::") {
        // An empty address stands for every network. The announcement relies on this and then
        // lists each network's own address.
        options.address.clear();
        options.localOnly = false;
    } else if (address == "localhost") {
        // Set to the IPv4 loopback address directly, without a name lookup.
        options.address = "127.0.0.1";
        options.localOnly = true;
    } else {
        options.address = std::string(address);
        // An in6_addr has room for either family. The parsed bytes are dropped; what matters is
        // whether inet_pton takes the text, so a host name such as "pc12:8080" is refused.
        in6_addr parsed{};
        const int family = options.address.find(':') == std::string::npos ? AF_INET : AF_INET6;
        if (inet_pton(family, options.address.c_str(), &parsed) != 1) return false;
        options.localOnly = address.starts_with("127.") || address == "::1";
    }
    return true;
}

// Stores the value first and then judges what was stored, so a refused value stays in the options
// and the caller has to stop at false. A repeated option replaces the earlier value, except
// --name, which adds to the list.
bool takeValue(std::string_view option, std::string_view value, Options& options) {
    if (option == "--listen") return parseListen(value, options);
    if (option == "--trainer") return !(options.trainer = std::string(value)).empty();
    if (option == "--cert") return !(options.cert = std::string(value)).empty();
    if (option == "--key") return !(options.key = std::string(value)).empty();
    if (option == "--name") {
        // The name is later compared with a Host header whose port is cut off, so one containing a
        // colon, a slash or a blank could not match.
        if (value.empty() || value.find_first_of(" :/\t") != std::string_view::npos) return false;
        options.names.emplace_back(value);
        return true;
    }
    if (option == "--max-sessions") return (options.maxSessions = parseNumber(value, 1, 5000)) > 0;
    if (option == "--max-per-address") {
        return (options.maxPerAddress = parseNumber(value, 1, 5000)) > 0;
    }
    // Zero is allowed here, where it means that sessions do not end for lack of input; --ping and
    // --stuck need at least one second.
    if (option == "--idle") return (options.idleSeconds = parseDuration(value)) >= 0;
    if (option == "--ping") return (options.pingSeconds = parseDuration(value)) > 0;
    if (option == "--stuck") return (options.stuckSeconds = parseDuration(value)) > 0;
    return false;
}

// This list must name the same options as takeValue. One missing here is reported as unknown
// before takeValue sees it, and one missing there has each of its values refused.
bool takesValue(std::string_view option) {
    constexpr std::string_view kTakeValues[] = {
        "--listen",       "--trainer",         "--cert", "--key",  "--name",
        "--max-sessions", "--max-per-address", "--idle", "--ping", "--stuck"};
    return std::find(std::begin(kTakeValues), std::end(kTakeValues), option) !=
           std::end(kTakeValues);
}

}  // namespace

int parseDuration(std::string_view text) {
    int unit = 1;
    if (text.ends_with('s'))
        text.remove_suffix(1);
    else if (text.ends_with('m'))
        unit = 60, text.remove_suffix(1);
    else if (text.ends_with('h'))
        unit = 3600, text.remove_suffix(1);
    // The limit is divided by the unit before the multiplication, so the result stays within
    // 1,000,000 seconds and cannot overflow. For hours it is 1,000,000 / 3600 = 277: "277h" gives
    // 997,200 and "278h" gives -1. A bare "h" leaves empty text and gives -1 too.
    const int value = parseNumber(text, 0, 1'000'000 / unit);
    return value < 0 ? -1 : value * unit;
}

// Stops at the first error and returns it with the options read so far, so the caller must look at
// `error` before using them.
ParsedOptions parseOptions(const std::vector<std::string_view>& arguments, std::string trainer) {
    ParsedOptions parsed;
    parsed.options.trainer = std::move(trainer);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view option = arguments[i];
        std::string_view value;
        bool inline_value = false;
        // Splits at the first "=", so a value may contain further ones. The value is cut out
        // before `option` is shortened, since both come from the same text.
        if (const std::size_t equals = option.find('=');
            option.starts_with("--") && equals != std::string_view::npos) {
            value = option.substr(equals + 1);
            option = option.substr(0, equals);
            inline_value = true;
        }
        if (option == "--help" || option == "-h") {
            parsed.options.help = true;
        } else if (option == "--version") {
            parsed.options.version = true;
        } else if (!takesValue(option)) {
            parsed.error = "unbekannte Angabe: " + std::string(arguments[i]);
            return parsed;
        } else if (!inline_value && i + 1 == arguments.size()) {
            parsed.error = "zu " + std::string(option) + " fehlt der Wert";
            return parsed;
        } else if (!takeValue(option, inline_value ? value : arguments[++i], parsed.options)) {
            parsed.error = "ungültiger Wert für " + std::string(option) + ": " +
                           std::string(inline_value ? value : arguments[i]);
            return parsed;
        }
    }
    // Checked after the loop, so the two may come in either order. One without the other is an
    // error; both or neither is fine.
    if (parsed.options.cert.empty() != parsed.options.key.empty()) {
        parsed.error = "--cert und --key gehören zusammen";
    }
    return parsed;
}

// The defaults named here are plain text, so a changed default has to be changed here as well.
// main prints this to stdout for --help and to stderr after an error.
std::string usageText() {
    return "Aufruf: zifferkauz-klasse [--listen ADRESSE:PORT] [--trainer PFAD] [ANGABEN]\n"
           "Gibt jedem Kind im Browser ein eigenes Zifferkauz.\n"
           "\n"
           "  --listen ADRESSE:PORT   wo der Server hört (Vorgabe localhost:8080);\n"
           "                          *:8080 für alle Netze des Rechners\n"
           "  --trainer PFAD          dieses Übungsprogramm statt des installierten\n"
           "  --cert DATEI --key DATEI  TLS mit dem Zertifikat der Schule\n"
           "  --name NAME             ein weiterer Name, unter dem der Rechner erreicht wird\n"
           "  --max-sessions N        höchstens so viele Kinder zugleich (Vorgabe 500)\n"
           "  --max-per-address N     höchstens so viele von einer Adresse (Vorgabe 40)\n"
           "  --idle DAUER            Sitzungen ohne Eingabe enden danach (Vorgabe 30m; 0: nie)\n"
           "  --ping DAUER            so lange Stille, dann wird nachgefragt (Vorgabe 10s)\n"
           "  --stuck DAUER           so lange darf ein Browser mit dem Lesen hängen (Vorgabe "
           "30s)\n"
           "  --help, --version\n"
           "Dauer: eine Zahl mit s, m oder h (ohne: Sekunden).\n";
}

}  // namespace zk
