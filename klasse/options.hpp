// SPDX-License-Identifier: GPL-3.0-or-later
// The server's command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zk {

struct Options {
    // Where to listen: an address ("127.0.0.1", "::1") or empty for every network.
    std::string address = "127.0.0.1";
    bool localOnly = true;  // only this machine can reach it (a loopback address)
    int port = 8080;        // 0: any free port, as the tests take
    std::string trainer;    // the program every session runs
    std::string cert;       // TLS with the school's certificate and key, where both are given
    std::string key;
    std::vector<std::string> names;  // further names the machine is reached by (--name)
    int maxSessions = 500;
    int maxPerAddress = 40;
    int idleSeconds = 30 * 60;  // 0: never
    int pingSeconds = 10;
    int stuckSeconds = 30;
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    Options options;
    std::string error;  // German, for the admin; empty when the line was right
};

// Reads the arguments after the program's name; `trainer` is the installed trainer's path.
ParsedOptions parseOptions(const std::vector<std::string_view>& arguments, std::string trainer);

// "30", "30s", "5m", "1h": seconds; -1 for anything else.
int parseDuration(std::string_view text);

// The usage text, in German.
std::string usageText();

}  // namespace zk
