// SPDX-License-Identifier: GPL-3.0-or-later
// What the teacher and the admin get: the addresses with QR codes a tablet's camera reads back as
// the address, and the service's sandbox as systemd rates it.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "klasse/announce.hpp"
#include "klasse/names.hpp"
#include "support/process.hpp"

namespace zk::testing {
namespace {

// The modules of a QR code drawn with half blocks, read back as rows of dark (1) and light (0).
std::vector<std::string> modulesOf(const std::string& drawn) {
    // Checks what people outside the code rely on: the printed addresses and their QR codes, the
    // manual pages and the service file. A drawn code is turned back into modules, written as a
    // picture and read by zbarimg, so the check does not trust the drawing code's own idea of a QR
    // code. The other tests compare texts or run the system's tools on the files. Tests whose tool
    // or network is missing skip themselves.
    std::vector<std::string> rows;
    std::size_t at = 0;
    // Each drawn line starts with this colour sequence, black on white, which is 8 bytes long, and
    // ends with the reset. Black on white makes the inked half of a glyph the dark one.
    while ((at = drawn.find("\x1b[30;47m", at)) != std::string::npos) {
        at += 8;
        const std::size_t end = drawn.find("\x1b[0m", at);
        std::string top, bottom;
        for (std::size_t i = at; i < end;) {
            // A blank is one byte, a block character three bytes in UTF-8. Each holds two modules,
            // one above the other: "▄" adds 0 to the top row and 1 to the bottom row.
            const std::string glyph = drawn.substr(i, drawn[i] == ' ' ? 1 : 3);
            top += glyph == "█" || glyph == "▀" ? '1' : '0';
            bottom += glyph == "█" || glyph == "▄" ? '1' : '0';
            i += glyph.size();
        }
        rows.push_back(top);
        rows.push_back(bottom);
        at = end;
    }
    return rows;
}

// What a camera reads in the code: drawn as a picture (4 pixels a module, a white border) and
// read by zbarimg.
std::string readCode(const std::string& drawn, const ScratchDir& dir) {
    const std::vector<std::string> rows = modulesOf(drawn);
    if (rows.empty()) return "";
    // A QR code needs a light margin of four modules to be found. A code 25 modules wide thus
    // becomes (25 + 8) * 4 = 132 pixels wide.
    const std::size_t scale = 4, border = 4;
    const std::size_t width = (rows[0].size() + 2 * border) * scale;
    const std::size_t height = (rows.size() + 2 * border) * scale;
    std::ofstream picture(dir.str("code.pbm"));
    picture << "P1\n" << width << " " << height << "\n";
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            // Pixels count from the corner of the margin: pixel 16 falls in module 4, which is the
            // code's first. Whatever lies outside the code is light.
            const std::size_t my = y / scale, mx = x / scale;
            const bool dark = my >= border && mx >= border && my - border < rows.size() &&
                              mx - border < rows[0].size() && rows[my - border][mx - border] == '1';
            // In a plain PBM picture 1 is black and 0 is white.
            picture << (dark ? "1 " : "0 ");
        }
        picture << "\n";
    }
    // Closed before zbarimg runs, or the end of the picture could still sit in the stream's
    // buffer.
    picture.close();
    std::string read = runCommand({"zbarimg", "--raw", "-q", dir.str("code.pbm")});
    while (!read.empty() && read.back() == '\n') read.pop_back();
    return read;
}

