// Installing the trainer: cmake --install, the man page, and the Debian package installed into a
// scratch root, run from there, and removed again.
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

TEST(ManPage, RendersWithoutWarningsAndHasItsSections) {
    int code = -1;
    EXPECT_EQ(shell("groff -ww -z -man " + kManPage, &code), "");
    EXPECT_EQ(code, 0);
    const std::string page = shell("LC_ALL=C.UTF-8 MANWIDTH=80 man -l " + kManPage, &code);
    EXPECT_EQ(code, 0) << page;
    EXPECT_EQ(page.find("warning"), std::string::npos) << page;
    for (const char* section : {"NAME",
                                "\xc3\x9c"
                                "BERSICHT",
                                "BESCHREIBUNG", "BEDIENUNG", "EXIT-STATUS", "BEISPIEL"}) {
        EXPECT_NE(page.find("\n" + std::string(section) + "\n"), std::string::npos) << section;
    }
    for (const char* text : {"5. alles", "$FFFFFFFF", "Strg-D", "Laufzeitfehler", "106", "255"}) {
        EXPECT_NE(page.find(text), std::string::npos) << text;
    }
}

TEST(Install, PutsTheProgramAndItsManPageUnderThePrefix) {
    const ScratchDir prefix("install");
    int code = -1;
    const std::string out =
        shell("cmake --install " + kBuildDir + " --prefix " + prefix.str(), &code);
    ASSERT_EQ(code, 0) << out;
    EXPECT_TRUE(fs::exists(prefix.path / "share/man/man6/zifferkauz.6"));
    const fs::path binary = prefix.path / "bin/zifferkauz";
    ASSERT_TRUE(fs::exists(binary));
    EXPECT_NE(fs::status(binary).permissions() & fs::perms::owner_exec, fs::perms::none);
    expectShortSession(binary.string());
}

// The package as the documented command makes it (the package preset), built in a scratch folder.
TEST(DebianPackage, InstallsIntoAScratchRootRunsAndIsRemoved) {
    const ScratchDir work("deb");
    int code = -1;
    const std::string build = work.str("build");
    std::string out = shell("cmake -S " + std::string(ZIFFERKAUZ_SOURCE_DIR) +
                                " --preset package -B " + build + " > /dev/null && cmake --build " +
                                build + " --parallel 2 > /dev/null && cpack --config " + build +
                                "/CPackConfig.cmake -B " + work.str("out"),
                            &code);
    ASSERT_EQ(code, 0) << out;
    std::string arch = shell("dpkg --print-architecture");
    arch.erase(arch.find_last_not_of('\n') + 1);
    std::string deb;
    for (const auto& entry : fs::directory_iterator(work.path / "out")) {
        if (entry.path().extension() == ".deb") deb = entry.path().string();
    }
    ASSERT_FALSE(deb.empty()) << out;
    EXPECT_EQ(fs::path(deb).filename().string(), "zifferkauz_1.0.0_" + arch + ".deb");

    EXPECT_EQ(shell("dpkg-deb -f " + deb + " Section"), "games\n");
    const std::string depends = shell("dpkg-deb -f " + deb + " Depends");
    // Computed from the binary: at least the C library, with the least version its symbols need.
    EXPECT_NE(depends.find("libc6 (>= "), std::string::npos) << depends;
    EXPECT_NE(shell("dpkg-deb -f " + deb + " Maintainer").find('@'), std::string::npos);

    // A dpkg database of its own: the package's dependencies are the machine's, not the root's.
    const std::string root = work.str("root");
    fs::create_directories(work.path / "root/var/lib/dpkg/info");
    fs::create_directories(work.path / "root/var/lib/dpkg/updates");
    std::ofstream(work.path / "root/var/lib/dpkg/status");
    const std::string dpkg = "dpkg --root=" + root + " --force-not-root --log=/dev/null ";
    out = shell(dpkg + "--force-depends -i " + deb, &code);
    ASSERT_EQ(code, 0) << out;
    // Where Debian keeps games and trainers, with the manual page and changelog gzipped.
    const std::vector<std::string> files = {"usr/games/zifferkauz",
                                            "usr/share/man/man6/zifferkauz.6.gz",
                                            "usr/share/doc/zifferkauz/changelog.gz"};
    for (const auto& file : files) EXPECT_TRUE(fs::exists(work.path / "root" / file)) << file;
    EXPECT_EQ(shell("zcat " + work.str("root/usr/share/man/man6/zifferkauz.6.gz") + " | cmp - " +
                    kManPage),
              "");
    expectShortSession(work.str("root/usr/games/zifferkauz"));

    out = shell(dpkg + "-r zifferkauz", &code);
    EXPECT_EQ(code, 0) << out;
    for (const auto& file : files) EXPECT_FALSE(fs::exists(work.path / "root" / file)) << file;
}

}  // namespace
}  // namespace zk::testing
