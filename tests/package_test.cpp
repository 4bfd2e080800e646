// SPDX-License-Identifier: GPL-3.0-or-later
// Installing the trainer: cmake --install puts the program, its manual pages, the guide, its
// desktop entry with the launcher that entry runs, and its icon under the prefix; the program as
// it ships loads the C library alone. The Debian package is built, checked and installed by
// tools/check-package.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/kinds.hpp"
#include "support/text.hpp"
#include "support/tmux.hpp"

namespace zk::testing {
namespace {

namespace fs = std::filesystem;

const std::string kBuildDir = ZIFFERKAUZ_BUILD_DIR;

// A short session through a pipe: a choice of nothing, the end's, the closing screen and exit
// code 0.
void expectShortSession(const std::string& binary) {
    int code = -1;
    const std::string out = shellOutput(
        "printf '" + choiceOfNothing() + "\\n" + endChoice() + "\\n' | " + binary, &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("Programm entstanden sind oder sein k\xc3\xb6nnten."), std::string::npos)
        << out;
}

// cmake --install of the build under the prefix; its output when it fails.
::testing::AssertionResult installedInto(const ScratchDir& prefix) {
    int code = -1;
    const std::string out =
        shellOutput("cmake --install " + kBuildDir + " --prefix " + prefix.str(), &code);
    if (code == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << out;
}

TEST(Install, PutsTheProgramItsManPagesAndItsMenuEntryUnderThePrefix) {
    const ScratchDir prefix("install");
    ASSERT_TRUE(installedInto(prefix));
    EXPECT_TRUE(fs::exists(prefix.path / "share/man/man6/zifferkauz.6"));
    EXPECT_TRUE(fs::exists(prefix.path / "share/man/de/man6/zifferkauz.6"));
    EXPECT_TRUE(fs::exists(prefix.path / "share/applications/zifferkauz.desktop"));
    // The launcher the entry runs, and the guide it and the manual pages name.
    const fs::path launcher = prefix.path / "libexec/zifferkauz/window";
    ASSERT_TRUE(fs::exists(launcher));
    EXPECT_NE(fs::status(launcher).permissions() & fs::perms::others_exec, fs::perms::none);
    EXPECT_NE(
        readFile(launcher).find("trainer='" + (prefix.path / "bin/zifferkauz").string() + "'"),
        std::string::npos);
    EXPECT_EQ(readFile(prefix.path / "share/doc/zifferkauz/README.md"),
              readFile(ZIFFERKAUZ_SOURCE_DIR "/README.md"));
    EXPECT_TRUE(fs::exists(prefix.path / "share/icons/hicolor/scalable/apps/zifferkauz.svg"));
    EXPECT_TRUE(fs::exists(prefix.path / "share/icons/hicolor/48x48/apps/zifferkauz.png"));
    EXPECT_TRUE(fs::exists(prefix.path / "share/man/man8/zifferkauz-speakup.8"));
    EXPECT_TRUE(fs::exists(prefix.path / "share/man/de/man8/zifferkauz-speakup.8"));
    const fs::path binary = prefix.path / "bin/zifferkauz";
    ASSERT_TRUE(fs::exists(binary));
    EXPECT_NE(fs::status(binary).permissions() & fs::perms::owner_exec, fs::perms::none);
    expectShortSession(binary.string());
}

// The speakup command finds its profile beside itself, wherever the prefix is; without speakup
// it says so and changes nothing.
TEST(Install, PutsTheSpeakupCommandWhereItFindsItsProfile) {
    const ScratchDir prefix("install-speakup");
    ASSERT_TRUE(installedInto(prefix));
    const fs::path command = prefix.path / "sbin/zifferkauz-speakup";
    ASSERT_TRUE(fs::exists(command));
    EXPECT_NE(fs::status(command).permissions() & fs::perms::owner_exec, fs::perms::none);
    const fs::path profile = prefix.path / "share/zifferkauz/speakup-de.profile";
    ASSERT_TRUE(fs::exists(profile));
    EXPECT_NE(readFile(profile.string()).find("i18n/characters 43 plus"), std::string::npos);
    if (fs::exists("/sys/accessibility/speakup")) GTEST_SKIP() << "speakup runs here";
    int code = -1;
    const std::string said = shellOutput(command.string() + " an", &code);
    EXPECT_EQ(code, 1) << said;
    EXPECT_NE(said.find("Speakup l\xc3\xa4uft nicht"), std::string::npos) << said;
}

// The shared libraries a program names to be loaded with it (NEEDED), in their order.
std::vector<std::string> neededLibraries(const std::string& program) {
    int code = -1;
    std::istringstream dynamic(shellOutput("readelf -d '" + program + "'", &code));
    EXPECT_EQ(code, 0) << dynamic.str();
    std::vector<std::string> needed;
    for (std::string line; std::getline(dynamic, line);) {
        const std::size_t open = line.find("(NEEDED)");
        const std::size_t from = line.find('[', open);
        if (open != std::string::npos && from != std::string::npos)
            needed.push_back(line.substr(from + 1, line.find(']', from) - from - 1));
    }
    return needed;
}

// Built as it ships (optimised, without exceptions and type information), the program uses only
// parts of the C++ library that its headers inline, and shell/runtime.cpp's stand-ins for the
// rest: on x86-64 it loads the C library alone. A change that calls into the C++ library's shared
// part shows here, and in the package's dependencies. Without optimisation the C++ library is
// loaded as a shared library, which the package then depends on (tools/check-package). Other
// architectures differ in what their compiler calls beside (HACKING.md, "The C++ runtime").
TEST(Install, TheProgramAsItShipsLoadsTheCLibraryAlone) {
    if (!ZIFFERKAUZ_SHIPPED_BUILD) GTEST_SKIP() << "not built as the program ships";
#if defined(__x86_64__)
    EXPECT_EQ(neededLibraries(ZIFFERKAUZ_BINARY), std::vector<std::string>{"libc.so.6"});
#else
    GTEST_SKIP() << "what the program loads is pinned for x86-64";
#endif
}

}  // namespace
}  // namespace zk::testing