TEST(KlasseTeacher, EachAddressComesWithAQrCodeThatReadsBackAsIt) {
    if (shellOutput("command -v zbarimg").empty()) GTEST_SKIP() << "zbarimg (zbar-tools) missing";
    ScratchDir dir("klasse-qr");
    for (const char* url :
         {"http://192.168.178.20:8080/", "https://[fd00::1]:443/", "http://localhost:8080/"}) {
        const std::string drawn = qrCode(url);
        const std::vector<std::string> rows = modulesOf(drawn);
        ASSERT_FALSE(rows.empty()) << url;
        // readCode takes its width from the first row and indexes the others with it, so the rows
        // have to be equally long.
        for (const std::string& row : rows) EXPECT_EQ(row.size(), rows[0].size()) << url;
        EXPECT_EQ(readCode(drawn, dir), url);
    }
    // The same state that "--listen *:8080" leaves in the options: no single address, and not
    // local only.
    Options all;
    all.address.clear();
    all.localOnly = false;
    const std::string text = announcement(all, 8080, true);
    const std::vector<NetworkAddress> networks = networkAddresses();
    // The codes above have been checked by now; only the part that needs a real network address is
    // skipped.
    if (networks.empty()) GTEST_SKIP() << "this machine is in no network";
    const std::string first = "http://" + networks[0].address + ":8080/";
    EXPECT_NE(text.find("  " + first + "   (Netz " + networks[0].network + ")\n"),
              std::string::npos)
        << text;
    // The search starts at the first network's address and the cut ends at the next blank line, so
    // the codes of other addresses do not get into the picture.
    const std::size_t code = text.find("\x1b[30;47m", text.find(first));
    EXPECT_EQ(readCode(text.substr(code, text.find("\n\n", code) - code), dir), first);
}

TEST(KlasseTeacher, OnThisMachineAloneTheAnnouncementSaysHowToOpenTheNetwork) {
    // Default options listen on this machine alone. The whole text is compared, so a change of
    // wording has to be made here too.
    const std::string text = announcement(Options{}, 8080, false);
    EXPECT_EQ(text,
              "Zifferkauz für die Klasse läuft, bisher nur für diesen Rechner:\n\n"
              "  http://localhost:8080/\n\n"
              "Für die Geräte der Klasse: zifferkauz-klasse --listen '*:8080'\n\n"
              "Beenden mit Strg-C: dabei enden alle Übungsprogramme.\n");
}

TEST(KlasseTeacher, BothManualPagesLintCleanAndNameEveryOption) {
    for (const std::string page : {"zifferkauz-klasse.1", "zifferkauz-klasse.de.1"}) {
        const std::string path = std::string(ZIFFERKAUZ_SOURCE_DIR) + "/doc/" + page;
        int code = -1;
        EXPECT_EQ(shellOutput("mandoc -Tlint " + path, &code), "") << page;
        EXPECT_EQ(code, 0) << page;
        EXPECT_EQ(shellOutput("groff -ww -z -man " + path, &code), "") << page;
        // The fixed width keeps the layout from depending on the terminal. The rendered page is
        // searched, not its source, where roff may write a dash as an escape.
        const std::string text = shellOutput("MANWIDTH=80 man -l " + path + " 2>/dev/null");
        // The list also holds the size message and close codes, so the pages must describe the
        // protocol as well as the options.
        for (const char* option : {"--listen", "--trainer", "--cert", "--key", "--name",
                                   "--max-sessions", "--max-per-address", "--idle", "--ping",
                                   "--stuck", "size 80 25", "4900", "4901", "4902", "1001"}) {
            EXPECT_NE(text.find(option), std::string::npos) << page << ": " << option;
        }
    }
}

TEST(KlasseService, RunsAsADynamicUserInASandboxThatSystemdRatesOk) {
    if (shellOutput("command -v systemd-analyze").empty()) GTEST_SKIP() << "no systemd-analyze";
    const std::string unit = ZIFFERKAUZ_KLASSE_SERVICE;
    std::ifstream in(unit);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("DynamicUser=yes\n"), std::string::npos);
    // The newline belongs to the text sought: an argument added after the address would make this
    // fail.
    EXPECT_NE(text.find("zifferkauz-klasse --listen localhost:8080\n"), std::string::npos)
        << "the service opens the network on its own";
    // Offline, systemd rates the file itself, so the service need be neither installed nor
    // running.
    const std::string rating =
        shellOutput("systemd-analyze security --offline=true --no-pager " + unit);
    std::smatch found;
    // ASSERT, because the groups are used below. The first is the number, the second the word
    // beside it.
    ASSERT_TRUE(std::regex_search(rating, found,
                                  std::regex("Overall exposure level for "
                                             "[^:]+: ([0-9.]+) ([A-Z]+)")))
        << rating;
    std::printf("systemd-analyze security: %s %s\n", found[1].str().c_str(),
                found[2].str().c_str());
    // The figure measures exposure, so lower is better. Only the number decides; the word is just
    // printed.
    EXPECT_LE(std::stod(found[1]), 2.0) << rating;
}

}  // namespace
}  // namespace zk::testing
