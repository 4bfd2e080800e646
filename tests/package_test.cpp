// SPDX-License-Identifier: GPL-3.0-or-later
// Installing the trainer: cmake --install and the manual pages. The Debian package is built,
// checked and installed by tools/check-package.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "support/tmux.hpp"

namespace zk::testing {
namespace {

namespace fs = std::filesystem;

const std::string kManPage = std::string(ZIFFERKAUZ_SOURCE_DIR) + "/doc/zifferkauz.6";
const std::string kGermanManPage = std::string(ZIFFERKAUZ_SOURCE_DIR) + "/doc/zifferkauz.de.6";
const std::string kBuildDir = ZIFFERKAUZ_BUILD_DIR;

int exitCodeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A shell command's output, its standard error included.
std::string shell(const std::string& command, int* code = nullptr) {
    int status = 0;
    std::string out = runCommand({"sh", "-c", command + " 2>&1"}, &status);
    if (code) *code = exitCodeOf(status);
    return out;
}

// A directory of its own for one test, gone at its end.
struct ScratchDir {
    fs::path path;
    explicit ScratchDir(const std::string& name)
        : path(fs::temp_directory_path() / ("zk-" + name + "-" + std::to_string(getpid()))) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~ScratchDir() { fs::remove_all(path); }
    std::string str(const std::string& under = "") const { return (path / under).string(); }
};

// A short session through a pipe: straight to "6", the closing screen and exit code 0.
void expectShortSession(const std::string& binary) {
    int code = -1;
    const std::string out = shell("printf '7\\n6\\n' | " + binary, &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("Programm entstanden sind oder sein k\xc3\xb6nnten."), std::string::npos)
        << out;
}

// Both manual pages render without a warning and hold their sections and the facts a parent
// looks for.
TEST(ManPage, BothRenderWithoutWarningsAndHaveTheirSections) {
    struct Page {
        std::string path;
        std::vector<std::string> sections;
        std::vector<std::string> texts;
    };
    const std::vector<Page> pages = {
        {kManPage,
         {"NAME", "SYNOPSIS", "DESCRIPTION", "KEYS", "EXIT STATUS", "EXAMPLE", "SEE ALSO"},
         {"not marked as right or wrong", "ends the program at once", "5. alles", "$FFFFFFFF",
          "Ctrl-D", "Laufzeitfehler", "106", "255", "last 16 bits", "minutes"}},
        {kGermanManPage,
         {"NAME",
          "\xc3\x9c"
          "BERSICHT",
          "BESCHREIBUNG", "BEDIENUNG", "EXIT-STATUS", "BEISPIEL", "SIEHE AUCH"},
         {"nicht als richtig oder falsch markiert", "beendet das Programm sofort", "5. alles",
          "$FFFFFFFF", "Strg-D", "Laufzeitfehler", "106", "255", "letzten 16 Bit", "Minuten",
          "Eingaben werden nicht angezeigt",
          "\xe2\x80\x9e"
          "Deine Wahl:\xe2\x80\x9c"}},
    };
    for (const Page& p : pages) {
        SCOPED_TRACE(p.path);
        int code = -1;
        EXPECT_EQ(shell("groff -ww -z -man " + p.path, &code), "");
        EXPECT_EQ(code, 0);
        const std::string page = shell("LC_ALL=C.UTF-8 MANWIDTH=200 man -l " + p.path, &code);
        EXPECT_EQ(code, 0) << page;
        EXPECT_EQ(page.find("warning"), std::string::npos) << page;
        for (const auto& section : p.sections)
            EXPECT_NE(page.find("\n" + section + "\n"), std::string::npos) << section;
        for (const auto& text : p.texts) EXPECT_NE(page.find(text), std::string::npos) << text;
    }
}

TEST(Install, PutsTheProgramItsManPagesAndItsMenuEntryUnderThePrefix) {
    const ScratchDir prefix("install");
    int code = -1;
    const std::string out =
        shell("cmake --install " + kBuildDir + " --prefix " + prefix.str(), &code);
    ASSERT_EQ(code, 0) << out;
    EXPECT_TRUE(fs::exists(prefix.path / "share/man/man6/zifferkauz.6"));
    EXPECT_TRUE(fs::exists(prefix.path / "share/man/de/man6/zifferkauz.6"));
    EXPECT_TRUE(fs::exists(prefix.path / "share/applications/zifferkauz.desktop"));
    EXPECT_TRUE(fs::exists(prefix.path / "share/icons/hicolor/scalable/apps/zifferkauz.svg"));
    EXPECT_TRUE(fs::exists(prefix.path / "share/icons/hicolor/48x48/apps/zifferkauz.png"));
    const fs::path binary = prefix.path / "bin/zifferkauz";
    ASSERT_TRUE(fs::exists(binary));
    EXPECT_NE(fs::status(binary).permissions() & fs::perms::owner_exec, fs::perms::none);
    expectShortSession(binary.string());
}

}  // namespace
}  // namespace zk::testing
