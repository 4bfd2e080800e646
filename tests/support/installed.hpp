// SPDX-License-Identifier: GPL-3.0-or-later
// The trainer as installed, for the tests of what the desktop starts: its menu entry, the program,
// and the launcher that the entry runs in the terminal window.
//
// Without ZK_TRAINER all come from `cmake --install` of this build into a scratch prefix; with it,
// from the prefix the installed trainer lives in (/usr/games/zifferkauz: /usr/share/applications).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "support/process.hpp"
#include "support/text.hpp"

namespace zk::testing {

// The launcher's own lines below the trainer's last screen: after error 106 a word to the child,
// then the line that waits for a key.
inline const std::string kLauncherHint =
    "Beim n\xc3\xa4"
    "chsten Mal bitte nur Ziffern eintippen.";
inline const std::string kLauncherPrompt =
    "Zum Schlie\xc3\x9f"
    "en eine Taste dr\xc3\xbc"
    "cken.";

struct Installed {
    std::filesystem::path entry;
    std::filesystem::path bin;
    std::filesystem::path program;
    std::filesystem::path launcher;  // the entry's command
};

// The command of a desktop entry's Exec line, without the quotes around it (the prefixes the tests
// install to hold no character that would be escaped inside them); empty if it has none.
inline std::string execOf(const std::string& entry) {
    std::istringstream lines(entry);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Exec=", 0) != 0) continue;
        const std::string command = line.substr(5);
        if (command.size() >= 2 && command.front() == '"')
            return command.substr(1, command.find('"', 1) - 1);
        return command.substr(0, command.find(' '));
    }
    return {};
}

inline Installed installedTrainer(const std::filesystem::path& scratch) {
    Installed installed;
    if (const char* trainer = std::getenv("ZK_TRAINER"); trainer != nullptr && *trainer != '\0') {
        installed.program = trainer;
        installed.bin = installed.program.parent_path();
        installed.entry = installed.bin.parent_path() / "share/applications/zifferkauz.desktop";
    } else {
        const std::filesystem::path prefix = scratch / "prefix";
        int status = 0;
        const std::string out =
            runCommand({"sh", "-c", "cmake --install \"$1\" --prefix \"$2\" 2>&1", "sh",
                        ZIFFERKAUZ_BUILD_DIR, prefix.string()},
                       &status);
        EXPECT_EQ(status, 0) << out;
        installed.bin = prefix / "bin";
        installed.program = installed.bin / "zifferkauz";
        installed.entry = prefix / "share/applications/zifferkauz.desktop";
    }
    installed.launcher = execOf(readFile(installed.entry));
    return installed;
}

}  // namespace zk::testing
