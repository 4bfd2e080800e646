// SPDX-License-Identifier: GPL-3.0-or-later
// zifferkauz-klasse: one machine serves the trainer to every child's browser.
#include <cstdio>
#include <string_view>
#include <vector>

#include "klasse/options.hpp"
#include "klasse/server.hpp"

#ifndef ZIFFERKAUZ_TRAINER
// Used where the build sets no path of its own; --trainer replaces it at run time.
#define ZIFFERKAUZ_TRAINER "/usr/games/zifferkauz"
#endif
#ifndef ZIFFERKAUZ_VERSION
#define ZIFFERKAUZ_VERSION "1.0.0"
#endif

int main(int argc, char** argv) {
    // The views point into argv, which lasts as long as the program.
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const zk::ParsedOptions parsed = zk::parseOptions(arguments, ZIFFERKAUZ_TRAINER);
    // An error goes before --help and --version, so "--help --foo" prints the error and ends with
    // 2.
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "zifferkauz-klasse: %s\n\n%s", parsed.error.c_str(),
                     zk::usageText().c_str());
        return 2;
    }
    if (parsed.options.help) {
        std::fputs(zk::usageText().c_str(), stdout);
        return 0;
    }
    if (parsed.options.version) {
        // The literals are joined at compile time, so ZIFFERKAUZ_VERSION must be a quoted string.
        std::puts("zifferkauz-klasse " ZIFFERKAUZ_VERSION);
        return 0;
    }
    return zk::runServer(parsed.options);
}
